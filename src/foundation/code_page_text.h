// Conversions between script text (UTF-16) and narrow text in the ANSI code page
// or UTF-8.
#pragma once

#include "platform/base/bstr.h"
#include "src/foundation/byte_buffer.h"

#include <string>
#include <string_view>

namespace lz {

// A script text argument. A BSTR counts over its whole length (embedded U+0000
// included) and null is empty; any other pointer is a text ended by U+0000.
class ScriptText {
public:
    ScriptText(BSTR text) : view_(text ? text : u"", SysStringLen(text)) {}
    ScriptText(const Bstr& text) : view_(text.view()) {}
    ScriptText(const char16_t* text) : view_(text ? text : u"") {}
    ScriptText(const std::u16string& text) : view_(text) {}
    ScriptText(std::u16string_view text) : view_(text) {}

    std::u16string_view view() const { return view_; }

private:
    std::u16string_view view_;
};

// Every UTF-16 unit in the ANSI code page; characters it cannot hold become its
// default character. No terminator is added.
ByteBuffer NarrowAnsi(ScriptText text);
// The same in UTF-8.
ByteBuffer NarrowUtf8(ScriptText text);
// NarrowAnsi as narrow text (paths, store names, encoded data): it ends at its
// first zero byte.
std::string NarrowAnsiText(ScriptText text);

// Narrow text in the ANSI code page up to its first zero byte; null is empty.
Bstr WidenAnsi(const char* text);
// Exactly count bytes of the ANSI code page, zero bytes included (each becomes
// U+0000). Bytes not valid in the code page become its replacement character.
Bstr WidenAnsi(const void* bytes, std::size_t count);
inline Bstr WidenAnsi(const ByteBuffer& bytes) { return WidenAnsi(bytes.data(), bytes.size()); }

} // namespace lz
