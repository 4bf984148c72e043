// The module's exported entry points and its load and unload steps.
#include "platform/base/types.h"
#include "platform/com/interfaces.h"
#include "src/server/class_object.h"
#include "src/runtime/module_state.h"
#include "src/server/registration.h"

#define LZ_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The loader runs this before a host can call an export, so the state that the exports read is
// attached by then.
__attribute__((constructor)) void OnModuleLoad() { lz::ModuleAttach(); }
__attribute__((destructor)) void OnModuleUnload() { lz::ModuleDetach(); }

} // namespace

LZ_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** result)
{
    return lz::GetClassObject(clsid, iid, result);
}

LZ_MODULE_EXPORT HRESULT DllCanUnloadNow()
{
    // S_FALSE asks the host to keep the module loaded while the count is not zero. The answer
    // holds only for the moment of the load.
    return lz::ModuleLockCount.load() == 0 ? S_OK : S_FALSE;
}

LZ_MODULE_EXPORT HRESULT DllRegisterServer()
{
    return lz::RegisterServer(lz::ModuleInstance());
}

LZ_MODULE_EXPORT HRESULT DllUnregisterServer()
{
    return lz::UnregisterServer(lz::ModuleInstance());
}
