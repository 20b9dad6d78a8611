/*
 * Runs AES on 16-byte blocks with the processor's AES instructions. Each exported routine first
 * decides whether it can serve the call, then passes the work to CodeBlocks or CtrBlocks, which
 * turn the caller's schedule into a local array of vector keys, code the blocks eight at a time
 * and wipe that array. No state outlives a call, so the caller keeps the schedule and the counter.
 * On other processors the routines are stubs that return false.
 */
#include "archive/AesBlocks.h"

#include <cstring>

#include "archive/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ARCHIVE_AES_X86 1
#endif

namespace archive {

#ifdef ARCHIVE_AES_X86

namespace {

constexpr int kMaxRounds = 14;
constexpr size_t kLanes = 8;  // blocks in flight, enough to cover the round latency

// The schedule's words hold their bytes high first; the instructions want the
// key bytes in order.
__attribute__((target("aes,ssse3"))) void LoadKeys(const uint32_t* roundKeys, int rounds, __m128i* keys) {
    // Reverses the bytes inside each 32-bit word: the word 0x2B7E1516 lies in memory as 16 15 7E
    // 2B and comes out as 2B 7E 15 16.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (int r = 0; r <= rounds; ++r)
        keys[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r)), swap);
}

// The direction is a template argument, so it is settled at compile time and the round loops carry
// no branch for it.
template <bool Decrypt>
__attribute__((target("aes,ssse3"), always_inline)) inline __m128i Round(__m128i x, __m128i k) {
    return Decrypt ? _mm_aesdec_si128(x, k) : _mm_aesenc_si128(x, k);
}

template <bool Decrypt>
__attribute__((target("aes,ssse3"), always_inline)) inline __m128i Last(__m128i x, __m128i k) {
    return Decrypt ? _mm_aesdeclast_si128(x, k) : _mm_aesenclast_si128(x, k);
}

// Needs rounds of at most kMaxRounds, which the callers check, because keys has room for 15 round
// keys. With count 19 the first loop takes two batches of eight and the second loop the last
// three; with 0 neither runs.
template <bool Decrypt>
__attribute__((target("aes,ssse3"))) void CodeBlocks(const uint32_t* roundKeys, int rounds, const uint8_t* in,
                                                      uint8_t* out, size_t count) {
    __m128i keys[kMaxRounds + 1];
    LoadKeys(roundKeys, rounds, keys);
    for (; count >= kLanes; count -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        // A whole batch is read before any of it is written, so in and out may be the same buffer.
        for (size_t j = 0; j < kLanes; ++j)
            x[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)), keys[0]);
        for (int r = 1; r < rounds; ++r) {
            const __m128i k = keys[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j) x[j] = Round<Decrypt>(x[j], k);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), Last<Decrypt>(x[j], keys[rounds]));
    }
    for (; count > 0; --count, in += 16, out += 16) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), keys[0]);
        for (int r = 1; r < rounds; ++r) x = Round<Decrypt>(x, keys[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Last<Decrypt>(x, keys[rounds]));
    }
    // Wiped as a whole; the barrier keeps the compiler from dropping the store.
    std::memset(keys, 0, sizeof(keys));
    __asm__ __volatile__("" : : "r"(keys) : "memory");
}

// Needs count above 0 for lastStream to receive key stream; counter is a copy, so the caller must
// advance its own by count.
__attribute__((target("aes,ssse3"))) void CtrBlocks(const uint32_t* roundKeys, int rounds, uint64_t counter,
                                                     const uint8_t high[8], const uint8_t* in, uint8_t* out,
                                                     size_t count, uint8_t* lastStream) {
    __m128i keys[kMaxRounds + 1];
    LoadKeys(roundKeys, rounds, keys);
    long long top;
    std::memcpy(&top, high, 8);
    __m128i last = _mm_setzero_si128();
    while (count > 0) {
        const size_t lanes = count >= kLanes ? kLanes : count;
        __m128i x[kLanes];
#pragma GCC unroll 8
        // All eight lanes are computed even for a short tail, which keeps the loop length fixed;
        // the surplus key stream is never written out. The counter fills the low half of the block
        // and wraps at 64 bits without carrying into top.
        for (size_t j = 0; j < kLanes; ++j)
            x[j] = _mm_xor_si128(_mm_set_epi64x(top, (long long)(counter + j + 1)), keys[0]);
        for (int r = 1; r < rounds; ++r) {
            const __m128i k = keys[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenc_si128(x[j], k);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenclast_si128(x[j], keys[rounds]);
        for (size_t j = 0; j < lanes; ++j) {
            const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_xor_si128(data, x[j]));
        }
        // The lane of the last block really used: for count 19 the passes take 8, 8 and 3 lanes,
        // and x[2] of the third is what lastStream gets.
        last = x[lanes - 1];
        counter += lanes;
        in += 16 * lanes;
        out += 16 * lanes;
        count -= lanes;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lastStream), last);
    std::memset(keys, 0, sizeof(keys));
    __asm__ __volatile__("" : : "r"(keys) : "memory");
}

}  // namespace

bool AesCtrBlocksHw(const uint32_t* roundKeys, int rounds, uint64_t counter, const uint8_t high[8],
                    const uint8_t* in, uint8_t* out, size_t count, uint8_t* lastStream) {
    // An empty run also returns false, so lastStream stays untouched rather than being filled with
    // zeros.
    if (!CpuFeatures().Aes || rounds > kMaxRounds || count == 0) return false;
    CtrBlocks(roundKeys, rounds, counter, high, in, out, count, lastStream);
    return true;
}

bool AesEncryptBlocksHw(const uint32_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out, size_t count) {
    if (!CpuFeatures().Aes || rounds > kMaxRounds) return false;
    CodeBlocks<false>(roundKeys, rounds, in, out, count);
    return true;
}

// roundKeys must be the decryption schedule; the encryption one would give wrong output without
// any error.
bool AesDecryptBlocksHw(const uint32_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out, size_t count) {
    if (!CpuFeatures().Aes || rounds > kMaxRounds) return false;
    CodeBlocks<true>(roundKeys, rounds, in, out, count);
    return true;
}

#else

bool AesEncryptBlocksHw(const uint32_t*, int, const uint8_t*, uint8_t*, size_t) { return false; }
bool AesDecryptBlocksHw(const uint32_t*, int, const uint8_t*, uint8_t*, size_t) { return false; }
bool AesCtrBlocksHw(const uint32_t*, int, uint64_t, const uint8_t*, const uint8_t*, uint8_t*, size_t, uint8_t*) {
    return false;
}

#endif

}  // namespace archive
