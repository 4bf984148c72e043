// The one reader of element headers: what it reads, and that bytes ending early
// are CRYPT_E_ASN1_EOD (the decoders above report the code as it is).
#include "platform/crypt/asn1/der_header.h"

#include "platform/crypt/errors.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <vector>

using lz::crypt::Asn1Header;
using lz::crypt::DerContent;
using lz::crypt::DerElementSize;
using lz::crypt::ReadAsn1Header;

namespace {

// Builds 132 bytes: the header 30 81 80, where 0x81 says one length octet follows and 0x80 gives
// 128 content bytes, then 0x81 = 129 zero bytes. The element ends after 3 + 128 = 131, so one byte
// is left over and a reader that took everything after the header as content would report 129.
std::vector<BYTE> LongSequence()
{
    std::vector<BYTE> bytes = {0x30, 0x81, 0x80};
    bytes.resize(bytes.size() + 0x81);
    return bytes;
}

TEST(DerHeader, ReadsTagClassAndSizes)
{
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        Asn1Header expected;
    };
    const std::vector<Case> cases = {
        {"a primitive INTEGER", {0x02, 0x01, 0x05}, {V_ASN1_INTEGER, V_ASN1_UNIVERSAL, false, false, 2, 1}},
        {"a SEQUENCE with a long-form length, bytes after it",
         LongSequence(),
         {V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, false, 3, 0x80}},
        {"a context-specific constructed [0]", {0xA0, 0x00}, {0, V_ASN1_CONTEXT_SPECIFIC, true, false, 2, 0}},
        {"BER's indefinite length", {0x30, 0x80, 0x00, 0x00}, {V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, true, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 1 so that the check for 0 shows the reader writes the code on success too,
        // rather than leaving the caller's value in place.
        DWORD error = 1;
        const auto header = ReadAsn1Header(c.bytes, error);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(header->tag, c.expected.tag);
        EXPECT_EQ(header->tagClass, c.expected.tagClass);
        EXPECT_EQ(header->constructed, c.expected.constructed);
        EXPECT_EQ(header->indefinite, c.expected.indefinite);
        EXPECT_EQ(header->headerSize, c.expected.headerSize);
        EXPECT_EQ(header->contentSize, c.expected.contentSize);
    }
}

TEST(DerHeader, BytesEndingEarlyAreEodAndLeaveNoOpenSslError)
{
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DWORD error;
    };
    // The second row's 0x82 announces two length octets and only one is there; the third announces
    // 5 content bytes and holds 2. Both must give the same code as no bytes at all.
    const std::vector<Case> cases = {
        {"no bytes", {}, CRYPT_E_ASN1_EOD},
        {"the length octets cut off", {0x30, 0x82, 0x01}, CRYPT_E_ASN1_EOD},
        {"content longer than the bytes", {0x04, 0x05, 0x01, 0x02}, CRYPT_E_ASN1_EOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        EXPECT_FALSE(ReadAsn1Header(c.bytes, error).has_value());
        EXPECT_EQ(error, c.error);
        // OpenSSL's error queue belongs to the thread and outlives the call, so an entry left here
        // would surface later as somebody else's failure. Peeking does not remove it, so a
        // leftover would fail the following rows as well.
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

TEST(DerHeader, ElementSizeRefusesIndefiniteLengthsAndContentIsTheBodyOnly)
{
    DWORD error = 0;
    // Two header bytes and three of content make 5; the trailing 0xFF belongs to neither the size
    // nor the content.
    const std::vector<BYTE> sequence = {0x30, 0x03, 0x02, 0x01, 0x07, 0xFF};
    EXPECT_EQ(DerElementSize(sequence, error), std::optional<std::size_t>(5));
    const auto content = DerContent(sequence);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::vector<BYTE>(content->begin(), content->end()), (std::vector<BYTE>{0x02, 0x01, 0x07}));

    // The header reader accepts these same bytes in the first test, so the refusal is made by the
    // functions that need a definite length.
    const std::vector<BYTE> indefinite = {0x30, 0x80, 0x00, 0x00};
    EXPECT_FALSE(DerElementSize(indefinite, error).has_value());
    EXPECT_EQ(error, CRYPT_E_ASN1_CORRUPT);
    EXPECT_FALSE(DerContent(indefinite).has_value());
}

} // namespace
