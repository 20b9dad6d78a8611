#pragma once
// The one source of random bytes for keys, salts, encryption headers, GUIDs and
// unique file names: the kernel's cryptographic generator (getrandom). Never a
// clock-seeded generator. Safe from any thread.
#include <cstddef>

namespace os {

// Fills count bytes; false (last error set) when the kernel's source fails, and
// the buffer must then not be used for anything secret.
bool RandomBytes(void* buffer, size_t count);

}  // namespace os
