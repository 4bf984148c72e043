// The registry: per-user and per-machine hives kept in SQLite, and the classes view.
// The ...A calls take ANSI text; their bodies live with the code page
// (platform/codepage/registry_ansi.cpp).
#pragma once

#include "platform/base/types.h"
#include "platform/base/unique_handle.h"

#include <string>

struct HKEYTag;
using HKEY = HKEYTag*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every function returns a platform error number: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// (2) for a missing key or value, ERROR_ACCESS_DENIED (5) when a hive cannot be
// written (or a key with subkeys is deleted by RegDeleteKey), ERROR_MORE_DATA (234)
// when a buffer is too small (the needed size is stored), ERROR_NO_MORE_ITEMS (259)
// past the last entry, ERROR_INVALID_PARAMETER (87), ERROR_INVALID_HANDLE (6),
// ERROR_BADDB (1009) when a hive cannot be read.
//
// W forms take UTF-16 names and REG_SZ data in UTF-16 (the byte count includes the
// terminator); A forms take names and REG_SZ data in the ANSI code page. A value
// name that is null or empty is the key's default value. Key names are compared
// without regard to case. HKEY_CLASSES_ROOT shows HKEY_CURRENT_USER\Software\Classes
// over HKEY_LOCAL_MACHINE\Software\Classes; writes go to the user's side.
extern "C" {
LZAPI LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LZAPI LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LZAPI LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                           REGSAM access, void* security, PHKEY result, DWORD* disposition);
LZAPI LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                           REGSAM access, void* security, PHKEY result, DWORD* disposition);
LZAPI LONG RegCloseKey(HKEY key);
// Until undone with a null newKey, the predefined key (HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) stands for newKey in this process: a
// registrar pointed at HKEY_LOCAL_MACHINE\Software\Classes registers for the machine.
LZAPI LONG RegOverridePredefKey(HKEY key, HKEY newKey);
LZAPI LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LZAPI LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// data may be null to ask only for type and size.
LZAPI LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LZAPI LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LZAPI LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LZAPI LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Deletes a key that has no subkeys.
LZAPI LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LZAPI LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes a key's subkeys and values (and the key itself when subKey is given).
LZAPI LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LZAPI LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
// nameSize: in characters, in (buffer) and out (without terminator).
LZAPI LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, LPWSTR keyClass,
                         DWORD* classSize, void* lastWrite);
LZAPI LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* dataSize);
LZAPI LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                            DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                            DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWrite);
}

namespace lz {
// Where the hives live: the user's data root ($XDG_DATA_HOME/lumenazem, default
// ~/.local/share/lumenazem, created with mode 0700) and the machine's
// (LUMENAZEM_MACHINE_DIR, default /var/lib/lumenazem).
LZAPI std::string UserDataRoot();
LZAPI std::string MachineDataRoot();

// An open key, closed at the end of its scope (closing a predefined key does nothing).
using RegistryKeyPtr = UniqueHandle<HandleTraits<HKEY, RegCloseKey>>;
} // namespace lz
