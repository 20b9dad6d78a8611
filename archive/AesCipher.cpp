/*
 * AES with 128, 192 or 256-bit keys, usable on any processor. Init expands the key into two
 * schedules kept in FUser, encryption first and decryption from kScheduleWords on, and sets
 * FRounds; the block methods read both, so Init must come before them. They try the hardware
 * routines first and fall back to EncodeTable or DecodeTable, which use lookup tables built at
 * compile time. Both paths share the same schedules and give the same result.
 */
#include "archive/AesCipher.h"

#include <array>
#include <cstring>

#include "archive/AesBlocks.h"

namespace archive {

namespace {

// Doubles in AES's field of 256 elements: when the top bit is shifted out, 0x1B folds it back, so
// 0x80 gives 0x1B and 0x57 gives 0xAE.
constexpr uint8_t Mul2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication where adding is XOR: Mul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = Mul2(a);
        b >>= 1;
    }
    return r;
}

// S and Si are the S-box and its inverse. Te and Td join that byte lookup with the column mixing,
// one table for each byte position in a word.
struct TTables {
    uint8_t S[256], Si[256];
    uint32_t Te[4][256], Td[4][256];
};

constexpr uint32_t Ror8(uint32_t x) { return (x >> 8) | (x << 24); }

constexpr TTables MakeTables() {
    TTables t{};
    for (int x = 0; x < 256; ++x) {
        // The inverse is x^254 (0 for 0); a search over all y would exceed
        // some compilers' limit on constant evaluation.
        uint8_t inv = 1, base = uint8_t(x);
        for (int e = 254; e; e >>= 1) {
            if (e & 1) inv = Mul(inv, base);
            base = Mul(base, base);
        }
        uint8_t s = inv;
        uint8_t r = inv;
        // XORs the inverse with its rotations by 1 to 4 bits. For x = 1 that is 01 ^ 02 ^ 04 ^ 08
        // ^ 10 = 1F, and with 0x63 S[1] becomes 0x7C.
        for (int i = 0; i < 4; ++i) {
            r = uint8_t((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.S[x] = s;
        t.Si[s] = uint8_t(x);
    }
    // Needs a second pass because Si is filled in the order of s and is complete only when the
    // first loop ends.
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.S[x];
        uint32_t e = (uint32_t(Mul2(s)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(Mul(s, 3));
        uint8_t si = t.Si[x];
        uint32_t d = (uint32_t(Mul(si, 14)) << 24) | (uint32_t(Mul(si, 9)) << 16) | (uint32_t(Mul(si, 13)) << 8) |
                     uint32_t(Mul(si, 11));
        // Table k is table 0 rotated right by k bytes: Te[0][0] is 0xC66363A5 and Te[1][0] is
        // 0xA5C66363.
        for (int k = 0; k < 4; ++k) {
            t.Te[k][x] = e;
            t.Td[k][x] = d;
            e = Ror8(e);
            d = Ror8(d);
        }
    }
    return t;
}

constexpr TTables kT = MakeTables();

// First byte goes highest whatever the host's byte order, so the table code and the schedule agree
// on every platform.
inline uint32_t Load(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void Store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t SubWord(uint32_t w) {
    return (uint32_t(kT.S[w >> 24]) << 24) | (uint32_t(kT.S[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(kT.S[(w >> 8) & 0xFF]) << 8) | uint32_t(kT.S[w & 0xFF]);
}

// Td already contains the inverse S-box, so looking up through S first cancels it and leaves only
// the inverse column mixing.
inline uint32_t InvMixColumn(uint32_t w) {
    return kT.Td[0][kT.S[w >> 24]] ^ kT.Td[1][kT.S[(w >> 16) & 0xFF]] ^ kT.Td[2][kT.S[(w >> 8) & 0xFF]] ^
           kT.Td[3][kT.S[w & 0xFF]];
}

// The offset is fixed at the largest size, so a 10-round key uses 44 words of each half and FUser
// must hold 120.
constexpr size_t kScheduleWords = 60;  // 4 * (14 + 1) words per direction

}  // namespace

// An empty password skips keying, so the cipher still has to be given a key before it codes
// blocks.
TCipher_Rijndael::TCipher_Rijndael(const std::string& password, std::shared_ptr<TProtection> protection)
    : TCipher(Context(), std::move(protection)) {
    if (!password.empty()) InitKey(password);
}

TCipher_Rijndael::TCipher_Rijndael(std::vector<uint8_t>& key, size_t keyLength) : TCipher(Context(), nullptr) {
    InitKey(key, keyLength);
}

void TCipher_Rijndael::KnownAnswer() const { RaiseNotImplemented(20); }

void TCipher_Rijndael::Init(const void* key, int size, const uint8_t* iVector) {
    // Cleared first, so a failure further down cannot leave the flag set over a half-built
    // schedule.
    ChangeFlag(kFlagInitialized, false);
    Protect();
    if (size < 0) size = 0;
    // The copy below relies on size being at most 32 from here on.
    CheckKeySize(size);
    uint8_t padded[32] = {};
    if (size > 0) std::memcpy(padded, key, size_t(size));
    // Shorter keys are zero-padded to the next size: 20 bytes become 24, giving 12 rounds, 6 key
    // words and 52 schedule words.
    FRounds = size <= 16 ? 10 : size <= 24 ? 12 : 14;
    const int nk = FRounds - 6;  // 4, 6 or 8 key words
    const int total = 4 * (FRounds + 1);
    uint32_t* enc = FUser.data();
    uint32_t* dec = FUser.data() + kScheduleWords;
    for (int i = 0; i < nk; ++i) enc[i] = Load(padded + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = enc[i - 1];
        if (i % nk == 0) {
            // Rotates the word left by one byte before the S-box; the round constant enters the
            // high byte, which is the first key byte.
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            // Doubling in the field matters for 16-byte keys, whose ten constants run on past 0x80
            // to 0x1B and 0x36.
            rcon = Mul2(uint8_t(rcon));
        } else if (nk > 6 && i % nk == 4) {
            // Only 8-word keys get this extra substitution, halfway through each group.
            temp = SubWord(temp);
        }
        enc[i] = enc[i - nk] ^ temp;
    }
    // Decryption round keys: the encryption keys in reverse round order, the
    // inner rounds passed through InvMixColumns.
    for (int r = 0; r <= FRounds; ++r)
        for (int c = 0; c < 4; ++c) {
            // With 10 rounds, r = 0 takes words 40 to 43 and r = 10 takes words 0 to 3.
            uint32_t w = enc[4 * (FRounds - r) + c];
            dec[4 * r + c] = (r == 0 || r == FRounds) ? w : InvMixColumn(w);
        }
    // Writing through volatile keeps the compiler from dropping the wipe of a buffer that is not
    // read again.
    volatile uint8_t* wipe = padded;
    for (size_t i = 0; i < sizeof(padded); ++i) wipe[i] = 0;
    EndInit(iVector);
}

void TCipher_Rijndael::EncodeBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    // A false return means nothing was written, so the loop can start from the first block.
    if (AesEncryptBlocksHw(FUser.data(), FRounds, in, out, count)) return;
    for (size_t i = 0; i < count; ++i) EncodeTable(in + 16 * i, out + 16 * i);
}

// Has no table fallback: on false the caller must make the key stream itself. Only bytes 8 to 15
// of nonce are used, since counter supplies the first half of each block.
bool TCipher_Rijndael::CodeCounterRun(uint64_t counter, const uint8_t* nonce, const uint8_t* s, uint8_t* d,
                                      size_t count, uint8_t* lastStream) {
    return AesCtrBlocksHw(FUser.data(), FRounds, counter, nonce + 8, s, d, count, lastStream);
}

void TCipher_Rijndael::EncodeBlock(const uint8_t* in, uint8_t* out) {
    if (!AesEncryptBlocksHw(FUser.data(), FRounds, in, out, 1)) EncodeTable(in, out);
}

void TCipher_Rijndael::DecodeBlock(const uint8_t* in, uint8_t* out) {
    if (!AesDecryptBlocksHw(FUser.data() + kScheduleWords, FRounds, in, out, 1)) DecodeTable(in, out);
}

// Each lookup does substitution and mixing for one byte, and taking the bytes from successive
// words (s0, s1, s2, s3) does the row shift. The input is fully loaded first, so in and out may be
// the same block.
void TCipher_Rijndael::EncodeTable(const uint8_t* in, uint8_t* out) const {
    const uint32_t* rk = FUser.data();
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < FRounds; ++r) {
        rk += 4;
        // The new words go to temporaries because each depends on all four old ones.
        uint32_t t0 = kT.Te[0][s0 >> 24] ^ kT.Te[1][(s1 >> 16) & 0xFF] ^ kT.Te[2][(s2 >> 8) & 0xFF] ^ kT.Te[3][s3 & 0xFF] ^ rk[0];
        uint32_t t1 = kT.Te[0][s1 >> 24] ^ kT.Te[1][(s2 >> 16) & 0xFF] ^ kT.Te[2][(s3 >> 8) & 0xFF] ^ kT.Te[3][s0 & 0xFF] ^ rk[1];
        uint32_t t2 = kT.Te[0][s2 >> 24] ^ kT.Te[1][(s3 >> 16) & 0xFF] ^ kT.Te[2][(s0 >> 8) & 0xFF] ^ kT.Te[3][s1 & 0xFF] ^ rk[2];
        uint32_t t3 = kT.Te[0][s3 >> 24] ^ kT.Te[1][(s0 >> 16) & 0xFF] ^ kT.Te[2][(s1 >> 8) & 0xFF] ^ kT.Te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round has no column mixing, so it uses plain S-box bytes instead of Te.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(kT.S[a >> 24]) << 24) | (uint32_t(kT.S[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(kT.S[(c >> 8) & 0xFF]) << 8) | uint32_t(kT.S[d & 0xFF])) ^
               k;
    };
    uint32_t o0 = last(s0, s1, s2, s3, rk[0]), o1 = last(s1, s2, s3, s0, rk[1]), o2 = last(s2, s3, s0, s1, rk[2]),
             o3 = last(s3, s0, s1, s2, rk[3]);
    Store(out, o0);
    Store(out + 4, o1);
    Store(out + 8, o2);
    Store(out + 12, o3);
}

// Mirrors EncodeTable with the second schedule; the bytes come from words in the opposite order
// (s0, s3, s2, s1), which undoes the row shift. This round layout works only because Init passed
// the inner keys through InvMixColumn.
void TCipher_Rijndael::DecodeTable(const uint8_t* in, uint8_t* out) const {
    const uint32_t* rk = FUser.data() + kScheduleWords;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < FRounds; ++r) {
        rk += 4;
        uint32_t t0 = kT.Td[0][s0 >> 24] ^ kT.Td[1][(s3 >> 16) & 0xFF] ^ kT.Td[2][(s2 >> 8) & 0xFF] ^ kT.Td[3][s1 & 0xFF] ^ rk[0];
        uint32_t t1 = kT.Td[0][s1 >> 24] ^ kT.Td[1][(s0 >> 16) & 0xFF] ^ kT.Td[2][(s3 >> 8) & 0xFF] ^ kT.Td[3][s2 & 0xFF] ^ rk[1];
        uint32_t t2 = kT.Td[0][s2 >> 24] ^ kT.Td[1][(s1 >> 16) & 0xFF] ^ kT.Td[2][(s0 >> 8) & 0xFF] ^ kT.Td[3][s3 & 0xFF] ^ rk[2];
        uint32_t t3 = kT.Td[0][s3 >> 24] ^ kT.Td[1][(s2 >> 16) & 0xFF] ^ kT.Td[2][(s1 >> 8) & 0xFF] ^ kT.Td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(kT.Si[a >> 24]) << 24) | (uint32_t(kT.Si[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(kT.Si[(c >> 8) & 0xFF]) << 8) | uint32_t(kT.Si[d & 0xFF])) ^
               k;
    };
    uint32_t o0 = last(s0, s3, s2, s1, rk[0]), o1 = last(s1, s0, s3, s2, rk[1]), o2 = last(s2, s1, s0, s3, rk[2]),
             o3 = last(s3, s2, s1, s0, rk[3]);
    Store(out, o0);
    Store(out + 4, o1);
    Store(out + 8, o2);
    Store(out + 12, o3);
}

}  // namespace archive
