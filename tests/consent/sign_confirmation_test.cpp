// The sign-confirmation dialog, run from the templates this program carries as
// the module carries them.
#include "src/consent/sign_confirmation.h"

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/scripted.h"
#include "src/consent/prompt_catalogue.h"
#include "src/foundation/result_codes.h"
#include "src/server/module_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lz {
namespace {

namespace scripted = ui::scripted;
using ui::PaintedLine;

std::vector<BYTE> ResourceBytes(HMODULE module, int id)
{
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!resource) return {};
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    return {bytes, bytes + SizeofResource(module, resource)};
}

class SignConfirmationTest : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
    }
    void TearDown() override { scripted::Reset(); }

    static ui::DialogTemplate TemplateOf(int id)
    {
        const std::vector<BYTE> bytes = ResourceBytes(ModuleInstance(), id);
        EXPECT_FALSE(bytes.empty()) << id;
        const auto parsed = ui::ParseDialogTemplate(bytes);
        EXPECT_TRUE(parsed.has_value()) << id;
        return parsed.value_or(ui::DialogTemplate{});
    }

    static scripted::ShownRecord OnlyShown()
    {
        const auto shown = scripted::Shown();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? scripted::ShownRecord{} : shown.back();
    }

};

struct ExpectedControl {
    int id;
    ui::ControlKind kind;
    DWORD style;
    ui::DialogUnitsRect place;
    const char16_t* text;
};

struct ExpectedTemplate {
    int id;
    ui::DialogUnitsRect place;
    const char16_t* caption;
    const char16_t* font;
    ExpectedControl controls[4];
};

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kOk = kChild | BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCancel = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = kChild | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | WS_GROUP;
constexpr DWORD kField = kChild | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP;

const ExpectedTemplate kTemplates[] = {
    {201, {0, 0, 249, 175}, u"签名确认", u"宋体",
     {{1, ui::ControlKind::Button, kOk, {59, 152, 50, 14}, u"确认(&O)"},
      {2, ui::ControlKind::Button, kCancel, {140, 152, 50, 14}, u"取消(&C)"},
      {-1, ui::ControlKind::Static, kLabel, {7, 7, 235, 9}, u"当前站点正在试图使用您的数字证书对以下数据进行签名："},
      {201, ui::ControlKind::Edit, kField, {7, 21, 235, 126}, u""}}},
    {202, {0, 0, 249, 155}, u"Signature Confirm", u"Times New Roman",
     {{1, ui::ControlKind::Button, kOk, {59, 134, 50, 12}, u"&OK"},
      {2, ui::ControlKind::Button, kCancel, {140, 134, 50, 12}, u"&Cancel"},
      {-1, ui::ControlKind::Static, kLabel, {7, 7, 235, 9},
       u"The site is trying to use your certificate to sign the following message:"},
      {201, ui::ControlKind::Edit, kField, {7, 21, 235, 109}, u""}}},
};

void ExpectPlace(const ui::DialogUnitsRect& actual, const ui::DialogUnitsRect& expected)
{
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
}

TEST_F(SignConfirmationTest, TheBuiltModuleCarriesTheTemplates)
{
    HMODULE module = LoadLibraryA(LZ_TEST_MODULE);
    ASSERT_NE(module, nullptr);
    for (int id : {201, 202}) {
        EXPECT_FALSE(ResourceBytes(module, id).empty()) << id;
        EXPECT_EQ(ResourceBytes(module, id), ResourceBytes(ModuleInstance(), id)) << id;
    }
    FreeLibrary(module);
}

TEST_F(SignConfirmationTest, TemplatesHoldTheLayoutAndTexts)
{
    for (const ExpectedTemplate& expected : kTemplates) {
        SCOPED_TRACE(expected.id);
        const ui::DialogTemplate dialog = TemplateOf(expected.id);
        EXPECT_EQ(dialog.style, kDialogStyle);
        EXPECT_EQ(dialog.exStyle, WS_EX_STATICEDGE);
        ExpectPlace(dialog.place, expected.place);
        EXPECT_EQ(dialog.caption, expected.caption);
        EXPECT_EQ(dialog.font, expected.font);
        EXPECT_EQ(dialog.pointSize, 11);
        ASSERT_EQ(dialog.controls.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const ui::ControlTemplate& control = dialog.controls[i];
            const ExpectedControl& want = expected.controls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(control.id, want.id);
            EXPECT_EQ(control.kind, want.kind);
            EXPECT_EQ(control.style, want.style);
            EXPECT_EQ(control.exStyle, want.kind == ui::ControlKind::Button ? WS_EX_STATICEDGE : 0u);
            ExpectPlace(control.place, want.place);
            EXPECT_EQ(control.text, want.text);
        }
    }
}

// The frame one pixel outside the edit field (7, 21) 235 x height, in the
// responder's pixels: two per dialog unit each way.
std::vector<PaintedLine> FrameAround(int fieldHeight)
{
    const int left = 14, top = 42, right = 14 + 470, bottom = 42 + 2 * fieldHeight;
    const DWORD color = 0xB99D7E;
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
    const Case cases[] = {{0, 201, u"确认(&O)", 126}, {1, 202, u"&OK", 109}, {2, 201, u"确认(&O)", 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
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
        EXPECT_EQ(shown.edits[0].first, 201);
        EXPECT_EQ(shown.edits[0].second, u"pay 100 to Bob\r\nnow");
        EXPECT_EQ(shown.lines, FrameAround(c.fieldHeight));
    }
}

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
        if (!c.answers.empty()) EXPECT_EQ(shown.lines, FrameAround(109));
    }
}

TEST_F(SignConfirmationTest, OwnedByNoWindowWhenAnotherProgramIsInFront)
{
    scripted::SetForeground(scripted::Foreground::Other);
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(0, u"x"), SignConfirmationResult::Accepted);
    EXPECT_EQ(OnlyShown().owner, nullptr);
}

TEST_F(SignConfirmationTest, AModuleWithoutTheTemplatesCannotShowIt)
{
    // The platform library carries no dialog templates.
    HMODULE platform = LoadLibraryW(u"user32.dll");
    ASSERT_NE(platform, nullptr);
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(SignConfirmation(platform, 0, u"x"), SignConfirmationResult::Failed);
    FreeLibrary(platform);
}

// Signing goes on only when the user accepted; anything else is a refusal.
TEST_F(SignConfirmationTest, SigningTakesOnlyAnAcceptanceAsConsent)
{
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(ConfirmSigning(1, u"x"), S_OK);
    for (const char* answer : {"IDCANCEL", ""}) {
        SCOPED_TRACE(answer);
        if (*answer) scripted::QueueAnswer(answer);
        static_cast<void>(SetErrorInfo(0, nullptr));
        EXPECT_EQ(ConfirmSigning(0, std::nullopt), E_USER_CANCELED);
        ComPtr<IErrorInfo> record;
        ASSERT_EQ(GetErrorInfo(0, record.out()), S_OK);
        ASSERT_TRUE(record.get() != nullptr);
        Bstr description;
        ASSERT_EQ(record->GetDescription(description.out()), S_OK);
        EXPECT_EQ(description.view(), u"User canceled");
    }
}

} // namespace
} // namespace lz
