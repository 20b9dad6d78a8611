/*
 * Builds a blocking reader/writer lock from the bounded tries of the lock-word calls, all on the
 * one word FValue.
 */
#include "engine/core/files/ReadWriteSection.h"

#include "engine/core/files/LockWords.h"
#include "platform/os/Sync.h"

namespace quarry {

namespace {
constexpr uint32_t kForever = 4294967295u;
}

void TReadWriteSection::BeginRead(uint32_t waitTime) {
    // Each call gives up after 4,294,967,295 tries, so the loop starts another round until the
    // lock is held.
    while (!AcquireSharedLock(FValue, kForever, waitTime)) {
    }
}

void TReadWriteSection::EndRead() { ReleaseSharedLock(FValue); }

void TReadWriteSection::BeginWrite(uint32_t waitTime) {
    while (!AcquireExclusiveLock(FValue, kForever, waitTime)) {
    }
}

void TReadWriteSection::EndWrite() { ReleaseExclusiveLock(FValue); }

int32_t TReadWriteSection::Value() const { return os::AtomicLoad(FValue); }

}  // namespace quarry
