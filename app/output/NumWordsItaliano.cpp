#include "app/output/NumWordsItaliano.h"

namespace penwick {
namespace {

const char* const kUnits[21] = {"Zero",     "Uno",         "Due",      "Tre",        "Quattro", "Cinque",
                                "Sei",      "Sette",       "Otto",     "Nove",       "Dieci",   "Undici",
                                "Dodici",   "Tredici",     "Quattordici", "Quindici", "Sedici", "Diciassette",
                                "Diciotto", "Diciannove",  "Venti"};
const char* const kTens[10] = {"", "", "Venti", "Trenta", "Quaranta", "Cinquanta", "Sessanta", "Settanta",
                               "Ottanta", "Novanta"};

bool IsVowel(char c) {
    switch (c) {
        case 'A': case 'E': case 'I': case 'O': case 'U':
        case 'a': case 'e': case 'i': case 'o': case 'u': return true;
    }
    return false;
}

int64_t Magnitude(int v) { return v < 0 ? -int64_t(v) : int64_t(v); }

}  // namespace

bool TNumWordsItaliano::HasGender(TGender Gender) { return Gender != genNeuter; }

std::string TNumWordsItaliano::JoinElided(std::string First, const std::string& Second) {
    if (!First.empty() && !Second.empty() && IsVowel(First.back()) && IsVowel(Second.front())) First.pop_back();
    return First + Second;
}

std::string TNumWordsItaliano::BelowHundred(int64_t n) {
    if (n < 1) return {};
    if (n <= 20) return kUnits[n];
    return JoinElided(kTens[n / 10], n % 10 >= 1 ? kUnits[n % 10] : "");
}

std::string TNumWordsItaliano::BelowThousand(int64_t n) {
    const int64_t hundreds = n / 100;
    const std::string First = hundreds >= 2 ? std::string(kUnits[hundreds]) + "cento" : hundreds == 1 ? "Cento" : "";
    return JoinElided(First, BelowHundred(n % 100));
}

std::string TNumWordsItaliano::ThousandsPart(int64_t n) {
    const int64_t k = (n / 1000) % 1000;
    std::string s = k == 0 ? "" : k == 1 ? "Mille" : BelowThousand(k) + "mila";
    if (n % 1000 > 0) s += BelowThousand(n % 1000);
    return s;
}

std::string TNumWordsItaliano::MillionsPart(int64_t n) {
    const int64_t m = n / 1000000;
    std::string s = m == 0 ? "" : m == 1 ? "Unmilione" : BelowThousand(m) + "milioni";
    if (n % 1000000 > 0) s += ThousandsPart(n % 1000000);
    return s;
}

std::string TNumWordsItaliano::BillionsPart(int64_t n) {
    const int64_t b = n / 1000000000;
    std::string s = b == 0 ? "" : b == 1 ? "Unmiliardo" : MillionsPart(b) + "miliardi";
    if (n % 1000000000 > 0) s += MillionsPart(n % 1000000000);
    return s;
}

std::string TNumWordsItaliano::MagnitudeInWords(int64_t n) {
    return n < 20 ? std::string(kUnits[n]) : BillionsPart(n);
}

std::string TNumWordsItaliano::NumberInWords(int TheNumber, TGender) {
    const std::string words = MagnitudeInWords(Magnitude(TheNumber));
    return TheNumber < 0 ? "Meno " + words : words;
}

// A number of units followed by the unit's name, as Italian writes it: "Un"
// before the noun rather than "Uno", and "di" after a round million or billion
// ("Unmilione di Euro"). Euro and cent do not change in the plural.
std::string TNumWordsItaliano::UnitsInWords(int64_t n, const std::string& unit) {
    if (n == 1) return "Un " + unit;
    const std::string words = MagnitudeInWords(n);
    const bool round = words.ends_with("milione") || words.ends_with("milioni") || words.ends_with("miliardo") ||
                       words.ends_with("miliardi");
    return words + (round ? " di " : " ") + unit;
}

std::string TNumWordsItaliano::IMoneyInWords(int Major, int Minor) {
    const int64_t minor = Magnitude(Minor);
    std::string s;
    if (EuroMode) {
        s = UnitsInWords(Magnitude(Major), "Euro");
        if (minor > 0) s += " e " + UnitsInWords(minor, "Cent");
        return (Major < 0 || Minor < 0) ? "Meno " + s : s;
    }
    s = MagnitudeInWords(Magnitude(Major));
    if (minor > 0) {
        s += " virgola " + BillionsPart(minor);
    }
    return (Major < 0 || Minor < 0) ? "Meno " + s : s;
}

}  // namespace penwick
