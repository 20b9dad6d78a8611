/*
 * Checks the Blowfish routines at three levels: single blocks, CBC chaining through a context, and
 * the bulk calls for whole buffers and several buffers at once. Known answers and the openssl
 * program vouch for the block and one-block CBC calls; those calls then serve as the model for the
 * bulk ones. The context holds both the key schedule and the chaining value, so each encrypting
 * pass moves the chain on. A test has to reset it before decrypting the same data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/routines/Blowfish.h"
#include "engine/core/routines/MD5.h"
#include "tests/support/TestSupport.h"

using namespace quarry;

namespace {

// Takes two digits at a time, so "4EF9" gives 0x4E and 0xF9. An odd last digit is dropped without
// notice, and std::stoi throws when a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes upper-case digits, high half first, so 0x4E becomes "4E". The case matters: the results
// are compared as text with upper-case literals.
std::string ToHex(const uint8_t* bytes, size_t count) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

}  // namespace

TEST(Blowfish, PublishedEcbVectors) {
    const struct { const char* key; const char* plain; const char* cipher; } vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    };
    // One context serves all the vectors, so each BlowfishInit must replace the whole schedule of
    // the key before it; anything left over would spoil the next row.
    TBlowfishContext context;
    for (const auto& v : vectors) {
        const auto key = FromHex(v.key), plain = FromHex(v.plain);
        BlowfishInit(context, key.data(), key.size());
        uint8_t block[8];
        BlowfishEncryptBlock(context, plain.data(), block);
        EXPECT_EQ(ToHex(block, 8), v.cipher) << v.key;
        // Input and output are the same array here, so this also demands that a block can be
        // deciphered in place.
        BlowfishDecryptBlock(context, block, block);
        EXPECT_EQ(ToHex(block, 8), v.plain) << v.key;
    }
}

TEST(Blowfish, PublishedCbcVectorWithInitialValue) {
    const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const auto iv = FromHex("FEDCBA9876543210");
    // The text has 28 characters; the initializer fills the other 4 bytes with zeros, which makes
    // exactly four blocks of 8. Those zeros are part of the expected cipher text.
    uint8_t data[32] = "7654321 Now is the time for ";
    uint8_t plain[32];
    std::memcpy(plain, data, sizeof data);
    TBlowfishContext context;
    BlowfishInit(context, key.data(), key.size(), iv.data());
    // The blocks must go in order, because each call leaves its cipher block in the context as the
    // chaining value for the next.
    for (int k = 0; k < 4; ++k) BlowfishEncryptCBC(context, data + 8 * k);
    EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
    // Puts the chain back to the initial value given to BlowfishInit. Without it the first block
    // would be combined with the last cipher block instead and come out wrong.
    BlowfishResetCBC(context);
    for (int k = 0; k < 4; ++k) BlowfishDecryptCBC(context, data + 8 * k);
    EXPECT_EQ(std::memcmp(data, plain, sizeof data), 0);
}

TEST(Blowfish, CbcWithThePasswordDigestMatchesOpenssl) {
    if (!testsupport::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    testsupport::TempDir dir;
    std::mt19937 random(7);
    // The size must be a multiple of 8: openssl is run without padding and refuses a partial
    // block.
    std::vector<uint8_t> plain(4096);
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    testsupport::WriteFileBytes(dir.File("plain"), plain);
    // The digest is 16 bytes, which is the 128-bit key that openssl's bf-cbc takes as 32 hex
    // digits.
    const TMD5Digest key = MD5Digest(std::string("table password"));
    const std::string command = "openssl enc -bf-cbc -nopad -provider legacy -provider default -K " +
                                ToHex(key.Bytes, 16) + " -iv 0000000000000000 -in " +
                                testsupport::ShellQuote(dir.File("plain")) + " -out " +
                                testsupport::ShellQuote(dir.File("cipher"));
    const auto result = testsupport::RunCommand(command);
    // Newer openssl builds may lack the provider holding this cipher, so a failed command skips
    // the test rather than failing it.
    if (result.exitCode != 0) GTEST_SKIP() << "openssl without the legacy provider: " << result.output;
    const auto expected = testsupport::ReadFileBytes(dir.File("cipher"));
    ASSERT_EQ(expected.size(), plain.size());

    TBlowfishContext context;
    BlowfishInit(context, key.Bytes, 16);
    std::vector<uint8_t> data = plain;
    for (size_t k = 0; k < data.size(); k += 8) BlowfishEncryptCBC(context, data.data() + k);
    EXPECT_EQ(data, expected);
    BlowfishResetCBC(context);
    for (size_t k = 0; k < data.size(); k += 8) BlowfishDecryptCBC(context, data.data() + k);
    EXPECT_EQ(data, plain);
}

TEST(Blowfish, KeyBytesAreTakenCyclically) {
    // A 4-byte key repeated is the same key as its 8-byte doubling.
    const uint8_t shortKey[] = {1, 2, 3, 4};
    const uint8_t longKey[] = {1, 2, 3, 4, 1, 2, 3, 4};
    TBlowfishContext a, b;
    BlowfishInit(a, shortKey, sizeof shortKey);
    BlowfishInit(b, longKey, sizeof longKey);
    // Compares the expanded schedules themselves rather than some cipher text, so a difference in
    // a table entry that a sample block would not touch is still found.
    EXPECT_EQ(std::memcmp(a.P, b.P, sizeof a.P), 0);
    EXPECT_EQ(std::memcmp(a.S, b.S, sizeof a.S), 0);
}

TEST(Blowfish, WholeBufferCbcGivesTheBytesOfOneCallPerBlock) {
    // Lengths around the four blocks decrypted side by side, with a chaining
    // value carried in from an earlier call.
    std::mt19937 random(11);
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const uint8_t iv[8] = {0xA5, 1, 2, 3, 4, 5, 6, 0x5A};
    // The counts cover no work at all, less than a group of four, whole groups and groups with a
    // rest: 5 is one group and 1 block, 139 is 34 groups and 3 blocks.
    for (size_t blocks : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(8), size_t(139)}) {
        std::vector<uint8_t> plain(blocks * 8);
        for (auto& b : plain) b = static_cast<uint8_t>(random());
        TBlowfishContext one, whole;
        BlowfishInit(one, key, sizeof key, iv);
        BlowfishInit(whole, key, sizeof key, iv);
        std::vector<uint8_t> expected = plain, got = plain;
        for (size_t k = 0; k < blocks; ++k) BlowfishEncryptCBC(one, expected.data() + 8 * k);
        BlowfishEncryptCBCBlocks(whole, got.data(), blocks);
        ASSERT_EQ(got, expected) << blocks << " blocks";
        // Equal bytes are not enough: the bulk call must also leave the same chaining value, or a
        // following call on the same context would go wrong.
        ASSERT_EQ(std::memcmp(one.ChainValue, whole.ChainValue, 8), 0) << blocks << " blocks";
        BlowfishResetCBC(whole);
        BlowfishDecryptCBCBlocks(whole, got.data(), blocks);
        ASSERT_EQ(got, plain) << blocks << " blocks";
        // After deciphering, the chain holds the last cipher block, not the last plain one. With
        // zero blocks nothing has moved it, so it is still the initial value.
        const uint8_t* lastCipher = blocks ? expected.data() + 8 * blocks - 8 : iv;
        ASSERT_EQ(std::memcmp(lastCipher, whole.ChainValue, 8), 0) << blocks << " blocks";
    }
}

TEST(Blowfish, BuffersSideBySideGiveTheBytesOfOneCallPerBufferWithAResetAfterEach) {
    // Counts around the four buffers worked side by side; the first buffer
    // chains on from a chaining value left by an earlier call.
    std::mt19937 random(12);
    const uint8_t key[16] = {1, 3, 5, 7, 9, 11, 13, 15, 2, 4, 6, 8, 10, 12, 14, 16};
    const uint8_t iv[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    // After a group of four, the counts 5, 6 and 7 leave one, two and three buffers over; 9 makes
    // two groups and one over.
    for (size_t count : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(6), size_t(7), size_t(9)}) {
        for (size_t blocks : {size_t(0), size_t(1), size_t(512)}) {
            std::vector<std::vector<uint8_t>> expected(count), got(count);
            uint8_t carried[8];
            for (auto& b : carried) b = static_cast<uint8_t>(random());
            for (size_t i = 0; i < count; ++i) {
                expected[i].resize(blocks * 8);
                for (auto& b : expected[i]) b = static_cast<uint8_t>(random());
                got[i] = expected[i];
            }
            TBlowfishContext one, side;
            BlowfishInit(one, key, sizeof key, iv);
            BlowfishInit(side, key, sizeof key, iv);
            // Overwrites the chain after the setup, so the first buffer starts from a value other
            // than the initial one. An implementation that started every buffer from the initial
            // value would fail on buffer 0.
            std::memcpy(one.ChainValue, carried, 8);
            std::memcpy(side.ChainValue, carried, 8);
            for (auto& buffer : expected) {
                BlowfishEncryptCBCBlocks(one, buffer.data(), blocks);
                // The reset makes every buffer after the first start from the initial value,
                // independent of the others; this is what lets them be worked side by side.
                BlowfishResetCBC(one);
            }
            std::vector<uint8_t*> pointers;
            for (auto& buffer : got) pointers.push_back(buffer.data());
            BlowfishEncryptCBCBuffers(side, pointers.data(), count, blocks);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(got[i], expected[i]) << count << " buffers of " << blocks << " blocks, buffer " << i;
            // The bulk call does its own reset at the end, even when the buffers hold zero blocks
            // and the carried value was never used.
            ASSERT_EQ(std::memcmp(side.ChainValue, iv, 8), 0);
        }
    }
}
