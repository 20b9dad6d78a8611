/*
 * Tests the AES transform for ZIP entries directly on byte buffers. WriteEntry and ReadEntry run
 * it in the order it needs: initialize, generate the key, produce or load the start block with
 * salt and verifier, process the data, then produce or check the end block with the authentication
 * code. Round trips, fixed known bytes and deliberately altered entries are run through that
 * sequence, and the rest covers block sizes, the extra field and the choice between AE-1 and AE-2.
 */
#include "archive/WinZipAes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

using testhex::FromHex;
using testhex::ToHex;

// Gives a repeatable byte pattern that begins 1, 8, 15 and wraps at 256, so expected data can be
// made again instead of being kept.
std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i * 7 + 1);
    return d;
}

// One entry as the archive writes it: start block, encrypted data, end block.
std::vector<uint8_t> WriteEntry(TAESCryptoTransform& t, const std::string& password, std::vector<uint8_t> data) {
    t.Initialize(Encryption, nullptr);
    t.GenerateKey(password);
    std::vector<uint8_t> out = t.GetFileStorageStartBlock();
    // Blocks of uneven size, each encrypted in place.
    for (size_t at = 0; at < data.size(); at += 13) {
        // The last piece takes what is left: 1000 bytes make 76 pieces of 13 and one of 12. As 13
        // is no multiple of the 16-byte AES block, the transform must carry its place in the key
        // stream from call to call; ReadEntry decrypts in one call and would expose a slip.
        uint32_t n = uint32_t(std::min<size_t>(13, data.size() - at));
        EXPECT_EQ(t.EncryptBuffer(data.data(), at, n, data.data(), at), n);
    }
    out.insert(out.end(), data.begin(), data.end());
    // Asked for only after the last piece, because the code must cover all encrypted bytes.
    std::vector<uint8_t> end = t.GetFileStorageEndBlock();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// The defaults are the bad outcome, so a read that stops at the password check cannot pass for a
// good one.
struct ReadResult {
    bool passwordOk = false;
    bool corrupted = true;
    std::vector<uint8_t> data;
};

ReadResult ReadEntry(int bits, const std::string& password, const std::vector<uint8_t>& entry) {
    TAESCryptoTransform t(bits, 2, 8);
    t.Initialize(Decryption, nullptr);
    t.GenerateKey(password);
    TMemoryStream stream(entry);
    // The salt comes from the entry, so the keys that fit it can exist only once this block is
    // loaded after the password was given.
    t.LoadFileStorageStartBlock(stream, 0);
    ReadResult r;
    r.passwordOk = t.CheckPassword(password, nullptr);
    if (!r.passwordOk) return r;
    // For 256 bits and 100 bytes of data the entry has 128 bytes, and 128 - 18 - 10 gives 100.
    size_t dataSize = entry.size() - t.GetFileStorageStartBlockSize() - t.GetFileStorageEndBlockSize();
    r.data.resize(dataSize);
    stream.ReadBuffer(r.data.data(), int64_t(dataSize));
    t.DecryptBuffer(r.data.data(), 0, uint32_t(dataSize), r.data.data(), 0);
    // The stream now stands right behind the data. The stored code is loaded after decryption,
    // when the transform has seen all the bytes it has to compare it with.
    t.LoadFileStorageEndBlock(stream, 0);
    r.corrupted = t.IsDirItemCorrupted(nullptr, 0);
    return r;
}

TEST(WinZipAes, BlockSizesByKeyLength) {
    struct Case {
        int bits;
        uint32_t start;
    } cases[] = {{128, 10}, {192, 14}, {256, 18}};
    // The start block is a salt of half the key length plus 2 verifier bytes: 128 bits give 8 + 2
    // = 10, 256 bits give 16 + 2 = 18.
    for (const Case& c : cases) {
        TAESCryptoTransform t(c.bits, 2, 0);
        EXPECT_EQ(t.GetFileStorageStartBlockSize(), c.start);
        EXPECT_EQ(t.GetFileStorageEndBlockSize(), 10u);
        t.Initialize(Encryption, nullptr);
        t.GenerateKey("pw");
        EXPECT_EQ(t.GetFileStorageStartBlock().size(), c.start);
        EXPECT_EQ(t.GetFileStorageEndBlock().size(), 10u);
    }
    EXPECT_THROW(TAESCryptoTransform(100, 2, 0), EArchiveError);
}

// Values computed independently: PBKDF2-HMAC-SHA1 and HMAC-SHA1 from Python's
// hashlib, the key stream as AES-ECB of little-endian counters 1, 2, 3.
TEST(WinZipAes, KnownEntryBytes) {
    struct Case {
        int bits;
        const char* verifier;
        const char* cipher;
        const char* mac;
    } cases[] = {
        {128, "1004", "e005767db354acf2f8721f83f19bed0488d47d30183b2ff9d2028d60f2aa2b6e8ec6625a1f50b0fc",
         "116b4bc30106b4449e39"},
        {192, "a7aa", "78f84ea377fc843394c7a23f223eff4aefd520a08f04805c0d86238e61b4acbd4752034e3a506bb5",
         "9fd4e807d0f1ca1e1816"},
        {256, "ad38", "ffd5ae40ba969ebf2e992122bd196dedd86d3673ea8582f2670ad39602d5c3bc8e89286bb40794d9",
         "5ed43fd3dae557dd8194"},
    };
    for (const Case& c : cases) {
        TAESCryptoTransform t(c.bits, 2, 8);
        t.Initialize(Encryption, nullptr);
        t.GenerateKey("correct horse");
        std::vector<uint8_t> start;
        // Builds the salt 1, 2, 3 and so on, with bits / 16 bytes: 8, 12 or 16. The two zeros that
        // follow only fill the place of the verifier.
        for (int i = 1; i <= c.bits / 16; ++i) start.push_back(uint8_t(i));
        start.push_back(0);
        start.push_back(0);
        t.LoadFileStorageStartBlock(start.data(), start.size());  // a fixed salt for the comparison
        // 40 bytes take two full key stream blocks and half of a third, so the counter must step
        // from 1 to 3 correctly.
        std::vector<uint8_t> data = Data(40);
        t.EncryptBuffer(data.data(), 0, 40, data.data(), 0);
        EXPECT_EQ(ToHex(data), c.cipher) << c.bits;
        EXPECT_EQ(ToHex(t.GetFileStorageEndBlock()), c.mac) << c.bits;
        // The verifier the keys made is what a new entry with this salt would carry.
        TAESCryptoTransform fresh(c.bits, 2, 8);
        fresh.Initialize(Decryption, nullptr);
        fresh.GenerateKey("correct horse");
        // Puts the expected verifier in place of the two zeros, 0x10 and 0x04 for 128 bits. The
        // fresh transform then accepts the password only if it derives the same two bytes from
        // this salt.
        start[start.size() - 2] = FromHex(c.verifier)[0];
        start[start.size() - 1] = FromHex(c.verifier)[1];
        fresh.LoadFileStorageStartBlock(start.data(), start.size());
        EXPECT_TRUE(fresh.CheckPassword("correct horse", nullptr)) << c.bits;
    }
}

TEST(WinZipAes, RoundTripWithRightPasswordAndRefusalWithWrong) {
    for (int bits : {128, 192, 256}) {
        TAESCryptoTransform writer(bits, 2, 8);
        std::vector<uint8_t> entry = WriteEntry(writer, "s3cret", Data(1000));
        ReadResult good = ReadEntry(bits, "s3cret", entry);
        EXPECT_TRUE(good.passwordOk);
        EXPECT_FALSE(good.corrupted);
        EXPECT_EQ(good.data, Data(1000));
        // Only the case of the first letter differs, which must be enough for a refusal.
        EXPECT_FALSE(ReadEntry(bits, "S3cret", entry).passwordOk);
    }
    TAESCryptoTransform empty(128, 2, 0);
    ReadResult r = ReadEntry(128, "", WriteEntry(empty, "", Data(5)));
    EXPECT_TRUE(r.passwordOk);
    EXPECT_FALSE(r.corrupted);
    EXPECT_EQ(r.data, Data(5));
}

TEST(WinZipAes, AlteredDataOrCodeIsCorrupted) {
    TAESCryptoTransform writer(256, 2, 8);
    std::vector<uint8_t> entry = WriteEntry(writer, "pw", Data(100));
    // For this 128-byte entry the places are the first data byte, a byte in the middle of the data
    // and the last byte of the code. All lie behind the 18-byte start block, so the password check
    // still succeeds.
    for (size_t at : {size_t(18), size_t(18 + 50), entry.size() - 1}) {
        std::vector<uint8_t> altered = entry;
        altered[at] ^= 0x01;
        ReadResult r = ReadEntry(256, "pw", altered);
        EXPECT_TRUE(r.passwordOk);
        EXPECT_TRUE(r.corrupted) << at;
    }
}

TEST(WinZipAes, SamePasswordGivesDifferentSaltsKeysAndCiphertext) {
    TAESCryptoTransform a(128, 2, 0), b(128, 2, 0);
    std::vector<uint8_t> ea = WriteEntry(a, "pw", Data(64)), eb = WriteEntry(b, "pw", Data(64));
    EXPECT_NE(a.SaltValue(), b.SaltValue());
    // Cuts off the 10-byte start block and the 10-byte end block to compare the encrypted data
    // alone.
    EXPECT_NE(std::vector<uint8_t>(ea.begin() + 10, ea.end() - 10), std::vector<uint8_t>(eb.begin() + 10, eb.end() - 10));
}

TEST(WinZipAes, CheckingAWrongPasswordLeavesTheKeysAlone) {
    TAESCryptoTransform writer(192, 2, 8);
    std::vector<uint8_t> entry = WriteEntry(writer, "right", Data(50));
    TAESCryptoTransform t(192, 2, 8);
    t.Initialize(Decryption, nullptr);
    t.GenerateKey("right");
    TMemoryStream stream(entry);
    t.LoadFileStorageStartBlock(stream, 0);
    // The failed check must not replace the keys made by GenerateKey; the decryption below would
    // give garbage if it did.
    EXPECT_FALSE(t.CheckPassword("wrong", nullptr));
    EXPECT_TRUE(t.CheckPassword("right", nullptr));
    // The data lies between 14 bytes of salt and verifier for 192 bits and the 10-byte code.
    std::vector<uint8_t> data(entry.begin() + 14, entry.end() - 10);
    t.DecryptBuffer(data.data(), 0, uint32_t(data.size()), data.data(), 0);
    EXPECT_EQ(data, Data(50));
    // A wrong password first, then the right one through GenerateKey, as the archive's password loop does.
    TAESCryptoTransform loop(192, 2, 8);
    loop.Initialize(Decryption, nullptr);
    loop.GenerateKey("wrong");
    TMemoryStream again(entry);
    loop.LoadFileStorageStartBlock(again, 0);
    EXPECT_FALSE(loop.CheckPassword("wrong", nullptr));
    loop.GenerateKey("right");
    // The new password needs the salt again, so the stream goes back and the start block is loaded
    // a second time before the check.
    again.SetPosition(0);
    loop.LoadFileStorageStartBlock(again, 0);
    EXPECT_TRUE(loop.CheckPassword("right", nullptr));
    std::vector<uint8_t> d2(entry.begin() + 14, entry.end() - 10);
    loop.DecryptBuffer(d2.data(), 0, uint32_t(d2.size()), d2.data(), 0);
    // The data was copied from the entry and not read through the stream, so the stream is moved
    // to the code by hand: 74 - 10 = 64.
    again.SetPosition(int64_t(entry.size()) - 10);
    loop.LoadFileStorageEndBlock(again, 0);
    EXPECT_FALSE(loop.IsDirItemCorrupted(nullptr, 0));
    EXPECT_EQ(d2, Data(50));
}

TEST(WinZipAes, ExtraFieldBytes) {
    struct Case {
        int bits;
        uint16_t method;
        uint16_t version;
        const char* bytes;
    } cases[] = {
        {256, 8, 2, "0199070002004145030800"},
        {128, 0, 2, "0199070002004145010000"},
        {192, 8, 1, "0199070001004145020800"},
    };
    for (const Case& c : cases) {
        TAESCryptoTransform t(c.bits, c.version, c.method);
        std::vector<uint8_t> out;
        // The block is written with its id and length in front, all words little-endian. The first
        // case reads 0x9901, length 7, version 2, the letters AE, strength 3 and method 8.
        AppendExtraBlock(out, t.GetExtraFieldData());
        EXPECT_EQ(ToHex(out), c.bytes);
    }
}

TEST(WinZipAes, AeTwoHeadersCarryNoCrcAndAeOneKeepsIt) {
    EXPECT_EQ(TAESCryptoTransform(128, kAesVendorVersionAE2, 8).HeaderCrc32(0xCBF43926u), 0u);
    EXPECT_EQ(TAESCryptoTransform(128, kAesVendorVersionAE1, 8).HeaderCrc32(0xCBF43926u), 0xCBF43926u);
    EXPECT_EQ(AesVendorVersionForSize(0), kAesVendorVersionAE2);
    EXPECT_EQ(AesVendorVersionForSize(19), kAesVendorVersionAE2);
    EXPECT_EQ(AesVendorVersionForSize(20), kAesVendorVersionAE1);
    // The low 32 bits of this size are all zero, so cutting it to 32 bits would make it look empty
    // and choose AE-2.
    EXPECT_EQ(AesVendorVersionForSize(int64_t(1) << 40), kAesVendorVersionAE1);
}

TEST(WinZipAes, ShortStartBlockIsAnError) {
    TAESCryptoTransform t(256, 2, 8);
    t.Initialize(Decryption, nullptr);
    t.GenerateKey("pw");
    // One byte short of the 18 that a 256-bit start block needs.
    TMemoryStream stream(std::vector<uint8_t>(17, 0));
    EXPECT_THROW(t.LoadFileStorageStartBlock(stream, 0), EArchiveError);
}

}  // namespace
}  // namespace archive
