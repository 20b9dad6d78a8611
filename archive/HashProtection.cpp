/*
 * Computes message digests and also uses a hash as a coding step in a chain of protections. THash
 * maps the actions onto Calc, which takes in data, and Done, which pads and finishes; the static
 * helpers create a hash, run it over a buffer, stream, string or file and return the digest as
 * text. THash_MD4 does the buffering, padding and byte order, and THash_RipeMD256 builds on that
 * with its own start values and block function. The chaining state and the digest share FDigest,
 * so Init must run before an unrelated message.
 */
#include "archive/HashProtection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/StringFormat.h"

namespace archive {

namespace {

// n must lie between 1 and 31, since a count of 0 would shift right by 32, which is undefined; the
// shift tables below stay within 3 to 19.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// --- THash ---------------------------------------------------------------

THash::~THash() = default;

void THash::KnownAnswer() const { RaiseNotImplemented(14); }
void THash::SelfTest() const { RaiseNotImplemented(14); }
void THash::Calc(const void*, size_t) {}
const uint8_t* THash::DigestKey() const { RaiseNotImplemented(14); }
uint8_t* THash::DigestBytes() { RaiseNotImplemented(14); }

std::string THash::DigestStr(int format) const { return BytesToText(DigestKey(), int64_t(DigestKeySize()), format); }

void THash::CodeBegin(TPAction action) {
    // Raised before Init, so a refused wipe leaves the current state alone.
    if (action == paWipe) RaiseNotImplemented(12);
    Init();
    TProtection::CodeBegin(action);
}

void THash::CodeEnd(TPAction action) {
    TProtection::CodeEnd(action);
    // A calculation is finished so that the digest can be read afterwards; after the other actions
    // the state goes back to the start values, and the next run begins with the same key sequence.
    if (action == paCalc)
        Done();
    else
        Init();
}

// Codes the buffer in place. The hash's own step is skipped when HasAction turns the action down,
// but the base class step runs either way.
void THash::CodeData(uint8_t* buffer, size_t bufferSize, TPAction action) {
    auto own = [&] {
        if (!HasAction(action)) return;
        const size_t n = DigestKeySize();
        if (action == paCalc) {
            Calc(buffer, bufferSize);
            return;
        }
        // Works in digest-sized pieces, the last one possibly shorter: with a 16-byte digest, 40
        // bytes are handled as 16, 16 and 8.
        for (size_t at = 0; at < bufferSize; at += n) {
            size_t piece = std::min(n, bufferSize - at);
            if (action == paScramble) {
                // Each piece is replaced by its own digest. Done keeps the chaining state, so a
                // piece's result also depends on the pieces before it.
                Calc(buffer + at, piece);
                Done();
                std::memcpy(buffer + at, DigestKey(), piece);
            } else {  // paEncode, paDecode
                // The digest is hashed to give the next key bytes, which are XORed onto the data.
                // The data never enters the hash, so the same steps both encode and decode. The
                // copy keeps the input fixed while Calc and Done rewrite the digest.
                std::vector<uint8_t> current(DigestKey(), DigestKey() + n);
                Calc(current.data(), n);
                Done();
                const uint8_t* key = DigestKey();
                for (size_t i = 0; i < piece; ++i) buffer[at + i] ^= key[i];
            }
        }
    };
    // Decoding undoes the steps in reverse order, so the hash's own step goes first here and last
    // otherwise. For paCalc this means the digest covers the data as the base class step left it.
    if (action == paDecode) {
        own();
        TProtection::CodeData(buffer, bufferSize, action);
    } else {
        TProtection::CodeData(buffer, bufferSize, action);
        own();
    }
}

std::string THash::CalcBuffer(THashClass hashClass, const void* buffer, size_t bufferSize,
                              std::shared_ptr<TProtection> protection, int format) {
    std::shared_ptr<THash> hash = hashClass();
    hash->SetProtection(std::move(protection));
    // CodeBuffer works on a writable buffer and a protection may change it, so the caller's const
    // data is copied first.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + bufferSize);
    hash->CodeBuffer(copy.data(), copy.size(), paCalc);
    return hash->DigestStr(format);
}

std::string THash::CalcStream(THashClass hashClass, TStream& stream, int64_t streamSize,
                              std::shared_ptr<TProtection> protection, int format) {
    std::shared_ptr<THash> hash = hashClass();
    hash->SetProtection(std::move(protection));
    // No destination stream is given, because only the digest is wanted.
    hash->CodeStream(&stream, nullptr, streamSize, paCalc);
    return hash->DigestStr(format);
}

std::string THash::CalcString(THashClass hashClass, const std::string& data, std::shared_ptr<TProtection> protection,
                              int format) {
    return CalcBuffer(hashClass, data.data(), data.size(), std::move(protection), format);
}

std::string THash::CalcFile(THashClass hashClass, const std::string& fileName, std::shared_ptr<TProtection> protection,
                            int format) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    return CalcStream(hashClass, file, -1, std::move(protection), format);
}

// --- THash_MD4 -------------------------------------------------------------

THash_MD4::THash_MD4(std::shared_ptr<TProtection> protection) : THash(std::move(protection)) { THash_MD4::Init(); }

void THash_MD4::KnownAnswer() const { RaiseNotImplemented(28); }

void THash_MD4::StartValues() {
    const uint32_t start[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    // StoreState fills just the first 16 bytes; clearing the whole array leaves nothing of an
    // earlier state behind them.
    std::memset(FDigest, 0, sizeof(FDigest));
    StoreState(start, 4);
}

void THash_MD4::Init() {
    FCount = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
    StartValues();
}

// Words are put together byte by byte, lowest byte first, so the result does not depend on the
// machine's byte order.
void THash_MD4::LoadState(uint32_t* words, size_t count) const {
    for (size_t i = 0; i < count; ++i)
        words[i] = uint32_t(FDigest[4 * i]) | (uint32_t(FDigest[4 * i + 1]) << 8) | (uint32_t(FDigest[4 * i + 2]) << 16) |
                   (uint32_t(FDigest[4 * i + 3]) << 24);
}

void THash_MD4::StoreState(const uint32_t* words, size_t count) {
    // The word 0x67452301, for example, is stored as the bytes 01 23 45 67.
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) FDigest[4 * i + k] = uint8_t(words[i] >> (8 * k));
}

void THash_MD4::LoadBlock(uint32_t x[16]) const {
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(FBuffer[4 * i]) | (uint32_t(FBuffer[4 * i + 1]) << 8) | (uint32_t(FBuffer[4 * i + 2]) << 16) |
               (uint32_t(FBuffer[4 * i + 3]) << 24);
}

// Accepts data in portions of any size. A block is compressed as soon as it is full, so between
// calls the buffer holds at most 63 bytes: 100 bytes on an empty buffer compress one block and
// leave 36.
void THash_MD4::Calc(const void* data, size_t dataSize) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (dataSize > 0) {
        size_t index = size_t(FCount % 64);
        size_t take = std::min(dataSize, 64 - index);
        std::memcpy(FBuffer + index, p, take);
        FCount += take;
        p += take;
        dataSize -= take;
        if (index + take == 64) CompressBlock();
    }
}

// Pads with 0x80, zeros and the message length in bits. A 3-byte message gets 0x80 at index 3,
// zeros up to index 55 and the length 24 in the last eight bytes.
void THash_MD4::Done() {
    size_t index = size_t(FCount % 64);
    uint64_t bits = FCount * 8;
    FBuffer[index++] = 0x80;
    // The length needs bytes 56 to 63. With 55 bytes pending the marker still fits in front of it
    // and one block is enough; with 56 the index becomes 57, so this block is closed with zeros
    // and the length goes into another.
    if (index > 56) {
        std::memset(FBuffer + index, 0, 64 - index);
        CompressBlock();
        index = 0;
    }
    std::memset(FBuffer + index, 0, 56 - index);
    for (int k = 0; k < 8; ++k) FBuffer[56 + k] = uint8_t(bits >> (8 * k));
    CompressBlock();
    // Only the count and the buffer are cleared. FDigest stays, as it now holds the result and is
    // what CodeData chains on.
    FCount = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

void THash_MD4::CompressBlock() {
    uint32_t x[16], s[4];
    LoadBlock(x);
    LoadState(s, 4);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    // One step computes a new value and shifts the four registers along, so the rounds need no
    // separate code for each register's turn.
    auto step = [&](uint32_t f, uint32_t add, int k, int shift) {
        uint32_t t = Rol(a + f + x[k] + add, shift);
        a = d;
        d = c;
        c = b;
        b = t;
    };
    // Order in which rounds two and three read the message words; round one takes them as they
    // come.
    static const int r2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int r3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), 0, i, s1[i % 4]);
    for (int i = 0; i < 16; ++i) step((b & c) | (b & d) | (c & d), 0x5A827999u, r2[i], s2[i % 4]);
    for (int i = 0; i < 16; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, r3[i], s3[i % 4]);
    // Adding the old state to the result makes the block function hard to run backwards and links
    // each block to the ones before.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    StoreState(s, 4);
}

// --- THash_RipeMD256 ---------------------------------------------------------

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> protection) : THash_MD4(std::move(protection)) {
    // While the base constructor runs, a call to StartValues reaches MD4's version, so the
    // eight-word state has to be set here.
    THash_RipeMD256::StartValues();
}

void THash_RipeMD256::KnownAnswer() const { RaiseNotImplemented(31); }

void THash_RipeMD256::StartValues() {
    const uint32_t start[8] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                               0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u};
    StoreState(start, 8);
}

// Runs two four-word lines over the same block, each with its own word order, shifts and
// constants, for four rounds of 16 steps.
void THash_RipeMD256::CompressBlock() {
    static const int rl[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               7,  4,  13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                               3,  10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                               1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
    static const int rr[64] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                               6,  11, 3,  7,  0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                               15, 5,  1,  3,  7,  14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                               8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
    static const int sl[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                               7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                               11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                               11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
    static const int sr[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                               9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                               9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                               15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
    static const uint32_t kl[4] = {0, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
    static const uint32_t kr[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0};
    // The left line uses these functions in order 0 to 3 and the right line in order 3 to 0, which
    // is why it passes 3 - round below.
    auto f = [](int round, uint32_t x, uint32_t y, uint32_t z) -> uint32_t {
        switch (round) {
            case 0: return x ^ y ^ z;
            case 1: return (x & y) | (~x & z);
            case 2: return (x | ~y) ^ z;
            default: return (x & z) | (y & ~z);
        }
    };
    uint32_t x[16], s[8];
    LoadBlock(x);
    LoadState(s, 8);
    uint32_t l[4] = {s[0], s[1], s[2], s[3]};  // a, b, c, d of the left line
    uint32_t r[4] = {s[4], s[5], s[6], s[7]};  // of the right line
    for (int round = 0; round < 4; ++round) {
        // Sixteen steps are four full turns of the registers, so each is back at its own index
        // when the exchange after the round picks one by number.
        for (int j = 0; j < 16; ++j) {
            int i = 16 * round + j;
            uint32_t t = Rol(l[0] + f(round, l[1], l[2], l[3]) + x[rl[i]] + kl[round], sl[i]);
            l[0] = l[3];
            l[3] = l[2];
            l[2] = l[1];
            l[1] = t;
            t = Rol(r[0] + f(3 - round, r[1], r[2], r[3]) + x[rr[i]] + kr[round], sr[i]);
            r[0] = r[3];
            r[3] = r[2];
            r[2] = r[1];
            r[1] = t;
        }
        // After each round one register of the two lines is exchanged: a, b, c, d in turn.
        std::swap(l[round], r[round]);
    }
    // Each line is added to its own half of the state, giving 32 bytes of digest; the two halves
    // influence each other only through the exchanges.
    for (int i = 0; i < 4; ++i) {
        s[i] += l[i];
        s[4 + i] += r[i];
    }
    StoreState(s, 8);
}

}  // namespace archive
