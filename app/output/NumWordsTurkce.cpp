#include "app/output/NumWordsTurkce.h"

#include <climits>
#include <stdexcept>

#include "app/output/NumWordsText.h"

namespace penwick {
namespace {

const char* const kOnes[10] = {"", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"};
const char* const kTeens[20] = {"", "", "", "", "", "", "", "", "", "", "",
                                "on bir", "on iki", "on üç", "on dört", "on beş",
                                "on altı", "on yedi", "on sekiz", "on dokuz"};
const char* const kTens[10] = {"", "on", "yirmi", "otuz", "kırk", "elli", "altmış", "yetmiş", "seksen", "doksan"};

}  // namespace

bool TNumWordsTurkce::HasGender(TGender) {
    throw std::runtime_error("Gender support not available in NumW_Trk");
}

// n is 0 to 999. The hundreds word and the rest are separated by two blanks.
std::string TNumWordsTurkce::HundredsInWords(int n) {
    std::string s = numwords::TensAndUnits(n, kOnes, kTeens, kTens);
    const int h = (n / 100) % 10;
    if (!s.empty() && h > 0) s = " " + s;
    if (h == 1) s = "yüz " + s;
    if (h > 1) s = std::string(kOnes[h]) + " yüz " + s;
    return numwords::Trim(s);
}

// 1000 to 1999 say "bin" without "bir" before it.
std::string TNumWordsTurkce::NumberInWords(int TheNumber, TGender Gender) {
    if (TheNumber < 0 && TheNumber != INT_MIN) return "Minus " + NumberInWords(-TheNumber, Gender);
    if (TheNumber < 0 || TheNumber > 999999999)
        throw std::runtime_error("999,999,999 dan büyük sayılar yazıya çevirilemiyor");
    std::string s;
    int n = TheNumber;
    for (int group = 1; group <= 4; ++group) {
        const int g = n % 1000;
        n /= 1000;
        if (g == 0) continue;
        if (group > 1 && !s.empty()) s = " " + s;
        if (group == 2) s = " bin" + s;
        if (group == 3) s = " milyon" + s;
        if (TheNumber / 1000 == 1 && n != 1)
            s = numwords::Trim(s);
        else
            s = numwords::Trim(HundredsInWords(g) + s);
    }
    return s;
}

// Euro mode is not consulted.
std::string TNumWordsTurkce::IMoneyInWords(int Major, int Minor) {
    if (Minor < 0) {
        const std::string rest = IMoneyInWords(Major, numwords::NegatedMinor(Minor));
        return Major < 0 ? rest : "Minus " + rest;
    }
    std::string s = Major == 0 ? "no" : NumberInWords(Major, CurrencyGender);
    s += " " + (Major == 1 ? BigSing : BigPlural);
    if (Minor == 0)
        s += " only";
    else
        s += " " + HundredsInWords(Minor) + " " + (Minor == 1 ? SmallSing : SmallPlural);
    return s;
}

}  // namespace penwick
