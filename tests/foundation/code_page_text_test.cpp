/*
 * Checks the conversions between UTF-16 text and narrow bytes, in the ANSI code page and in UTF-8,
 * with the treatment of unmappable characters, embedded zeros and absent text.
 */
#include "src/foundation/code_page_text.h"

#include <gtest/gtest.h>

namespace lz {
namespace {

using namespace std::string_view_literals;

// The ANSI code page of a fresh profile is 936 (GBK).
TEST(CodePageText, NarrowAnsiIsGbkAndWidensBack)
{
    const ByteBuffer narrow = NarrowAnsi(u"中文 ok");
    EXPECT_EQ(narrow.chars(), "\xD6\xD0\xCE\xC4 ok");
    EXPECT_EQ(WidenAnsi(narrow).view(), u"中文 ok");
    EXPECT_EQ(WidenAnsi("\xD6\xD0\xCE\xC4").view(), u"中文");
}

TEST(CodePageText, NarrowUtf8)
{
    EXPECT_EQ(NarrowUtf8(u"é").chars(), "\xC3\xA9");
    // The same letter has a two-byte code in GBK that differs from its UTF-8 bytes, so a mix-up of
    // the two conversions shows here.
    EXPECT_EQ(NarrowAnsi(u"é").chars(), "\xA8\xA6");
}

TEST(CodePageText, CharactersOutsideTheCodePageBecomeItsDefaultCharacter)
{
    EXPECT_EQ(NarrowAnsi(u"aกb").chars(), "a?b");
}

TEST(CodePageText, EmbeddedZerosSurviveTheCountedFormsOnly)
{
    // The sv suffix makes the length 3, so the zero is part of the string.
    const Bstr withZero(u"a\0b"sv);
    EXPECT_EQ(NarrowAnsi(withZero.get()).chars(), "a\0b"sv);
    EXPECT_EQ(NarrowAnsiText(withZero.get()), "a");
    EXPECT_EQ(WidenAnsi("a\0b", 3).view(), u"a\0b"sv);
    EXPECT_EQ(WidenAnsi("a\0b").view(), u"a");
}

TEST(CodePageText, AbsentTextIsEmpty)
{
    EXPECT_TRUE(NarrowAnsi(static_cast<BSTR>(nullptr)).empty());
    EXPECT_TRUE(NarrowUtf8(static_cast<BSTR>(nullptr)).empty());
    EXPECT_TRUE(WidenAnsi(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(WidenAnsi(ByteBuffer()).empty());
}

} // namespace
} // namespace lz
