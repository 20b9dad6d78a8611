// The frame of the number words: rounding of amounts, the country and language
// tables, locale selection and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/output/FloatFormat.h"
#include "app/output/NumWords.h"
#include "app/output/NumWordsEnglish.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/UserLocale.h"

using namespace penwick;

namespace {

// Both codes are passed as text. The language id is hexadecimal and its low ten bits hold the
// primary language: "0413" gives 0x13, which is 19, the number passed to SelectLocale for Dutch,
// and "1809" and "4009" both give 9, English.
rtl::UserLocale Locale(const char* country, const char* languageId, const char* native = "English",
                       const char* separator = ".") {
    return rtl::UserLocale{country, languageId, native, separator};
}

// Restores the process's locale settings after a test that replaces them.
class UserLocaleScope {
public:
    // The old locale is read in the initialiser list, before the body replaces it; in the other
    // order the new one would be saved and the old one lost.
    explicit UserLocaleScope(const rtl::UserLocale& locale) : saved_(rtl::GetUserLocale()) {
        rtl::SetUserLocale(locale);
    }
    // Runs on every way out of the test, also when ASSERT_TRUE returns early, so later tests in
    // the process see the original locale.
    ~UserLocaleScope() { rtl::SetUserLocale(saved_); }

private:
    // Held by value, so replacing the process's locale does not change it.
    rtl::UserLocale saved_;
};

// Returns the message of the EConvertError thrown by the call, or a fixed text that matches no
// expected message when nothing is thrown. Other exception types pass through and fail the test.
template <class F>
std::string ConvertErrorOf(F&& call) {
    try {
        call();
    } catch (const rtl::EConvertError& error) {
        return error.what();
    }
    return "(no EConvertError)";
}

}  // namespace

TEST(FormatFloatFixed2, RoundsHalfAwayFromZeroOnTheDecimalForm) {
    // The L suffix matters: 1.005L keeps long double precision and rounds to "1.01", unlike the
    // double further down. A carry may lengthen the whole part, as 99.995 to "100.00". A negative
    // value that rounds to zero loses its sign, so -0.004 is "0.00".
    const struct { long double value; const char* text; } cases[] = {
        {0.0L, "0.00"},           {0.125L, "0.13"},        {-0.125L, "-0.13"},     {0.999L, "1.00"},
        {0.995L, "1.00"},         {2.675L, "2.68"},        {1.005L, "1.01"},       {0.005L, "0.01"},
        {0.0049L, "0.00"},        {-0.004L, "0.00"},       {-0.0L, "0.00"},        {1234.5L, "1234.50"},
        {12.345L, "12.35"},       {99.995L, "100.00"},     {-1.5L, "-1.50"},       {1e-9L, "0.00"},
        {2147483647.0L, "2147483647.00"},                  {1e20L, "100000000000000000000.00"},
        {123456789012.345L, "123456789012.35"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloatFixed2(c.value, "."), c.text) << double(c.value);
    EXPECT_EQ(FormatFloatFixed2(1234.5L, ","), "1234,50");
    // A double that lies just below the half keeps its binary value's decimal form.
    EXPECT_EQ(FormatFloatFixed2(static_cast<long double>(1.005), "."), "1.00");
    // These values have no digits and no separator. The text is still returned without an error;
    // the failure comes later, when EMoney converts it to an integer.
    EXPECT_EQ(FormatFloatFixed2(std::numeric_limits<long double>::quiet_NaN(), "."), "NAN");
    EXPECT_EQ(FormatFloatFixed2(-std::numeric_limits<long double>::infinity(), "."), "-INF");
}

TEST(StrToInt32, ReadsSignedDecimalsWithinRange) {
    EXPECT_EQ(StrToInt32("0"), 0);
    EXPECT_EQ(StrToInt32("-0"), 0);
    EXPECT_EQ(StrToInt32("+17"), 17);
    EXPECT_EQ(StrToInt32("2147483647"), 2147483647);
    EXPECT_EQ(StrToInt32("-2147483648"), std::numeric_limits<int>::min());
    // Covers the empty text, a sign without digits, the first value past each end of the range, a
    // trailing letter, a leading blank and a number too long even for 64 bits. The message quotes
    // the input as given.
    for (const char* bad : {"", "-", "2147483648", "-2147483649", "12a", " 1", "99999999999999999999"})
        EXPECT_EQ(ConvertErrorOf([&] { StrToInt32(bad); }), std::string("'") + bad + "' is not a valid integer value");
}

TEST(NumWordsCountries, FillTheCurrencyNamesOfEachCountry) {
    // The names depend on the country alone, so one driver class serves for the whole table.
    // Countries in euro mode still carry their national names here, such as "Mark" for 49; whether
    // euros are written instead is up to the driver's money method.
    const struct {
        int code;
        const char *bigSing, *bigPlural, *smallSing, *smallPlural;
        TGender gender;
        bool euro;
    } cases[] = {
        {1, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
        {2, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
        {61, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
        {64, "Dollar", "Dollars", "Cent", "Cents", genMale, false},
        {14, "Dirahm", "Dirahms", "Fil", "Fils", genMale, false},
        {33, "Franc", "Francs", "Centime", "Centimes", genMale, true},
        {34, " EURO", " EUROS", " CENT", " CÉNTIMOS", genMale, true},
        {39, "Lira", "Lire", "", "", genFemale, true},
        {41, "Franken", "Franken", "Rappen", "Rappen", genMale, false},
        {43, "Schilling", "Schillinge", "Grosche", "Groschen", genMale, true},
        {44, "Pound", "Pounds", "Penny", "Pence", genNeuter, false},
        {49, "Mark", "Mark", "Pfennig", "Pfennige", genMale, true},
        {52, "Peso", "Pesos", "Centavo", "Centavos", genMale, false},
        {58, "Bolívar", "Bolívares", "Centavo", "Centavos", genMale, false},
        {90, "Lira", "Lira", "Kuruş", "Kuruş", genMale, false},
        {353, "Pound", "Pounds", "Penny", "Pence", genNeuter, true},
    };
    for (const auto& c : cases) {
        TNumWordsEnglish driver(c.code);
        EXPECT_EQ(driver.BigSing, c.bigSing) << c.code;
        EXPECT_EQ(driver.BigPlural, c.bigPlural) << c.code;
        EXPECT_EQ(driver.SmallSing, c.smallSing) << c.code;
        EXPECT_EQ(driver.SmallPlural, c.smallPlural) << c.code;
        EXPECT_EQ(driver.CurrencyGender, c.gender) << c.code;
        EXPECT_EQ(driver.EuroMode, c.euro) << c.code;
    }
    // Mostly direct neighbours of supported codes, so a range test in place of exact matches would
    // show up. The constructor itself throws, so no half-filled driver is left behind.
    for (int unknown : {0, 3, 31, 91, 354, -1})
        EXPECT_EQ(ConvertErrorOf([&] { TNumWordsEnglish driver(unknown); }), "NumWords - Country Not Supported")
            << unknown;
}

TEST(NumWordsSelection, SelectLocaleChoosesTheDriverOfTheLanguage) {
    // The same amount of 12.5 goes through each row: the language picks the driver and the country
    // the currency names.
    const struct { int country, language; const char* money; } cases[] = {
        {49, 7, "zwölf Euros fünfzig"},
        {1, 9, "Twelve Dollars and Fifty Cents"},
        {52, 10, "DOCE PESOS CON 50/100 M.N."},
        {33, 12, "douze Euros et cinquante Cents"},
        {41, 16, "Dodici virgola Cinquanta"},
        {90, 31, "on iki Lira elli Kuruş"},
    };
    // The user's locale stays the same for the whole loop, so the differences between rows come
    // from SelectLocale alone.
    UserLocaleScope scope(Locale("1", "0409"));
    TNumWords words;
    for (const auto& c : cases) {
        words.SelectLocale(c.country, c.language);
        EXPECT_EQ(words.lCountryCode, c.country);
        EXPECT_EQ(words.EMoney(12.5L), c.money) << c.language;
    }
    // A country the user does not live in, regardless of the user's locale.
    words.SelectLocale(44, 9);
    EXPECT_EQ(words.EMoney(2.02L), "Two Pounds and Two Pence");
}

TEST(NumWordsSelection, FailuresLeaveNoDriverAndTheNextCallTriesAgain) {
    UserLocaleScope scope(Locale("31", "0413", "Nederlands", ","));
    TNumWords words;
    // A working driver has to exist first, or the checks below could not show that a failed
    // selection removes it.
    words.SelectLocale(1, 9);
    ASSERT_TRUE(words.HasDriver());

    // The message names the user's own language.
    EXPECT_EQ(ConvertErrorOf([&] { words.SelectLocale(31, 19); }), "Language not supported: Nederlands");
    EXPECT_FALSE(words.HasDriver());
    // The country code still belongs to the last selection that worked: 1, not the 31 just
    // refused.
    EXPECT_EQ(words.lCountryCode, 1);
    EXPECT_EQ(ConvertErrorOf([&] { words.SelectLocale(91, 9); }), "NumWords - Country Not Supported");
    EXPECT_FALSE(words.HasDriver());

    // First use without a driver selects the user's locale: Dutch fails every time.
    EXPECT_EQ(ConvertErrorOf([&] { words.Number(5, genMale); }), "Language not supported: Nederlands");
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(5); }), "Language not supported: Nederlands");
    EXPECT_FALSE(words.HasDriver());

    // "4009" names English, a supported language, so the failure now comes from country 91 instead
    // of the language.
    rtl::SetUserLocale(Locale("91", "4009"));  // English (India)
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(5); }), "NumWords - Country Not Supported");
    // An empty country cannot be converted to a number, and the message shows the empty text
    // between its quotes.
    rtl::SetUserLocale(Locale("", "0409"));  // a failed read of the country
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(5); }), "'' is not a valid integer value");

    // The same object that failed above now succeeds, so a failure is not remembered.
    rtl::SetUserLocale(Locale("353", "1809"));  // English (Ireland)
    EXPECT_EQ(words.EMoney(5), "Five Euros and 00/100");
    EXPECT_EQ(words.lCountryCode, 353);
    // The locale is kept for the run: later changes are not seen.
    rtl::SetUserLocale(Locale("1", "0409"));
    // A new selection would answer "Five Dollars and 00/100" here, so the euro wording proves that
    // the earlier driver is still in use.
    EXPECT_EQ(words.EMoney(5), "Five Euros and 00/100");
}

TEST(NumWordsSelection, UserLocalesOfTheSystemSelectTheirDrivers) {
    // The names without a country, "C", "POSIX" and "C.UTF-8", are expected to act as US English.
    // The rest show language and country chosen separately: de_CH keeps the German words but names
    // Franken.
    const struct { const char* posixName; const char* money; } cases[] = {
        {"C", "One Thousand, Two Hundred and Thirty Four Dollars and Fifty Cents"},
        {"POSIX", "One Thousand, Two Hundred and Thirty Four Dollars and Fifty Cents"},
        {"C.UTF-8", "One Thousand, Two Hundred and Thirty Four Dollars and Fifty Cents"},
        {"en_US.UTF-8", "One Thousand, Two Hundred and Thirty Four Dollars and Fifty Cents"},
        {"en_IE.UTF-8", "One Thousand, Two Hundred and Thirty Four Euros and Fifty Cents"},
        {"en_GB.UTF-8", "One Thousand, Two Hundred and Thirty Four Pounds and Fifty Pence"},
        {"de_DE.UTF-8", "eintausendzweihundertvierunddreissig Euros fünfzig"},
        {"de_CH.UTF-8", "eintausendzweihundertvierunddreissig Franken fünfzig"},
        {"es_MX.UTF-8", " MIL DOSCIENTOS TREINTA Y CUATRO PESOS CON 50/100 M.N."},
        {"fr_FR.UTF-8", "mille deux cent trente-quatre Euros et cinquante Cents"},
        {"it_CH.UTF-8", "MilleDuecentoTrentaQuattro virgola Cinquanta"},
        {"tr_TR.UTF-8", "bin iki yüz  otuz dört Lira elli Kuruş"},
    };
    for (const auto& c : cases) {
        // The scope must come before the first EMoney call, because that call reads the user's
        // locale. A new TNumWords is needed in each round, since an object keeps the driver it
        // first selected.
        UserLocaleScope scope(rtl::UserLocaleFromName(c.posixName));
        TNumWords words;
        EXPECT_EQ(words.EMoney(1234.5L), c.money) << c.posixName;
    }
    UserLocaleScope scope(rtl::UserLocaleFromName("nl_NL.UTF-8"));
    TNumWords words;
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(1); }), "Language not supported: Nederlands");
}

TEST(NumWordsMoney, SplitsTheRoundedAmountAtTheUsersDecimalSeparator) {
    // The separator differs from the point in C++ literals on purpose. With "," the amount 1234.5
    // becomes "1234,50" and is split into 1234 and 50; code that looked for a fixed point would
    // fail here.
    UserLocaleScope scope(Locale("1", "0409", "English", ","));
    TNumWords words;
    words.SelectLocale(1, 9);
    // Rounding comes before the split: 0.999 becomes "1.00" and so takes the singular, and -0.001
    // becomes zero without a sign. 999999999.994 rounds down and just stays within the driver's
    // limit; from .995 on it would reach 1000000000 and be refused.
    const struct { long double amount; const char* money; } cases[] = {
        {1234.5L, "One Thousand, Two Hundred and Thirty Four Dollars and Fifty Cents"},
        {0.999L, "One Dollar and 00/100"},
        {0.125L, "no Dollars and Thirteen Cents"},
        {0.0L, "no Dollars and 00/100"},
        {-0.001L, "no Dollars and 00/100"},
        {-3.25L, "Minus Three Dollars and Twenty Five Cents"},
        // Between -1 and 0 the sign is kept although the whole part is 0.
        {-0.5L, "Minus no Dollars and Fifty Cents"},
        {-0.01L, "Minus no Dollars and One Cent"},
        {999999999.994L, "Nine Hundred and Ninety Nine Million, Nine Hundred and Ninety Nine Thousand, Nine "
                         "Hundred and Ninety Nine Dollars and Ninety Nine Cents"},
    };
    for (const auto& c : cases) EXPECT_EQ(words.EMoney(c.amount), c.money) << double(c.amount);

    // Whole parts beyond 32 bits fail in the conversion of the text.
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(3e9L); }), "'3000000000' is not a valid integer value");
    // "NAN" contains no separator, so the whole text reaches the integer conversion and is refused
    // there.
    EXPECT_EQ(ConvertErrorOf([&] { words.EMoney(std::numeric_limits<long double>::quiet_NaN()); }),
              "'NAN' is not a valid integer value");
    // Beyond the driver's own limit but within 32 bits: the driver's error.
    EXPECT_THROW(words.EMoney(1e9L), std::runtime_error);
}

// GlobalNumWords is shared by the whole process. The scope restores the user's locale but not the
// driver selected here, so code running later in the same process should select its own locale
// first.
TEST(NumWordsGlobal, StartsWithoutALocaleAndForwardsToItsDriver) {
    UserLocaleScope scope(Locale("49", "0407", "Deutsch", ","));
    GlobalNumWords.SelectLocale(49, 7);
    EXPECT_TRUE(GlobalNumWords.HasGender(genNeuter));
    EXPECT_EQ(GlobalNumWords.Number(21, genMale), "einundzwanzig");
    EXPECT_EQ(GlobalNumWords.IMoney(2, 1), "zwei Euros eins");
    // A whole part of 0 leaves just the small unit, and the amount is split at the "," of the
    // locale set above.
    EXPECT_EQ(GlobalNumWords.EMoney(0.5L), "fünfzig Cents");
}
