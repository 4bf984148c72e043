/*
 * Decides which sites may use the bridge and remembers the user's choices in the per-user
 * registry. An origin is first brought to one canonical spelling, because that text then serves as
 * the registry value name and, hashed, as the lock file name. Each site has one text value that is
 * parsed afresh on every read, so a change made by another process is seen at the next read.
 * Key-pair creations and refusals are kept as short lists of times, from which the rolling
 * one-minute limits are worked out. The dialog at the end returns the user's answer and stores
 * nothing; recording it is left to the caller.
 */
#include "host/bridge/site_consent.h"

#include "platform/base/bstr.h"
#include "platform/base/folders.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/requesting_site.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>

namespace lz::bridge {
namespace {

constexpr const char16_t* kSitesKey = u"Software\\LumenaZem\\Bridge\\Sites";
// Kept apart from the sites' key, so a list of times is never parsed as a choice or listed by
// RememberedSites.
constexpr const char16_t* kKeyPairsKey = u"Software\\LumenaZem\\Bridge\\KeyPairs";
// The times of the last refusals of any site, under one value.
constexpr const char16_t* kRefusalsKey = u"Software\\LumenaZem\\Bridge\\Refusals";
// Serves both as the registry value name and as the name CountRefusal locks under, in place of an
// origin.
constexpr const char* kAllSites = "recent";
// A site's value: one of these, or "refused SECONDS" after a refusal.
constexpr std::u16string_view kAllowed = u"allow";
constexpr std::u16string_view kAllowedLegacy = u"allow legacy";
constexpr std::u16string_view kBlocked = u"block";
// The trailing space belongs to the prefix: what follows it must be the bare number that Seconds
// accepts.
constexpr std::u16string_view kRefused = u"refused ";

// Upper case fails here, so the caller lowers the text first. Slashes, "@", brackets and non-ASCII
// letters fail too, which keeps paths, user names and IPv6 literals out of an origin.
bool HostCharacters(const std::string& host)
{
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '.' || c == '-';
    });
}

// A text value of one of our keys; nothing when it is missing or no text.
std::optional<std::u16string> ReadText(const char16_t* keyName, const std::string& origin)
{
    RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    const std::u16string name = Utf8ToUtf16(origin);
    // The size offered is one character less than the zeroed buffer, so the text stays terminated
    // even if it was stored without a terminator. A text over 255 characters makes the query fail
    // and reads as missing.
    char16_t value[256] = {};
    DWORD size = sizeof value - sizeof(char16_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // Going through c_str() ends the text at its first null, dropping the terminator that the
    // registry counts in the size.
    return std::u16string(value, size / sizeof(char16_t)).c_str();
}

bool WriteText(const char16_t* keyName, const std::string& origin, std::u16string_view value, long& error)
{
    RegistryKeyPtr key;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (error != ERROR_SUCCESS) return false;
    const std::u16string name = Utf8ToUtf16(origin);
    const std::u16string text(value);
    // The size is in bytes and includes the terminator: "allow" is 5 characters, so (5 + 1) * 2 =
    // 12 bytes.
    error = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    return error == ERROR_SUCCESS;
}

// The whole text must be one number: "12a", " 12" and an empty text all give nothing, as does a
// number too large for 64 bits.
std::optional<std::int64_t> Seconds(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Compares whole texts, so an unknown value falls through to Choice::None and grants nothing.
// "refused 1700000000" also leaves the choice None and only sets refusedAt; if its number cannot
// be read, refusedAt stays empty.
SiteState StateOf(std::u16string_view value)
{
    SiteState state;
    if (value == kAllowed || value == kAllowedLegacy) {
        state.choice = SiteState::Choice::Allowed;
        state.legacy = value == kAllowedLegacy;
    }
    else if (value == kBlocked)
        state.choice = SiteState::Choice::Blocked;
    else if (value.substr(0, kRefused.size()) == kRefused)
        state.refusedAt = Seconds(Utf16ToUtf8(value.substr(kRefused.size())));
    return state;
}

// A short, fixed-length name for a site's files: the origin never reaches a path.
std::string SiteFileName(const std::string& origin)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(origin.data(), origin.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    // Sixteen digest bytes give 32 hex digits, the high half of each byte first: 0xA7 becomes
    // "a7". A failed digest returned an empty name above, which SiteLock::Take treats as no lock.
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 0xF];
    }
    return name;
}

} // namespace

std::optional<std::string> CanonicalOrigin(const std::string& origin)
{
    std::string text = origin;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string scheme;
    if (text.rfind("https://", 0) == 0)
        scheme = "https";
    else if (text.rfind("http://", 0) == 0)
        scheme = "http";
    else
        return std::nullopt;
    std::string rest = text.substr(scheme.size() + 3);
    // One trailing slash is forgiven. Any other path stays in the host or port text and fails the
    // checks below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    std::string port;
    if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // The length is checked before std::stoul runs, so the conversion cannot overflow and
        // throw. Port 0 and anything above 65535 are refused.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            return std::nullopt;
        // As a browser writes an origin: the number without leading zeros, and no
        // number at all for the scheme's own port.
        const unsigned long number = std::stoul(port);
        port = (scheme == "https" && number == 443) || (scheme == "http" && number == 80) ? "" : std::to_string(number);
    }
    if (!HostCharacters(host)) return std::nullopt;
    // An exact comparison: "localhost.example.com" over plain HTTP is refused.
    if (scheme == "http" && host != "localhost" && host != "127.0.0.1") return std::nullopt;
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

// A missing or unreadable value gives the default state, neither allowed nor blocked, so a
// registry failure never grants access.
SiteState ReadSiteState(const std::string& origin)
{
    const auto value = ReadText(kSitesKey, origin);
    return value ? StateOf(*value) : SiteState{};
}

bool IsSiteAllowed(const std::string& origin) { return ReadSiteState(origin).choice == SiteState::Choice::Allowed; }

std::vector<RememberedSite> RememberedSites()
{
    std::vector<RememberedSite> sites;
    RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return sites;
    for (DWORD index = 0;; ++index) {
        char16_t name[1024];
        // In and out: the buffer's room before the call, the name's length without its terminator
        // after it. It must be reset on each turn, as must the value's size.
        DWORD length = 1024;
        char16_t value[256] = {};
        DWORD size = sizeof value - sizeof(char16_t);
        DWORD type = 0;
        const LONG status =
            RegEnumValueW(key.get(), index, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        if (status == ERROR_MORE_DATA) continue; // no value of ours is that long
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        const SiteState state = StateOf(std::u16string(value, size / sizeof(char16_t)).c_str());
        // A site that was merely refused has Choice::None and is left out.
        if (state.choice != SiteState::Choice::None)
            sites.push_back({Utf16ToUtf8(std::u16string_view(name, length)), state.choice, state.legacy});
    }
    std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) { return a.origin < b.origin; });
    return sites;
}

bool AllowSite(const std::string& origin, long& error, bool legacy)
{
    return WriteText(kSitesKey, origin, legacy ? kAllowedLegacy : kAllowed, error);
}
bool BlockSite(const std::string& origin, long& error) { return WriteText(kSitesKey, origin, kBlocked, error); }

bool RecordRefusal(const std::string& origin, std::int64_t now, long& error)
{
    return WriteText(kSitesKey, origin, std::u16string(kRefused) + Utf8ToUtf16(std::to_string(now)), error);
}

// The refusal times go first, so the pause ends even when the site has no value and the call
// returns false. Deleting the one value lifts an allow, a block or a refusal alike. The site's
// key-pair times stay, so revoking and allowing again does not renew its quota.
bool RevokeSite(const std::string& origin, long& error)
{
    // The user is choosing again: the pause after several refusals ends too.
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, kRefusalsKey);
    RegistryKeyPtr key;
    error = RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_ALL_ACCESS, key.put());
    if (error != ERROR_SUCCESS) return false;
    const std::u16string name = Utf8ToUtf16(origin);
    error = RegDeleteValueW(key.get(), name.c_str());
    return error == ERROR_SUCCESS;
}

std::string SiteLockFolder()
{
    // The runtime folder is the user's alone and emptied at logout; without one the
    // data root, which the platform keeps 0700.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        // A relative XDG_RUNTIME_DIR is ignored, and a folder that cannot be made here falls
        // through to the data root. An empty result means no lock can be taken.
        std::string folder = std::string(runtime) + "/lumenazem-bridge";
        if (MakePrivateFolder(folder, true) == ERROR_SUCCESS) return folder;
    }
    const std::string root = UserDataRoot();
    if (root.empty()) return {};
    const std::string folder = root + "/bridge-locks";
    return MakePrivateFolder(folder, true) == ERROR_SUCCESS ? folder : std::string();
}

// Blocks until the lock is free. Each call opens the file anew, so a thread that takes the same
// origin and purpose twice waits for itself forever. Different purposes use different files and do
// not hold each other up. The purpose goes into the path as it is, so it must be a plain word.
std::optional<SiteLock> SiteLock::Take(const std::string& origin, const char* purpose)
{
    const std::string folder = SiteLockFolder();
    const std::string name = SiteFileName(origin);
    if (folder.empty() || name.empty()) return std::nullopt;
    const std::string path = folder + "/" + name + "." + purpose;
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link in the file's place.
    FileDescriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return std::nullopt;
    // A signal can interrupt the wait, which is then resumed; any other error gives up, and the
    // descriptor closes itself.
    while (flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::nullopt;
    return SiteLock(std::move(file));
}

namespace {

// The times kept under a value that fall in the minute before `now`.
std::vector<std::int64_t> RecentTimes(const char16_t* keyName, const std::string& name, std::int64_t now)
{
    std::vector<std::int64_t> recent;
    if (const auto kept = ReadText(keyName, name)) {
        std::istringstream times(Utf16ToUtf8(*kept));
        for (std::string word; times >> word;) {
            const auto time = Seconds(word);
            // A time ahead of the clock (the clock was set back) counts as now.
            if (time && now - *time < 60) recent.push_back(std::min(*time, now));
        }
    }
    return recent;
}

// Replaces the whole list. Both callers pass at most three times, which fits easily in the 255
// characters ReadText can return.
bool KeepTimes(const char16_t* keyName, const std::string& name, const std::vector<std::int64_t>& times)
{
    std::string text;
    for (const std::int64_t time : times) text += (text.empty() ? "" : " ") + std::to_string(time);
    long error = 0;
    return WriteText(keyName, name, Utf8ToUtf16(text), error);
}

} // namespace

// The lock is held until return, so reading, checking and writing are one step across processes.
// With times 100, 110 and 150 kept, a call at 155 is refused; at 160 the first is 60 seconds old
// and drops out, so the call succeeds. A failed write also returns false, so no key pair goes
// uncounted.
bool TakeKeyPairSlot(const std::string& origin, std::int64_t now)
{
    // Without the lock two connections could both see a free slot: no lock, no key pair.
    const auto lock = SiteLock::Take(origin, "keys");
    if (!lock) return false;
    std::vector<std::int64_t> recent = RecentTimes(kKeyPairsKey, origin, now);
    if (recent.size() >= kKeyPairsPerMinute) return false;
    recent.push_back(now);
    return KeepTimes(kKeyPairsKey, origin, recent);
}

bool SitePromptsPaused(std::int64_t now)
{
    return RecentTimes(kRefusalsKey, kAllSites, now).size() >= kRefusalsPerMinute;
}

// Keeps the newest three times, enough to decide the pause: after 100, 110 and 120, a refusal at
// 130 leaves 110, 120 and 130, and the pause lasts until 170.
void CountRefusal(std::int64_t now)
{
    const auto lock = SiteLock::Take(kAllSites, "refusals");
    std::vector<std::int64_t> recent = RecentTimes(kRefusalsKey, kAllSites, now);
    recent.push_back(now);
    // Only the last few matter.
    if (recent.size() > kRefusalsPerMinute) recent.erase(recent.begin(), recent.end() - kRefusalsPerMinute);
    (void)KeepTimes(kRefusalsKey, kAllSites, recent);
}

namespace {

INT_PTR SiteDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // lParam is the text pointer given to DialogBoxParamW; the string lives in AskForSite,
        // which waits until the dialog closes.
        SetDlgItemTextW(dialog, kSiteDialogBody, reinterpret_cast<const char16_t*>(lParam));
        // The platform gives the focus to the first control that takes it: Block.
        return TRUE;
    case WM_COMMAND:
        // A button click has a zero notification code in the high half of wParam, so the whole
        // value equals the control's number. That number becomes the dialog's result.
        switch (wParam) {
        case kSiteAllowAlways:
        case kSiteAllowOnce:
        case kSiteBlock:
        case IDCANCEL: EndDialog(dialog, static_cast<INT_PTR>(wParam)); break;
        default: break;
        }
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

std::u16string SiteDialogText(const std::string& origin, bool english)
{
    const std::u16string site = ui::ShownText(Utf8ToUtf16(origin));
    if (english)
        return u"The site\n" + site +
               u"\nwants to use your certificates and keys through LumenaZem.\n\n"
               u"If you allow it, its pages can list your certificates and ask to sign, encrypt and decrypt "
               u"with them. Block refuses the site from now on, until you lift the block.";
    return u"网站\n" + site +
           u"\n想要通过 LumenaZem 使用您的证书和密钥。\n\n"
           u"允许后，该网站的页面可以列出您的证书，并请求用它们签名、加密和解密。"
           u"选择“阻止”将从此拒绝该网站，直到您解除阻止。";
}

SiteAnswer AskForSite(const std::string& origin)
{
    // Read once, so the body text and the template are in the same language.
    const bool english = ui::LocalePrefersEnglish();
    const std::u16string text = SiteDialogText(origin, english);
    // The templates are resources of the program that links this code.
    const HMODULE program = ModuleFromAddress(reinterpret_cast<const void*>(&SiteDialogProcedure));
    const INT_PTR result =
        DialogBoxParamW(program, MAKEINTRESOURCEW(english ? kSiteDialogEnglish : kSiteDialogChinese), nullptr,
                        SiteDialogProcedure, reinterpret_cast<LPARAM>(text.c_str()));
    switch (result) {
    case kSiteAllowAlways: return SiteAnswer::AllowAlways;
    case kSiteAllowOnce: return SiteAnswer::AllowOnce;
    case kSiteBlock: return SiteAnswer::Block;
    // Covers IDCANCEL and also the 0 or -1 of a dialog that could not be shown, so a failure never
    // allows a site.
    default: return SiteAnswer::Refuse;
    }
}

} // namespace lz::bridge
