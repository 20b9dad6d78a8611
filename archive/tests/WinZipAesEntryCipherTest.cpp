/*
 * Tests the encryptor and decryptor objects that handle a single AES entry, without an archive
 * around them. Write joins header, encrypted data and trailer into one body and keeps the values
 * meant for the entry's headers; Read takes such a body apart again, trying several passwords in
 * turn. Both helpers keep the order header, data, trailer, because the trailer depends on the data
 * that went before it.
 */
#include "archive/WinZipAesEntryCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/SCExcept.h"

namespace archive {
namespace {

struct TWritten {
    std::vector<uint8_t> Body;  // header, data, trailer
    std::vector<TSCExtraFieldDataBlock> Extra;
    uint16_t Method = 0;
    uint32_t StoredCrc = 0;
};

// The 8 passed here is the compression method of the content. It travels in the extra block, while
// the entry's own method field gets what StoredMethod returns.
TWritten Write(TSCCryptoAlgorithm algorithm, const std::string& password, const std::string& content) {
    auto enc = MakeAesEntryEncryptor(algorithm, password, int64_t(content.size()));
    TWritten w;
    w.Method = enc->StoredMethod(8);
    w.Extra = enc->ExtraBlocks(8);
    w.StoredCrc = enc->StoredCrc(0x12345678u);
    EXPECT_FALSE(enc->NeedsCrcFirst());
    w.Body = enc->Header(0x12345678u);
    std::vector<uint8_t> data(content.begin(), content.end());
    // Encryption happens in place, and the trailer may be fetched only afterwards, since it
    // authenticates the encrypted bytes.
    enc->Encrypt(data.data(), data.size());
    w.Body.insert(w.Body.end(), data.begin(), data.end());
    std::vector<uint8_t> trailer = enc->Trailer();
    w.Body.insert(w.Body.end(), trailer.begin(), trailer.end());
    return w;
}

// Reads as extraction does: password rounds from the start of the data, then
// the data, then the trailer. Returns false on a refused password.
bool Read(TSCCryptoAlgorithm algorithm, const std::vector<std::string>& passwords, const std::vector<uint8_t>& body,
          std::string& content, bool& intact) {
    auto dec = MakeAesEntryDecryptor(algorithm, TSCZipCentralDir());
    EXPECT_FALSE(dec->ChecksCrc());
    TMemoryStream stream(body);
    bool ok = false;
    for (const std::string& pw : passwords) {
        // Each attempt reads the header again, so the stream must return to the start; otherwise
        // the second password would be tested against data bytes.
        stream.SetPosition(0);
        if ((ok = dec->CheckPassword(stream, pw))) break;
    }
    if (!ok) return false;
    EXPECT_EQ(stream.Position(), int64_t(dec->HeaderSize()));
    // For AES-256 and 3000 bytes of content the body has 3028 bytes: 3028 - 18 - 10 leaves 3000.
    size_t size = body.size() - dec->HeaderSize() - dec->TrailerSize();
    std::vector<uint8_t> data(body.begin() + int64_t(dec->HeaderSize()), body.begin() + int64_t(dec->HeaderSize() + size));
    dec->Decrypt(data.data(), data.size());
    content.assign(data.begin(), data.end());
    intact = dec->VerifyTrailer(body.data() + body.size() - dec->TrailerSize(), dec->TrailerSize());
    return true;
}

TEST(WinZipAesEntryCipher, RoundTripForEachKeyLength) {
    for (TSCCryptoAlgorithm a : {caAES_128, caAES_192, caAES_256}) {
        std::string content(3000, 'z');
        TWritten w = Write(a, "pw", content);
        EXPECT_EQ(w.Method, 99);
        std::string back;
        bool intact = false;
        ASSERT_TRUE(Read(a, {"wrong", "also wrong", "pw"}, w.Body, back, intact)) << a;
        EXPECT_TRUE(intact);
        EXPECT_EQ(back, content);
        EXPECT_FALSE(Read(a, {"PW"}, w.Body, back, intact));
        std::vector<uint8_t> altered = w.Body;
        // The middle of the body lies in the data, at byte 1514 of 3028 for AES-256. The header
        // stays whole, so the password is still accepted and only the trailer check fails.
        altered[altered.size() / 2] ^= 0x80;
        ASSERT_TRUE(Read(a, {"pw"}, altered, back, intact));
        EXPECT_FALSE(intact);
    }
}

TEST(WinZipAesEntryCipher, VersionAndStoredCrcFollowTheSize) {
    TWritten small = Write(caAES_256, "pw", "short");
    ASSERT_EQ(small.Extra.size(), 1u);
    EXPECT_EQ(small.Extra[0].headerID, 0x9901);
    // Read in order: version 2 as a little-endian word, the letters AE, strength 3 for 256 bits,
    // and compression method 8 as a little-endian word.
    EXPECT_EQ(small.Extra[0].data, (std::vector<uint8_t>{2, 0, 'A', 'E', 3, 8, 0}));
    EXPECT_EQ(small.StoredCrc, 0u);
    TWritten large = Write(caAES_128, "pw", std::string(20, 'x'));
    EXPECT_EQ(large.Extra[0].data, (std::vector<uint8_t>{1, 0, 'A', 'E', 1, 8, 0}));
    EXPECT_EQ(large.StoredCrc, 0x12345678u);
    EXPECT_THROW(MakeAesEntryEncryptor(caPkzipClassic, "pw"), EArchiveError);
}

TEST(WinZipAesEntryCipher, EmptyPasswordAndEmptyDataStillCarryTheBlocks) {
    TWritten w = Write(caAES_192, "", "");
    // 12 bytes of salt and 2 of password verifier make the header of 14; the authentication code
    // adds 10.
    EXPECT_EQ(w.Body.size(), 14u + 10u);
    // Starting from "x" proves that Read really assigned the empty content.
    std::string back = "x";
    bool intact = false;
    ASSERT_TRUE(Read(caAES_192, {""}, w.Body, back, intact));
    EXPECT_TRUE(intact);
    EXPECT_EQ(back, "");
}

}  // namespace
}  // namespace archive
