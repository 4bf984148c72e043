// Command-line text (UTF-8) to the registry's UTF-16 and back.
#pragma once

#include <string>
#include <string_view>

namespace lzreg {

std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);

} // namespace lzreg
