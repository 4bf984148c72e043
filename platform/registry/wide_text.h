// Names as the hives store them: UTF-16 in the interface, UTF-8 in the database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lz::registry {

// A key path split at its backslashes; empty elements are dropped.
using Path = std::vector<std::u16string>;
Path SplitPath(std::u16string_view path);

// UTF-16 to UTF-8 and back. Unpaired surrogates are kept (as three-byte forms) so that
// every name a caller gives comes back unchanged.
std::string ToStorage(std::u16string_view text);
std::u16string FromStorage(std::string_view text);

// The form under which names compare: each character upper-cased, so that "CLSID"
// and "Clsid" are one key.
std::u16string Fold(std::u16string_view text);
std::string FoldedStorage(std::u16string_view text);

} // namespace lz::registry
