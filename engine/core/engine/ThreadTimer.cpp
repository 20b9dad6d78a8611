#include "engine/core/engine/ThreadTimer.h"

namespace quarry {

// --- TTimerThread ---------------------------------------------------------

TTimerThread::TTimerThread(bool createSuspended) : FEvent(os::NewEvent()) {
    if (!createSuspended) Start();
}

TTimerThread::~TTimerThread() {
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FTerminated = true;
        }
        os::SignalEvent(FEvent);
        FThread.join();
    }
    os::FreeEvent(FEvent);
}

void TTimerThread::Start() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread(&TTimerThread::Run, this);
}

bool TTimerThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FTerminated = true;
        if (FStarted && FThread.get_id() == std::this_thread::get_id()) {
            // Inside the handler: the thread frees this object when it ends.
            FFreeOnTerminate = true;
            FThread.detach();
            os::SignalEvent(FEvent);
            return false;
        }
    }
    os::SignalEvent(FEvent);
    if (FThread.joinable()) FThread.join();
    return true;
}

void TTimerThread::Run(TTimerThread* self) {
    self->Execute();
    bool freeSelf;
    {
        std::lock_guard<std::mutex> lock(self->FMutex);
        freeSelf = self->FFreeOnTerminate;
    }
    if (freeSelf) delete self;
}

void TTimerThread::Execute() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            if (FTerminated) return;
        }
        const int32_t outcome = os::WaitForEvent(FEvent, static_cast<uint32_t>(FInterval));
        if (outcome != os::WAIT_EVENT_TIMEOUT) return;  // signalled, abandoned or failed
        {
            std::lock_guard<std::mutex> lock(FMutex);
            if (FTerminated) return;
        }
        if (FTimer != nullptr) FTimer->DoTimer();
        // The handler may have stopped this thread and freed its timer; from
        // here on only this object's own state is read.
    }
}

// --- TThreadTimer ---------------------------------------------------------
//
// Every change takes the running thread out under the mutex, stops it outside
// the mutex (a handler on that thread may be waiting to change the timer too),
// then starts a new one when the settings ask for it. The destructor clears
// Enabled first, so nothing can start a thread again while it waits.

TThreadTimer::~TThreadTimer() {
    TTimerThread* old;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FEnabled = false;
        old = FThread;
        FThread = nullptr;
    }
    FinishThread(old);
}

bool TThreadTimer::Enabled() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FEnabled;
}

int32_t TThreadTimer::Interval() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FInterval;
}

bool TThreadTimer::HasOnTimer() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return static_cast<bool>(FOnTimer);
}

bool TThreadTimer::Running() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FThread != nullptr;
}

void TThreadTimer::SetEnabled(bool value) {
    TTimerThread* old;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (value == FEnabled) return;
        FEnabled = value;
        old = FThread;
        FThread = nullptr;
    }
    FinishThread(old);
    UpdateTimer();
}

void TThreadTimer::SetInterval(int32_t value) {
    TTimerThread* old;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (value == FInterval) return;
        FInterval = value;
        old = FThread;
        FThread = nullptr;
    }
    FinishThread(old);
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value) {
    TTimerThread* old;
    TNotifyEvent previous;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        old = FThread;
        FThread = nullptr;
    }
    // The old handler may still run until its thread has ended.
    FinishThread(old);
    {
        std::lock_guard<std::mutex> lock(FMutex);
        previous = std::move(FOnTimer);
        FOnTimer = std::move(value);
    }
    UpdateTimer();
}

void TThreadTimer::DoTimer() {
    TNotifyEvent handler;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        handler = FOnTimer;
    }
    if (handler) handler(this);
}

void TThreadTimer::FinishThread(TTimerThread* thread) {
    if (thread != nullptr && thread->Stop()) delete thread;
}

void TThreadTimer::UpdateTimer() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FThread != nullptr || FInterval == 0 || !FEnabled || !FOnTimer) return;
    auto* thread = new TTimerThread(true);
    thread->SetTimer(this);
    thread->SetInterval(FInterval);
    FThread = thread;
    thread->Start();
}

}  // namespace quarry
