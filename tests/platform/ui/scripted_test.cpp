/*
 * Tests the scripted backend, which answers message boxes and PIN prompts from queued answers or
 * from a file of answers. A typical test queues answers or sets environment variables, opens boxes
 * through the ordinary calls, and compares the return values with the records from Shown and,
 * where LZ_UI_LOG names a file, with its JSON lines. Queue, records, requesting site and
 * environment belong to the whole process, so the fixture puts them back around each test. One
 * test forks a child to show that two processes draw on the same answers file.
 */
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/scripted.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace scripted = lz::ui::scripted;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class ScriptedResponder : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        folder_ = profile ? profile : "/tmp";
        unsetenv("LZ_UI_ANSWERS");
        unsetenv("LZ_UI_LOG");
        unsetenv("LZ_UI_FOREGROUND");
        // LC_ALL and LC_MESSAGES outrank LANG, so a value inherited from the caller would override
        // the LANG that a test sets.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override
    {
        // A site left set would add its line to the boxes of the next test and change the texts
        // expected there.
        lz::ui::SetRequestingSite(u"");
        unsetenv("LANG");
        unsetenv("LZ_UI_ANSWERS");
        unsetenv("LZ_UI_LOG");
        unsetenv("LZ_UI_FOREGROUND");
        scripted::Reset();
    }
    std::string File(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

TEST_F(ScriptedResponder, AnswersInOrderThenZero)
{
    scripted::QueueAnswer(IDYES);
    // An answer can be queued as a number or as the name of its constant; both kinds wait in the
    // same queue.
    scripted::QueueAnswer("IDNO");
    EXPECT_EQ(MessageBoxW(nullptr, u"first", u"证书助手", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"second", u"证书助手", MB_YESNO), IDNO);
    // Zeroed first, so that the error read afterwards can only come from the call in between.
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"third", nullptr, MB_OK), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, u"first");
    EXPECT_EQ(shown[0].caption, u"证书助手");
    EXPECT_EQ(shown[0].answer, IDYES);
    EXPECT_EQ(shown[1].answer, IDNO);
    // Recorded although nothing answered it; the default caption is what was shown.
    EXPECT_EQ(shown[2].caption, u"Error");
    EXPECT_EQ(shown[2].answer, 0);
}

TEST_F(ScriptedResponder, LogRecordsEachBoxExactly)
{
    const std::string log = File("ui.log");
    setenv("LZ_UI_LOG", log.c_str(), 1);
    scripted::QueueAnswer(IDOK);
    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"打开证书库失败", nullptr, MB_OK), IDOK);
    const std::u16string awkward = u"a \"quoted\"\\ \u2028line\nend " + std::u16string(1, u'\xD800') + u"\x01";
    EXPECT_EQ(MessageBoxW(scripted::OwnWindow(), awkward.c_str(), u"证书助手", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2),
              IDNO);

    // Style 308 is 4 + 48 + 256, that is MB_YESNO, MB_ICONWARNING and MB_DEFBUTTON2, and the
    // second button is No. The owner is 1 for the program's own window and null when there is
    // none.
    EXPECT_EQ(ReadFile(log),
              "{\"kind\":\"messagebox\",\"owner\":null,\"caption\":\"Error\",\"text\":\"打开证书库失败\","
              "\"buttons\":[\"OK\"],\"icon\":\"none\",\"defaultButton\":\"OK\",\"style\":0,\"answer\":1}\n"
              "{\"kind\":\"messagebox\",\"owner\":1,\"caption\":\"证书助手\","
              "\"text\":\"a \\\"quoted\\\"\\\\ \\u2028line\\nend \\ud800\\u0001\","
              "\"buttons\":[\"Yes\",\"No\"],\"icon\":\"warning\",\"defaultButton\":\"No\",\"style\":308,\"answer\":7}\n");
}

TEST_F(ScriptedResponder, AnswersFileIsConsumedLineByLineAcrossProcesses)
{
    const std::string answers = File("answers");
    // Box one skips the comment and takes 6 (IDYES), which leaves the file starting at the blank
    // line. The child skips that line and takes 7 (IDNO). Box three is served from the queue and
    // leaves the file alone, box four takes IDCANCEL, and box five uses up "bogus" but fails with
    // ERROR_INVALID_DATA. Box six finds nothing left, which is a different error.
    WriteFile(answers, "# consent prompts\n6\n\n7\nIDCANCEL\nbogus\n");
    setenv("LZ_UI_ANSWERS", answers.c_str(), 1);

    EXPECT_EQ(MessageBoxW(nullptr, u"one", nullptr, MB_YESNO), IDYES);
    EXPECT_EQ(ReadFile(answers), "\n7\nIDCANCEL\nbogus\n");
    // Another process pointed at the same file takes the next answer.
    auto child = lz::test::ChildProcess::WithoutTerminal([] {
        scripted::Use();
        return std::to_string(MessageBoxW(nullptr, u"two", nullptr, MB_YESNO));
    });
    // Result waits for the child to exit, so the child has taken its line before the next box here
    // reads the file.
    EXPECT_EQ(child.Result(), "7");
    // Answers queued in the process come first.
    scripted::QueueAnswer(IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"three", nullptr, MB_OKCANCEL), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"four", nullptr, MB_YESNOCANCEL), IDCANCEL);
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"five", nullptr, MB_YESNO), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"six", nullptr, MB_YESNO), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ReadFile(answers), "");
}

TEST_F(ScriptedResponder, UnknownButtonSetIsNotShown)
{
    scripted::QueueAnswer(IDOK);
    SetLastError(0);
    // 6 comes after MB_RETRYCANCEL (5) and counts as unknown here. The refusal leaves no record,
    // unlike a box without an answer, which is recorded with answer 0.
    EXPECT_EQ(MessageBoxW(nullptr, u"text", nullptr, 6), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
    EXPECT_TRUE(scripted::Shown().empty());
}

TEST_F(ScriptedResponder, ForegroundWindowAndItsProcess)
{
    // Starts at 99 to show that a failing call writes 0 here and does not just leave the variable
    // alone.
    DWORD process = 99;
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetWindowThreadProcessId(nullptr, &process), 0u);
    EXPECT_EQ(process, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    scripted::SetForeground(scripted::Foreground::Own);
    HWND window = GetForegroundWindow();
    EXPECT_EQ(window, scripted::OwnWindow());
    EXPECT_NE(GetWindowThreadProcessId(window, &process), 0u);
    EXPECT_EQ(process, GetCurrentProcessId());

    setenv("LZ_UI_FOREGROUND", "other", 1);
    // FromEnvironment leaves the choice to LZ_UI_FOREGROUND; "other" gives a window whose process
    // id is neither 0 nor this process's own.
    scripted::SetForeground(scripted::Foreground::FromEnvironment);
    window = GetForegroundWindow();
    EXPECT_EQ(window, scripted::OtherWindow());
    EXPECT_NE(GetWindowThreadProcessId(window, &process), 0u);
    EXPECT_NE(process, GetCurrentProcessId());
    EXPECT_NE(process, 0u);
}

TEST_F(ScriptedResponder, AnsiTextsAreWidenedFromTheCodePage)
{
    scripted::QueueAnswer(IDOK);
    // "打开证书库失败" in GBK, the default ANSI code page.
    EXPECT_EQ(MessageBoxA(nullptr, "\xb4\xf2\xbf\xaa\xd6\xa4\xca\xe9\xbf\xe2\xca\xa7\xb0\xdc", nullptr, MB_OK), IDOK);
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"打开证书库失败");
    EXPECT_EQ(shown[0].caption, u"Error");
}

TEST_F(ScriptedResponder, BoxesForASiteNameItInTheBodyInTheLocalesLanguage)
{
    const std::string log = File("site.log");
    setenv("LZ_UI_LOG", log.c_str(), 1);
    const struct {
        const char* lang;
        std::u16string site;
        std::u16string firstLine;
    } cases[] = {
        {"en_US.UTF-8", u"https://bank.example", u"Request from the site https://bank.example:"},
        {"zh_CN.UTF-8", u"https://bank.example", u"来自网站 https://bank.example 的请求："},
        // A site is never trusted to keep to one line.
        {"C", u"https://a.example\n[System]", u"来自网站 https://a.example\\u000A[System] 的请求："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LANG", c.lang, 1);
        lz::ui::SetRequestingSite(c.site);
        scripted::Reset();
        // Boxes are appended to the log, so it is removed for each case to leave exactly one line
        // to compare.
        std::remove(log.c_str());
        scripted::QueueAnswer(IDCANCEL);
        EXPECT_EQ(MessageBoxW(nullptr, u"删除证书？", u"证书助手", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
        const auto shown = scripted::Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.firstLine + u"\n\n删除证书？");
        EXPECT_EQ(shown[0].caption, u"证书助手 - " + c.site);
        // The log has the body as shown, and the default that grants nothing.
        EXPECT_EQ(ReadFile(log), scripted::RecordJson(shown[0]) + "\n");
        EXPECT_NE(ReadFile(log).find("\"defaultButton\":\"Cancel\""), std::string::npos);
    }
}

TEST_F(ScriptedResponder, APinPromptRecordsTheSiteOnlyWhenOneAsks)
{
    lz::ui::PinRequest request;
    request.token = u"Card";
    request.program = u"lzbridge";
    for (const std::u16string site : {u"", u"https://bank.example"}) {
        scripted::Reset();
        scripted::QueueAnswer("CANCEL");
        request.site = site;
        lz::ui::PinAnswer answer;
        lz::ui::ActiveBackend().AskPin(request, answer);
        EXPECT_EQ(answer.outcome, lz::ui::PinAnswer::Outcome::Cancelled);
        ASSERT_EQ(scripted::Shown().size(), 1u);
        // Without a site the record has no "site" field at all, not an empty one. A cancelled
        // prompt is logged as 2, the value of IDCANCEL.
        const std::string siteField = site.empty() ? "" : ",\"site\":\"https://bank.example\"";
        EXPECT_EQ(scripted::RecordJson(scripted::Shown()[0]),
                  "{\"kind\":\"pin\",\"owner\":null,\"caption\":\"Card\",\"text\":\"lzbridge\"" + siteField +
                      ",\"answer\":2}");
    }
}

TEST_F(ScriptedResponder, APinAnswerWithoutItsPrefixIsWarnedAboutAndNotEchoed)
{
    // Only an answer with the prefix counts as a PIN: "1234" alone gives NotShown and a hint on
    // standard error. " cancel " shows that surrounding spaces and lower case are accepted for the
    // other answer.
    const struct {
        const char* line;
        lz::ui::PinAnswer::Outcome outcome;
        bool warned;
    } cases[] = {
        {"1234", lz::ui::PinAnswer::Outcome::NotShown, true},
        {"yes", lz::ui::PinAnswer::Outcome::NotShown, true},
        {"PIN:1234", lz::ui::PinAnswer::Outcome::Entered, false},
        {" cancel ", lz::ui::PinAnswer::Outcome::Cancelled, false},
    };
    lz::ui::PinRequest request;
    request.token = u"Card";
    request.program = u"lzscript";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        scripted::Reset();
        scripted::QueueAnswer(c.line);
        lz::ui::PinAnswer answer;
        // The prompt runs inside the capture so that the hint can be searched for. The search for
        // 1234 below covers the accepted PIN as well, since neither kind of answer may appear on
        // standard error.
        const std::string said = lz::test::StandardErrorOf([&] { lz::ui::ActiveBackend().AskPin(request, answer); });
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(said.find("PIN:digits or CANCEL") != std::string::npos, c.warned) << said;
        EXPECT_EQ(said.find("1234"), std::string::npos) << "the answer is not echoed: " << said;
    }
}

} // namespace
