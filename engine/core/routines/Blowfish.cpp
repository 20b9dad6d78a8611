/*
 * Encrypts and decrypts 8-byte blocks with a keyed set of tables, singly or chained so that each
 * block is mixed with the cipher text before it. BlowfishInit must run first: it fills the P-array
 * and S-boxes that the other functions read. The chaining value in the context carries over from
 * one chained call to the next, so the calls must follow the order of the data until
 * BlowfishResetCBC starts a new chain. The functions for many blocks repeat the rounds inline on
 * local copies and write the chaining value back at the end.
 */
#include "engine/core/routines/Blowfish.h"

#include <algorithm>
#include <cstring>

#include "engine/core/routines/BlowfishTables.h"
#include "engine/core/routines/BufferRoutines.h"

namespace quarry {
namespace {

// Each byte of x, from the top down, picks an entry from its own box: 0x01020304 uses S[0][1],
// S[1][2], S[2][3] and S[3][4]. The additions wrap at 32 bits, which the cipher relies on.
inline uint32_t F(const TBlowfishContext& c, uint32_t x) {
    return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) + c.S[3][x & 0xFF];
}

// Runs 16 rounds, two per pass. The halves trade roles within a pass instead of being swapped
// after each round, so they are crossed once when stored at the end.
void EncryptHalves(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= c.P[i];
        r ^= F(c, l);
        r ^= c.P[i + 1];
        l ^= F(c, r);
    }
    l ^= c.P[16];
    r ^= c.P[17];
    left = r;
    right = l;
}

// The same network with the P-array taken backwards, from 17 down to 0, which undoes EncryptHalves
// using the same F.
void DecryptHalves(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= c.P[i];
        r ^= F(c, l);
        r ^= c.P[i - 1];
        l ^= F(c, r);
    }
    l ^= c.P[1];
    r ^= c.P[0];
    left = r;
    right = l;
}

uint32_t ReadBig(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void WriteBig(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void BlowfishInit(TBlowfishContext& context, const void* key, size_t keyLength, const void* initialValue) {
    std::memcpy(context.P, BlowfishInitialP, sizeof context.P);
    std::memcpy(context.S, BlowfishInitialS, sizeof context.S);
    const uint8_t* k = static_cast<const uint8_t*>(key);
    // An empty key leaves the standard P-array as it is and keeps the modulo below from dividing
    // by zero.
    if (keyLength > 0) {
        size_t j = 0;
        for (int i = 0; i < 18; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = (word << 8) | k[j];
                // The 18 words take 72 key bytes, so a 16-byte key starts over at P[4], P[8],
                // P[12] and P[16].
                j = (j + 1) % keyLength;
            }
            context.P[i] ^= word;
        }
    }
    // These halves are never reset: each result is the input of the next encryption, 9 for the
    // P-array and then 512 for the boxes. Every step already uses the entries replaced so far, so
    // the order of these loops is part of the key schedule.
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptHalves(context, left, right);
        context.P[i] = left;
        context.P[i + 1] = right;
    }
    for (int box = 0; box < 4; ++box) {
        for (int i = 0; i < 256; i += 2) {
            EncryptHalves(context, left, right);
            context.S[box][i] = left;
            context.S[box][i + 1] = right;
        }
    }
    if (initialValue != nullptr)
        std::memcpy(context.InitialValue, initialValue, 8);
    else
        std::memset(context.InitialValue, 0, 8);
    // A new key also starts a new chain.
    std::memcpy(context.ChainValue, context.InitialValue, 8);
}

void BlowfishEncryptBlock(const TBlowfishContext& context, const void* input, void* output) {
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint32_t left = ReadBig(in), right = ReadBig(in + 4);
    EncryptHalves(context, left, right);
    uint8_t* out = static_cast<uint8_t*>(output);
    WriteBig(left, out);
    WriteBig(right, out + 4);
}

void BlowfishDecryptBlock(const TBlowfishContext& context, const void* input, void* output) {
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint32_t left = ReadBig(in), right = ReadBig(in + 4);
    DecryptHalves(context, left, right);
    uint8_t* out = static_cast<uint8_t*>(output);
    WriteBig(left, out);
    WriteBig(right, out + 4);
}

void BlowfishEncryptCBC(TBlowfishContext& context, void* block) {
    // The chaining value goes in before the cipher, and the resulting cipher text becomes the
    // chaining value for the next block.
    XorBytes(block, context.ChainValue, block, 8);
    BlowfishEncryptBlock(context, block, block);
    std::memcpy(context.ChainValue, block, 8);
}

void BlowfishDecryptCBC(TBlowfishContext& context, void* block) {
    // Decryption overwrites the block, yet its cipher text is needed afterwards as the next
    // chaining value, so it is saved first.
    uint8_t cipher[8];
    std::memcpy(cipher, block, 8);
    BlowfishDecryptBlock(context, block, block);
    XorBytes(block, context.ChainValue, block, 8);
    std::memcpy(context.ChainValue, cipher, 8);
}

namespace {

// The tables as locals for the loops over whole buffers: the byte stores of
// the output may alias anything, and a copy keeps the rounds from reloading
// the P-array and the box addresses after each of them.
struct TRounds {
    // The P-array is copied but the boxes are just pointed to, so the context must outlive this
    // object and its boxes must stay unchanged meanwhile.
    explicit TRounds(const TBlowfishContext& c) : S0(c.S[0]), S1(c.S[1]), S2(c.S[2]), S3(c.S[3]) {
        std::memcpy(P, c.P, sizeof P);
    }
    uint32_t F(uint32_t x) const { return ((S0[x >> 24] + S1[(x >> 16) & 0xFF]) ^ S2[(x >> 8) & 0xFF]) + S3[x & 0xFF]; }
    const uint32_t *S0, *S1, *S2, *S3;
    uint32_t P[18];
};

}  // namespace

void BlowfishEncryptCBCBlocks(TBlowfishContext& context, void* buffer, size_t blocks) {
    const TRounds t(context);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // The chain stays in two words during the loop and returns to the context after it; with 0
    // blocks the same value is written back.
    uint32_t chainLeft = ReadBig(context.ChainValue), chainRight = ReadBig(context.ChainValue + 4);
    for (size_t k = 0; k < blocks; ++k, p += 8) {
        uint32_t l = ReadBig(p) ^ chainLeft, r = ReadBig(p + 4) ^ chainRight;
        for (int i = 0; i < 16; i += 2) {
            l ^= t.P[i];
            r ^= t.F(l);
            r ^= t.P[i + 1];
            l ^= t.F(r);
        }
        // The crossing of the halves that EncryptHalves does at its end is done here by naming: r
        // gives the left word and l the right.
        chainLeft = r ^ t.P[17];
        chainRight = l ^ t.P[16];
        WriteBig(chainLeft, p);
        WriteBig(chainRight, p + 4);
    }
    WriteBig(chainLeft, context.ChainValue);
    WriteBig(chainRight, context.ChainValue + 4);
}

void BlowfishDecryptCBCBlocks(TBlowfishContext& context, void* buffer, size_t blocks) {
    // Each block's plain text needs only its own cipher text and the one
    // before, so four blocks go through the rounds side by side.
    const TRounds t(context);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t chainLeft = ReadBig(context.ChainValue), chainRight = ReadBig(context.ChainValue + 4);
    size_t k = 0;
    // Takes full groups of four; 10 blocks make two groups and leave two for the loop below.
    for (; k + 4 <= blocks; k += 4, p += 32) {
        uint32_t l[4], r[4], cl[4], cr[4];
        for (int j = 0; j < 4; ++j) {
            // The cipher text is kept in cl and cr because the output goes over the same bytes,
            // and the next block still needs it.
            cl[j] = l[j] = ReadBig(p + 8 * j);
            cr[j] = r[j] = ReadBig(p + 8 * j + 4);
        }
        // Unrolled whole, so that the four blocks' halves stay in registers.
#pragma GCC unroll 8
        for (int i = 17; i > 1; i -= 2) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                l[j] ^= t.P[i];
                r[j] ^= t.F(l[j]);
            }
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                r[j] ^= t.P[i - 1];
                l[j] ^= t.F(r[j]);
            }
        }
        for (int j = 0; j < 4; ++j) {
            // The halves swap at the end of the rounds.
            const uint32_t left = r[j] ^ t.P[0], right = l[j] ^ t.P[1];
            // Block 0 of a group is chained to the last cipher text of the group before, the other
            // three to their neighbour within the group.
            WriteBig(left ^ (j == 0 ? chainLeft : cl[j - 1]), p + 8 * j);
            WriteBig(right ^ (j == 0 ? chainRight : cr[j - 1]), p + 8 * j + 4);
        }
        chainLeft = cl[3];
        chainRight = cr[3];
    }
    // The up to three blocks left over continue the same chain one at a time.
    for (; k < blocks; ++k, p += 8) {
        const uint32_t cipherLeft = ReadBig(p), cipherRight = ReadBig(p + 4);
        uint32_t l = cipherLeft, r = cipherRight;
        for (int i = 17; i > 1; i -= 2) {
            l ^= t.P[i];
            r ^= t.F(l);
            r ^= t.P[i - 1];
            l ^= t.F(r);
        }
        WriteBig((r ^ t.P[0]) ^ chainLeft, p);
        WriteBig((l ^ t.P[1]) ^ chainRight, p + 4);
        chainLeft = cipherLeft;
        chainRight = cipherRight;
    }
    WriteBig(chainLeft, context.ChainValue);
    WriteBig(chainRight, context.ChainValue + 4);
}

namespace {

// Four buffers' chains side by side; lane j starts from (startLeft[j],
// startRight[j]) and steps stride[j] bytes a block (0: a spare lane that works
// over one block of its own).
void EncryptFourChains(const TRounds& t, uint8_t* const lanes[4], const size_t stride[4], const uint32_t startLeft[4],
                       const uint32_t startRight[4], size_t blocks) {
    uint32_t cl[4], cr[4];
    for (int j = 0; j < 4; ++j) {
        cl[j] = startLeft[j];
        cr[j] = startRight[j];
    }
    for (size_t k = 0; k < blocks; ++k) {
        uint32_t l[4], r[4];
        for (int j = 0; j < 4; ++j) {
            // With stride 0 a spare lane keeps rewriting the same 8 bytes, so it needs no buffer
            // as long as the real ones.
            l[j] = ReadBig(lanes[j] + stride[j] * k) ^ cl[j];
            r[j] = ReadBig(lanes[j] + stride[j] * k + 4) ^ cr[j];
        }
#pragma GCC unroll 8
        for (int i = 0; i < 16; i += 2) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                l[j] ^= t.P[i];
                r[j] ^= t.F(l[j]);
            }
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                r[j] ^= t.P[i + 1];
                l[j] ^= t.F(r[j]);
            }
        }
        for (int j = 0; j < 4; ++j) {
            // The cipher text is both the output and the lane's next chaining value; lanes never
            // mix.
            cl[j] = r[j] ^ t.P[17];
            cr[j] = l[j] ^ t.P[16];
            WriteBig(cl[j], lanes[j] + stride[j] * k);
            WriteBig(cr[j], lanes[j] + stride[j] * k + 4);
        }
    }
}

}  // namespace

void BlowfishEncryptCBCBuffers(TBlowfishContext& context, uint8_t* const* buffers, size_t count, size_t blocks) {
    // A block's cipher text needs the one before it in its own buffer only:
    // four buffers' chains advance side by side. Two or three left over go
    // with spare lanes beside them (one pass instead of one per buffer).
    const TRounds t(context);
    const uint32_t initialLeft = ReadBig(context.InitialValue), initialRight = ReadBig(context.InitialValue + 4);
    uint32_t startLeft[4], startRight[4];
    for (int j = 0; j < 4; ++j) {
        startLeft[j] = initialLeft;
        startRight[j] = initialRight;
    }
    // Lane 0 of the first group alone goes on from the context's chaining value.
    startLeft[0] = ReadBig(context.ChainValue);
    startRight[0] = ReadBig(context.ChainValue + 4);
    uint8_t spare[4][8] = {};
    for (size_t b = 0; b < count; b += 4) {
        const size_t real = std::min<size_t>(4, count - b);
        // A lone buffer gains nothing from four lanes. BlowfishEncryptCBCBlocks takes its start
        // from the context, so the start value is stored there first: with 5 buffers, the fifth
        // gets the initial value, with a single one the chaining value it already had.
        if (real == 1) {
            WriteBig(startLeft[0], context.ChainValue);
            WriteBig(startRight[0], context.ChainValue + 4);
            BlowfishEncryptCBCBlocks(context, buffers[b], blocks);
            break;
        }
        uint8_t* lanes[4];
        size_t stride[4];
        for (size_t j = 0; j < 4; ++j) {
            // With three buffers left, lane 3 works on its spare block, whose result is dropped.
            lanes[j] = j < real ? buffers[b + j] : spare[j];
            stride[j] = j < real ? 8 : 0;
        }
        EncryptFourChains(t, lanes, stride, startLeft, startRight, blocks);
        // From the second group on, lane 0 starts from the initial value like the others.
        startLeft[0] = initialLeft;
        startRight[0] = initialRight;
    }
    BlowfishResetCBC(context);
}

void BlowfishResetCBC(TBlowfishContext& context) {
    std::memcpy(context.ChainValue, context.InitialValue, 8);
}

}  // namespace quarry
