/*
 * Stretches a password into key bytes of the requested length, one digest-sized block at a time,
 * with HMAC as the keyed function. Pbkdf2 takes only the inner keyed state from HmacInit and runs
 * the inner and outer hash of each iteration itself. Pbkdf2Sha1 fixes the hash, and TPBKDF2 keeps
 * password, salt and iteration count together, so repeated GetKeyBytes calls start from the same
 * inputs.
 */
#include "archive/Pbkdf2.h"

#include <cstdlib>
#include <cstring>

#include "archive/CipherRandom.h"
#include "archive/Hmac.h"

namespace archive {

namespace {

// The update length is 32 bits wide, so a longer salt goes in as pieces of at most 0x40000000
// bytes; an empty one makes no call.
void UpdateLong(PHashDesc desc, THashContext& context, const uint8_t* data, size_t len) {
    while (len > 0) {
        uint32_t piece = len > 0x40000000u ? 0x40000000u : uint32_t(len);
        desc->HUpdateXL(context, data, piece);
        data += piece;
        len -= piece;
    }
}

// The writes go through a volatile pointer because a plain memset of memory that is not read again
// may be optimized away.
void Wipe(void* p, size_t n) {
    volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
    while (n-- > 0) *q++ = 0;
}

}  // namespace

int Pbkdf2(PHashDesc desc, const void* password, size_t passwordLen, const void* salt, size_t saltLen,
           int32_t iterations, void* derivedKey, size_t derivedLen) {
    if (!IsValidHashDesc(desc)) return kPbkdf2NoHash;
    const size_t hLen = desc->HDigestlen;
    if (hLen == 0) return kPbkdf2NoDigest;
    uint8_t* out = static_cast<uint8_t*>(derivedKey);
    const uint8_t* saltBytes = static_cast<const uint8_t*>(salt);
    // The hash states after the inner and the outer padded key are the same in
    // every iteration: made once, each iteration starts from copies of them.
    THMAC_Context keyed;
    HmacInit(keyed, desc, password, passwordLen);
    const size_t blockLen = desc->HBlockLen;
    uint8_t outerPad[kMaxHashBlockLen];
    // hmacbuf holds the key XOR 0x36 at this point, so one more XOR with 0x6A yields the key XOR
    // 0x5C.
    for (size_t i = 0; i < blockLen; ++i) outerPad[i] = uint8_t(keyed.hmacbuf[i] ^ (0x36 ^ 0x5C));
    THashContext outer, context;
    desc->HInit(outer);
    desc->HUpdateXL(outer, outerPad, uint32_t(blockLen));
    THashDigest u, t;
    uint32_t counter = 0;
    for (size_t done = 0; done < derivedLen; done += hLen) {
        ++counter;
        // Block numbers start at 1 and are hashed high byte first: block 1 enters as 00 00 00 01.
        const uint8_t counterBytes[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                                         uint8_t(counter)};
        std::memset(t.Bytes, 0, sizeof(t.Bytes));
        for (int32_t j = 1; j <= iterations; ++j) {
            // HFinal uses up the state, so each iteration needs a fresh copy of the keyed one.
            context = keyed.hashctx;
            if (j == 1) {
                UpdateLong(desc, context, saltBytes, saltLen);
                desc->HUpdateXL(context, counterBytes, 4);
            } else {
                desc->HUpdateXL(context, u.Bytes, uint32_t(hLen));
            }
            desc->HFinal(context, u);
            context = outer;
            desc->HUpdateXL(context, u.Bytes, uint32_t(hLen));
            desc->HFinal(context, u);
            for (size_t k = 0; k < hLen; ++k) t.Bytes[k] ^= u.Bytes[k];
        }
        // The last block may be cut short: 50 bytes from a 20-byte digest are taken as 20, 20 and
        // 10.
        size_t take = derivedLen - done < hLen ? derivedLen - done : hLen;
        std::memcpy(out + done, t.Bytes, take);
    }
    Wipe(&keyed, sizeof(keyed));
    Wipe(&outer, sizeof(outer));
    Wipe(outerPad, sizeof(outerPad));
    Wipe(&context, sizeof(context));
    Wipe(&u, sizeof(u));
    Wipe(&t, sizeof(t));
    return kPbkdf2Ok;
}

void Pbkdf2Sha1(const void* password, size_t passwordLen, const void* salt, size_t saltLen, int32_t iterations,
                void* derivedKey, size_t derivedLen) {
    if (Pbkdf2(FindHashDescById(kHashIdSha1), password, passwordLen, salt, saltLen, iterations, derivedKey,
               derivedLen) != kPbkdf2Ok)
        std::abort();
}

TPBKDF2::TPBKDF2(const std::string& password, uint16_t saltSize, int32_t iterations)
    : FIterationNumber(iterations), FSaltValue(saltSize), FPassword(password) {
    SecureRandomBytes(FSaltValue.data(), FSaltValue.size());
}

TPBKDF2::TPBKDF2(const std::string& password, const uint8_t* salt, uint16_t saltLength, int32_t iterations)
    : FIterationNumber(iterations), FSaltValue(salt, salt + saltLength), FPassword(password) {}

TPBKDF2::~TPBKDF2() {
    Wipe(FSaltValue.data(), FSaltValue.size());
    Wipe(FPassword.data(), FPassword.size());
}

std::vector<uint8_t> TPBKDF2::GetKeyBytes(size_t cb) const {
    std::vector<uint8_t> key(cb);
    Pbkdf2Sha1(FPassword.data(), FPassword.size(), FSaltValue.data(), FSaltValue.size(), FIterationNumber, key.data(),
               key.size());
    return key;
}

}  // namespace archive
