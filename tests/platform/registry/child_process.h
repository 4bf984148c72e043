// Running registry checks in a forked child, optionally as an unprivileged user.
#pragma once

#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lz::test {

// Collects failed checks of a child as text for the parent to report.
struct ChildChecks {
    std::string failures;
    void Expect(bool holds, const std::string& what)
    {
        if (!holds) failures += what + "\n";
    }
    template <class A, class B>
    void ExpectEq(const A& actual, const B& expected, const std::string& what)
    {
        if (!(actual == expected))
            failures += what + ": got " + std::to_string(actual) + ", expected " + std::to_string(expected) + "\n";
    }
};

constexpr uid_t kNobody = 65534;

// Runs body in a child process (as kNobody when dropTo is set and we are root) and
// returns its failures; a child that dies or cannot drop privileges reports that.
inline std::string RunInChild(const std::function<void(ChildChecks&)>& body, bool dropPrivileges = false)
{
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(channel[0]);
        ChildChecks checks;
        if (dropPrivileges && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            checks.failures = "cannot drop privileges";
        else
            body(checks);
        const std::string& report = checks.failures;
        ssize_t written = 0;
        while (written < static_cast<ssize_t>(report.size())) {
            const ssize_t n = write(channel[1], report.data() + written, report.size() - written);
            if (n <= 0) break;
            written += n;
        }
        _exit(0);
    }
    close(channel[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child ended abnormally";
    return report;
}

} // namespace lz::test
