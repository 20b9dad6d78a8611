#pragma once
// PBKDF2 (RFC 2898) over any registered hash, its SHA-1 form, and TPBKDF2,
// the object through which the AES entry transform asks for key bytes.
// Passwords, salts and derived keys of any length are taken whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/HashDesc.h"

namespace archive {

constexpr int kPbkdf2Ok = 0;
constexpr int kPbkdf2NoHash = 1;
constexpr int kPbkdf2NoDigest = 2;

// Returns 0, 1 without a descriptor, 2 when its digest length is 0. With
// iterations 0 or less every block stays zero.
int Pbkdf2(PHashDesc desc, const void* password, size_t passwordLen, const void* salt, size_t saltLen,
           int32_t iterations, void* derivedKey, size_t derivedLen);

// Pbkdf2 with the SHA-1 descriptor (id 3); aborts the program when that fails,
// which cannot happen while SHA-1 is registered.
void Pbkdf2Sha1(const void* password, size_t passwordLen, const void* salt, size_t saltLen, int32_t iterations,
                void* derivedKey, size_t derivedLen);

class TPBKDF2 {
public:
    // A new salt of saltSize bytes from the system's random source.
    TPBKDF2(const std::string& password, uint16_t saltSize, int32_t iterations);
    // A copy of the caller's salt.
    TPBKDF2(const std::string& password, const uint8_t* salt, uint16_t saltLength, int32_t iterations);
    ~TPBKDF2();
    TPBKDF2(const TPBKDF2&) = delete;
    TPBKDF2& operator=(const TPBKDF2&) = delete;

    // cb derived bytes (PBKDF2-HMAC-SHA1 over the password, salt and iteration count).
    std::vector<uint8_t> GetKeyBytes(size_t cb) const;
    std::vector<uint8_t> GetSaltValue() const { return FSaltValue; }
    int32_t IterationCount() const { return FIterationNumber; }
    void Initialize() {}
    void Reset() {}

private:
    int32_t FIterationNumber;
    std::vector<uint8_t> FSaltValue;
    std::string FPassword;
};

}  // namespace archive
