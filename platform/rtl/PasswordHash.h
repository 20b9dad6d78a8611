#pragma once
// Stored forms of user passwords: PBKDF2-HMAC-SHA256 with a 16-byte random salt,
// written as one text
//
//     $pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<key, 64 hex digits>
//
// which is longer than any plain password older data holds (30 characters at
// most), so a stored text is either this form or an older plain password.
// Comparisons take the same time whatever the bytes compared. Thread-safe; the
// functions throw only std::bad_alloc (HashPassword also rtl::Exception when the
// system gives no random bytes).
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// About a quarter of a second on the machines the programs run on.
inline constexpr uint32_t DefaultPasswordIterations = 600000;

// The stored form of password with a fresh salt.
std::string HashPassword(std::string_view password, uint32_t iterations = DefaultPasswordIterations);
// The stored form with the given 16-byte salt (for tests against outside tools).
std::string HashPasswordWithSalt(std::string_view password, const uint8_t (&salt)[16], uint32_t iterations);
// stored is a well-formed hash text (the marker, a cost from 1 to 100,000,000,
// both hex fields of their length).
bool IsPasswordHash(std::string_view stored);
// password matches stored: through the hash when stored is a hash text, else
// as the same bytes (case counts). Never true for an empty stored text unless the
// password is empty too.
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace rtl
