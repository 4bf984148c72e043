// The two process-wide flags shared by every object of the module.
#pragma once

#include "platform/base/types.h"

#include <atomic>

namespace lz {

// The options that the last safety request left on a control or a certificate
// object. Nonzero makes the host guard ask; nothing resets it while the module
// stays loaded.
extern std::atomic<DWORD> HostSafetyOptions;

// Set when a system store could be opened only read-only; set and cleared by the
// PKCS#12 import. While it holds, removal and export refuse.
extern std::atomic<bool> StoreReadOnly;

} // namespace lz
