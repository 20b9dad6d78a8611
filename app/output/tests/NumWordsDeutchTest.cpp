/*
 * Pins the exact German wording of TNumWordsDeutch, first for plain numbers through NumberInWords
 * and then for amounts through IMoneyInWords. Both tests walk a table and compare whole strings,
 * so spelling, case and blanks count. The country code given to the constructor decides the
 * currency names, so the money rows also carry the driver they use.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/output/NumWordsDeutch.h"

using namespace penwick;

TEST(NumWordsDeutch, Numbers) {
    TNumWordsDeutch german(49);
    // INT_MIN has no positive counterpart in an int, so it cannot simply be negated. Its row ends
    // in "achtundvierzig" where INT_MAX ends in "siebenundvierzig", which shows that the last unit
    // is not lost.
    const struct { int n; const char* words; } cases[] = {
        {0, "null"},
        {1, "eins"},
        {2, "zwei"},
        {16, "sechzehn"},
        {17, "siebzehn"},
        {18, "achtzehn"},
        {19, "neunzehn"},
        {20, "zwanzig"},
        {21, "einundzwanzig"},
        {30, "dreissig"},
        {99, "neunundneunzig"},
        {100, "einhundert"},
        {101, "einhundertein"},
        {117, "einhundertsiebzehn"},
        {1001, "eintausendein"},
        {1234, "eintausendzweihundertvierunddreissig"},
        {100000, "einhunderttausend"},
        {1000000, "einemillion"},
        {1000001, "einemillionein"},
        {2500000, "zweimillionenfünfhunderttausend"},
        {3000000, "dreimillionen"},
        {INT_MAX, "zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzigtausend"
                  "sechshundertsiebenundvierzig"},
        {-1, "minus eins"},
        {-21, "minus einundzwanzig"},
        {INT_MIN, "minus zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzigtausend"
                  "sechshundertachtundvierzig"},
    };
    for (const auto& c : cases) EXPECT_EQ(german.NumberInWords(c.n, genMale), c.words) << c.n;
    for (TGender g : {genMale, genFemale, genNeuter}) EXPECT_TRUE(german.HasGender(g));
}

TEST(NumWordsDeutch, Money) {
    TNumWordsDeutch germany(49), switzerland(41);
    // The small unit is named only when the whole part is 0: 12 and 50 give "zwölf Euros fünfzig",
    // 0 and 50 give "fünfzig Cents". With a whole part of 0 the sign comes from the minor part.
    const struct { TNumWordsDeutch* driver; int major, minor; const char* words; } cases[] = {
        {&germany, 12, 50, "zwölf Euros fünfzig"},
        {&germany, 1, 0, "eine Euro"},
        {&germany, 2, 1, "zwei Euros eins"},
        {&germany, 0, 0, "null Euro"},
        {&germany, 0, 1, "ein Cent"},
        {&germany, 0, 50, "fünfzig Cents"},
        {&germany, -1, 0, "minus eine Euro"},
        {&germany, -2, 5, "minus zwei Euros fünf"},
        {&germany, 0, -50, "minus fünfzig Cents"},
        {&germany, 0, -1, "minus ein Cent"},
        {&switzerland, 12, 50, "zwölf Franken fünfzig"},
        {&switzerland, 1, 0, "eine Franken"},
        {&switzerland, 0, 1, "ein Rappen"},
        {&switzerland, 0, 0, "null Franken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.driver->IMoneyInWords(c.major, c.minor), c.words) << c.major << "." << c.minor;
}
