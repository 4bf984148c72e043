/*
 * Translates registry types and data between raw bytes and text. ParseType and ParseData turn
 * command-line words into a type number and the bytes to store; DisplayData and ExportLine turn
 * stored bytes back into text for reading or for an export line. String data is handled as UTF-16
 * units, numbers as little-endian bytes, and whatever fits no special form is shown as
 * hexadecimal. The functions keep no state between calls.
 */
#include "tools/lzreg/value_text.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lzreg/text.h"

namespace lzreg {

namespace {

// Serves both directions, TypeName and ParseType. The names must stay in capitals, because
// ParseType raises only its input before comparing.
const struct {
    DWORD type;
    std::string_view name;
} kTypes[] = {
    {REG_NONE, "REG_NONE"},         {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},     {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Adds the terminating zero that stored strings carry: "AB" becomes 6 bytes, the last two of them
// zero.
std::vector<BYTE> TextBytes(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
    return bytes;
}

// Copies rather than casts, since a byte buffer need not be aligned for char16_t. An odd last byte
// is dropped: 5 bytes give 2 units.
std::u16string BytesText(const std::vector<BYTE>& data)
{
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    return text;
}

// Strings of a string value: one for REG_SZ (up to its first zero), the list for REG_MULTI_SZ.
std::vector<std::u16string> Strings(DWORD type, const std::vector<BYTE>& data)
{
    const std::u16string text = BytesText(data);
    std::vector<std::u16string> strings;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        // An empty string closes a REG_MULTI_SZ list, so a, 0, b, 0, 0 yields "a" and "b". For the
        // single-string types an empty string is a real result and is kept.
        if (end == start && type == REG_MULTI_SZ) break;
        strings.push_back(text.substr(start, end - start));
        if (type != REG_MULTI_SZ) break;
        start = end + 1;
    }
    return strings;
}

// Accepts the whole text or nothing. Without 0x the base is 10 even after a leading zero, so "010"
// is ten.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t limit)
{
    const std::string copy(text);
    // strtoull would skip leading blanks and accept a sign, even wrapping "-1" round to the
    // largest value, so these are refused beforehand.
    if (copy.empty() || copy[0] == '-' || copy[0] == '+' || std::isspace(static_cast<unsigned char>(copy[0])))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
    const unsigned long long value = std::strtoull(copy.c_str(), &end, hex ? 16 : 10);
    // errno catches numbers beyond 64 bits, *end catches trailing characters, and limit narrows
    // the range for REG_DWORD. A bare "0x" is read as decimal, stops at the x and fails here.
    if (errno != 0 || !end || *end != '\0' || value > limit) return std::nullopt;
    return value;
}

// The separator also selects the letter case: bytes 0A FF become "0AFF" without one and "0a,ff"
// with a comma.
std::string Hex(const std::vector<BYTE>& data, const char* separator)
{
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i && separator) text += separator;
        std::snprintf(digits, sizeof digits, separator ? "%02x" : "%02X", data[i]);
        text += digits;
    }
    return text;
}

// Escaping byte by byte is sound in UTF-8, where the bytes of a multibyte character are all 0x80
// or above and cannot equal a quote or backslash.
std::string Quoted(std::u16string_view text)
{
    std::string quoted = "\"";
    for (char c : Narrow(text)) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// A type outside the table still gets a printable name, such as REG_TYPE_5, but ParseType does not
// take that form back.
std::string TypeName(DWORD type)
{
    for (const auto& known : kTypes)
        if (known.type == type) return std::string(known.name);
    return "REG_TYPE_" + std::to_string(type);
}

std::optional<DWORD> ParseType(std::string_view name)
{
    for (const auto& known : kTypes) {
        if (known.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == known.name[i];
        if (same) return known.type;
    }
    return std::nullopt;
}

// Writes reason only when it returns nothing.
std::optional<std::vector<BYTE>> ParseData(DWORD type, std::string_view text, std::string& reason)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return TextBytes(Widen(text));
    case REG_MULTI_SZ: {
        std::u16string joined;
        std::size_t start = 0;
        // The two characters \0 in the text end one string and start the next. Given a\0b, this
        // appends a, 0, b, 0; the line after the loop adds the closing zero, for 5 units or 10
        // bytes. Empty text skips the loop and leaves just the closing zero.
        while (start <= text.size() && !text.empty()) {
            std::size_t end = text.find("\\0", start);
            if (end == std::string_view::npos) end = text.size();
            joined += Widen(text.substr(start, end - start));
            joined += u'\0';
            start = end + 2;
        }
        joined += u'\0';
        std::vector<BYTE> bytes(joined.size() * sizeof(char16_t));
        std::memcpy(bytes.data(), joined.data(), bytes.size());
        return bytes;
    }
    case REG_DWORD:
    case REG_QWORD: {
        const bool dword = type == REG_DWORD;
        // Empty text means zero, at the full width of the type.
        if (text.empty()) return std::vector<BYTE>(dword ? 4 : 8, 0);
        const auto number = ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull);
        if (!number) {
            reason = "the data of a " + TypeName(type) + " value must be a number (decimal or 0x hexadecimal) "
                     "that fits in " + (dword ? "32" : "64") + " bits";
            return std::nullopt;
        }
        std::vector<BYTE> bytes(dword ? 4 : 8);
        // Lowest byte first, whatever the host's byte order: 0x1234 as a REG_DWORD becomes 34 12
        // 00 00.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(*number >> (8 * i));
        return bytes;
    }
    // Also handles REG_NONE. Empty text gives empty data.
    default: {
        if (text.size() % 2 != 0) {
            reason = "binary data must be an even number of hexadecimal digits";
            return std::nullopt;
        }
        std::vector<BYTE> bytes;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            // Both digits are checked before stoul, which would throw on text without digits and
            // accept a sign or blank.
            if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                reason = "binary data must be hexadecimal digits only";
                return std::nullopt;
            }
            bytes.push_back(static_cast<BYTE>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
        }
        return bytes;
    }
    }
}

std::string DisplayData(DWORD type, const std::vector<BYTE>& data)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::string text;
        for (const auto& part : Strings(type, data)) {
            if (!text.empty()) text += "\\0";
            text += Narrow(part);
        }
        return text;
    }
    // Room for 0x, 16 digits and the terminating zero. A number whose data has the wrong size
    // skips both branches below and is shown as plain hexadecimal.
    char number[24];
    if (type == REG_DWORD && data.size() == 4) {
        DWORD value;
        std::memcpy(&value, data.data(), 4);
        std::snprintf(number, sizeof number, "0x%x", value);
        return number;
    }
    if (type == REG_QWORD && data.size() == 8) {
        std::uint64_t value;
        std::memcpy(&value, data.data(), 8);
        std::snprintf(number, sizeof number, "0x%" PRIx64, value);
        return number;
    }
    return Hex(data, nullptr);
}

std::string ExportLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data)
{
    std::string line = name.empty() ? "@" : Quoted(name);
    line += '=';
    if (type == REG_SZ) {
        const auto strings = Strings(type, data);
        // Data of zero bytes yields no string at all, so an empty one stands in.
        return line + Quoted(strings.empty() ? std::u16string() : strings.front());
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD value;
        std::memcpy(&value, data.data(), 4);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", value);
        return line + "dword:" + digits;
    }
    if (type == REG_BINARY) return line + "hex:" + Hex(data, ",");
    char kind[16];
    // The type number goes into the prefix in hexadecimal, so REG_EXPAND_SZ gives hex(2): and
    // REG_MULTI_SZ hex(7):. A REG_DWORD that is not 4 bytes long also ends up here, as hex(4):.
    std::snprintf(kind, sizeof kind, "hex(%x):", type);
    return line + kind + Hex(data, ",");
}

} // namespace lzreg
