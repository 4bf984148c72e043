// Apartment counting, task memory, class lookup and in-process activation.
#include "platform/com/activation.h"

#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Calls to CoInitializeEx on this thread not yet matched by CoUninitialize.
thread_local int apartmentCount = 0;

// The default text value of HKEY_CLASSES_ROOT\<path>.
std::optional<std::u16string> ReadClassesText(const std::u16string& path)
{
    lz::RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    // The first query asks only for type and size; the second fetches the text. If the value has
    // outgrown the buffer in between, the second one fails and the text counts as absent.
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // One unit more than stored, since registry text may lack its terminator: 8 bytes give a
    // buffer of 5 units, the last one staying zero.
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    DWORD capacity = static_cast<DWORD>(text.size() * sizeof(char16_t));
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &capacity) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Cuts at the first zero, which removes the stored terminator and the spare unit.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + lz::GuidToString(clsid); }

// Servers stay loaded, once each, until CoFreeUnusedLibraries finds them idle.
struct LoadedServers {
    // Recursive because loading a module and asking DllCanUnloadNow run server code under the
    // lock, and that code may come back here on the same thread.
    std::recursive_mutex lock;
    // Keyed by the path text exactly as registered, so two spellings of one path make two entries.
    std::map<std::u16string, HMODULE> byPath;
};

LoadedServers& Servers()
{
    static LoadedServers* servers = new LoadedServers(); // outlives every static destructor that may call here
    return *servers;
}

using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowEntry = HRESULT (*)();

} // namespace

extern "C" {

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD)
{
    // The first call on a thread gives S_OK and later ones S_FALSE; both are success codes, and
    // each raises the count.
    return apartmentCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // A surplus call leaves the count at 0, so the next CoInitializeEx still answers S_OK.
    if (apartmentCount > 0) --apartmentCount;
}

// A request for 0 bytes allocates 1, so null means only that memory ran out.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid)
{
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    if (progId[0] == u'{') return CLSIDFromString(progId, clsid);
    const std::u16string name(progId);
    if (name.empty()) return CO_E_CLASSSTRING;
    auto text = ReadClassesText(name + u"\\CLSID");
    if (!text) {
        // A version-independent name points at the current one.
        if (auto current = ReadClassesText(name + u"\\CurVer"); current && !current->empty() && *current != name)
            text = ReadClassesText(*current + u"\\CLSID");
    }
    if (!text || !lz::GuidFromString(*text, *clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    auto text = ReadClassesText(ClassKey(clsid) + u"\\ProgID");
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    // The extra unit is for the terminator, which the copy below takes along from c_str().
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text->c_str(), (text->size() + 1) * sizeof(OLECHAR));
    *progId = copy;
    return S_OK;
}

// The context needs at least one in-process bit: CLSCTX_ALL (0x17) has both, while
// CLSCTX_LOCAL_SERVER (0x4) alone is answered with REGDB_E_CLASSNOTREG.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    // Only in-process servers exist here.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    auto path = ReadClassesText(ClassKey(clsid) + u"\\InprocServer32");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;

    GetClassObjectEntry entry = nullptr;
    {
        LoadedServers& servers = Servers();
        std::lock_guard guard(servers.lock);
        // Indexing inserts a null handle for a new path. A failed load must erase it again, or
        // CoFreeUnusedLibraries would later meet an entry without a module.
        HMODULE& module = servers.byPath[*path];
        if (!module) module = LoadLibraryW(path->c_str());
        if (!module) {
            servers.byPath.erase(*path);
            return CO_E_DLLNOTFOUND;
        }
        entry = reinterpret_cast<GetClassObjectEntry>(GetProcAddress(module, "DllGetClassObject"));
    }
    if (!entry) return CO_E_ERRORINDLL;
    return entry(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // Guards against a server that reports success without handing out a factory.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory is needed for this one call and is released whether or not the object was made.
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries()
{
    LoadedServers& servers = Servers();
    std::lock_guard guard(servers.lock);
    for (auto it = servers.byPath.begin(); it != servers.byPath.end();) {
        auto canUnload = reinterpret_cast<CanUnloadNowEntry>(GetProcAddress(it->second, "DllCanUnloadNow"));
        // A server that does not export DllCanUnloadNow is never unloaded here.
        if (canUnload && canUnload() == S_OK) {
            // Freed before the erase, because the handle is read from the entry that the erase
            // destroys.
            FreeLibrary(it->second);
            it = servers.byPath.erase(it);
        } else {
            ++it;
        }
    }
}

} // extern "C"
