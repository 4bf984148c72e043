/*
 * Tests the checks on the hosting program: whether its path is that of a browser, which window may
 * own a dialog, and whether consent is needed. The path rules are tried on plain strings, then end
 * to end by running a probe program copied under different names. The safety options that a host
 * sets on an object end up in the process-wide HostSafetyOptions, which the fixture sets back to
 * zero after each of its tests.
 */
#include "src/consent/host_guard.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/runtime/process_flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace lz {
namespace {

namespace scripted = ui::scripted;

struct BrowserCase {
    const char16_t* path;
    bool browser;
};

TEST(IsBrowserExecutable, MatchesTheEndOfTheLowerCasedPath)
{
    // The rows show two rules. A browser's name may be the tail of a longer one, so
    // "myiexplore.exe" counts, while "lzbridge" must be the whole file name, so "notlzbridge" does
    // not.
    const BrowserCase cases[] = {
        {u"C:\\Program Files\\Internet Explorer\\iexplore.exe", true},
        {u"D:\\Apps\\Mozilla Firefox\\firefox.exe", true},
        {u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true},
        {u"C:\\x\\IEXPLORE.EXE", true},
        {u"C:\\x\\myiexplore.exe", true},
        // The pattern's dot takes any character.
        {u"/opt/x/chrome-exe", true},
        {u"C:\\x\\chrome.exe.bak", false},
        {u"C:\\x\\msedge.exe", false},
        // The browsers' native messaging host serves pages too.
        {u"/usr/local/bin/lzbridge", true},
        {u"/usr/local/bin/lzbridge.old", false},
        {u"/usr/local/bin/notlzbridge", false},
        {u"C:\\Windows\\System32\\wscript.exe", false},
        {u"C:\\Tools\\host.exe", false},
        // Something must stand before the name.
        {u"chrome.exe", false},
        {u"", false},
        // Characters outside the code page become "?" and change nothing else.
        {u"C:\\\u00e9\u0416\\chrome.exe", true},
    };
    for (const BrowserCase& c : cases) {
        // The text only labels a failing row. Cutting each character down to a char keeps ASCII
        // readable, and the rest does not matter here.
        EXPECT_EQ(IsBrowserExecutable(c.path), c.browser) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

TEST(IsBrowserExecutable, PathTooLongForTheBufferIsNoBrowser)
{
    // The two paths have 1 + 1000 + 11 = 1012 and 1 + 1100 + 11 = 1112 characters. The limit lies
    // between them, and the test does not pin its exact value.
    const std::u16string fits = u"/" + std::u16string(1000, u'd') + u"/chrome.exe";
    EXPECT_TRUE(IsBrowserExecutable(fits));
    const std::u16string tooLong = u"/" + std::u16string(1100, u'd') + u"/chrome.exe";
    EXPECT_FALSE(IsBrowserExecutable(tooLong));
}

// The probe program copied under another name, run, and its answer read. The copy
// finds the platform library through the loader's path, not beside itself.
std::string RunProbeAs(const std::filesystem::path& target)
{
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(LZ_TEST_BROWSER_PROBE, target, std::filesystem::copy_options::overwrite_existing);
    // The quotes keep a folder such as "Google Chrome" in one piece. With 2>&1 a loader error is
    // read in place of the answer and so appears in the failed comparison.
    const std::string command =
        "LD_LIBRARY_PATH='" LZ_TEST_PLATFORM_LIBRARY_DIR "' '" + target.string() + "' 2>&1";
    // With pclose as the deleter, the pipe is closed and the probe waited for on each way out
    // below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "<not run>";
    // Room for the probe's digit and line end; of a longer message only the first 15 characters
    // are kept.
    char line[16] = {};
    if (!std::fgets(line, sizeof line, pipe.get())) return "<no output>";
    return line;
}

TEST(IsBrowserHost, ReadsTheRunningExecutablesName)
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    // The folder carries a browser's name on purpose: the "msedge.exe" case below shows that only
    // the file name decides.
    const std::filesystem::path folder = std::filesystem::path(profile ? profile : "/tmp") / "Google Chrome";
    EXPECT_EQ(RunProbeAs(folder / "chrome.exe"), "1\n");
    EXPECT_EQ(RunProbeAs(folder / "FIREFOX.EXE"), "1\n");
    EXPECT_EQ(RunProbeAs(folder / "chrome.exe.bak"), "0\n");
    EXPECT_EQ(RunProbeAs(folder / "msedge.exe"), "0\n");
    // The test program itself is no browser.
    EXPECT_FALSE(IsBrowserHost());
}

class HostGuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
    }
    void TearDown() override
    {
        scripted::Reset();
        HostSafetyOptions = 0;
    }
};

TEST_F(HostGuardTest, OwnerWindowOnlyWhenThisProcessOwnsTheForeground)
{
    scripted::SetForeground(scripted::Foreground::None);
    EXPECT_EQ(OwnerWindow(), nullptr);
    scripted::SetForeground(scripted::Foreground::Own);
    EXPECT_EQ(OwnerWindow(), scripted::OwnWindow());
    scripted::SetForeground(scripted::Foreground::Other);
    EXPECT_EQ(OwnerWindow(), nullptr);
}

// A host declares through the safety options that it scripts the objects for
// untrusted content; the control and certificate objects pass that on.
TEST_F(HostGuardTest, SafetyOptionsSetByAHostRequireConsent)
{
    // Starting from zero makes sure that the later true comes from the call on the object.
    HostSafetyOptions = 0;
    EXPECT_FALSE(ConsentRequired());

    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(safety.out())), S_OK);
    // The first constant is the mask of the options to change, the second their new values. The
    // same constant in both turns on just that option.
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    EXPECT_TRUE(ConsentRequired());

    // Cleared, so that the control's setting cannot stand in for the certificate's.
    HostSafetyOptions = 0;
    ComPtr<Certificate> certificate;
    ASSERT_EQ(MakeObject<Certificate>(certificate), S_OK);
    ASSERT_EQ(certificate->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(safety.out())), S_OK);
    // The control was given the option for untrusted callers, this object gets the one for
    // untrusted data; either alone must require consent.
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                INTERFACESAFE_FOR_UNTRUSTED_DATA),
              S_OK);
    EXPECT_TRUE(ConsentRequired());
}

} // namespace
} // namespace lz
