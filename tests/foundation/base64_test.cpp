/*
 * Checks Base64 encoding and decoding against fixed texts, against OpenSSL and against each other.
 * Encoding must give one unbroken line, the same in narrow and wide characters. Decoding has two
 * forms: the default one stops after a padded group, while WholeText carries on and counts pads as
 * zero bits. The piecewise decoder is compared with the default form, so the table that pins that
 * form also covers the decoder's expected results.
 */
#include "src/foundation/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace lz {
namespace {

// The span borrows the text's memory, so the text must outlive it. A plain literal passed here
// ends at its first zero byte.
std::span<const BYTE> Bytes(std::string_view text)
{
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

TEST(Base64Encode, GroupsPadsAndOneLine)
{
    EXPECT_EQ(Base64Encode(Bytes("A")), "QQ==");
    EXPECT_EQ(Base64Encode(Bytes("AB")), "QUI=");
    EXPECT_EQ(Base64Encode(Bytes("ABC")), "QUJD");
    EXPECT_EQ(Base64Encode(Bytes("")), "");
    const std::string hundred(100, '\xfb');
    const std::string text = Base64Encode(Bytes(hundred));
    // 100 bytes make 33 full groups and one of a single byte, so 34 groups of four characters, 136
    // in all.
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64Encode, AgreesWithOpenSslAndTheWideForm)
{
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 200; ++length) {
        std::vector<BYTE> bytes(length);
        for (auto& b : bytes) b = static_cast<BYTE>(random());
        // EVP_EncodeBlock also writes a terminating zero, hence the extra character. Its return
        // value leaves the zero out, and resizing to it drops the spare place.
        std::string reference(Base64EncodedLength(length) + 1, '\0');
        reference.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(reference.data()), bytes.data(), static_cast<int>(length))));
        const std::string narrow = Base64Encode(bytes);
        ASSERT_EQ(narrow, reference) << "length " << length;
        std::u16string wide(narrow.size(), u'\0');
        // Base64EncodeInto gets a bare pointer and no size, so the destination has to be given its
        // full length beforehand.
        Base64EncodeInto(bytes, wide.data());
        ASSERT_EQ(wide, std::u16string(narrow.begin(), narrow.end()));
    }
}

struct DecodeCase {
    std::string_view text;
    std::string_view stopping;
    std::string_view wholeText;
};

TEST(Base64Decode, StoppingAndWholeTextForms)
{
    using namespace std::string_view_literals;
    // In "QQ==QUJD" the default form ends after "A", while WholeText reads the pads as zeros,
    // giving A, 0, 0 and then "ABC". An incomplete last group, as in "QUJDRA", is dropped by the
    // default form and yields "D" in the other. In "=UJD" the values 0, 20, 9, 3 make the bytes 01
    // 42 43. Expected texts with zero bytes need the sv suffix, or they would be cut short.
    const DecodeCase cases[] = {
        {"QUJD\r\nREVG", "ABCDEF", "ABCDEF"},
        {"QUJDRA", "ABC", "ABCD"},
        {"QQ==QUJD", "A", "A\0\0ABC"sv},
        {"QUJD-", "ABC", "ABC"},
        {"", "", ""},
        {"QUI=QUJD", "AB", "AB\0ABC"sv},
        // A pad in the first or second place counts as zero and does not stop.
        {"=UJDQUJD", "\x01" "BCABC", "\x01" "BCABC"},
        // Blanks, tabs and bytes from 0x80 up are skipped anywhere.
        {"Q U\tJ\xe4" "DQ\xffUJD", "ABCABC", "ABCABC"},
        // A zero byte ends the text.
        {"QUJD\0REVG"sv, "ABC", "ABC"},
        // Long runs take the fast path; a break inside one falls back and resumes.
        {"QUJDREVGR0hJSktM\nTU5PUFFSU1RVVldY", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"QUJDREVGR0hJSktMTU5PUFFS=", "ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOPQR\0"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(c.text).chars(), c.stopping) << c.text;
        EXPECT_EQ(Base64Decode(c.text, Base64Form::WholeText).chars(), c.wholeText) << c.text;
    }
}

// Cut into pieces of any size, a text decodes to the bytes of one call over it.
TEST(Base64StoppingDecoder, PiecesOfAnySizeGiveTheWholeTextsBytes)
{
    using namespace std::string_view_literals;
    const std::string_view texts[] = {
        "QUJD\r\nREVG",  "QUJDRA",        "QQ==QUJD",          "QUI=QUJD",
        "=UJDQUJD",       "Q U\tJ\xe4" "DQ\xffUJD", "QUJD\0REVG"sv, "QUJDREVGR0hJSktM\nTU5PUFFSU1RVVldY",
        "QUJDREVGR0hJSktMTU5PUFFS=",                     "",
    };
    for (const std::string_view text : texts) {
        // Pieces of 1 to 7 characters are both shorter and longer than a group of four, so groups
        // get split at each of their inner places.
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            Base64StoppingDecoder decoder;
            std::string decoded;
            for (std::size_t at = 0; at < text.size() && !decoder.Ended(); at += piece) {
                const std::string_view part = text.substr(at, piece);
                // Characters held back from earlier pieces can complete a group now: with pieces
                // of one, the fourth call delivers all three bytes. The room needed therefore
                // comes from Capacity and not from this part's length alone.
                std::vector<BYTE> out(Base64StoppingDecoder::Capacity(part.size()));
                decoded.append(reinterpret_cast<const char*>(out.data()), decoder.Decode(part, out.data()));
            }
            EXPECT_EQ(decoded, Base64Decode(text).chars()) << text << " in pieces of " << piece;
        }
    }
}

TEST(Base64Decode, RoundTripsWithLineBreaksInBothForms)
{
    std::mt19937 random(11);
    // 57 bytes encode to exactly 76 characters, one full line below, and 58 bytes to 80, which
    // spills into a second line.
    for (std::size_t length : {1u, 2u, 3u, 47u, 57u, 58u, 1000u, 4099u}) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::string encoded = Base64Encode(Bytes(bytes));
        std::string broken;
        for (std::size_t i = 0; i < encoded.size(); i += 76) broken += encoded.substr(i, 76) + "\r\n";
        for (const std::string& text : {encoded, broken}) {
            EXPECT_EQ(Base64Decode(text).chars(), bytes) << length;
            EXPECT_EQ(Base64Decode(text, Base64Form::WholeText).chars(), bytes) << length;
        }
    }
}

} // namespace
} // namespace lz
