// Interlocked words, critical sections and events under several threads.
#include "platform/os/CriticalSection.h"
#include "platform/os/Sync.h"
#include "platform/os/SystemInfo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace os;

// CompareExchange returns the value it found, whether or not it stored, so success shows as a
// result equal to the expected value. Here 5 comes back both times, but the word becomes 9 only
// when 5 was expected.
TEST(Sync, CompareExchangeStoresOnlyOnMatch) {
    int32_t word = 5;
    EXPECT_EQ(CompareExchange(word, 9, 4), 5);
    EXPECT_EQ(word, 5);
    EXPECT_EQ(CompareExchange(word, 9, 5), 5);
    EXPECT_EQ(word, 9);
}

TEST(Sync, CompareExchangeCountsWithoutLosingUpdates) {
    int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Another thread may change the counter between the load and the exchange. The
                // result then differs from the value seen and the loop reads again; without the
                // retry that increment would be lost.
                for (;;) {
                    const int32_t seen = AtomicLoad(counter);
                    if (CompareExchange(counter, seen + 1, seen) == seen) break;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(Sync, CriticalSectionIsReentrantAndExcludes) {
    TCriticalSection* section = NewCriticalSection();
    ASSERT_NE(section, nullptr);
    InitCriticalSection(section);
    LockCriticalSection(section);
    LockCriticalSection(section);  // the owner enters again
    bool otherGotIn = true;
    // The try has to come from a second thread, because the owner would be let in again.
    std::thread other([&] { otherGotIn = section->TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGotIn);
    // Two entries need two leaves, or the threads below would wait forever.
    UnlockCriticalSection(section);
    UnlockCriticalSection(section);

    int64_t total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TSectionGuard guard(*section);
                ++total;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 40000);
    DoneCriticalSection(section);
    FreeCriticalSection(section);
    // Freeing also sets the caller's pointer to null, as FreeEvent does for its handle below.
    EXPECT_EQ(section, nullptr);
}

TEST(Sync, EventsAreAutoReset) {
    TEventHandle event = NewEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForEvent(event, 0), WAIT_EVENT_TIMEOUT);  // created not signalled
    EXPECT_TRUE(SignalEvent(event));
    EXPECT_EQ(WaitForEvent(event, 0), WAIT_EVENT_SIGNALLED);
    EXPECT_EQ(WaitForEvent(event, 10), WAIT_EVENT_TIMEOUT);  // the wait cleared it

    // The signal may come before or after the wait begins; an event stays signalled until a wait
    // takes it.
    std::thread signaller([&] {
        Sleep(20);
        SignalEvent(event);
    });
    EXPECT_EQ(WaitForEvent(event, INFINITE_WAIT), WAIT_EVENT_SIGNALLED);
    signaller.join();

    FreeEvent(event);
    EXPECT_EQ(event, nullptr);
    EXPECT_FALSE(SignalEvent(event));
    EXPECT_EQ(WaitForEvent(event, 0), WAIT_EVENT_FAILED);
}

TEST(Sync, SleepWaitsAtLeastTheTime) {
    const uint32_t start = CurrentTicks();
    Sleep(30);
    // One tick less than the sleep allows for the rounding of both clock readings.
    EXPECT_GE(TicksBetween(start, CurrentTicks()), 29u);
    Sleep(0);
}
