// Automation dates: local days since 1899-12-30 with the time of day as the
// fraction; before that day the whole part is negative and the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00).
#pragma once

#include "platform/base/types.h"

#include <optional>

namespace lz::host {

// Milliseconds since 1970-01-01 UTC, as a script's Date holds them, to an
// automation date in the local time zone in force at that moment; rounded to the
// millisecond. Empty for values that are not finite.
std::optional<DATE> AutomationDateFromTimeValue(double milliseconds);
std::optional<double> TimeValueFromAutomationDate(DATE date);

} // namespace lz::host
