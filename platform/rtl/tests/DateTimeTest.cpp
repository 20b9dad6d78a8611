/*
 * Checks the day-number calendar, the split of a date-time into date and time of day, and the
 * conversions to and from time stamps. The calendar is compared with the ordinals of Python's
 * datetime, which count 0001-01-01 as day 1; the other tests use fixed values. A TDateTime counts
 * days from 1899-12-30, while a time stamp holds a day number that is DateDelta higher plus
 * milliseconds since midnight. The later tests feed in values far outside the calendar and expect
 * a defined answer for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"

using namespace rtl;

TEST(DateTime, DayNumbersMatchPythonOrdinals) {
    // The expected values come from a child process, so the test is skipped rather than failed on
    // a machine without Python.
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    // Every 97th day from 0001-01-01 to 9999-12-31, plus the edges of leap years.
    const auto result = testsupport::RunCommand(
        "python3 -c \"import datetime as d\n"
        "days=list(range(1,d.date(9999,12,31).toordinal()+1,97))+[d.date(y,m,dd).toordinal() for y in (1600,1700,1900,2000,2024) for m,dd in ((2,28),(2,29) if y%4==0 and (y%100 or y%400==0) else (2,28),(3,1))]\n"
        "for n in days:\n"
        "  x=d.date.fromordinal(n); print(n,x.year,x.month,x.day)\"");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    int32_t ordinal;
    int year, month, day, checked = 0;
    while (lines >> ordinal >> year >> month >> day) {
        int32_t number = 0;
        ASSERT_TRUE(TryEncodeDayNumber(year, month, day, number));
        ASSERT_EQ(number, ordinal) << year << "-" << month << "-" << day;
        int y, m, dd;
        DecodeDayNumber(ordinal, y, m, dd);
        // Packs the three fields into one number, so 2024-02-29 compares as 20240229 and a single
        // assertion covers them all.
        ASSERT_EQ(y * 10000 + m * 100 + dd, year * 10000 + month * 100 + day);
        ++checked;
    }
    // The range of 3652059 days in steps of 97 gives 37651 lines, and the leap-year edges add 15.
    // The bound catches output that stops early, which would otherwise end the loop and pass.
    EXPECT_GT(checked, 37000);
}

TEST(DateTime, EncodesAndRejectsImpossibleValues) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    TDateTime value = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, value));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, value));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
    // 1000 milliseconds are refused, not carried into the next second.
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
    EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
    // Days of the week count from Sunday as 1, so Tuesday is 3.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);  // a Tuesday
}

TEST(DateTime, TimesBeforeTheEpochDayComposeThroughTimeStamps) {
    // 1899-12-29 06:00 is -1.25: the day counts back, the time forward.
    const TDateTime moment = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    EXPECT_DOUBLE_EQ(moment, -1.25);
    const TTimeStamp stamp = DateTimeToTimeStamp(moment);
    // The whole part of -1.25 is day -1 and the fraction counts forward as 0.25 of a day, which is
    // 21600000 ms.
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    EXPECT_EQ(stamp.Time, 6 * 3600000);
    int h, m, s, ms;
    DecodeTime(moment, h, m, s, ms);
    EXPECT_EQ(h, 6);
    for (int32_t date : {1, DateDelta - 400, DateDelta, DateDelta + 45000}) {
        for (int32_t time : {0, 1, 43200000, MSecsPerDay - 1}) {
            // The braces fill Time first and Date second, the reverse of the usual reading order.
            const TTimeStamp back = DateTimeToTimeStamp(TimeStampToDateTime({time, date}));
            EXPECT_EQ(back.Date, date);
            EXPECT_EQ(back.Time, time);
        }
    }
    // Any stored day number converts, also those a day delta away from the
    // 32-bit ends (a damaged field may hold them).
    EXPECT_DOUBLE_EQ(TimeStampToDateTime({0, INT32_MIN}), double(int64_t(INT32_MIN) - DateDelta));
    EXPECT_DOUBLE_EQ(TimeStampToDateTime({0, INT32_MAX}), double(int64_t(INT32_MAX) - DateDelta));
}

TEST(DateTime, StoredMillisecondsBecomeTimeStampsAndDamagedOnesDayZero) {
    struct Case {
        double MSecs;
        int32_t Date, Time;
    };
    const double day = MSecsPerDay;
    // A negative count borrows from the day before: -1 ms is day -1 with 86399999 ms. 1.06341e+18
    // ms is about 1.2e10 days, more than a 32-bit day number holds, so both fields become 0, as
    // they do for NaN and the infinity.
    for (const Case& c : {Case{0, 0, 0}, Case{day * DateDelta + 43200000, DateDelta, 43200000},
                          Case{day * 3652059 + day - 1, 3652059, MSecsPerDay - 1}, Case{-1, -1, MSecsPerDay - 1},
                          Case{1.06341e+18, 0, 0}, Case{-1e300, 0, 0}, Case{std::nan(""), 0, 0},
                          Case{HUGE_VAL, 0, 0}}) {
        SCOPED_TRACE(c.MSecs);
        const TTimeStamp stamp = MSecsToTimeStamp(c.MSecs);
        EXPECT_EQ(stamp.Date, c.Date);
        EXPECT_EQ(stamp.Time, c.Time);
    }
}

TEST(DateTime, ValuesBeyondTheCalendarStillDecodeToATimeOfDay) {
    // A damaged stored field may hold any double.
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, -9.3e13, 1e17}) {
        SCOPED_TRACE(value);
        // Starting at -1, which is outside each range, shows up a decode that leaves a field
        // unset.
        int h = -1, m = -1, s = -1, ms = -1;
        DecodeTime(value, h, m, s, ms);
        EXPECT_TRUE(h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59 && ms >= 0 && ms <= 999);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        EXPECT_TRUE(stamp.Time >= 0 && stamp.Time < MSecsPerDay);
    }
}
