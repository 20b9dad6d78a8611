#pragma once
// Spanish number and money words (language 10), in the mixed capitals of its
// word table ("UN MILLON DOSCIENTOS TREINTA y CUATRO MIL Quinientos Sesenta y
// SIETE"); money as on Spanish-language checks, all in capitals
// ("DOSCIENTOS PESOS CON 00/100 M.N."). Blanks inside a number are kept as the
// word table gives them. Negative numbers raise rtl::EConvertError
// "NumWords - Debe Ser un Número Positivo!!", numbers above 999,999,999
// "NumWords - Lo siento, Esto es solo un entero ...".
#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsEspanol : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    static std::string BaseWord(int n);
};

}  // namespace penwick
