// Number, money, date and Format texts in the user's formats.
#include <gtest/gtest.h>

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/IntText.h"
#include "platform/rtl/NumberFormat.h"

using namespace rtl;

namespace {

// Builds fixed settings so that the expected texts do not depend on the machine's locale. A test
// that needs another format changes its own copy.
TFormatSettings Us() {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    s.CurrencyString = "$";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.DateSeparator = '/';
    s.ShortDateFormat = "m/d/yyyy";
    s.TimeSeparator = ':';
    s.ShortTimeFormat = "h:nn AM/PM";
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

TEST(IntegerText, ReadsDigitsWithBlanksAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // Blanks may surround a number but not split it, and a leading $ switches to hexadecimal: $1F
    // is 1 * 16 + 15 = 31. The last three rows pin both ends of the 64-bit range and show that one
    // past the top is refused instead of wrapping.
    const Case cases[] = {
        {"0", true, 0},     {" 42 ", true, 42},        {"-7", true, -7},   {"+7", true, 7},
        {"$1F", true, 31},  {"", false, 0},            {"1.0", false, 0},  {"1 2", false, 0},
        {"-", false, 0},    {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN}, {"9223372036854775808", false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
        // Refused texts carry a 0 only to fill the row; nothing is asserted about v after a
        // refusal.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int32_t small = 0;
    // The value is well formed but one above INT32_MAX, so only the range check can refuse it.
    EXPECT_FALSE(TryStrToInt("2147483648", small));
    try {
        StrToInt("12a");
        // Reached only when StrToInt returns normally, so a missing exception fails the test as
        // well as a wrong message.
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
    }
}

TEST(MoneyText, CurrencyPlacementAndNegativeForms) {
    TFormatSettings s = Us();
    // The index is the NegCurrFormat value, so the order of the rows matters.
    const char* negative[16] = {"($1,234.50)", "-$1,234.50", "$-1,234.50", "$1,234.50-", "(1,234.50$)",
                                "-1,234.50$",  "1,234.50-$", "1,234.50$-", "-1,234.50 $", "-$ 1,234.50",
                                "1,234.50 $-", "$ 1,234.50-", "$ -1,234.50", "1,234.50- $", "($ 1,234.50)",
                                "(1,234.50 $)"};
    for (int i = 0; i < 16; ++i) {
        s.NegCurrFormat = i;
        // Currency values are integers counting ten-thousandths: -12345000 / 10000 = -1234.5. The
        // next line asks the floating-point routine for the same text, which keeps the two paths
        // in step.
        EXPECT_EQ(CurrToStrF(-12345000, TFloatFormat::ffCurrency, 2, s), negative[i]) << i;
        EXPECT_EQ(FloatToStrF(-1234.5, TFloatFormat::ffCurrency, 15, 2, s), negative[i]) << i;
    }
    const char* positive[4] = {"$1,234.50", "1,234.50$", "$ 1,234.50", "1,234.50 $"};
    for (int i = 0; i < 4; ++i) {
        s.CurrencyFormat = i;
        EXPECT_EQ(CurrToStrF(12345000, TFloatFormat::ffCurrency, 2, s), positive[i]) << i;
    }
    // The loops leave NegCurrFormat at 15 and CurrencyFormat at 3, so the settings are built
    // afresh.
    s = Us();
    // The double nearest 2.675 lies slightly below it, so rounding the exact binary value would
    // give 2.67. The expected 2.68 needs rounding from the decimal digits at the given precision
    // of 15.
    EXPECT_EQ(FloatToStrF(2.675, TFloatFormat::ffFixed, 15, 2, s), "2.68");
    // A negative value that rounds to zero loses its sign.
    EXPECT_EQ(FloatToStrF(-0.004, TFloatFormat::ffFixed, 15, 2, s), "0.00");
    // The rounding carry passes through every digit and adds one, so grouping has to follow the
    // rounding.
    EXPECT_EQ(FloatToStrF(999999.995, TFloatFormat::ffNumber, 15, 2, s), "1,000,000.00");
    // The smallest currency step, one digit of 5 ten-thousandths, needs its leading zeros filled
    // in.
    EXPECT_EQ(CurrToStrF(5, TFloatFormat::ffFixed, 4, s), "0.0005");
    // INT64_MIN has no positive counterpart in 64 bits, so a formatter that simply negates the
    // value first would overflow here.
    EXPECT_EQ(CurrToStrF(INT64_MIN, TFloatFormat::ffNumber, 4, s), "-922,337,203,685,477.5808");
    s.DecimalSeparator = ',';
    s.ThousandSeparator = '.';
    s.CurrencyString = "EUR";
    s.CurrencyFormat = 3;
    EXPECT_EQ(CurrToStrF(12345000, TFloatFormat::ffCurrency, 2, s), "1.234,50 EUR");
}

TEST(FormatFloatPatterns, Table) {
    const TFormatSettings s = Us();
    struct Case {
        const char* pattern;
        double value;
        const char* text;
    };
    // Rows worth noting: a # prints nothing for an absent digit (0.5 gives .5) while a 0 pads (7
    // gives 007). Literal blanks ahead of the first digit are dropped, so 12 has no leading
    // blanks. With sections, the negative one supplies its own sign marks: -2.5 gives (2.50),
    // without a minus.
    const Case cases[] = {
        {"0.00", 3.14159, "3.14"},
        {"0.00", 0.005, "0.01"},
        {"0.00", -1.5, "-1.50"},
        {"0.00", 1234567.891, "1234567.89"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#.##", 0.5, ".5"},
        {"0.##", 2, "2"},
        {"000", 7, "007"},
        {"### ### ### ###", 1234567, "1 234 567"},
        {"### ### ### ###", 12, "12"},
        {"### ### ### ###", 123456789012.0, "123 456 789 012"},
        {"0.00;(0.00)", -2.5, "(2.50)"},
        {"0.00;(0.00);zero", 0, "zero"},
        {"\"$\"0.00", 4.2, "$4.20"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value, s), c.text) << c.pattern << " " << c.value;
}

TEST(FormatDirectives, Table) {
    const TFormatSettings s = Us();
    struct Case {
        const char* pattern;
        std::vector<Variant> args;
        const char* text;
    };
    // The precision of %d counts digits without the sign, so -7 with .3 becomes -007. Argument
    // indexes such as %1:s start at 0. FromCurrency takes ten-thousandths: 12345 is 1.2345,
    // printed as $1.23.
    const Case cases[] = {
        {"%7.2f", {Variant(3.14159)}, "   3.14"},
        {"%7.2f", {Variant(-1234.5)}, "-1234.50"},
        {"%m", {Variant(-1234.5)}, "($1,234.50)"},
        {"%m", {Variant::FromCurrency(12345)}, "$1.23"},
        {"%.0m", {Variant(7.5)}, "$8"},
        {"%d items", {Variant(int32_t(3))}, "3 items"},
        {"%.3d", {Variant(int32_t(-7))}, "-007"},
        {"%-5s|", {Variant("ab")}, "ab   |"},
        {"%s is %d%%", {Variant("x"), Variant(int32_t(50))}, "x is 50%"},
        {"%1:s %0:s", {Variant("a"), Variant("b")}, "b a"},
        {"%n", {Variant(1234567.125)}, "1,234,567.13"},
        {"%x", {Variant(int32_t(255))}, "FF"},
        {"%g", {Variant(0.1)}, "0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.pattern, c.args, s), c.text) << c.pattern;
    // An argument of the wrong type and a missing argument both raise an error instead of yielding
    // partial text.
    EXPECT_THROW(Format("%d", {Variant("x")}, s), EConvertError);
    EXPECT_THROW(Format("%s %s", {Variant("x")}, s), EConvertError);
}

TEST(DateText, ReadsInTheOrderOfTheShortDateFormat) {
    TFormatSettings s = Us();
    int year, month, day;
    // A date without a year takes the current one, so the expected year for "3/4" has to come from
    // the clock.
    DecodeDate(Date(), year, month, day);
    const int thisYear = year;
    struct Case {
        const char* format;
        const char* text;
        bool ok;
        int y, m, d;
    };
    // The format decides the order of the parts, and its separator must match. The number of year
    // digits matters: 05 is placed in a century and gives 2005, while 0005 is taken literally as
    // year 5.
    const Case cases[] = {
        {"m/d/yyyy", "12/31/2020", true, 2020, 12, 31},
        {"m/d/yyyy", " 1 / 2 / 2020 ", true, 2020, 1, 2},
        {"d/m/yyyy", "31/12/2020", true, 2020, 12, 31},
        {"yyyy/mm/dd", "2020/12/31", true, 2020, 12, 31},
        {"m/d/yyyy", "2/29/2021", false, 0, 0, 0},
        {"m/d/yyyy", "13/1/2020", false, 0, 0, 0},
        {"m/d/yyyy", "1-2-2020", false, 0, 0, 0},
        {"m/d/yyyy", "1/2/2020x", false, 0, 0, 0},
        {"m/d/yyyy", "", false, 0, 0, 0},
        {"m/d/yyyy", "3/4", true, thisYear, 3, 4},
        {"m/d/yyyy", "1/2/05", true, 2005, 1, 2},
        {"m/d/yyyy", "1/2/0005", true, 5, 1, 2},
    };
    for (const Case& c : cases) {
        s.ShortDateFormat = c.format;
        TDateTime v = 0;
        EXPECT_EQ(TryStrToDate(c.text, v, s), c.ok) << c.text;
        // Refused rows hold zeros that are no real date, so decoding is skipped for them.
        if (!c.ok) continue;
        DecodeDate(v, year, month, day);
        EXPECT_EQ(year, c.y) << c.text;
        EXPECT_EQ(month, c.m) << c.text;
        EXPECT_EQ(day, c.d) << c.text;
    }
    // Two-digit years fall in the 100 years that end window years from now.
    s.ShortDateFormat = "m/d/yyyy";
    // The first year of the window. If this year were 2030, base would be 1980, the text "1/1/80",
    // and the result must lie from 1980 to 2079.
    const int base = thisYear - 50;
    const TDateTime low = StrToDate("1/1/" + std::to_string(base % 100 == 0 ? 0 : base % 100), s);
    DecodeDate(low, year, month, day);
    EXPECT_GE(year, base);
    EXPECT_LT(year, base + 100);
    try {
        StrToDate("99/99/99", s);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'99/99/99' is not a valid date");
    }
}

TEST(TimeText, HoursMinutesSecondsAndMarkers) {
    const TFormatSettings s = Us();
    struct Case {
        const char* text;
        bool ok;
        int h, n, sec, ms;
    };
    // With a marker, 12 AM is hour 0 and 12 PM stays 12, and an hour above 12 is refused. A lone
    // number counts as a time only with a marker: "3 PM" but not "3". The digits after the dot are
    // a count of milliseconds, so .4 is 4 and not 400.
    const Case cases[] = {
        {"13:05", true, 13, 5, 0, 0},      {"1:05 PM", true, 13, 5, 0, 0},   {"12:00 AM", true, 0, 0, 0, 0},
        {"12:30 pm", true, 12, 30, 0, 0},  {"PM 2:00", true, 14, 0, 0, 0},   {"3 PM", true, 15, 0, 0, 0},
        {"1:02:03.4", true, 1, 2, 3, 4},   {"3", false, 0, 0, 0, 0},         {"25:00", false, 0, 0, 0, 0},
        {"13:00 PM", false, 0, 0, 0, 0},   {"1:60", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TDateTime v = 0;
        EXPECT_EQ(TryStrToTime(c.text, v, s), c.ok) << c.text;
        if (!c.ok) continue;
        int h, n, sec, ms;
        DecodeTime(v, h, n, sec, ms);
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(sec, c.sec) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    TDateTime v = 0;
    ASSERT_TRUE(TryStrToDateTime("12/31/2020 6:00 PM", v, s));
    // The whole part of a TDateTime is the day and the fraction the time: 18 of 24 hours is 0.75.
    // A time without a date, below, leaves the day part 0.
    EXPECT_DOUBLE_EQ(v, EncodeDate(2020, 12, 31) + 0.75);
    ASSERT_TRUE(TryStrToDateTime("6:00 PM", v, s));
    EXPECT_DOUBLE_EQ(v, 0.75);
    // A valid date does not excuse an unreadable rest.
    EXPECT_FALSE(TryStrToDateTime("12/31/2020 x", v, s));
    EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 12, 31) + 0.75, s), "12/31/2020 6:00 PM");
    // At midnight the fraction is 0 and the time is left out of the text.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 12, 31), s), "12/31/2020");
}

}  // namespace
