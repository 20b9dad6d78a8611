#pragma once
// A short string as the table files store it: one length byte followed by room
// for N bytes of 8-bit text; bytes after the text are zero. Get() never reads
// past the room, whatever length byte a damaged file carries.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "the table file records are laid out for a little-endian machine");

namespace quarry {

#pragma pack(push, 1)
template <size_t N>
struct TShortString {
    uint8_t Length;
    char Text[N];

    std::string Get() const { return std::string(Text, std::min<size_t>(Length, N)); }
    // Stores at most N bytes of the text and zeroes the rest of the room.
    void Set(const std::string& text) {
        size_t n = std::min(text.size(), N);
        std::memset(Text, 0, N);
        std::memcpy(Text, text.data(), n);
        Length = uint8_t(n);
    }
};
#pragma pack(pop)

}  // namespace quarry
