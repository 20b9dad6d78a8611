#pragma once
// TCharSet: a set of the 256 8-bit characters held as 32 bytes, character n in
// bit n mod 8 of byte n div 8 (the layout index files store for the space and
// include characters of full-text indexes). A plain value type.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarry {

struct TCharSet {
    uint8_t Bits[32] = {};

    bool Contains(uint8_t c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
    bool Contains(char c) const { return Contains(static_cast<uint8_t>(c)); }
    void Include(uint8_t c) { Bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
    void Include(char c) { Include(static_cast<uint8_t>(c)); }
    void Exclude(uint8_t c) { Bits[c >> 3] &= static_cast<uint8_t>(~(1u << (c & 7))); }
    void IncludeRange(uint8_t first, uint8_t last) {
        for (unsigned c = first; c <= last; ++c) Include(static_cast<uint8_t>(c));
    }
    bool operator==(const TCharSet& other) const;
};
static_assert(sizeof(TCharSet) == 32);

// The members in ascending order, characters 1 to 255 (0 is never given).
std::string CharSetToStr(const TCharSet& set);
// The set of the characters of a text.
TCharSet StrToCharSet(std::string_view text);

}  // namespace quarry
