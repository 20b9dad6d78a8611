#include "archive/CipherRandom.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace archive {

void SecureRandomBytes(void* dest, size_t count) {
    unsigned char* p = static_cast<unsigned char*>(dest);
    while (count > 0) {
        int piece = count > size_t(INT_MAX) ? INT_MAX : int(count);
        if (RAND_bytes(p, piece) != 1) throw std::runtime_error("The system's random source failed");
        p += piece;
        count -= size_t(piece);
    }
}

}  // namespace archive
