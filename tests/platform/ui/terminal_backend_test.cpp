/*
 * Checks the terminal user interface from the outside: a child runs a message box or a PIN
 * question on the terminal backend, while the test plays the person at the keyboard. The child's
 * lambda packs the outcome into one string, which comes back through Result(). With a terminal, a
 * test first reads up to the end of the prompt, then types, then compares the result. Where there
 * is no terminal nothing is typed, so the backend has to give its answer unaided.
 */
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using lz::test::ChildProcess;

// Shows one box on the child's terminal and returns "answer lastError".
ChildProcess ShowOnTerminal(std::u16string text, std::u16string caption, UINT style)
{
    // Captured by copy, because the parameters end with this function while the returned child
    // still depends on them.
    return ChildProcess::WithTerminal([=] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        // Cleared after the backend is chosen, so that the number returned comes from the box and
        // not from an earlier call.
        SetLastError(0);
        const int answer = MessageBoxW(nullptr, text.c_str(), caption.c_str(), style);
        return std::to_string(answer) + " " + std::to_string(GetLastError());
    });
}

struct TypedCase {
    UINT style;
    const char* typed;
    int answer;
};

TEST(TerminalBackend, AnswersFromWhatIsTyped)
{
    const TypedCase cases[] = {
        {MB_YESNO, "y\n", IDYES},
        {MB_YESNO, "N\n", IDNO},
        {MB_YESNO, "\n", IDYES},                // Enter: the default button
        {MB_YESNO | MB_DEFBUTTON2, "\n", IDNO},
        {MB_YESNOCANCEL, "  cancel \n", IDCANCEL},
        {MB_YESNO, "maybe\nn\n", IDNO},          // asked again until the answer is a button
        {MB_OK, "\n", IDOK},
        {MB_ABORTRETRYIGNORE, "i\n", IDIGNORE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " typed \"" << c.typed << '"');
        ChildProcess child = ShowOnTerminal(u"是否继续？", u"证书助手", c.style);
        // Every prompt here ends with the default button in brackets, as in "(Enter = Yes): ", so
        // this text marks the point where input is expected.
        child.ReadTerminalUntil("): ");
        child.Type(c.typed);
        // The first row gives "6 0": IDYES is 6, and an answered box leaves the last error at
        // zero.
        EXPECT_EQ(child.Result(), std::to_string(c.answer) + " 0");
    }
}

TEST(TerminalBackend, WritesCaptionTextAndButtons)
{
    ChildProcess child = ShowOnTerminal(u"当前网站正在试图删除证书。\r\n是否继续？", u"证书助手", MB_YESNO | MB_ICONWARNING);
    const std::string shown = child.ReadTerminalUntil("): ");
    child.Type("y\n");
    EXPECT_EQ(child.Result(), "6 0");
    EXPECT_NE(shown.find("证书助手 [warning]"), std::string::npos) << shown;
    // The match needs exactly one \r before the \n. The terminal adds its own at line ends, so
    // passing on the one in the text as well would break it.
    EXPECT_NE(shown.find("当前网站正在试图删除证书。\r\n是否继续？"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[Y]es/[N]o (Enter = Yes): "), std::string::npos) << shown;
}

TEST(TerminalBackend, ControlCharactersOfTheTextDoNotReachTheTerminal)
{
    ChildProcess child = ShowOnTerminal(u"CN=\x1b]0;owned\x07x\u009b2J", u"Error", MB_OK);
    const std::string shown = child.ReadTerminalUntil("): ");
    child.Type("\n");
    EXPECT_EQ(child.Result(), "1 0");
    // One U+FFFD stands for each control character, and the harmless rest of the sequences stays
    // readable.
    EXPECT_NE(shown.find("CN=\uFFFD]0;owned\uFFFDx\uFFFD2J"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

TEST(TerminalBackend, EndOfInputAnswersZero)
{
    ChildProcess child = ShowOnTerminal(u"text", u"caption", MB_YESNO);
    child.ReadTerminalUntil("): ");
    child.Type("\x04"); // end of file at the start of a line
    // Zero is no button's identifier, so a caller can tell the end of input from a choice and find
    // the reason in the last error.
    EXPECT_EQ(child.Result(), "0 " + std::to_string(ERROR_HANDLE_EOF));
}

TEST(TerminalBackend, WithoutATerminalAnswersZeroAtOnce)
{
    ChildProcess child = ChildProcess::WithoutTerminal([] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        const int answer = MessageBoxW(nullptr, u"text", nullptr, MB_YESNO);
        return std::to_string(answer) + " " + std::to_string(GetLastError());
    });
    EXPECT_EQ(child.Result(), "0 " + std::to_string(ERROR_NOT_SUPPORTED));
}

} // namespace

namespace {

// Asks a PIN on the child's terminal and returns "outcome pin".
ChildProcess AskPinOnTerminal()
{
    return ChildProcess::WithTerminal([] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        lz::ui::PinRequest request;
        request.token = u"Card\x1b[2J";
        request.program = u"lzscript";
        lz::ui::PinAnswer answer;
        lz::ui::ActiveBackend().AskPin(request, answer);
        // The tests below expect outcome 2 with the PIN entered, 1 for a cancelled question and 0
        // when none could be shown.
        return std::to_string(static_cast<int>(answer.outcome)) + " " + answer.pin.text();
    });
}

TEST(TerminalBackend, AsksAPinWithoutEchoAndAnEmptyLineCancels)
{
    ChildProcess entered = AskPinOnTerminal();
    const std::string question = entered.ReadTerminalUntil("cancel: ");
    entered.Type("4711\n");
    // Echoed digits would appear here, between the prompt and the next line end.
    const std::string after = entered.ReadTerminalUntil("\n");
    EXPECT_EQ(entered.Result(), "2 4711");
    // Stops before the closing quote, because the label's replaced escape character follows
    // "Card".
    EXPECT_NE(question.find("PIN of token \"Card"), std::string::npos) << question;
    EXPECT_NE(question.find("lzscript"), std::string::npos) << question;
    EXPECT_EQ(question.find('\x1b'), std::string::npos) << "the token's label cannot drive the terminal";
    EXPECT_EQ(after.find("4711"), std::string::npos) << "the PIN was echoed: " << after;

    ChildProcess cancelled = AskPinOnTerminal();
    cancelled.ReadTerminalUntil("cancel: ");
    cancelled.Type("\n");
    EXPECT_EQ(cancelled.Result(), "1 ");
}

TEST(TerminalBackend, APinWithoutATerminalSaysHowToGiveOne)
{
    ChildProcess child = ChildProcess::WithoutTerminal([] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        lz::ui::PinRequest request;
        request.token = u"Card";
        request.program = u"lzscript";
        lz::ui::PinAnswer answer;
        // Only the question itself is captured; answer is held by reference and read afterwards.
        const std::string said = lz::test::StandardErrorOf([&] { lz::ui::ActiveBackend().AskPin(request, answer); });
        return std::to_string(static_cast<int>(answer.outcome)) + " " + said;
    });
    const std::string result = child.Result();
    EXPECT_EQ(result.rfind("0 ", 0), 0u) << "not shown: " << result;
    EXPECT_NE(result.find("PIN of token \"Card\" needs a terminal"), std::string::npos) << result;
    for (const char* way : {"--ui=gtk", "--ui=scripted", "LZ_UI_ANSWERS", "PIN:digits"})
        EXPECT_NE(result.find(way), std::string::npos) << way << ": " << result;
    // A message without its final line end fails as well as one that runs over several lines.
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << "one line: " << result;
}

TEST(TerminalBackend, ABoxAndAPinPromptForASiteNameIt)
{
    ChildProcess box = ChildProcess::WithTerminal([] {
        setenv("LANG", "en_GB.UTF-8", 1);
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        // MessageBoxW has no parameter for a site, so it is set beforehand; a PIN request carries
        // its own in a field.
        lz::ui::SetRequestingSite(u"https://bank.example");
        return std::to_string(MessageBoxW(nullptr, u"Continue?", u"LumenaZem", MB_YESNO | MB_DEFBUTTON2));
    });
    std::string shownBox = box.ReadTerminalUntil("): ");
    std::erase(shownBox, '\r'); // the terminal's own line ends
    box.Type("\n");
    EXPECT_EQ(box.Result(), std::to_string(IDNO));
    EXPECT_NE(shownBox.find("Request from the site https://bank.example:\n\nContinue?"), std::string::npos) << shownBox;

    ChildProcess pin = ChildProcess::WithTerminal([] {
        // Both variables take precedence over LANG, so an inherited value could keep the question
        // from appearing in Chinese.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "zh_CN.UTF-8", 1);
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        lz::ui::PinRequest request;
        request.token = u"Card";
        request.program = u"lzbridge";
        request.site = u"https://bank.example";
        lz::ui::PinAnswer answer;
        lz::ui::ActiveBackend().AskPin(request, answer);
        return std::to_string(static_cast<int>(answer.outcome)) + " " + answer.pin.text();
    });
    const std::string question = pin.ReadTerminalUntil("（空行取消）");
    pin.Type("4711\n");
    EXPECT_EQ(pin.Result(), "2 4711");
    EXPECT_NE(question.find("网站 https://bank.example 要使用令牌“Card”上的密钥。"), std::string::npos) << question;
    // The site takes the place of the program's name, which the request still supplies.
    EXPECT_EQ(question.find("lzbridge"), std::string::npos) << question;
}

} // namespace
