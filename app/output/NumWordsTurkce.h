#pragma once
// Turkish number and money words (language 31): "bin beş yüz",
// "beş Lira yirmi beş Kuruş". Numbers up to 999,999,999 in magnitude; beyond
// that std::runtime_error "999,999,999 dan büyük sayılar yazıya çevirilemiyor".
// HasGender always raises std::runtime_error "Gender support not available in NumW_Trk".
#include "app/output/NumWords.h"

namespace penwick {

class TNumWordsTurkce : public TNumWordsLangDriver {
public:
    using TNumWordsLangDriver::TNumWordsLangDriver;
    bool HasGender(TGender Gender) override;
    std::string NumberInWords(int TheNumber, TGender Gender) override;
    std::string IMoneyInWords(int Major, int Minor) override;

private:
    static std::string HundredsInWords(int n);
};

}  // namespace penwick
