// Class lookup and activation through the registry.
#pragma once

#include "platform/base/guid.h"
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
