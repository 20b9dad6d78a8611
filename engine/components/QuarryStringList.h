#pragma once
// TQuarryStringList: the word list the engine component's BuildWordList fills,
// a locale-sorted list of 8-bit words (the engine's own text form) whose
// objects carry each word's count or first position. Its partial searches are
// the locale list's own (FindUsingPartials, FindPartial).
#include "engine/core/locales/LocaleStringList.h"

namespace quarry {

class TQuarryStringList : public TLocaleStringList {
public:
    TQuarryStringList() = default;
};

}  // namespace quarry
