/*
 * Checks the length-prefixed text type at two levels: first the raw allocation functions, then the
 * owning class and the UTF-8 and UTF-16 conversions built around it. The raw tests free what they
 * allocate themselves, while the class tests leave that to the owner. Lengths are the common
 * thread: a text may contain zero units, so its size comes from the stored prefix and not from a
 * search for the terminator. The conversion tests add how malformed input is replaced instead of
 * being rejected.
 */
#include "platform/base/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::uint32_t StoredByteCount(BSTR text)
{
    // The prefix is the four bytes just before the first character and counts bytes, not units. It
    // is copied out with memcpy to avoid reading it through a pointer of another type.
    std::uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(text) - 4, 4);
    return count;
}

TEST(Bstr, LengthsPrefixAndTerminator)
{
    struct Case {
        std::u16string text;
        UINT length;
    };
    const Case cases[] = {
        {u"", 0},
        {u"abc", 3},
        {std::u16string(u"a\0b\0", 4), 4}, // embedded and trailing zero units are part of the text
        {u"\u4E2D\u6587", 2},
    };
    for (const auto& c : cases) {
        BSTR text = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), c.length);
        EXPECT_EQ(SysStringByteLen(text), c.length * 2);
        EXPECT_EQ(StoredByteCount(text), c.length * 2);
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text);
        // The terminator lies one past the counted length, so a text of three units occupies four.
        EXPECT_EQ(text[c.length], u'\0');
        SysFreeString(text);
    }
}

TEST(Bstr, NullAndZeroFilledForms)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    // The bound is inclusive on purpose: indexes 0 to 2 are the requested units and index 3 is the
    // terminator.
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeros[i], 0);
    SysFreeString(zeros);

    // SysAllocString stops at the first zero unit.
    BSTR shortText = SysAllocString(u"ab\0cd");
    EXPECT_EQ(SysStringLen(shortText), 2u);
    SysFreeString(shortText);
}

TEST(Bstr, OddByteCountKeepsBytesAndEndsInZeroUnit)
{
    BSTR text = SysAllocStringByteLen("xyz", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringByteLen(text), 3u);
    // Three bytes hold one whole unit, as 3 / 2 rounds down to 1; the odd byte is visible through
    // the byte length alone.
    EXPECT_EQ(SysStringLen(text), 1u);
    EXPECT_EQ(std::memcmp(text, "xyz", 3), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(text)[3], 0);
    EXPECT_EQ(reinterpret_cast<const char*>(text)[4], 0);
    SysFreeString(text);
}

TEST(Bstr, ReAllocateFromItsOwnText)
{
    BSTR text = SysAllocString(u"hello world");
    // The new text lies inside the one being replaced, so its units must be copied before the old
    // block goes away. Starting at 6 and taking 5 picks "world".
    ASSERT_TRUE(SysReAllocStringLen(&text, text + 6, 5));
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"world");
    SysFreeString(text);
    EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

TEST(Bstr, OwnerCopiesMovesAndHandsOutSlot)
{
    const std::u16string withZero(u"a\0b", 3);
    lz::Bstr original(withZero);
    lz::Bstr copy = original;
    // Different pointers show that the copy has its own allocation, so both owners can free
    // theirs.
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(copy.view(), withZero);

    lz::Bstr moved = std::move(copy);
    // A move hands over the allocation and leaves the source null, which still counts as empty.
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.view(), withZero);

    *moved.out() = SysAllocString(u"new");
    // The slot from out() took the place of the earlier text, and the owner now reads the new one.
    EXPECT_EQ(moved.view(), u"new");
    EXPECT_EQ(lz::Bstr::FromUtf8("\xE4\xB8\xAD").view(), u"\u4E2D");
    EXPECT_EQ(lz::Bstr(u"\u00E9").utf8(), "\xC3\xA9");
}

TEST(Bstr, Utf8AndUtf16Conversions)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case both[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : both) {
        // Well-formed text must survive in both directions, including the embedded zero and the
        // pair of surrogates that becomes four bytes.
        EXPECT_EQ(lz::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(lz::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }

    // Broken UTF-8: one U+FFFD per longest valid beginning of a sequence.
    const Case invalid8[] = {
        {"\x80", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
        {"\xE4\xB8", u"\uFFFD"},                // cut short at the end
        {"\xE4\xB8x", u"\uFFFDx"},              // cut short before another character
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    // Checked in one direction only, since U+FFFD does not lead back to the broken bytes. The
    // input is printed in escaped form because it is not valid text.
    for (const auto& c : invalid8) EXPECT_EQ(lz::Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);

    // Unpaired surrogates have no UTF-8 form.
    EXPECT_EQ(lz::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    // A low surrogate on its own is replaced just like the high one above, by the three bytes of
    // U+FFFD.
    EXPECT_EQ(lz::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

} // namespace
