// The hexadecimal codec: lower-case digits written, any character read.
#pragma once

#include "src/foundation/byte_buffer.h"

#include <span>
#include <string>
#include <string_view>

namespace lz {

constexpr std::size_t HexEncodedLength(std::size_t count) { return 2 * count; }

// Writes exactly 2 × bytes.size() characters of "0123456789abcdef", no terminator.
void HexEncodeInto(std::span<const BYTE> bytes, char* output);
void HexEncodeInto(std::span<const BYTE> bytes, char16_t* output);

std::string HexEncode(std::span<const BYTE> bytes);
inline std::string HexEncode(const ByteBuffer& bytes) { return HexEncode(bytes.bytes()); }

// The text ends at its end or at its first zero byte; its characters are read in
// pairs (a last single one is ignored). A character whose code has both bits 0x10
// and 0x20 set gives its low four bits, any other its low three bits plus 9, so
// no character is refused ("zz" gives 0xAA).
ByteBuffer HexDecode(std::string_view text);

// Decodes into output, which has room for text.size() / 2 bytes, and returns the
// number of bytes decoded.
std::size_t HexDecodeInto(std::string_view text, BYTE* output);

// HexDecode over a text that arrives in pieces: together the same bytes as one
// HexDecode of the whole text.
class HexStreamDecoder {
public:
    // Room that Decode needs for a piece of that many characters.
    static constexpr std::size_t Capacity(std::size_t length) { return length / 2 + 1; }
    // Decodes the pairs the piece completes into output and returns the count.
    std::size_t Decode(std::string_view piece, BYTE* output);
    // A zero byte ended the text: nothing after it is read.
    bool Ended() const { return ended_; }

private:
    char held_[2]{};
    bool holding_ = false;
    bool ended_ = false;
};

} // namespace lz
