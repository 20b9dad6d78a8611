/*
 * Tests the Rijndael cipher by checking results against each other and against the raw block
 * function instead of stored vectors. Most tests build a cipher per message through a small
 * factory, because chaining modes and the counter carry state from one call to the next. Low-level
 * calls (EncodeBlock, EncodeBuffer, DecodeBuffer) are covered first, then key setup and its
 * errors. After those come the CodeString, CodeBuffer, CodeStream and CodeFile layers, chained
 * protection and the class registry.
 */
#include "archive/Cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/AesCipher.h"
#include "archive/ArchiveStreams.h"
#include "archive/HashProtection.h"
#include "archive/StringFormat.h"
#include "archive/tests/CipherTestHex.h"
#include "tests/support/TestSupport.h"

namespace archive {
namespace {

using testhex::FromHex;
using testhex::ToHex;

// Each call returns a new cipher in its starting state, so two calls with the same arguments can
// be compared as independent runs. The key is decoded into a local vector because the constructor
// overwrites the buffer it is given. The default key is 16 bytes long.
std::shared_ptr<TCipher_Rijndael> Cipher(TCipherMode mode, const std::string& keyHex = "000102030405060708090a0b0c0d0e0f") {
    std::vector<uint8_t> key = FromHex(keyHex);
    auto cipher = std::make_shared<TCipher_Rijndael>(key, key.size());
    cipher->SetMode(mode);
    return cipher;
}

// Gives n reproducible bytes, 7, 20, 33 and so on, modulo 256. Since 13 is odd, the pattern
// repeats only after 256 bytes, so swapped or repeated 16-byte blocks inside a shorter message
// show up.
std::vector<uint8_t> Message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 13 + 7);
    return m;
}

// Encoding zeros exposes the key stream itself, because 0 xor k is k. It must equal the block
// cipher applied to a counter block whose first byte is 1 and whose other bytes are 0.
TEST(Cipher, CounterModeFirstBlockIsAesOfOne) {
    auto cipher = Cipher(cmCTR);
    uint8_t zeros[16] = {}, out[16];
    cipher->EncodeBuffer(zeros, out, 16);
    uint8_t one[16] = {1}, expected[16];
    Cipher(cmECB)->EncodeBlock(one, expected);
    EXPECT_EQ(ToHex(out, 16), ToHex(expected, 16));
}

// The calls of 5 and 11 bytes share one 16-byte key stream block, so the unused 11 bytes must be
// kept between calls. The third call then starts on a block boundary and needs a new counter
// value.
TEST(Cipher, CounterModeSplitCallsGiveTheSameStream) {
    std::vector<uint8_t> zeros(32, 0), whole(32), split(32);
    Cipher(cmCTR)->EncodeBuffer(zeros.data(), whole.data(), 32);
    auto cipher = Cipher(cmCTR);
    cipher->EncodeBuffer(zeros.data(), split.data(), 5);
    cipher->EncodeBuffer(zeros.data() + 5, split.data() + 5, 11);
    cipher->EncodeBuffer(zeros.data() + 16, split.data() + 16, 16);
    EXPECT_EQ(ToHex(whole), ToHex(split));
    // Done ends a message but leaves the counter alone.
    auto a = Cipher(cmCTR), b = Cipher(cmCTR);
    // The break at byte 10 falls inside a block. After Done the next call must go on with the
    // remaining 6 bytes of that block and not start a new one.
    uint8_t x[20] = {}, y[20] = {};
    a->EncodeBuffer(x, x, 10);
    a->Done();
    a->EncodeBuffer(x + 10, x + 10, 10);
    b->EncodeBuffer(y, y, 20);
    EXPECT_EQ(ToHex(x, 20), ToHex(y, 20));
}

TEST(Cipher, EveryModeDecodesWhatItEncodes) {
    const TCipherMode modes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmCTR, cmECB};
    for (TCipherMode mode : modes) {
        // The sizes stand for an empty message, one block, three blocks, and two blocks with a
        // 5-byte tail. ECB skips 37 because it takes whole blocks only.
        for (size_t size : {0u, 16u, 48u, 37u}) {
            if (mode == cmECB && size % 16 != 0) continue;
            std::vector<uint8_t> plain = Message(size), coded(size), back(size);
            Cipher(mode)->EncodeBuffer(plain.data(), coded.data(), size);
            // For size 0 both hex strings are empty and therefore equal, so the check that coding
            // changed the data needs at least one block.
            if (size >= 16) {
                EXPECT_NE(ToHex(coded), ToHex(plain)) << int(mode);
            }
            // Decoding needs a new cipher with the same key, since the encoding one has moved its
            // feedback or counter on.
            Cipher(mode)->DecodeBuffer(coded.data(), back.data(), size);
            EXPECT_EQ(ToHex(back), ToHex(plain)) << "mode " << int(mode) << " size " << size;
            // In place gives the same as separate buffers.
            std::vector<uint8_t> inPlace = plain;
            Cipher(mode)->EncodeBuffer(inPlace.data(), inPlace.data(), size);
            EXPECT_EQ(ToHex(inPlace), ToHex(coded)) << int(mode);
        }
    }
}

TEST(Cipher, ChainingModesMatchTheirDefinitionOnTheFirstBlock) {
    // Without a vector the start vector is AES of sixteen 0xFF bytes.
    auto ecb = Cipher(cmECB);
    uint8_t ff[16], iv[16];
    std::memset(ff, 0xFF, 16);
    ecb->EncodeBlock(ff, iv);
    EXPECT_EQ(ToHex(ecb->Vector()), ToHex(iv, 16));
    std::vector<uint8_t> plain = Message(16);
    uint8_t x[16], expected[16], got[16];
    // The first chained block is E(P xor start vector), computed here by hand with the plain block
    // function. For a message of exactly one block, CTS must give the same bytes as CBC.
    for (int i = 0; i < 16; ++i) x[i] = plain[i] ^ iv[i];
    ecb->EncodeBlock(x, expected);
    Cipher(cmCBC)->EncodeBuffer(plain.data(), got, 16);
    EXPECT_EQ(ToHex(got, 16), ToHex(expected, 16));
    Cipher(cmCTS)->EncodeBuffer(plain.data(), got, 16);
    EXPECT_EQ(ToHex(got, 16), ToHex(expected, 16));
    // CFB: the first byte is P xor E(F)[0].
    Cipher(cmCFB)->EncodeBuffer(plain.data(), got, 1);
    uint8_t k[16];
    ecb->EncodeBlock(iv, k);
    EXPECT_EQ(got[0], uint8_t(plain[0] ^ k[0]));
}

// The output is filled with 0xEE beforehand, so a single written byte would show. The code itself
// is read from Feedback after the call.
TEST(Cipher, MacModesWriteNothingAndDependOnEveryByte) {
    for (TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
        std::vector<uint8_t> plain = Message(37), out(37, 0xEE);
        auto first = Cipher(mode);
        first->EncodeBuffer(plain.data(), out.data(), plain.size());
        EXPECT_EQ(out, std::vector<uint8_t>(37, 0xEE)) << int(mode);
        // Flips one bit of byte 36, which lies in the 5-byte tail behind the two full blocks.
        plain.back() ^= 1;  // a change in the tail must change the code
        auto second = Cipher(mode);
        second->EncodeBuffer(plain.data(), out.data(), plain.size());
        EXPECT_NE(ToHex(first->Feedback()), ToHex(second->Feedback())) << int(mode);
        // Decoding in a MAC mode must end with the same feedback as encoding the same bytes, so a
        // code can be compared whichever direction was used.
        auto third = Cipher(mode);
        third->DecodeBuffer(plain.data(), out.data(), plain.size());
        EXPECT_EQ(ToHex(third->Feedback()), ToHex(second->Feedback())) << int(mode);
    }
}

// 20 bytes are one block and 4 bytes over. FAIL returns from the test and throws nothing the
// handler would take, so a missing exception is reported.
TEST(Cipher, EcbRefusesAPartialBlock) {
    std::vector<uint8_t> plain = Message(20), out(20);
    try {
        Cipher(cmECB)->EncodeBuffer(plain.data(), out.data(), 20);
        FAIL() << "no error";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, kCipherErrPartialBlock);
    }
}

TEST(Cipher, UninitialisedCipherRaisesCodeThreeWithItsClassName) {
    TCipher_Rijndael cipher;
    uint8_t buf[16] = {};
    try {
        cipher.DecodeBuffer(buf, buf, 16);
        FAIL() << "no error";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(cipher.CodeBuffer(buf, 16, paEncode), ECipherException);
}

// 33 bytes is one more than the 32-byte limit. Both the constructor and Init must throw, and after
// a refused Init the object still counts as uninitialised.
TEST(Cipher, OverlongKeyIsRefusedNotCut) {
    std::vector<uint8_t> key(33, 0x42);
    try {
        TCipher_Rijndael cipher(key, key.size());
        FAIL() << "no error";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_STREQ(e.what(),
                     "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Rijndael must be to 0-32 bytes");
    }
    TCipher_Rijndael cipher;
    EXPECT_THROW(cipher.Init(key.data(), 33, nullptr), ECipherException);
    EXPECT_FALSE(cipher.Initialized());
}

// The constructor overwrites the caller's key bytes but keeps the vector's size. Callers that need
// the key again must copy it first, as is done here before construction.
TEST(Cipher, RawKeyBufferNoLongerHoldsTheKey) {
    std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> original = key;
    TCipher_Rijndael cipher(key, key.size());
    EXPECT_TRUE(cipher.Initialized());
    EXPECT_TRUE(cipher.HasHashKey());
    EXPECT_EQ(key.size(), original.size());
    EXPECT_NE(key, original);
    // The cipher still codes with the original key.
    uint8_t plain[16] = {}, a[16], b[16];
    cipher.EncodeBlock(plain, a);
    auto fresh = std::make_shared<TCipher_Rijndael>();
    fresh->Init(original.data(), 16, nullptr);
    fresh->EncodeBlock(plain, b);
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
}

// The 32-byte digest serves whole as the key. The hash needs Init, Calc and Done in this order
// before DigestKey is read.
TEST(Cipher, TextKeyIsTheHashOfTheText) {
    TCipher_Rijndael byText("secret");
    THash_RipeMD256 hash;
    hash.Init();
    hash.Calc("secret", 6);
    hash.Done();
    TCipher_Rijndael byDigest;
    byDigest.Init(hash.DigestKey(), 32, nullptr);
    uint8_t plain[16] = {}, a[16], b[16];
    byText.EncodeBlock(plain, a);
    byDigest.EncodeBlock(plain, b);
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
    EXPECT_TRUE(byText.HasHashKey());
}

// The text is 43 bytes, not a multiple of 16, yet the coded string has the same length, so no
// padding is added. kFormatCopy keeps the coded bytes as they are, while kFormatHEX and the action
// paWipe are refused with an exception.
TEST(Cipher, CodeBufferAndCodeStringRoundTrip) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    auto enc = std::make_shared<TCipher_Rijndael>("pw");
    std::string coded = enc->CodeString(text, paEncode, kFormatCopy);
    EXPECT_NE(coded, text);
    EXPECT_EQ(coded.size(), text.size());
    auto dec = std::make_shared<TCipher_Rijndael>("pw");
    EXPECT_EQ(dec->CodeString(coded, paDecode, kFormatCopy), text);
    EXPECT_EQ(enc->CodeString("", paEncode, kFormatCopy), "");
    EXPECT_THROW(enc->CodeString(text, paEncode, kFormatHEX), EArchiveError);
    uint8_t buf[4] = {};
    EXPECT_THROW(enc->CodeBuffer(buf, 4, paWipe), EArchiveError);
}

TEST(Cipher, CodeStreamCodesInPlaceAndFileIntoAnother) {
    std::vector<uint8_t> plain = Message(10000);  // several 4096-byte chunks
    TMemoryStream stream(plain);
    // 10000 bytes make chunks of 4096, 4096 and 1808. The result must equal one CodeBuffer call
    // over all the data, so the chaining state has to survive from chunk to chunk.
    std::make_shared<TCipher_Rijndael>("k")->CodeStream(&stream, nullptr, -1, paEncode);
    EXPECT_EQ(stream.Data().size(), plain.size());
    std::vector<uint8_t> whole = plain;
    std::make_shared<TCipher_Rijndael>("k")->CodeBuffer(whole.data(), whole.size(), paEncode);
    EXPECT_EQ(ToHex(stream.Data()), ToHex(whole));

    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.File("coded"), whole);
    std::make_shared<TCipher_Rijndael>("k")->CodeFile(dir.File("coded"), dir.File("plain"), paDecode);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("plain")), plain);
    std::make_shared<TCipher_Rijndael>("k")->CodeFile(dir.File("coded"), "", paDecode);  // in place
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("coded")), plain);
}

TEST(Cipher, ProtectionChainsAndRefusesCircles) {
    auto inner = std::make_shared<TCipher_Rijndael>("inner");
    auto outer = std::make_shared<TCipher_Rijndael>("outer", inner);
    EXPECT_EQ(outer->Protection(), inner);
    // Neither the object itself nor one that already leads back to it can be set, since such a
    // ring has no last member. The repeated attempt below must fail again, which shows that the
    // refused calls left no link behind.
    EXPECT_THROW(outer->SetProtection(outer), EProtection);
    EXPECT_THROW(inner->SetProtection(outer), EProtection);
    try {
        inner->SetProtection(outer);
    } catch (const EProtection& e) {
        EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
    // Encoding runs the chained protection first; decoding undoes it last.
    std::vector<uint8_t> data = Message(40), copy = data;
    // One CodeBuffer call on outer must equal coding with inner's key and then with outer's key.
    // The same outer object decodes afterwards, so CodeBuffer has to leave it ready for a new
    // message.
    outer->CodeBuffer(data.data(), data.size(), paEncode);
    auto innerOnly = std::make_shared<TCipher_Rijndael>("inner");
    auto outerOnly = std::make_shared<TCipher_Rijndael>("outer");
    innerOnly->CodeBuffer(copy.data(), copy.size(), paEncode);
    outerOnly->CodeBuffer(copy.data(), copy.size(), paEncode);
    EXPECT_EQ(data, copy);
    outer->CodeBuffer(data.data(), data.size(), paDecode);
    EXPECT_EQ(data, Message(40));
}

TEST(Cipher, RegistryHoldsRijndael) {
    auto entries = RegisteredCipherClasses();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].Line, "Rijndael=");
    // The lookup ignores case, and an unknown name gives a null factory instead of an exception.
    TCipherFactory factory = FindCipherClass("rijndael");
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory()->ClassName(), "TCipher_Rijndael");
    EXPECT_EQ(FindCipherClass("Blowfish"), nullptr);
}

}  // namespace
}  // namespace archive
