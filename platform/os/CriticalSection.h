#pragma once
// A critical section: a recursive mutual-exclusion lock, entered and left by the
// same thread any number of times in pairs. Not copyable; never throws.
// The free functions are the layer's procedural form: the object that asks for a
// section owns it and gives it back with FreeCriticalSection.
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

// A new section, ready to use (std::bad_alloc when memory runs out).
TCriticalSection* NewCriticalSection();
// Kept for callers that initialise and finalise a section explicitly; a section
// is ready from NewCriticalSection until FreeCriticalSection, so both do nothing.
inline void InitCriticalSection(TCriticalSection*) {}
inline void DoneCriticalSection(TCriticalSection*) {}
// Blocks until the calling thread owns the section (re-entrant).
inline void LockCriticalSection(TCriticalSection* section) { section->Enter(); }
inline void UnlockCriticalSection(TCriticalSection* section) { section->Leave(); }
// Frees the section (which nobody may hold) and sets the owner's pointer to null.
void FreeCriticalSection(TCriticalSection*& section);

}  // namespace os
