/*
 * Folds 64-byte message blocks into the five SHA-1 state words. Sha1CompressBlocks chooses on each
 * call between CompressSha, which does 20 groups of four rounds in vector registers, and the
 * portable routine, which does 80 single rounds over a ring of message words. Both read the
 * message as big-endian words from any alignment and add the working words to the previous state
 * after each block. Nothing is kept between calls, and a count of zero leaves the state as it was.
 */
#include "archive/Sha1Blocks.h"

#include <cstring>
#include <utility>

#include "archive/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ARCHIVE_SHA1_X86 1
#endif

namespace archive {

namespace {

// n must lie in 1..31; with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The memcpy makes an unaligned read valid. Bytes 01 02 03 04 give 0x01020304 on either byte
// order.
inline uint32_t LoadBig(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

#ifdef ARCHIVE_SHA1_X86

// One group of four rounds, I = 0..19. The message schedule of groups I+1..I+3
// is advanced here as well, so that it is ready when they need it.
template <int I>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Group(__m128i& abcd, __m128i& e0, __m128i& e1,
                                                                             __m128i msg[4], const uint8_t* block,
                                                                             __m128i mask) {
    // The two registers swap roles from group to group: one feeds this group's rounds, the other
    // keeps the old abcd, from which the next group derives its E.
    __m128i& e = (I % 2 == 0) ? e0 : e1;
    __m128i& other = (I % 2 == 0) ? e1 : e0;
    if constexpr (I < 4)
        msg[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * I)), mask);
    // At group 0 the register already holds the true E, so a plain add is right. Later it holds an
    // earlier abcd, and sha1nexte rotates the A in it by 30 before adding the message words.
    if constexpr (I == 0)
        e = _mm_add_epi32(e, msg[0]);
    else
        e = _mm_sha1nexte_epu32(e, msg[I % 4]);
    // This copy must come before sha1rnds4 overwrites abcd.
    other = abcd;
    if constexpr (I >= 3 && I <= 18) msg[(I + 1) % 4] = _mm_sha1msg2_epu32(msg[(I + 1) % 4], msg[I % 4]);
    // I / 5 selects the round function and constant: groups 0 to 4 are rounds 0 to 19, groups 5 to
    // 9 are rounds 20 to 39, and so on.
    abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
    if constexpr (I >= 1 && I <= 16) msg[(I + 3) % 4] = _mm_sha1msg1_epu32(msg[(I + 3) % 4], msg[I % 4]);
    if constexpr (I >= 2 && I <= 17) msg[(I + 2) % 4] = _mm_xor_si128(msg[(I + 2) % 4], msg[I % 4]);
}

// The comma fold expands left to right, which the groups need because each one uses registers
// prepared by those before it.
template <int... I>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void AllGroups(
    __m128i& abcd, __m128i& e0, __m128i& e1, __m128i msg[4], const uint8_t* block, __m128i mask,
    std::integer_sequence<int, I...>) {
    (Group<I>(abcd, e0, e1, msg, block, mask), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void CompressSha(uint32_t state[5], const uint8_t* blocks,
                                                              size_t count) {
    // The mask reverses all 16 bytes, which makes the words big-endian and puts the first one in
    // the top lane.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The SHA instructions expect A in the top lane, so 0x1B reverses the four lanes; the same
    // shuffle undoes this before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i e1, msg[4];
        AllGroups(abcd, e0, e1, msg, blocks, mask, std::make_integer_sequence<int, 20>());
        // After group 19, e0 holds abcd from before the last four rounds. Rotating its A by 30
        // gives the final E, and the same instruction adds the saved E.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#endif

}  // namespace

void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        // A word depends on those 3, 8, 14 and 16 places back, so 16 slots are enough. Word 16 is
        // built from w[13], w[8], w[2] and w[0], and then replaces w[0].
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBig(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // The schedule is kept as a ring of 16 words; the rounds rename the
        // five working words instead of moving them.
#define SHA1_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Only z and wv change in a round: z becomes the new A and wv the rotated B. SHA1_FIVE shifts the
// argument order by one each round, so after five rounds each name is back in its first role.
#define SHA1_STEP(v, wv, x, y, z, f, k, wi)           \
    do {                                               \
        z += Rol(v, 5) + (f) + (k) + (wi);             \
        wv = Rol(wv, 30);                              \
    } while (0)
#define SHA1_F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_F2(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_F3(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA1_R(i, a, b, c, d, e, F, K, W) SHA1_STEP(a, b, c, d, e, F(b, c, d), K, W)
#define SHA1_FIVE(i, F, K, W)                   \
    SHA1_R(i, a, b, c, d, e, F, K, W(i));       \
    SHA1_R(i + 1, e, a, b, c, d, F, K, W(i + 1)); \
    SHA1_R(i + 2, d, e, a, b, c, F, K, W(i + 2)); \
    SHA1_R(i + 3, c, d, e, a, b, F, K, W(i + 3)); \
    SHA1_R(i + 4, b, c, d, e, a, F, K, W(i + 4))
#define SHA1_W0(i) w[i]
        SHA1_FIVE(0, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_FIVE(5, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_FIVE(10, SHA1_F1, 0x5A827999u, SHA1_W0);
        // These five rounds are written out because the word source changes inside them: round 15
        // reads the last loaded word, round 16 is the first to need an expanded one.
        SHA1_R(15, a, b, c, d, e, SHA1_F1, 0x5A827999u, w[15]);
        SHA1_R(16, e, a, b, c, d, SHA1_F1, 0x5A827999u, SHA1_W(16));
        SHA1_R(17, d, e, a, b, c, SHA1_F1, 0x5A827999u, SHA1_W(17));
        SHA1_R(18, c, d, e, a, b, SHA1_F1, 0x5A827999u, SHA1_W(18));
        SHA1_R(19, b, c, d, e, a, SHA1_F1, 0x5A827999u, SHA1_W(19));
        // SHA1_W overwrites its slot, so each index must be evaluated exactly once and in rising
        // order.
        SHA1_FIVE(20, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(25, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(30, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(35, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(40, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(45, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(50, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(55, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(60, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(65, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(70, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(75, SHA1_F2, 0xCA62C1D6u, SHA1_W);
#undef SHA1_W0
#undef SHA1_FIVE
#undef SHA1_R
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_STEP
#undef SHA1_W
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count) {
#ifdef ARCHIVE_SHA1_X86
    // CompressSha is built for instructions that the rest of the program does not assume, and
    // running it on a processor without them would raise an illegal instruction fault.
    if (CpuFeatures().Sha) {
        CompressSha(state, blocks, count);
        return;
    }
#endif
    Sha1CompressBlocksPortable(state, blocks, count);
}

}  // namespace archive
