/*
 * Checks the text and BCD forms of currency and floating-point numbers. A Currency is a 64-bit
 * integer counting ten-thousandths, so 12.5 is stored as 125000, and the tests compare that
 * integer exactly. Most values are written and read back, with the two ends of the 64-bit range
 * among them, and each reader is also given text or digits it must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/Bcd.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FloatText.h"

using namespace rtl;

TEST(CurrencyText, WritesUpToFourDecimalsWithoutTrailingZeros) {
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negates the value
    // before printing digits fails on the last row.
    const struct { Currency value; const char* text; } cases[] = {
        {0, "0"}, {125000, "12.5"}, {30000, "3"}, {-1, "-0.0001"}, {123456, "12.3456"},
        {INT64_MAX, "922337203685477.5807"}, {INT64_MIN, "-922337203685477.5808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CurrToStr(c.value), c.text);
        Currency back = 0;
        ASSERT_TRUE(TryStrToCurr(c.text, '.', back)) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
    }
    EXPECT_EQ(CurrToStr(125000, ','), "12,5");
}

TEST(CurrencyText, ReadsSignsExponentsAndRoundsTheFifthDecimal) {
    // A fifth decimal of 5 rounds away from zero: 12.34565 becomes 123457 and -0.00005 becomes -1,
    // while 0.00004 drops to 0.
    const struct { const char* text; char sep; Currency value; } cases[] = {
        {" 12.5 ", '.', 125000}, {"+1", '.', 10000}, {"-0.00005", '.', -1}, {"0.00004", '.', 0},
        {"1,25", ',', 12500}, {"1E3", '.', 10000000}, {"2.5e-2", '.', 250}, {".5", '.', 5000},
        {"12.34565", '.', 123457}, {"-922337203685477.5808", '.', INT64_MIN},
    };
    for (const auto& c : cases) {
        Currency value = 0;
        ASSERT_TRUE(TryStrToCurr(c.text, c.sep, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // 922337203685477.5808 is one step above the largest value and is refused, although the same
    // digits with a minus sign are valid. "1,5" fails because the separator passed is a point.
    for (const char* bad : {"", "-", "1.2.3", "abc", "1e", "12a", "922337203685477.5808", "1,5"}) {
        Currency value = 0;
        EXPECT_FALSE(TryStrToCurr(bad, '.', value)) << bad;
    }
    EXPECT_THROW(StrToCurr("x"), EConvertError);
}

TEST(FloatText, GeneralFormWithFifteenDigits) {
    // Fifteen significant digits hide the binary error of 0.1 + 0.2. Plain notation reaches up to
    // 15 integer digits, so 1e15 with its 16 switches to an exponent; at the small end 0.00001 is
    // still plain and 0.000001 is not.
    const struct { double value; const char* text; } cases[] = {
        {0.0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {100.0, "100"}, {0.1 + 0.2, "0.3"},
        {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {1e20, "1E20"},
        {0.00001, "0.00001"}, {0.000001, "1E-6"}, {1.5e-7, "1.5E-7"}, {-1.25e300, "-1.25E300"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStrGeneral(c.value), c.text);
    EXPECT_EQ(FloatToStrGeneral(1.5, ','), "1,5");
    EXPECT_EQ(FloatToStrGeneral(std::numeric_limits<double>::infinity()), "INF");
}

TEST(FloatText, ReadsWhatItWritesAndRejectsOtherText) {
    // These values need at most 15 significant digits, so the text loses nothing; 1.0 / 3.0 itself
    // would not come back equal bit for bit.
    for (double v : {1.5, -2.25, 1e20, 1.5e-7, 0.333333333333333, 123456789012345.0}) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStrGeneral(v), '.', back));
        EXPECT_DOUBLE_EQ(back, v);
    }
    double value = 0;
    EXPECT_TRUE(TryStrToFloat(" 1,5 ", ',', value));
    EXPECT_EQ(value, 1.5);
    // A number too small for a double reads as zero and succeeds, whereas the too large 1e400
    // below is refused.
    EXPECT_TRUE(TryStrToFloat("1e-400", '.', value));
    EXPECT_EQ(value, 0.0);
    for (const char* bad : {"", "1.5.", "1e400", "0x10", "1,5", "--1", "1 5"})
        EXPECT_FALSE(TryStrToFloat(bad, '.', value)) << bad;
    EXPECT_THROW(StrToFloat("nope"), EConvertError);
}

TEST(Bcd, CurrencyRoundTripsAndLayout) {
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(-123456, bcd, 32, 4));  // -12.3456
    EXPECT_EQ(bcd.Precision, 32);
    // The top bit is the sign and the low bits hold the number of decimal places.
    EXPECT_EQ(bcd.SignSpecialPlaces, 0x80 | 4);
    // 32 digits right-aligned: ...0000123456 -> last three bytes 0x12 0x34 0x56.
    EXPECT_EQ(bcd.Fraction[13], 0x12);
    EXPECT_EQ(bcd.Fraction[14], 0x34);
    EXPECT_EQ(bcd.Fraction[15], 0x56);
    EXPECT_EQ(bcd.Fraction[12], 0x00);
    Currency back = 0;
    ASSERT_TRUE(BCDToCurr(bcd, back));
    EXPECT_EQ(back, -123456);

    for (Currency v : {Currency(0), Currency(1), Currency(-1), INT64_MAX, INT64_MIN, Currency(99990000)}) {
        // With four or more places no currency digit is lost, so each value must come back
        // exactly.
        for (int decimals : {4, 6, 12}) {
            ASSERT_TRUE(CurrToBCD(v, bcd, 32, decimals));
            ASSERT_TRUE(BCDToCurr(bcd, back));
            EXPECT_EQ(back, v);
        }
    }
    ASSERT_TRUE(CurrToBCD(123456, bcd, 32, 2));  // 12.3456 at two places: 12.35
    ASSERT_TRUE(BCDToCurr(bcd, back));
    EXPECT_EQ(back, 123500);
    // INT64_MAX has 19 digits and can't fit into a precision of 10.
    EXPECT_FALSE(CurrToBCD(INT64_MAX, bcd, 10, 4));

    // A default-constructed TBcd must read as zero.
    TBcd zero;
    ASSERT_TRUE(BCDToCurr(zero, back));
    EXPECT_EQ(back, 0);
    TBcd bad;
    bad.Precision = 2;
    // The high half of 0xA0 is 10, which is not a decimal digit.
    bad.Fraction[0] = 0xA0;
    EXPECT_FALSE(BCDToCurr(bad, back));
}
