/*
 * Days and weeks are plain additions to the day count; months and years decode the date, step the
 * calendar by the whole part of the count, clamp the day, and let Finish rebuild the date with the
 * fraction's days and the original time of day. Quarters go through AddMonths.
 */
#include "app/rules/DateSteps.h"

#include <cmath>
#include <cstdlib>

namespace penwick {

namespace {

// The time of day of a date-time as a fraction, counting forward from midnight.
double TimeOfDay(rtl::TDateTime date) {
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(date);
    return double(stamp.Time) / rtl::MSecsPerDay;
}

rtl::TDateTime Finish(int year, int month, int day, double extraDays, rtl::TDateTime original) {
    return rtl::EncodeDate(year, month, day) + extraDays + TimeOfDay(original);
}

}  // namespace

rtl::TDateTime AddDays(double n, rtl::TDateTime date) { return date + n; }

rtl::TDateTime AddWeeks(double n, rtl::TDateTime date) { return date + 7 * n; }

rtl::TDateTime AddMonths(double n, rtl::TDateTime date) {
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(date, year, month, day);
    // Counts from January of the starting year, so it may leave 1 to 12: November plus 3 gives 14,
    // February of the next year.
    const int m = month + int(std::trunc(n));
    if (m >= 1 && m <= 12) {
        month = m;
    } else if (m >= 13) {
        year += (m - 1) / 12;
        month = m % 12 == 0 ? 12 : m % 12;
    } else {
        // Here m = 0 gives December of the previous year, and m = -12 December two years back.
        year += m / 12 - 1;  // C++ division truncates toward zero
        month = 12 - (std::abs(m) % 12);
    }
    if (month == 2) {
        if (rtl::IsLeapYear(year)) {
            if (day > 29) day = 29;
        } else if (day > 28) {
            day = 28;
        }
    } else if ((month == 4 || month == 6 || month == 9 || month == 11) && day == 31) {
        day = 30;
    }
    // For n = 1.5 this adds 15 days after the clamped one-month step.
    return Finish(year, month, day, (n - std::trunc(n)) * 30, date);
}

rtl::TDateTime AddQuarters(double n, rtl::TDateTime date) { return AddMonths(3 * n, date); }

rtl::TDateTime AddYears(double n, rtl::TDateTime date) {
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(date, year, month, day);
    year += int(std::trunc(n));
    if (month == 2 && day == 29 && !rtl::IsLeapYear(year)) day = 28;
    return Finish(year, month, day, (n - std::trunc(n)) * 365.25, date);
}

}  // namespace penwick
