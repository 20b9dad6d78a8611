#pragma once
// Random bytes for salts and encryption headers, from the operating system's
// cryptographic random source. Never a clock-seeded generator: two entries
// made in the same instant must not share a key stream.
#include <cstddef>

namespace archive {

// Fills count bytes; throws std::runtime_error when the source fails (the
// caller never gets predictable bytes instead).
void SecureRandomBytes(void* dest, size_t count);

}  // namespace archive
