/*
 * Turns a password into a salted one-way text and checks a password against such a text or an
 * older plain one. Hashing draws a salt, derives a key from password, salt and cost, and writes
 * marker, cost, salt and key in that order. Checking parses the text back into those fields,
 * derives a key again with the stored salt and cost, and compares the two keys. The cost travels
 * inside the text, so texts made with another iteration count still verify.
 */
#include "platform/rtl/PasswordHash.h"

#include "platform/os/RandomBytes.h"
#include "platform/rtl/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace rtl {
namespace {

constexpr std::string_view kMarker = "$pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// Nine digits long, which matches the length test in ParseHash, and small enough for the cast to
// int in DeriveKey.
constexpr uint32_t kMaxIterations = 100000000;

std::string Hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On false, out may already be partly written, so callers must drop it.
bool ParseHex(std::string_view text, uint8_t* out, size_t count) {
    if (text.size() != count * 2) return false;
    for (size_t i = 0; i < count; ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

struct THashFields {
    uint32_t Iterations = 0;
    uint8_t Salt[kSaltBytes] = {};
    uint8_t Key[kKeyBytes] = {};
};

bool ParseHash(std::string_view stored, THashFields& fields) {
    if (stored.substr(0, kMarker.size()) != kMarker) return false;
    stored.remove_prefix(kMarker.size());
    const size_t costEnd = stored.find('$');
    // At most nine digits are read, so the sum below cannot overflow. A missing or empty cost
    // fails here.
    if (costEnd == std::string_view::npos || costEnd == 0 || costEnd > 9) return false;
    uint64_t cost = 0;
    for (char c : stored.substr(0, costEnd)) {
        if (c < '0' || c > '9') return false;
        cost = cost * 10 + static_cast<uint64_t>(c - '0');
    }
    if (cost < 1 || cost > kMaxIterations) return false;
    fields.Iterations = static_cast<uint32_t>(cost);
    stored.remove_prefix(costEnd + 1);
    const size_t saltEnd = stored.find('$');
    if (saltEnd == std::string_view::npos) return false;
    // The key field runs to the end of the text, so a trailing character or a third '$' fails its
    // length or digit test.
    return ParseHex(stored.substr(0, saltEnd), fields.Salt, kSaltBytes) &&
           ParseHex(stored.substr(saltEnd + 1), fields.Key, kKeyBytes);
}

void DeriveKey(std::string_view password, const uint8_t* salt, uint32_t iterations, uint8_t* key) {
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes,
                          static_cast<int>(iterations), EVP_sha256(), kKeyBytes, key) != 1)
        throw Exception("The password could not be hashed");
}

}  // namespace

std::string HashPasswordWithSalt(std::string_view password, const uint8_t (&salt)[16], uint32_t iterations) {
    // The same range as in ParseHash, so every text written here can be read back.
    if (iterations < 1 || iterations > kMaxIterations) throw Exception("Invalid password hash cost");
    uint8_t key[kKeyBytes];
    DeriveKey(password, salt, iterations, key);
    std::string text(kMarker);
    text += std::to_string(iterations);
    text += '$';
    text += Hex(salt, kSaltBytes);
    text += '$';
    text += Hex(key, kKeyBytes);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer about to go
    // out of scope.
    OPENSSL_cleanse(key, sizeof key);
    return text;
}

std::string HashPassword(std::string_view password, uint32_t iterations) {
    uint8_t salt[kSaltBytes];
    if (!os::RandomBytes(salt, sizeof salt)) throw Exception("The system gave no random bytes for a password salt");
    return HashPasswordWithSalt(password, salt, iterations);
}

bool IsPasswordHash(std::string_view stored) {
    THashFields fields;
    return ParseHash(stored, fields);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
    THashFields fields;
    if (ParseHash(stored, fields)) {
        uint8_t key[kKeyBytes];
        DeriveKey(password, fields.Salt, fields.Iterations, key);
        // Looks at all bytes whatever they hold, so the time does not tell where the first
        // difference lies.
        const bool equal = CRYPTO_memcmp(key, fields.Key, kKeyBytes) == 0;
        OPENSSL_cleanse(key, sizeof key);
        return equal;
    }
    // An older plain password: same length and bytes, compared without an early exit.
    if (password.size() != stored.size()) return false;
    // Two empty texts match without a compare, since an empty view may hold a null pointer.
    return password.empty() || CRYPTO_memcmp(password.data(), stored.data(), password.size()) == 0;
}

}  // namespace rtl
