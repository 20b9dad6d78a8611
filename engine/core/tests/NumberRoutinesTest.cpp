#include <gtest/gtest.h>

#include "engine/core/routines/NumberRoutines.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/FormatSettings.h"

using namespace quarry;

TEST(NumberRoutines, FloatRoundingAndTruncation) {
    EXPECT_DOUBLE_EQ(TruncateFloat(2, 2.678), 2.67);
    EXPECT_DOUBLE_EQ(TruncateFloat(2, -2.678), -2.67);
    EXPECT_DOUBLE_EQ(RoundFloat(1, 2.25), 2.3);
    EXPECT_DOUBLE_EQ(RoundFloat(1, -2.25), -2.3);
    EXPECT_DOUBLE_EQ(RoundFloat(0, -2.5), -3);
    EXPECT_DOUBLE_EQ(RoundFloat(0, 2.5), 3);
    EXPECT_DOUBLE_EQ(RoundFloat(3, 0), 0);
    EXPECT_DOUBLE_EQ(RoundFloat(25, 1.5), RoundFloat(20, 1.5));
    EXPECT_DOUBLE_EQ(RoundFloat(0, 1e300), 1e300);  // no integer overflow
    EXPECT_DOUBLE_EQ(TruncateFloat(0, -1e300), -1e300);
}

TEST(NumberRoutines, CurrencyRoundingIsExactOverTheWholeRange) {
    const struct { int decimals; rtl::Currency value, rounded, truncated; } cases[] = {
        {1, 123456, 123000, 123000},     // 12.3456: 12.3 / 12.3
        {2, 123450, 123500, 123400},     // 12.345: 12.35 / 12.34
        {2, -123450, -123500, -123400},  // half away from zero
        {0, 25000, 30000, 20000},
        {0, -25000, -30000, -20000},
        {4, 123456, 123456, 123456},
        {9, 123456, 123456, 123456},     // more than 4 decimals act as 4
        {0, 0, 0, 0},
        // Amounts far beyond what V x 10^D x 10,000 can hold in 64 bits.
        {4, 9000000000000000000LL, 9000000000000000000LL, 9000000000000000000LL},
        {2, 9000000000000012345LL, 9000000000000012300LL, 9000000000000012300LL},
        {2, -9000000000000012355LL, -9000000000000012400LL, -9000000000000012300LL},
        {0, INT64_MAX - 5000, 922337203685477LL * 10000, 922337203685477LL * 10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundCurrency(c.decimals, c.value), c.rounded) << c.decimals << " " << c.value;
        EXPECT_EQ(TruncateCurrency(c.decimals, c.value), c.truncated) << c.decimals << " " << c.value;
    }
    // Rounding up past the ends of the range raises, never wraps.
    EXPECT_THROW(RoundCurrency(0, INT64_MAX), rtl::EConvertError);
    EXPECT_THROW(RoundCurrency(0, INT64_MIN), rtl::EConvertError);
    EXPECT_EQ(TruncateCurrency(0, INT64_MAX), 922337203685477LL * 10000);
    EXPECT_EQ(TruncateCurrency(0, INT64_MIN), -922337203685477LL * 10000);
    EXPECT_EQ(RoundCurrency(4, INT64_MIN), INT64_MIN);
}

TEST(NumberRoutines, StoredDecimals) {
    const rtl::TBcd bcd = CurrToBcdValue(2, 123456);
    EXPECT_EQ(bcd.Precision, 32);
    EXPECT_EQ(bcd.SignSpecialPlaces, 2);
    EXPECT_EQ(BcdValueToCurr(bcd), 123500);
    EXPECT_EQ(BcdValueToCurr(rtl::TBcd{}), 0);
    rtl::TBcd bad;
    bad.Precision = 99;
    EXPECT_THROW(BcdValueToCurr(bad), rtl::EConvertError);
}

TEST(NumberRoutines, LegacyDecimalsOfOlderTables) {
    // The last digit is the number of decimals of the digits before it.
    const struct { int64_t stored; rtl::Currency value; } cases[] = {
        {123452, 1234500},  // "12345", 2 decimals: 123.45
        {12340, 12340000},  // "1234", no decimals
        {-1232, -12300},    // -1.23
        {52, 500},          // "5", 2 decimals: 0.05
        {5, 0},             // no digits, 5 decimals: 0
        {1234566, 1235},    // 0.123456 rounds at the fifth decimal
    };
    rtl::TFormatSettings settings = rtl::GetFormatSettings();
    const rtl::TFormatSettings saved = settings;
    for (char separator : {'.', ','}) {
        // The process-wide separator takes part and must not change the value.
        settings.DecimalSeparator = separator;
        rtl::SetFormatSettings(settings);
        for (const auto& c : cases) EXPECT_EQ(LegacyBcdToCurr(c.stored), c.value) << c.stored;
    }
    rtl::SetFormatSettings(saved);
}
