/*
 * Gets passwords and yes-or-no answers without touching standard input, which may be carrying
 * data, by opening /dev/tty directly. QuietTerminal turns echo off when built and restores the
 * saved settings when destroyed, so an early return in PasswordFromTerminal leaves the terminal as
 * it was. A rejected password goes through Scrub; one that is returned becomes the caller's to
 * scrub.
 */
#include "password.h"

#include "platform/base/file_contents.h"
#include "platform/base/file_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

namespace lzcert {
namespace {

// The terminal, echo off while it is held; echo comes back on any way out.
class QuietTerminal {
public:
    // usable() is true only once the terminal has taken the new settings, and the destructor
    // restores only then; check it before calling write or line.
    QuietTerminal() : descriptor_(open("/dev/tty", O_RDWR | O_CLOEXEC))
    {
        if (!descriptor_ || tcgetattr(descriptor_.get(), &saved_) != 0) return;
        termios quiet = saved_;
        // ECHONL would echo the line end even with ECHO off; line() writes that newline itself.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH drops what was typed before the prompt, so it cannot become part of the
        // password.
        quiet_ = tcsetattr(descriptor_.get(), TCSAFLUSH, &quiet) == 0;
    }
    ~QuietTerminal()
    {
        if (quiet_) tcsetattr(descriptor_.get(), TCSAFLUSH, &saved_);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    bool usable() const { return quiet_; }
    void write(const char* text) const { static_cast<void>(::write(descriptor_.get(), text, std::strlen(text))); }
    // An empty line is an empty password, while end of input or a read error before the newline
    // gives none.
    std::optional<std::string> line() const
    {
        std::string text;
        char c = 0;
        while (true) {
            const ssize_t got = read(descriptor_.get(), &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (c == '\n') {
                write("\n");
                return text;
            }
            text.push_back(c);
        }
        Scrub(text);
        return std::nullopt;
    }

private:
    lz::FileDescriptor descriptor_;
    termios saved_{};
    bool quiet_ = false;
};

} // namespace

void Scrub(std::string& text)
{
    // OPENSSL_cleanse is not optimized away, as a memset of bytes about to be given up may be.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::optional<std::string> PasswordFromFile(const std::string& path, std::string& error)
{
    std::string contents;
    if (!lz::ReadFileContents(path, contents, error)) {
        error = "the password file: " + error;
        return std::nullopt;
    }
    // Without a newline find gives npos and the whole file is taken; secret followed by CR LF ends
    // up as secret.
    std::string password = contents.substr(0, contents.find('\n'));
    Scrub(contents);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

std::optional<std::string> PasswordFromTerminal(const char* prompt, bool confirm, std::string& error)
{
    const QuietTerminal terminal;
    if (!terminal.usable()) {
        error = "no terminal to ask for the password on; give it with --password-file";
        return std::nullopt;
    }
    terminal.write(prompt);
    std::optional<std::string> password = terminal.line();
    if (!password) {
        error = "no password was typed";
        return std::nullopt;
    }
    if (!confirm) return password;
    terminal.write("Again: ");
    std::optional<std::string> again = terminal.line();
    const bool same = again && *again == *password;
    if (again) Scrub(*again);
    if (!same) {
        Scrub(*password);
        error = "the two passwords differ";
        return std::nullopt;
    }
    return password;
}

bool ConfirmOnTerminal(const std::string& question)
{
    const lz::FileDescriptor terminal(open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!terminal || !isatty(terminal.get())) return false;
    static_cast<void>(::write(terminal.get(), question.data(), question.size()));
    // The first character of the line answers; the rest of it is read and dropped.
    char answer = 0;
    for (char c = 0;;) {
        const ssize_t got = read(terminal.get(), &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        // A blank counts as the first character, so y after a space means no, as does an empty
        // line.
        if (!answer) answer = c;
    }
    return answer == 'y' || answer == 'Y';
}

} // namespace lzcert
