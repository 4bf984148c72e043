// The site dialog as a user meets it: real GTK windows under a display of the test's
// own (Xvfb), keys from xdotool. Skipped where Xvfb, xdotool or the plug-in is missing.
#include "host/bridge/framing.h"
#include "host/bridge/site_consent.h"
#include "platform/ui/backend.h"
#include "platform/ui/gtk_plugin.h"

#include "tests/support/own_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <climits>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lz::bridge::SiteAnswer;

class SiteDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (lz::test::StartOwnDisplay(90)) backend_ = lz::ui::LoadGtkPlugin();
    }
    static void TearDownTestSuite() { lz::test::StopOwnDisplay(); }
    void SetUp() override
    {
        if (!backend_) GTEST_SKIP() << "no Xvfb, xdotool or GTK plug-in here";
        lz::ui::SetActiveBackend(*backend_);
    }
    void TearDown() override { unsetenv("LC_ALL"); }

    // Waits for the site dialog (its caption begins with the product's name) and,
    // with keys, presses them in it.
    static std::future<int> Window(const std::string& keys = "")
    {
        return std::async(std::launch::async, [=] {
            std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^LumenaZem'";
            if (!keys.empty()) command += " windowfocus --sync sleep 0.3 key --delay 50 " + keys;
            if (const char* shots = std::getenv("LZ_SCREENSHOT_DIR"); shots && keys == "Return")
                command = "timeout 20 xdotool search --sync --onlyvisible --name '^LumenaZem' >/dev/null && sleep 0.5 && "
                          "import -window root '" + std::string(shots) + "/site-dialog-" +
                          (std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "C") + ".png'; " + command;
            return std::system((command + " >/dev/null 2>&1").c_str());
        });
    }

    static inline lz::ui::Backend* backend_ = nullptr;
};

TEST_F(SiteDialogTest, EnterBlocksInEitherLanguage)
{
    // A stray Enter must grant nothing: Block is the default and has the focus.
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        auto keys = Window("Return");
        EXPECT_EQ(lz::bridge::AskForSite("https://bank.example"), SiteAnswer::Block);
        EXPECT_EQ(keys.get(), 0);
    }
}

TEST_F(SiteDialogTest, EscapeRefusesThisTimeAndTheButtonsAnswer)
{
    struct Case {
        const char* keys;
        SiteAnswer answer;
    };
    // Tab order: Block, Allow always, Allow this time.
    for (const Case c : {Case{"Escape", SiteAnswer::Refuse}, Case{"Tab Return", SiteAnswer::AllowAlways},
                         Case{"Tab Tab Return", SiteAnswer::AllowOnce}, Case{"alt+b", SiteAnswer::Block}}) {
        SCOPED_TRACE(c.keys);
        setenv("LC_ALL", "en_US.UTF-8", 1);
        auto keys = Window(c.keys);
        EXPECT_EQ(lz::bridge::AskForSite("https://bank.example"), c.answer);
        EXPECT_EQ(keys.get(), 0);
    }
}

// lzbridge with its prompt open: when the browser closes the connection the process
// ends at once, and nothing is kept for the site.
TEST_F(SiteDialogTest, APromptEndsWithItsConnection)
{
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        for (int end : {input[0], input[1], output[0], output[1]}) close(end);
        setenv("LZ_UI", "gtk", 1);
        execl(LZ_BRIDGE_PATH, "lzbridge", "chrome-extension://ngdjjfoeghdhjedkmdcpnblnjopofmac/", nullptr);
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    const std::string origin = "https://closing.example";
    ASSERT_TRUE(lz::bridge::WriteMessage(
        input[1], R"({"id":1,"origin":")" + origin + R"(","op":"create","progid":"LumenaZem.OrvakZem"})"));
    EXPECT_EQ(Window().get(), 0);
    // It works in a neutral folder, never in the one it was started from.
    char folder[PATH_MAX] = {};
    const std::string cwd = "/proc/" + std::to_string(child) + "/cwd";
    ASSERT_GT(readlink(cwd.c_str(), folder, sizeof folder - 1), 0);
    EXPECT_STREQ(folder, "/");

    close(input[1]);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = done == child;
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the prompt outlived its connection";
    std::string answer;
    EXPECT_EQ(lz::bridge::ReadMessage(output[0], answer), lz::bridge::ReadResult::End) << answer;
    close(output[0]);
    const auto state = lz::bridge::ReadSiteState(origin);
    EXPECT_EQ(state.choice, lz::bridge::SiteState::Choice::None);
    EXPECT_FALSE(state.refusedAt);
}

} // namespace
