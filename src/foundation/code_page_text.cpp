/*
 * Both directions reject a text longer than INT_MAX before handing it to the platform's
 * conversion, then copy the result into an owned ByteBuffer or Bstr. Narrowing to either code page
 * runs through one helper, and NarrowAnsiText cuts the ANSI result at its first zero byte.
 */
#include "src/foundation/code_page_text.h"

#include "platform/base/lasterror.h"
#include "platform/codepage/codepage.h"

#include <cstring>
#include <limits>
#include <new>

namespace lz {
namespace {

// The platform's conversions count in int; longer texts count as exhausted memory.
void CheckLength(std::size_t count)
{
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
}

ByteBuffer Narrow(UINT codePage, std::u16string_view text)
{
    CheckLength(text.size());
    const std::string narrow = Utf16ToAnsi(text, codePage);
    if (narrow.empty()) return ByteBuffer();
    return ByteBuffer(narrow);
}

} // namespace

ByteBuffer NarrowAnsi(ScriptText text)
{
    return Narrow(CP_ACP, text.view());
}

ByteBuffer NarrowUtf8(ScriptText text)
{
    return Narrow(CP_UTF8, text.view());
}

std::string NarrowAnsiText(ScriptText text)
{
    return NarrowAnsi(text).narrowText();
}

Bstr WidenAnsi(const char* text)
{
    return text ? WidenAnsi(text, std::strlen(text)) : Bstr();
}

Bstr WidenAnsi(const void* bytes, std::size_t count)
{
    if (count == 0) return Bstr();
    CheckLength(count);
    const std::u16string wide = AnsiToUtf16({static_cast<const char*>(bytes), count});
    if (wide.empty()) return Bstr();
    Bstr result(wide);
    // A null string for non-empty text means the allocation failed; returning it would pass for an
    // empty result.
    if (!result.get()) throw std::bad_alloc();
    return result;
}

} // namespace lz
