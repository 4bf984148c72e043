/*
 * Decides how a site's origin is spelled and keeps the user's permanent choices in the registry,
 * one value per site below kSitesKey. CanonicalOrigin comes first: the other functions use the
 * origin exactly as given for the value's name, so a different spelling would be a different site.
 * AskForSite only returns the user's answer; storing it takes a separate call of AllowSite.
 */
#include "host/bridge/site_consent.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"

#include <algorithm>
#include <cctype>

namespace lz::bridge {
namespace {

constexpr const char16_t* kSitesKey = u"Software\\LumenaZem\\Bridge\\Sites";
constexpr const char16_t* kAllowed = u"allow";

// Expects text already in lower case. Slashes, "@", "?" and brackets all fail here, which keeps
// paths, user names and IPv6 addresses out of an origin; 253 is the longest host name DNS allows.
bool HostCharacters(const std::string& host)
{
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '.' || c == '-';
    });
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
    // Only one closing slash is dropped; a second one or a path stays in the text and makes the
    // host or port test fail.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    std::string port;
    if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // The tests before stoul keep it from throwing: it sees one to five digits, so it can
        // neither find no number nor overflow.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            return std::nullopt;
        // As a browser writes an origin: the number without leading zeros, and no
        // number at all for the scheme's own port.
        const unsigned long number = std::stoul(port);
        port = (scheme == "https" && number == 443) || (scheme == "http" && number == 80) ? "" : std::to_string(number);
    }
    if (!HostCharacters(host)) return std::nullopt;
    if (scheme == "http" && host != "localhost" && host != "127.0.0.1") return std::nullopt;
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

// Returns the value names in sorted order, as the registry promises none of its own. A missing key
// gives an empty list.
std::vector<std::string> AllowedSites()
{
    std::vector<std::string> sites;
    RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return sites;
    for (DWORD index = 0;; ++index) {
        char16_t name[1024];
        // Reset on each pass, because RegEnumValueW takes the buffer's size here and replaces it
        // with the length of the name it found.
        DWORD length = 1024;
        if (RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        sites.push_back(Utf16ToUtf8(std::u16string_view(name, length)));
    }
    std::sort(sites.begin(), sites.end());
    return sites;
}

// Anything but a readable text value equal to kAllowed counts as not allowed, including a missing
// key or value.
bool IsSiteAllowed(const std::string& origin)
{
    RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    const std::u16string name = Utf8ToUtf16(origin);
    char16_t value[16] = {};
    // One character is held back from the 32 bytes, so at most 30 are filled and the zeroed buffer
    // always ends the text. A longer value makes the query fail and counts as not allowed.
    DWORD size = sizeof value - sizeof(char16_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    return std::u16string_view(value) == kAllowed;
}

// Creates the key on first use and overwrites an earlier value, so allowing a site twice succeeds.
// On false, `error` holds the registry's code.
bool AllowSite(const std::string& origin, long& error)
{
    RegistryKeyPtr key;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (error != ERROR_SUCCESS) return false;
    const std::u16string name = Utf8ToUtf16(origin);
    const std::u16string value = kAllowed;
    // The registry counts bytes and wants the closing zero included: "allow" takes (5 + 1) * 2 =
    // 12.
    error = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    return error == ERROR_SUCCESS;
}

// Opens the key without creating it, so a missing key and a missing value are both failures,
// reported through `error`.
bool RevokeSite(const std::string& origin, long& error)
{
    RegistryKeyPtr key;
    error = RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_ALL_ACCESS, key.put());
    if (error != ERROR_SUCCESS) return false;
    const std::u16string name = Utf8ToUtf16(origin);
    error = RegDeleteValueW(key.get(), name.c_str());
    return error == ERROR_SUCCESS;
}

SiteAnswer AskForSite(const std::string& origin)
{
    const std::u16string text = u"The site " + Utf8ToUtf16(origin) +
                                u" wants to use your certificates and keys through LumenaZem.\n\n"
                                u"Yes: allow this site always\nNo: allow it this time only\nCancel: refuse";
    switch (MessageBoxW(nullptr, text.c_str(), u"LumenaZem: allow this site?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES: return SiteAnswer::AllowAlways;
    case IDNO: return SiteAnswer::AllowOnce;
    // Cancel ends here, and so does a box that could not be shown: without a clear Yes or No the
    // site is refused.
    default: return SiteAnswer::Refuse;
    }
}

} // namespace lz::bridge
