/*
 * Checks GUID text conversion in both directions and the creation of random identifiers. One
 * constant sample serves as input when formatting and as the expected value when parsing, so a
 * field written or read in the wrong order fails in either direction. The COM functions use braced
 * text, while the Uuid functions produce bare lower-case text that the caller hands back to the
 * matching free function.
 */
#include "platform/base/bstr.h"
#include "platform/base/guid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr GUID kSample = MakeGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

TEST(GuidText, BracedUpperCaseRoundTrip)
{
    // Braced text is 32 digits, 4 hyphens and 2 braces, 38 characters; the terminator makes 39. A
    // buffer of 38 is refused with 0, and the returned length counts the terminator.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(lz::GuidToString(kSample), text);

    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &parsed), S_OK);
    EXPECT_EQ(parsed, kSample);
    IID iid{};
    ASSERT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_EQ(iid, kSample);
    GUID bare{};
    // GuidFromString also accepts text without braces, which CLSIDFromString refuses.
    ASSERT_TRUE(lz::GuidFromString(u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", bare));
    EXPECT_EQ(bare, kSample);
}

TEST(GuidText, RejectsWhatIsNotAnIdentifier)
{
    const char16_t* rejects[] = {
        u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",    // braces required
        u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",   // one digit short
        u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90}", // one digit too many
        u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",  // not a hexadecimal digit
        u"{0A1B2C3D4-E5F-6071-8293-A4B5C6D7E8F9}",  // hyphen out of place
        u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9)",
        u"",
    };
    for (const char16_t* text : rejects) {
        CLSID clsid = kSample;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << lz::Utf16ToUtf8(text);
        GUID guid{};
        // The first entry is valid for GuidFromString, so entries that do not open with a brace
        // are left out here.
        if (text[0] == u'{') {
            EXPECT_FALSE(lz::GuidFromString(text, guid)) << lz::Utf16ToUtf8(text);
        }
    }
    IID iid{};
    EXPECT_EQ(IIDFromString(u"nonsense", &iid), E_INVALIDARG);
}

TEST(Uuid, RandomVersionFourInLowerCaseText)
{
    UUID first{}, second{};
    ASSERT_EQ(UuidCreate(&first), RPC_S_OK);
    ASSERT_EQ(UuidCreate(&second), RPC_S_OK);
    EXPECT_NE(first, second);
    // The version is the top four bits of Data3 (0x4ABC >> 12 is 4). The variant is the top two
    // bits of Data4[0], binary 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(first.Data3 >> 12, 4);
    EXPECT_EQ(first.Data4[0] & 0xC0, 0x80);

    unsigned char* narrow = nullptr;
    ASSERT_EQ(UuidToStringA(&kSample, &narrow), RPC_S_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(narrow), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    // The text belongs to the caller until this call, which also sets the pointer to null.
    RpcStringFreeA(&narrow);
    EXPECT_EQ(narrow, nullptr);

    unsigned short* wide = nullptr;
    ASSERT_EQ(UuidToStringW(&kSample, &wide), RPC_S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    RpcStringFreeW(&wide);
    EXPECT_EQ(wide, nullptr);
}

} // namespace
