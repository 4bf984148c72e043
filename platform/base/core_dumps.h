// Keeping what a process holds (keys, PINs, decrypted content) out of core files.
#pragma once

#include "platform/base/types.h"

namespace lz {

// Turns core dumps off for the process: not dumpable (PR_SET_DUMPABLE 0, which also
// keeps other processes of the user from reading its memory) and a core file size
// limit of 0. Every host and tool that may hold a key calls it first in main.
// False when the system refused either.
LZAPI bool DisableCoreDumps();

} // namespace lz
