// Lock words and reader/writer sections under concurrent threads.
#include "engine/core/files/ReadWriteSection.h"

#include "engine/core/files/LockWords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace quarry;

// Checks a signed lock word, 0 when free, the number of holders when shared and -1 when exclusive,
// then the section whose Value() counts readers the same way. The first two tests run in one
// thread and read the count directly. The last two use threads: one shows a writer held back until
// the last reader leaves, the other that plain data guarded by the section stays consistent.
TEST(LockWords, SharedAndExclusiveStates) {
    int32_t word = 0;
    EXPECT_TRUE(AcquireSharedLock(word, 1, 0));
    EXPECT_TRUE(AcquireSharedLock(word, 1, 0));
    EXPECT_EQ(word, 2);
    // Two holders remain, so three tries fail as one would, and the word must still be 2 for the
    // releases below to come out even.
    EXPECT_FALSE(AcquireExclusiveLock(word, 3, 1));
    EXPECT_TRUE(ReleaseSharedLock(word));
    EXPECT_TRUE(ReleaseSharedLock(word));
    EXPECT_FALSE(ReleaseSharedLock(word));  // free: nothing to release
    EXPECT_EQ(word, 0);
    EXPECT_TRUE(AcquireExclusiveLock(word, 1, 0));
    EXPECT_EQ(word, -1);
    EXPECT_FALSE(AcquireSharedLock(word, 2, 1));
    // A second exclusive acquire fails even in the thread that already holds the word, so holds
    // cannot be nested.
    EXPECT_FALSE(AcquireExclusiveLock(word, 1, 0));
    EXPECT_FALSE(ReleaseSharedLock(word));
    EXPECT_TRUE(ReleaseExclusiveLock(word));
    EXPECT_FALSE(ReleaseExclusiveLock(word));
    EXPECT_EQ(word, 0);
    // The word is free here, so the refusal comes from the try count alone.
    EXPECT_FALSE(AcquireSharedLock(word, 0, 0));  // no tries allowed
}

TEST(ReadWriteSection, EndOnAFreeSectionChangesNothing) {
    TReadWriteSection section;
    section.EndRead();
    section.EndWrite();
    EXPECT_EQ(section.Value(), 0);
    section.BeginRead(0);
    // A reader's hold survives a stray EndWrite: the count stays 1 until the matching EndRead.
    section.EndWrite();  // not held by a writer
    EXPECT_EQ(section.Value(), 1);
    section.EndRead();
    EXPECT_EQ(section.Value(), 0);
}

TEST(ReadWriteSection, WriterWaitsForEveryReader) {
    TReadWriteSection section;
    section.BeginRead(1);
    section.BeginRead(1);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        section.BeginWrite(1);
        writing = true;
        section.EndWrite();
    });
    // Gives the writer time to reach BeginWrite. A slow thread start cannot make a correct section
    // fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writing);
    section.EndRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writing);  // one reader still holds it
    section.EndRead();
    writer.join();
    EXPECT_TRUE(writing);
    EXPECT_EQ(section.Value(), 0);
}

TEST(ReadWriteSection, ReadersNeverSeeAHalfDoneWrite) {
    TReadWriteSection section;
    // Two plain values that writers change together; readers check they agree.
    int64_t first = 0, second = 0;
    std::atomic<bool> torn{false};
    std::atomic<int> maxReaders{0};
    std::atomic<int> readers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                section.BeginWrite(0);
                ++first;
                ++second;
                section.EndWrite();
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                section.BeginRead(0);
                const int now = ++readers;
                int seen = maxReaders.load();
                while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
                }
                if (first != second) torn = true;
                --readers;
                section.EndRead();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    // 3 writers times 3000 passes. The increments are plain, so two writers inside together could
    // lose some.
    EXPECT_EQ(first, 9000);
    EXPECT_EQ(second, 9000);
    EXPECT_EQ(section.Value(), 0);
}
