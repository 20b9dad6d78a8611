/*
 * Writes whole numbers and money in German words. CardinalInWords builds the compound by splitting
 * off millions, thousands and hundreds and calling itself on the parts. NumberInWords adds what
 * only a complete number needs: the sign, "null" and the free-standing "eins". IMoneyInWords joins
 * such numbers with the currency names held by the base class.
 */
#include "app/output/NumWordsDeutch.h"

#include "app/output/NumWordsText.h"

namespace penwick {
namespace {

// Runs to 17 because "sechzehn" and "siebzehn" shorten their stem; 18 and 19 are regular and are
// put together from 8 and 9. Entry 1 is the form used inside compounds.
const char* const kOnes[18] = {"",       "ein",    "zwei",    "drei",     "vier",     "fünf",
                               "sechs",  "sieben", "acht",    "neun",     "zehn",     "elf",
                               "zwölf",  "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn"};
const char* const kTens[10] = {"", "zehn", "zwanzig", "dreissig", "vierzig", "fünfzig", "sechzig", "siebzig",
                               "achtzig", "neunzig"};

}  // namespace

// The gender makes no difference to the wording: NumberInWords ignores it as well.
bool TNumWordsDeutch::HasGender(TGender) { return true; }

// n >= 0; a 64-bit argument so that the magnitude of the smallest 32-bit value fits.
std::string TNumWordsDeutch::CardinalInWords(int64_t n) {
    // Zero is empty so that a remainder of 0 adds nothing: 200 is "zwei" + "hundert" + "".
    if (n == 0) return {};
    if (n <= 17) return kOnes[n];
    if (n <= 19) return std::string(kOnes[n % 10]) + "zehn";
    if (n <= 99) {
        const int64_t u = n % 10, t = n / 10;
        // Units go before tens: 21 gives "ein" + "und" + "zwanzig".
        return u == 0 ? std::string(kTens[t]) : std::string(kOnes[u]) + "und" + kTens[t];
    }
    if (n <= 999) return CardinalInWords(n / 100) + "hundert" + CardinalInWords(n % 100);
    if (n <= 999999) return CardinalInWords(n / 1000) + "tausend" + CardinalInWords(n % 1000);
    // The largest magnitude passed by NumberInWords is 2147483648, so m is at most 2147 and no
    // larger unit is needed.
    const int64_t m = n / 1000000;
    std::string s = m == 1 ? "eine" : CardinalInWords(m);
    s += "million";
    if (m > 1) s += "en";
    return s + CardinalInWords(n % 1000000);
}

std::string TNumWordsDeutch::NumberInWords(int TheNumber, TGender) {
    const int64_t n = TheNumber;
    if (n < 0) {
        const int64_t magnitude = -n;
        return "minus " + (magnitude == 1 ? std::string("eins") : CardinalInWords(magnitude));
    }
    if (n == 0) return "null";
    if (n == 1) return "eins";
    return CardinalInWords(n);
}

std::string TNumWordsDeutch::IMoneyInWords(int Major, int Minor) {
    // Wording is done for positive hundredths and the sign put in front afterwards: 0 and -50 give
    // "minus " and the words for 50. With a negative Major the inner call has already written
    // "minus".
    if (Minor < 0) {
        const std::string rest = IMoneyInWords(Major, numwords::NegatedMinor(Minor));
        return Major < 0 ? rest : "minus " + rest;
    }
    const std::string singular = EuroMode ? "Euro" : BigSing;
    const std::string plural = EuroMode ? "Euros" : BigPlural;
    const std::string smallSingular = EuroMode ? "Cent" : SmallSing;
    const std::string smallPlural = EuroMode ? "Cents" : SmallPlural;

    std::string s;
    // One unit is handled apart because NumberInWords would give "eins" in front of the currency
    // name.
    if (Major == 1)
        s = "eine " + singular;
    else if (Major == -1)
        s = "minus eine " + singular;
    else if (Major != 0)
        s = NumberInWords(Major, CurrencyGender) + " " + plural;
    else if (Minor == 0)
        s = "null " + singular;

    if (Minor > 0) {
        // After whole units the hundredths stand without a name: 12 and 50 in euro mode give
        // "zwölf Euros fünfzig". Alone they carry it: "fünfzig Cents".
        if (Major != 0)
            s += " " + NumberInWords(Minor, CurrencyGender);
        else
            s = Minor == 1 ? "ein " + smallSingular : NumberInWords(Minor, CurrencyGender) + " " + smallPlural;
    }
    return s;
}

}  // namespace penwick
