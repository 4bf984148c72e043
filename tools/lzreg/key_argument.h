// A key as the command line names it: "HKCU\Software\X", "HKEY_CLASSES_ROOT\CLSID", ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace lzreg {

struct KeyArgument {
    HKEY root;
    std::u16string rootName; // the long form, for output
    std::u16string path;     // below the root, without leading or trailing backslashes
    std::u16string FullName() const { return path.empty() ? rootName : rootName + u"\\" + path; }
};

// Nothing when the first element names no known root.
std::optional<KeyArgument> ParseKey(std::string_view text);

} // namespace lzreg
