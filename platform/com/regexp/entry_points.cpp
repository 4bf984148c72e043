// The component module's exported entry points.
#include "platform/com/regexp/class_object.h"
#include "platform/com/regexp/module_lock.h"
#include "platform/com/regexp/registration.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even
// when the build hides symbols.
#define LZ_COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))

LZ_COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** result)
{
    return lz::regexp::GetClassObject(clsid, iid, result);
}

LZ_COMPONENT_EXPORT HRESULT DllCanUnloadNow()
{
    // References to the class object and LockServer(TRUE) calls both add to this count, so one
    // held factory pointer gives S_FALSE.
    return lz::regexp::ModuleLockCount.load() == 0 ? S_OK : S_FALSE;
}

LZ_COMPONENT_EXPORT HRESULT DllRegisterServer() { return lz::regexp::RegisterComponent(); }

LZ_COMPONENT_EXPORT HRESULT DllUnregisterServer() { return lz::regexp::UnregisterComponent(); }
