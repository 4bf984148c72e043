// Runs a piece of a test in a child process, with a pseudo-terminal as its
// controlling terminal or with no terminal at all, and hands back what the piece
// returned.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace lz::test {

class ChildProcess {
public:
    // The child is killed when it runs longer than this.
    static constexpr unsigned kTimeLimitSeconds = 20;

    static ChildProcess WithTerminal(const std::function<std::string()>& body);
    static ChildProcess WithoutTerminal(const std::function<std::string()>& body);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // What the child wrote to its terminal so far, read until marker appears
    // (or the time limit passes).
    std::string ReadTerminalUntil(std::string_view marker);
    void Type(std::string_view keys);
    // Waits for the child; its body's result, or "<died>" when it did not return.
    std::string Result();

private:
    ChildProcess(const std::function<std::string()>& body, bool terminal);

    pid_t pid_ = -1;
    int terminal_ = -1; // the pseudo-terminal's controlling side
    int result_ = -1;   // the pipe that carries the body's result
    std::string seen_;
};

// What `body` wrote to standard error; standard error is the process's own again after.
std::string StandardErrorOf(const std::function<void()>& body);

} // namespace lz::test
