// The symbolic names of the platform's error values, for messages people read.
#pragma once

#include "platform/base/types.h"

#include <string>

namespace lz {

// "NTE_BAD_KEYSET" for 0x80090016; null for a value without a name here.
LZAPI const char* ErrorName(DWORD error);
// "NTE_BAD_KEYSET (0x80090016)", or "0x80000202" alone for a value without a name.
LZAPI std::string ErrorNameAndNumber(DWORD error);

} // namespace lz
