/*
 * Compares the calendar functions with Python's datetime over thousands of days, then with
 * hand-worked values. The Python child process prints seven integers per day, and the loop reads
 * them back in that same order, so the print call and the extraction chain must change together.
 * The remaining tests need no Python and pin down week edges, weekday codes and rounding toward
 * zero.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/core/locales/Calendar.h"
#include "tests/support/TestSupport.h"

using namespace quarry;

namespace {
rtl::TDateTime DateOf(int year, int month, int day) { return rtl::EncodeDate(year, month, day); }
rtl::TDateTime At(int year, int month, int day, int h, int m, int s, int ms) {
    return rtl::ComposeDateTime(DateOf(year, month, day), rtl::EncodeTime(h, m, s, ms));
}
}  // namespace

TEST(Calendar, AgreesWithPythonDatetime) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    // Every 5th day of 1890-2110 (before and after 1899-12-30), plus every
    // 1 and 4 January around the ISO week-year edges of 1600-2400.
    const auto result = testsupport::RunCommand(
        "python3 -c \"import datetime as d, calendar as c\n"
        "days=list(range(d.date(1890,1,1).toordinal(),d.date(2110,12,31).toordinal(),5))\n"
        "days+=[d.date(y,1,k).toordinal() for y in range(1600,2401,7) for k in (1,2,3,4,5,6,7)]\n"
        "for n in days:\n"
        "  x=d.date.fromordinal(n); iy,iw,idw=x.isocalendar()\n"
        "  last=x.day+7>c.monthrange(x.year,x.month)[1]\n"
        "  print(n,idw,x.timetuple().tm_yday,iw,d.date.fromisocalendar(x.year,1,1).toordinal(),(x.day-1)//7,int(last))\"");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    int32_t ordinal, isoDay, yearDay, isoWeek, weekYearStart, nth, last;
    int checked = 0;
    while (lines >> ordinal >> isoDay >> yearDay >> isoWeek >> weekYearStart >> nth >> last) {
        // Python counts days from 0001-01-01; subtracting DateDelta moves the zero to 1899-12-30,
        // so earlier days become negative values.
        const rtl::TDateTime value = ordinal - rtl::DateDelta;
        ASSERT_EQ(IsoDayOfWeek(value), isoDay) << ordinal;
        ASSERT_EQ(DayOfYearNumber(value), yearDay) << ordinal;
        ASSERT_EQ(IsoWeekOfYear(value), isoWeek) << ordinal;
        int year, month, day;
        rtl::DecodeDate(value, year, month, day);
        ASSERT_EQ(IsoWeekYearStart(year), weekYearStart - rtl::DateDelta) << year;
        // Turns ISO numbering (Monday 1 to Sunday 7) into Sunday-first: 7 gives 1, 1 gives 2, 6
        // gives 7.
        const int sundayFirst = isoDay % 7 + 1;
        for (int code = 32; code <= 35; ++code)
            ASSERT_EQ(IsNthWeekdayOfMonth(code, sundayFirst, value), nth == code - 32) << ordinal;
        ASSERT_EQ(IsNthWeekdayOfMonth(36, sundayFirst, value), last == 1) << ordinal;
        // A day in the first seven of its month must still fail code 32 when asked about the
        // following weekday.
        ASSERT_FALSE(IsNthWeekdayOfMonth(32, sundayFirst % 7 + 1, value) && nth == 0);
        ++checked;
    }
    // A failed read ends the loop quietly, so this catches truncated output; the full list holds
    // 16,949 days.
    EXPECT_GT(checked, 16000);
}

TEST(Calendar, EdgeCases) {
    // 1 January 2010 was a Friday and belongs to the last week of 2009; week 1 starts on Monday
    // the 4th.
    EXPECT_EQ(IsoWeekOfYear(DateOf(2010, 1, 1)), 53);
    EXPECT_EQ(IsoWeekOfYear(DateOf(2010, 1, 4)), 1);
    EXPECT_EQ(IsoDayOfWeek(DateOf(2024, 3, 10)), 7);
    EXPECT_FALSE(IsNthWeekdayOfMonth(31, 1, DateOf(2024, 3, 3)));
    EXPECT_FALSE(IsNthWeekdayOfMonth(37, 1, DateOf(2024, 3, 3)));
    EXPECT_TRUE(IsNthWeekdayOfMonth(32, 1, DateOf(2024, 3, 3)));   // first Sunday
    EXPECT_TRUE(IsNthWeekdayOfMonth(36, 1, DateOf(2024, 3, 31)));  // last Sunday
}

TEST(Calendar, DifferencesCutTowardZero) {
    // Whole units elapsed count, not boundaries crossed: the first pair is 900 ms apart over
    // midnight, so even seconds give 0. Swapping the 86,399-second pair gives -1439 minutes, where
    // rounding down would give -1440.
    const struct { rtl::TDateTime start, stop; int64_t seconds, minutes, hours, days, weeks; } cases[] = {
        {At(2024, 3, 5, 23, 59, 59, 500), At(2024, 3, 6, 0, 0, 0, 400), 0, 0, 0, 0, 0},
        {At(2024, 3, 6, 0, 0, 0, 400), At(2024, 3, 5, 23, 59, 59, 500), 0, 0, 0, 0, 0},
        {At(2024, 3, 5, 10, 0, 0, 0), At(2024, 3, 6, 9, 59, 59, 0), 86399, 1439, 23, 0, 0},
        {At(2024, 3, 6, 9, 59, 59, 0), At(2024, 3, 5, 10, 0, 0, 0), -86399, -1439, -23, 0, 0},
        {DateOf(2024, 1, 1), DateOf(2024, 1, 15), 1209600, 20160, 336, 14, 2},
        // Across 1899-12-30, where the float day count changes sign.
        {At(1899, 12, 29, 18, 0, 0, 0), At(1899, 12, 30, 6, 0, 0, 0), 43200, 720, 12, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsDiff(c.start, c.stop), c.seconds);
        EXPECT_EQ(MinutesDiff(c.start, c.stop), c.minutes);
        EXPECT_EQ(HoursDiff(c.start, c.stop), c.hours);
        EXPECT_EQ(DaysDiff(c.start, c.stop), c.days);
        EXPECT_EQ(WeeksDiff(c.start, c.stop), c.weeks);
    }
}

TEST(Calendar, MillisecondCountsSplitIntoParts) {
    // Years here are a fixed 365 days (31,536,000,000 ms). Each function returns what is left
    // after the larger units are taken out, and a negative count gives negative parts.
    const int64_t m = 2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000LL + 6 * 1000LL + 7;
    EXPECT_EQ(YearsFromMSecs(m), 2);
    EXPECT_EQ(DaysFromMSecs(m), 3);
    EXPECT_EQ(HoursFromMSecs(m), 4);
    EXPECT_EQ(MinsFromMSecs(m), 5);
    EXPECT_EQ(SecsFromMSecs(m), 6);
    EXPECT_EQ(MSecsFromMSecs(m), 7);
    EXPECT_EQ(DaysFromMSecs(-m), -3);
    EXPECT_EQ(MSecsFromMSecs(-m), -7);
}
