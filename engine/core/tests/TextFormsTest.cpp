/*
 * Checks that dates, times, booleans and numbers turn into text and read back as the same value.
 * The tests go from the fixed text forms, which ignore the process-wide format settings, to forms
 * whose pattern or separator the caller passes in. The last test covers the in-place conversions,
 * where one byte buffer holds the text before the call and the stored value after it, or the
 * reverse. Besides good values, the tests pin down which texts are refused, the wording of some
 * error messages and what a failed conversion leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/routines/TextForms.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ConvertError.h"

using namespace quarry;

namespace {

rtl::TDateTime At(int year, int month, int day, int h = 0, int m = 0, int s = 0, int ms = 0) {
    return rtl::ComposeDateTime(rtl::EncodeDate(year, month, day), rtl::EncodeTime(h, m, s, ms));
}
rtl::TDateTime Clock(int h, int m, int s = 0, int ms = 0) { return rtl::EncodeTime(h, m, s, ms); }

// Takes a plain function pointer, so the lambdas passed in must capture nothing. Exceptions of
// other types pass through and fail the test; a call that throws nothing yields "no error", which
// matches none of the expected messages.
std::string ConvertErrorText(void (*call)()) {
    try {
        call();
    } catch (const rtl::EConvertError& e) {
        return e.what();
    }
    return "no error";
}

// Sets the process-wide settings for one test and restores them afterwards.
class ScopedFormat {
public:
    // Copies all current settings and changes just the decimal separator, so the destructor can
    // put the whole set back even if the test body leaves early.
    explicit ScopedFormat(char decimalSeparator) : saved_(rtl::GetFormatSettings()) {
        rtl::TFormatSettings settings = saved_;
        settings.DecimalSeparator = decimalSeparator;
        rtl::SetFormatSettings(settings);
    }
    ~ScopedFormat() { rtl::SetFormatSettings(saved_); }

private:
    rtl::TFormatSettings saved_;
};

}  // namespace

TEST(TextForms, DatesBothWays) {
    // 1899-12-29 is the day before the zero day of TDateTime, so it covers a negative value. The
    // years 800 and 1 show that the year is padded to four digits.
    const struct { rtl::TDateTime value; const char* text; } cases[] = {
        {At(2024, 3, 5), "2024-03-05"}, {At(800, 1, 2), "0800-01-02"}, {At(1, 1, 1), "0001-01-01"},
        {At(9999, 12, 31), "9999-12-31"}, {At(1899, 12, 29), "1899-12-29"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAnsiDate(c.value), c.text);
        EXPECT_EQ(AnsiStrToDate(c.text), c.value) << c.text;
    }
    // The writer pads month and day to two digits, but the reader does not insist on it.
    EXPECT_EQ(AnsiStrToDate("2024-3-5"), At(2024, 3, 5));
    // A trailing blank is refused here, whereas the time reader accepts blanks around its text.
    for (const char* bad : {"2024-02-30", "2024-03", "20240305", "2024-xx-05", "", "2024-03-05 "}) {
        EXPECT_FALSE(IsValidAnsiDateStr(bad)) << bad;
        EXPECT_THROW(AnsiStrToDate(bad), rtl::EConvertError) << bad;
    }
    EXPECT_EQ(ConvertErrorText([] { AnsiStrToDate("2024-13-01"); }), "'2024-13-01' is not a valid date");
}

TEST(TextForms, TimesAreWrittenSoThatTheyReadBackWhole) {
    // Seconds are left out only when seconds and milliseconds are both zero. 10:00:00.250 has zero
    // seconds but must still write them, because the milliseconds can only follow a seconds part.
    const struct { rtl::TDateTime value; const char* military; const char* twelve; } cases[] = {
        {Clock(14, 5, 0, 0), "14:05", "02:05 PM"},
        {Clock(0, 0, 9, 5), "00:00:09.005", "12:00:09.005 AM"},
        {Clock(12, 30), "12:30", "12:30 PM"},
        {Clock(0, 0), "00:00", "12:00 AM"},
        {Clock(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
        {Clock(10, 0, 0, 250), "10:00:00.250", "10:00:00.250 AM"},  // ms with zero seconds
        {Clock(10, 0, 0, 50), "10:00:00.050", "10:00:00.050 AM"},
        {Clock(1, 2, 3), "01:02:03", "01:02:03 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeToAnsiStr(true, c.value), c.military);
        EXPECT_EQ(TimeToAnsiStr(false, c.value), c.twelve);
        EXPECT_EQ(AnsiStrToTime(c.military), c.value) << c.military;
        EXPECT_EQ(AnsiStrToTime(c.twelve), c.value) << c.twelve;
    }
}

TEST(TextForms, TimeReaderTakesOlderSpellings) {
    // The digits after the point are a count of milliseconds, not a decimal fraction: ".5" is 5 ms
    // and ".50" is 50 ms. This is why the writer pads to three digits, as in ".005".
    const struct { const char* text; rtl::TDateTime value; } cases[] = {
        {"12:15 AM", Clock(0, 15)},
        {"1:05:07.25 PM", Clock(13, 5, 7, 25)},
        {"00:00:09.5", Clock(0, 0, 9, 5)},  // milliseconds as a plain number
        {"00:00:09.50", Clock(0, 0, 9, 50)},
        {"10:30 pm", Clock(22, 30)},
        {" 10:30 ", Clock(10, 30)},
        {"12:00 PM", Clock(12, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(AnsiStrToTime(c.text), c.value) << c.text;
    // "10:30:00.1000" fails because milliseconds end at 999, and "13:00 PM" because 13 is no hour
    // of a twelve-hour clock.
    for (const char* bad : {"1005", "24:00", "10:60", "10:30:00.1000", "13:00 PM", "a:b", "10:", ""}) {
        EXPECT_FALSE(IsValidAnsiTimeStr(bad)) << bad;
    }
    EXPECT_EQ(ConvertErrorText([] { AnsiStrToTime("1005"); }), "'1005' is not a valid time");
}

TEST(TextForms, DateTimesBothWays) {
    const rtl::TDateTime moment = At(2024, 3, 5, 10, 30);
    EXPECT_EQ(DateTimeToAnsiStr(true, moment), "2024-03-05 10:30");
    EXPECT_EQ(AnsiStrToDateTime("2024-03-05 10:30"), moment);
    // Either half may stand alone. A time without a date gives the bare time value, and a date
    // without a time gives midnight.
    EXPECT_EQ(AnsiStrToDateTime("10:30"), Clock(10, 30));
    EXPECT_EQ(AnsiStrToDateTime("2024-03-05"), At(2024, 3, 5));
    // Before 1899-12-30 a date and a time still make the right moment.
    const rtl::TDateTime early = At(1850, 6, 1, 18, 15, 0, 7);
    EXPECT_EQ(DateTimeToAnsiStr(false, early), "1850-06-01 06:15:00.007 PM");
    EXPECT_EQ(AnsiStrToDateTime(DateTimeToAnsiStr(false, early)), early);
    EXPECT_EQ(AnsiStrToDateTime(DateTimeToAnsiStr(true, early)), early);
    EXPECT_FALSE(IsValidAnsiDateTimeStr("2024-03-05 25:00"));
    // The message quotes the whole text, although the date half alone would be valid.
    EXPECT_EQ(ConvertErrorText([] { AnsiStrToDateTime("2024-03-05 x"); }),
              "'2024-03-05 x' is not a valid date and time");
}

TEST(TextForms, BooleansAndNumbers) {
    EXPECT_EQ(BooleanToAnsiStr(true), "True");
    EXPECT_EQ(BooleanToAnsiStr(false), "False");
    EXPECT_TRUE(AnsiStrToBoolean("true"));
    EXPECT_FALSE(AnsiStrToBoolean("FaLsE"));
    EXPECT_EQ(ConvertErrorText([] { AnsiStrToBoolean("yes"); }), "'yes' is not a valid boolean");

    // The results must be the same under both settings: the Ansi forms keep to a point, and the
    // Dec forms use just the separator they are given.
    for (char separator : {'.', ','}) {
        ScopedFormat format(separator);
        EXPECT_EQ(FloatToAnsiStr(1.5), "1.5");
        EXPECT_EQ(FloatToAnsiStr(-1e20), "-1E20");
        EXPECT_EQ(AnsiStrToFloat("1.5"), 1.5);
        EXPECT_EQ(AnsiStrToFloat("-2.5E-3"), -0.0025);
        // Currency values are integers in ten-thousandths, so 123456 is 12.3456 and 12500 is 1.25.
        // Trailing zeros are not written.
        EXPECT_EQ(CurrToAnsiStr(123456), "12.3456");
        EXPECT_EQ(AnsiStrToCurr("12.3456"), 123456);
        EXPECT_TRUE(IsValidAnsiFloatStr("3.25"));
        EXPECT_TRUE(IsValidAnsiCurrStr("-0.5"));
        EXPECT_FALSE(IsValidAnsiFloatStr("3.2.5"));
        EXPECT_FALSE(IsValidAnsiCurrStr("abc"));
        EXPECT_EQ(TextToFloatDec("1,5", ','), 1.5);
        EXPECT_EQ(TextToCurrDec("1;25", ';'), 12500);
        EXPECT_EQ(FloatToTextDec(2.5, ','), "2,5");
        EXPECT_EQ(CurrToTextDec(-12500, '#'), "-1#25");
    }
    EXPECT_THROW(AnsiStrToFloat("x"), rtl::EConvertError);
}

TEST(TextForms, DatesWithExplicitFormats) {
    const int year = TodayYear();
    // A two-digit year lands in the hundred years that start 50 years before the current one. With
    // 2030 as the current year the window is 1980 to 2079, so 24 gives 2024; with 2080 it is 2030
    // to 2129, which gives 2124.
    const rtl::TDateTime windowed = TextToDateFmt("05/03/24", "dd/mm/yy");
    int y, m, d;
    rtl::DecodeDate(windowed, y, m, d);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(y % 100, 24);
    EXPECT_GE(y, year - 50);
    EXPECT_LT(y, year + 50);
    EXPECT_EQ(TextToDateFmt("3/5/2024", "mm/dd/yyyy"), At(2024, 3, 5));
    EXPECT_EQ(TextToDateFmt("2024-03-05", "yyyy-mm-dd"), At(2024, 3, 5));
    // The blanks in the format need not appear in the text.
    EXPECT_EQ(TextToDateFmt("5.3.2024", "d. m. yyyy"), At(2024, 3, 5));
    for (const char* bad : {"31/02/2024", "5/3", "", "a/b/c"})
        EXPECT_THROW(TextToDateFmt(bad, "dd/mm/yyyy"), rtl::EConvertError) << bad;
}

TEST(TextForms, TimesWithExplicitFormats) {
    const char* format = "hh:mm:ss.zzz ampm";
    EXPECT_EQ(TextToTimeFmt("10:30:15.250 PM", format), Clock(22, 30, 15, 250));
    EXPECT_EQ(TextToTimeFmt("12:00:00.000 AM", format), Clock(0, 0));
    // With an ampm format but no marker in the text, hour 12 is read as midnight, the same as with
    // AM.
    EXPECT_EQ(TextToTimeFmt("12:00:00.000", format), Clock(0, 0));
    EXPECT_EQ(TextToTimeFmt("12:00:00.000 pm", format), Clock(12, 0));
    // The milliseconds may be missing even though the format names them.
    EXPECT_EQ(TextToTimeFmt("10:30:15 PM", format), Clock(22, 30, 15));
    EXPECT_EQ(TextToTimeFmt("22:30:15", "hh:mm:ss"), Clock(22, 30, 15));
    EXPECT_EQ(TextToTimeFmt("22.30", "hh.mm"), Clock(22, 30));
    for (const char* bad : {"25:00:00", "10:xx:00", "", "10:30:15 "})
        EXPECT_THROW(TextToTimeFmt(bad, "hh:mm:ss"), rtl::EConvertError) << bad;
    // The text holds two blanks, and only the first one parts the date from the time; the second
    // belongs to the time.
    EXPECT_EQ(TextToDateTimeFmt("2024-03-05 10:30:15.250 PM", "yyyy-mm-dd", format),
              At(2024, 3, 5, 22, 30, 15, 250));
    // Unlike AnsiStrToDateTime, this reader needs both halves, and it also needs a time format
    // that is not empty.
    EXPECT_THROW(TextToDateTimeFmt("2024-03-05", "yyyy-mm-dd", format), rtl::EConvertError);
    EXPECT_THROW(TextToDateTimeFmt("2024-03-05 10:30", "yyyy-mm-dd", ""), rtl::EConvertError);
}

TEST(TextForms, InPlaceConversionsOfValueBuffers) {
    uint8_t buffer[64];
    // Each successful conversion overwrites the text with the value, so the text has to be put
    // back before the next conversion from text.
    auto put = [&buffer](const char* text) { std::strcpy(reinterpret_cast<char*>(buffer), text); };
    // The values are copied out with memcpy because a byte array need not be aligned for an int or
    // a double.
    auto asInt = [&buffer] { int32_t v; std::memcpy(&v, buffer, 4); return v; };
    auto asDouble = [&buffer] { double v; std::memcpy(&v, buffer, 8); return v; };
    auto asText = [&buffer] { return std::string(reinterpret_cast<char*>(buffer)); };

    // Stored forms: Date day numbers from 0001-01-01 = 1, Time ms, Timestamp day x 86,400,000 + ms.
    put("2024-03-05");
    ASSERT_TRUE(ConvertDateTimeLiteral(buffer, 2));
    EXPECT_EQ(asInt(), 738950);  // date(2024,3,5).toordinal()
    put("10:00:00.250");
    ASSERT_TRUE(ConvertDateTimeLiteral(buffer, 10));
    EXPECT_EQ(asInt(), 36000250);
    put("2024-03-05 00:00:01");
    ASSERT_TRUE(ConvertDateTimeLiteral(buffer, 11));
    // The product is far below 2 to the power of 53, so the double holds the millisecond count
    // exactly and can be compared for equality.
    EXPECT_EQ(asDouble(), 738950.0 * 86400000 + 1000);
    put("nonsense");
    EXPECT_FALSE(ConvertDateTimeLiteral(buffer, 2));
    // A failed date still writes a value: the day number of 1899-12-30, the zero TDateTime.
    // 2024-03-05 lies 45356 days later, and 693594 + 45356 = 738950.
    EXPECT_EQ(asInt(), 693594);

    put("05/03/2024");
    ASSERT_TRUE(TextToDateTimeValue(buffer, 2, "dd/mm/yyyy", "hh:mm"));
    EXPECT_EQ(asInt(), 738950);
    ASSERT_TRUE(DateTimeValueToText(buffer, sizeof buffer, 2, "yyyy-mm-dd", "hh:mm"));
    EXPECT_EQ(asText(), "2024-03-05");
    put("no date");
    EXPECT_FALSE(TextToDateTimeValue(buffer, 2, "dd/mm/yyyy", "hh:mm"));
    EXPECT_EQ(asInt(), 693594);
    put("no time");
    EXPECT_FALSE(TextToDateTimeValue(buffer, 10, "dd/mm/yyyy", "hh:mm"));
    // A failed time leaves midnight.
    EXPECT_EQ(asInt(), 0);

    put("2024-03-05 10:30:15.250 PM");
    ASSERT_TRUE(TextToDateTimeValue(buffer, 11, "yyyy-mm-dd", "hh:mm:ss.zzz ampm"));
    // The PM hour 10 becomes 22, so the time part is 81,015,250 ms.
    EXPECT_EQ(asDouble(), 738950.0 * 86400000 + ((22 * 60 + 30) * 60 + 15) * 1000.0 + 250);
    ASSERT_TRUE(DateTimeValueToText(buffer, sizeof buffer, 11, "dd/mm/yyyy", "hh:mm:ss.zzz ampm"));
    EXPECT_EQ(asText(), "05/03/2024 10:30:15.250 PM");

    int32_t ms = 9 * 3600000 + 5 * 60000;
    std::memcpy(buffer, &ms, 4);
    // The value is 32,700,000 ms. A single h writes the hour without padding, while nn pads the
    // minutes, giving "9:05".
    ASSERT_TRUE(DateTimeValueToText(buffer, sizeof buffer, 10, "yyyy-mm-dd", "h:nn ampm"));
    EXPECT_EQ(asText(), "9:05 AM");

    // A text that does not fit the buffer is not written past its end.
    int32_t day = 738950;
    std::memcpy(buffer, &day, 4);
    // The filler marks the bytes behind the stored day, so a write beyond the stated size of 8
    // would show at buffer[8].
    std::memset(buffer + 4, 0x55, 60);
    EXPECT_FALSE(DateTimeValueToText(buffer, 8, 2, "dddd, mmmm d, yyyy", ""));
    EXPECT_EQ(asText(), "");
    EXPECT_EQ(buffer[8], 0x55);

    put("1,5");
    ASSERT_TRUE(TextToNumberValue(buffer, 7, 0, ','));
    EXPECT_EQ(asDouble(), 1.5);
    ASSERT_TRUE(NumberValueToText(buffer, sizeof buffer, 7, ';'));
    EXPECT_EQ(asText(), "1;5");
    put("12,345");
    ASSERT_TRUE(TextToNumberValue(buffer, 8, 2, ','));
    rtl::TBcd bcd;
    std::memcpy(&bcd, buffer, sizeof bcd);
    // The scale passed in is kept with the number: a positive value with two places gives 2 here.
    // 12.345 is rounded to 12.35, so the half goes up; rounding to the even digit would give
    // 12.34.
    EXPECT_EQ(bcd.SignSpecialPlaces, 2);
    ASSERT_TRUE(NumberValueToText(buffer, sizeof buffer, 8, '.'));
    EXPECT_EQ(asText(), "12.35");
    put("x");
    EXPECT_FALSE(TextToNumberValue(buffer, 7, 0, '.'));
    // A failed number leaves zero instead of the old text; for type 8 this shows as a precision of
    // 0.
    EXPECT_EQ(asDouble(), 0.0);
    put("x");
    EXPECT_FALSE(TextToNumberValue(buffer, 8, 2, '.'));
    std::memcpy(&bcd, buffer, sizeof bcd);
    EXPECT_EQ(bcd.Precision, 0);

    // Other types are left alone.
    put("keep");
    // True means that nothing failed, not that something was converted, so a caller can pass
    // fields of other types through unchanged.
    EXPECT_TRUE(ConvertDateTimeLiteral(buffer, 1));
    EXPECT_TRUE(TextToNumberValue(buffer, 6, 0, '.'));
    EXPECT_EQ(asText(), "keep");
}
