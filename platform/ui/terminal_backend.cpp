// The backend of a user running a script in a shell: the box is written to the
// controlling terminal and the answer read from it, whatever stdin and stdout are.
#include "platform/ui/backend.h"

#include "platform/process/lasterror.h"
#include "platform/ui/file_descriptor.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/utf16_walk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace lz::ui {

namespace {

// A terminal left without line editing or echo (by a program that crashed in raw
// mode) gets both back while the question is asked.
class LineModeGuard {
public:
    explicit LineModeGuard(int fd) : fd_(fd)
    {
        if (tcgetattr(fd_, &saved_) != 0) return;
        constexpr tcflag_t wanted = ICANON | ECHO;
        if ((saved_.c_lflag & wanted) == wanted) return;
        termios lineMode = saved_;
        lineMode.c_lflag |= wanted;
        changed_ = tcsetattr(fd_, TCSANOW, &lineMode) == 0;
    }
    LineModeGuard(const LineModeGuard&) = delete;
    LineModeGuard& operator=(const LineModeGuard&) = delete;
    ~LineModeGuard()
    {
        if (changed_) tcsetattr(fd_, TCSANOW, &saved_);
    }

private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

// Texts come from certificates and web pages: control characters are shown as
// U+FFFD so that no text can move the cursor or reprogram the terminal.
std::string TerminalText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    char32_t previous = 0;
    ForEachCodePoint(text, [&](char32_t cp, bool lone) {
        const bool lineEnd = cp == u'\n' || cp == u'\r';
        if (lineEnd) {
            if (!(cp == u'\n' && previous == u'\r')) out += '\n';
        } else if (lone || (cp < 0x20 && cp != u'\t') || (cp >= 0x7F && cp < 0xA0)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, cp);
        }
        previous = cp;
    });
    return out;
}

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

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads up to the end of a line; an overlong line is cut, its rest read and dropped.
// The error is 0 for a line, ERROR_HANDLE_EOF when the terminal ended.
DWORD ReadLine(int fd, std::string& line)
{
    constexpr std::size_t kLongest = 256;
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // A hung-up terminal reads as EIO.
        if (got == 0 || (got < 0 && errno == EIO)) return ERROR_HANDLE_EOF;
        if (got < 0) return ErrorFromErrno(errno);
        if (c == '\n') return ERROR_SUCCESS;
        if (line.size() < kLongest) line += c;
    }
}

class Terminal final : public Backend {
public:
    std::string_view Name() const override { return "terminal"; }

    int ShowMessageBox(const MessageBoxRequest& request) override
    {
        // Boxes of several threads take turns on the one terminal.
        std::lock_guard lock(mutex_);
        const FileDescriptor terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!terminal) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
        LineModeGuard lineMode(terminal.get());

        std::string box = "\n" + TerminalText(request.caption);
        if (request.layout.icon != MessageBoxIcon::None) box += " [" + std::string(IconName(request.layout.icon)) + "]";
        box += "\n" + TerminalText(request.text) + "\n";
        const std::string choices = ButtonChoices(request.layout);
        if (!WriteAll(terminal.get(), box)) return Fail(ERROR_HANDLE_EOF);

        std::string line;
        for (;;) {
            if (!WriteAll(terminal.get(), choices)) return Fail(ERROR_HANDLE_EOF);
            if (const DWORD error = ReadLine(terminal.get(), line); error != ERROR_SUCCESS) {
                (void)WriteAll(terminal.get(), "\n");
                return Fail(error);
            }
            if (const auto answer = AnswerOfLine(line, request.layout)) return *answer;
        }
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
