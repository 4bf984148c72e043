/*
 * Pins down the hexadecimal codec: the encoder's exact digits, a decoder that refuses no
 * character, and a streaming decoder held to the one-shot decoder's answer. The bytes expected of
 * odd input are written out once, in the HexDecode table; the stream test compares with HexDecode
 * instead of repeating them.
 */
#include "src/foundation/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lz {
namespace {

TEST(HexEncode, LowerCaseDigitsTwoPerByte)
{
    const BYTE bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(HexEncode(bytes), "00abff");
    EXPECT_EQ(HexEncode(std::span<const BYTE>()), "");
    // Two units for each of the three bytes and no room for a terminator, so the view below needs
    // its explicit length.
    char16_t wide[6];
    HexEncodeInto(bytes, wide);
    EXPECT_EQ(std::u16string_view(wide, 6), u"00abff");
}

TEST(HexDecode, ReadsAnyCharacterInPairs)
{
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {"4A4b", "\x4A\x4B"},
        {"abc", "\xAB"},   // a last single character is ignored
        {"zz", "\xAA"},    // no character is refused
        {"GG", "\x10"},    // 16 × 16 + 16, modulo 256
        {"", ""},
        {"a", ""},
        {"00ff\0ab"sv, "\x00\xFF"sv}, // a zero byte ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text).chars(), c.bytes) << c.text;
}

TEST(HexDecode, RoundTripsEveryByte)
{
    ByteBuffer all;
    all.allocate(256);
    for (int i = 0; i < 256; ++i) all.data()[i] = static_cast<BYTE>(i);
    EXPECT_EQ(HexDecode(HexEncode(all)), all);
}

TEST(HexStreamDecoder, PiecesOfAnySizeGiveTheWholeTextsBytes)
{
    using namespace std::string_view_literals;
    for (const std::string_view text : {"4A4b"sv, "abc"sv, "zzGG0"sv, ""sv, "00ff\0ab"sv, "0123456789abcdef01"sv}) {
        // An odd size splits pairs across calls: "4A4b" in threes arrives as "4A4" and "b", so the
        // decoder must carry the second 4 over.
        for (std::size_t piece = 1; piece <= 5; ++piece) {
            HexStreamDecoder decoder;
            std::string decoded;
            for (std::size_t at = 0; at < text.size() && !decoder.Ended(); at += piece) {
                const std::string_view part = text.substr(at, piece);
                std::vector<BYTE> out(HexStreamDecoder::Capacity(part.size()));
                decoded.append(reinterpret_cast<const char*>(out.data()), decoder.Decode(part, out.data()));
            }
            EXPECT_EQ(decoded, HexDecode(text).chars()) << text << " in pieces of " << piece;
        }
    }
}

} // namespace
} // namespace lz
