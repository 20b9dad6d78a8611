/*
 * Provides atomic access to plain 32-bit words, and auto-reset events built from a mutex, a
 * condition variable and a flag. The free functions wrap TEvent behind a raw handle and turn a
 * null handle into a failure value. The acquire and release orderings make writes done before a
 * store visible to the thread that loads the stored value.
 */
#include "platform/os/Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace os {

int32_t CompareExchange(int32_t& target, int32_t newValue, int32_t comparand) {
    std::atomic_ref<int32_t> word(target);
    // A failed exchange overwrites this with the value found, while a successful one leaves it
    // equal to comparand; either way it is the old value.
    int32_t expected = comparand;
    word.compare_exchange_strong(expected, newValue, std::memory_order_acq_rel,
                                 std::memory_order_acquire);
    return expected;  // the value found, whether or not it was replaced
}

int32_t AtomicLoad(const int32_t& target) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(target)).load(std::memory_order_acquire);
}

void AtomicStore(int32_t& target, int32_t value) {
    std::atomic_ref<int32_t>(target).store(value, std::memory_order_release);
}

// The flag remembers a signal sent while nobody waits, and the predicate guards against spurious
// wake-ups. Signals are not counted: two before the next wait release only one.
class TEvent {
public:
    void Signal() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        condition_.notify_one();
    }

    int32_t Wait(uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto isSignalled = [this] { return signalled_; };
        if (timeoutMs == INFINITE_WAIT) {
            condition_.wait(lock, isSignalled);
        } else if (!condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
            return WAIT_EVENT_TIMEOUT;
        }
        // Cleared while the mutex is still held, so no second waiter can take the same signal.
        signalled_ = false;  // auto-reset
        return WAIT_EVENT_SIGNALLED;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};

TEventHandle NewEvent() { return new (std::nothrow) TEvent(); }

bool SignalEvent(TEventHandle event) {
    if (event == nullptr) return false;
    event->Signal();
    return true;
}

int32_t WaitForEvent(TEventHandle event, uint32_t timeoutMs) {
    if (event == nullptr) return WAIT_EVENT_FAILED;
    return event->Wait(timeoutMs);
}

void FreeEvent(TEventHandle& event) {
    delete event;
    event = nullptr;
}

void Sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

}  // namespace os
