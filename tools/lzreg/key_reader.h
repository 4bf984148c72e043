// Reading a key's values and subkey names whole, whatever their sizes.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace lzreg {

struct ValueEntry {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

[[nodiscard]] LONG ReadValues(HKEY key, std::vector<ValueEntry>& values);
[[nodiscard]] LONG ReadSubkeys(HKEY key, std::vector<std::u16string>& names);

// An open key, closed at the end of the scope.
using KeyHandle = lz::RegistryKeyPtr;

} // namespace lzreg
