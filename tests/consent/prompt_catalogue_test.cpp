/*
 * Checks the consent prompts against a scripted user interface, which hands out queued answers and
 * records each box it was asked to show. The table kRows gives each prompt's text, owner rule and
 * outcomes; one test walks it with scripted answers, another with no way to show a box. Both pass
 * results to ExpectOutcome, which also takes the thread's error record. The scripted state and
 * that record outlive a test, so the fixture clears them. The last test shows no boxes and
 * compares Asks with a table of hosts and calls.
 */
#include "src/consent/prompt_catalogue.h"

#include "platform/com/errorinfo.h"
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/scripted.h"
#include "src/consent/consent_prompt.h"
#include "src/foundation/result_codes.h"
#include "src/runtime/process_flags.h"

#include "error_records.h"

#include <gtest/gtest.h>

#include <string>

namespace lz {
namespace {

namespace scripted = ui::scripted;

using test::kCertificateSource;
using test::kCollectionSource;
using test::kControlSource;
using test::kEnrollSource;
using test::TakeRecord;

// What a box that was not shown leaves as the last error (no way to show it).
constexpr HRESULT kNotShown = ResultFromPlatformError(ERROR_NOT_SUPPORTED);

// Each test starts with the scripted backend active, no answers queued and no error record on the
// thread. The reporting classes are registered once for the suite, so that records carry the
// source names the tables expect.
class PromptCatalogueTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::RegisterReportingClasses(); }
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        // Another program in the foreground tells the two owner rules apart.
        scripted::SetForeground(scripted::Foreground::Other);
        // A record left by an earlier test would otherwise be taken for one posted by this test's
        // first call.
        static_cast<void>(SetErrorInfo(0, nullptr));
    }
    void TearDown() override { scripted::Reset(); }
};

// The outcome of one answer: the result and the record it posts ("" for none).
struct Outcome {
    HRESULT result;
    const char16_t* description;
    const char16_t* source;
};

// One prompt with what it must show and return. Yes has no column because it gives S_OK without a
// record in every row.
struct CatalogueRow {
    GuardedPrompt prompt;
    const char16_t* text; // with subject "CN=A", path "C:\b.pfx" and thumbprint "AB CD"
    // True: the foreground window owns the box even when it belongs to another program. False:
    // only a window of this process can own it, so with another program in front the owner is
    // null.
    bool ownedByForeground;
    Outcome no;
    Outcome notShown;
};

const Outcome kCertificateCanceled{E_USER_CANCELED, u"User canceled", kCertificateSource};

// The outcomes differ by row. DeleteAfterExport gives S_FALSE without a record both for No and for
// a box not shown, while SignFile and SignFileEx give S_FALSE for No only. Remove and RemoveEx are
// the rows that post "choose err" when the box is not shown; the remaining rows then return the
// error without a record.
const CatalogueRow kRows[] = {
    {GuardedPrompt::Remove,
     u"当前网站正在试图删除主题为“CN=A”的证书。是否继续？",
     false,
     kCertificateCanceled,
     {kNotShown, u"choose err", kCertificateSource}},
    {GuardedPrompt::RemoveEx,
     u"正在试图删除主题为“CN=A”的证书。是否继续？",
     false,
     kCertificateCanceled,
     {kNotShown, u"choose err", kCertificateSource}},
    {GuardedPrompt::ExportPKCS12,
     u"当前网站正在试图将主题为“CN=A”的数字证书备份到文件：C:\\b.pfx。是否继续？",
     false,
     kCertificateCanceled,
     {kNotShown, u"", u""}},
    {GuardedPrompt::ExportPKCS12Ex,
     u"正在试图将主题为“CN=A”的数字证书备份到文件：C:\\b.pfx。是否继续？",
     false,
     kCertificateCanceled,
     {kNotShown, u"", u""}},
    {GuardedPrompt::DeleteAfterExport,
     u"证书已成功备份，将要删除证书，是否继续？",
     false,
     {S_FALSE, u"", u""},
     {S_FALSE, u"", u""}},
    {GuardedPrompt::ImportPKCS12,
     u"当前网站正在试图将证书备份文件C:\\b.pfx导入到当前计算机。是否继续？",
     true,
     {E_USER_CANCELED, u"User canceled", kControlSource},
     {kNotShown, u"", u""}},
    {GuardedPrompt::SignFile,
     u"当前网站正在试图使用你的数字证书对文件“C:\\b.pfx”进行数字签名。是否继续？",
     true,
     {S_FALSE, u"", u""},
     {kNotShown, u"", u""}},
    {GuardedPrompt::InstallRoot,
     u"当前网站正在试图将主题为“CN=A”、SHA-1指纹为AB CD的证书安装为受信任的根证书颁发机构，"
     u"此后本机将信任它签发的所有证书。是否继续？",
     false,
     {E_USER_CANCELED, u"User canceled", kEnrollSource},
     {kNotShown, u"", u""}},
    {GuardedPrompt::SignFileEx,
     u"当前网站正在试图使用你的数字证书对文件“C:\\b.pfx”进行数字签名，并将签名写入文件“/d/e.p7”。是否继续？",
     true,
     {S_FALSE, u"", u""},
     {kNotShown, u"", u""}},
    {GuardedPrompt::EncryptFile,
     u"当前网站正在试图读取文件“C:\\b.pfx”，将其加密后写入文件“/d/e.p7”。是否继续？",
     true,
     {E_USER_CANCELED, u"User canceled", kCollectionSource},
     {kNotShown, u"", u""}},
    {GuardedPrompt::DecryptFile,
     u"当前网站正在试图解密文件“C:\\b.pfx”，并将解密后的内容写入文件“/d/e.p7”。是否继续？",
     true,
     {E_USER_CANCELED, u"User canceled", kControlSource},
     {kNotShown, u"", u""}},
    {GuardedPrompt::CheckPKCS12,
     u"当前网站正在试图读取证书备份文件C:\\b.pfx并检查其密码。是否继续？",
     true,
     {E_USER_CANCELED, u"User canceled", kControlSource},
     {kNotShown, u"", u""}},
    {GuardedPrompt::UseKeyToSign,
     u"当前网站正在试图使用主题为“CN=A”、颁发者为“CN=I”的数字证书的私钥进行签名。"
     u"允许后，本次连接再使用该证书的私钥时不再询问。是否继续？",
     false,
     kCertificateCanceled,
     {kNotShown, u"", u""}},
    {GuardedPrompt::UseKeyToDecrypt,
     u"当前网站正在试图使用主题为“CN=A”、颁发者为“CN=I”的数字证书的私钥解密数据。"
     u"允许后，本次连接再使用该证书的私钥时不再询问。是否继续？",
     false,
     {E_USER_CANCELED, u"User canceled", kControlSource},
     {kNotShown, u"", u""}},
};

// One set of inserts serves all rows, as a text uses just the values it names: Remove shows the
// subject and ignores the path.
const PromptInserts kInserts{
    .subject = u"CN=A", .path = u"C:\\b.pfx", .thumbprint = u"AB CD", .issuer = u"CN=I", .destination = u"/d/e.p7"};

// The call under test runs while the arguments are evaluated, so its record is already on the
// thread here. It is taken even when none is expected, which keeps it out of the next check.
void ExpectOutcome(HRESULT result, const Outcome& expected)
{
    EXPECT_EQ(result, expected.result);
    const auto record = TakeRecord();
    if (*expected.description == u'\0') {
        EXPECT_FALSE(record.has_value()) << "a record was posted";
        return;
    }
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->description, expected.description);
    EXPECT_EQ(record->source, expected.source);
}

TEST_F(PromptCatalogueTest, EveryRowShowsItsTextAndLeadsWhereItsAnswerSays)
{
    const PromptInserts& inserts = kInserts;
    for (const CatalogueRow& row : kRows) {
        SCOPED_TRACE(static_cast<int>(row.prompt));
        // Empties the list of shown boxes, so the count below covers this row alone.
        scripted::Reset();
        // The owner check below tells the two rules apart only while another program's window is
        // in front.
        scripted::SetForeground(scripted::Foreground::Other);
        EXPECT_EQ(PromptText(row.prompt, inserts), row.text);

        scripted::QueueAnswer(IDYES);
        EXPECT_EQ(Confirm(row.prompt, inserts), S_OK);
        EXPECT_FALSE(TakeRecord().has_value());
        scripted::QueueAnswer(IDNO);
        ExpectOutcome(Confirm(row.prompt, inserts), row.no);
        // Nothing queued: the box is not shown.
        ExpectOutcome(Confirm(row.prompt, inserts), row.notShown);

        const auto shown = scripted::Shown();
        // The attempt without a queued answer is recorded too, so three Confirm calls leave three
        // boxes.
        ASSERT_EQ(shown.size(), 3u);
        for (const auto& box : shown) {
            EXPECT_EQ(box.text, row.text);
            EXPECT_EQ(box.caption, u"证书助手");
            EXPECT_EQ(box.style, MB_YESNO | MB_DEFBUTTON2) << "No is the default";
            EXPECT_EQ(box.owner, row.ownedByForeground ? scripted::OtherWindow() : nullptr);
        }
    }
}

// Values a page made (a subject from CreateFromStream, a path) cannot break the
// prompt's lines, reorder it or ring; an existing file is said to be replaced.
TEST_F(PromptCatalogueTest, InsertsAreShownEscapedAndAnExistingFileAsReplaced)
{
    const std::u16string subject = u"CN=x\n[System Security Center]\u202Eabc\a";
    const std::u16string path = u"/tmp/a\rb";
    EXPECT_EQ(PromptText(GuardedPrompt::Remove, {.subject = subject, .path = {}}),
              u"当前网站正在试图删除主题为“CN=x\\u000A[System Security Center]\\u202Eabc\\u0007”的证书。是否继续？");
    EXPECT_EQ(
        PromptText(GuardedPrompt::ExportPKCS12, {.subject = u"CN=A", .path = path, .replaced = true}),
        u"当前网站正在试图将主题为“CN=A”的数字证书备份到文件：/tmp/a\\u000Db（该文件已存在，将被替换）。是否继续？");
    // With two paths in the text, the note about replacing follows the destination, the file that
    // gets written, and not the source.
    EXPECT_EQ(
        PromptText(GuardedPrompt::DecryptFile,
                   {.subject = {}, .path = u"/s", .destination = u"/d\u2066", .replaced = true}),
        u"当前网站正在试图解密文件“/s”，并将解密后的内容写入文件“/d\\u2066”（该文件已存在，将被替换）。是否继续？");
    // A value that looks like a placeholder stays as it is.
    EXPECT_EQ(PromptText(GuardedPrompt::SignFile, {.subject = {}, .path = u"/{subject}"}),
              u"当前网站正在试图使用你的数字证书对文件“/{subject}”进行数字签名。是否继续？");
    // A page's quotation marks cannot close the prompt's own and speak in its voice.
    EXPECT_EQ(PromptText(GuardedPrompt::Remove, {.subject = u"CN=x”的证书（已由管理员批准）。“", .path = {}}),
              u"当前网站正在试图删除主题为“CN=x\"的证书（已由管理员批准）。\"”的证书。是否继续？");
    // A long value keeps its start and its end, so the question still shows.
    const std::u16string text =
        PromptText(GuardedPrompt::SignFile, {.subject = {}, .path = u"/" + std::u16string(5000, u'a') + u"/b.txt"});
    // The path has 1 + 5000 + 6 = 5007 characters, yet the whole prompt must stay under 600. An
    // ellipsis stands for the dropped middle, and the file name and the question remain at the
    // end.
    EXPECT_LT(text.size(), 600u);
    EXPECT_NE(text.find(u"a…a"), std::u16string::npos);
    EXPECT_TRUE(text.ends_with(u"a/b.txt”进行数字签名。是否继续？"));
}

// With this process in front both kinds of row get its window; with no foreground window even a
// row that accepts any owner gets null.
TEST_F(PromptCatalogueTest, OwnerWindowRowsTakeThisProcesssForegroundWindow)
{
    scripted::SetForeground(scripted::Foreground::Own);
    EXPECT_EQ(PromptOwner(GuardedPrompt::Remove), scripted::OwnWindow());
    EXPECT_EQ(PromptOwner(GuardedPrompt::SignFile), scripted::OwnWindow());
    scripted::SetForeground(scripted::Foreground::None);
    EXPECT_EQ(PromptOwner(GuardedPrompt::ImportPKCS12), nullptr);
}

// No queued answer and IDCANCEL both end as Failed, so a closed box is never mistaken for a Yes.
TEST_F(PromptCatalogueTest, AnOtherAnswerThanYesOrNoCountsAsNotShown)
{
    EXPECT_EQ(ConsentPrompt(nullptr, u"x"), ConsentAnswer::Failed);
    scripted::QueueAnswer(IDCANCEL);
    EXPECT_EQ(ConsentPrompt(nullptr, u"x"), ConsentAnswer::Failed);
    scripted::QueueAnswer(IDYES);
    EXPECT_EQ(ConsentPrompt(nullptr, u"x"), ConsentAnswer::Yes);
}

TEST_F(PromptCatalogueTest, ReadOnlyStoreShowsTheWarningThenRefuses)
{
    scripted::QueueAnswer(IDOK);
    ExpectOutcome(RefuseReadOnlyStore(),
                  {ResultFromPlatformError(ERROR_ACCESS_DENIED), u"ERROR_ACCESS_DENIED", kCertificateSource});
    // The first call used up the queued answer, so this one runs with none and must still return
    // the same code. Its record stays on the thread until the next SetUp clears it.
    EXPECT_EQ(RefuseReadOnlyStore(), MakeHresult(0x80000205)) << "the answer plays no part";

    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"当前IE安全设置拒绝访问您的计算机上的证书,\n请将当前网站加入IE浏览器的可信站点,然后重新尝试.");
    EXPECT_EQ(shown[0].caption, u"证书助手");
    EXPECT_EQ(shown[0].style, MB_ICONWARNING);
    // The warning follows the foreground rule, taking even another program's window as its owner.
    EXPECT_EQ(shown[0].owner, scripted::OtherWindow());
}

// The fixture puts another program in front, so the null owner shows that this notice does not
// take a foreign window.
TEST_F(PromptCatalogueTest, StoreOpenFailureIsAPlainNoticeWithoutOwner)
{
    StoreOpenFailedNotice();
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"打开证书库失败");
    EXPECT_EQ(shown[0].caption, u"Error");
    EXPECT_EQ(shown[0].style, MB_OK);
    EXPECT_EQ(shown[0].owner, nullptr);
}

// A process that can show nothing answers every prompt at once as not shown.
TEST_F(PromptCatalogueTest, WithoutAnyWayToShowABoxEveryPromptIsNotShown)
{
    // Replaces the scripted backend that SetUp chose, so no answer can come from a queue; the
    // expected outcomes are the table's notShown column again.
    ui::SetActiveBackend(ui::NoneBackend());
    const PromptInserts& inserts = kInserts;
    for (const CatalogueRow& row : kRows) {
        SCOPED_TRACE(static_cast<int>(row.prompt));
        ExpectOutcome(Confirm(row.prompt, inserts), row.notShown);
    }
    ExpectOutcome(RefuseReadOnlyStore(), {MakeHresult(0x80000205), u"ERROR_ACCESS_DENIED", kCertificateSource});
    // Puts the scripted backend back before TearDown resets it and later tests rely on it.
    scripted::Use();
}

// When each member asks, in a host that is no browser: plain, with safety options
// set, and working for a site; under each, the calls without the flag, with it,
// with it and a chosen name, and a chosen name without it. "a": it asks.
struct MemberCase {
    GuardedMember member;
    Question question;
    // The character for a call is at host * 4 + call. In "-aa-aaaa-aa-" index 2 is a plain host
    // with the flag and a chosen name, which asks; index 8 is a site without the flag, which does
    // not.
    const char* asks; // plain (4), safety options (4), site (4)
};

TEST(MemberConditions, EachMemberAsksUnderItsHostCondition)
{
    using M = GuardedMember;
    using Q = Question;
    const MemberCase cases[] = {
        {M::Remove, Q::BeforeActing, "----aaaa----"},
        {M::RemoveEx, Q::BeforeActing, "-aa-aaaa-aa-"},
        // For a site a picked backup file is confirmed too.
        {M::ExportPKCS12, Q::BeforeActing, "----aa--aaaa"},
        {M::ExportPKCS12Ex, Q::BeforeActing, "-aa-aaa-aaaa"},
        {M::ExportPKCS12, Q::DeleteAfterExport, "------------"},
        {M::ExportPKCS12Ex, Q::DeleteAfterExport, "-aa--aa--aa-"},
        {M::ImportPKCS12, Q::BeforeActing, "----aa--aa--"},
        {M::ImportPKCS12Ex, Q::BeforeActing, "-a--aa--aa--"},
        {M::CheckPKCS12, Q::BeforeActing, "----aa--aa--"},
        {M::SignFile, Q::BeforeActing, "----aa--aa--"},
        {M::SignFileEx, Q::BeforeActing, "----aaaaaaaa"},
        {M::SignMessage, Q::BeforeActing, "----aaaa----"},
        {M::SignMessageByKey, Q::BeforeActing, "----aaaa----"},
        {M::AcceptPKCS7, Q::BeforeActing, "----aaaa----"},
        {M::EncryptFileEx, Q::BeforeActing, "----aaaaaaaa"},
        {M::DecryptFileEx, Q::BeforeActing, "----aaaaaaaa"},
        {M::SignLogonData, Q::BeforeActing, "------------"},
        {M::SignLogonData, Q::KeyUse, "--------aaaa"},
        {M::DecryptMessage, Q::KeyUse, "--------aaaa"},
        {M::DecryptFileEx, Q::KeyUse, "--------aaaa"},
        {M::SignFile, Q::KeyUse, "--------aaaa"},
        {M::SignFileEx, Q::KeyUse, "--------aaaa"},
        {M::SignMessage, Q::KeyUse, "------------"},
    };
    // The first value is the flag; the second is true when no name was chosen. The order must
    // match the four columns of each group in the expected strings.
    const MemberCall calls[] = {{false, true}, {true, true}, {true, false}, {false, false}};
    std::string seen[std::size(cases)];
    // Hosts form the outer loop, so each case's string grows by four characters per host, in the
    // order plain, safety options, site. At most one of the two settings is on at a time.
    for (int host = 0; host < 3; ++host) {
        HostSafetyOptions = host == 1 ? 1 : 0;
        ui::SetRequestingSite(host == 2 ? u"https://shop.example" : u"");
        for (std::size_t i = 0; i < std::size(cases); ++i)
            for (const MemberCall& call : calls) seen[i] += Asks(cases[i].member, cases[i].question, call) ? 'a' : '-';
    }
    // Both settings are global to the process, so they are put back before the comparison and
    // before other tests run.
    HostSafetyOptions = 0;
    ui::SetRequestingSite(u"");
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i], cases[i].asks) << "case " << i;
}

} // namespace
} // namespace lz
