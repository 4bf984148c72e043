/*
 * Checks which user-interface backend is picked and how the one without any interface behaves. The
 * rules run as a table through ChooseBackend, whose view of the environment, the plug-in and the
 * terminal is supplied by lambdas, so nothing of the real machine matters. SelectBackend does look
 * at the real process, so it runs in forked children with and without a controlling terminal. The
 * last test makes the none backend active and calls the message box function through it.
 */
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/messagebox.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using lz::test::ChildProcess;
using lz::ui::Backend;

// Stands in for the plug-in. The rules compare nothing but its name, so the answer to a message
// box plays no part.
class FakeGtk final : public Backend {
public:
    std::string_view Name() const override { return "gtk"; }
    int ShowMessageBox(const lz::ui::MessageBoxRequest&) override { return IDOK; }
};

// One row: what the process would find, and the name of the backend that must come out.
struct SelectionCase {
    std::map<std::string, std::string> environment;
    bool gtkLoads;
    bool terminal;
    std::string_view expected;
};

TEST(BackendSelection, Rules)
{
    // An explicit request for gtk is still subject to loading: with LZ_UI=gtk, a plug-in that
    // fails and a terminal, the result is "terminal". An unknown name such as "bogus" with neither
    // display nor terminal ends at "none".
    const SelectionCase cases[] = {
        {{}, false, true, "terminal"},
        {{}, false, false, "none"},
        {{{"DISPLAY", ":0"}}, true, true, "gtk"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, false, "gtk"},
        // A display whose plug-in does not load falls through.
        {{{"DISPLAY", ":0"}}, false, true, "terminal"},
        {{{"DISPLAY", ":0"}}, false, false, "none"},
        // Without a display the plug-in is not tried.
        {{}, true, true, "terminal"},
        {{{"LZ_UI", "none"}, {"DISPLAY", ":0"}}, true, true, "none"},
        {{{"LZ_UI", "terminal"}}, false, false, "terminal"},
        {{{"LZ_UI", "scripted"}, {"DISPLAY", ":0"}}, true, true, "scripted"},
        {{{"LZ_UI", "gtk"}}, true, false, "gtk"},
        {{{"LZ_UI", "gtk"}, {"DISPLAY", ":0"}}, false, true, "terminal"},
        {{{"LZ_UI", "bogus"}}, false, false, "none"},
    };
    // Declared outside the loop because the chosen backend may be a reference to it.
    FakeGtk gtk;
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.environment) trace += name + "=" + value + " ";
        SCOPED_TRACE(trace + (c.gtkLoads ? "gtk loads, " : "") + (c.terminal ? "terminal" : "no terminal"));
        bool gtkTried = false;
        Backend& chosen = lz::ui::ChooseBackend({
            .environment = [&](const char* name) {
                // A missing variable reads as an empty string, so the rules cannot tell unset from
                // empty.
                const auto found = c.environment.find(name);
                return found == c.environment.end() ? std::string() : found->second;
            },
            .loadGtk = [&]() -> Backend* {
                gtkTried = true;
                return c.gtkLoads ? &gtk : nullptr;
            },
            .hasTerminal = [&] { return c.terminal; },
        });
        EXPECT_EQ(chosen.Name(), c.expected);
        // The check goes one way. With neither a display nor a request for gtk, loading must not
        // even be attempted; in other cases the attempt is left open, since LZ_UI=none may win
        // over a display.
        const bool displayOrRequest = c.environment.count("DISPLAY") || c.environment.count("WAYLAND_DISPLAY") ||
                                      (c.environment.count("LZ_UI") && c.environment.at("LZ_UI") == "gtk");
        if (!displayOrRequest) {
            EXPECT_FALSE(gtkTried);
        }
    }
}

// Runs in the child after the fork, so removing the variables leaves the test program's own
// environment alone. The name is returned as a string because it travels back through a pipe.
std::string SelectedInCleanEnvironment()
{
    unsetenv("LZ_UI");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return std::string(lz::ui::SelectBackend().Name());
}

TEST(BackendSelection, ControllingTerminalChoosesTerminal)
{
    EXPECT_EQ(ChildProcess::WithTerminal(SelectedInCleanEnvironment).Result(), "terminal");
}

TEST(BackendSelection, NoTerminalChoosesNone)
{
    EXPECT_EQ(ChildProcess::WithoutTerminal(SelectedInCleanEnvironment).Result(), "none");
}

TEST(NoneBackend, AnswersZeroAtOnce)
{
    lz::ui::SetActiveBackend(lz::ui::NoneBackend());
    const auto start = std::chrono::steady_clock::now();
    for (const UINT style : {MB_OK, MB_YESNO, MB_ICONWARNING, MB_RETRYCANCEL}) {
        // Cleared before each call, so the error seen afterwards must come from that call and not
        // from the previous style.
        SetLastError(0);
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", style), 0);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    // A generous limit for four calls: it catches a box that waits for someone to answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

} // namespace
