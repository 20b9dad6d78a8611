/*
 * Fills a buffer from the system's random source and turns failure into an exception.
 */
#include "archive/CipherRandom.h"

#include "platform/os/RandomBytes.h"

#include <stdexcept>

namespace archive {

void SecureRandomBytes(void* dest, size_t count) {
    if (!os::RandomBytes(dest, count)) throw std::runtime_error("The system's random source failed");
}

}  // namespace archive
