// The providers answered to, in enumeration order, and the default of each type.
#include "platform/crypt/provider/provider.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/provider_objects.h"

#include <cstring>

using namespace lz::crypt;

namespace lz {

// The names scripts know come first, alphabetically as the platform lists them, so a
// script that takes the first provider of type 1 gets the one it expects.
const std::vector<ProviderEntry>& ProviderTable()
{
    // Built on the first call and kept to the end of the process, so the entry pointers handed out
    // by DefaultOf and FindProvider stay valid. A name that serves two types has one row per type,
    // and the position of a row is the index that enumeration takes.
    static const std::vector<ProviderEntry> table = {
        {MS_DEF_PROV_W, PROV_RSA_FULL},    {MS_ENHANCED_PROV_W, PROV_RSA_FULL}, {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES},
        {MS_STRONG_PROV_W, PROV_RSA_FULL}, {LZ_SOFTWARE_PROV_W, PROV_RSA_FULL}, {LZ_SOFTWARE_PROV_W, PROV_RSA_AES},
        {LZ_TOKEN_PROV_W, PROV_RSA_FULL},  {LZ_TOKEN_PROV_W, PROV_RSA_AES},
    };
    return table;
}

} // namespace lz

namespace {

// Picks a name by type, then looks up the row holding both. A default named here must therefore
// also stand in the table under the same type, or the type counts as having no default.
const lz::ProviderEntry* DefaultOf(DWORD type)
{
    const char16_t* name = type == PROV_RSA_FULL  ? MS_STRONG_PROV_W
                           : type == PROV_RSA_AES ? MS_ENH_RSA_AES_PROV_W
                                                  : nullptr;
    if (!name) return nullptr;
    for (const lz::ProviderEntry& entry : lz::ProviderTable())
        if (entry.type == type && entry.name == name) return &entry;
    return nullptr;
}

// Sizes are in bytes and include the terminator: a name of 2 units is handed out as (2 + 1) * 2 =
// 6 bytes.
BOOL HandOutWide(const std::u16string& name, LPWSTR out, DWORD* size)
{
    return HandOut(name.c_str(), (name.size() + 1) * sizeof(char16_t), reinterpret_cast<BYTE*>(out), size);
}

// The size is taken after the conversion, since the narrow text need not have as many units as the
// wide one.
BOOL HandOutNarrow(const std::u16string& name, LPSTR out, DWORD* size)
{
    const std::string narrow = NarrowAnsi(name);
    return HandOut(narrow.c_str(), narrow.size() + 1, reinterpret_cast<BYTE*>(out), size);
}

// One body for the wide and narrow calls: Out brings the character type and the conversion, so
// both check their arguments in the same order and report the same errors.
template <typename Char, BOOL (*Out)(const std::u16string&, Char*, DWORD*)>
BOOL EnumProviders(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, Char* name, DWORD* nameSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (reserved || !nameSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (flags != 0) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const auto& table = lz::ProviderTable();
        // With 8 rows, indexes 0 to 7 answer and 8 ends the caller's loop.
        if (index >= table.size()) return Failed<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
        // Written before the name is handed out, so the caller has the type even if handing out
        // the name fails.
        if (providerType) *providerType = table[index].type;
        return Out(table[index].name, name, nameSize);
    });
}

template <typename Char, BOOL (*Out)(const std::u16string&, Char*, DWORD*)>
BOOL DefaultProvider(DWORD type, DWORD* reserved, DWORD flags, Char* name, DWORD* nameSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (reserved || !nameSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        // Either flag, both or none are accepted, and the answer is the same, because the lookup
        // depends on the type alone.
        if (flags & ~(CRYPT_MACHINE_DEFAULT | CRYPT_USER_DEFAULT)) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const lz::ProviderEntry* entry = DefaultOf(type);
        if (!entry) return Failed<BOOL>(NTE_PROV_TYPE_NOT_DEF, FALSE);
        return Out(entry->name, name, nameSize);
    });
}

} // namespace

extern "C" {

BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, LPWSTR name, DWORD* nameSize)
{
    return EnumProviders<char16_t, HandOutWide>(index, reserved, flags, providerType, name, nameSize);
}

BOOL CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, LPSTR name, DWORD* nameSize)
{
    return EnumProviders<char, HandOutNarrow>(index, reserved, flags, providerType, name, nameSize);
}

BOOL CryptGetDefaultProviderW(DWORD providerType, DWORD* reserved, DWORD flags, LPWSTR name, DWORD* nameSize)
{
    return DefaultProvider<char16_t, HandOutWide>(providerType, reserved, flags, name, nameSize);
}

BOOL CryptGetDefaultProviderA(DWORD providerType, DWORD* reserved, DWORD flags, LPSTR name, DWORD* nameSize)
{
    return DefaultProvider<char, HandOutNarrow>(providerType, reserved, flags, name, nameSize);
}

} // extern "C"

namespace lz::crypt {

// Returns a pointer into the table, not owned by the caller. The error is written on failure and
// left untouched on success.
const ProviderEntry* FindProvider(const std::u16string& name, DWORD type, DWORD& error)
{
    if (type == 0) {
        error = NTE_BAD_PROV_TYPE;
        return nullptr;
    }
    if (name.empty()) {
        const ProviderEntry* entry = DefaultOf(type);
        if (!entry) error = NTE_PROV_TYPE_NOT_DEF;
        return entry;
    }
    // Folds A to Z and nothing else, so the comparison does not depend on a locale. It works on a
    // copy, which leaves the table's spelling as it is.
    auto fold = [](std::u16string text) {
        for (char16_t& unit : text)
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        return text;
    };
    const std::u16string wanted = fold(name);
    // The type has to match as well: a name listed under another type ends in NTE_KEYSET_NOT_DEF,
    // like an unknown name.
    for (const ProviderEntry& entry : ProviderTable())
        if (entry.type == type && fold(entry.name) == wanted) return &entry;
    error = NTE_KEYSET_NOT_DEF;
    return nullptr;
}

} // namespace lz::crypt
