// The controlling terminal as the terminal backend uses it: line mode while a
// question is asked, texts made safe to print, whole writes and line reads.
#pragma once

#include "platform/base/file_descriptor.h"
#include "platform/base/types.h"

#include <string>
#include <string_view>

#include <termios.h>

namespace lz::ui {

// Where the terminal backend asks its questions: the controlling terminal, or, when
// there is none but standard input is a pipe or a file, the answers read from
// standard input and the questions written to standard error. False when neither.
class PromptChannel {
public:
    PromptChannel();
    explicit operator bool() const { return in_ >= 0; }
    int in() const { return in_; }
    int out() const { return out_; }

private:
    FileDescriptor terminal_;
    int in_ = -1;
    int out_ = -1;
};

// A terminal left without line editing or echo (by a program that crashed in raw
// mode) gets both back while the question is asked.
class LineModeGuard {
public:
    explicit LineModeGuard(int fd);
    LineModeGuard(const LineModeGuard&) = delete;
    LineModeGuard& operator=(const LineModeGuard&) = delete;
    ~LineModeGuard();

private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

// Texts come from certificates and web pages: control characters are shown as
// U+FFFD so that no text can move the cursor or reprogram the terminal.
std::string TerminalText(std::u16string_view text);
bool WriteAll(int fd, std::string_view bytes);
// Reads up to the end of a line; an overlong line is cut, its rest read and dropped.
// The error is 0 for a line, ERROR_HANDLE_EOF when the terminal ended.
DWORD ReadLine(int fd, std::string& line);

} // namespace lz::ui
