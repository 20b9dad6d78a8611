#include "app/output/NumWordsEnglish.h"

#include <climits>
#include <stdexcept>

#include "app/output/NumWordsText.h"

namespace penwick {
namespace {

const char* const kOnes[10] = {"", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};
const char* const kTeens[20] = {"", "", "", "", "", "", "", "", "", "", "",
                                "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen",
                                "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const kTens[10] = {"", "Ten", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty",
                               "Ninety"};

}  // namespace

bool TNumWordsEnglish::HasGender(TGender) { return false; }

// n is 0 to 999 (larger values use their last three digits).
std::string TNumWordsEnglish::HundredsInWords(int n) {
    std::string s = numwords::TensAndUnits(n, kOnes, kTeens, kTens);
    const int h = (n / 100) % 10;
    if (!s.empty() && h > 0) s = "and " + s;
    if (h > 0) s = std::string(kOnes[h]) + " Hundred " + s;
    return numwords::Trim(s);
}

std::string TNumWordsEnglish::NumberInWords(int TheNumber, TGender Gender) {
    if (TheNumber < 0 && TheNumber != INT_MIN) return "Minus " + NumberInWords(-TheNumber, Gender);
    if (TheNumber < 0 || TheNumber > 999999999)
        throw std::runtime_error("Can't express more than 999,999,999 in words");
    std::string s;
    int n = TheNumber;
    for (int group = 1; group <= 3; ++group) {
        const int g = n % 1000;
        if (g > 0) {
            if (group > 1 && !s.empty()) s = ", " + s;
            if (group == 2) s = " Thousand" + s;
            if (group == 3) s = " Million" + s;
            s = numwords::Trim(HundredsInWords(g) + s);
        }
        n /= 1000;
    }
    return s;
}

std::string TNumWordsEnglish::IMoneyInWords(int Major, int Minor) {
    if (Minor < 0) {
        // The sign of an amount above -1; a negative Major says it already.
        const std::string rest = IMoneyInWords(Major, numwords::NegatedMinor(Minor));
        return Major < 0 ? rest : "Minus " + rest;
    }
    std::string bigName, smallName;
    if (EuroMode) {
        bigName = Major == 1 ? "Euro" : "Euros";
        smallName = Minor == 1 ? "Cent" : "Cents";
    } else {
        bigName = Major == 1 ? BigSing : BigPlural;
        smallName = Minor == 1 ? SmallSing : SmallPlural;
    }
    std::string s = Major == 0 ? "no" : NumberInWords(Major, CurrencyGender);
    s += " " + bigName;
    if (Minor == 0)
        s += " and 00/100";
    else
        s += " and " + HundredsInWords(Minor) + " " + smallName;
    return s;
}

}  // namespace penwick
