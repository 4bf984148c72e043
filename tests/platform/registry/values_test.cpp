// Typed values: round trips, sizes and buffers, names, and the ANSI forms.
#include <cstring>

#include "tests/platform/registry/registry_fixture.h"

namespace lz::test {
namespace {

using ValuesTest = FreshHives;
using Bytes = std::vector<BYTE>;

// The text's UTF-16 units as raw bytes: "abc" gives 6 bytes, or 8 when terminated.
Bytes BytesOf(std::u16string_view text, bool terminated)
{
    Bytes bytes(reinterpret_cast<const BYTE*>(text.data()),
                reinterpret_cast<const BYTE*>(text.data() + text.size()));
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Reads a value with its type. A failure shows as a single odd byte, 0xEE when the size query
// failed and 0xEF when the read did, so a mismatch tells which call went wrong.
Bytes Query(HKEY key, const char16_t* name, DWORD& type)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {0xEE};
    Bytes data(size);
    // For a value of no bytes data() may be null, which turns this into a second size query; that
    // succeeds too and leaves the result empty.
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {0xEF};
    data.resize(size);
    return data;
}

// Writes the whole set before reading any of it back, so a write that disturbed a neighbouring
// value would show up as well.
TEST_F(ValuesTest, EveryTypeRoundTripsItsBytes)
{
    const std::uint64_t qword = 0x1122334455667788ull;
    const DWORD dword = 0xDEADBEEF;
    // The multi-string needs its explicit length: 3 + 1 + 3 + 1 + 1 = 9 units, where a plain
    // literal would stop at the first zero. The last row holds text without a terminator, which
    // must come back as it went in.
    const struct {
        const char16_t* name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {u"sz", REG_SZ, BytesOf(u"text", true)},
        {u"expand", REG_EXPAND_SZ, BytesOf(u"%HOME%\\x", true)},
        {u"multi", REG_MULTI_SZ, BytesOf(std::u16string(u"one\0two\0\0", 9), false)},
        {u"dword", REG_DWORD, Bytes(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword + 1))},
        {u"qword", REG_QWORD, Bytes(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword + 1))},
        {u"binary", REG_BINARY, Bytes{0x00, 0xFF, 0x00, 0x7F}},
        {u"none", REG_NONE, Bytes{}},
        {u"empty binary", REG_BINARY, Bytes{}},
        {u"unterminated", REG_SZ, BytesOf(u"abc", false)},
    };
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        OpenKey key;
        ASSERT_EQ(Create(hive, u"Software\\Types", key), ERROR_SUCCESS);
        // The rows without data may pass a null pointer here, which is accepted because the size
        // is 0; null with a size of 4 is refused in BufferSizes.
        for (const auto& c : cases)
            ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                      ERROR_SUCCESS);
        for (const auto& c : cases) {
            // 99 is the type of none of the rows, so a query that left the type unset would fail
            // even for REG_NONE.
            DWORD type = 99;
            EXPECT_EQ(Query(key, c.name, type), c.data) << "no terminator is added to text stored without one";
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST_F(ValuesTest, BufferSizes)
{
    OpenKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Sizes", key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, u"v", u"hello"), ERROR_SUCCESS); // 12 bytes with the terminator

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS) << "no buffer: size only";
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, REG_SZ);

    BYTE buffer[16];
    std::memset(buffer, 0xAA, sizeof buffer);
    // One byte short of the 12 needed. The call must fail yet still report the full size and the
    // type, so the type is cleared first to prove that this call set it.
    size = 11;
    type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, REG_SZ);
    // An exact fit is enough; no spare byte is asked for.
    size = 12;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"hello");
    // The value fills bytes 0 to 11, so byte 12 is the first that must still hold the fill
    // pattern.
    EXPECT_EQ(buffer[12], 0xAA) << "nothing is written past the value";

    // A buffer without a size is refused, since its capacity is unknown. Likewise a null pointer
    // that claims to hold 4 bytes.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << "a value can be asked for without a size";

    // Two units hold "v" and its terminator exactly, while 4 bytes are too few for the 12 of data.
    // The call fails for the data alone, and the name must still be filled in.
    char16_t name[2];
    DWORD nameSize = 2, dataSize = 4;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, &type, buffer, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 12u);
    EXPECT_EQ(std::u16string(name), u"v") << "the name fitted though the data did not";
}

TEST_F(ValuesTest, NamesAreCaseInsensitiveAndNullIsTheDefaultValue)
{
    OpenKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Names", key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    // Replaces the data of the value above instead of adding a second one; the spelling of the
    // first write is the one that enumeration returns.
    ASSERT_EQ(SetText(key, u"THREADINGMODEL", u"Both"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, u"threadingmodel"), u"Both");
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"ThreadingModel"});

    // Null and the empty string name the same value. Each write is read back through the other
    // spelling to prove it.
    ASSERT_EQ(SetText(key, nullptr, u"default"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, u""), u"default");
    ASSERT_EQ(SetText(key, u"", u"again"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, nullptr), u"again");
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"threadingMODEL"), ERROR_SUCCESS);
    // Holds only if the deletions above matched the default value and the differently cased name;
    // the key is then empty for the next check.
    EXPECT_TRUE(ValueNames(key).empty());

    // Case folding reaches beyond ASCII.
    ASSERT_EQ(SetText(key, u"Ärger", u"x"), ERROR_SUCCESS);
    // Ä and ä must match just as the ASCII letters do, which folding A to Z alone would not
    // achieve.
    EXPECT_EQ(QueryText(key, u"äRGER"), u"x");
}

// Writes through the ANSI functions and reads through the wide ones, then the reverse, on two
// handles to the same key. Names, text and sizes are converted on the way, while numbers pass
// through as they are.
TEST_F(ValuesTest, AnsiFormsConvertNamesAndTextThroughTheCodePage)
{
    const char gbkChinese[] = "\xD6\xD0\xCE\xC4"; // 中文 in code page 936
    const char gbkRegistry[] = "\xD7\xA2\xB2\xE1\xB1\xED"; // 注册表
    const std::string ansiPath = std::string("Software\\") + gbkChinese;

    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ansiPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    // Takes over the handle, which is closed at the end of the scope.
    OpenKey ansiKey(raw);
    // Text without a terminator, as enrollment records are written.
    ASSERT_EQ(RegSetValueExA(ansiKey, gbkRegistry, 0, REG_SZ, reinterpret_cast<const BYTE*>(gbkChinese), 4),
              ERROR_SUCCESS);
    // 5 bytes: two characters of two bytes each and the literal's terminator. The write above
    // passes 4 and so leaves the terminator out.
    ASSERT_EQ(RegSetValueExA(ansiKey, "Terminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(gbkChinese), 5),
              ERROR_SUCCESS);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(ansiKey, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);

    OpenKey wideKey;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\中文", wideKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    DWORD type = 0;
    // The 4 ANSI bytes are stored as two UTF-16 units, also 4 bytes, with no terminator added; the
    // next value has three units because its terminator was converted along.
    EXPECT_EQ(Query(wideKey, u"注册表", type), BytesOf(u"中文", false));
    EXPECT_EQ(Query(wideKey, u"Terminated", type), BytesOf(u"中文", true));
    ASSERT_EQ(SetText(wideKey, u"Wide", u"注册表"), ERROR_SUCCESS);

    // Expected bytes in the code page. "Wide" was stored as 8 bytes of UTF-16 but must read as 7:
    // three characters of two bytes and a one-byte terminator. The number's length is given
    // because its bytes contain zeros.
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {gbkRegistry, std::string(gbkChinese, 4)},
        {"Terminated", std::string(gbkChinese, 5)},
        {"Wide", std::string(gbkRegistry, sizeof gbkRegistry)},
        {"Number", std::string("\x07\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        DWORD size = 0;
        ASSERT_EQ(RegQueryValueExA(ansiKey, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.expected.size()) << "the size is the ANSI text's";
        std::string data(size, '\0');
        // One byte too few. The failing call writes the needed size into this copy, so size itself
        // stays right for the full read below.
        DWORD small = size - 1;
        EXPECT_EQ(RegQueryValueExA(ansiKey, c.name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &small),
                  ERROR_MORE_DATA);
        EXPECT_EQ(small, size);
        ASSERT_EQ(RegQueryValueExA(ansiKey, c.name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(data, c.expected);
    }
    // Deletes by the ANSI name and path what the wide functions see under the Chinese ones; the
    // check that follows opens the path anew.
    EXPECT_EQ(RegDeleteValueA(ansiKey, gbkRegistry), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ansiPath.c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\中文"));
}

} // namespace
} // namespace lz::test
