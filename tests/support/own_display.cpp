/*
 * Runs a private Xvfb as a child process and watches over it with an alarm. StartOwnDisplay and
 * StopOwnDisplay share the child's process id, which the alarm handler also reads to end the
 * server before it exits with status 3.
 */
#include "own_display.h"

#include <cstdlib>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lz::test {

namespace {
pid_t server = -1;
} // namespace

bool OnPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool StartOwnDisplay(unsigned seconds)
{
    if (!OnPath("Xvfb") || !OnPath("xdotool")) return false;
    std::signal(SIGALRM, [](int) {
        if (server > 0) kill(server, SIGTERM);
        _exit(3);
    });
    alarm(seconds);
    // Xvfb names the display it took on the pipe.
    int named[2];
    if (pipe(named) != 0) return false;
    const std::string fd = std::to_string(named[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    const bool started = posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
    // Only the child may keep the write end: otherwise the read below would wait for ever if Xvfb
    // quit without naming a display.
    close(named[1]);
    std::string number;
    char digit = 0;
    while (started && read(named[0], &digit, 1) == 1 && digit != '\n') number += digit;
    close(named[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopOwnDisplay()
{
    alarm(0);
    if (server > 0) {
        kill(server, SIGTERM);
        // Waiting reaps the child, so no zombie stays behind.
        waitpid(server, nullptr, 0);
        server = -1;
    }
}

} // namespace lz::test
