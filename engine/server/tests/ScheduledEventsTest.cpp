/*
 * Drives the event scheduler with a clock the tests own and checks which runs it starts. A fixture
 * joins a real configuration file, a run callback that records the clock's day and hour, and a log
 * callback; a test adds an event to the configuration, moves the clock and asks for a check. Runs
 * happen on their own threads, so the recorded runs and log entries are read only after waiting
 * for them. The calendar tests take their expected dates from Python's dateutil and are skipped
 * without it; the others cover time windows, incomplete and failing runs, and threads left behind.
 */
#include "engine/server/ScheduledEvents.h"

#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <sstream>

#include <stdlib.h>

namespace {

using namespace quarry::server;

std::string Python() { return testsupport::HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// A folder in memory when the machine has one: every completed run rewrites
// the configuration file with its syncs, and the calendar test completes many.
struct MemoryFolder {
    std::string path;
    testsupport::TempDir fallback;
    MemoryFolder() {
        char name[] = "/dev/shm/vaultd-events-XXXXXX";
        // mkdtemp fills in the X's inside name and returns null where it cannot create the folder,
        // and then the ordinary temporary folder serves.
        path = ::mkdtemp(name) ? name : fallback.Path();
    }
    ~MemoryFolder() {
        if (path != fallback.Path()) testsupport::RunCommand("rm -rf " + testsupport::ShellQuote(path));
    }
    std::string File(const std::string& n) const { return path + "/" + n; }
};

struct Scheduler {
    MemoryFolder dir;
    // The test's clock; event runs read it on their own threads while a test moves it.
    std::atomic<double> now{rtl::EncodeDate(2026, 1, 1) + rtl::EncodeTime(9, 0, 0, 0)};
    std::vector<std::pair<TScheduledLogKind, std::string>> log;
    // Guards log, runs and runHours, which the run threads append to. Tests read them without it,
    // but only once WaitForRuns or Tick has returned.
    std::mutex logLock;
    std::vector<std::string> runs;  // "yyyy-mm-dd" of each run
    std::vector<std::string> runHours;  // "yyyy-mm-ddThh" of each run
    // A run's outcome: true for complete, false for incomplete and so still due, while an
    // exception is logged as an error.
    std::function<bool(const std::string&)> handler = [](const std::string&) { return true; };
    std::unique_ptr<TConfiguration> config;
    // Declared last so that it is destroyed first: its callbacks use the members above, and it
    // refers to the configuration, whose file lies in dir.
    std::unique_ptr<TScheduledEvents> events;

    Scheduler() {
        TConfigurationSettings s;
        s.FilePath = dir.File("vaultd.scf");
        s.FilePassword = "pw";
        s.PasswordIterations = 1;
        s.Now = [this] { return now.load(); };
        config = std::make_unique<TConfiguration>(s);
        config->ReadFromFile();
        events = std::make_unique<TScheduledEvents>(
            *config,
            [this](const std::string& name) {
                {
                    std::lock_guard g(logLock);
                    // Records the moment the callback runs by the test's clock, not the slot kept
                    // as the last run: a 02:00 event first checked at 14:00 is recorded as hour
                    // 14.
                    int y, m, d;
                    rtl::DecodeDate(now.load(), y, m, d);
                    char text[16];
                    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
                    runs.push_back(text);
                    int h, mi, sec, ms;
                    rtl::DecodeTime(now.load(), h, mi, sec, ms);
                    char hour[24];
                    std::snprintf(hour, sizeof hour, "%sT%02d", text, h);
                    runHours.push_back(hour);
                }
                return handler(name);
            },
            [this](TScheduledLogKind kind, const std::string& m) {
                std::lock_guard g(logLock);
                log.emplace_back(kind, m);
            },
            [this] { return now.load(); });
    }
    // Waiting after every check lets a run finish before the clock moves. Without it the next
    // check could find the event still in progress and skip it, or the run could record a later
    // day.
    void Tick() {
        events->CheckScheduledEvents();
        events->WaitForRuns();
    }
    // One check a day at 09:00 from 2026-01-01 to 2030-12-31.
    void EveryDay() {
        // Dates count in days, so adding 1 gives the next day; the loop makes 1826 checks, 2028
        // being a leap year.
        for (double day = rtl::EncodeDate(2026, 1, 1); day <= rtl::EncodeDate(2030, 12, 31); day += 1) {
            now = day + rtl::EncodeTime(9, 0, 0, 0);
            Tick();
        }
    }
};

// An event open from 09:00 to 09:05 on every day that EveryDay visits, in all months. Some types
// need more from the test, such as Days for a weekly event.
TConfigEvent Event(TEventRunType type) {
    TConfigEvent e;
    e.Name = "E";
    e.RunType = type;
    e.StartDate = rtl::EncodeDate(2026, 1, 1);
    e.EndDate = rtl::EncodeDate(2030, 12, 31);
    e.StartTime = rtl::EncodeTime(9, 0, 0, 0);
    e.EndTime = rtl::EncodeTime(9, 5, 0, 0);
    e.Interval = 1;
    e.Months.fill(true);
    return e;
}

// Expands a recurrence rule into text in the form of runs, or of runHours when hours is set, so
// that the lists compare directly. A rule starts on 2026-01-01 at 09:00 unless it brings its own
// DTSTART. A Python failure is reported here with its output.
std::vector<std::string> RRule(const std::string& rule, bool hours = false) {
    const std::string script =
        std::string("from dateutil.rrule import rrulestr\n"
        "from datetime import datetime\n"
        "import sys\n"
        "rule = sys.argv[1]\n"
        "r = rrulestr(rule) if rule.startswith('DTSTART') else rrulestr(rule, dtstart=datetime(2026, 1, 1, 9, 0))\n"
        "for d in r.between(datetime(2026, 1, 1), datetime(2031, 1, 1), inc=True): print(") +
        (hours ? "d.strftime('%Y-%m-%dT%H')" : "d.date().isoformat()") + ")\n";
    const auto result = testsupport::RunCommand(Python() + " -c " + testsupport::ShellQuote(script) + " " +
                                                testsupport::ShellQuote(rule));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> dates;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) dates.push_back(line);
    return dates;
}

TEST(ScheduledEventsTest, CalendarRulesAgreeWithAnOutsideRecurrenceLibrary) {
    if (testsupport::RunCommand(Python() + " -c 'import dateutil'", 30).exitCode != 0)
        GTEST_SKIP() << "no python3-dateutil";
    struct Case {
        const char* rule;
        std::function<void(TConfigEvent&)> set;
    };
    // The rules show how the fields count. DayOfWeek starts at 1 for Sunday, so 6 is Friday, while
    // Days is indexed from 0, so Days[4] is Thursday. A DayOfMonth above 31 names an occurrence
    // instead of a date: 33 is the second, 35 the fourth, 36 the last. A month without the date is
    // skipped, so February 29 gives one run in the five years, in 2028.
    const Case cases[] = {
        {"FREQ=MONTHLY;BYDAY=-1FR", [](TConfigEvent& e) { e.RunType = TEventRunType::rtMonthly; e.DayOfMonth = 36; e.DayOfWeek = 6; }},
        {"FREQ=MONTHLY;BYMONTH=1,4,7,10;BYDAY=+2MO",
         [](TConfigEvent& e) {
             e.RunType = TEventRunType::rtMonthly; e.DayOfMonth = 33; e.DayOfWeek = 2;
             e.Months.fill(false); e.Months[0] = e.Months[3] = e.Months[6] = e.Months[9] = true;
         }},
        {"FREQ=MONTHLY;BYDAY=+4SU", [](TConfigEvent& e) { e.RunType = TEventRunType::rtMonthly; e.DayOfMonth = 35; e.DayOfWeek = 1; }},
        {"FREQ=MONTHLY;BYMONTHDAY=31", [](TConfigEvent& e) { e.RunType = TEventRunType::rtMonthly; e.DayOfMonth = 31; }},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
         [](TConfigEvent& e) { e.RunType = TEventRunType::rtMonthly; e.DayOfMonth = 29; e.Months.fill(false); e.Months[1] = true; }},
        {"FREQ=DAILY;INTERVAL=3", [](TConfigEvent& e) { e.RunType = TEventRunType::rtDaily; e.Interval = 3; }},
        // 2026-01-01 is a Thursday: the first flagged day met; a week must pass before the next run.
        {"FREQ=WEEKLY;BYDAY=TH", [](TConfigEvent& e) { e.RunType = TEventRunType::rtWeekly; e.Days[1] = e.Days[4] = true; }},
        // The first run is the first flagged day met; the outside library counts
        // its intervals from the week it starts in, so it starts from that run.
        {"DTSTART:20260107T090000\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=WE", [](TConfigEvent& e) { e.RunType = TEventRunType::rtWeekly; e.Interval = 2; e.Days[3] = true; }},
    };
    for (const Case& c : cases) {
        // A new scheduler for each rule, since a last run left in the configuration could shift
        // the next rule's dates.
        Scheduler s;
        TConfigEvent e = Event(TEventRunType::rtOnce);
        c.set(e);
        ASSERT_TRUE(s.config->AddEvent(e));
        s.EveryDay();
        EXPECT_EQ(s.runs, RRule(c.rule)) << c.rule;
    }
}

TEST(ScheduledEventsTest, HourlyRunsAndDailyStartSlotsAgreeWithAnOutsideRecurrenceLibrary) {
    if (testsupport::RunCommand(Python() + " -c 'import dateutil'", 30).exitCode != 0)
        GTEST_SKIP() << "no python3-dateutil";
    // Every three hours inside 09:00 to 17:59, checked hourly through 2026; a
    // run's start slot is its check, so the hours stay on the grid.
    {
        Scheduler s;
        TConfigEvent e = Event(TEventRunType::rtHourly);
        e.Interval = 3;
        e.EndTime = rtl::EncodeTime(17, 59, 0, 0);
        ASSERT_TRUE(s.config->AddEvent(e));
        for (double day = rtl::EncodeDate(2026, 1, 1); day < rtl::EncodeDate(2027, 1, 1); day += 1)
            for (int hour = 0; hour < 24; ++hour) {
                s.now = day + rtl::EncodeTime(uint16_t(hour), 0, 30, 0);
                s.Tick();
            }
        // This gives 09, 12 and 15 each day. 18 falls outside the window, and 24 hours divide by
        // 3, so 09:00 the next morning is on the grid again.
        std::vector<std::string> expected = RRule("FREQ=HOURLY;INTERVAL=3;BYHOUR=9,10,11,12,13,14,15,16,17", true);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& d) { return d >= "2027"; }),
                       expected.end());
        EXPECT_EQ(s.runHours, expected);
    }
    // A daily event of 02:00 that could only run at 14:00 is due again from
    // 02:00 the next day: its last run is the day's start slot, not the moment.
    {
        Scheduler s;
        TConfigEvent e = Event(TEventRunType::rtDaily);
        e.StartTime = rtl::EncodeTime(2, 0, 0, 0);
        e.EndTime = rtl::EncodeTime(23, 0, 0, 0);
        ASSERT_TRUE(s.config->AddEvent(e));
        s.now = rtl::EncodeDate(2026, 3, 2) + rtl::EncodeTime(14, 0, 0, 0);
        s.Tick();
        s.now = rtl::EncodeDate(2026, 3, 3) + rtl::EncodeTime(1, 59, 0, 0);
        s.Tick();
        // Only twelve hours after the last run, yet due: counted from the slot at 02:00 a full day
        // has passed. At 01:59 the window was still closed.
        s.now = rtl::EncodeDate(2026, 3, 3) + rtl::EncodeTime(2, 0, 0, 0);
        s.Tick();
        EXPECT_EQ(s.runHours, (std::vector<std::string>{"2026-03-02T14", "2026-03-03T02"}));
    }
}

TEST(ScheduledEventsTest, OnceEventsWindowsAndIncompleteRuns) {
    Scheduler s;
    TConfigEvent once = Event(TEventRunType::rtOnce);
    once.EndDate = once.StartDate;
    ASSERT_TRUE(s.config->AddEvent(once));
    bool complete = false;
    s.handler = [&complete](const std::string&) { return complete; };
    s.now = rtl::EncodeDate(2026, 1, 1) + rtl::EncodeTime(8, 59, 59, 999);
    s.Tick();
    EXPECT_TRUE(s.runs.empty());
    // Seven checks from 09:00 to 09:06 give six runs, as the end time 09:05 still belongs to the
    // window.
    for (int minute = 0; minute <= 6; ++minute) {
        s.now = rtl::EncodeDate(2026, 1, 1) + rtl::EncodeTime(9, minute, 0, 0);
        s.Tick();
    }
    EXPECT_EQ(s.runs.size(), 6u) << "an incomplete run stays due at every check of the window";
    complete = true;
    // The clock goes back into the window, so that only the completed run, and not a closed
    // window, can stop the second Tick.
    s.now = rtl::EncodeDate(2026, 1, 1) + rtl::EncodeTime(9, 2, 30, 0);
    s.Tick();
    s.Tick();
    EXPECT_EQ(s.runs.size(), 7u) << "a completed once event never runs again";
    bool sawWarning = false, sawCompleted = false;
    for (const auto& [kind, message] : s.log) {
        sawWarning |= kind == TScheduledLogKind::Warning && message == "Scheduled event E did not complete";
        sawCompleted |= kind == TScheduledLogKind::Information && message == "Scheduled event E completed";
    }
    EXPECT_TRUE(sawWarning);
    EXPECT_TRUE(sawCompleted);

    TConfigEvent wrap = Event(TEventRunType::rtHourly);
    wrap.Name = "Night";
    wrap.Interval = 0;
    wrap.StartTime = rtl::EncodeTime(22, 0, 0, 0);
    wrap.EndTime = rtl::EncodeTime(2, 0, 0, 0);
    // 23:00 is after the start at 22:00 but also after the end at 02:00, and both are taken as
    // times of the same day.
    EXPECT_FALSE(IsEventDue(wrap, rtl::EncodeDate(2026, 3, 3) + rtl::EncodeTime(23, 0, 0, 0)))
        << "a window that wraps past midnight never opens";
    wrap.EndTime = rtl::EncodeTime(23, 59, 0, 0);
    wrap.LastRun = rtl::EncodeDate(2026, 3, 3) + rtl::EncodeTime(23, 0, 0, 0);
    EXPECT_TRUE(IsEventDue(wrap, wrap.LastRun)) << "an hourly event of interval 0 is due at every check";
}

TEST(ScheduledEventsTest, ARunningEventIsNeverStartedTwiceAndFailuresAreLogged) {
    Scheduler s;
    ASSERT_TRUE(s.config->AddEvent(Event(TEventRunType::rtMinute)));
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    s.handler = [&](const std::string&) -> bool {
        ++started;
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        throw std::runtime_error("disk full");
    };
    s.events->CheckScheduledEvents();
    // Two minutes, in days, is more than the interval of one, so only the run in progress keeps
    // the event from starting.
    s.now += 2.0 / 1440;
    s.events->CheckScheduledEvents();  // still in progress: not started again
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    s.events->WaitForRuns();
    EXPECT_EQ(started, 1);
    ASSERT_FALSE(s.log.empty());
    EXPECT_EQ(s.log.back().second, "Scheduled event E error [disk full]");
    TConfigEvent e;
    bool inProgress = true;
    ASSERT_TRUE(s.config->GetEvent("E", e, inProgress));
    EXPECT_FALSE(inProgress);
    EXPECT_EQ(e.LastRun, 0) << "a failed run leaves the event due";
}

// Mappings of the process: a thread that ended but was never joined keeps its stack.
size_t MappingCount() {
    const std::vector<uint8_t> maps = testsupport::ReadFileBytes("/proc/self/maps");
    return static_cast<size_t>(std::count(maps.begin(), maps.end(), '\n'));
}

TEST(ScheduledEventsTest, EndedRunsDoNotKeepTheirThreads) {
    Scheduler s;
    TConfigEvent e = Event(TEventRunType::rtMinute);
    e.Interval = 0;  // due at every check
    ASSERT_TRUE(s.config->AddEvent(e));
    s.handler = [](const std::string&) { return false; };
    // Polls the in-progress flag instead of calling WaitForRuns, which might clear ended threads
    // itself and hide whether the checks alone do.
    auto waitUntilIdle = [&s] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        TConfigEvent read;
        bool inProgress = true;
        while (s.config->GetEvent("E", read, inProgress) && inProgress && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return !inProgress;
    };
    s.events->CheckScheduledEvents();
    ASSERT_TRUE(waitUntilIdle());
    // Taken after a first run, so that what the process maps once for its first thread does not
    // count as growth.
    const size_t before = MappingCount();
    const int runs = 150;
    for (int i = 0; i < runs; ++i) {
        s.events->CheckScheduledEvents();
        ASSERT_TRUE(waitUntilIdle()) << i;
    }
    // Stacks kept by 150 runs would add far more than the 50 mappings allowed here, which leave
    // room for unrelated ones.
    EXPECT_LT(MappingCount(), before + runs / 3) << "ended runs keep their thread stacks";
    s.events->WaitForRuns();
    EXPECT_EQ(s.runs.size(), static_cast<size_t>(runs + 1));
}

}  // namespace
