#pragma once
// English number and money words (language 9): "One Hundred and Fifteen",
// "Twelve Dollars and Fifty Cents". Numbers up to 999,999,999 in magnitude;
// beyond that std::runtime_error "Can't express more than 999,999,999 in words".
#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsEnglish : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    static std::string HundredsInWords(int n);
};

}  // namespace penwick
