/*
 * Decides which configured events are due and runs them on threads of their own. A check first
 * joins the ended runs, then marks a due event in progress and starts its thread; Execute calls
 * the callback, records the last run on completion and clears the mark. The in-progress mark in
 * the configuration keeps an event from overlapping itself, while FThreadsLock guards only the
 * list of threads.
 */
#include "engine/server/ScheduledEvents.h"

#include "platform/rtl/DateTime.h"

#include <cstdint>

namespace quarry::server {
namespace {

constexpr int64_t kMSecsPerHour = 3600000;
constexpr int64_t kMSecsPerMinute = 60000;

int64_t Milliseconds(double value) {
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    // Widened before the multiplication, since the days of a present-day date times the
    // milliseconds of a day do not fit in 32 bits.
    return static_cast<int64_t>(stamp.Date) * rtl::MSecsPerDay + stamp.Time;
}

// Whole units from lastRun to now, the fraction cut off; an event never run
// (lastRun 0) counts as very long ago.
int64_t UnitsSince(double lastRun, double now, int64_t unit) {
    if (lastRun == 0) return INT64_MAX;
    // Counted from the last run and not from the clock's full hours: after a run at 10:20, 11:19
    // gives 0 hours and 11:20 gives 1.
    return (Milliseconds(now) - Milliseconds(lastRun)) / unit;
}

// Both ends belong to the window; one whose start lies after its end holds no value.
bool InWindow(int64_t value, int64_t low, int64_t high) { return low <= high && value >= low && value <= high; }

bool WindowsHold(const TConfigEvent& e, double now) {
    const rtl::TTimeStamp n = rtl::DateTimeToTimeStamp(now);
    // Time of day and date are tested apart: 1 to 5 March with 09:00 to 10:00 is open for that
    // hour on each of the five days, not from the first morning through to the last.
    return InWindow(n.Time, rtl::DateTimeToTimeStamp(e.StartTime).Time, rtl::DateTimeToTimeStamp(e.EndTime).Time) &&
           InWindow(n.Date, rtl::DateTimeToTimeStamp(e.StartDate).Date, rtl::DateTimeToTimeStamp(e.EndDate).Date);
}

bool MonthlyDayRuleHolds(const TConfigEvent& e, double now) {
    int year, month, day;
    rtl::DecodeDate(now, year, month, day);
    // An exact day: with 31, months of 30 days or fewer have no match.
    if (e.DayOfMonth >= 1 && e.DayOfMonth <= 31) return day == e.DayOfMonth;
    // 32 to 35 stand for the first to fourth DayOfWeek of the month and 36 for the last one.
    if (e.DayOfMonth < 32 || e.DayOfMonth > 36) return false;
    if (rtl::DayOfWeek(now) != e.DayOfWeek) return false;
    const int ordinal = (day - 1) / 7 + 1;  // the how-manieth such weekday this is
    // The last such weekday is the one with no other a week later: in a month of 30 days the 24th
    // passes (31 > 30) and the 23rd does not. For the ordinals, the 17th gives 16 / 7 + 1 = 3 and
    // so matches 34.
    if (e.DayOfMonth == 36) return day + 7 > rtl::DaysInMonth(year, month);
    return ordinal == e.DayOfMonth - 31;
}

}  // namespace

bool IsEventDue(const TConfigEvent& e, double now) {
    switch (e.RunType) {
    case TEventRunType::rtOnce:
        // LastRun is recorded only after a completed run, so a single event that failed stays due
        // while its windows hold.
        return e.LastRun == 0 && WindowsHold(e, now);
    case TEventRunType::rtHourly:
        return UnitsSince(e.LastRun, now, kMSecsPerHour) >= e.Interval && WindowsHold(e, now);
    case TEventRunType::rtDaily:
        return UnitsSince(e.LastRun, now, rtl::MSecsPerDay) >= e.Interval && WindowsHold(e, now);
    case TEventRunType::rtWeekly:
        return UnitsSince(e.LastRun, now, 7LL * rtl::MSecsPerDay) >= e.Interval && e.Days[rtl::DayOfWeek(now) - 1] &&
               WindowsHold(e, now);
    case TEventRunType::rtMonthly: {
        int year, month, day;
        rtl::DecodeDate(now, year, month, day);
        return WindowsHold(e, now) && e.Months[month - 1] && MonthlyDayRuleHolds(e, now);
    }
    case TEventRunType::rtMinute:
        return UnitsSince(e.LastRun, now, kMSecsPerMinute) >= e.Interval && WindowsHold(e, now);
    }
    return false;
}

TScheduledEvents::TScheduledEvents(TConfiguration& configuration, TRunEvent run, TLog log, TClock now)
    : FConfiguration(configuration), FRun(std::move(run)), FLog(std::move(log)), FNow(std::move(now)) {}

// The run threads use this object, and destroying a std::thread that is still joinable ends the
// process.
TScheduledEvents::~TScheduledEvents() { WaitForRuns(); }

double TScheduledEvents::Now() const { return FNow ? FNow() : rtl::Now(); }

void TScheduledEvents::JoinEndedRuns() {
    std::vector<TRun> ended;
    {
        std::lock_guard guard(FThreadsLock);
        for (size_t i = 0; i < FThreads.size();) {
            if (FThreads[i].Done->load()) {
                ended.push_back(std::move(FThreads[i]));
                // The last entry fills the gap, so i stays where it is for that entry to be tested
                // too.
                FThreads[i] = std::move(FThreads.back());
                FThreads.pop_back();
            } else {
                ++i;
            }
        }
    }
    // Joined outside the lock; Done is the thread's last act, so the wait is short.
    for (TRun& run : ended) run.Thread.join();
}

void TScheduledEvents::CheckScheduledEvents() {
    JoinEndedRuns();
    std::vector<std::string> names;
    FConfiguration.GetEventList(names);
    for (const std::string& name : names) {
        TConfigEvent event;
        bool inProgress = false;
        if (!FConfiguration.GetEvent(name, event, inProgress) || inProgress) continue;
        if (!IsEventDue(event, Now())) continue;
        // Marked in progress before its thread starts, so that no later check
        // can start the same event again while the thread is still starting.
        if (!FConfiguration.ModifyEventInProgress(name, true)) continue;
        // Shared by the thread and its TRun, so the flag keeps its address while entries move
        // about in FThreads.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard guard(FThreadsLock);
        FThreads.push_back(TRun{std::thread([this, name, done] {
                                    Execute(name);
                                    done->store(true);
                                }),
                                done});
    }
}

void TScheduledEvents::Execute(const std::string& name) {
    auto log = [this](TScheduledLogKind kind, const std::string& message) {
        if (FLog) FLog(kind, message);
    };
    log(TScheduledLogKind::Information, "Scheduled event " + name + " started");
    try {
        // Without a callback the run counts as not completed and ends in the warning.
        const bool completed = FRun ? FRun(name) : false;
        if (completed) {
            FConfiguration.ModifyEventLastRun(name);
            log(TScheduledLogKind::Information, "Scheduled event " + name + " completed");
        } else {
            log(TScheduledLogKind::Warning, "Scheduled event " + name + " did not complete");
        }
    } catch (const std::exception& e) {
        log(TScheduledLogKind::Error, "Scheduled event " + name + " error [" + e.what() + "]");
    } catch (...) {
        // An exception that left the thread function would end the whole process.
        log(TScheduledLogKind::Error, "Scheduled event " + name + " error [unknown failure]");
    }
    // Comes after the last run is recorded; cleared earlier, a check in between could find the old
    // last run and start the event again.
    FConfiguration.ModifyEventInProgress(name, false);
}

void TScheduledEvents::WaitForRuns() {
    std::vector<TRun> running;
    {
        std::lock_guard guard(FThreadsLock);
        // Taken out under the lock and joined without it. Runs added after the swap are not waited
        // for, and a run must not call this itself, as a thread cannot join itself.
        running.swap(FThreads);
    }
    for (TRun& run : running) run.Thread.join();
}

}  // namespace quarry::server
