/*
 * Translates between script text and bytes by testing the OPTION bits in a fixed order, Base64
 * before hexadecimal before plain text. Input passes through a narrow form first, while encoded
 * output is written straight into its final buffer, whose size is computed beforehand.
 */
#include "src/foundation/script_text.h"

#include "src/foundation/base64.h"
#include "src/foundation/hex.h"

#include <new>
#include <utility>

namespace lz {
namespace {

// Base64 and hexadecimal texts are ASCII, which every ANSI code page holds as it
// stands, so they are written as UTF-16 directly instead of widened afterwards.
template <class EncodeInto>
Bstr EncodeWide(std::size_t length, const ByteBuffer& bytes, EncodeInto encodeInto)
{
    if (length == 0) return Bstr();
    // Keeps the byte count within 32 bits: with two-byte characters the limit is 0x7FFFFFFF
    // characters. It also makes the narrowing cast to UINT below lossless.
    if (length > 0xFFFFFFFFu / sizeof(OLECHAR)) throw std::bad_alloc();
    Bstr text = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<UINT>(length)));
    if (!text.get()) throw std::bad_alloc();
    encodeInto(bytes.bytes(), text.get());
    return text;
}

} // namespace

ByteBuffer DecodeInput(ScriptText text, OptionFlags opt, ReadingRule rule)
{
    // The rule supplies the bits because the same value means different things per call: 4 selects
    // Base64 under kReadMessageText but has no effect under kReadInputText. With both bits set, as
    // in opt 3 under kReadInputText, Base64 wins.
    if (opt & rule.base64Bit) return Base64Decode(NarrowAnsi(text).chars(), Base64Form::Stopping);
    if (opt & rule.hexBit) return HexDecode(NarrowAnsi(text).chars());
    if (rule.honoursUtf8 && (opt & option::PLAINTEXT_UTF8)) return NarrowUtf8(text);
    return NarrowAnsi(text);
}

Bstr EncodeOutput(const ByteBuffer& bytes, OptionFlags opt)
{
    if (opt & option::OUTPUT_BASE64) {
        return EncodeWide(Base64EncodedLength(bytes.size()), bytes,
                          [](std::span<const BYTE> in, char16_t* out) { Base64EncodeInto(in, out); });
    }
    if (opt & option::OUTPUT_HEX) {
        return EncodeWide(HexEncodedLength(bytes.size()), bytes,
                          [](std::span<const BYTE> in, char16_t* out) { HexEncodeInto(in, out); });
    }
    return WidenAnsi(bytes);
}

ByteBuffer EncodeOutputForFile(ByteBuffer bytes, OptionFlags opt)
{
    ByteBuffer text;
    if (opt & option::OUTPUT_BASE64) {
        text.allocate(Base64EncodedLength(bytes.size()));
        Base64EncodeInto(bytes.bytes(), reinterpret_cast<char*>(text.data()));
        return text;
    }
    if (opt & option::OUTPUT_HEX) {
        text.allocate(HexEncodedLength(bytes.size()));
        HexEncodeInto(bytes.bytes(), reinterpret_cast<char*>(text.data()));
        return text;
    }
    // The plain form skips the code page conversion that EncodeOutput makes, so binary results
    // reach the file byte for byte.
    return bytes;
}

} // namespace lz
