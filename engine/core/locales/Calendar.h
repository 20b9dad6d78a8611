#pragma once
// Date and time differences and calendar rules of the engine (EXTRACT, the
// server's scheduled events). Date-times are rtl::TDateTime; every computation
// goes through the (day number, milliseconds) time stamp, so dates before
// 1899-12-30 work too. Pure functions, thread-safe.
#include <cstdint>

#include "platform/rtl/DateTime.h"

namespace quarry {

// Whole units from start to stop, cut toward zero; negative when stop < start.
int64_t SecondsDiff(rtl::TDateTime start, rtl::TDateTime stop);
int64_t MinutesDiff(rtl::TDateTime start, rtl::TDateTime stop);
int64_t HoursDiff(rtl::TDateTime start, rtl::TDateTime stop);
int64_t DaysDiff(rtl::TDateTime start, rtl::TDateTime stop);
int64_t WeeksDiff(rtl::TDateTime start, rtl::TDateTime stop);

int IsoDayOfWeek(rtl::TDateTime value);      // Monday 1 .. Sunday 7
int DayOfYearNumber(rtl::TDateTime value);   // 1 January = 1
rtl::TDateTime IsoWeekYearStart(int year);   // the Monday of the week holding 4 January
int IsoWeekOfYear(rtl::TDateTime value);
// dayOfWeek 1 Sunday .. 7 Saturday; code 32..35 the first..fourth such day of
// the month, 36 the last; true when value is that day. Other codes: false.
bool IsNthWeekdayOfMonth(int code, int dayOfWeek, rtl::TDateTime value);

// Parts of a millisecond count (365-day years), truncated toward zero.
int64_t YearsFromMSecs(int64_t msecs);
int64_t DaysFromMSecs(int64_t msecs);
int64_t HoursFromMSecs(int64_t msecs);
int64_t MinsFromMSecs(int64_t msecs);
int64_t SecsFromMSecs(int64_t msecs);
int64_t MSecsFromMSecs(int64_t msecs);

}  // namespace quarry
