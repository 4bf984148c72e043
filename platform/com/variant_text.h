// Text forms of variant values: numbers, booleans and dates.
#pragma once

#include "platform/base/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace lz::variant_text {

// A parsed number: exact when the text was an integer that fits 64 bits.
struct Number {
    double real = 0;
    std::optional<std::int64_t> integer;
};

// Decimal with optional sign, fraction and exponent, or "&H" hexadecimal (up to 4
// digits a 16-bit value, up to 8 a 32-bit one, up to 16 a 64-bit one, as the
// scripting languages read them); blanks around it are allowed.
std::optional<Number> ParseNumber(std::u16string_view text);
// "true"/"false" in any case, else a number (nonzero is true).
std::optional<bool> ParseBool(std::u16string_view text);
// "yyyy-mm-dd", "yyyy/mm/dd" with an optional "hh:mm[:ss]", a time alone, or a number.
std::optional<DATE> ParseDate(std::u16string_view text);

// The shortest decimal that reads back as the same double.
std::u16string FormatReal(double value);
std::u16string FormatSingle(float value);
std::u16string FormatInteger(std::int64_t value);
// "yyyy/mm/dd hh:mm:ss"; the time is left out at midnight, the date on day zero.
// Empty for dates outside the years 100..9999.
std::optional<std::u16string> FormatDate(DATE value);

} // namespace lz::variant_text
