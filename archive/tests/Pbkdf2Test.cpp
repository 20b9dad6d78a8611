/*
 * Checks PBKDF2 with SHA-1 through both of its forms, the free functions that fill a caller's
 * buffer and the generator class that keeps password, salt and iteration count. Both forms must
 * give the same RFC 6070 keys. The remaining tests cover result codes, output longer than one
 * digest, very long passwords and generated salts.
 */
#include "archive/Pbkdf2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/Sha1.h"
#include "archive/tests/CipherTestHex.h"

namespace archive {
namespace {

using testhex::ToHex;

// The 25-byte key takes the whole first 20-byte block and 5 bytes of the second. The last case has
// zero bytes inside password and salt, so both strings are built with explicit lengths; a plain
// literal would stop at the first zero.
TEST(Pbkdf2, Rfc6070Sha1Vectors) {
    struct Case {
        std::string password, salt;
        int32_t iterations;
        size_t length;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key(c.length);
        Pbkdf2Sha1(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations, key.data(),
                   key.size());
        EXPECT_EQ(ToHex(key), c.key) << c.password << " " << c.iterations;
        TPBKDF2 generator(c.password, reinterpret_cast<const uint8_t*>(c.salt.data()), uint16_t(c.salt.size()),
                          c.iterations);
        EXPECT_EQ(ToHex(generator.GetKeyBytes(c.length)), c.key);
    }
}

TEST(Pbkdf2, ResultCodesAndZeroIterations) {
    // Filled with ones so that the zeros expected after a run of zero iterations must have been
    // written by the call.
    uint8_t key[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Pbkdf2(nullptr, "p", 1, "s", 1, 1, key, 8), kPbkdf2NoHash);
    // A copy, so that the shared registered descriptor keeps its digest length.
    THashDesc noDigest = *FindHashDescById(kHashIdSha1);
    noDigest.HDigestlen = 0;
    EXPECT_EQ(Pbkdf2(&noDigest, "p", 1, "s", 1, 1, key, 8), kPbkdf2NoDigest);
    EXPECT_EQ(Pbkdf2(FindHashDescById(kHashIdSha1), "p", 1, "s", 1, 0, key, 8), kPbkdf2Ok);
    for (uint8_t b : key) EXPECT_EQ(b, 0);
}

TEST(Pbkdf2, LongerOutputIsConsecutiveBlocks) {
    const uint8_t salt[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TPBKDF2 generator("secret", salt, 12, 1000);
    std::vector<uint8_t> one = generator.GetKeyBytes(20);
    // 66 bytes are three blocks of 20 and 6 bytes of a fourth. The same generator has already
    // given 20 bytes, so the comparison below also shows that each call starts again at the first
    // block.
    std::vector<uint8_t> many = generator.GetKeyBytes(66);
    ASSERT_EQ(many.size(), 66u);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), many.begin()));
    EXPECT_EQ(generator.IterationCount(), 1000);
    EXPECT_EQ(generator.GetSaltValue(), std::vector<uint8_t>(salt, salt + 12));
}

TEST(Pbkdf2, PasswordsBeyondSixteenBitLengthsCountWhole) {
    // Two passwords that agree in their first 65,536 bytes must give different keys.
    std::string a(70000, 'x'), b(70000, 'x');
    // Only byte 69,999 differs. A length cut to 16 bits would be 70,000 - 65,536 = 4,464, and both
    // passwords would then look the same.
    b.back() = 'y';
    const uint8_t salt[8] = {};
    EXPECT_NE(TPBKDF2(a, salt, 8, 1).GetKeyBytes(20), TPBKDF2(b, salt, 8, 1).GetKeyBytes(20));
}

TEST(Pbkdf2, RandomSaltsDiffer) {
    TPBKDF2 first("pw", 16, 1000), second("pw", 16, 1000);
    EXPECT_EQ(first.GetSaltValue().size(), 16u);
    EXPECT_NE(first.GetSaltValue(), second.GetSaltValue());
}

}  // namespace
}  // namespace archive
