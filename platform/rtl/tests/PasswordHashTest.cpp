/*
 * Checks the stored password text, which has the form $pbkdf2-sha256$iterations$salt$key with salt
 * and key in hex. With a fixed salt the derived key is compared with what OpenSSL and Python
 * compute for the same input. The other tests cover verification with a fresh salt, stored texts
 * that are plain passwords, and damaged hash texts, which are treated as plain passwords too.
 */
#include "platform/rtl/PasswordHash.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

// The same bytes appear as hex text in the expected prefixes and in the command lines below, so a
// change here has to be made there as well.
const uint8_t kSalt[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The key is the part after the last '$'.
std::string KeyOf(const std::string& stored) { return stored.substr(stored.rfind('$') + 1); }

std::string Python() {
    return testsupport::HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST(PasswordHashTest, AgreesWithOutsideImplementations) {
    struct Case { std::string password; uint32_t iterations; };
    // The 200-character password is longer than the 64-byte block of SHA-256, so HMAC must hash it
    // down first. The blanks and the quote also have to pass through the shell unchanged.
    const Case cases[] = {{"pw", 1000}, {"", 1}, {"Secret with blanks and ' quote", 2048}, {std::string(200, 'x'), 10}};
    for (const Case& c : cases) {
        const std::string stored = rtl::HashPasswordWithSalt(c.password, kSalt, c.iterations);
        ASSERT_TRUE(rtl::IsPasswordHash(stored)) << stored;
        // rfind with start position 0 can match only at the beginning, so this is a test for the
        // prefix.
        EXPECT_EQ(stored.rfind("$pbkdf2-sha256$" + std::to_string(c.iterations) + "$00112233445566778899aabbccddeeff$", 0), 0u);
        if (testsupport::HaveProgram("openssl") && !c.password.empty()) {
            const auto result = testsupport::RunCommand(
                "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + testsupport::ShellQuote(c.password) +
                " -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:" + std::to_string(c.iterations) + " PBKDF2");
            ASSERT_EQ(result.exitCode, 0) << result.output;
            std::string hex;
            // Keeps just the hex digits in lower case, so separators and line ends in the tool's
            // output don't matter.
            for (char ch : result.output)
                if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
            EXPECT_EQ(hex, KeyOf(stored)) << c.password;
        }
        const auto py = testsupport::RunCommand(
            Python() + " -c " +
            testsupport::ShellQuote("import hashlib,sys; print(hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode(), "
                                    "bytes.fromhex('00112233445566778899aabbccddeeff'), int(sys.argv[2])).hex())") +
            " " + testsupport::ShellQuote(c.password) + " " + std::to_string(c.iterations));
        ASSERT_EQ(py.exitCode, 0) << py.output;
        // 64 hex digits are the 32-byte key; the cut removes the line end that print adds.
        EXPECT_EQ(py.output.substr(0, 64), KeyOf(stored)) << c.password;
    }
}

TEST(PasswordHashTest, VerifiesHashesAndOlderPlainPasswords) {
    const std::string stored = rtl::HashPassword("Correct Horse", 1000);
    EXPECT_GT(stored.size(), 30u);
    EXPECT_NE(stored, rtl::HashPassword("Correct Horse", 1000)) << "every hash has its own salt";
    EXPECT_TRUE(rtl::VerifyPassword("Correct Horse", stored));
    EXPECT_FALSE(rtl::VerifyPassword("correct horse", stored));
    EXPECT_FALSE(rtl::VerifyPassword("", stored));

    // A stored text that isn't a hash is compared directly, including case and length.
    EXPECT_TRUE(rtl::VerifyPassword("plain", "plain"));
    EXPECT_FALSE(rtl::VerifyPassword("Plain", "plain"));
    EXPECT_FALSE(rtl::VerifyPassword("plai", "plain"));
    // An empty stored text matches only the empty password.
    EXPECT_FALSE(rtl::VerifyPassword("x", ""));
    EXPECT_TRUE(rtl::VerifyPassword("", ""));
}

TEST(PasswordHashTest, MalformedHashTextsAreNotHashes) {
    const std::string good = rtl::HashPasswordWithSalt("pw", kSalt, 5);
    // In order: empty, prefix only, zero iterations, too many iterations, a salt of 2 bytes, a key
    // one digit short, a key one digit long, a salt with non-hex letters, and another digest name.
    const std::string bad[] = {
        "", "$pbkdf2-sha256$", "$pbkdf2-sha256$0$00112233445566778899aabbccddeeff$" + KeyOf(good),
        "$pbkdf2-sha256$999999999$00112233445566778899aabbccddeeff$" + KeyOf(good),
        "$pbkdf2-sha256$5$0011$" + KeyOf(good), good.substr(0, good.size() - 1), good + "0",
        "$pbkdf2-sha256$5$00112233445566778899aabbccddeeZZ$" + KeyOf(good), "$pbkdf2-sha1$5$00$00"};
    // Several bad texts are built from this one, so it must be valid itself or their refusal would
    // prove nothing.
    EXPECT_TRUE(rtl::IsPasswordHash(good));
    for (const std::string& text : bad) {
        EXPECT_FALSE(rtl::IsPasswordHash(text)) << text;
        // Not a hash: compared as a plain password, so only the very same text matches.
        EXPECT_FALSE(rtl::VerifyPassword("pw", text)) << text;
    }
}

}  // namespace
