/*
 * Checks the SHA-1 code against published digests, against itself and against its portable block
 * routine. Sha1Hex drives a context through init, one or more updates and final, so the same
 * message can be hashed whole or in pieces and compared as hex text. The remaining tests look at
 * what final leaves behind in memory and at the raw state after compressing whole blocks.
 */
#include "archive/Sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/Sha1Blocks.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

using testhex::ToHex;

std::string Sha1Hex(const std::string& msg, size_t piece = 0) {
    THashContext context;
    Sha1Init(context);
    // A piece of 0 means the whole message in one update. For an empty message the step becomes 1,
    // so it is never zero, and the loop then makes no update at all.
    if (piece == 0) piece = msg.size() ? msg.size() : 1;
    for (size_t at = 0; at < msg.size(); at += piece) {
        size_t n = msg.size() - at < piece ? msg.size() - at : piece;
        Sha1Update(context, msg.data() + at, uint32_t(n));
    }
    THashDigest digest;
    Sha1Final(context, digest);
    return ToHex(digest.Bytes, kSha1DigestLen);
}

TEST(Sha1, FipsVectors) {
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecesGiveTheSameDigestAsOneCall) {
    // Lengths around the 55/56/64-byte padding boundaries, fed in odd pieces.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string msg(len, '\0');
        for (size_t i = 0; i < len; ++i) msg[i] = char(i * 7 + 3);
        // One byte per call fills the context's buffer as slowly as possible; with 13, which does
        // not divide 64, updates straddle block ends, as bytes 52 to 64 do.
        EXPECT_EQ(Sha1Hex(msg, 1), Sha1Hex(msg)) << len;
        EXPECT_EQ(Sha1Hex(msg, 13), Sha1Hex(msg)) << len;
    }
}

TEST(Sha1, FinalZeroesTheDigestTailAndWipesTheContext) {
    THashContext context;
    Sha1Init(context);
    Sha1Update(context, "abc", 3);
    THashDigest digest;
    // The 0xEE fill makes sure that zeros found behind the digest were written by Sha1Final and
    // were not there by chance.
    std::memset(digest.Bytes, 0xEE, sizeof(digest.Bytes));
    Sha1Final(context, digest);
    for (size_t i = kSha1DigestLen; i < sizeof(digest.Bytes); ++i) EXPECT_EQ(digest.Bytes[i], 0) << i;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&context);
    for (size_t i = 0; i < sizeof(context); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(Sha1, PortableBlocksMatchTheChosenRoutine) {
    // Where the processor's SHA instructions are used, the portable routine
    // still has to give the same state, for one block and for a run of them.
    uint8_t blocks[64 * 9];
    // The product alone repeats every 256 bytes, so blocks 0 and 4 would be equal; adding i >> 7
    // makes them differ, by 2 at their first byte.
    for (size_t i = 0; i < sizeof(blocks); ++i) blocks[i] = uint8_t(i * 131 + (i >> 7));
    for (size_t count : {1u, 2u, 9u}) {
        uint32_t a[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        uint32_t b[5];
        std::memcpy(b, a, sizeof(a));
        Sha1CompressBlocks(a, blocks, count);
        Sha1CompressBlocksPortable(b, blocks, count);
        EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(a), 20), ToHex(reinterpret_cast<uint8_t*>(b), 20)) << count;
    }
}

}  // namespace
}  // namespace archive
