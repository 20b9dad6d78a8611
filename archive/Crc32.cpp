#include "archive/Crc32.h"

#include <zlib.h>

namespace archive {

namespace {
struct Table {
    uint32_t v[256];
    constexpr Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            v[i] = c;
        }
    }
};
constexpr Table kTable;
}  // namespace

const uint32_t kCrc32Table[256] = {
#define R(i) kTable.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) {
    // zlib's crc32 presets and complements itself and is table-sliced; undoing
    // the complement on both sides gives the bare register update.
    const Bytef* p = static_cast<const Bytef*>(data);
    uLong r = ~crc & 0xFFFFFFFFu;
    while (count > 0) {
        uInt n = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        r = crc32(r, p, n);
        p += n;
        count -= n;
    }
    return ~static_cast<uint32_t>(r);
}

}  // namespace archive
