/*
 * Checks the conversions between calendar fields, 100-nanosecond file times counted from 1601,
 * day-based variant dates, Unix seconds and local time. Tables of known values are mostly
 * converted in both directions, followed by values just outside each range that must be refused.
 * The local time test changes the TZ variable of the whole process, so a scope object restores it
 * after each case.
 */
#include "platform/base/lasterror.h"
#include "platform/process/time.h"

#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

SYSTEMTIME Civil(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0)
{
    // The third member is the day of the week, not the day of the month. It stays 0 here, and the
    // conversions must ignore it.
    return SYSTEMTIME{year, month, 0, day, hour, minute, second, ms};
}

FILETIME ToFileTime(const SYSTEMTIME& time)
{
    FILETIME out{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &out));
    return out;
}

// Sets TZ for one test and puts the old value back.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it last worked out; tzset makes it read the changed
        // variable, here and again after the old value is restored.
        tzset();
    }
    ~ScopedZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(FileTime, CalendarFieldsRoundTrip)
{
    // The 1970 row is the distance between the two epochs, 11644473600 seconds of 10000000 ticks
    // each. Days of the week count from Sunday as 0.
    struct Case {
        SYSTEMTIME time;
        std::uint64_t ticks;
        WORD dayOfWeek;
    } cases[] = {
        {Civil(1601, 1, 1), 0, 1},                                                     // Monday
        {Civil(1970, 1, 1), 116444736000000000ULL, 4},                                 // Thursday
        {Civil(2011, 1, 1, 8, 0, 0), 116444736000000000ULL + 1293868800ULL * 10000000, 6},
        {Civil(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
    };
    for (const auto& c : cases) {
        const FILETIME fileTime = ToFileTime(c.time);
        EXPECT_EQ(lz::FileTimeTicks(fileTime), c.ticks) << c.time.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.time.wYear;
    }
}

TEST(FileTime, RefusesFieldsOutOfRange)
{
    // Each entry breaks one limit: a year before 1601, 29 February outside a leap year, month 13,
    // 31 April, hour 24, minute 60 and millisecond 1000.
    const SYSTEMTIME bad[] = {Civil(1600, 12, 31), Civil(2001, 2, 29), Civil(2001, 13, 1), Civil(2001, 4, 31),
                              Civil(2001, 1, 1, 24), Civil(2001, 1, 1, 0, 60), Civil(2001, 1, 1, 0, 0, 0, 1000)};
    for (const auto& time : bad) {
        FILETIME out{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&time, &out)) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The second member is the high half, so this sets the top bit, which would make the value
    // negative as a signed number.
    const FILETIME tooLate{0, 0x80000000u};
    SYSTEMTIME out{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
}

TEST(VariantTime, DaysSince1899WithTheTimeAsFraction)
{
    // Day 0 is 30 December 1899. For -1.25 the whole part goes back to the 29th and the quarter
    // counts forward to 06:00; as plain arithmetic it would be the 28th at 18:00.
    struct Case {
        SYSTEMTIME time;
        double date;
    } cases[] = {
        {Civil(1899, 12, 30), 0.0},
        {Civil(1900, 1, 1, 6), 2.25},
        {Civil(1899, 12, 29, 6), -1.25}, // the sign belongs to the day only
        {Civil(2011, 1, 1, 8), 40544.0 + 8.0 / 24},
        {Civil(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400},
        {Civil(100, 1, 1), -657434.0},
    };
    for (const auto& c : cases) {
        double date = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &date)) << c.date;
        // The tolerance is less than a tenth of a millisecond, yet wide enough for the precision a
        // double has at the largest dates.
        EXPECT_NEAR(date, c.date, 1e-9);
        SYSTEMTIME back{};
        // Starts from the table's date, not the one just computed, so an error in one direction
        // cannot hide an error in the other.
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
    }
}

TEST(VariantTime, WholeSecondsAndRange)
{
    double date = 0;
    // The 900 milliseconds are dropped, not rounded up: one more second would miss the expected
    // date by about 0.0000116.
    const SYSTEMTIME withMilliseconds = Civil(2011, 1, 1, 8, 0, 0, 900);
    ASSERT_TRUE(SystemTimeToVariantTime(&withMilliseconds, &date));
    EXPECT_NEAR(date, 40544.0 + 8.0 / 24, 1e-9);

    // Just under a day's end rounds into the next day.
    SYSTEMTIME rounded{};
    ASSERT_TRUE(VariantTimeToSystemTime(40544.0 + 86399.6 / 86400, &rounded));
    EXPECT_EQ(rounded.wDay, 2);
    EXPECT_EQ(rounded.wHour, 0);
    EXPECT_EQ(rounded.wMilliseconds, 0);

    const SYSTEMTIME tooEarly = Civil(99, 12, 31);
    EXPECT_FALSE(SystemTimeToVariantTime(&tooEarly, &date));
    SYSTEMTIME out{};
    // One day past each end of the range: the last valid day is 2958465 and the first is -657434.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &out));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &out));
}

TEST(LocalFileTime, AddsTheOffsetInForceNow)
{
    const FILETIME utc = ToFileTime(Civil(2011, 1, 1));
    // In the last zone, standard time is five hours west and summer time one hour less. Its rule
    // runs from the first hour of day 1 to hour 25 of day 365, so summer time never ends.
    struct Case {
        const char* zone;
        std::int64_t hours;
    } cases[] = {
        {"UTC0", 0},
        {"CST-8", 8}, // POSIX signs: eight hours east of Greenwich
        {"EST5", -5},
        // Daylight saving in force all year: a January date still gets the summer offset.
        {"AAA5BBB,J1/0,J365/25", -4},
    };
    for (const auto& c : cases) {
        ScopedZone zone(c.zone);
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local)) << c.zone;
        // The unsigned difference wraps when local time is behind UTC, and the cast turns it back
        // into a negative number: four hours west gives -144000000000 ticks.
        const auto shift = static_cast<std::int64_t>(lz::FileTimeTicks(local) - lz::FileTimeTicks(utc));
        EXPECT_EQ(shift, c.hours * 3600 * lz::kFileTimeTicksPerSecond) << c.zone;
    }
}

TEST(SystemTime, NowIsNearTheClock)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_LE(std::llabs(lz::UnixTimeFromFileTime(now) - static_cast<std::int64_t>(std::time(nullptr))), 2);
    EXPECT_EQ(lz::UnixTimeFromFileTime(lz::FileTimeFromUnixTime(-1)), -1);
    // This many seconds before 1970 lies before 1601, where file times begin, so the result is
    // held at zero instead of wrapping.
    EXPECT_EQ(lz::FileTimeTicks(lz::FileTimeFromUnixTime(-20000000000LL)), 0u);
}

} // namespace
