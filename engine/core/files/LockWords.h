#pragma once
// Lock words: a 32-bit word that is 0 when free, N > 0 when held by N sharers
// and -1 when held exclusively. Changed only by compare-exchange, never waiting
// in the kernel: a try that finds the word taken sleeps waitTime ms and tries
// again, up to tries times (no sleep when only one try is allowed). Safe from
// any thread; the word must be 4-byte aligned and stay where it is while in use.
#include <cstdint>

namespace quarry {

// True when the word was >= 0 and was raised by one.
bool AcquireSharedLock(int32_t& word, uint32_t tries, uint32_t waitTime);
// True when the word was > 0 and was lowered by one.
bool ReleaseSharedLock(int32_t& word);
// True when the word went from 0 to -1.
bool AcquireExclusiveLock(int32_t& word, uint32_t tries, uint32_t waitTime);
// True when the word was -1 and is now 0.
bool ReleaseExclusiveLock(int32_t& word);

}  // namespace quarry
