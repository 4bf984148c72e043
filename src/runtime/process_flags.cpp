#include "src/runtime/process_flags.h"

namespace lz {

// Atomic only so that objects of different apartments may touch them; no lock
// orders them, as none is needed.
std::atomic<DWORD> HostSafetyOptions{0};
std::atomic<bool> StoreReadOnly{false};

} // namespace lz
