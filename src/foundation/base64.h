// The Base64 codec (standard alphabet, "=" padding, one line, no line breaks).
#pragma once

#include "src/foundation/byte_buffer.h"

#include <span>
#include <string>
#include <string_view>

namespace lz {

enum class Base64Form {
    // Skips characters outside the alphabet, drops an incomplete last group and
    // stops after the first group that holds a pad character in third or fourth place.
    Stopping,
    // Skips the same characters, completes a last group with pads and reads on
    // past padded groups to the end of the text (the enrollment reply).
    WholeText,
};

constexpr std::size_t Base64EncodedLength(std::size_t count) { return (count + 2) / 3 * 4; }

// Writes exactly Base64EncodedLength(bytes.size()) characters, no terminator.
void Base64EncodeInto(std::span<const BYTE> bytes, char* output);
void Base64EncodeInto(std::span<const BYTE> bytes, char16_t* output);

std::string Base64Encode(std::span<const BYTE> bytes);
inline std::string Base64Encode(const ByteBuffer& bytes) { return Base64Encode(bytes.bytes()); }

// The text ends at its end or at its first zero byte. No text is refused: what
// is not Base64 yields whatever bytes the form's rules give.
ByteBuffer Base64Decode(std::string_view text, Base64Form form = Base64Form::Stopping);

// Room that Base64DecodeInto needs for a text of that many characters: three bytes
// for every four characters or part of four (a completed last group of the
// whole-text form), and two bytes of slack for the decoder's wide stores.
constexpr std::size_t Base64DecodedCapacity(std::size_t length) { return (length + 3) / 4 * 3 + 2; }
// Decodes into output, which has Base64DecodedCapacity(text.size()) bytes, and
// returns the number of bytes decoded.
std::size_t Base64DecodeInto(std::string_view text, Base64Form form, BYTE* output);

// The stopping form over a text that arrives in pieces: together the same bytes as
// one Base64Decode of the whole text.
class Base64StoppingDecoder {
public:
    // Room that Decode needs for a piece of that many characters.
    static constexpr std::size_t Capacity(std::size_t length) { return Base64DecodedCapacity(length + 3); }
    // Decodes what the piece completes into output and returns the count.
    std::size_t Decode(std::string_view piece, BYTE* output);
    // A pad or a zero byte ended the text: nothing after it is read.
    bool Ended() const { return ended_; }

private:
    BYTE values_[4]{};
    bool pads_[4]{};
    int held_ = 0;
    bool ended_ = false;
};

} // namespace lz
