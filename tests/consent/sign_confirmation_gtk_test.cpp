// The sign-confirmation dialog drawn by the GTK backend on a display of its own
// (Xvfb) and answered with xdotool's keys: Enter accepts, Escape declines, in
// both templates. Each case is a test of its own, so each runs in a process and
// on a display of its own. Skipped where Xvfb, xdotool or the plug-in is missing.
#include "src/consent/sign_confirmation.h"

#include "platform/ui/backend.h"
#include "platform/ui/gtk_plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>
#include <memory>
#include <string>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lz {
namespace {

bool OnPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The title of this process's window once it shows, after the keys were pressed
// in it; empty when no window showed.
std::future<std::string> Press(const std::string& keys)
{
    return std::async(std::launch::async, [keys] {
        const std::string pid = std::to_string(getpid());
        // The keys go to the focused window through the display server (no
        // window named), as a user's would.
        const std::string command = "w=$(timeout 20 xdotool search --sync --onlyvisible --pid " + pid +
                                    " 2>/dev/null | head -1) && [ -n \"$w\" ] && xdotool getwindowname \"$w\" && "
                                    "xdotool windowfocus --sync \"$w\" sleep 0.3 key --delay 50 " + keys + " 2>/dev/null";
        const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
        std::string title;
        std::array<char, 256> chunk{};
        while (output && std::fgets(chunk.data(), chunk.size(), output.get())) title += chunk.data();
        if (!title.empty() && title.back() == '\n') title.pop_back();
        return title;
    });
}

struct Case {
    const char* name;
    LONG language;
    const char* key;
    const char* caption;
    SignConfirmationResult result;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SignConfirmationGtkTest : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        if (!OnPath("Xvfb") || !OnPath("xdotool")) return;
        // A display that never starts or a dialog that no key reaches would wait
        // for ever: the test gives up, and takes its display server with it.
        std::signal(SIGALRM, [](int) {
            if (server_ > 0) kill(server_, SIGTERM);
            _exit(3);
        });
        alarm(60);
        // Xvfb picks a free display and names it on the pipe, so that tests run
        // side by side never share one.
        int named[2];
        if (pipe(named) != 0) return;
        const std::string fd = std::to_string(named[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
        const bool started = posix_spawnp(&server_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
        close(named[1]);
        std::string number;
        char digit = 0;
        while (started && read(named[0], &digit, 1) == 1 && digit != '\n') number += digit;
        close(named[0]);
        if (number.empty()) return;
        const std::string name = ":" + number;
        setenv("DISPLAY", name.c_str(), 1);
        backend_ = ui::LoadGtkPlugin();
    }
    static void TearDownTestSuite()
    {
        alarm(0);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    void SetUp() override
    {
        if (!backend_) GTEST_SKIP() << "no Xvfb, xdotool or GTK plug-in here";
        ui::SetActiveBackend(*backend_);
    }

    static inline pid_t server_ = -1;
    static inline ui::Backend* backend_ = nullptr;
};

TEST_P(SignConfirmationGtkTest, KeyAnswersTheDialog)
{
    const Case& c = GetParam();
    auto shown = Press(c.key);
    EXPECT_EQ(SignConfirmation(c.language, u"pay 100 to Bob\r\nnow"), c.result);
    EXPECT_EQ(shown.get(), c.caption);
}

INSTANTIATE_TEST_SUITE_P(Templates, SignConfirmationGtkTest,
                         testing::Values(Case{"ChineseEnter", 0, "Return", "签名确认", SignConfirmationResult::Accepted},
                                         Case{"ChineseEscape", 0, "Escape", "签名确认", SignConfirmationResult::Declined},
                                         Case{"EnglishEnter", 1, "Return", "Signature Confirm",
                                              SignConfirmationResult::Accepted},
                                         Case{"EnglishEscape", 1, "Escape", "Signature Confirm",
                                              SignConfirmationResult::Declined}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lz
