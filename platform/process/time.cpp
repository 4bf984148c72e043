// Conversions between FILETIME, SYSTEMTIME and the automation DATE.
#include "platform/process/time.h"

#include "platform/base/lasterror.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

using namespace std::chrono;

constexpr std::int64_t kTicksPerMillisecond = 10000;
// Dividing a FILETIME by this gives whole days since 1601; the remainder is the time of day.
constexpr std::int64_t kTicksPerDay = 86400LL * lz::kFileTimeTicksPerSecond;
// Days from 1970-01-01 back to the epochs of FILETIME and DATE.
constexpr std::int64_t kFileTimeEpochDays = -134774; // 1601-01-01
constexpr std::int64_t kVariantEpochDays = -25569;   // 1899-12-30
// The platform's FILETIME ends in year 30827.
constexpr std::uint64_t kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFULL;

// Lets the FILETIME functions set the last error and return FALSE in one statement. The two DATE
// functions return FALSE directly and leave the last error as it was.
bool Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// The result is negative before 1970. The date must already have passed ValidDate, because
// converting one that is not ok() need not give a meaningful count.
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day)
{
    return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)))
        .time_since_epoch()
        .count();
}

// The ok() check knows month lengths and leap years: 29 February passes for 2000 but not for 1900.
bool ValidDate(int year, unsigned month, unsigned day)
{
    return month >= 1 && month <= 12 && day >= 1 &&
           year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)).ok();
}

// Takes a day count that may be negative and a time of day from 0 to 86399999, so the caller must
// already have carried a full day into the day count. For example, 45296789 gives 12:34:56.789.
void FillCivil(std::int64_t daysSince1970, std::int64_t millisecondsOfDay, SYSTEMTIME& out)
{
    const sys_days date{days(daysSince1970)};
    const year_month_day civil(date);
    out.wYear = static_cast<WORD>(static_cast<int>(civil.year()));
    out.wMonth = static_cast<WORD>(static_cast<unsigned>(civil.month()));
    out.wDay = static_cast<WORD>(static_cast<unsigned>(civil.day()));
    out.wDayOfWeek = static_cast<WORD>(weekday(date).c_encoding());
    out.wHour = static_cast<WORD>(millisecondsOfDay / 3600000);
    out.wMinute = static_cast<WORD>(millisecondsOfDay / 60000 % 60);
    out.wSecond = static_cast<WORD>(millisecondsOfDay / 1000 % 60);
    out.wMilliseconds = static_cast<WORD>(millisecondsOfDay % 1000);
}

} // namespace

extern "C" {

void GetSystemTimeAsFileTime(LPFILETIME now)
{
    if (!now) return;
    timespec spec{};
    clock_gettime(CLOCK_REALTIME, &spec);
    const std::int64_t ticks =
        lz::kUnixEpochInFileTime + spec.tv_sec * lz::kFileTimeTicksPerSecond + spec.tv_nsec / 100;
    *now = lz::FileTimeFromTicks(static_cast<std::uint64_t>(ticks));
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local)
{
    if (!utc || !local) return Fail();
    // TZ may have changed since the last call; localtime_r alone does not look again.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (!localtime_r(&now, &parts)) return Fail();
    // tm_gmtoff counts seconds east of UTC, so it is added: two hours east is 7200 seconds or
    // 72,000,000,000 ticks.
    const std::int64_t offset = static_cast<std::int64_t>(parts.tm_gmtoff) * lz::kFileTimeTicksPerSecond;
    const std::uint64_t ticks = lz::FileTimeTicks(*utc);
    if (ticks > kMaxFileTimeTicks) return Fail();
    const std::int64_t shifted = static_cast<std::int64_t>(ticks) + offset;
    // West of UTC, the first hours of 1601 would move below tick 0 and turn into a huge value in
    // the unsigned conversion.
    if (shifted < 0) return Fail();
    *local = lz::FileTimeFromTicks(static_cast<std::uint64_t>(shifted));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (!fileTime || !systemTime) return Fail();
    const std::uint64_t ticks = lz::FileTimeTicks(*fileTime);
    if (ticks > kMaxFileTimeTicks) return Fail();
    // For 116444736000000000 ticks this is 134774 days with no remainder, and adding the epoch
    // offset gives day 0, 1970-01-01. Ticks below a millisecond are dropped.
    const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
    const auto rest = static_cast<std::int64_t>(ticks % kTicksPerDay);
    FillCivil(days + kFileTimeEpochDays, rest / kTicksPerMillisecond, *systemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (!systemTime || !fileTime) return Fail();
    const SYSTEMTIME& t = *systemTime;
    if (t.wYear < 1601 || t.wYear > 30827 || !ValidDate(t.wYear, t.wMonth, t.wDay) || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
        return Fail();
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kFileTimeEpochDays;
    const std::int64_t milliseconds =
        ((t.wHour * 60LL + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
    *fileTime = lz::FileTimeFromTicks(static_cast<std::uint64_t>(days * kTicksPerDay +
                                                                  milliseconds * kTicksPerMillisecond));
    return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime)
{
    if (!systemTime || !variantTime) return FALSE;
    const SYSTEMTIME& t = *systemTime;
    if (t.wYear < 100 || t.wYear > 9999 || !ValidDate(t.wYear, t.wMonth, t.wDay) || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59)
        return FALSE;
    // 1900-01-01 is day -25567 from 1970, so it becomes 2; at 18:00 the fraction is 0.75 and the
    // DATE 2.75.
    const auto days = static_cast<double>(DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kVariantEpochDays);
    const double fraction = ((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond) / 86400.0;
    // Before the epoch the sign belongs to the day only: -1.25 is 1899-12-29 06:00.
    *variantTime = days >= 0 ? days + fraction : days - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME systemTime)
{
    // 0100-01-01 and the end of 9999-12-31.
    constexpr double kMinimum = -657434.0;
    constexpr double kMaximum = 2958466.0;
    // The lower limit lies a day further out because the fraction of a negative DATE counts
    // forward: -657434.5 is noon on 0100-01-01. Turning away NaN, infinities and distant values
    // first also keeps the integer cast below defined.
    if (!systemTime || !std::isfinite(variantTime) || variantTime <= kMinimum - 1.0 || variantTime >= kMaximum)
        return FALSE;
    const double whole = std::trunc(variantTime);
    std::int64_t days = static_cast<std::int64_t>(whole);
    std::int64_t seconds = std::llround(std::fabs(variantTime - whole) * 86400.0);
    // Rounding can reach a full day: 1.999999 leaves 86400 seconds, which become midnight of day
    // 2. The day goes up for negative dates too, since their time of day also runs forward.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    const std::int64_t since1970 = days + kVariantEpochDays;
    const year_month_day civil{sys_days{std::chrono::days(since1970)}};
    // Tested after the carry, because the last half second of 9999-12-31 rounds into year 10000.
    if (static_cast<int>(civil.year()) < 100 || static_cast<int>(civil.year()) > 9999) return FALSE;
    FillCivil(since1970, seconds * 1000, *systemTime);
    return TRUE;
}

} // extern "C"

namespace lz {

FILETIME FileTimeFromUnixTime(std::int64_t seconds)
{
    constexpr std::int64_t kEarliest = -kUnixEpochInFileTime / kFileTimeTicksPerSecond;
    // The last second whose tick count still fits a signed 64-bit integer; clamping to it before
    // the multiplication prevents overflow.
    constexpr std::int64_t kLatest = (std::numeric_limits<std::int64_t>::max() - kUnixEpochInFileTime) /
                                     kFileTimeTicksPerSecond;
    if (seconds <= kEarliest) return FILETIME{0, 0};
    if (seconds > kLatest) seconds = kLatest;
    return FileTimeFromTicks(static_cast<std::uint64_t>(kUnixEpochInFileTime + seconds * kFileTimeTicksPerSecond));
}

std::int64_t UnixTimeFromFileTime(const FILETIME& time)
{
    // Clearing the top bit keeps the signed value non-negative, so the subtraction cannot
    // overflow.
    const auto ticks = static_cast<std::int64_t>(FileTimeTicks(time) & kMaxFileTimeTicks);
    const std::int64_t since = ticks - kUnixEpochInFileTime;
    // Floor division, so times before 1970 round towards the past.
    return since >= 0 ? since / kFileTimeTicksPerSecond
                      : -((-since + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

} // namespace lz
