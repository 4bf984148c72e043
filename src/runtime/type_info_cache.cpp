/*
 * Answers type information and member-name lookups for dual interfaces from one cache shared by
 * the whole module. A name lookup tries the cached names first, then gets the interface's type
 * information, asks it and stores the answer. Both functions touch the cache only under
 * TypeInfoLock, which is not recursive, so InterfaceTypeInfo must be called without holding it.
 */
#include "src/runtime/type_info_cache.h"

#include "platform/base/member_guard.h"
#include "platform/com/typelib.h"
#include "runtime/LumenaZem.h"
#include "src/runtime/module_state.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lz {
namespace {

struct NameKey {
    IID iid;
    std::u16string name; // ASCII letters folded to lower case

    // A strict order for the map: first the bytes of the interface identifier, then the folded
    // name, so equal names of two interfaces stay apart.
    bool operator<(const NameKey& other) const
    {
        if (const int order = std::memcmp(&iid, &other.iid, sizeof(IID)); order != 0) return order < 0;
        return name < other.name;
    }
};

struct Cache {
    ComPtr<ITypeLib> library;
    std::vector<std::pair<IID, ComPtr<ITypeInfo>>> infos;
    std::map<NameKey, DISPID> names;
};

// Created and used under the type-information lock; the release list destroys it. Not a
// static object, so that nothing of it outlives the detach step.
Cache* cache = nullptr;

Cache& CacheUnderLock()
{
    if (!cache) {
        cache = std::make_unique<Cache>().release();
        // Clears the pointer before the cache is destroyed, so a use after the release list has
        // run builds a new cache and registers it again.
        AddToReleaseList([] { std::unique_ptr<Cache> owned(std::exchange(cache, nullptr)); });
    }
    return *cache;
}

// GetCount and GETCOUNT both become getcount; characters outside A to Z stay as they are.
std::u16string Folded(const OLECHAR* name)
{
    std::u16string folded(name);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

} // namespace

HRESULT InterfaceTypeInfo(REFIID iid, LCID locale, ComPtr<ITypeInfo>& info)
{
    info.reset();
    return lz::GuardHresult([&]() -> HRESULT {
        std::lock_guard guard(TypeInfoLock());
        Cache& state = CacheUnderLock();
        for (const auto& [cachedIid, cachedInfo] : state.infos) {
            if (cachedIid == iid) {
                info = cachedInfo;
                return S_OK;
            }
        }
        // The locale matters only to the call that loads the library; later calls share that
        // library whatever locale they pass.
        if (!state.library) {
            if (const HRESULT hr = LoadRegTypeLib(LIBID_LumenaZemLib, 1, 0, locale, state.library.out()); FAILED(hr))
                return hr;
        }
        ComPtr<ITypeInfo> loaded;
        if (const HRESULT hr = state.library->GetTypeInfoOfGuid(iid, loaded.out()); FAILED(hr)) return hr;
        state.infos.emplace_back(iid, loaded);
        info = std::move(loaded);
        return S_OK;
    });
}

HRESULT InterfaceIdsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    return lz::GuardHresult([&]() -> HRESULT {
        // Named arguments belong to one member; only single member names are cached.
        const bool cacheable = count == 1 && names[0];
        NameKey key;
        if (cacheable) {
            key = {iid, Folded(names[0])};
            // Released at the end of this block, before InterfaceTypeInfo takes the same lock.
            std::lock_guard guard(TypeInfoLock());
            Cache& state = CacheUnderLock();
            if (const auto found = state.names.find(key); found != state.names.end()) {
                ids[0] = found->second;
                return S_OK;
            }
        }
        ComPtr<ITypeInfo> info;
        if (const HRESULT hr = InterfaceTypeInfo(iid, locale, info); FAILED(hr)) return hr;
        const HRESULT hr = info->GetIDsOfNames(names, count, ids);
        if (SUCCEEDED(hr) && cacheable) {
            std::lock_guard guard(TypeInfoLock());
            Cache& state = CacheUnderLock();
            // Another thread may have stored the name since the lookup above; emplace then leaves
            // that entry in place.
            state.names.emplace(std::move(key), ids[0]);
        }
        return hr;
    });
}

} // namespace lz
