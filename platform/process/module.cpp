// Loading modules, their entry points and paths, and the resources they export.
#include "platform/process/module.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/process/module_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <unistd.h>

namespace {

// Names under which the platform's own services are asked for; they are all this library.
constexpr std::array kPlatformLibraries = {
    "oleaut32.dll", "ole32.dll", "advapi32.dll", "crypt32.dll",
    "kernel32.dll", "user32.dll", "rpcrt4.dll",  "version.dll",
};

// Platform names whose stand-ins are modules of their own beside this library.
struct SeparateLibrary {
    const char* name;
    const char* file;
};
constexpr std::array kSeparateLibraries = {
    SeparateLibrary{"cryptui.dll", "lzcryptui.so"},
};

// Changes only the ASCII letters, independent of the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// If the path cannot be made absolute, it is returned as given instead of failing.
std::string Absolute(const char* path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.lexically_normal().string();
}

std::string MainProgramPath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // returns -1 and gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Finds this library's own file by asking the loader which object holds LoadLibraryW. The answer
// is worked out on the first call and kept; it is empty if the loader cannot tell.
const std::string& PlatformLibraryPath()
{
    static const std::string path = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<const void*>(&LoadLibraryW), &info) || !info.dli_fname) return std::string();
        return Absolute(info.dli_fname);
    }();
    return path;
}

HMODULE Open(const char* path)
{
    // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
    // module's symbols out of the global scope, so they are reached through its handle.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

// name is UTF-8.
HMODULE LoadByName(const std::string& name)
{
    if (name.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (name.find('/') != std::string::npos) return Open(name.c_str());
    const std::string lower = Lower(name);
    const bool known = std::any_of(kPlatformLibraries.begin(), kPlatformLibraries.end(), [&](const char* library) {
        return lower == library || lower + ".dll" == library;
    });
    if (known) return Open(PlatformLibraryPath().c_str());
    for (const auto& library : kSeparateLibraries) {
        if (lower != library.name && lower + ".dll" != library.name) continue;
        // Not installed: the loading error of a missing module.
        const std::string& platform = PlatformLibraryPath();
        // The separate library is looked for in the folder of this one, so it does not depend on
        // the loader's search path.
        const auto slash = platform.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : platform.substr(0, slash);
        return Open((folder + "/" + library.file).c_str());
    }
    // Other platform names have no stand-in here.
    if (EndsWith(lower, ".dll")) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The original spelling is passed on, not the lowered one, because file names here are
    // case-sensitive.
    return Open(name.c_str());
}

const link_map* LinkMapOf(HMODULE module)
{
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

// The main program's handle, taken without keeping a reference.
HMODULE MainProgram()
{
    void* handle = dlopen(nullptr, RTLD_LAZY);
    // The main program is never unloaded, so the handle stays usable after its reference is given
    // back.
    if (handle) dlclose(handle);
    return static_cast<HMODULE>(handle);
}

// Returns the length without the terminator, or size when the path was cut. A five-character path
// in a buffer of 6 returns 5; in a buffer of 5 it stores four characters and the terminator, also
// returns 5, and sets the last error. Size counts characters of the buffer's type, not bytes.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& path, Char* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::copy_n(path.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

// ---- Resources ----

// A resource type or name asked for: a number, or a text in UTF-8 ("#12" is the number 12).
struct ResourceKey {
    bool isNumber = false;
    unsigned number = 0;
    std::string text;
};

ResourceKey KeyFromText(std::string text)
{
    ResourceKey key;
    // At most five digits are accepted, so stoul cannot overflow. "#12" becomes number 12, while
    // "#" alone, "#1x" and "#123456" stay texts.
    if (text.size() > 1 && text[0] == '#' &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; }) && text.size() <= 6) {
        key.isNumber = true;
        key.number = static_cast<unsigned>(std::stoul(text.substr(1)));
        return key;
    }
    // Lowered once here; Matches lowers the table's side, which makes text comparison ignore ASCII
    // case.
    key.text = Lower(text);
    return key;
}

ResourceKey KeyOf(ResourceNameW name)
{
    // This test must come first: a resource number is a small value in the place of a pointer and
    // must not be read as text.
    if (IS_INTRESOURCE(name)) return {true, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)), {}};
    return KeyFromText(lz::Utf16ToUtf8(name));
}

// name is UTF-8.
ResourceKey KeyOfUtf8(const char* name)
{
    if (IS_INTRESOURCE(name)) return {true, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)), {}};
    return KeyFromText(name);
}

bool Matches(const ResourceKey& key, const char* text, unsigned number)
{
    // An entry that has a text is never matched by number, so its number is ignored.
    if (key.isNumber) return !text && number == key.number;
    return text && Lower(text) == key.text;
}

// The module's own table: a table found through a dependency belongs to someone else.
const LzResourceEntry* ResourceTableOf(HMODULE module)
{
    if (!module) module = MainProgram();
    const link_map* own = module ? LinkMapOf(module) : nullptr;
    if (!own) return nullptr;
    // dlsym also searches the module's dependencies, so the object that holds the address found is
    // compared with the module's own link map below.
    void* table = dlsym(module, "LzModuleResources");
    if (!table) return nullptr;
    Dl_info info{};
    link_map* holder = nullptr;
    if (!dladdr1(table, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own) return nullptr;
    return static_cast<const LzResourceEntry*>(table);
}

// Walks the table until an entry with null data, which ends it. The first entry matching both keys
// wins, and the handle returned is a pointer to that entry, valid while its module stays loaded.
// The last error tells a missing name from a missing type; a module without a table reports the
// type as missing.
HRSRC FindResourceByKey(HMODULE module, const ResourceKey& name, const ResourceKey& type)
{
    const LzResourceEntry* table = ResourceTableOf(module);
    bool typeFound = false;
    for (const LzResourceEntry* entry = table; entry && entry->data; ++entry) {
        if (!Matches(type, entry->typeName, entry->typeId)) continue;
        typeFound = true;
        if (Matches(name, entry->name, entry->nameId))
            return reinterpret_cast<HRSRC>(const_cast<LzResourceEntry*>(entry));
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

const LzResourceEntry* EntryOf(HRSRC resource) { return reinterpret_cast<const LzResourceEntry*>(resource); }

} // namespace

extern "C" {

HMODULE LoadLibraryW(LPCWSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadByName(lz::Utf16ToUtf8(name));
}

// Gives back one reference, so each successful LoadLibraryW needs its own call. Handles from
// ModuleFromAddress carry no reference and must not be passed here on their own account.
BOOL FreeLibrary(HMODULE module)
{
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    // Entry points by ordinal do not exist here.
    if (!name || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A null module searches the global scope, which does not include modules opened by Open
    // unless they were already global.
    void* address = dlsym(module ? static_cast<void*>(module) : RTLD_DEFAULT, name);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    const std::string path = lz::ModulePath(module);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(lz::Utf8ToUtf16(path), buffer, size);
}

HMODULE ModuleFromAddress(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The loader gives the main program an empty name, which could not be used to open it again.
    if (!map->l_name || !*map->l_name) return MainProgram();
    // Asking for a loaded object by name counts a reference; it is given back at once.
    void* handle = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(handle);
    return static_cast<HMODULE>(handle);
}

HRSRC FindResourceW(HMODULE module, ResourceNameW name, ResourceNameW type)
{
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return FindResourceByKey(module, KeyOf(name), KeyOf(type));
}

// The entry pointer alone leads to the data, so the module is not needed. Nothing is copied or
// allocated: the result points into the loaded module and ends with it.
HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return EntryOf(resource)->data;
}

const void* LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return EntryOf(resource)->size;
}

} // extern "C"

namespace lz {

// Null means the main program, and so does a link map with an empty name; both are answered from
// /proc/self/exe. An empty string means the handle was not recognised or the path could not be
// read.
std::string ModulePath(HMODULE module)
{
    if (!module) return MainProgramPath();
    const link_map* map = LinkMapOf(module);
    if (!map) return {};
    if (!map->l_name || !*map->l_name) return MainProgramPath();
    return Absolute(map->l_name);
}

} // namespace lz

namespace lz::process {

HMODULE LoadModuleByName(const std::string& name) { return LoadByName(name); }

// Null for name or type counts as number 0 here, whereas FindResourceW rejects it beforehand.
HRSRC FindResourceByName(HMODULE module, const char* name, const char* type)
{
    return FindResourceByKey(module, KeyOfUtf8(name), KeyOfUtf8(type));
}

DWORD CopyPathOut(const std::string& path, char* buffer, DWORD size) { return CopyOut(path, buffer, size); }

} // namespace lz::process
