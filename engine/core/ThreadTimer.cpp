/*
 * Calls a handler at a fixed interval from a separate thread. A TThreadTimer owns a TTimerThread,
 * which waits on its event for the interval and calls DoTimer when the wait times out. Changing a
 * setting stops the old thread, and UpdateTimer starts a new one if the interval, enabled state
 * and handler allow it. Signalling the event ends a wait early, so a stop need not sit out the
 * interval.
 */
#include "engine/core/ThreadTimer.h"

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
        // A thread cannot join itself. When the handler stops its own timer, the thread is
        // detached and deletes this object at the end of Run; the false result tells the caller
        // not to delete it.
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
            // Checked again because a stop may arrive just after the wait timed out, and the
            // handler must not be called then.
            std::lock_guard<std::mutex> lock(FMutex);
            if (FTerminated) return;
        }
        if (FTimer != nullptr) FTimer->DoTimer();
        // The handler may have stopped this thread and freed its timer; from
        // here on only this object's own state is read.
    }
}

// --- TThreadTimer ---------------------------------------------------------

TThreadTimer::~TThreadTimer() {
    FEnabled = false;
    StopThread();
}

void TThreadTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    StopThread();
    FEnabled = value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(int32_t value) {
    if (value == FInterval) return;
    StopThread();
    FInterval = value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value) {
    StopThread();
    {
        std::lock_guard<std::mutex> lock(FHandlerMutex);
        FOnTimer = std::move(value);
    }
    UpdateTimer();
}

bool TThreadTimer::HasOnTimer() const {
    std::lock_guard<std::mutex> lock(FHandlerMutex);
    return static_cast<bool>(FOnTimer);
}

void TThreadTimer::DoTimer() {
    TNotifyEvent handler;
    {
        // Copied under the lock but called outside it, so the handler may itself call SetOnTimer
        // or HasOnTimer, which take the same mutex.
        std::lock_guard<std::mutex> lock(FHandlerMutex);
        handler = FOnTimer;
    }
    if (handler) handler(this);
}

void TThreadTimer::StopThread() {
    TTimerThread* thread = FThread;
    FThread = nullptr;
    if (thread != nullptr && thread->Stop()) delete thread;
}

void TThreadTimer::UpdateTimer() {
    StopThread();
    if (FInterval != 0 && FEnabled && HasOnTimer()) {
        // Created suspended so that the timer and interval are set before the thread first reads
        // them.
        auto* thread = new TTimerThread(true);
        thread->SetTimer(this);
        thread->SetInterval(FInterval);
        FThread = thread;
        thread->Start();
    }
}

}  // namespace quarry
