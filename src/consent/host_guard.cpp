#include "src/consent/host_guard.h"

#include "platform/codepage/codepage.h"
#include "platform/process/module.h"
#include "src/foundation/pattern_matcher.h"
#include "src/runtime/process_flags.h"

#include <array>
#include <string>

namespace lz {
namespace {

constexpr int kPathUnits = 1024;

// The dot is a pattern's dot: ".exe" also matches "-exe", and at least one
// character must stand before the browser's name.
constexpr std::array<const char*, 3> kBrowserPatterns = {".+iexplore.exe$", ".+firefox.exe$", ".+chrome.exe$"};
// The browsers' native messaging host serves web pages as a browser does, so it
// counts as one wherever it is installed.
constexpr const char* kBridgeHostPattern = "/lzbridge$";

} // namespace

bool IsBrowserExecutable(std::u16string_view executablePath)
{
    // The path, up to a zero, as the ANSI code page holds it; one that does not
    // fit in a path buffer with its terminator is empty and so no browser.
    std::string narrow = Utf16ToAnsi(executablePath.substr(0, executablePath.find(u'\0')));
    if (narrow.size() >= static_cast<std::size_t>(kPathUnits)) narrow.clear();

    // The C locale's lower-casing: every byte A to Z, wherever it stands, and
    // nothing else.
    for (char& byte : narrow) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }

    bool matched = !PatternMatcher(kBridgeHostPattern, nullptr).FirstMatch(narrow.data()).empty();
    for (const char* pattern : kBrowserPatterns) {
        const PatternMatcher matcher(pattern, nullptr);
        if (!matcher.FirstMatch(narrow.c_str()).empty()) matched = true;
    }
    return matched;
}

bool IsBrowserHost()
{
    // A process's executable does not change while it runs: its name is matched once.
    static const bool browser = [] {
        std::array<char16_t, kPathUnits> path{};
        GetModuleFileNameW(nullptr, path.data(), kPathUnits);
        path.back() = u'\0';
        return IsBrowserExecutable(path.data());
    }();
    return browser;
}

HWND OwnerWindow()
{
    HWND foreground = GetForegroundWindow();
    if (!foreground) return nullptr;
    DWORD owningProcess = 0;
    GetWindowThreadProcessId(foreground, &owningProcess);
    return owningProcess == GetCurrentProcessId() ? foreground : nullptr;
}

bool ConsentRequired()
{
    return IsBrowserHost() || HostSafetyOptions.load(std::memory_order_relaxed) != 0;
}

} // namespace lz
