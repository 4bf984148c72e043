/*
 * Converts between UTF-8 and UTF-16 by passing CP_UTF8 to the code page helpers.
 */
#include "tools/lzreg/text.h"

#include "platform/codepage/codepage.h"

namespace lzreg {

std::u16string Widen(std::string_view utf8)
{
    return lz::AnsiToUtf16(utf8, CP_UTF8);
}

std::string Narrow(std::u16string_view utf16)
{
    return lz::Utf16ToAnsi(utf16, CP_UTF8);
}

} // namespace lzreg
