#pragma once
// Stepping dates by days, weeks, months, quarters and years, as the recurring
// transactions and the date fields use it. Counts are floating-point: the
// whole part steps the calendar, a fraction adds 30 days per month or 365.25
// days per year. The time of day of the given date is kept. Pure.
#include "platform/rtl/DateTime.h"

namespace penwick {

rtl::TDateTime AddDays(double n, rtl::TDateTime date);
rtl::TDateTime AddWeeks(double n, rtl::TDateTime date);
// The day is clamped into the new month (31 January + 1 is the last day of February).
rtl::TDateTime AddMonths(double n, rtl::TDateTime date);
rtl::TDateTime AddQuarters(double n, rtl::TDateTime date);
// 29 February becomes 28 February in a year that is not a leap year.
rtl::TDateTime AddYears(double n, rtl::TDateTime date);

}  // namespace penwick
