/*
 * Compares character sets and converts them to and from strings.
 */
#include "engine/core/locales/CharSet.h"

#include <cstring>

namespace quarry {

bool TCharSet::operator==(const TCharSet& other) const {
    return std::memcmp(Bits, other.Bits, sizeof Bits) == 0;
}

std::string CharSetToStr(const TCharSet& set) {
    std::string text;
    // The counter is wider than 8 bits because a uint8_t would wrap after 255 and never end the
    // loop.
    for (unsigned c = 1; c <= 255; ++c)
        if (set.Contains(static_cast<uint8_t>(c))) text.push_back(static_cast<char>(c));
    return text;
}

TCharSet StrToCharSet(std::string_view text) {
    TCharSet set;
    for (char c : text) set.Include(c);
    return set;
}

}  // namespace quarry
