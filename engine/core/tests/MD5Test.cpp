/*
 * Checks the MD5 routines against known digests and then against each other. The published test
 * strings establish that the one-shot digest is right, and the later tests use it as the reference
 * for input fed in pieces and for four messages hashed together. The lengths are chosen around the
 * 64-byte block and the padding, where buffering mistakes would show.
 */
#include "engine/core/routines/MD5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarry {
namespace {

TEST(MD5Test, MatchesRfc1321TestSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        TMD5Digest digest;
        MD5String(c.text, digest);
        EXPECT_EQ(MD5DigestToStr(digest), c.digest) << '"' << c.text << '"';
    }
}

TEST(MD5Test, IncrementalUpdatesAcrossBlockBoundariesMatchOneBuffer) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += char('a' + i % 26);
    const TMD5Digest whole = MD5Digest(data);
    // Pieces of 64 keep the block buffer empty between calls, while 63 and 65 shift the fill level
    // by one byte each time. With 65, the first call completes a block and leaves one byte over.
    // The last piece is usually shorter, as with 127, where 111 bytes remain after seven pieces.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        TMD5Context context;
        MD5Init(context);
        for (size_t at = 0; at < data.size(); at += piece)
            MD5Update(context, data.data() + at, std::min(piece, data.size() - at));
        TMD5Digest digest;
        MD5Final(context, digest);
        EXPECT_TRUE(MD5Equal(digest, whole)) << "pieces of " << piece;
    }
}

TEST(MD5Test, EqualComparesEveryByte) {
    const TMD5Digest digest = MD5Digest(std::string("abc"));
    TMD5Digest copy = digest;
    EXPECT_TRUE(MD5Equal(digest, copy));
    for (int i = 0; i < 16; ++i) {
        TMD5Digest changed = digest;
        // Flipping the lowest bit of one byte at a time catches a comparison that skips a
        // position.
        changed.Bytes[i] ^= 1;
        EXPECT_FALSE(MD5Equal(digest, changed)) << "byte " << i;
    }
}

TEST(MD5Test, FourMessagesSideBySideMatchOneBufferEach) {
    // Lengths around the padding's one-or-two-block edge and whole blocks.
    std::mt19937 random(3);
    // Padding needs at least 9 bytes, one marker and an 8-byte length. So 55 bytes still fit one
    // block and 56 need two, just as 119 fit two blocks and 120 need three.
    for (size_t count : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(119), size_t(120),
                         size_t(799), size_t(1024)}) {
        std::vector<uint8_t> messages[4];
        const uint8_t* pointers[4];
        for (int j = 0; j < 4; ++j) {
            // The extra byte gives even the empty message a real buffer. It is random and not part
            // of the message, so a routine that reads one byte too far into the digest gives a
            // different result.
            messages[j].resize(count + 1);
            for (auto& b : messages[j]) b = uint8_t(random());
            pointers[j] = messages[j].data();
        }
        TMD5Digest side[4];
        MD5Buffers4(pointers, count, side);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(MD5DigestToStr(side[j]), MD5DigestToStr(MD5Digest(messages[j].data(), count)))
                << count << " bytes, message " << j;
    }
}

}  // namespace
}  // namespace quarry
