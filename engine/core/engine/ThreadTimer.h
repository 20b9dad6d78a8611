#pragma once
// A timer that fires on a thread of its own (the session's ping, the server's
// periodic work). While Enabled, Interval is not 0 and a handler is set, a timer
// thread calls OnTimer every Interval ms, with the timer as sender; OnTimer runs
// on that thread, never on the owner's. Any change of the three settings
// restarts the thread with the new settings.
//
// Stopping (a change, Enabled := false, destruction) waits until the old thread
// has finished its current call of OnTimer, so no handler runs after the timer
// is changed or gone. Consequently the owner must not hold, while it changes or
// destroys the timer, a lock that the handler takes. A handler may itself change
// or destroy its timer: the thread then ends as soon as the handler returns,
// without touching the timer again.
//
// Threads: the settings may be read and changed from any thread, the handler's
// included; each change is applied whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/Sync.h"

namespace quarry {

class TThreadTimer;

// The thread of a running timer. It waits on its event for Interval ms; a
// time-out calls the timer's DoTimer, a signal (Stop) or a failed wait ends it.
class TTimerThread {
public:
    // A thread that starts running at once unless createSuspended (then Start).
    explicit TTimerThread(bool createSuspended);
    ~TTimerThread();  // stops the thread and waits for it (never from the thread itself)
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;

    void Start();
    // Ends the thread after its current round and waits for it; true, and the
    // caller then frees the object. Called on the thread itself (from the
    // handler) it does not wait and returns false: the thread ends when the
    // handler returns and frees this object itself; the caller must forget it.
    bool Stop();

    TThreadTimer* Timer() const { return FTimer; }
    void SetTimer(TThreadTimer* value) { FTimer = value; }
    int32_t Interval() const { return FInterval; }
    void SetInterval(int32_t value) { FInterval = value; }

private:
    void Execute();
    static void Run(TTimerThread* self);

    os::TEventHandle FEvent = nullptr;
    TThreadTimer* FTimer = nullptr;
    int32_t FInterval = 1000;
    std::thread FThread;
    bool FStarted = false;
    bool FTerminated = false;        // written by Stop, read by the thread (under FMutex)
    bool FFreeOnTerminate = false;   // set when stopped from its own thread
    std::mutex FMutex;
};

class TThreadTimer {
public:
    using TNotifyEvent = std::function<void(TThreadTimer* sender)>;

    TThreadTimer() = default;
    ~TThreadTimer();  // Enabled := false, and waits for the thread
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    bool Enabled() const;
    void SetEnabled(bool value);
    int32_t Interval() const;
    void SetInterval(int32_t value);
    void SetOnTimer(TNotifyEvent value);  // always restarts
    bool HasOnTimer() const;

    // True while a timer thread exists.
    bool Running() const;

    // Calls the handler, when one is set (run by the timer thread).
    void DoTimer();

private:
    static void FinishThread(TTimerThread* thread);
    void UpdateTimer();

    int32_t FInterval = 1000;
    TTimerThread* FThread = nullptr;
    TNotifyEvent FOnTimer;
    bool FEnabled = false;
    mutable std::mutex FMutex;  // guards the fields above
};

}  // namespace quarry
