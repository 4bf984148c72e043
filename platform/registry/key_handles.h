// The table of open key handles. A handle is a number, not a pointer, so that a
// closed or made-up handle is refused with ERROR_INVALID_HANDLE instead of crashing.
#pragma once

#include <memory>

#include "platform/registry/key.h"
#include "platform/registry/registry.h"

namespace lz::registry {

// The key behind an open handle or a predefined key, when the handle was opened
// with every right in needed: ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED otherwise.
// The predefined keys name the hives as the environment gives them now.
[[nodiscard]] LONG ResolveKey(HKEY handle, REGSAM needed, std::shared_ptr<Key>& key);
HKEY AddHandle(std::shared_ptr<Key> key, REGSAM access);
[[nodiscard]] LONG CloseHandle(HKEY handle);
// Points a predefined key at the key behind `replacement` for this process, or back
// at its hive when `replacement` is null.
[[nodiscard]] LONG OverridePredefinedKey(HKEY predefined, HKEY replacement);

} // namespace lz::registry
