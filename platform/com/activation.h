// Identifiers in text form, class lookup and activation through the registry.
#pragma once

#include "platform/com/interfaces.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

extern "C" {
// Apartments are per thread; the runtime needs no set-up, these only count.
LZAPI HRESULT CoInitialize(void* reserved);
LZAPI HRESULT CoInitializeEx(void* reserved, DWORD flags);
LZAPI void CoUninitialize();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters
// written including the terminator (39), or 0 when size is below 39.
LZAPI int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// Braced text form; CO_E_CLASSSTRING when it is not one.
LZAPI HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
LZAPI HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID; a braced identifier is taken as it stands.
// CO_E_CLASSSTRING when the ProgID is not registered.
LZAPI HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// HKEY_CLASSES_ROOT\CLSID\{...}\ProgID; REGDB_E_CLASSNOTREG when absent. Free with CoTaskMemFree.
LZAPI HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
LZAPI void* CoTaskMemAlloc(std::size_t size);
LZAPI void CoTaskMemFree(void* block);

// Loads the module named by HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 (kept
// loaded for the life of the process) and calls its DllGetClassObject.
// REGDB_E_CLASSNOTREG when the class or its server is not registered;
// CO_E_DLLNOTFOUND when the module cannot be loaded; CO_E_ERRORINDLL when it
// does not export DllGetClassObject.
LZAPI HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);
LZAPI HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// Offers unloading to every loaded server whose DllCanUnloadNow answers S_OK.
LZAPI void CoFreeUnusedLibraries();
}

// Fresh random identifiers (version 4).
struct UUID_ALIAS_TAG;
using UUID = GUID;
constexpr LONG RPC_S_OK = 0;
extern "C" {
LZAPI LONG UuidCreate(UUID* uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces. Free with RpcStringFreeA/W.
LZAPI LONG UuidToStringA(const UUID* uuid, unsigned char** text);
LZAPI LONG UuidToStringW(const UUID* uuid, unsigned short** text);
LZAPI LONG RpcStringFreeA(unsigned char** text);
LZAPI LONG RpcStringFreeW(unsigned short** text);
}

namespace lz {
LZAPI std::u16string GuidToString(REFGUID guid); // braced, upper case
LZAPI bool GuidFromString(std::u16string_view text, GUID& guid);
} // namespace lz
