/*
 * Checks the conversion between milliseconds since 1970 UTC and Automation dates, which count
 * local days from 30 December 1899. Each case switches the process to its own time zone, converts
 * in both directions and restores the former zone when its scope ends. Values beyond the calendar
 * must give an empty result.
 */
#include "host/automation_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using lz::host::AutomationDateFromTimeValue;
using lz::host::TimeValueFromAutomationDate;

// Runs a test body in the given POSIX time zone.
class InTimeZone {
public:
    explicit InTimeZone(const char* zone)
    {
        // The text is copied because setenv may invalidate the pointer from getenv. The flag tells
        // an unset variable from an empty one.
        if (const char* old = std::getenv("TZ")) saved_ = old, hadZone_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InTimeZone()
    {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
};

constexpr double kDay = 86'400'000.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kDay1970 = 25569.0;

struct DateCase {
    const char* zone;
    double timeValue; // milliseconds since 1970 UTC
    double date;
};

TEST(AutomationDate, CountsLocalDaysFrom1899)
{
    // The third case lies 0.75 days before day zero, yet its date is -1.25: the whole part is day
    // -1 and the fraction .25 is 06:00 on that day.
    const DateCase cases[] = {
        {"UTC0", 0, kDay1970},
        {"UTC0", -kDay1970 * kDay, 0.0},
        {"UTC0", -kDay1970 * kDay - kDay + kDay / 4, -1.25}, // 1899-12-29 06:00: the fraction counts forward
        {"UTC0", 1705320000000.0, 45306.5},                  // 2024-01-15 12:00
        {"UTC0", 500, kDay1970 + 500 / kDay},
        {"CST-8", 0, kDay1970 + 8.0 / 24},                  // eight hours east of UTC
        {"EST5", 0, kDay1970 - 5.0 / 24},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200000.0, 45474.5 + 2.0 / 24}, // 2024-07-01 12:00Z in summer time
    };
    for (const DateCase& c : cases) {
        InTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.timeValue));
        const auto date = AutomationDateFromTimeValue(c.timeValue);
        ASSERT_TRUE(date.has_value());
        // 1e-9 of a day is about 0.09 milliseconds, so an error of one millisecond still fails.
        EXPECT_NEAR(*date, c.date, 1e-9);
        const auto back = TimeValueFromAutomationDate(c.date);
        ASSERT_TRUE(back.has_value());
        EXPECT_DOUBLE_EQ(*back, c.timeValue);
    }
}

TEST(AutomationDate, RefusesValuesOutsideTheCalendar)
{
    EXPECT_FALSE(AutomationDateFromTimeValue(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(AutomationDateFromTimeValue(1e300));
    EXPECT_FALSE(TimeValueFromAutomationDate(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(TimeValueFromAutomationDate(1e12));
}

} // namespace
