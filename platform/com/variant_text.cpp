/*
 * Turns text into numbers, booleans and dates, and formats numbers and dates back into text. The
 * parsers trim blanks, match the whole text against their grammar and return an empty optional
 * when it does not fit, so a valid prefix is not enough. ParseBool and ParseDate try their own
 * forms first and fall back to ParseNumber. Dates are day counts from 1899-12-30 with the time as
 * a fraction, and parsing and formatting share the same calendar helpers and epoch, so their
 * treatment of days before the epoch has to change together.
 */
#include "platform/com/variant_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace lz::variant_text {

namespace {

// Only these four characters are trimmed; other Unicode spaces make a text fail to parse.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The number of digits written, leading zeros included, picks the signed width. FFFF has four
// digits and gives -1, while 0FFFF has five and gives 65535. The limit of 16 digits keeps the
// 64-bit accumulator from overflowing.
std::optional<Number> ParseHex(std::u16string_view digits)
{
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    std::int64_t signedValue;
    if (digits.size() <= 4)
        signedValue = static_cast<std::int16_t>(value);
    else if (digits.size() <= 8)
        signedValue = static_cast<std::int32_t>(value);
    else
        signedValue = static_cast<std::int64_t>(value);
    return Number{static_cast<double>(signedValue), signedValue};
}

// Days between 1970-01-01 and a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    // The month must be 1 to 12. A day past the end of its month carries over, so 2021-02-30
    // counts as 2021-03-02; ParseDate relies on this to detect days that do not exist.
    return sys_days(year_month_day(year(static_cast<int>(y)), month(m), day(d))).time_since_epoch().count();
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    using namespace std::chrono;
    const year_month_day civil{sys_days(days(z))};
    y = static_cast<int>(civil.year());
    m = static_cast<unsigned>(civil.month());
    d = static_cast<unsigned>(civil.day());
}

// Day zero of a DATE, 25569 days before 1970-01-01. Subtract it from a civil day count to get a
// DATE, and add it to go back.
const std::int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

// Reads 1..maxDigits decimal digits.
bool ReadField(std::u16string_view& text, int maxDigits, unsigned& value)
{
    // Stops at maxDigits and leaves further digits in the text, so "123:00" read as a two-digit
    // hour fails on the 3 where the caller expects a colon.
    int n = 0;
    value = 0;
    while (n < maxDigits && !text.empty() && IsDigit(text.front())) {
        value = value * 10 + (text.front() - u'0');
        text.remove_prefix(1);
        ++n;
    }
    return n > 0;
}

bool ReadChar(std::u16string_view& text, char16_t c)
{
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// Seconds are optional, and "9:5" is 9 * 3600 + 5 * 60 = 32700. On failure the text may already be
// partly consumed, so callers must retry from their own saved view.
bool ReadTime(std::u16string_view& text, unsigned& seconds)
{
    unsigned h, mi, s = 0;
    if (!ReadField(text, 2, h) || !ReadChar(text, u':') || !ReadField(text, 2, mi)) return false;
    if (ReadChar(text, u':') && !ReadField(text, 2, s)) return false;
    if (h > 23 || mi > 59 || s > 59) return false;
    seconds = h * 3600 + mi * 60 + s;
    return true;
}

// Widens byte by byte, which is right only for ASCII such as the digits and separators produced
// here. The input must be null-terminated.
std::u16string Widen(const char* text)
{
    std::u16string out;
    while (*text) out += static_cast<char16_t>(*text++);
    return out;
}

} // namespace

std::optional<Number> ParseNumber(std::u16string_view text)
{
    text = Trim(text);
    // The hexadecimal prefix must come first, so a signed form such as "-&H10" is not a number.
    if (text.size() >= 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h')) return ParseHex(text.substr(2));

    // Checked against the grammar first: the parser below would also take "inf" or "0x".
    std::string ascii;
    std::size_t i = 0;
    bool negative = false;
    // A plus sign is skipped and not copied, because std::from_chars does not accept one. A minus
    // is put back once the text has passed the grammar.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    bool digits = false, integral = true;
    while (i < text.size() && IsDigit(text[i])) { ascii += static_cast<char>(text[i++]); digits = true; }
    if (i < text.size() && text[i] == u'.') {
        integral = false;
        ascii += '.';
        ++i;
        while (i < text.size() && IsDigit(text[i])) { ascii += static_cast<char>(text[i++]); digits = true; }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (!digits) return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        // An exponent or a point rules out the exact integer, so "1e3" yields only the real 1000.
        integral = false;
        ascii += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
        bool exponentDigits = false;
        while (i < text.size() && IsDigit(text[i])) { ascii += static_cast<char>(text[i++]); exponentDigits = true; }
        if (!exponentDigits) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    if (negative) ascii.insert(ascii.begin(), '-');

    Number number;
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    if (*first == '.' || (first[0] == '-' && first[1] == '.')) {
        // from_chars wants a digit before the point.
        ascii.insert(ascii.begin() + (negative ? 1 : 0), '0');
        first = ascii.data();
        last = first + ascii.size();
    }
    auto [end, error] = std::from_chars(first, last, number.real);
    if (error == std::errc::result_out_of_range) {
        // Too large gives infinity (an overflow for every target); too small is zero.
        const bool tiny = ascii.find("e-") != std::string::npos;
        number.real = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    if (integral) {
        std::int64_t exact;
        // The digits are read again as an integer to keep precision the double loses. Beyond the
        // signed 64-bit range this fails quietly, and the number keeps only its real value.
        auto [intEnd, intError] = std::from_chars(first, last, exact);
        if (intError == std::errc() && intEnd == last) number.integer = exact;
    }
    return number;
}

std::optional<bool> ParseBool(std::u16string_view text)
{
    const std::u16string_view trimmed = Trim(text);
    // Only the input is folded, and only for ASCII letters, so the word passed in must be lower
    // case.
    auto equalsIgnoringCase = [&](std::u16string_view word) {
        if (trimmed.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char16_t c = trimmed[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (equalsIgnoringCase(u"true")) return true;
    if (equalsIgnoringCase(u"false")) return false;
    // Any other number counts as true unless it is zero: "2" is true and "0.0" is false, while
    // "yes" does not parse.
    if (auto number = ParseNumber(text)) return number->real != 0;
    return std::nullopt;
}

// Tries a time alone, then a year-first date with an optional time, then a plain number of days.
// The result may lie outside the DATE range, or be infinite for a huge number, so the caller must
// check it.
std::optional<DATE> ParseDate(std::u16string_view text)
{
    text = Trim(text);
    std::u16string_view rest = text;
    unsigned seconds = 0;
    // A time alone is a time on day zero.
    if (ReadTime(rest, seconds) && rest.empty()) return seconds / 86400.0;

    // The attempt at a time may have consumed characters, so reading starts over from the trimmed
    // text.
    rest = text;
    unsigned year, month, day;
    // The separator decides whether this is a date. "2021" alone falls through and means day 2021,
    // but once a separator is seen any later mismatch fails outright. Both separators must be the
    // same.
    if (ReadField(rest, 4, year) && !rest.empty() && (rest.front() == u'-' || rest.front() == u'/')) {
        const char16_t separator = rest.front();
        rest.remove_prefix(1);
        if (!ReadField(rest, 2, month) || !ReadChar(rest, separator) || !ReadField(rest, 2, day)) return std::nullopt;
        if (year < 100 || month < 1 || month > 12 || day < 1) return std::nullopt;
        // The day must exist in its month: 2021-02-30 does not come back as itself.
        std::int64_t y2;
        unsigned m2, d2;
        CivilFromDays(DaysFromCivil(year, month, day), y2, m2, d2);
        if (m2 != month || d2 != day) return std::nullopt;
        seconds = 0;
        if (!rest.empty()) {
            if (rest.front() != u' ' && rest.front() != u'T') return std::nullopt;
            while (!rest.empty() && (rest.front() == u' ' || rest.front() == u'T')) rest.remove_prefix(1);
            if (!ReadTime(rest, seconds) || !rest.empty()) return std::nullopt;
        }
        const auto days = static_cast<double>(DaysFromCivil(year, month, day) - kDateEpoch);
        // For 1899-12-29 18:00 the day is -1 and the fraction 0.75, which gives -1.75 and not
        // -0.25.
        const double fraction = seconds / 86400.0;
        // Before day zero the time still counts forward from the day's midnight.
        return days >= 0 ? days + fraction : days - fraction;
    }
    if (auto number = ParseNumber(text)) return number->real;
    return std::nullopt;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// independent of locale. The exponent is put in upper case, so 1e300 becomes "1E+300".
std::u16string FormatReal(double value)
{
    if (std::isnan(value)) return u"NaN";
    if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::u16string out;
    for (const char* p = buffer; p != end; ++p) out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
    return out;
}

// Uses the float overload so that 0.1f prints as "0.1"; as a double it would print as
// 0.10000000149011612.
std::u16string FormatSingle(float value)
{
    if (!std::isfinite(value)) return FormatReal(value);
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::u16string out;
    for (const char* p = buffer; p != end; ++p) out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
    return out;
}

std::u16string FormatInteger(std::int64_t value)
{
    char buffer[32];
    // std::to_chars writes no terminator, and Widen needs one. The longest value takes 20
    // characters, so the buffer has room for it.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    *end = 0;
    return Widen(buffer);
}

std::optional<std::u16string> FormatDate(DATE value)
{
    // The lower bound reaches almost one day below -657434, because times on that first day make
    // the value more negative: -657434.5 is its noon. NaN fails the comparison and is refused too.
    if (!(value > -657435.0 && value < 2958466.0)) return std::nullopt;
    double whole = std::trunc(value);
    // The absolute value undoes the sign rule of ParseDate: -1.75 splits into day -1 and 0.75 *
    // 86400 = 64800 seconds, which is 18:00.
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += value < 0 ? -1 : 1;
    }
    char buffer[48];
    const auto hour = static_cast<int>(seconds / 3600), minute = static_cast<int>(seconds / 60 % 60),
               second = static_cast<int>(seconds % 60);
    // Day zero prints as a time alone, the form ParseDate reads back as day zero. A value of 0.5
    // gives "12:00:00" and 0 gives "00:00:00".
    if (whole == 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
        return Widen(buffer);
    }
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(static_cast<std::int64_t>(whole) + kDateEpoch, year, month, day);
    // Midnight is left out, so 1.0 prints as "1899/12/31" and 1.5 as "1899/12/31 12:00:00".
    if (seconds == 0)
        std::snprintf(buffer, sizeof buffer, "%04lld/%02u/%02u", static_cast<long long>(year), month, day);
    else
        std::snprintf(buffer, sizeof buffer, "%04lld/%02u/%02u %02d:%02d:%02d", static_cast<long long>(year), month,
                      day, hour, minute, second);
    return Widen(buffer);
}

} // namespace lz::variant_text
