/*
 * Runs a resource dialog and a file dialog on the terminal backend, each in a child process with
 * its own terminal. The parent waits for the prompt, types, and compares the string the child
 * returns: the dialog's result, or the chosen path. Both tests also cover a reply that is refused
 * and asked for again.
 */
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"

#include "child_process.h"
#include "dialog_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using lz::test::ChildProcess;

// Shows the Chinese confirm dialog of the fixture and returns its result as text: "1" for the OK
// button, "0" for Cancel.
ChildProcess DialogOnTerminal()
{
    return ChildProcess::WithTerminal([] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        const INT_PTR result = DialogBoxParamW(lz::test::DialogFixtureModule(),
                                               MAKEINTRESOURCEW(lz::test::kConfirmDialogZh), nullptr,
                                               lz::test::ConfirmProcedure, reinterpret_cast<LPARAM>(u"转账 100 元"));
        return std::to_string(result);
    });
}

TEST(TerminalDialogs, DialogShowsItsTextsAndAnswersByHotkey)
{
    struct Case {
        const char* typed;
        const char* result;
    };
    // The hotkeys work in either case, c as well as O. In the third case both lines are typed at
    // once, and the second one answers the repeated question.
    const Case cases[] = {
        {"c\n", "0"},
        {"\n", "1"},            // Enter: the default push button
        {"x\nO\n", "1"},        // asked again until the answer is a button
        {"\x04", "0"},          // the terminal ends: Escape
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ChildProcess child = DialogOnTerminal();
        const std::string shown = child.ReadTerminalUntil("): ");
        child.Type(c.typed);
        EXPECT_EQ(child.Result(), c.result);
        EXPECT_NE(shown.find("确认"), std::string::npos) << shown;
        EXPECT_NE(shown.find("请确认以下内容："), std::string::npos) << shown;
        EXPECT_NE(shown.find("| 转账 100 元"), std::string::npos) << shown;
        // The hotkey is taken from the button's label: 确定(O) is listed as 确定([O]), while the Enter
        // hint repeats the label without brackets.
        EXPECT_NE(shown.find("确定([O])/取消([C]) (Enter = 确定(O)): "), std::string::npos) << shown;
    }
}

TEST(TerminalDialogs, FileDialogAsksForAPath)
{
    // The process id keeps parallel runs apart. The folder has to exist until the child has
    // finished, because OFN_PATHMUSTEXIST makes the dialog look for it.
    const std::string folder = std::filesystem::temp_directory_path() / ("lz-terminal-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ChildProcess child = ChildProcess::WithTerminal([] {
        lz::ui::SetActiveBackend(lz::ui::TerminalBackend());
        // The buffer is also an input, so it has to start as a terminated string; an empty one
        // proposes no name.
        char buffer[256] = "";
        OPENFILENAMEA dialog;
        dialog.lpstrFile = buffer;
        dialog.nMaxFile = sizeof buffer;
        dialog.lpstrTitle = "Save the backup";
        dialog.lpstrDefExt = "pfx";
        dialog.Flags = OFN_PATHMUSTEXIST;
        // A failure comes back as text with its error code, so the comparison in the parent shows
        // the reason.
        if (!GetSaveFileNameA(&dialog)) return "failed " + std::to_string(CommDlgExtendedError());
        return std::string(buffer);
    });
    EXPECT_NE(child.ReadTerminalUntil("cancels): ").find("Save the backup"), std::string::npos);
    child.Type(folder + "/missing/b\n"); // refused: no such folder
    // What the terminal showed accumulates: the refusal comes before the second question.
    const std::string shown = child.ReadTerminalUntil("try again.");
    EXPECT_NE(shown.find("The path does not exist"), std::string::npos) << shown;
    child.Type(folder + "/b\n");
    // The typed name b has no extension, so the default one is added.
    EXPECT_EQ(child.Result(), folder + "/b.pfx");
    std::filesystem::remove_all(folder);
}

} // namespace
