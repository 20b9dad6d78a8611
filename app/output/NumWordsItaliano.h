#pragma once
// Italian number and money words (language 16), each number one word of
// capitalised parts with a final vowel dropped before a vowel ("VentUno",
// "UnmilioneDuecentoTrentaQuattromilaCinquecentoSessantaSette"). Money outside
// the euro is two numbers joined by " virgola " without currency names; in
// euro mode the units are named as Italian does: "Dodici Euro e Cinquanta Cent",
// "Un Euro e Un Cent", "Unmilione di Euro". Negative values begin with "Meno ".
// Nothing raises.
#include <cstdint>

#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsItaliano : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    // Magnitudes are 64-bit so that the smallest 32-bit value has one.
    static std::string JoinElided(std::string First, const std::string& Second);
    static std::string BelowHundred(int64_t n);
    static std::string BelowThousand(int64_t n);
    static std::string ThousandsPart(int64_t n);
    static std::string MillionsPart(int64_t n);
    static std::string BillionsPart(int64_t n);
    static std::string MagnitudeInWords(int64_t n);
    static std::string UnitsInWords(int64_t n, const std::string& unit);
};

}  // namespace penwick
