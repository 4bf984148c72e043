// Writing to and reading from the controlling terminal.
#include "platform/ui/terminal_io.h"

#include "platform/base/lasterror.h"
#include "platform/ui/utf16_walk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::ui {

LineModeGuard::LineModeGuard(int fd) : fd_(fd)
{
    if (tcgetattr(fd_, &saved_) != 0) return;
    constexpr tcflag_t wanted = ICANON | ECHO;
    if ((saved_.c_lflag & wanted) == wanted) return;
    termios lineMode = saved_;
    lineMode.c_lflag |= wanted;
    changed_ = tcsetattr(fd_, TCSANOW, &lineMode) == 0;
}

LineModeGuard::~LineModeGuard()
{
    if (changed_) tcsetattr(fd_, TCSANOW, &saved_);
}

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
PromptChannel::PromptChannel() : terminal_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC))
{
    if (terminal_) {
        in_ = out_ = terminal_.get();
        return;
    }
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0 || isatty(STDIN_FILENO)) return;
    if (!S_ISFIFO(input.st_mode) && !S_ISREG(input.st_mode) && !S_ISSOCK(input.st_mode)) return;
    in_ = STDIN_FILENO;
    out_ = STDERR_FILENO;
}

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

} // namespace lz::ui
