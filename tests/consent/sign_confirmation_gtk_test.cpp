// The sign-confirmation dialog drawn by the GTK backend on a display of its own
// (Xvfb) and answered with xdotool's keys: Enter accepts, Escape declines, in
// both templates; in those for a web site Enter declines. Each case is a test of its own, so each runs in a process and
// on a display of its own. Skipped where Xvfb, xdotool or the plug-in is missing.
#include "src/consent/sign_confirmation.h"

#include "platform/ui/backend.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/gtk_plugin.h"
#include "tests/support/own_display.h"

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

#include <unistd.h>


namespace lz {
namespace {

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
    const char16_t* site = u""; // the templates for a web site when set
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SignConfirmationGtkTest : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        if (test::StartOwnDisplay()) backend_ = ui::LoadGtkPlugin();
    }
    static void TearDownTestSuite() { test::StopOwnDisplay(); }
    void SetUp() override
    {
        if (!backend_) GTEST_SKIP() << "no Xvfb, xdotool or GTK plug-in here";
        ui::SetActiveBackend(*backend_);
    }

    static inline ui::Backend* backend_ = nullptr;
};

TEST_P(SignConfirmationGtkTest, KeyAnswersTheDialog)
{
    const Case& c = GetParam();
    ui::SetRequestingSite(c.site);
    auto shown = Press(c.key);
    EXPECT_EQ(SignConfirmation(c.language, u"pay 100 to Bob\r\nnow"), c.result);
    ui::SetRequestingSite(u"");
    EXPECT_EQ(shown.get(), c.caption);
}

INSTANTIATE_TEST_SUITE_P(Templates, SignConfirmationGtkTest,
                         testing::Values(Case{"ChineseEnter", 0, "Return", "签名确认", SignConfirmationResult::Accepted},
                                         Case{"ChineseEscape", 0, "Escape", "签名确认", SignConfirmationResult::Declined},
                                         Case{"EnglishEnter", 1, "Return", "Signature Confirm",
                                              SignConfirmationResult::Accepted},
                                         Case{"EnglishEscape", 1, "Escape", "Signature Confirm",
                                              SignConfirmationResult::Declined},
                                         // For a web page a stray Enter must sign nothing; OK is a
                                         // deliberate choice (its key, or a click).
                                         Case{"SiteChineseEnter", 0, "Return", "签名确认 - https://bank.example",
                                              SignConfirmationResult::Declined, u"https://bank.example"},
                                         Case{"SiteEnglishEnter", 1, "Return", "Signature Confirm - https://bank.example",
                                              SignConfirmationResult::Declined, u"https://bank.example"},
                                         Case{"SiteEnglishAltO", 1, "alt+o",
                                              "Signature Confirm - https://bank.example",
                                              SignConfirmationResult::Accepted, u"https://bank.example"}),
                         [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace lz
