/*
 * Computes MD5 digests, either for one message through a context or for four messages of equal
 * length side by side. Both ways share one template of the 64 steps, run over plain 32-bit words
 * or over vectors of four. A context goes through MD5Init, then MD5Update as often as needed, then
 * MD5Final, which wipes it, so it needs MD5Init again before the next message. The one-shot
 * functions for a single message lead to MD5Buffer, while MD5Buffers4 keeps its own state and
 * builds its own padding.
 */
#include "engine/core/routines/MD5.h"

#include <string.h>

#include <cstring>

namespace quarry {

namespace {

// n must be 1 to 31, because n = 0 would shift right by the full 32 bits, which is undefined. The
// steps pass 4 to 23.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Four messages' words side by side (lane j holds message j's word), for the
// digests of four buffers of one length at once.
typedef uint32_t TLanes __attribute__((vector_size(16)));
// Shifts each lane by the same n. Sharing the name with the scalar form lets the step macro serve
// both word types.
inline TLanes RotateLeft(TLanes x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Building the word from bytes makes it independent of the machine's byte order and of p's
// alignment: 78 56 34 12 gives 0x12345678. The casts come before the shifts so that p[3] << 24
// can't overflow a signed int.
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The inverse of LoadLE32; each cast keeps the low 8 bits of the shifted value.
inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The four rounds written out step by step: every record hash and every
// journal digest runs through here, and the unrolled form lets the compiler
// keep the state in registers with constant shifts and message indexes.
template <typename W>
inline W F(W x, W y, W z) { return z ^ (x & (y ^ z)); }
// Picks x's bit where z is 1 and y's where z is 0, the same trick as F with z as the selector.
template <typename W>
inline W G(W x, W y, W z) { return y ^ (z & (x ^ y)); }
template <typename W>
inline W H(W x, W y, W z) { return x ^ y ^ z; }
template <typename W>
inline W I(W x, W y, W z) { return y ^ (x | ~z); }

// Only a is written; b, c and d are read. The calls rotate the argument names instead of moving
// values, so after four steps each name is back in its place. Sums wrap modulo 2^32, and with
// TLanes the constant t is spread over all four lanes.
#define QUARRY_MD5_STEP(f, a, b, c, d, x, t, s) a = b + RotateLeft(a + f(b, c, d) + x + t, s)

// Folds one 64-byte block, given as 16 words, into state. With TLanes the four lanes never mix, so
// each ends as if its message had been worked alone.
template <typename W>
void Rounds(W state[4], const W x[16]) {
    // The steps work on copies because the incoming state is needed again for the additions at the
    // end.
    W a = state[0], b = state[1], c = state[2], d = state[3];

    QUARRY_MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    QUARRY_MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QUARRY_MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    QUARRY_MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QUARRY_MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QUARRY_MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    QUARRY_MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    QUARRY_MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    QUARRY_MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    QUARRY_MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QUARRY_MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QUARRY_MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    QUARRY_MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    QUARRY_MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    QUARRY_MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    QUARRY_MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // From here the words are no longer taken in order: the index goes up by 5 modulo 16 (1, 6,
    // 11, 0, ...), so each word is still used once in the round.
    QUARRY_MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    QUARRY_MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    QUARRY_MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    QUARRY_MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QUARRY_MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    QUARRY_MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    QUARRY_MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QUARRY_MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QUARRY_MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QUARRY_MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    QUARRY_MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QUARRY_MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    QUARRY_MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QUARRY_MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QUARRY_MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    QUARRY_MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the index goes up by 3 modulo 16, starting at 5.
    QUARRY_MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    QUARRY_MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    QUARRY_MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QUARRY_MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    QUARRY_MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    QUARRY_MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QUARRY_MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QUARRY_MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QUARRY_MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QUARRY_MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QUARRY_MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QUARRY_MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    QUARRY_MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QUARRY_MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QUARRY_MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QUARRY_MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here the index goes up by 7 modulo 16, starting at 0.
    QUARRY_MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    QUARRY_MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    QUARRY_MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    QUARRY_MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    QUARRY_MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    QUARRY_MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QUARRY_MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    QUARRY_MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    QUARRY_MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QUARRY_MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QUARRY_MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    QUARRY_MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QUARRY_MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    QUARRY_MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    QUARRY_MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QUARRY_MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding to the incoming state, not replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef QUARRY_MD5_STEP

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    Rounds(state, x);
}

// One block of each of four messages.
void Transform4(TLanes state[4], const uint8_t* const blocks[4]) {
    TLanes x[16];
    // x[i] gathers word i of all four blocks, with lane j from blocks[j]. MD5Buffers4 relies on
    // this order when it takes the digests apart.
    for (int i = 0; i < 16; ++i)
        x[i] = TLanes{LoadLE32(blocks[0] + 4 * i), LoadLE32(blocks[1] + 4 * i), LoadLE32(blocks[2] + 4 * i),
                      LoadLE32(blocks[3] + 4 * i)};
    Rounds(state, x);
}

}  // namespace

// The start words must equal those spread over the lanes in MD5Buffers4, or the two ways would
// disagree. A zero BitCount also marks Buffer as empty, since the fill level is derived from it.
void MD5Init(TMD5Context& context) {
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
    context.BitCount = 0;
    std::memset(context.Buffer, 0, sizeof context.Buffer);
}

// Buffer only ever keeps an unfinished block between calls; whole blocks are hashed straight from
// the input. How a message is cut into calls therefore doesn't change its digest.
void MD5Update(TMD5Context& context, const void* bytes, size_t count) {
    const auto* input = static_cast<const uint8_t*>(bytes);
    // The fill level is the byte count modulo 64: after 70 bytes BitCount is 560, 560 >> 3 is 70,
    // and 70 & 63 is 6. It must be read before BitCount grows on the next line.
    size_t used = size_t((context.BitCount >> 3) & 63);
    context.BitCount += uint64_t(count) << 3;
    if (used != 0) {
        size_t take = 64 - used;
        // With 60 bytes held, take is 4: 3 new bytes are only stored, while a fourth completes the
        // block and goes on to Transform.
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
    // The rest goes to the start of Buffer, because a block held earlier has been completed and
    // hashed by now.
    if (count != 0) std::memcpy(context.Buffer, input, count);
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) {
    uint8_t length[8];
    // The length is saved first, because the padding below goes through MD5Update and raises
    // BitCount too.
    uint64_t bits = context.BitCount;
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    size_t used = size_t((bits >> 3) & 63);
    static const uint8_t padding[64] = {0x80};
    // Pads up to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes held it
    // adds 53, with 56 it adds 64, which is the most and just the size of the padding array. At
    // least the 0x80 is always added.
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    // These 8 bytes complete the last block, so its Transform has run before the state is written
    // out.
    MD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(digest.Bytes + 4 * i, context.State[i]);
    // Wiped in one call the optimiser may not drop (the context may have held
    // a password's bytes).
    explicit_bzero(&context, sizeof context);
}

void MD5Buffer(const void* bytes, size_t count, TMD5Digest& digest) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, bytes, count);
    MD5Final(context, digest);
}

// Each of the four messages must have count readable bytes. The result has to match the context
// path, so a change to the padding in MD5Final must be made here too.
void MD5Buffers4(const uint8_t* const messages[4], size_t count, TMD5Digest digests[4]) {
    // Each vector holds one state word for all four messages, hence the index state[i][j] at the
    // end.
    TLanes state[4] = {TLanes{0x67452301, 0x67452301, 0x67452301, 0x67452301},
                       TLanes{0xefcdab89, 0xefcdab89, 0xefcdab89, 0xefcdab89},
                       TLanes{0x98badcfe, 0x98badcfe, 0x98badcfe, 0x98badcfe},
                       TLanes{0x10325476, 0x10325476, 0x10325476, 0x10325476}};
    const uint8_t* blocks[4];
    size_t done = 0;
    for (; done + 64 <= count; done += 64) {
        for (int j = 0; j < 4; ++j) blocks[j] = messages[j] + done;
        Transform4(state, blocks);
    }
    // The tail, the 0x80, zeros and the bit count: one or two blocks, the
    // same shape for every message since they are of one length.
    const size_t tail = count - done;
    // The 0x80 and the 8 length bytes must fit behind the tail: a tail of 55 fills one block (55 +
    // 1 + 8 = 64), a tail of 56 needs a second.
    const size_t padded = tail < 56 ? 64 : 128;
    uint8_t last[4][128];
    for (int j = 0; j < 4; ++j) {
        std::memset(last[j], 0, padded);
        if (tail) std::memcpy(last[j], messages[j] + done, tail);
        last[j][tail] = 0x80;
        const uint64_t bits = uint64_t(count) << 3;
        // The length takes the last 8 bytes, low byte first: for 3 message bytes it is 24 bits, so
        // 0x18 goes to offset 56.
        for (int i = 0; i < 8; ++i) last[j][padded - 8 + size_t(i)] = uint8_t(bits >> (8 * i));
    }
    for (size_t at = 0; at < padded; at += 64) {
        for (int j = 0; j < 4; ++j) blocks[j] = last[j] + at;
        Transform4(state, blocks);
    }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) StoreLE32(digests[j].Bytes + 4 * i, state[i][j]);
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
    // The high half of each byte comes first, so 0x3F becomes "3F".
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest.Bytes[i] >> 4];
        text[2 * i + 1] = kHex[digest.Bytes[i] & 15];
    }
    return text;
}

}  // namespace quarry
