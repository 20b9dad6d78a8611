#include "engine/core/routines/MD5.h"

#include <cstring>
#include <utility>

namespace quarry {

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One of the 64 steps; the step number picks the function, the word and the
// roles of the four state words at compile time, so the rounds unroll into
// straight code with the state in registers.
template <int I>
inline void Step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
    uint32_t& a = v[(4 - I % 4) % 4];
    const uint32_t b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
    uint32_t f;
    constexpr int g = I < 16 ? I : I < 32 ? (5 * I + 1) % 16 : I < 48 ? (3 * I + 5) % 16 : (7 * I) % 16;
    if constexpr (I < 16)
        f = d ^ (b & (c ^ d));
    else if constexpr (I < 32)
        f = c ^ (d & (b ^ c));
    else if constexpr (I < 48)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    a = b + RotateLeft(a + f + kSine[I] + x[g], kShift[I]);
}

template <int... I>
inline void Steps(uint32_t (&v)[4], const uint32_t (&x)[16], std::integer_sequence<int, I...>) {
    (Step<I>(v, x), ...);
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    Steps(v, x, std::make_integer_sequence<int, 64>{});
    state[0] += v[0];
    state[1] += v[1];
    state[2] += v[2];
    state[3] += v[3];
}

}  // namespace

void MD5Init(TMD5Context& context) {
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
    context.BitCount = 0;
    std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void MD5Update(TMD5Context& context, const void* bytes, size_t count) {
    const auto* input = static_cast<const uint8_t*>(bytes);
    size_t used = size_t((context.BitCount >> 3) & 63);
    context.BitCount += uint64_t(count) << 3;
    if (used != 0) {
        size_t take = 64 - used;
        if (count < take) {
            std::memcpy(context.Buffer + used, input, count);
            return;
        }
        std::memcpy(context.Buffer + used, input, take);
        Transform(context.State, context.Buffer);
        input += take;
        count -= take;
    }
    for (; count >= 64; input += 64, count -= 64) Transform(context.State, input);
    if (count != 0) std::memcpy(context.Buffer, input, count);
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) {
    uint8_t length[8];
    uint64_t bits = context.BitCount;
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    size_t used = size_t((bits >> 3) & 63);
    static const uint8_t padding[64] = {0x80};
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(digest.Bytes + 4 * i, context.State[i]);
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&context);
    for (size_t i = 0; i < sizeof context; ++i) wipe[i] = 0;
}

void MD5Buffer(const void* bytes, size_t count, TMD5Digest& digest) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, bytes, count);
    MD5Final(context, digest);
}

void MD5String(const std::string& text, TMD5Digest& digest) { MD5Buffer(text.data(), text.size(), digest); }

TMD5Digest MD5Digest(const void* bytes, size_t count) {
    TMD5Digest digest;
    MD5Buffer(bytes, count, digest);
    return digest;
}

TMD5Digest MD5Digest(const std::string& text) { return MD5Digest(text.data(), text.size()); }

bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b) {
    for (int i = 0; i < 16; i += 4)
        if (LoadLE32(a.Bytes + i) != LoadLE32(b.Bytes + i)) return false;
    return true;
}

std::string MD5DigestToStr(const TMD5Digest& digest) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest.Bytes[i] >> 4];
        text[2 * i + 1] = kHex[digest.Bytes[i] & 15];
    }
    return text;
}

}  // namespace quarry
