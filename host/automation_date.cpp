/*
 * Converts between a script's time value, in UTC milliseconds, and an automation date, in local
 * days. Both directions split the time into a whole day and the milliseconds since its midnight,
 * because the sign of an automation date applies to the day alone. The C library supplies the time
 * zone offset for the moment converted, and input out of range gives an empty result.
 */
#include "host/automation_date.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace lz::host {

namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = 25569;
// Beyond the years 100..9999 that automation dates cover, with a margin.
constexpr double kLargestDate = 3'000'000.0;

// Rounds down where plain division rounds towards zero, so times before 1970 fall in the right
// second and day: -1 by 1000 gives -1, not 0. The divisor must be positive.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

} // namespace

std::optional<DATE> AutomationDateFromTimeValue(double milliseconds)
{
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 8.64e15) return std::nullopt;
    const auto utc = static_cast<std::int64_t>(std::llround(milliseconds));
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(utc, 1000));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    const std::int64_t localMilliseconds = utc + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
    const std::int64_t localDay = FloorDiv(localMilliseconds, kMillisecondsPerDay);
    const std::int64_t day = localDay + kEpochOffsetDays;
    const double fraction =
        static_cast<double>(localMilliseconds - localDay * kMillisecondsPerDay) / kMillisecondsPerDay;
    // For a negative day the fraction is subtracted: day -1 at 06:00 becomes -1 - 0.25 = -1.25.
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

std::optional<double> TimeValueFromAutomationDate(DATE date)
{
    if (!std::isfinite(date) || std::fabs(date) > kLargestDate) return std::nullopt;
    std::int64_t day = static_cast<std::int64_t>(std::trunc(date));
    std::int64_t timeOfDay = std::llround(std::fabs(date - static_cast<double>(day)) * kMillisecondsPerDay);
    // Rounding can reach a full day: 0.9999999999 comes to 86,400,000 ms, which becomes midnight
    // of the next day.
    if (timeOfDay >= kMillisecondsPerDay) {
        timeOfDay -= kMillisecondsPerDay;
        ++day;
    }
    const std::chrono::year_month_day civil{std::chrono::sys_days(std::chrono::days(day - kEpochOffsetDays))};

    // The local wall-clock time back to UTC, with the offset in force on that day.
    std::tm local{};
    local.tm_year = static_cast<int>(civil.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(civil.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(civil.day()));
    local.tm_hour = static_cast<int>(timeOfDay / 3'600'000);
    local.tm_min = static_cast<int>(timeOfDay / 60'000 % 60);
    local.tm_sec = static_cast<int>(timeOfDay / 1000 % 60);
    // Negative lets mktime work out whether summer time applies.
    local.tm_isdst = -1;
    local.tm_wday = -1; // mktime sets it on success; -1 alone is also a valid time
    const std::time_t seconds = std::mktime(&local);
    if (local.tm_wday == -1) return std::nullopt;
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(timeOfDay % 1000);
}

} // namespace lz::host
