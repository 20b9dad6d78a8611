/*
 * Checks the Italian wording of numbers and money amounts against literal texts. The number given
 * to the driver decides the form of a money amount: 41 joins two plain numbers with "virgola",
 * while 39 names Euro and Cent. Each test walks one table and prints the failing number or amount.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/output/NumWordsItaliano.h"

using namespace penwick;

TEST(NumWordsItaliano, Numbers) {
    TNumWordsItaliano italian(41);
    // Parts are joined without blanks, each with its capital. The tens lose their last vowel
    // before Uno and Otto, so 21 is VentUno and 28 is VentOtto, but 23 stays VentiTre. Cento does
    // the same in 108, while Mille keeps its vowel in 1001. INT_MAX and INT_MIN differ in the last
    // digit, which shows both forms: QuarantaSette and QuarantOtto.
    const struct { int n; const char* words; } cases[] = {
        {0, "Zero"},
        {1, "Uno"},
        {19, "Diciannove"},
        {20, "Venti"},
        {21, "VentUno"},
        {23, "VentiTre"},
        {28, "VentOtto"},
        {30, "Trenta"},
        {31, "TrentUno"},
        {100, "Cento"},
        {108, "CentOtto"},
        {250, "DuecentoCinquanta"},
        {1000, "Mille"},
        {1001, "MilleUno"},
        {1100, "MilleCento"},
        {2000, "Duemila"},
        {101000, "CentUnomila"},
        {1000000, "Unmilione"},
        {2000000, "Duemilioni"},
        {1234567, "UnmilioneDuecentoTrentaQuattromilaCinquecentoSessantaSette"},
        {1000000000, "Unmiliardo"},
        {2100000000, "DuemiliardiCentomilioni"},
        {INT_MAX, "DuemiliardiCentoQuarantaSettemilioniQuattrocentOttantaTremilaSeicentoQuarantaSette"},
        {-5, "Meno Cinque"},
        {INT_MIN, "Meno DuemiliardiCentoQuarantaSettemilioniQuattrocentOttantaTremilaSeicentoQuarantOtto"},
    };
    for (const auto& c : cases) EXPECT_EQ(italian.NumberInWords(c.n, genMale), c.words) << c.n;
    EXPECT_TRUE(italian.HasGender(genMale));
    EXPECT_FALSE(italian.HasGender(genNeuter));
}

TEST(NumWordsItaliano, Money) {
    TNumWordsItaliano switzerland(41), italy(39);
    // A minor part of 0 leaves out the second number in both modes. The sign sits on the major
    // part, or on the minor part when the major is 0, as in 0 and -20. The rows 1000001 and
    // 1001000 make sure that "di" goes away once anything follows the million.
    const struct { TNumWordsItaliano* driver; int major, minor; const char* words; } cases[] = {
        {&switzerland, 12, 50, "Dodici virgola Cinquanta"},
        {&switzerland, 0, 5, "Zero virgola Cinque"},
        {&switzerland, 25, 0, "VentiCinque"},
        {&switzerland, -3, 20, "Meno Tre virgola Venti"},
        {&switzerland, 0, -20, "Meno Zero virgola Venti"},
        // In euro mode the amount is written with the euro and cent names, which
        // do not change in the plural; before them one is "Un", and a round
        // million or billion takes "di".
        {&italy, 12, 50, "Dodici Euro e Cinquanta Cent"},
        {&italy, 1, 1, "Un Euro e Un Cent"},
        {&italy, -1, 0, "Meno Un Euro"},
        {&italy, 21, 31, "VentUno Euro e TrentUno Cent"},
        {&italy, 0, 0, "Zero Euro"},
        {&italy, 0, 5, "Zero Euro e Cinque Cent"},
        {&italy, 1000000, 0, "Unmilione di Euro"},
        {&italy, 2000000, 1, "Duemilioni di Euro e Un Cent"},
        {&italy, 1000000000, 0, "Unmiliardo di Euro"},
        {&italy, 2100000000, 0, "DuemiliardiCentomilioni di Euro"},
        {&italy, 1000001, 0, "UnmilioneUno Euro"},
        {&italy, 1001000, 0, "UnmilioneMille Euro"},
        {&italy, 0, -5, "Meno Zero Euro e Cinque Cent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.driver->IMoneyInWords(c.major, c.minor), c.words) << c.major << "." << c.minor;
}
