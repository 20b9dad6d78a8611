/*
 * Hashes a message of arbitrary length, holding at most one partial block in the caller's context,
 * so separate contexts do not affect each other. Sha1Init must come first, then Sha1Update as
 * often as there is data, then Sha1Final, which pads, compresses the last block and produces the
 * digest. Because Sha1Final also clears the chaining words, a further message needs Sha1Init
 * again.
 */
#include "archive/Sha1.h"

#include <cstring>

#include "archive/Sha1Blocks.h"

namespace archive {

namespace {

// A wrapped 64-bit sum is smaller than its first operand, which is how the carry is detected. With
// MLen[0] = 0xFFFFFFF8 and one byte, the sum is 0x100000000, so MLen[0] becomes 0 and MLen[1]
// becomes 1.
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
        // Whole blocks bypass the buffer only while it is empty, or bytes would be hashed out of
        // order. For len = 130, 128 bytes go straight through and 2 are buffered.
        if (context.Index == 0 && len >= 64) {
            const uint32_t whole = len & ~uint32_t(63);
            Sha1CompressBlocks(context.Hash, p, whole / 64);
            p += whole;
            len -= whole;
            continue;
        }
        uint32_t take = 64 - context.Index;
        if (take > len) take = len;
        std::memcpy(context.Buffer + context.Index, p, take);
        context.Index += take;
        p += take;
        len -= take;
        // Compressing a full buffer at once keeps Index in 0..63 between calls, so Sha1Final has
        // room for the 0x80 byte.
        if (context.Index == 64) {
            Sha1CompressBlocks(context.Hash, context.Buffer, 1);
            context.Index = 0;
        }
    }
}

void Sha1Final(THashContext& context, THashDigest& digest) {
    uint32_t i = context.Index;
    context.Buffer[i++] = 0x80;
    // The length takes bytes 56 to 63, so at most 55 message bytes fit beside the 0x80. With Index
    // = 56, i is 57 and the length moves to an extra block.
    if (i > 56) {
        std::memset(context.Buffer + i, 0, 64 - i);
        Sha1CompressBlocks(context.Hash, context.Buffer, 1);
        i = 0;
    }
    std::memset(context.Buffer + i, 0, 56 - i);
    for (int k = 0; k < 4; ++k) {
        context.Buffer[56 + k] = uint8_t(context.MLen[1] >> (24 - 8 * k));
        context.Buffer[60 + k] = uint8_t(context.MLen[0] >> (24 - 8 * k));
    }
    Sha1CompressBlocks(context.Hash, context.Buffer, 1);
    std::memset(digest.Bytes, 0, sizeof(digest.Bytes));
    for (int w = 0; w < 5; ++w)
        for (int k = 0; k < 4; ++k) digest.Bytes[4 * w + k] = uint8_t(context.Hash[w] >> (24 - 8 * k));
    std::memset(&context, 0, sizeof(context));
}

PHashDesc Sha1Descriptor() { return &kSha1Desc; }

}  // namespace archive
