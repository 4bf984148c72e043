// The GTK backend under a display of its own (Xvfb), answered with xdotool's
// synthetic keys. Skipped where either program or the plug-in is missing.
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/gtk_plugin.h"
#include "platform/ui/messagebox.h"

#include "dialog_fixture.h"
#include "tests/support/own_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>


namespace {

// Runs the tests of the suite on one display and one loaded plug-in, which SetUp makes the active
// backend again before each test. A box blocks the test's thread until it is answered, so the keys
// have to come from another thread: a test calls Press first, then opens the box, and reads the
// future after the box has closed. backend_ stays null when the display does not start.
class GtkBackendTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (lz::test::StartOwnDisplay()) backend_ = lz::ui::LoadGtkPlugin();
    }
    static void TearDownTestSuite() { lz::test::StopOwnDisplay(); }
    void SetUp() override
    {
        if (!backend_) GTEST_SKIP() << "no Xvfb, xdotool or GTK plug-in here";
        lz::ui::SetActiveBackend(*backend_);
    }

    // Waits for the window with this title, gives it the focus and presses keys.
    static std::future<int> Press(const std::string& title, const std::string& keys)
    {
        // The strings are captured by value, because the caller's temporaries are gone by the time
        // the thread uses them. The shell splits keys at spaces, so "Tab Return" presses two keys
        // in turn. The value is 0 only if the command succeeded; after 20 seconds timeout ends it
        // with another status.
        return std::async(std::launch::async, [=] {
            const std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^" + title +
                                        "$' windowfocus --sync sleep 0.3 key --delay 50 " + keys + " >/dev/null 2>&1";
            return std::system(command.c_str());
        });
    }

    static inline lz::ui::Backend* backend_ = nullptr;
};

TEST_F(GtkBackendTest, DialogEndsWithEnterAndEscape)
{
    struct Case {
        const char* key;
        INT_PTR result;
    };
    for (const Case c : {Case{"Return", 1}, Case{"Escape", 0}}) {
        SCOPED_TRACE(c.key);
        // The list outlives a dialog; without this, a WM_PAINT from the Return round would satisfy
        // the check in the Escape round.
        lz::test::ConfirmMessages().clear();
        auto keys = Press("Confirm", c.key);
        const INT_PTR result = DialogBoxParamW(lz::test::DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kConfirmDialog),
                                               nullptr, lz::test::ConfirmProcedure, reinterpret_cast<LPARAM>(u"text"));
        // Waits for the helper thread; 0 tells that the keys were sent, so a wrong result below is
        // not down to a window that xdotool never found.
        EXPECT_EQ(keys.get(), 0);
        EXPECT_EQ(result, c.result);
        bool painted = false;
        for (const auto& message : lz::test::ConfirmMessages()) painted |= message.message == WM_PAINT;
        EXPECT_TRUE(painted);
    }
}

TEST_F(GtkBackendTest, YesNoBoxAnswersWithEitherButton)
{
    struct Case {
        const char* keys;
        int answer;
    };
    // Yes is the default button; Tab moves to No.
    for (const Case c : {Case{"Return", IDYES}, Case{"Tab Return", IDNO}, Case{"Escape", 0}}) {
        SCOPED_TRACE(c.keys);
        // xdotool matches titles in ASCII only.
        auto keys = Press("Continue", c.keys);
        // An answer of 0 in the table asks for a box with a Cancel button, where Escape has to
        // give IDCANCEL; a plain Yes/No box has no such button.
        const int answer = c.answer ? MessageBoxW(nullptr, u"是否继续？", u"Continue", MB_YESNO)
                                    : MessageBoxW(nullptr, u"是否继续？", u"Continue", MB_YESNOCANCEL);
        EXPECT_EQ(keys.get(), 0);
        EXPECT_EQ(answer, c.answer ? c.answer : IDCANCEL);
    }
}

TEST_F(GtkBackendTest, TheDefaultButtonHasTheFocusAndEnterPressesIt)
{
    // For Yes, No, Cancel with MB_DEFBUTTON2 the focus starts on No, shift+Tab moves it to Yes,
    // and Enter then gives IDYES.
    struct Case {
        UINT style;
        const char* keys;
        int answer;
    };
    // shift+Tab from the default lands on the button before it: the default had the focus.
    for (const Case c : {Case{MB_YESNO | MB_DEFBUTTON2, "Return", IDNO},
                         Case{MB_YESNOCANCEL | MB_DEFBUTTON3, "Return", IDCANCEL},
                         Case{MB_YESNOCANCEL | MB_DEFBUTTON2, "shift+Tab Return", IDYES},
                         Case{MB_YESNOCANCEL | MB_DEFBUTTON3, "shift+Tab Return", IDNO}}) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " keys " << c.keys);
        auto keys = Press("Continue", c.keys);
        EXPECT_EQ(MessageBoxW(nullptr, u"是否继续？", u"Continue", c.style), c.answer);
        EXPECT_EQ(keys.get(), 0);
    }
}

TEST_F(GtkBackendTest, ADefaultPushButtonLastInTabOrderTakesTheFocusAndEnter)
{
    struct Case {
        const char* keys;
        INT_PTR result;
    };
    // The tab order wraps round: from 12, the last button, Tab goes on to 10 and shift+Tab goes
    // back to 11.
    for (const Case c : {Case{"Return", 12}, Case{"KP_Enter", 12}, Case{"shift+Tab Return", 11}, Case{"Tab Return", 10},
                         Case{"Escape", 0}}) {
        SCOPED_TRACE(c.keys);
        auto keys = Press("Choose", c.keys);
        EXPECT_EQ(DialogBoxParamW(lz::test::DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kChoiceDialog), nullptr,
                                  lz::test::ChoiceProcedure, 0),
                  c.result);
        EXPECT_EQ(keys.get(), 0);
    }
}

TEST_F(GtkBackendTest, FileChooserAcceptsATypedName)
{
    // The process id keeps runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lz-gtk-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string initial = (folder / "first.pfx").string();
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", initial.c_str());
    OPENFILENAMEA dialog;
    // The buffer carries the proposed path in and the chosen path out, so nMaxFile is its full
    // size and not the length of the text.
    dialog.lpstrFile = buffer;
    dialog.nMaxFile = sizeof buffer;
    dialog.lpstrTitle = "Save the backup";
    dialog.lpstrDefExt = "pfx";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    // ctrl+a selects the proposed name, so the typed letters replace it. "backup" has no
    // extension, lpstrDefExt supplies "pfx", and the result is backup.pfx in the same folder.
    auto keys = Press("Save the backup", "ctrl+a b a c k u p Return");
    ASSERT_TRUE(GetSaveFileNameA(&dialog)) << CommDlgExtendedError();
    EXPECT_EQ(keys.get(), 0);
    EXPECT_EQ(std::string(buffer), (folder / "backup.pfx").string());
    std::filesystem::remove_all(folder);
}

} // namespace
