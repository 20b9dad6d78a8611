/*
 * Pins the wording and the limits of the English and Turkish drivers. Tables of numbers and
 * amounts are compared as whole strings, and ErrorOf turns a thrown exception into text so that
 * failures are compared in the same way. Both drivers write 0 as the empty text, and their money
 * form says "no" in its place. Both refuse numbers of more than nine digits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "app/output/NumWordsEnglish.h"
#include "app/output/NumWordsTurkce.h"

using namespace penwick;

namespace {

// Runs the call, drops its result and returns the message of the std::exception it throws. A call
// that returns normally gives "(no error)", which equals none of the expected messages, so an
// exception that fails to come breaks the comparison.
template <class F>
std::string ErrorOf(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Both texts are compared byte for byte with what(), so the Turkish one must keep the same
// character encoding here as in the driver.
const char* const kEnglishLimit = "Can't express more than 999,999,999 in words";
const char* const kTurkishLimit = "999,999,999 dan büyük sayılar yazıya çevirilemiyor";

}  // namespace

TEST(NumWordsEnglish, Numbers) {
    TNumWordsEnglish english(1);
    // Groups of three digits are parted by commas, and "and" appears only inside a group, after
    // its hundreds: 1234567 splits into 1, 234 and 567. An empty group vanishes with its comma, so
    // 1000010 is "One Million, Ten".
    const struct { int n; const char* words; } cases[] = {
        {0, ""},
        {7, "Seven"},
        {10, "Ten"},
        {11, "Eleven"},
        {19, "Nineteen"},
        {20, "Twenty"},
        {21, "Twenty One"},
        {99, "Ninety Nine"},
        {100, "One Hundred"},
        {110, "One Hundred and Ten"},
        {115, "One Hundred and Fifteen"},
        {999, "Nine Hundred and Ninety Nine"},
        {1000, "One Thousand"},
        {1001, "One Thousand, One"},
        {12000, "Twelve Thousand"},
        {100100, "One Hundred Thousand, One Hundred"},
        {1000000, "One Million"},
        {1000010, "One Million, Ten"},
        {2000005, "Two Million, Five"},
        {1234567, "One Million, Two Hundred and Thirty Four Thousand, Five Hundred and Sixty Seven"},
        {999999999, "Nine Hundred and Ninety Nine Million, Nine Hundred and Ninety Nine Thousand, Nine Hundred "
                    "and Ninety Nine"},
        {-5, "Minus Five"},
        {-999999999, "Minus Nine Hundred and Ninety Nine Million, Nine Hundred and Ninety Nine Thousand, Nine "
                     "Hundred and Ninety Nine"},
    };
    for (const auto& c : cases) EXPECT_EQ(english.NumberInWords(c.n, genMale), c.words) << c.n;
    // The table above still accepts 999999999 and its negative, so these values fix the limit
    // exactly on both sides. INT_MIN must give the same error although its magnitude does not fit
    // an int.
    for (int n : {1000000000, -1000000000, INT_MAX, INT_MIN})
        EXPECT_EQ(ErrorOf([&] { english.NumberInWords(n, genMale); }), kEnglishLimit) << n;
    for (TGender g : {genMale, genFemale, genNeuter}) EXPECT_FALSE(english.HasGender(g));
}

TEST(NumWordsEnglish, Money) {
    TNumWordsEnglish dollars(1), pounds(44), ireland(353);
    // The singular is expected only for exactly 1, so 0 and -1 take the plural. A minor part of 0
    // becomes "00/100" instead of words, and with a whole part of 0 the sign is taken from the
    // minor part.
    const struct { TNumWordsEnglish* driver; int major, minor; const char* words; } cases[] = {
        {&dollars, 1, 0, "One Dollar and 00/100"},
        {&dollars, 0, 1, "no Dollars and One Cent"},
        {&dollars, 0, 0, "no Dollars and 00/100"},
        {&dollars, 12, 50, "Twelve Dollars and Fifty Cents"},
        {&dollars, 1000000, 99, "One Million Dollars and Ninety Nine Cents"},
        {&dollars, -1, 15, "Minus One Dollars and Fifteen Cents"},
        {&dollars, 0, -50, "Minus no Dollars and Fifty Cents"},
        {&pounds, 1, 1, "One Pound and One Penny"},
        {&pounds, 3, 2, "Three Pounds and Two Pence"},
        // The euro country names euros and cents, not its table's pounds and pence.
        {&ireland, 1, 1, "One Euro and One Cent"},
        {&ireland, 20, 5, "Twenty Euros and Five Cents"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.driver->IMoneyInWords(c.major, c.minor), c.words) << c.major << "." << c.minor;
    // The number limit also applies to the whole part of an amount, and its message reaches the
    // caller unchanged.
    EXPECT_EQ(ErrorOf([&] { dollars.IMoneyInWords(1000000000, 0); }), kEnglishLimit);
}

TEST(NumWordsTurkce, Numbers) {
    TNumWordsTurkce turkish(90);
    // "bir" is left out before "bin" for 1000 to 1999 but stays in 1001000. The double blank
    // stands only between hundreds and a following rest: 250 has it, while 100 and 1500 end
    // without trailing blanks.
    const struct { int n; const char* words; } cases[] = {
        {0, ""},
        {7, "yedi"},
        {10, "on"},
        {15, "on beş"},
        {16, "on altı"},
        {40, "kırk"},
        {66, "altmış altı"},
        {73, "yetmiş üç"},
        {100, "yüz"},
        {115, "yüz  on beş"},  // hundreds and the rest are two blanks apart
        {250, "iki yüz  elli"},
        {1000, "bin"},
        {1001, "bin bir"},
        {1500, "bin beş yüz"},
        {1999, "bin dokuz yüz  doksan dokuz"},
        {2000, "iki bin"},
        {21000, "yirmi bir bin"},
        {1000000, "bir milyon"},
        {1001000, "bir milyon bir bin"},
        {1234567, "bir milyon iki yüz  otuz dört bin beş yüz  altmış yedi"},
        {999999999, "dokuz yüz  doksan dokuz milyon dokuz yüz  doksan dokuz bin dokuz yüz  doksan dokuz"},
        {-5, "Minus beş"},
        {-1500, "Minus bin beş yüz"},
    };
    for (const auto& c : cases) EXPECT_EQ(turkish.NumberInWords(c.n, genMale), c.words) << c.n;
    for (int n : {1000000000, INT_MIN})
        EXPECT_EQ(ErrorOf([&] { turkish.NumberInWords(n, genMale); }), kTurkishLimit) << n;
    // Asking this driver about a gender throws instead of answering false, so a caller must be
    // ready for the exception.
    EXPECT_EQ(ErrorOf([&] { turkish.HasGender(genMale); }), "Gender support not available in NumW_Trk");
}

TEST(NumWordsTurkce, Money) {
    // A minor part of 0 is written as "only". The names of country 90 are the same for one and for
    // many, so 1 and 5 both read "Lira".
    TNumWordsTurkce turkish(90), inIreland(353);
    EXPECT_EQ(turkish.IMoneyInWords(5, 25), "beş Lira yirmi beş Kuruş");
    EXPECT_EQ(turkish.IMoneyInWords(0, 0), "no Lira only");
    EXPECT_EQ(turkish.IMoneyInWords(1, 1), "bir Lira bir Kuruş");
    EXPECT_EQ(turkish.IMoneyInWords(1000, 0), "bin Lira only");
    EXPECT_EQ(turkish.IMoneyInWords(0, -5), "Minus no Lira beş Kuruş");
    // Euro mode is not consulted: the country's own names stand.
    EXPECT_EQ(inIreland.IMoneyInWords(2, 2), "iki Pounds iki Pence");
}
