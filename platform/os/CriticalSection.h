#pragma once
// A critical section: a recursive mutual-exclusion lock, entered and left by the
// same thread any number of times in pairs. Not copyable; never throws.
#include <mutex>

namespace os {

class TCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the guard.
class TSectionGuard {
public:
    explicit TSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TSectionGuard() { section_.Leave(); }
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;

private:
    TCriticalSection& section_;
};

}  // namespace os
