/*
 * Checks the French wording of numbers and money amounts against tables of expected texts, then
 * sweeps a wide range of numbers for stray blanks. Each test builds its own drivers from a number
 * that decides the currency names: 33 gives Euros and Cents, 41 gives Franken and Rappen. The
 * expected texts are literals, so a changed rule shows up as the row that broke, printed with its
 * number.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/output/NumWordsFrancais.h"

using namespace penwick;

TEST(NumWordsFrancais, Numbers) {
    TNumWordsFrancais french(33);
    // Neighbouring rows stand on both sides of a change of form: 80 and 200 carry the plural s, 81
    // and 201 lose it; 21 and 71 take "et", 81 and 91 do not. INT_MIN is here because its positive
    // value does not fit an int, so negating it first would overflow.
    const struct { int n; const char* words; } cases[] = {
        {0, "zéro"},
        {1, "un"},
        {16, "seize"},
        {17, "dix-sept"},
        {20, "vingt"},
        {21, "vingt et un"},
        {22, "vingt-deux"},
        {70, "soixante-dix"},
        {71, "soixante et onze"},
        {72, "soixante-douze"},
        {80, "quatre-vingts"},
        {81, "quatre-vingt-un"},
        {90, "quatre-vingt-dix"},
        {91, "quatre-vingt-onze"},
        {99, "quatre-vingt-dix-neuf"},
        {100, "cent"},
        {101, "cent un"},
        {200, "deux cents"},
        {201, "deux cent un"},
        {1000, "mille"},
        {1001, "mille un"},
        {1100, "mille cent"},
        {1500, "mille cinq cents"},
        {2000, "deux mille"},
        {21000, "vingt et un mille"},
        {71000, "soixante et onze mille"},
        {80000, "quatre-vingts mille"},
        {100000, "cent mille"},
        // After hundreds the thousands one is said (see the note in the driver).
        {101000, "cent un mille"},
        {200000, "deux cent mille"},
        {201000, "deux cent un mille"},
        {1000000, "un million"},
        {1001000, "un million mille"},
        {2000000, "deux millions"},
        {1234567, "un million deux cent trente-quatre mille cinq cent soixante-sept"},
        {81000000, "quatre-vingt-un millions"},
        {101000000, "cent un millions"},
        {1000000000, "un milliard"},
        {2000000000, "deux milliards"},
        {INT_MAX, "deux milliards cent quarante-sept millions quatre cent quatre-vingt-trois mille six cent "
                  "quarante-sept"},
        {-5, "moins cinq"},
        {-80, "moins quatre-vingts"},
        {INT_MIN, "moins deux milliards cent quarante-sept millions quatre cent quatre-vingt-trois mille six "
                  "cent quarante-huit"},
    };
    for (const auto& c : cases) EXPECT_EQ(french.NumberInWords(c.n, genMale), c.words) << c.n;
    EXPECT_TRUE(french.HasGender(genFemale));
    EXPECT_FALSE(french.HasGender(genNeuter));
}

TEST(NumWordsFrancais, NoResultHasStrayBlanks) {
    TNumWordsFrancais french(33);
    // A failed ASSERT leaves just the lambda, so the sweep goes on with the next number. The empty
    // test comes first because front() and back() need at least one character.
    auto check = [&](int n) {
        const std::string words = french.NumberInWords(n, genMale);
        ASSERT_FALSE(words.empty()) << n;
        ASSERT_NE(words.front(), ' ') << n;
        ASSERT_NE(words.back(), ' ') << n;
        ASSERT_EQ(words.find("  "), std::string::npos) << n << ": " << words;
    };
    for (int n = 0; n <= 200000; ++n) check(n);
    // The bound keeps n plus the step below INT_MAX, as signed overflow is undefined. INT_MAX
    // itself is therefore checked on its own.
    for (int n = 200001; n > 0 && n < INT_MAX - 7919993; n += 7919993) check(n);
    check(INT_MAX);
}

TEST(NumWordsFrancais, Money) {
    TNumWordsFrancais france(33), switzerland(41);
    // A minor part of 0 drops the "et" tail. Minus 0.50 comes as major 0 and minor -50, so the
    // sign must be read from the minor part too.
    const struct { TNumWordsFrancais* driver; int major, minor; const char* words; } cases[] = {
        {&france, 123, 45, "cent vingt-trois Euros et quarante-cinq Cents"},
        {&france, 1, 1, "un Euro et un Cent"},
        {&france, 0, 0, "zéro Euros"},
        {&france, 80, 0, "quatre-vingts Euros"},
        {&france, 0, -50, "moins zéro Euros et cinquante Cents"},
        {&france, -2, 0, "moins deux Euros"},
        {&switzerland, 1, 0, "un Franken"},
        {&switzerland, 2, 1, "deux Franken et un Rappen"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.driver->IMoneyInWords(c.major, c.minor), c.words) << c.major << "." << c.minor;
}
