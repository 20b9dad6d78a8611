/*
 * Moves a lock word between its states by reading it and then exchanging it only if it still holds
 * the value read, so a change by another thread in between is never overwritten.
 */
#include "engine/core/files/LockWords.h"

#include "platform/os/Sync.h"

namespace quarry {

bool AcquireSharedLock(int32_t& word, uint32_t tries, uint32_t waitTime) {
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        const int32_t seen = os::AtomicLoad(word);
        // CompareExchange hands back the value it found; getting seen back means the word went
        // from, say, 2 to 3 by this call.
        if (seen >= 0) {
            // A lost race counts as a try and retries at once.
            if (os::CompareExchange(word, seen + 1, seen) == seen) return true;
        } else if (tries > 1) {
            os::Sleep(waitTime);
        }
    }
    return false;
}

bool ReleaseSharedLock(int32_t& word) {
    for (;;) {
        const int32_t seen = os::AtomicLoad(word);
        // A free or exclusively held word is left untouched, so the count cannot drop below zero
        // here.
        if (seen <= 0) return false;
        if (os::CompareExchange(word, seen - 1, seen) == seen) return true;
        os::Sleep(0);
    }
}

bool AcquireExclusiveLock(int32_t& word, uint32_t tries, uint32_t waitTime) {
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        if (os::AtomicLoad(word) == 0 && os::CompareExchange(word, -1, 0) == 0) return true;
        if (tries > 1) os::Sleep(waitTime);
    }
    return false;
}

bool ReleaseExclusiveLock(int32_t& word) {
    if (os::AtomicLoad(word) != -1) return false;
    os::AtomicStore(word, 0);  // only the holder can change a word of -1
    return true;
}

}  // namespace quarry
