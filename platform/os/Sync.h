#pragma once
// Interlocked words, events and sleeping.
//
// CompareExchange is the engine's one interlocked primitive: a single atomic
// compare-exchange on an aligned 32-bit word. AtomicLoad/AtomicStore read and
// write such a word without tearing, for code that inspects a lock word before
// trying to change it. All are safe from any thread.
//
// Events are auto-reset (a wait that sees the signal clears it), created not
// signalled. The handle belongs to whoever called NewEvent and is given back with
// FreeEvent; no thread may still wait on it then. Signal and wait are safe from
// any thread. Failures are reported by value (0 handle, false, 3), never thrown.
#include <cstdint>

namespace os {

// Stores newValue in target when target equals comparand; returns the value found.
int32_t CompareExchange(int32_t& target, int32_t newValue, int32_t comparand);
int32_t AtomicLoad(const int32_t& target);
void AtomicStore(int32_t& target, int32_t value);

class TEvent;
using TEventHandle = TEvent*;

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

enum : int32_t {
    WAIT_EVENT_ABANDONED = 0,
    WAIT_EVENT_SIGNALLED = 1,
    WAIT_EVENT_TIMEOUT = 2,
    WAIT_EVENT_FAILED = 3,
};

// A new auto-reset event, not signalled; nullptr (0) when it cannot be made.
TEventHandle NewEvent();
// Signals the event: one waiter (or the next wait) returns signalled.
bool SignalEvent(TEventHandle event);
// Waits up to timeoutMs (INFINITE_WAIT: for ever): 1 signalled, 2 time-out,
// 3 for a null event. 0 (abandoned) does not occur with these events.
int32_t WaitForEvent(TEventHandle event, uint32_t timeoutMs);
// Frees the event and sets the handle to nullptr.
void FreeEvent(TEventHandle& event);

// Sleeps the calling thread; 0 gives up the rest of its time slice.
void Sleep(uint32_t milliseconds);

}  // namespace os
