/*
 * Computes elapsed units, ISO weeks, weekday-of-month matches and the parts of a millisecond
 * count. Date-times are first turned into a day number and milliseconds, and the rest is integer
 * arithmetic on those. The ISO week number builds on the start of the ISO year, taken for the
 * date's own year and its two neighbours.
 */
#include "engine/core/locales/Calendar.h"

#include <cmath>

namespace quarry {
namespace {

// Stop - start as whole days and remaining milliseconds.
struct Span {
    int64_t Days;
    int64_t MSecs;
};

// The two parts may differ in sign: 23:00 to 01:00 the next day gives 1 day and -79200000 ms,
// which TotalMSecs joins to 7200000 ms, or 2 hours.
Span Difference(rtl::TDateTime start, rtl::TDateTime stop) {
    const rtl::TTimeStamp a = rtl::DateTimeToTimeStamp(start);
    const rtl::TTimeStamp b = rtl::DateTimeToTimeStamp(stop);
    return {int64_t(b.Date) - a.Date, int64_t(b.Time) - a.Time};
}

int64_t TotalMSecs(const Span& span) { return span.Days * rtl::MSecsPerDay + span.MSecs; }

int32_t DayNumber(rtl::TDateTime value) { return rtl::DateTimeToTimeStamp(value).Date; }

rtl::TDateTime FromDayNumber(int32_t dayNumber) {
    return rtl::TimeStampToDateTime(rtl::TTimeStamp{0, dayNumber});
}

constexpr int64_t MSecsPerYear = 31536000000LL;
constexpr int64_t MSecsPerWeek = 604800000LL;

}  // namespace

int64_t SecondsDiff(rtl::TDateTime start, rtl::TDateTime stop) { return TotalMSecs(Difference(start, stop)) / 1000; }
int64_t MinutesDiff(rtl::TDateTime start, rtl::TDateTime stop) { return TotalMSecs(Difference(start, stop)) / 60000; }
int64_t HoursDiff(rtl::TDateTime start, rtl::TDateTime stop) { return TotalMSecs(Difference(start, stop)) / 3600000; }
// Counts full 24-hour spans, not midnights passed: 23:00 to 01:00 the next day is 0.
int64_t DaysDiff(rtl::TDateTime start, rtl::TDateTime stop) { return TotalMSecs(Difference(start, stop)) / rtl::MSecsPerDay; }
int64_t WeeksDiff(rtl::TDateTime start, rtl::TDateTime stop) { return TotalMSecs(Difference(start, stop)) / MSecsPerWeek; }

int IsoDayOfWeek(rtl::TDateTime value) {
    const int sundayFirst = rtl::DayOfWeek(value);  // 1 Sunday
    return sundayFirst == 1 ? 7 : sundayFirst - 1;
}

int DayOfYearNumber(rtl::TDateTime value) {
    int year, month, day;
    rtl::DecodeDate(value, year, month, day);
    int32_t first = 0;
    rtl::TryEncodeDayNumber(year, 1, 1, first);
    return DayNumber(value) - first + 1;
}

rtl::TDateTime IsoWeekYearStart(int year) {
    int32_t january1 = 0;
    if (!rtl::TryEncodeDayNumber(year, 1, 1, january1)) return 0;
    // Day 1 (0001-01-01) was a Monday: (n - 1) mod 7 is 0 on Mondays.
    const int32_t sinceMonday = (january1 - 1) % 7;
    const int32_t firstMonday = sinceMonday == 0 ? january1 : january1 + (7 - sinceMonday);
    // A first Monday on 1 to 4 January starts the ISO year; a later one means the week before
    // already holds 4 January. In 2026, 1 January is a Thursday and the first Monday is the 5th,
    // so the year starts on 29 December 2025.
    const int32_t start = firstMonday - january1 <= 3 ? firstMonday : firstMonday - 7;
    return FromDayNumber(start);
}

int IsoWeekOfYear(rtl::TDateTime value) {
    int year, month, day;
    rtl::DecodeDate(value, year, month, day);
    const int32_t date = DayNumber(value);
    const int32_t start = DayNumber(IsoWeekYearStart(year));
    const int32_t nextStart = DayNumber(IsoWeekYearStart(year + 1));
    const int32_t priorStart = DayNumber(IsoWeekYearStart(year - 1));
    int32_t n;
    // Late December can belong to the next ISO year and early January to the prior one. 1 January
    // 2027 lies before that year's start, 4 January, so it counts from 29 December 2025: n is 369,
    // week 53.
    if (date >= nextStart)
        n = date - nextStart + 1;
    else if (date >= start)
        n = date - start + 1;
    else
        n = date - priorStart + 1;
    // Rounds up to whole weeks: day 7 is still week 1, day 8 is week 2.
    return n % 7 != 0 ? n / 7 + 1 : n / 7;
}

bool IsNthWeekdayOfMonth(int code, int dayOfWeek, rtl::TDateTime value) {
    if (code < 32 || code > 36 || dayOfWeek < 1 || dayOfWeek > 7) return false;
    int year, month, day;
    rtl::DecodeDate(value, year, month, day);
    int32_t first = 0;
    if (!rtl::TryEncodeDayNumber(year, month, 1, first)) return false;
    // Sunday-first weekday of the 1st: day 1 was a Monday (2).
    const int firstWeekday = (first % 7) + 1;
    // Adding 7 keeps the remainder from going negative. If the 1st is a Wednesday (4) and Sunday
    // (1) is wanted, the first match is the 5th.
    const int firstMatch = 1 + (dayOfWeek - firstWeekday + 7) % 7;
    int picked;
    if (code == 36) {
        picked = firstMatch;
        while (picked + 7 <= rtl::DaysInMonth(year, month)) picked += 7;
    } else {
        // The first match is at most the 7th, so the fourth is at most the 28th and fits any
        // month.
        picked = firstMatch + 7 * (code - 32);
    }
    return day == picked;
}

int64_t YearsFromMSecs(int64_t msecs) { return msecs / MSecsPerYear; }
int64_t DaysFromMSecs(int64_t msecs) { return (msecs % MSecsPerYear) / rtl::MSecsPerDay; }
int64_t HoursFromMSecs(int64_t msecs) { return (msecs % MSecsPerYear % rtl::MSecsPerDay) / 3600000; }
// An hour divides both the day and the 365-day year, so one remainder is enough: 90061001 ms gives
// 1 minute here.
int64_t MinsFromMSecs(int64_t msecs) { return (msecs % 3600000) / 60000; }
int64_t SecsFromMSecs(int64_t msecs) { return (msecs % 60000) / 1000; }
int64_t MSecsFromMSecs(int64_t msecs) { return msecs % 1000; }

}  // namespace quarry
