/*
 * Checks the AES cipher three ways: against published known answers, against its own table
 * routines, and against the key stream openssl gives. Ciphers are keyed first, then given a mode,
 * then fed single blocks or buffers. Buffer calls carry the cipher's position from one call to the
 * next, so a run that must begin at the start of the stream gets a freshly keyed cipher.
 */
#include "archive/AesCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/CpuFeatures.h"
#include "archive/tests/CipherTestHex.h"
#include "tests/support/TestSupport.h"

namespace archive {
namespace {

using testhex::FromHex;
using testhex::ToHex;

// The key bytes are freed when this returns, so Init must have taken all it needs from them. The
// length passed is in bytes, half the count of hex digits.
std::shared_ptr<TCipher_Rijndael> Keyed(const std::string& keyHex) {
    std::vector<uint8_t> key = FromHex(keyHex);
    auto cipher = std::make_shared<TCipher_Rijndael>();
    cipher->Init(key.data(), int(key.size()), nullptr);
    return cipher;
}

// Rounds follow the key length: the number of 4-byte key words plus 6, so 16 bytes give 4 + 6 =
// 10, 24 give 12 and 32 give 14. Each ciphertext is decoded by the same cipher object, which shows
// that one keying serves both directions.
TEST(AesCipher, Fips197AppendixCVectors) {
    const std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        int rounds;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        auto cipher = Keyed(c.key);
        EXPECT_EQ(cipher->Rounds(), c.rounds);
        uint8_t out[16], back[16];
        cipher->EncodeBlock(plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), c.cipher) << c.key;
        cipher->DecodeBlock(out, back);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << c.key;
    }
}

// The table routines run wherever the processor lacks AES instructions; here
// they are forced on and must give the known answers and, block for block and
// in every mode's run of blocks, what the instructions give.
TEST(AesCipher, TableRoutinesMatchTheInstructions) {
    const std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
    const std::pair<const char*, const char*> known[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
        {"000102030405060708090a0b0c0d0e0f1011", ""},  // padded to 24 bytes
    };
    // 300 whole blocks take a block counter past 255, and the 9 bytes after them leave a partial
    // last block.
    std::vector<uint8_t> data(16 * 300 + 9);
    // 151 * i alone would repeat every 256 bytes; the shifted term moves the pattern on every 32
    // bytes, so blocks far apart differ and a block taken from the wrong place shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 151 + (i >> 5));
    // Runs a new cipher over the first n bytes of the same data and returns the result as hex.
    // Decoding is applied to that data too, not to a ciphertext: only equality between the two
    // implementations matters.
    auto code = [&](const char* keyHex, TCipherMode mode, size_t n, bool decode) {
        auto cipher = Keyed(keyHex);
        cipher->SetMode(mode);
        std::vector<uint8_t> out(n);
        // Two calls; in counter mode the first ends inside a block, so that both
        // its run and its byte paths are taken.
        const size_t first = n <= 40 ? n : mode == cmCTR ? 37 : 32;
        // For n = 4809 in counter mode the calls take 37 bytes (two blocks and 5 bytes) and then
        // 4772. In the other modes the split at 32 keeps both calls on whole blocks. For n = 16
        // the second call has length 0 and must change nothing.
        for (auto [at, len] : {std::pair<size_t, size_t>{0, first}, {first, n - first}}) {
            if (decode)
                cipher->DecodeBuffer(data.data() + at, out.data() + at, len);
            else
                cipher->EncodeBuffer(data.data() + at, out.data() + at, len);
        }
        return ToHex(out);
    };
    for (const auto& [keyHex, cipherHex] : known) {
        // Results are kept in the order mode, size, direction. Counter mode takes five sizes and
        // the other two modes four each, so a key yields 13 * 2 = 26 strings.
        std::vector<std::string> fast;
        for (TCipherMode mode : {cmCTR, cmCBC, cmECB})
            for (size_t n : {size_t(16), size_t(16 * 8), size_t(16 * 9), size_t(16 * 300), data.size()}) {
                // Only counter mode takes a length that is not a multiple of 16. The same skip
                // stands in the second pass, or the results would no longer line up.
                if (mode != cmCTR && n % 16 != 0) continue;
                fast.push_back(code(keyHex, mode, n, false));
                fast.push_back(code(keyHex, mode, n, true));
            }
        auto hwBlock = Keyed(keyHex);
        uint8_t hwOut[16];
        hwBlock->EncodeBlock(plain.data(), hwOut);

        // Everything to be compared with must be computed before this object exists. It lives to
        // the end of the loop body, so the ciphers keyed below, those inside the lambda included,
        // fall under the limit.
        TCpuFeaturesLimit tablesOnly({});
        auto cipher = Keyed(keyHex);
        uint8_t out[16], back[16];
        cipher->EncodeBlock(plain.data(), out);
        if (*cipherHex) {
            EXPECT_EQ(ToHex(out, 16), cipherHex) << keyHex;
        }
        EXPECT_EQ(ToHex(out, 16), ToHex(hwOut, 16)) << keyHex;
        cipher->DecodeBlock(out, back);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << keyHex;
        // Walks the stored results in the order they were pushed, so these loops must stay the
        // same as those of the first pass.
        size_t k = 0;
        for (TCipherMode mode : {cmCTR, cmCBC, cmECB})
            for (size_t n : {size_t(16), size_t(16 * 8), size_t(16 * 9), size_t(16 * 300), data.size()}) {
                if (mode != cmCTR && n % 16 != 0) continue;
                EXPECT_EQ(code(keyHex, mode, n, false), fast[k++]) << keyHex << " mode " << int(mode) << " n " << n;
                EXPECT_EQ(code(keyHex, mode, n, true), fast[k++]) << keyHex << " mode " << int(mode) << " n " << n;
            }
    }
}

// A published 128-bit vector whose key and plaintext follow no counting pattern, unlike those of
// Appendix C.
TEST(AesCipher, Fips197AppendixBVector) {
    auto cipher = Keyed("2b7e151628aed2a6abf7158809cf4f3c");
    std::vector<uint8_t> in = FromHex("3243f6a8885a308d313198a2e0370734");
    uint8_t out[16];
    cipher->EncodeBlock(in.data(), out);
    EXPECT_EQ(ToHex(out, 16), "3925841d02dc09fbdc118597196a0b32");
}

TEST(AesCipher, ShortKeysAreZeroPaddedAndChooseRoundsByLength) {
    // A 20-byte key runs 12 rounds over the key padded with zeros to 24 bytes.
    std::string key20 = "000102030405060708090a0b0c0d0e0f10111213";
    auto shortKey = Keyed(key20);
    // Eight hex zeros are the four bytes that bring 20 up to 24.
    auto padded = Keyed(key20 + "00000000");
    EXPECT_EQ(shortKey->Rounds(), 12);
    uint8_t block[16] = {}, a[16], b[16];
    shortKey->EncodeBlock(block, a);
    padded->EncodeBlock(block, b);
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
}

// The counter mode of ZIP entries: key-stream block n is AES of the 16-byte
// block holding n as a little-endian integer, n counting from 1.
TEST(AesCipher, CounterModeMatchesOpensslEcbOfLittleEndianCounters) {
    if (!testsupport::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    testsupport::TempDir dir;
    const size_t blocks = 300;  // the counter's second byte carries
    std::vector<uint8_t> counters(blocks * 16, 0);
    for (size_t n = 1; n <= blocks; ++n) {
        // Block n starts at (n - 1) * 16 with its low byte first: n = 300 is stored as 44, 1,
        // since 300 = 256 + 44. The other 14 bytes stay zero.
        counters[(n - 1) * 16] = uint8_t(n);
        counters[(n - 1) * 16 + 1] = uint8_t(n >> 8);
    }
    testsupport::WriteFileBytes(dir.File("counters"), counters);
    for (const char* keyHex : {"000102030405060708090a0b0c0d0e0f", "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7",
                               "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"}) {
        std::vector<uint8_t> key = FromHex(keyHex);
        // Without -nopad openssl would append a padding block, and the size check below would
        // fail.
        std::string algorithm = "-aes-" + std::to_string(key.size() * 8) + "-ecb";
        auto result = testsupport::RunCommand("openssl enc " + algorithm + " -nopad -K " + keyHex + " -in " +
                                              testsupport::ShellQuote(dir.File("counters")) + " -out " +
                                              testsupport::ShellQuote(dir.File("stream")));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::vector<uint8_t> expected = testsupport::ReadFileBytes(dir.File("stream"));
        ASSERT_EQ(expected.size(), counters.size());

        TCipher_Rijndael cipher(key, key.size());
        cipher.SetMode(cmCTR);
        // Encoding zeros yields the key stream itself, which is what openssl wrote. The length is
        // 4800 - 7 = 4793, so the last block supplies 9 bytes.
        std::vector<uint8_t> zeros(counters.size() - 7, 0);  // a tail shorter than a block
        std::vector<uint8_t> stream(zeros.size());
        // Uneven calls must continue the same key stream.
        size_t at = 0, piece = 1;
        while (at < zeros.size()) {
            size_t n = std::min(piece, zeros.size() - at);
            cipher.EncodeBuffer(zeros.data() + at, stream.data() + at, n);
            at += n;
            // Gives the lengths 1, 4, 13, 3, 10, 31, 20 and so on, within 1 to 37, so the loop
            // advances each time and calls begin and end at many offsets inside a block.
            piece = piece * 3 % 37 + 1;
        }
        EXPECT_EQ(ToHex(stream), ToHex(expected.data(), stream.size())) << keyHex;
        // One call over the whole buffer goes through the run-at-a-time path.
        key = FromHex(keyHex);
        // A new object is needed because the first one's counter has already moved to the end of
        // the stream.
        TCipher_Rijndael whole(key, key.size());
        whole.SetMode(cmCTR);
        whole.EncodeBuffer(zeros.data(), stream.data(), zeros.size());
        EXPECT_EQ(ToHex(stream), ToHex(expected.data(), stream.size())) << keyHex;
    }
}

}  // namespace
}  // namespace archive
