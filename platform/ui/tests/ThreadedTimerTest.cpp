/*
 * Runs a timer's handler in a live event loop and checks that ticks do not overlap, survive an
 * error and keep a single wait when the timer is switched or changed. Handlers count ticks in
 * local variables, and the loop is pumped until a count is reached or a time limit passes. Tests
 * switch the timer off before checking the final counts.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "QtTestApp.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/ThreadedTimer.h"

using namespace ui;

namespace {

// Runs the event loop until done() or the time limit.
bool RunUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked once more, so a condition met in the last pass still counts after the time limit.
    return done();
}

}  // namespace

TEST(ThreadedTimer, TicksNeverOverlapEvenAcrossANestedLoop) {
    uitest::App();
    TThreadedTimer timer;
    timer.SetInterval(0);
    int ticks = 0, depth = 0, maxDepth = 0;
    timer.OnTimer = [&](TThreadedTimer&) {
        ++ticks;
        // Depth goes up on entry and down on exit, so a tick arriving during the nested loop would
        // make the maximum 2.
        maxDepth = std::max(maxDepth, ++depth);
        if (ticks == 1) {
            // A modal window's loop: other events run, the timer must not tick.
            QEventLoop nested;
            QTimer::singleShot(50, &nested, &QEventLoop::quit);
            nested.exec();
        }
        --depth;
    };
    timer.SetEnabled(true);
    // Three ticks also show that the timer goes on after the nested loop has ended.
    ASSERT_TRUE(RunUntil([&] { return ticks >= 3; }));
    timer.SetEnabled(false);
    EXPECT_EQ(maxDepth, 1);
}

TEST(ThreadedTimer, ErrorGoesToTheGuardAndTheTimerKeepsRunning) {
    uitest::App();
    std::vector<std::string> shown;
    Application().OnException = [&](const std::string& m) { shown.push_back(m); };
    TThreadedTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](TThreadedTimer&) {
        if (++ticks == 1) throw rtl::EDatabaseError("tick failed");
    };
    timer.SetEnabled(true);
    EXPECT_TRUE(RunUntil([&] { return ticks >= 2; }));
    timer.SetEnabled(false);
    Application().OnException = nullptr;
    EXPECT_EQ(shown, (std::vector<std::string>{"tick failed"}));
}

TEST(ThreadedTimer, OffAndOnInsideTheHandlerLeavesOneWait) {
    uitest::App();
    TThreadedTimer timer;
    // Ten seconds is longer than RunUntil waits, so a tick in time proves that setting the
    // interval to 0 restarted the wait.
    timer.SetInterval(10000);
    bool armedInside = true;
    timer.OnTimer = [&](TThreadedTimer& t) {
        t.SetEnabled(false);
        t.SetEnabled(true);
        t.SetInterval(20000);
        // Inside the handler none of these changes may start a wait. It begins after the handler
        // returns, hence false here and true below.
        armedInside = t.Armed();
    };
    timer.SetEnabled(true);
    timer.SetInterval(0);  // a change while enabled restarts the wait
    ASSERT_TRUE(RunUntil([&] { return !armedInside; }));
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(timer.Armed());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Armed());
}

TEST(ThreadedTimer, TicksFireInsideAModalLoopOpenedElsewhere) {
    uitest::App();
    TThreadedTimer timer;
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](TThreadedTimer&) { ++ticks; };
    timer.SetEnabled(true);
    QEventLoop modal;  // a dialog that did not stop the timer
    // A time limit, in case the ticks never reach three and the check below cannot end the loop.
    QTimer::singleShot(5000, &modal, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &modal, [&] {
        if (ticks >= 3) modal.quit();
    });
    check.start(1);
    modal.exec();
    timer.SetEnabled(false);
    EXPECT_GE(ticks, 3);
}
