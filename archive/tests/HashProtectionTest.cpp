/*
 * Checks the MD4 and RipeMD256 classes against published digests, then the behaviour they get
 * through the shared hash interface. One object serves a whole list of messages, which works
 * because each digest starts with Init. Further tests feed a message in pieces, go through the
 * class-level call with a Create function, and use a hash as a string cipher.
 */
#include "archive/HashProtection.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/StringFormat.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

using testhex::ToHex;

// Init clears what an earlier message left behind, and DigestKey is read only after Done has
// closed the message. The result is lowercase hex of DigestKeySize bytes.
std::string Digest(THash& hash, const std::string& msg) {
    hash.Init();
    hash.Calc(msg.data(), msg.size());
    hash.Done();
    return ToHex(hash.DigestKey(), hash.DigestKeySize());
}

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
// At 62 characters the message fits one 64-byte block, but the padding byte and 8-byte length do
// not, so padding spills into a second block.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// At 80 characters this fills one 64-byte block and leaves 16 bytes for the next.
const std::string kDigits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

TEST(HashProtection, Md4Rfc1320Suite) {
    THash_MD4 md4;
    EXPECT_EQ(Digest(md4, ""), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(Digest(md4, "a"), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(Digest(md4, "abc"), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(Digest(md4, "message digest"), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(Digest(md4, kLetters), "d79e1c308aa5bbcdeea8ed63df412da9");
    EXPECT_EQ(Digest(md4, kAlnum), "043f8582f241db351ce627e153e7f0e4");
    EXPECT_EQ(Digest(md4, kDigits), "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(HashProtection, RipeMd256AuthorsVectors) {
    THash_RipeMD256 rmd;
    EXPECT_EQ(Digest(rmd, ""), "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d");
    EXPECT_EQ(Digest(rmd, "a"), "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925");
    EXPECT_EQ(Digest(rmd, "abc"), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
    EXPECT_EQ(Digest(rmd, "message digest"), "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e");
    EXPECT_EQ(Digest(rmd, kLetters), "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133");
    EXPECT_EQ(Digest(rmd, kAlnum), "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8");
    EXPECT_EQ(Digest(rmd, kDigits), "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd");
    EXPECT_EQ(Digest(rmd, std::string(1000000, 'a')),
              "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

TEST(HashProtection, PiecesAndClassLevelCalcAgree) {
    std::string msg(200, 'x');
    THash_RipeMD256 rmd;
    std::string whole = Digest(rmd, msg);
    rmd.Init();
    // 200 bytes make 28 pieces of 7 and a last one of 4, hence the min. As 7 does not divide 64,
    // pieces straddle block boundaries and the buffering of partial blocks is exercised.
    for (size_t i = 0; i < msg.size(); i += 7) rmd.Calc(msg.data() + i, std::min<size_t>(7, msg.size() - i));
    rmd.Done();
    EXPECT_EQ(ToHex(rmd.DigestKey(), 32), whole);
    // With kFormatCopy the result is the 32 raw digest bytes, so it is turned into hex before the
    // comparison.
    std::string text = THash::CalcString(&THash_RipeMD256::Create, msg, nullptr, kFormatCopy);
    EXPECT_EQ(ToHex(text.data(), text.size()), whole);
    EXPECT_THROW(THash::CalcString(&THash_MD4::Create, msg, nullptr, kFormatDefault), EArchiveError);
}

TEST(HashProtection, ScrambleAndEncodeAsAProtection) {
    auto md4 = std::make_shared<THash_MD4>();
    // 40 bytes is two and a half MD4 digests of 16 bytes, so the coding has to carry on past a
    // single digest.
    std::string data(40, 'q');
    std::string encoded = md4->CodeString(data, paEncode, kFormatCopy);
    EXPECT_NE(encoded, data);
    EXPECT_EQ(md4->CodeString(encoded, paDecode, kFormatCopy), data);
    std::string scrambled = md4->CodeString(data, paScramble, kFormatCopy);
    EXPECT_EQ(scrambled.size(), data.size());
    EXPECT_NE(scrambled, data);
}

TEST(HashProtection, LeftOutParts) {
    THash bare;
    EXPECT_THROW(bare.DigestKey(), EArchiveError);
    try {
        THash_RipeMD256().KnownAnswer();
    } catch (const EArchiveError& e) {
        EXPECT_STREQ(e.what(), "Not implemented 31");
    }
    try {
        THash_MD4().KnownAnswer();
    } catch (const EArchiveError& e) {
        EXPECT_STREQ(e.what(), "Not implemented 28");
    }
}

}  // namespace
}  // namespace archive
