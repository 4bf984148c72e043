// DllRegisterServer and DllUnregisterServer: the class registrations from the
// module's registration scripts, and the type library.
#pragma once

#include "platform/base/types.h"
#include "platform/process/module.h"

namespace lz {

// Runs every class's scripts in registration mode, in ClassTable order; the first
// failing script ends it with its code. Then registers the type library and
// returns that result.
[[nodiscard]] HRESULT RegisterServer(HMODULE module);

// Runs every class's scripts in removal mode and unregisters the type library,
// ignoring failures; S_OK.
HRESULT UnregisterServer(HMODULE module);

} // namespace lz
