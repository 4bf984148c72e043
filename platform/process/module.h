// Loaded modules, their exported entry points, file paths and resources.
#pragma once

#include "platform/base/types.h"
#include "platform/base/unique_handle.h"

#include <string>
#include <string_view>

// A module handle is the loader's handle of a shared object (dlopen).
struct ModuleTag;
using HMODULE = ModuleTag*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

// A resource name or type is either a number (MAKEINTRESOURCE) or a text.
using ResourceNameW = const char16_t*;
using ResourceNameA = const char*;
// Not constexpr: a pointer-to-integer cast is never a constant expression.
inline bool IS_INTRESOURCE(const void* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }
#define MAKEINTRESOURCEW(i) (reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<const char*>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_VERSION MAKEINTRESOURCEW(16)

struct ResourceInfoTag;
using HRSRC = ResourceInfoTag*;
using HGLOBAL = const void*;

// A module's resources: it exports "LzModuleResources", a table ended by an entry
// whose data is null. Types and names are numbers or UTF-8 texts (compared without
// regard to case, as the platform does).
struct LzResourceEntry {
    const char* typeName; // null when the type is a number
    unsigned typeId;
    const char* name;     // null when the name is a number
    unsigned nameId;
    const unsigned char* data;
    unsigned size;
};

// The ...A calls take names in the ANSI code page; their bodies live with the code
// page (platform/codepage/module_ansi.cpp).
extern "C" {
// A bare name ("oleaut32.dll") is looked up among the platform's own libraries and
// then the loader's search path; a path is loaded as it stands. On failure null and
// the last error ERROR_MOD_NOT_FOUND.
LZAPI HMODULE LoadLibraryW(LPCWSTR name);
LZAPI HMODULE LoadLibraryA(LPCSTR name);
LZAPI BOOL FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND when absent.
LZAPI FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null names the main program. Returns the characters written without the
// terminator; when the buffer is too small it is filled and terminated, the last
// error is ERROR_INSUFFICIENT_BUFFER and size is returned.
LZAPI DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
LZAPI DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// The module containing an address (the platform's GetModuleHandleEx with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | UNCHANGED_REFCOUNT).
LZAPI HMODULE ModuleFromAddress(const void* address);

LZAPI HRSRC FindResourceW(HMODULE module, ResourceNameW name, ResourceNameW type);
LZAPI HRSRC FindResourceA(HMODULE module, ResourceNameA name, ResourceNameA type);
LZAPI HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LZAPI const void* LockResource(HGLOBAL data);
LZAPI DWORD SizeofResource(HMODULE module, HRSRC resource);
}

namespace lz {
// A loaded module, freed at the end of its scope.
using ModulePtr = UniqueHandle<HandleTraits<HMODULE, FreeLibrary>>;
// The module's full path in UTF-8, empty on failure.
LZAPI std::string ModulePath(HMODULE module);
} // namespace lz
