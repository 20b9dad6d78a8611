// Timer threads: when they run, on which thread, and that no handler runs
// after the timer is stopped, changed or destroyed.
#include "engine/core/engine/ThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using quarry::TThreadTimer;
using namespace std::chrono_literals;

namespace {

// Waits up to two seconds for a condition.
template <typename Condition>
bool Eventually(Condition condition) {
    // Polls every 10 ms and returns as soon as the condition holds, so a passing test does not
    // wait the full 200 x 10 ms.
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
}

}  // namespace

TEST(ThreadTimer, StartsOnlyWithEnabledIntervalAndHandler) {
    TThreadTimer timer;
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    // Being enabled is not enough to run: an interval above zero and a handler are needed too, and
    // the thread starts when the last of them is set.
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Running());  // no handler yet
    // The handler runs on the timer's thread while the test reads these values, so they have to be
    // atomic.
    std::atomic<int> ticks{0};
    std::atomic<bool> onOwnThread{false};
    const auto owner = std::this_thread::get_id();
    timer.SetInterval(10);
    EXPECT_FALSE(timer.Running());
    timer.SetOnTimer([&](TThreadTimer* sender) {
        EXPECT_EQ(sender, &timer);
        if (std::this_thread::get_id() == owner) onOwnThread = true;
        ++ticks;
    });
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
    EXPECT_FALSE(onOwnThread);
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    // SetInterval(0) has already stopped the thread, so this count is final. The 40 ms sleep
    // covers four of the old periods.
    const int stopped = ticks;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(ticks, stopped);
    // The timer is still enabled, so a new interval alone starts it again.
    timer.SetInterval(10);
    EXPECT_TRUE(Eventually([&] { return ticks > stopped; }));
    // The timer is declared before the atomics its handler uses and is therefore destroyed after
    // them; stopping it here ends the handler calls while they still exist.
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
}

TEST(ThreadTimer, DestroyWaitsForARunningHandler) {
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer* sender) {
        // Only the first call goes on; any later tick returns at once.
        if (inHandler.exchange(true)) return;
        std::this_thread::sleep_for(50ms);
        // The timer must still exist while its handler runs.
        EXPECT_EQ(sender->Interval(), 1);
        handlerDone = true;
    });
    timer->SetEnabled(true);
    // The handler must be inside its sleep before the timer is destroyed, otherwise there would be
    // nothing to wait for.
    ASSERT_TRUE(Eventually([&] { return inHandler.load(); }));
    timer.reset();
    EXPECT_TRUE(handlerDone);
}

TEST(ThreadTimer, ChangeNeverRunsTwoHandlersAtOnce) {
    TThreadTimer timer;
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> ticks{0};
    timer.SetOnTimer([&](TThreadTimer*) {
        // The counter exceeds 1 only if a second handler starts before the first has finished.
        if (++running > 1) overlap = true;
        std::this_thread::sleep_for(2ms);
        --running;
        ++ticks;
    });
    timer.SetEnabled(true);
    for (int i = 0; i < 30; ++i) {
        // The interval cycles through 1, 2 and 3 ms, so every pass is a real change, and some can
        // fall into a handler's 2 ms sleep.
        timer.SetInterval(1 + i % 3);
        std::this_thread::sleep_for(3ms);
    }
    EXPECT_TRUE(Eventually([&] { return ticks > 0; }));
    timer.SetEnabled(false);
    EXPECT_FALSE(overlap);
}

TEST(ThreadTimer, HandlerMayStopOrDestroyItsOwnTimer) {
    {
        TThreadTimer timer;
        std::atomic<int> ticks{0};
        timer.SetInterval(5);
        timer.SetOnTimer([&](TThreadTimer* sender) {
            ++ticks;
            // This call runs on the timer's own thread, so it must not wait for the running
            // handler to end: that would be waiting for itself.
            sender->SetEnabled(false);
        });
        timer.SetEnabled(true);
        ASSERT_TRUE(Eventually([&] { return ticks >= 1; }));
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ticks, 1);
        EXPECT_FALSE(timer.Running());
    }
    std::atomic<bool> destroyed{false};
    // A raw pointer, because the handler deletes the timer; a smart pointer would delete it a
    // second time.
    auto* owned = new TThreadTimer();
    owned->SetInterval(5);
    owned->SetOnTimer([&](TThreadTimer* sender) {
        if (destroyed.exchange(true)) return;
        delete sender;
    });
    owned->SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
    // The flag is set before the delete, so the wait above can end while the delete is still under
    // way.
    std::this_thread::sleep_for(20ms);  // the thread ends without touching the timer
}
