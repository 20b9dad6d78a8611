#include "archive/Sha1.h"

#include <cstring>

namespace archive {

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
        uint32_t t = Rol(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
    for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, w[i]);
    for (int i = 40; i < 60; ++i) round((b & c) | (d & (b | c)), 0x8F1BBCDCu, w[i]);
    for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, w[i]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void AddBits(THashContext& context, uint32_t bytes) {
    uint64_t bits = uint64_t(bytes) << 3;
    uint64_t low = uint64_t(context.MLen[0]) | (uint64_t(context.MLen[1]) << 32);
    uint64_t sum = low + bits;
    if (sum < low) {  // carry into the upper words
        if (++context.MLen[2] == 0) ++context.MLen[3];
    }
    context.MLen[0] = uint32_t(sum);
    context.MLen[1] = uint32_t(sum >> 32);
}

const uint32_t kSha1Oid[kMaxOidLen] = {1, 3, 14, 3, 2, 26, 0, 0, 0};

const THashDesc kSha1Desc = {
    kHashSig,
    sizeof(THashDesc),
    kHashDescVersion,
    kSha1BlockLen,
    kSha1DigestLen,
    Sha1Init,
    Sha1Final,
    Sha1Update,
    kHashIdSha1,
    "SHA1",
    kSha1Oid,
    6,
    {},
};

}  // namespace

void Sha1Init(THashContext& context) {
    std::memset(&context, 0, sizeof(context));
    context.Hash[0] = 0x67452301u;
    context.Hash[1] = 0xEFCDAB89u;
    context.Hash[2] = 0x98BADCFEu;
    context.Hash[3] = 0x10325476u;
    context.Hash[4] = 0xC3D2E1F0u;
}

void Sha1Update(THashContext& context, const void* msg, uint32_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(msg);
    AddBits(context, len);
    while (len > 0) {
        if (context.Index == 0 && len >= 64) {
            Compress(context.Hash, p);
            p += 64;
            len -= 64;
            continue;
        }
        uint32_t take = 64 - context.Index;
        if (take > len) take = len;
        std::memcpy(context.Buffer + context.Index, p, take);
        context.Index += take;
        p += take;
        len -= take;
        if (context.Index == 64) {
            Compress(context.Hash, context.Buffer);
            context.Index = 0;
        }
    }
}

void Sha1Final(THashContext& context, THashDigest& digest) {
    uint32_t i = context.Index;
    context.Buffer[i++] = 0x80;
    if (i > 56) {
        std::memset(context.Buffer + i, 0, 64 - i);
        Compress(context.Hash, context.Buffer);
        i = 0;
    }
    std::memset(context.Buffer + i, 0, 56 - i);
    for (int k = 0; k < 4; ++k) {
        context.Buffer[56 + k] = uint8_t(context.MLen[1] >> (24 - 8 * k));
        context.Buffer[60 + k] = uint8_t(context.MLen[0] >> (24 - 8 * k));
    }
    Compress(context.Hash, context.Buffer);
    std::memset(digest.Bytes, 0, sizeof(digest.Bytes));
    for (int w = 0; w < 5; ++w)
        for (int k = 0; k < 4; ++k) digest.Bytes[4 * w + k] = uint8_t(context.Hash[w] >> (24 - 8 * k));
    std::memset(&context, 0, sizeof(context));
}

PHashDesc Sha1Descriptor() { return &kSha1Desc; }

}  // namespace archive
