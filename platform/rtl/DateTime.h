#pragma once
// Date-time values as the run-time keeps them: a floating day count with
// 1899-12-30 as day 0 and the time of day as the fraction. Before 1899-12-30
// the day is negative and the fraction still counts forward from midnight
// (-1.25 is 1899-12-29 06:00), so a date and a time are combined with
// ComposeDateTime, never by adding the two floats.
// Time stamps split a date-time into a day number (0001-01-01 is day 1) and
// the milliseconds of the day; every conversion goes through them.
// All functions are pure and thread-safe, except Now and Date, which read the
// clock and the local time zone.
#include <cstdint>

namespace rtl {

using TDateTime = double;

constexpr int32_t DateDelta = 693594;        // day number of 1899-12-30
constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t MSecsPerSec = 1000;

struct TTimeStamp {
    int32_t Time = 0;  // milliseconds since midnight
    int32_t Date = 0;  // day number, 0001-01-01 = 1
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Day number (0001-01-01 = 1) of a calendar date; false for an impossible date
// (years 1 to 9999).
bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber);
// Calendar date of a day number >= 1.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
// Throwing forms: EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// A stored date-time (milliseconds since the start of day 1) as a time stamp.
// A value no time stamp holds (not a number, days beyond 32 bits), as a
// damaged record may give, becomes day 0 at midnight.
TTimeStamp MSecsToTimeStamp(double msecs);
// The date part of dateValue with the time of day of timeValue.
TDateTime ComposeDateTime(TDateTime dateValue, TDateTime timeValue);

// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime value);

// The local date and time now; today at midnight.
TDateTime Now();
TDateTime Date();

}  // namespace rtl
