#pragma once
// German number and money words (language 7), each number one word:
// "eintausendzweihundertvierunddreissig", "zwölf Euros fünfzig". Every 32-bit
// value is written; nothing raises.
#include <cstdint>

#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsDeutch : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    static std::string CardinalInWords(int64_t n);
};

}  // namespace penwick
