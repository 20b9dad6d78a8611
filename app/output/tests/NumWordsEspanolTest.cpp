/*
 * Pins the Spanish driver's words for numbers and amounts, together with its errors. Plain numbers
 * keep the mixed case and the blanks of the word table, while amounts raise the letters a to z and
 * leave one blank before the currency name. Negative values and numbers above 999999999 are
 * expected to raise EConvertError, whose message ConvertErrorOf hands back for comparison.
 */
#include <gtest/gtest.h>

#include "app/output/NumWordsEspanol.h"
#include "platform/rtl/ConvertError.h"

using namespace penwick;

namespace {

// Catches EConvertError alone. Another exception type leaves the helper and fails the test, so the
// type is checked along with the message.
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

// Blanks matter: the number keeps the blanks of its word table.
TEST(NumWordsEspanol, Numbers) {
    TNumWordsEspanol spanish(52);
    // The odd blanks come from joining table entries: "Setecientos " and " MIL " give two blanks
    // in 700000, as "UN MILLON " and " MIL " do in 1001000. Exactly 100 is "Cien", but 101 starts
    // with "CIENTO". One shortens before "MIL": 21 ends in "UNO", 21000 begins "VEINTIUN".
    const struct { int n; const char* words; } cases[] = {
        {0, "Cero"},
        {1, "UNO"},
        {10, "DIEZ"},
        {15, "QUINCE"},
        {16, "DieciSEIS"},
        {20, "VEINTE"},
        {21, "VeintiUNO"},
        {30, "TREINTA"},
        {31, "Treinta y UNO"},
        {60, "Sesenta"},
        {99, "Noventa y NUEVE"},
        {100, "Cien"},
        {101, "CIENTO UNO"},
        {200, "DOSCIENTOS "},
        {555, "Quinientos Cincuenta y CINCO"},
        {1000, " MIL "},
        {1001, " MIL UNO"},
        {1100, " MIL Cien"},
        {16000, "DIECISEIS MIL "},
        {21000, "VEINTIUN MIL "},
        {22000, "VEINTIDOS MIL "},
        {31000, "TREINTA y un MIL "},
        {60000, "Sesenta MIL "},
        {100000, "Cien MIL "},
        // The thousands one after hundreds is said (see the note in the driver).
        {101000, "CIENTO UN MIL "},
        {201000, "DOSCIENTOS UN MIL "},
        {700000, "Setecientos  MIL "},
        {1000000, "UN MILLON "},
        {1001000, "UN MILLON  MIL "},
        {1234567, "UN MILLON DOSCIENTOS TREINTA y CUATRO MIL Quinientos Sesenta y SIETE"},
        {2000000, "DOS MILLONES "},
        {999999999, "Novecientos Noventa y NUEVE MILLONES Novecientos NOVENTA y NUEVE MIL Novecientos "
                    "Noventa y NUEVE"},
    };
    for (const auto& c : cases) EXPECT_EQ(spanish.NumberInWords(c.n, genMale), c.words) << c.n;
    EXPECT_EQ(ConvertErrorOf([&] { spanish.NumberInWords(-1, genMale); }), "NumWords - Debe Ser un Número Positivo!!");
    // One more than the last table row, so the upper limit is fixed exactly.
    EXPECT_EQ(ConvertErrorOf([&] { spanish.NumberInWords(1000000000, genMale); }),
              "NumWords - Lo siento, Esto es solo un entero ...");
    EXPECT_TRUE(spanish.HasGender(genFemale));
    EXPECT_FALSE(spanish.HasGender(genNeuter));
}

// One blank between the number and the currency name, whichever side brings it.
TEST(NumWordsEspanol, Money) {
    TNumWordsEspanol spain(34), mexico(52), venezuela(58);
    // 200 ends in a blank and the names of country 34 begin with one, yet a single blank is
    // expected between them. The leading blank of " MIL" stays. The minor part is written as two
    // digits, 5 as "05", and a minor part of 1 selects the singular "CENT".
    const struct { TNumWordsEspanol* driver; int major, minor; const char* words; } cases[] = {
        {&spain, 25, 5, "VEINTICINCO EUROS CON 05/100  CÉNTIMOS"},
        {&spain, 1, 1, "UNO EURO CON 01/100  CENT"},
        {&spain, 200, 0, "DOSCIENTOS EUROS CON 00/100  CÉNTIMOS"},
        {&mexico, 200, 0, "DOSCIENTOS PESOS CON 00/100 M.N."},
        {&mexico, 100, 0, "CIEN PESOS CON 00/100 M.N."},
        {&mexico, 1, 50, "UNO PESO CON 50/100 M.N."},
        {&mexico, 60, 0, "SESENTA PESOS CON 00/100 M.N."},
        {&mexico, 0, 99, "CERO PESOS CON 99/100 M.N."},
        {&mexico, 1000, 1, " MIL PESOS CON 01/100 M.N."},
        // Only the letters a to z are raised.
        {&venezuela, 2, 0, "DOS BOLíVARES CON 00/100 M.N."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.driver->IMoneyInWords(c.major, c.minor), c.words) << c.major << "." << c.minor;
    EXPECT_EQ(ConvertErrorOf([&] { mexico.IMoneyInWords(-5, 0); }), "NumWords - Debe Ser un Número Positivo!!");
    // A negative minor part is refused even when the whole part is 0, where the English and
    // Turkish drivers write "Minus".
    EXPECT_EQ(ConvertErrorOf([&] { mexico.IMoneyInWords(0, -5); }), "NumWords - Debe Ser un Número Positivo!!");
}
