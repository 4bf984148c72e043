/*
 * Forks a test body into a process of its own and brings its string back through a pipe, with a
 * pseudo-terminal between the two processes when one is asked for. The constructor sets up pipe,
 * terminal and child; the test may then read and type on the terminal, and calls Result last,
 * which drains the pipe to its end and only then reaps the child. A child that Result has not
 * reaped is killed by the destructor. A separate helper points the current process's standard
 * error at a temporary file while a function runs.
 */
#include "child_process.h"

#include "platform/base/file_descriptor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lz::test {

namespace {

void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

std::string StandardErrorOf(const std::function<void()>& body)
{
    std::fflush(stderr);
    char name[] = "/tmp/lz-stderr-XXXXXX";
    const lz::FileDescriptor captured(mkstemp(name));
    const lz::FileDescriptor saved(dup(STDERR_FILENO));
    if (!captured || !saved) return "<no capture>";
    unlink(name);
    dup2(captured.get(), STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved.get(), STDERR_FILENO);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    // pread keeps its own offset, because the two descriptors made by dup2 share one file
    // position, which the body's writes have moved to the end.
    for (off_t at = 0; (got = pread(captured.get(), buffer, sizeof buffer, at)) > 0; at += got)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

ChildProcess ChildProcess::WithTerminal(const std::function<std::string()>& body) { return {body, true}; }
ChildProcess ChildProcess::WithoutTerminal(const std::function<std::string()>& body) { return {body, false}; }

ChildProcess::ChildProcess(const std::function<std::string()>& body, bool terminal)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    int controlling = -1;
    int subordinate = -1;
    if (terminal && openpty(&controlling, &subordinate, nullptr, nullptr, nullptr) != 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return;
    }

    pid_ = fork();
    if (pid_ == 0) {
        close(pipeEnds[0]);
        // A new session has no controlling terminal until it takes one.
        setsid();
        if (terminal) {
            close(controlling);
            ioctl(subordinate, TIOCSCTTY, 0);
            // Kept open, as a shell's child would hold it: a terminal that no
            // process holds reads as ended on the controlling side.
        }
        // SIGALRM ends the child by default, so a body that hangs closes the pipe and Result
        // reports "<died>".
        alarm(kTimeLimitSeconds);
        const std::string result = body();
        WriteAll(pipeEnds[1], result);
        close(pipeEnds[1]);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // The parent has to drop its copy of the write end, or the read in Result would never see the
    // end of the pipe.
    close(pipeEnds[1]);
    result_ = pipeEnds[0];
    if (terminal) {
        close(subordinate);
        terminal_ = controlling;
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), terminal_(std::exchange(other.terminal_, -1)),
      result_(std::exchange(other.result_, -1)), seen_(std::move(other.seen_))
{
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
    if (result_ >= 0) close(result_);
}

// seen_ holds the output since the start, so a marker that an earlier call already read returns at
// once.
std::string ChildProcess::ReadTerminalUntil(std::string_view marker)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    while (terminal_ >= 0 && seen_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[512];
        const ssize_t got = read(terminal_, chunk, sizeof chunk);
        // The terminal reads as EIO once the child has closed it.
        if (got <= 0) break;
        seen_.append(chunk, static_cast<std::size_t>(got));
    }
    return seen_;
}

void ChildProcess::Type(std::string_view keys)
{
    if (terminal_ >= 0) WriteAll(terminal_, keys);
}

std::string ChildProcess::Result()
{
    std::string result;
    char chunk[512];
    // Read before waiting: a child with more output than the pipe holds blocks in write and would
    // never exit.
    for (ssize_t got; (got = read(result_, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    // With pid_ at -1 the destructor leaves alone a number that the system may since have given to
    // another process.
    waitpid(std::exchange(pid_, -1), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<died>";
    return result;
}

} // namespace lz::test
