// The count that decides whether the component module may be unloaded: live
// objects, server locks and references to the class object held outside it.
#pragma once

#include "platform/base/types.h"

#include <atomic>

namespace lz::regexp {

extern std::atomic<LONG> ModuleLockCount;

} // namespace lz::regexp
