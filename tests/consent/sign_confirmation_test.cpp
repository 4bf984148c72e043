// The sign-confirmation dialog, run from the templates this program carries as
// its own resources, built from the module's descriptions.
#include "src/consent/sign_confirmation.h"

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/ui/dialog.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/scripted.h"
#include "src/consent/prompt_catalogue.h"
#include "src/foundation/result_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lz {
namespace {

namespace scripted = ui::scripted;
using ui::PaintedLine;

class SignConfirmationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The scripted backend must be active before a dialog is asked for. Reset drops the
        // answers and records of an earlier test, which would upset the count in OnlyShown.
        scripted::Use();
        scripted::Reset();
    }
    void TearDown() override { scripted::Reset(); }

    // Expects exactly one window since the last Reset. An empty list gives a default record, so
    // the caller's checks fail without back() being called on an empty vector.
    static scripted::ShownRecord OnlyShown()
    {
        const auto shown = scripted::Shown();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? scripted::ShownRecord{} : shown.back();
    }

};

// The frame one pixel outside the edit field (7, fieldTop) 235 x height, in the
// responder's pixels: two per dialog unit each way.
std::vector<PaintedLine> FrameAround(int fieldHeight, int fieldTop = 21)
{
    // The field starts at x = 7 units and is 235 wide: 14 and 470 pixels. With the default top of
    // 21 and a height of 126, top is 42 and bottom 42 + 252 = 294, so the lines run between (13,
    // 41) and (484, 294).
    const int left = 14, top = 2 * fieldTop, right = 14 + 470, bottom = top + 2 * fieldHeight;
    const DWORD color = 0xB99D7E;
    // The tests compare whole vectors, so the order counts: top, right, bottom, left, each line
    // starting where the one before ended.
    return {
        {left - 1, top - 1, right, top - 1, color, 1},
        {right, top - 1, right, bottom, color, 1},
        {right, bottom, left - 1, bottom, color, 1},
        {left - 1, bottom, left - 1, top - 1, color, 1},
    };
}

TEST_F(SignConfirmationTest, LanguageChoosesTheTemplateAndTheTextFillsTheField)
{
    struct Case {
        LONG language;
        int templateId;
        const char16_t* okText;
        int fieldHeight;
    };
    // Language 2 stands for a value that is neither 0 nor 1: it gets the same template as 0.
    const Case cases[] = {{0, 201, u"确认(&O)", 126}, {1, 202, u"&OK", 109}, {2, 201, u"确认(&O)", 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Each round starts from an empty record, or OnlyShown would count the dialogs of earlier
        // rounds.
        scripted::Reset();
        scripted::SetForeground(scripted::Foreground::Own);
        scripted::QueueAnswer("IDOK");
        EXPECT_EQ(SignConfirmation(c.language, u"pay 100 to Bob\r\nnow"), SignConfirmationResult::Accepted);
        const auto shown = OnlyShown();
        EXPECT_EQ(shown.kind, "dialog");
        EXPECT_EQ(shown.templateId, c.templateId);
        EXPECT_EQ(shown.owner, scripted::OwnWindow());
        ASSERT_FALSE(shown.controls.empty());
        EXPECT_EQ(shown.controls[0], c.okText);
        ASSERT_EQ(shown.edits.size(), 1u);
        // This 201 is the id of the edit field, the same in both templates; it is not the template
        // id checked above.
        EXPECT_EQ(shown.edits[0].first, 201);
        EXPECT_EQ(shown.edits[0].second, u"pay 100 to Bob\r\nnow");
        EXPECT_EQ(shown.lines, FrameAround(c.fieldHeight));
    }
}

// A page's text cannot fake lines of the dialog: controls and bidirectional
// overrides are shown escaped; its own line breaks stay.
TEST_F(SignConfirmationTest, TheTextIsShownEscapedWithItsLineBreaks)
{
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(0, u"pay\u202E 001\a\nnow"), SignConfirmationResult::Accepted);
    const auto shown = OnlyShown();
    ASSERT_EQ(shown.edits.size(), 1u);
    // U+202E and the bell each become six visible characters, a backslash, "u" and four hex
    // digits, while the line feed passes through unchanged.
    EXPECT_EQ(shown.edits[0].second, u"pay\\u202E 001\\u0007\nnow");
}

// For a web site the variant names the site and who signs, in read-only lines;
// a key container is labelled as one.
TEST_F(SignConfirmationTest, ForASiteTheVariantNamesTheSiteAndTheSigner)
{
    // The site outlives this call and neither SetUp nor TearDown touches it, so the test has to
    // clear it again. The checks until then are EXPECTs, which do not return early and skip the
    // clearing.
    ui::SetRequestingSite(u"https://shop.example");
    struct Case {
        LONG language;
        Signer signer;
        int templateId;
        int fieldHeight;
        const char16_t* nameLabel;
    };
    const Case cases[] = {
        {0, {Signer::Kind::Certificate, u"CN=Alice\nCN=Bank", u"CN=CA"}, 203, 126, u"签名证书："},
        {1, {Signer::Kind::Certificate, u"CN=Alice\nCN=Bank", u"CN=CA"}, 204, 109, u"Certificate:"},
        {0, {Signer::Kind::KeyContainer, u"CN=Alice\nCN=Bank", u"CN=CA"}, 203, 126, u"密钥容器："},
        {1, {Signer::Kind::KeyContainer, u"CN=Alice\nCN=Bank", u"CN=CA"}, 204, 109, u"Key container:"},
    };
    for (const Case& c : cases) {
        // The template id alone would not tell the rounds apart, as 203 and 204 each occur twice;
        // the signer's kind is added for that.
        SCOPED_TRACE(c.templateId + 10 * static_cast<int>(c.signer.kind));
        scripted::Reset();
        scripted::QueueAnswer("IDCANCEL");
        EXPECT_EQ(SignConfirmation(c.language, u"abc", c.signer), SignConfirmationResult::Declined);
        const auto shown = OnlyShown();
        EXPECT_EQ(shown.templateId, c.templateId);
        // Pairs of control id and text in the order of the record: site, signer's name, issuer,
        // text to sign. The line feed inside the name is escaped, unlike one in the signed text,
        // so a name cannot add a line of its own.
        const std::vector<std::pair<int, std::u16string>> fields = {
            {202, u"https://shop.example"}, {203, u"CN=Alice\\u000ACN=Bank"}, {204, u"CN=CA"}, {201, u"abc"}};
        EXPECT_EQ(shown.edits, fields);
        EXPECT_NE(std::find(shown.controls.begin(), shown.controls.end(), c.nameLabel), shown.controls.end());
        // The extra lines push the field down to 60 units: for height 109 the top is 120 pixels
        // and the bottom 120 + 218 = 338.
        EXPECT_EQ(shown.lines, FrameAround(c.fieldHeight, 60));
    }
    ui::SetRequestingSite(u"");
    scripted::Reset();
    scripted::QueueAnswer("IDOK");
    // The signer is still passed, so it is the missing site alone that brings back template 201.
    EXPECT_EQ(SignConfirmation(0, u"abc", cases[0].signer), SignConfirmationResult::Accepted);
    EXPECT_EQ(OnlyShown().templateId, 201) << "outside a site the original stays";
}

// Without text the field holds a fixed notice in its place, and the user can still accept.
TEST_F(SignConfirmationTest, DataThatIsNotPlainTextShowsTheNotice)
{
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(0, std::nullopt), SignConfirmationResult::Accepted);
    const auto shown = OnlyShown();
    ASSERT_EQ(shown.edits.size(), 1u);
    EXPECT_EQ(shown.edits[0].second, u"待签名数据不是明文数据，无法显示");
}

TEST_F(SignConfirmationTest, OkAcceptsCancelAndCloseDeclineOtherCommandsGoOn)
{
    struct Case {
        std::vector<const char*> answers;
        SignConfirmationResult result;
    };
    // Answers are taken in order. "201" is the command of the edit field and leaves the dialog
    // open; "1" is the value of IDOK and then accepts. With "201" alone the answers run out while
    // the dialog is open, which counts as Failed, not as a refusal.
    const Case cases[] = {
        {{"IDOK"}, SignConfirmationResult::Accepted},
        {{"IDCANCEL"}, SignConfirmationResult::Declined},
        {{"CLOSE"}, SignConfirmationResult::Declined},
        // A click into the field ends nothing; the frame is painted again after it.
        {{"201", "1"}, SignConfirmationResult::Accepted},
        {{"201"}, SignConfirmationResult::Failed},
        // No answer: the dialog could not run.
        {{}, SignConfirmationResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.empty() ? "(none)" : c.answers.front());
        scripted::Reset();
        for (const char* answer : c.answers) scripted::QueueAnswer(answer);
        EXPECT_EQ(SignConfirmation(1, u"x"), c.result);
        const auto shown = OnlyShown();
        // Even without an answer the dialog is recorded as shown, but its frame is checked only in
        // rounds that had one. Language 1 uses the template whose field is 109 units high.
        if (!c.answers.empty()) {
            EXPECT_EQ(shown.lines, FrameAround(109));
        }
    }
}

TEST_F(SignConfirmationTest, OwnedByNoWindowWhenAnotherProgramIsInFront)
{
    scripted::SetForeground(scripted::Foreground::Other);
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(0, u"x"), SignConfirmationResult::Accepted);
    // A window of another program must not become the owner, so the dialog is shown without one.
    EXPECT_EQ(OnlyShown().owner, nullptr);
}

TEST_F(SignConfirmationTest, AModuleWithoutTheTemplatesCannotShowIt)
{
    // The platform library carries no dialog templates.
    const ModulePtr platform(LoadLibraryW(u"user32.dll"));
    // A fatal check, since without a loaded module the failure expected below would prove nothing
    // about templates.
    ASSERT_TRUE(platform);
    // An answer is waiting, so the Failed below comes from the missing template and not from an
    // empty queue.
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(platform.get(), 0, u"x"), SignConfirmationResult::Failed);
}

// Signing goes on only when the user accepted; anything else is a refusal.
TEST_F(SignConfirmationTest, SigningTakesOnlyAnAcceptanceAsConsent)
{
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(ConfirmSigning(1, u"x"), S_OK);
    // The empty string queues nothing, so the dialog fails to run. That must end in the same
    // E_USER_CANCELED as a real refusal.
    for (const char* answer : {"IDCANCEL", ""}) {
        SCOPED_TRACE(answer);
        if (*answer) scripted::QueueAnswer(answer);
        // Clears the thread's error record, so that the one read below was set by this call and
        // not by an earlier round.
        static_cast<void>(SetErrorInfo(0, nullptr));
        EXPECT_EQ(ConfirmSigning(0, std::nullopt), E_USER_CANCELED);
        ComPtr<IErrorInfo> record;
        // GetErrorInfo returns S_FALSE when no record is set, so S_OK shows that the refusal left
        // one.
        ASSERT_EQ(GetErrorInfo(0, record.out()), S_OK);
        ASSERT_TRUE(record.get() != nullptr);
        Bstr description;
        ASSERT_EQ(record->GetDescription(description.out()), S_OK);
        EXPECT_EQ(description.view(), u"User canceled");
    }
}

} // namespace
} // namespace lz
