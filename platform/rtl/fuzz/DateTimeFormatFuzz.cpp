// Formats a date-time with a pattern made of the input: the first eight bytes
// are the value (any double, a stored field may hold anything), the rest the
// pattern. The time of day must be in range for every value; within the years 1 to 9999 the decoded fields must be in range and
// the time stamp must survive a round trip.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeFormat.h"

namespace {

[[noreturn]] void Fail(const char* what, double value) {
    std::fprintf(stderr, "date-time fuzz: %s: %.17g\n", what, value);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string_view pattern(reinterpret_cast<const char*>(data + 8), size - 8);

    static const rtl::TFormatSettings settings;
    const std::string text = rtl::FormatDateTime(pattern, value, settings);
    if (text.size() > pattern.size() * 16 + 16) Fail("formatted text out of proportion", value);

    // The time of day is always a time of day, whatever the value.
    int hour, minute, second, msec;
    rtl::DecodeTime(value, hour, minute, second, msec);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        Fail("time out of range", value);

    // 0001-01-01 .. 9999-12-31 23:59:59.999
    if (std::isfinite(value) && value >= -693593.0 && value < 2958466.0) {
        int year, month, day;
        rtl::DecodeDate(value, year, month, day);
        const bool lastMillisecond = value > 2958465.9999999;  // may round into the next day
        if (!lastMillisecond && (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
                                 day > rtl::DaysInMonth(year, month)))
            Fail("date out of range", value);
        const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
        const rtl::TTimeStamp again = rtl::DateTimeToTimeStamp(rtl::TimeStampToDateTime(stamp));
        if (again.Date != stamp.Date || again.Time != stamp.Time) Fail("time stamp round trip", value);
        const int weekday = rtl::DayOfWeek(value);
        if (weekday < 1 || weekday > 7) Fail("day of week out of range", value);
    }
    return 0;
}
