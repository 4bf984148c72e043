/*
 * Checks conversion between UTF-16 and byte code pages, from the Windows-style calls up to the
 * whole-string and path helpers. Most cases go through two local helpers that measure first and
 * convert second, so the promised size is checked against the written size each time. The
 * remaining cases cover replacement of unmappable text, buffer limits, invalid arguments and a
 * code page configured in the registry.
 */
#include "platform/codepage/codepage.h"

#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Measures with a null buffer, then converts into a string of exactly that size; both calls must
// report the same count. The length is explicit, so no terminator is counted. If measuring returns
// 0 the result is empty, and the caller's comparison has to reveal the failure.
std::string Narrow(UINT codePage, std::u16string_view text, BOOL* usedDefault = nullptr, const char* defaultChar = nullptr)
{
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, defaultChar, usedDefault);
    std::string out(static_cast<std::size_t>(needed), '\0');
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), needed, defaultChar, usedDefault),
              needed);
    return out;
}

// The same two steps the other way. Sizes here are UTF-16 units, so a character outside the basic
// plane takes two.
std::u16string Widen(UINT codePage, std::string_view text)
{
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), needed), needed);
    return out;
}

TEST(CodePage, AnsiIsGbkByDefault)
{
    EXPECT_EQ(GetACP(), 936u);
}

TEST(CodePage, RoundTrips)
{
    struct Case {
        UINT codePage;
        std::u16string wide;
        std::string narrow;
    };
    // The row with zeros gives its lengths explicitly, because a plain literal would end at the
    // first zero. Its four units become five bytes, since the Chinese character takes two.
    const Case cases[] = {
        {CP_ACP, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
        {936, u"ab\u4E2D", "ab\xD6\xD0"},
        {CP_ACP, std::u16string(u"a\0\u4E2D\0", 4), std::string("a\0\xD6\xD0\0", 5)}, // zero units are characters
        {CP_UTF8, u"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80"},
        {1252, u"caf\u00E9", "caf\xE9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(c.codePage, c.wide), c.narrow) << c.codePage;
        EXPECT_EQ(Widen(c.codePage, c.narrow), c.wide) << c.codePage;
    }
}

TEST(CodePage, LongTextsThatGrowOnTheWay)
{
    // Four bytes a character in GB18030; more than the first guess of two.
    const std::u16string thai(1000, u'\u0E01');
    // 54936 is GB18030, so 1000 characters at four bytes each give 4000 bytes.
    const std::string narrow = Narrow(54936, thai);
    EXPECT_EQ(narrow.size(), 4000u);
    EXPECT_EQ(Widen(54936, narrow), thai);
    BOOL usedDefault = FALSE;
    // GBK has no Thai letters, so each one becomes a single '?' and the length stays 1000.
    EXPECT_EQ(Narrow(CP_ACP, thai, &usedDefault), std::string(1000, '?'));
    // 0xFF cannot start a GBK character, so each byte is replaced on its own: 3000 bytes give 3000
    // units.
    EXPECT_EQ(Widen(CP_ACP, std::string(3000, '\xFF')), std::u16string(3000, u'\uFFFD'));
}

TEST(CodePage, UnmappableCharactersBecomeTheDefault)
{
    BOOL usedDefault = FALSE;
    // A Thai letter and a character outside the basic plane (one '?' for its surrogate pair).
    EXPECT_EQ(Narrow(CP_ACP, u"a\u0E01b\U0001F600", &usedDefault), "a?b?");
    EXPECT_TRUE(usedDefault);
    // The flag is still TRUE from the call before, so this shows that a clean conversion resets it
    // to FALSE.
    EXPECT_EQ(Narrow(CP_ACP, u"\u4E2D", &usedDefault), "\xD6\xD0");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(Narrow(CP_ACP, u"x\u0E01", nullptr, "*"), "x*");
    // An unpaired surrogate cannot be written either.
    EXPECT_EQ(Narrow(CP_ACP, std::u16string(1, char16_t(0xD800)) + u"z", &usedDefault), "?z");
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters)
{
    // 0x81 expects a trail byte of at least 0x40. The space is 0x20, so the lead byte alone is
    // replaced and the space survives.
    EXPECT_EQ(Widen(CP_ACP, "\x81 x"), u"\uFFFD x"); // a lead byte without its trail
    EXPECT_EQ(Widen(CP_ACP, "ok\xD6"), u"ok\uFFFD");  // cut short at the end
    // 0xC3 opens a two-byte sequence, but '(' is no continuation byte and is kept as text.
    EXPECT_EQ(Widen(CP_UTF8, "\xC3("), u"\uFFFD(");
}

TEST(CodePage, TerminatorAndBufferRules)
{
    // Length -1 counts the terminator.
    char out[8];
    // Two bytes for the character and one for the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D", -1, out, sizeof out, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out), "\xD6\xD0");
    char16_t wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xD6\xD0", -1, wide, 8), 2);
    EXPECT_EQ(std::u16string(wide), u"\u4E2D");

    SetLastError(0);
    // The text needs four bytes and the buffer has three. The result is 0, not the number of bytes
    // that would have fitted.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D\u6587", 2, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    BOOL usedDefault;
    struct Call {
        const char* what;
        int result;
    };
    // The calls run in order while the array is built. The last-error check after the loop
    // therefore sees what they left behind, no longer the ERROR_INSUFFICIENT_BUFFER from above.
    const Call invalid[] = {
        {"null text", WideCharToMultiByte(CP_ACP, 0, nullptr, 3, out, 8, nullptr, nullptr)},
        {"zero length", WideCharToMultiByte(CP_ACP, 0, u"a", 0, out, 8, nullptr, nullptr)},
        {"null output with a size", MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 8)},
        {"UTF-8 with a default", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &usedDefault)},
        {"unknown code page", MultiByteToWideChar(12345, 0, "a", 1, wide, 8)},
    };
    for (const auto& call : invalid) EXPECT_EQ(call.result, 0) << call.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, PathsPassBetweenAnsiAndTheFileSystem)
{
    EXPECT_EQ(lz::AnsiPathToFileSystem("/tmp/\xD6\xD0\xCE\xC4.txt"), "/tmp/\xE4\xB8\xAD\xE6\x96\x87.txt");
    EXPECT_EQ(lz::FileSystemPathToAnsi("/tmp/\xE4\xB8\xAD\xE6\x96\x87.txt"), "/tmp/\xD6\xD0\xCE\xC4.txt");
    // The Thai letter has no GBK form, so this path cannot be converted back to the original name.
    EXPECT_EQ(lz::FileSystemPathToAnsi("/tmp/\xE0\xB8\x81"), "/tmp/?");
}

// The code page is read once per process, so this runs in a fresh one.
TEST(CodePageDeathTest, ConfiguredCodePageIsRead)
{
    // The threadsafe style starts the test program again for the child. A plain fork would inherit
    // a code page that this process has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 2 if the key cannot be created, 1 if the conversion is wrong and 0 on
    // success. The value must be written before the first use of the code page. Its size includes
    // the terminator: five units, ten bytes.
    EXPECT_EXIT(
        {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                                nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
                std::exit(2);
            const char16_t value[] = u"1252";
            RegSetValueExW(key, u"ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
            RegCloseKey(key);
            char out[4] = {};
            const int n = WideCharToMultiByte(CP_ACP, 0, u"\u00E9", 1, out, 4, nullptr, nullptr);
            std::exit(GetACP() == 1252 && n == 1 && out[0] == '\xE9' ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

TEST(AnsiToUtf16, ConvertsWholeTextsBothWays)
{
    // The digit is written as \x31 because a plain 1 after \xD0 would be read as part of that
    // hexadecimal escape.
    EXPECT_EQ(lz::AnsiToUtf16("\xD6\xD0\x31", 936), u"\u4E2D1");
    EXPECT_EQ(lz::Utf16ToAnsi(u"\u4E2D1", 936), "\xD6\xD0\x31");
    EXPECT_EQ(lz::Utf16ToAnsi(u"a\u0E01b", 936), "a?b") << "a character GBK cannot hold";
    EXPECT_EQ(lz::AnsiToUtf16(std::string_view("a\0b", 3), 936), std::u16string(u"a\0b", 3)) << "zeros are text";
    EXPECT_EQ(lz::AnsiToUtf16("x", 1), u"") << "no such code page";
}
