#pragma once
// French number and money words (language 12): "deux cent un",
// "quatre-vingt-dix-neuf", "cent vingt-trois Euros et quarante-cinq Cents".
// Negative numbers begin with "moins ". No result begins or ends with a blank
// or holds two blanks in a row. Nothing raises.
#include <cstdint>

#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsFrancais : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    // Puts the words of 10t + u in front of s.
    static void TwoDigitsInWords(int t, int u, std::string& s);
    static std::string MagnitudeInWords(int64_t n);
};

}  // namespace penwick
