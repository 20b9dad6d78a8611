// Handle tables: lowest-first handles, capacity, ownership, lock words.
#include "engine/core/engine/HandleObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using quarry::THandleObject;
using quarry::THandleObjects;

namespace {

// Counts destructions, so tests see what the table frees.
class TCounted : public THandleObject {
public:
    explicit TCounted(int* freed) : freed_(freed) {}
    ~TCounted() override { ++*freed_; }

private:
    int* freed_;
};

}  // namespace

TEST(HandleObjects, HandlesAreGivenLowestFirstUpToTheCapacity) {
    int freed = 0;
    THandleObjects table(64, false);
    std::vector<TCounted*> objects;
    for (int i = 1; i <= 64; ++i) {
        auto* object = new TCounted(&freed);
        // Handles start at 1, so 64 objects use up 1 to 64.
        EXPECT_EQ(table.AddObject(object), i);
        EXPECT_EQ(object->Handle(), i);
        objects.push_back(object);
    }
    // Slot 0 is counted although no object gets handle 0, which makes 65 for 64 objects; a table
    // that has stored nothing answers 0.
    EXPECT_EQ(table.NumObjects(), 65);
    // This object lives on the stack, so the table must not take it over when it refuses it, or it
    // would be destroyed twice.
    TCounted extra(&freed);
    try {
        table.AddObject(&extra);
        FAIL() << "no error for a full table";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Handle objects container capacity (64) exceeded");
    }
    EXPECT_EQ(extra.Handle(), 0);

    TCounted* third = objects[2];
    // Removing gives the object back without freeing it. Slot 3 is then the lowest free one, so
    // the next object added gets handle 3.
    EXPECT_TRUE(table.RemoveObject(third));
    EXPECT_EQ(third->Handle(), 0);
    EXPECT_FALSE(table.ObjectExists(3));
    EXPECT_EQ(table.FindObject(3), nullptr);
    EXPECT_FALSE(table.RemoveObject(third));  // handle 0 now
    EXPECT_EQ(table.AddObject(third), 3);
    EXPECT_EQ(table.FindObject(3), third);
    EXPECT_EQ(freed, 0);
}

TEST(HandleObjects, InvalidHandlesChangeNothing) {
    THandleObjects table(16, true);
    EXPECT_FALSE(table.ObjectExists(0));
    // Just above the capacity of 16; together with 0 it covers both edges of the valid range.
    EXPECT_FALSE(table.ObjectExists(17));
    EXPECT_EQ(table.FindObject(-1), nullptr);
    EXPECT_FALSE(table.LockObject(0, 1, 0));
    EXPECT_FALSE(table.LockObject(17, 1, 0));
    EXPECT_FALSE(table.UnlockObject(1));  // nothing stored yet
    THandleObject stray;
    // A handle past the capacity must not lead SetObject or ClearObject to a slot outside the
    // table.
    stray.SetHandle(99);
    table.SetObject(&stray);
    table.ClearObject(&stray);
    EXPECT_FALSE(table.RemoveObject(&stray));
    EXPECT_EQ(stray.Handle(), 0);  // always cleared
    EXPECT_EQ(table.NumObjects(), 0);
    THandleObjects plain(16, false);
    // Handle 1 is within range, but a table built with false has no lock words, so locking fails
    // for it too.
    EXPECT_FALSE(plain.LockObject(1, 1, 0));
}

TEST(HandleObjects, IterationClearingAndFreeing) {
    int freed = 0;
    auto table = std::make_unique<THandleObjects>(32, false);
    std::vector<TCounted*> objects;
    for (int i = 0; i < 5; ++i) {
        objects.push_back(new TCounted(&freed));
        table->AddObject(objects.back());
    }
    // Leaves a gap at handle 2, which the walk below has to step over.
    table->RemoveObject(objects[1]);
    std::vector<int32_t> seen;
    // The walk starts from handle 0 and NextObject moves both variables on; at the end it returns
    // false and sets the object to nullptr.
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (table->NextObject(handle, object)) {
        seen.push_back(handle);
        EXPECT_EQ(object->Handle(), handle);
    }
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_GE(table->ObjectCapacity(), 6);
    EXPECT_EQ(table->ObjectCapacity() % 2, 0);  // grown in steps of 32 / 16

    // ClearObject hands an object back; SetObject puts it back unharmed.
    table->ClearObject(objects[3]);
    EXPECT_FALSE(table->ObjectExists(4));
    table->SetObject(objects[3]);
    EXPECT_EQ(table->FindObject(4), objects[3]);

    table->FreeObjects();
    // Four and not five, since the removed object no longer belongs to the table.
    EXPECT_EQ(freed, 4);
    EXPECT_FALSE(table->ObjectExists(1));
    table->AddObject(new TCounted(&freed));
    table.reset();  // the destructor frees what is left
    EXPECT_EQ(freed, 5);
    delete objects[1];  // removed earlier: ours
}

TEST(HandleObjects, LockWordsOfObjects) {
    int freed = 0;
    THandleObjects table(16, true);
    auto* object = new TCounted(&freed);
    const int32_t handle = table.AddObject(object, true);
    // The lock does not nest: a second attempt fails even on the thread that holds it.
    EXPECT_FALSE(table.LockObject(handle, 1, 0));  // taken by AddObject
    EXPECT_FALSE(table.LockObject(handle, 3, 1));
    EXPECT_TRUE(table.UnlockObject(handle));
    EXPECT_FALSE(table.UnlockObject(handle));
    EXPECT_TRUE(table.LockObject(handle, 1, 0));
    EXPECT_TRUE(table.RemoveObject(object, true));  // releases the lock
    // Lock words belong to handles and not to objects, so handle 1 can be locked while its slot is
    // empty.
    EXPECT_TRUE(table.LockObject(handle, 1, 0));    // the word is free again
    EXPECT_TRUE(table.UnlockObject(handle));

    // A new object whose handle's word is still held cannot be locked.
    EXPECT_TRUE(table.LockObject(1, 1, 0));
    auto* second = new TCounted(&freed);
    try {
        // Handle 1 is the lowest free one and its word is held by the test. The object is stored
        // before the lock is tried, so it stays in the table although the call throws, and the
        // test must not delete it.
        table.AddObject(second, true);
        FAIL() << "no error for a held lock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot lock new handle object (1)");
    }
    EXPECT_EQ(table.FindObject(1), second);  // kept, and freed with the table
    delete object;
}

TEST(HandleObjects, LockWordsExcludeAcrossThreadsWhileTheTableGrows) {
    THandleObjects table(256, true);
    // One element more than there are handles, so that handle 256 can be used as an index
    // directly.
    std::vector<int> insideCount(257, 0);
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // 7 and 256 share no factor, so each thread passes through all handles, and the
                // threads meet on the same ones in different rounds: thread 1 takes handle 2 in
                // round 0, thread 0 in round 183, where 1281 % 256 is 1.
                const int32_t handle = 1 + (round * 7 + t) % 256;
                if (!table.LockObject(handle, 1000000, 0)) continue;
                // The counters are plain integers guarded by nothing but the lock word. A value
                // other than 1 means that two threads were inside at once.
                if (++insideCount[handle] != 1) clash = true;
                --insideCount[handle];
                table.UnlockObject(handle);
            }
        });
    }
    // The owner adds objects meanwhile (its own lock keeps the table itself
    // single-threaded; the lock words must not move under the others).
    int freed = 0;
    for (int i = 0; i < 256; ++i) table.AddObject(new TCounted(&freed));
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(clash);
}
