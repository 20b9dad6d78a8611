#pragma once
// Scheduled events of the server: which events are due at a moment, and the
// check that starts each due event on a thread of its own.
//
// Threads: CheckScheduledEvents runs on one thread at a time (the server's
// scheduled-event timer); each run has a thread of its own, so different
// events may run at once, one event never twice at the same time. The
// destructor waits for the runs under way. The run callback and the log are
// called from the run threads.
#include "engine/server/ServerConfiguration.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarry::server {

// The event is due at now by its run type, windows and last run.
bool IsEventDue(const TConfigEvent& event, double now);

enum class TScheduledLogKind : uint8_t { Information, Warning, Error };

class TScheduledEvents {
public:
    // The engine's scheduled-event callback: runs the event by name and
    // returns whether it completed; it may throw.
    using TRunEvent = std::function<bool(const std::string& eventName)>;
    using TLog = std::function<void(TScheduledLogKind kind, const std::string& message)>;
    using TClock = std::function<double()>;

    TScheduledEvents(TConfiguration& configuration, TRunEvent run, TLog log, TClock now = {});
    ~TScheduledEvents();
    TScheduledEvents(const TScheduledEvents&) = delete;
    TScheduledEvents& operator=(const TScheduledEvents&) = delete;

    // One tick: every due event that is not in progress is started.
    void CheckScheduledEvents();
    // Waits until every run started so far has ended.
    void WaitForRuns();

private:
    void Execute(const std::string& eventName);
    double Now() const;

    TConfiguration& FConfiguration;
    TRunEvent FRun;
    TLog FLog;
    TClock FNow;
    struct TRun {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    // Joins the runs that have ended, so that a server that runs for months
    // does not keep a thread for every run it ever made.
    void JoinEndedRuns();

    std::mutex FThreadsLock;
    std::vector<TRun> FThreads;
};

}  // namespace quarry::server
