#include "src/foundation/hex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lz {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

template <class Char>
struct DigitPairs {
    Char pairs[256][2];
};

template <class Char>
constexpr DigitPairs<Char> MakeDigitPairs()
{
    DigitPairs<Char> table{};
    for (int b = 0; b < 256; ++b) {
        // Byte 0xA7 gives 'a' from its high half (10), then '7' from its low half.
        table.pairs[b][0] = static_cast<Char>(kDigits[b >> 4]);
        table.pairs[b][1] = static_cast<Char>(kDigits[b & 15]);
    }
    return table;
}

constexpr DigitPairs<char> kNarrowDigits = MakeDigitPairs<char>();
constexpr DigitPairs<char16_t> kWideDigits = MakeDigitPairs<char16_t>();

template <class Char>
void EncodeInto(std::span<const BYTE> bytes, Char* output)
{
    const auto& pairs = []() -> const auto& {
        if constexpr (sizeof(Char) == 1)
            return kNarrowDigits.pairs;
        else
            return kWideDigits.pairs;
    }();
    for (const BYTE b : bytes) {
        std::memcpy(output, pairs[b], 2 * sizeof(Char));
        output += 2;
    }
}

// The byte of every pair of characters, indexed by the pair as a little-endian
// 16-bit value: (16 × first + second) modulo 256, where a character whose code has
// both bits 0x10 and 0x20 set is worth its low four bits and any other its low
// three bits plus 9.
struct PairValues {
    BYTE byteOf[65536];
};

// '7' (0x37) gives 7; 'a' (0x61) and 'A' (0x41) both give 1 + 9 = 10. There is no range check: 'g'
// (0x67) gives 16.
constexpr int DigitValue(int c) { return (c & 0x30) == 0x30 ? (c & 15) : (c & 7) + 9; }

// For "4f" the index is 0x34 | 0x66 << 8 = 0x6634 and the entry is 0x4F.
constexpr PairValues MakePairValues()
{
    PairValues values{};
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second)
            values.byteOf[first | second << 8] = static_cast<BYTE>(16 * DigitValue(first) + DigitValue(second));
    return values;
}

constexpr PairValues kPairs = MakePairValues();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pairs are looked up as little-endian values");

} // namespace

void HexEncodeInto(std::span<const BYTE> bytes, char* output)
{
    EncodeInto(bytes, output);
}

void HexEncodeInto(std::span<const BYTE> bytes, char16_t* output)
{
    EncodeInto(bytes, output);
}

std::string HexEncode(std::span<const BYTE> bytes)
{
    std::string text(HexEncodedLength(bytes.size()), '\0');
    EncodeInto(bytes, text.data());
    return text;
}

ByteBuffer HexDecode(std::string_view text)
{
    ByteBuffer result;
    result.allocate(text.size() / 2);
    // Shrinks the count when a zero byte ended the text early.
    result.resize(HexDecodeInto(text, result.data()));
    return result;
}

std::size_t HexDecodeInto(std::string_view text, BYTE* output)
{
    // Without a zero byte find returns npos and the size wins. Halving drops an odd last
    // character: five characters give two bytes.
    const std::size_t count = std::min(text.size(), text.find('\0')) / 2;
    const auto* in = reinterpret_cast<const BYTE*>(text.data());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t pair;
        // Copying the two bytes avoids a 16-bit read from an address that may be unaligned.
        std::memcpy(&pair, in + 2 * i, sizeof pair);
        output[i] = kPairs.byteOf[pair];
    }
    return count;
}

std::size_t HexStreamDecoder::Decode(std::string_view piece, BYTE* output)
{
    if (ended_) return 0;
    if (const std::size_t zero = piece.find('\0'); zero != std::string_view::npos) {
        piece = piece.substr(0, zero);
        ended_ = true;
    }
    std::size_t count = 0;
    if (holding_ && !piece.empty()) {
        held_[1] = piece.front();
        count = HexDecodeInto(std::string_view(held_, 2), output);
        piece.remove_prefix(1);
        holding_ = false;
    }
    count += HexDecodeInto(piece.substr(0, piece.size() & ~std::size_t{1}), output + count);
    if (piece.size() & 1) {
        held_[0] = piece.back();
        holding_ = true;
    }
    return count;
}

} // namespace lz
