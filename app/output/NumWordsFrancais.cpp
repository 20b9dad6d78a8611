#include "app/output/NumWordsFrancais.h"

#include "app/output/NumWordsText.h"

namespace penwick {
namespace {

const char* const kW[20] = {"",     "un",     "deux",     "trois",    "quatre", "cinq",     "six",
                            "sept", "huit",   "neuf",     "dix",      "onze",   "douze",    "treize",
                            "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Seventy and ninety are built on sixty and eighty.
const char* const kT[10] = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante", "soixante",
                            "quatre-vingt", "quatre-vingt"};

void PutInFront(std::string& s, const std::string& piece) { s.insert(0, piece); }

}  // namespace

bool TNumWordsFrancais::HasGender(TGender Gender) { return Gender != genNeuter; }

void TNumWordsFrancais::TwoDigitsInWords(int t, int u, std::string& s) {
    const int v = 10 * t + u;
    if (v <= 19) {
        PutInFront(s, kW[v]);
    } else if (t == 7 || t == 9) {
        if (u != 0) {
            PutInFront(s, kW[10 + u]);
            PutInFront(s, (u == 1 && t == 7) ? " et " : "-");
        } else {
            PutInFront(s, kW[10]);
            PutInFront(s, "-");
        }
        PutInFront(s, kT[t]);
    } else {
        if (u != 0) PutInFront(s, kW[u]);
        if (u == 0 && t == 8) PutInFront(s, "s");
        else if (u == 1 && t != 8) PutInFront(s, " et ");
        else if (u >= 1) PutInFront(s, "-");
        PutInFront(s, kT[t]);
    }
}

// Works on the decimal digits D[1..L] of n, with D[0] = 0 before the first.
std::string TNumWordsFrancais::MagnitudeInWords(int64_t n) {
    if (n == 0) return "zéro";
    const std::string text = std::to_string(n);
    const int L = static_cast<int>(text.size());
    if (L == 1) return kW[n];
    auto D = [&](int i) { return i >= 1 && i <= L ? text[i - 1] - '0' : 0; };

    std::string s;
    TwoDigitsInWords(D(L - 1), D(L), s);
    if (L >= 3) {
        const int h = D(L - 2);
        PutInFront(s, (s.empty() && h > 1) ? "s" : " ");
        if (h > 0) PutInFront(s, " cent");
        if (h > 1) PutInFront(s, kW[h]);
    }
    if (L >= 4) {
        const int u = D(L - 3), t = L > 4 ? D(L - 4) : 0, h = L >= 5 ? D(L - 5) : 0;
        PutInFront(s, " ");
        if (100 * h + 10 * t + u > 0) PutInFront(s, " mille");
        // One thousand is "mille" alone, but after hundreds the one is said:
        // 101,000 is "cent un mille", not the words of 100,000.
        if (10 * t + u > 1 || (10 * t + u == 1 && h > 0)) TwoDigitsInWords(t, u, s);
        if (h > 0) PutInFront(s, " cent ");
        if (h > 1) PutInFront(s, kW[h]);
    }
    // Millions, then milliards: the group's three digits end at D[L - 6] and D[L - 9].
    for (int last : {L - 6, L - 9}) {
        if (last < 1) break;
        const int u = D(last), t = last > 1 ? D(last - 1) : 0, h = last > 2 ? D(last - 2) : 0;
        const int value = 100 * h + 10 * t + u;
        PutInFront(s, " ");
        if (value > 1) PutInFront(s, "s");
        if (value > 0) PutInFront(s, last == L - 6 ? " million" : " milliard");
        TwoDigitsInWords(t, u, s);
        if (h > 0) PutInFront(s, " cent ");
        if (h > 1) PutInFront(s, kW[h]);
    }

    std::string clean;
    for (char c : s)
        if (!(c == ' ' && !clean.empty() && clean.back() == ' ')) clean += c;
    if (!clean.empty() && clean.back() == ' ') clean.pop_back();
    if (!clean.empty() && clean.front() == ' ') clean.erase(0, 1);
    return clean;
}

std::string TNumWordsFrancais::NumberInWords(int TheNumber, TGender) {
    if (TheNumber < 0) return "moins " + MagnitudeInWords(-int64_t(TheNumber));
    return MagnitudeInWords(TheNumber);
}

std::string TNumWordsFrancais::IMoneyInWords(int Major, int Minor) {
    if (Minor < 0) {
        const std::string rest = IMoneyInWords(Major, numwords::NegatedMinor(Minor));
        return Major < 0 ? rest : "moins " + rest;
    }
    std::string bigName, smallName;
    if (EuroMode) {
        bigName = Major == 1 ? "Euro" : "Euros";
        smallName = Minor == 1 ? "Cent" : "Cents";
    } else {
        bigName = Major == 1 ? BigSing : BigPlural;
        smallName = Minor == 1 ? SmallSing : SmallPlural;
    }
    std::string s = NumberInWords(Major, CurrencyGender) + " " + bigName;
    if (Minor > 0) s += " et " + NumberInWords(Minor, CurrencyGender) + " " + smallName;
    return s;
}

}  // namespace penwick
