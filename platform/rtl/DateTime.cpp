/*
 * Converts between calendar dates, times of day, floating date-times and time stamps. Dates become
 * day numbers by counting leap days, and DateDelta shifts them to the floating scale. Decoding and
 * combining go through DateTimeToTimeStamp, which rounds to whole milliseconds and deals with the
 * sign of early dates, so the other functions need not. The Try forms report impossible input with
 * false, and the Encode forms throw.
 */
#include "platform/rtl/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/rtl/ConvertError.h"

namespace rtl {
namespace {

// Row 1 is for leap years; the unused entry 0 lets months 1 to 12 index directly.
constexpr int kMonthDays[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month];
}

bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    const int leap = IsLeapYear(year) ? 1 : 0;
    int dayOfYear = day;
    for (int m = 1; m < month; ++m) dayOfYear += kMonthDays[leap][m];
    const int y = year - 1;
    // For 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 364 = 693594, which is DateDelta.
    dayNumber = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear;
    return true;
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
    if (dayNumber <= 0) {
        year = month = day = 0;
        return;
    }
    // Days in 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097.
    constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
    int32_t t = dayNumber - 1;
    int y = 1;
    y += 400 * (t / D400);
    t %= D400;
    int32_t i = t / D100;
    t %= D100;
    // The last day of a 400-year cycle divides to a fifth century, so it is put back into the
    // fourth. Day 146097 has t = 146096, giving i = 4 and t = 0; without this step it would decode
    // as 0401-01-01, not 0400-12-31.
    if (i == 4) {
        --i;
        t += D100;
    }
    y += 100 * i;
    y += 4 * (t / D4);
    t %= D4;
    i = t / D1;
    t %= D1;
    // The same correction for the last day of a leap year: day 1461 is 0004-12-31.
    if (i == 4) {
        --i;
        t += D1;
    }
    y += i;
    const int leap = IsLeapYear(y) ? 1 : 0;
    int m = 1;
    // t is a zero-based day of the year here, so a value equal to the month's length belongs to
    // the next month.
    while (t >= kMonthDays[leap][m]) {
        t -= kMonthDays[leap][m];
        ++m;
    }
    year = y;
    month = m;
    day = static_cast<int>(t) + 1;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    int32_t dayNumber = 0;
    if (!TryEncodeDayNumber(year, month, day, dayNumber)) return false;
    value = static_cast<double>(dayNumber - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    const int32_t ms = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    value = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime value = 0;
    if (!TryEncodeTime(hour, minute, second, msec, value))
        throw EConvertError("Invalid argument to time encode");
    return value;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // Rounded before the split, so a time within half a millisecond of midnight carries into the
    // next day.
    const int64_t ms = static_cast<int64_t>(std::llround(value * MSecsPerDay));
    TTimeStamp stamp;
    // Division truncates toward zero, which suits the format: -1.25 is -108000000 ms, giving day
    // -1 and remainder -21600000, whose magnitude is 06:00.
    stamp.Date = static_cast<int32_t>(DateDelta + ms / MSecsPerDay);
    // The remainder first: the magnitude of the smallest int64 (what llround gives
    // for values beyond its range) has no int64.
    stamp.Time = static_cast<int32_t>(std::llabs(ms % MSecsPerDay));
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    // In 64 bits before the subtraction: a stored date may be any 32-bit value.
    int64_t ms = (static_cast<int64_t>(stamp.Date) - DateDelta) * MSecsPerDay;
    // Before day 0 the time moves the float further from zero: day -1 at 06:00 becomes -1.25.
    if (ms >= 0)
        ms += stamp.Time;
    else
        ms -= stamp.Time;
    return static_cast<double>(ms) / MSecsPerDay;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    // Rounding down keeps the time of day non-negative: -1000 gives day -1 and 86399000 ms.
    const double days = std::floor(msecs / MSecsPerDay);
    // Written as a negated test so that not-a-number, which fails both comparisons, is caught too.
    if (!(days >= double(INT32_MIN) && days <= double(INT32_MAX))) return {0, 0};
    return {static_cast<int32_t>(msecs - days * MSecsPerDay), static_cast<int32_t>(days)};
}

// The time of dateValue and the day of timeValue are dropped; -1 combined with 0.25 gives -1.25,
// where adding would give -0.75.
TDateTime ComposeDateTime(TDateTime dateValue, TDateTime timeValue) {
    TTimeStamp stamp;
    stamp.Date = DateTimeToTimeStamp(dateValue).Date;
    stamp.Time = DateTimeToTimeStamp(timeValue).Time;
    return TimeStampToDateTime(stamp);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    DecodeDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int32_t t = DateTimeToTimeStamp(value).Time;
    hour = t / 3600000;
    t %= 3600000;
    minute = t / 60000;
    t %= 60000;
    second = t / 1000;
    msec = t % 1000;
}

int DayOfWeek(TDateTime value) {
    // Day 1 (0001-01-01) was a Monday.
    const int32_t dayNumber = DateTimeToTimeStamp(value).Date;
    // The second remainder brings negative day numbers into 0 to 6. Day 1 gives 2, Monday.
    return static_cast<int>(((dayNumber % 7) + 7) % 7) + 1;
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    TDateTime day = 0, time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, day);
    // The clock may report second 60 for a leap second; TryEncodeTime would refuse it and leave
    // the time at midnight.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  static_cast<int>(ms), time);
    return ComposeDateTime(day, time);
}

TDateTime Date() {
    // Rounding down yields midnight of the same day for dates from 1899-12-30 on, where the float
    // is not negative.
    return std::floor(Now());
}

}  // namespace rtl
