// Script text arguments into bytes and result bytes into script text, as the
// OPTION word of each call chooses.
#pragma once

#include "platform/base/bstr.h"
#include "src/foundation/byte_buffer.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/option.h"

#include <string_view>

namespace lz {

// Base64 (stopping form) when the rule's Base64 bit is set, else hexadecimal when
// its hex bit is set (both read from the text's ANSI form up to its first zero),
// else UTF-8 when the rule honours PLAINTEXT_UTF8 and it is set, else the ANSI
// bytes. No terminator is added; an absent text gives no bytes.
ByteBuffer DecodeInput(ScriptText text, OptionFlags opt, ReadingRule rule);

// OUTPUT_BASE64 wins over OUTPUT_HEX; without either the bytes are read as text in
// the ANSI code page (counted: zero bytes become U+0000).
Bstr EncodeOutput(const ByteBuffer& bytes, OptionFlags opt);
// The form for results written to a file: the bytes of the Base64 or hexadecimal
// text (no terminator, no line end), or the bytes unchanged.
ByteBuffer EncodeOutputForFile(ByteBuffer bytes, OptionFlags opt);

} // namespace lz
