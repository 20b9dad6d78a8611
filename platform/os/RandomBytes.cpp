/*
 * Fills the buffer from getrandom, carrying on after short reads and interrupted calls until count
 * bytes are there; a count of zero succeeds without touching the buffer.
 */
#include "platform/os/RandomBytes.h"

#include "platform/os/OSError.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace os {

bool RandomBytes(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(bytes + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetOSErrorFromErrno(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace os
