// Registration of type libraries under HKEY_CLASSES_ROOT\TypeLib and \Interface, and
// loading a library by its identifier and version.
#include "platform/com/typelib.h"

#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lz::typelib {
namespace {

constexpr LONG kSuccess = 0;
// Name of the key below a locale whose default value is the library's path. Registering and
// looking up must use the same name.
constexpr const char16_t* kPlatformName = u"linux64";

using Key = RegistryKeyPtr;

// Lower case without leading zeros, so 10 becomes "a". Version texts are compared as strings when
// unregistering, so both sides must be made this way. Eight digits and the terminator fit easily
// in the buffer.
std::u16string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return Utf8ToUtf16(text);
}

std::u16string LibraryKeyName(REFGUID libid) { return u"TypeLib\\" + GuidToString(libid); }

// Both parts are hexadecimal: major 2 and minor 16 give "2.10".
std::u16string VersionName(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

// Writes a string value, creating the key if it is not there. A null valueName means the key's
// default value, and an empty subKey means the parent itself. The result is a registry error code,
// not an HRESULT, so it is compared with kSuccess.
LONG SetDefault(HKEY parent, const std::u16string& subKey, std::u16string_view text,
                const char16_t* valueName = nullptr)
{
    Key key;
    if (LONG error = RegCreateKeyExW(parent, subKey.empty() ? nullptr : subKey.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.put(), nullptr);
        error != kSuccess)
        return error;
    // A view need not end in a null character, but the stored value must, so a terminated copy is
    // made. The byte count includes the terminator: "0" is written as four bytes.
    const std::u16string value(text);
    return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// Asks for the size first and then for the data. A missing key, a missing value and a value that
// is not REG_SZ all give nullopt, while an empty string is a real result.
std::optional<std::u16string> ReadText(HKEY parent, const std::u16string& subKey, const char16_t* valueName = nullptr)
{
    Key key;
    if (RegOpenKeyExW(parent, subKey.c_str(), 0, KEY_READ, key.put()) != kSuccess) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size) != kSuccess || type != REG_SZ)
        return std::nullopt;
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        kSuccess)
        return std::nullopt;
    // size now holds the bytes actually read. Stored text may or may not carry its terminator, so
    // trailing nulls are stripped: four bytes holding "a" and a null become one character.
    text.resize(size / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// Returns a full copy of the names, so callers can open keys while going through them without
// disturbing the index. Any error ends the list, not just the end of the keys.
std::vector<std::u16string> SubKeys(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // Set anew on each pass, because the call takes the buffer's capacity in it and overwrites
        // it with the length of the name, terminator not counted.
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != kSuccess) break;
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<unsigned> ParseHex(std::u16string_view text)
{
    // Eight digits are the most that fit in 32 bits, so the value below cannot overflow.
    if (text.empty() || text.size() > 8) return std::nullopt;
    unsigned value = 0;
    for (char16_t c : text) {
        // One character outside the hexadecimal digits refuses the whole text. "1a" gives 26,
        // while "FLAGS" and "HELPDIR" give nothing, which keeps those keys out of the locale
        // search.
        unsigned digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The registered path of a library: the version with the asked major number and the
// highest minor number not below the asked one; then the locale, its primary
// language, neutral, US English, or any locale that is there.
HRESULT RegisteredPath(REFGUID libid, WORD major, WORD minor, LCID locale, std::u16string& path)
{
    const std::u16string libraryKey = LibraryKeyName(libid);
    Key library;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libraryKey.c_str(), 0, KEY_READ, library.put()) != kSuccess)
        return TYPE_E_LIBNOTREGISTERED;
    std::optional<std::pair<unsigned, std::u16string>> best;
    for (const std::u16string& name : SubKeys(library.get())) {
        const auto dot = name.find(u'.');
        if (dot == std::u16string::npos) continue;
        const auto foundMajor = ParseHex(std::u16string_view(name).substr(0, dot));
        const auto foundMinor = ParseHex(std::u16string_view(name).substr(dot + 1));
        // Versions are compared as numbers, not as text. When 1.2 is asked for and 1.1, 1.3, 1.a
        // and 2.0 are registered, 1.1 is too low, 2.0 has another major number, and 1.a wins over
        // 1.3 because its minor number is 10.
        if (!foundMajor || !foundMinor || *foundMajor != major || *foundMinor < minor) continue;
        if (!best || *foundMinor > best->first) best = {{*foundMinor, name}};
    }
    if (!best) return TYPE_E_LIBNOTREGISTERED;
    const std::u16string versionKey = libraryKey + u"\\" + best->second;
    Key version;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_READ, version.put()) != kSuccess)
        return TYPE_E_LIBNOTREGISTERED;

    // The low ten bits of a locale are its primary language, so 40c is also tried as "c".
    // Duplicates in this list do no harm, since the first candidate with a path ends the search.
    std::vector<std::u16string> candidates = {Hex(locale), Hex(locale & 0x3FF), u"0", u"409"};
    for (const std::u16string& name : SubKeys(version.get()))
        if (ParseHex(name)) candidates.push_back(name);
    for (const std::u16string& candidate : candidates) {
        // A locale without a path for this platform is passed over, not treated as an error. The
        // path is written only on success.
        if (auto found = ReadText(version.get(), candidate + u"\\" + kPlatformName)) {
            path = std::move(*found);
            return S_OK;
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

} // namespace
} // namespace lz::typelib

extern "C" {

HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, BSTR* path)
{
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    return lz::GuardHresult([&]() -> HRESULT {
        std::u16string found;
        if (const HRESULT hr = lz::typelib::RegisteredPath(libid, major, minor, locale, found); FAILED(hr)) return hr;
        *path = SysAllocStringLen(found.data(), static_cast<UINT>(found.size()));
        return *path ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, ITypeLib** library)
{
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    return lz::GuardHresult([&]() -> HRESULT {
        std::u16string path;
        if (const HRESULT hr = lz::typelib::RegisteredPath(libid, major, minor, locale, path); FAILED(hr)) return hr;
        // LoadTypeLib loads without registering, so a lookup does not write to the registry.
        return LoadTypeLib(path.c_str(), library);
    });
}

// Writes the version key with the path, flags and help directory first, then one key for each
// interface. The first registry error ends the work, and keys written before it stay.
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR path, LPCOLESTR helpDirectory)
{
    using namespace lz::typelib;
    if (!library || !path) return E_INVALIDARG;
    return lz::GuardHresult([&]() -> HRESULT {
        TLIBATTR* attributes = nullptr;
        if (const HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr)) return hr;
        // The attributes are copied and given back at once, so none of the later returns has to
        // release them.
        const TLIBATTR attr = *attributes;
        library->ReleaseTLibAttr(attributes);
        lz::Bstr help;
        lz::Bstr name;
        (void)library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr);

        const std::u16string libid = lz::GuidToString(attr.guid);
        const std::u16string versionKey = LibraryKeyName(attr.guid) + u"\\" + VersionName(attr.wMajorVerNum, attr.wMinorVerNum);
        LONG error = SetDefault(HKEY_CLASSES_ROOT, versionKey, help.view());
        // Each step runs only if the one before it succeeded, so error keeps the first failure.
        // SetDefault also creates the levels in between, here the locale key above the platform
        // key.
        if (error == kSuccess)
            error = SetDefault(HKEY_CLASSES_ROOT, versionKey + u"\\" + Hex(attr.lcid) + u"\\" + kPlatformName, path);
        if (error == kSuccess)
            error = SetDefault(HKEY_CLASSES_ROOT, versionKey + u"\\FLAGS", Hex(attr.wLibFlags));
        if (error == kSuccess)
            error = SetDefault(HKEY_CLASSES_ROOT, versionKey + u"\\HELPDIR", helpDirectory ? helpDirectory : u"");
        if (error != kSuccess) return TYPE_E_REGISTRYACCESS;

        const std::u16string version = Hex(attr.wMajorVerNum) + u"." + Hex(attr.wMinorVerNum);
        const UINT count = library->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            TYPEKIND kind;
            // Coclasses and enumerations get no Interface key. An entry that cannot be read is
            // skipped, whereas a registry error further down ends the registration.
            if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH))
                continue;
            lz::ComPtr<ITypeInfo> info;
            if (FAILED(library->GetTypeInfo(i, info.out()))) continue;
            TYPEATTR* typeAttributes = nullptr;
            if (FAILED(info->GetTypeAttr(&typeAttributes))) continue;
            // Copied before the release below, after which typeAttributes must not be used.
            const GUID iid = typeAttributes->guid;
            info->ReleaseTypeAttr(typeAttributes);
            lz::Bstr interfaceName;
            (void)library->GetDocumentation(static_cast<INT>(i), interfaceName.out(), nullptr, nullptr, nullptr);
            const std::u16string interfaceKey = u"Interface\\" + lz::GuidToString(iid);
            error = SetDefault(HKEY_CLASSES_ROOT, interfaceKey, interfaceName.view());
            // UnRegisterTypeLib reads this library identifier and the Version value beside it to
            // decide whether the interface belongs to the version being removed, so both places
            // must agree on their form.
            if (error == kSuccess) error = SetDefault(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib", libid);
            if (error == kSuccess)
                error = SetDefault(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib", version, u"Version");
            if (error != kSuccess) return TYPE_E_REGISTRYACCESS;
        }
        return S_OK;
    });
}

// The locale and system arguments are not used: the whole version goes, with every locale under
// it. A version that is not registered gives TYPE_E_REGISTRYACCESS.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND)
{
    using namespace lz::typelib;
    return lz::GuardHresult([&]() -> HRESULT {
        const std::u16string libraryKey = LibraryKeyName(libid);
        const std::u16string versionKey = libraryKey + u"\\" + VersionName(major, minor);
        {
            // Opened only to learn whether the version exists. The inner block closes the handle
            // before the tree is deleted.
            Key version;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_READ, version.put()) != kSuccess)
                return TYPE_E_REGISTRYACCESS;
        }
        if (RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) != kSuccess) return TYPE_E_REGISTRYACCESS;

        // The library key goes when no other version or value is left in it.
        {
            Key library;
            DWORD subKeys = 0;
            DWORD values = 0;
            // The conditions run in order, so the counts are asked for only on an open key and
            // trusted only if the query succeeded. Any failure counts as not empty and keeps the
            // key.
            bool empty = RegOpenKeyExW(HKEY_CLASSES_ROOT, libraryKey.c_str(), 0, KEY_READ, library.put()) == kSuccess &&
                         RegQueryInfoKeyW(library.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                          nullptr, nullptr, nullptr, nullptr) == kSuccess &&
                         subKeys == 0 && values == 0;
            // Closes this handle before the key it refers to is deleted.
            library.reset();
            if (empty) (void)RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str());
        }

        // Interface keys that name this library and version.
        const std::u16string libidText = lz::GuidToString(libid);
        const std::u16string version = Hex(major) + u"." + Hex(minor);
        // Matches are collected first and deleted after the block, when the handle on the
        // Interface key is closed.
        std::vector<std::u16string> owned;
        {
            Key interfaces;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, interfaces.put()) == kSuccess) {
                for (const std::u16string& iid : SubKeys(interfaces.get())) {
                    const auto named = ReadText(interfaces.get(), iid + u"\\TypeLib");
                    const auto namedVersion = ReadText(interfaces.get(), iid + u"\\TypeLib", u"Version");
                    GUID namedGuid{};
                    // Identifiers are compared as parsed GUIDs, so a difference in letter case
                    // does not matter. A key without a Version value counts as a match. If 1.1 has
                    // since registered the same interface, its Version reads "1.1", and removing
                    // 1.0 leaves the key alone.
                    if (named && lz::GuidFromString(*named, namedGuid) && namedGuid == libid &&
                        (!namedVersion || *namedVersion == version))
                        owned.push_back(iid);
                }
            }
        }
        // Results are ignored here: the version itself is already gone, so an interface key that
        // cannot be deleted does not turn the call into a failure.
        for (const std::u16string& iid : owned) (void)RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Interface\\" + iid).c_str());
        return S_OK;
    });
}

} // extern "C"
