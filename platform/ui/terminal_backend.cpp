// The backend of a user running a script in a shell: the box is written to the
// controlling terminal and the answer read from it, whatever stdin and stdout are.
#include "platform/ui/backend.h"

#include "platform/base/lasterror.h"
#include "platform/base/file_descriptor.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/terminal_dialogs.h"
#include "platform/ui/terminal_io.h"
#include "platform/ui/utf16_walk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace lz::ui {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string ButtonChoices(const MessageBoxLayout& layout)
{
    std::string choices;
    for (const int answer : layout.Buttons()) {
        const std::string_view label = AnswerLabel(answer);
        if (!choices.empty()) choices += '/';
        choices += '[';
        choices += label.front();
        choices += ']';
        choices += label.substr(1);
    }
    choices += " (Enter = ";
    choices += AnswerLabel(layout.defaultAnswer);
    choices += "): ";
    return choices;
}

// An empty line is the default button; otherwise a button's first letter or its
// whole label, in either case.
std::optional<int> AnswerOfLine(std::string_view line, const MessageBoxLayout& layout)
{
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (line.empty()) return layout.defaultAnswer;
    for (const int answer : layout.Buttons()) {
        const std::string_view label = AnswerLabel(answer);
        if (line.size() == 1 && Lower(line[0]) == Lower(label[0])) return answer;
        if (line.size() == label.size() && std::equal(line.begin(), line.end(), label.begin(),
                                                      [](char a, char b) { return Lower(a) == Lower(b); }))
            return answer;
    }
    return std::nullopt;
}

class Terminal final : public Backend {
public:
    std::string_view Name() const override { return "terminal"; }

    int ShowMessageBox(const MessageBoxRequest& request) override
    {
        // Boxes of several threads take turns on the one terminal.
        std::lock_guard lock(mutex_);
        const PromptChannel terminal;
        if (!terminal) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
        LineModeGuard lineMode(terminal.in());

        std::string box = "\n" + TerminalText(request.caption);
        if (request.layout.icon != MessageBoxIcon::None) box += " [" + std::string(IconName(request.layout.icon)) + "]";
        box += "\n" + TerminalText(request.text) + "\n";
        const std::string choices = ButtonChoices(request.layout);
        if (!WriteAll(terminal.out(), box)) return Fail(ERROR_HANDLE_EOF);

        std::string line;
        for (;;) {
            if (!WriteAll(terminal.out(), choices)) return Fail(ERROR_HANDLE_EOF);
            if (const DWORD error = ReadLine(terminal.in(), line); error != ERROR_SUCCESS) {
                (void)WriteAll(terminal.out(), "\n");
                return Fail(error);
            }
            if (const auto answer = AnswerOfLine(line, request.layout)) return *answer;
        }
    }

    // The mutex is not held: procedures and file-name checks ask boxes of their own.
    INT_PTR RunDialog(DialogSession& session) override { return RunDialogOnTerminal(session); }
    FileDialogAnswer ShowFileDialog(const FileDialogRequest& request) override
    {
        return ShowFileDialogOnTerminal(request);
    }
    bool ShowCertificate(const CertificateViewRequest& request) override { return ShowCertificateOnTerminal(request); }

    // Read with echo off; an empty line or the end of the terminal cancels.
    void AskPin(const PinRequest& request, PinAnswer& answer) override
    {
        std::lock_guard lock(mutex_);
        const FileDescriptor terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!terminal) {
            // A PIN is never read from a pipe; say how one can be given instead of
            // letting the operation fail without a word.
            std::fprintf(stderr,
                         "lzplatform: the PIN of token \"%s\" needs a terminal; run in one, or use --ui=gtk, or "
                         "--ui=scripted with LZ_UI_ANSWERS holding PIN:digits\n",
                         TerminalText(request.token).c_str());
            return;
        }
        LineModeGuard lineMode(terminal.get());
        termios saved{};
        if (tcgetattr(terminal.get(), &saved) != 0) return;
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        silent.c_lflag |= ICANON;
        std::string question;
        if (!request.site.empty()) {
            question = "\n" + TerminalText(PinPromptText(request)) +
                       (LocalePrefersEnglish() ? " (empty to cancel) " : "（空行取消）");
        } else {
            question = "\nPIN of token \"" + TerminalText(request.token) + "\" for " + TerminalText(request.program);
            if (request.finalTry)
                question += " (last try before the PIN is blocked)";
            else if (request.countLow)
                question += " (an earlier PIN was wrong)";
            question += ", empty to cancel: ";
        }
        // Echo goes off before the question shows, so that nothing typed in answer is
        // echoed or thrown away by the switch.
        if (tcsetattr(terminal.get(), TCSAFLUSH, &silent) != 0) return;
        if (!WriteAll(terminal.get(), question)) {
            tcsetattr(terminal.get(), TCSAFLUSH, &saved);
            return;
        }
        const DWORD error = ReadLine(terminal.get(), answer.pin.text());
        tcsetattr(terminal.get(), TCSAFLUSH, &saved);
        (void)WriteAll(terminal.get(), "\n");
        while (!answer.pin.text().empty() && (answer.pin.text().back() == '\n' || answer.pin.text().back() == '\r'))
            answer.pin.text().pop_back();
        if (error != ERROR_SUCCESS || answer.pin.text().empty()) {
            answer.pin.Wipe();
            answer.outcome = PinAnswer::Outcome::Cancelled;
            return;
        }
        answer.outcome = PinAnswer::Outcome::Entered;
    }

private:
    static int Fail(DWORD error)
    {
        SetLastError(error);
        return 0;
    }

    std::mutex mutex_;
};

} // namespace

Backend& TerminalBackend()
{
    static Terminal backend;
    return backend;
}

} // namespace lz::ui
