// Times as the platform counts them: FILETIME (100-nanosecond ticks since
// 1601-01-01 UTC), SYSTEMTIME (calendar fields) and the automation DATE (days since
// 1899-12-30, the time of day as the fraction).
#pragma once

#include "platform/base/types.h"

#include <cstdint>
#include <ctime>

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     // 1..12
    WORD wDayOfWeek; // 0 Sunday .. 6 Saturday; ignored on input
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

extern "C" {
// The current time in UTC.
LZAPI void GetSystemTimeAsFileTime(LPFILETIME now);
// Adds the local offset in force at the moment of the call (the present
// daylight-saving state included, not the one of the given date), as TZ sets it.
// FALSE and ERROR_INVALID_PARAMETER when an argument is absent or the result leaves
// the range of FILETIME.
LZAPI BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
// FALSE and ERROR_INVALID_PARAMETER for times past year 30827 or absent arguments.
LZAPI BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// FALSE and ERROR_INVALID_PARAMETER for fields out of range (years 1601..30827).
LZAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Whole seconds (milliseconds are ignored, as the platform does); years 100..9999.
// Returns FALSE (0) for fields out of range.
LZAPI INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime);
// Rounds to the nearest second; FALSE outside years 100..9999.
LZAPI INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME systemTime);
}

namespace lz {
// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;

constexpr std::uint64_t FileTimeTicks(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
constexpr FILETIME FileTimeFromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}
// Seconds since 1970-01-01 UTC; times before 1601 become 1601-01-01.
LZAPI FILETIME FileTimeFromUnixTime(std::int64_t seconds);
LZAPI std::int64_t UnixTimeFromFileTime(const FILETIME& time);
} // namespace lz
