#include "engine/core/files/BufferedFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "engine/core/files/Buffer.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tests/BlockFileFixture.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

using testing_cache::TBlockFile;
using testing_cache::TFakeCursor;
using testing_cache::TFakeTable;

uint16_t ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

class BufferedFileTest : public ::testing::Test {
protected:
    BufferedFileTest() { instance.Engine().Initialize("quarry.lck"); }

    // A file of `blocks` blocks on "disk" (a memory file), each filled with its
    // tag = number, flushed; the cache is then emptied.
    std::unique_ptr<TBlockFile> MakeFile(int32_t blocks, bool exclusive, int32_t maxBuffers) {
        auto file = std::make_unique<TBlockFile>(&table, "Memory/blocks.dat", true, exclusive, maxBuffers);
        file->Create();
        for (int32_t n = 1; n <= blocks; ++n) file->Fill(n, uint8_t(n));
        file->FlushBuffers();
        file->WriteHeader(false);
        file->CloseFile();  // a file is created for this handle alone
        file->Open();
        return file;
    }
    // Changes a block's bytes behind the cache, through a second handle.
    void WriteBehind(int32_t number, uint8_t tag) {
        TEngineFile other;
        other.SetInMemory(true);
        other.SetFileName("Memory/blocks.dat");
        other.OpenFile();
        uint8_t block[64];
        std::memset(block, tag, sizeof block);
        std::memcpy(block, &number, 4);
        other.Seek(512 + int64_t(number - 1) * 64, 0);
        other.Write(block, 64);
    }

    TQuarryEngineInstance instance;
    TFakeTable table;
};

TEST_F(BufferedFileTest, NewBlockAtTheEndIsZeroedWithoutReading) {
    auto file = MakeFile(3, false, 8);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 4, true, READ_DIRECTION_FORWARD, buffer));
    EXPECT_EQ(buffer->Number(), 4);
    EXPECT_EQ(buffer->UseCount(), 1);
    EXPECT_TRUE(std::all_of(buffer->Buffer(), buffer->Buffer() + 64, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(file->Reads(), 0);
    EXPECT_EQ(file->IOBlocksUsed(), 4);
    EXPECT_EQ(file->FileSize(), 512 + 4 * 64);
    file->PutBuffer(buffer);
    EXPECT_EQ(file->WriteQueueLength(), 0);  // a clean buffer is not queued
}

TEST_F(BufferedFileTest, BlockZeroIsCorruption) {
    auto file = MakeFile(1, false, 8);
    TBuffer* buffer = nullptr;
    try {
        file->GetBuffer(nullptr, 0, 0, false, 0, buffer);
        FAIL();
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_FILECORRUPT);
        EXPECT_EQ(e.ErrorTableName, "blocks");
        EXPECT_EQ(e.ErrorDatabaseName, "testdb");
    }
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(BufferedFileTest, ReadAheadStaysInsideTheFile) {
    struct Case {
        int32_t block, direction, first, last;
    } cases[] = {
        {5, READ_DIRECTION_FORWARD, 5, 6},   // 8 asked, 2 left in the file
        {2, READ_DIRECTION_BACKWARD, 1, 2},  // 4 asked, 2 before the start
        {3, READ_DIRECTION_NONE, 3, 3},
    };
    for (const Case& c : cases) {
        auto file = MakeFile(6, false, 16);
        TFakeCursor cursor(*file);
        cursor.readAhead = c.direction == READ_DIRECTION_FORWARD ? 8 : 4;
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file->GetBuffer(&cursor, 0, c.block, true, c.direction, buffer));
        EXPECT_EQ(buffer->Number(), c.block);
        EXPECT_EQ(buffer->Buffer()[63], c.block);
        file->PutBuffer(buffer);
        EXPECT_EQ(file->Reads(), 1);
        EXPECT_EQ(file->TotalReads(), (c.last - c.first + 1) * 64);
        for (int32_t n = 1; n <= 6; ++n)
            EXPECT_EQ(file->FindCachedBuffer(n) != nullptr, n >= c.first && n <= c.last) << c.block << " " << n;
        // The blocks read ahead are hits now.
        int32_t misses = file->CacheMisses();
        for (int32_t n = c.first; n <= c.last; ++n) EXPECT_EQ(file->TagOf(n), n);
        EXPECT_EQ(file->CacheMisses(), misses);
    }
}

TEST_F(BufferedFileTest, ReadWindowRefreshesCleanBuffersAndKeepsDirtyOnes) {
    auto file = MakeFile(6, false, 16);
    TFakeCursor cursor(*file);
    cursor.readAhead = 6;
    EXPECT_EQ(file->TagOf(3), 3);  // cached, clean
    EXPECT_EQ(file->TagOf(4), 4);
    file->Fill(4, 44);  // cached, dirty
    WriteBehind(3, 33);
    WriteBehind(4, 99);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor, 0, 1, true, READ_DIRECTION_FORWARD, buffer));
    file->PutBuffer(buffer);
    EXPECT_EQ(file->TagOf(3), 33);  // refreshed by the read
    EXPECT_EQ(file->TagOf(4), 44);  // its change is kept
}

TEST_F(BufferedFileTest, FullCacheFlushesWhenExclusiveAndGrowsWhenShared) {
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        auto file = MakeFile(0, exclusive, 4);
        for (int32_t n = 1; n <= 4; ++n) file->Fill(n, uint8_t(n));
        int32_t writes = file->Writes();
        file->Fill(5, 5);
        if (exclusive) {
            EXPECT_EQ(file->Writes(), writes + 1);  // one run: blocks 1 to 4
            EXPECT_EQ(file->BufferCount(), 4);
        } else {
            EXPECT_EQ(file->Writes(), writes);
            EXPECT_EQ(file->BufferCount(), 5);
            EXPECT_EQ(file->BufferCapacity(), 4 + 2);
            file->FlushBuffers();
            file->AdjustBuffers();  // back to the budget
            EXPECT_EQ(file->BufferCount(), 4);
        }
        file->FlushBuffers();
        file->FreeBuffers();
        for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(file->TagOf(n), n);
    }
}

// An exclusive file whose few buffers are all dirty and lie inside a read-ahead
// window: the read flushes them to find room. The buffers just written must not
// be recycled for other blocks of the same read, or the read reaches their
// numbers later and fills new buffers with the bytes read before the flush.
TEST_F(BufferedFileTest, ReadAheadOverDirtyBlocksNeverReturnsBytesOlderThanTheFlush) {
    struct Case {
        const char* name;
        int32_t start, direction;
        int32_t dirty[4];
    } cases[] = {
        {"forward", 1, READ_DIRECTION_FORWARD, {2, 3, 4, 5}},
        {"backward", 8, READ_DIRECTION_BACKWARD, {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MakeFile(8, true, 4);
        for (int32_t n : c.dirty) file->Fill(n, uint8_t(10 * n));
        ASSERT_EQ(file->BufferCount(), 4);
        auto expected = [&](int32_t n) {
            return std::find(std::begin(c.dirty), std::end(c.dirty), n) != std::end(c.dirty) ? 10 * n : n;
        };
        TFakeCursor cursor(*file);
        cursor.readAhead = 8;
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file->GetBuffer(&cursor, 0, c.start, true, c.direction, buffer));
        file->PutBuffer(buffer);
        for (int32_t n = 1; n <= 8; ++n) {
            const TBuffer* cached = file->FindCachedBuffer(n);
            if (cached) {
                EXPECT_EQ(cached->Buffer()[63], expected(n)) << "cached " << n;
            }
        }
        for (int32_t n = 1; n <= 8; ++n) EXPECT_EQ(file->TagOf(n), expected(n)) << "read " << n;
        // What the disk holds agrees, and a later flush writes nothing older back.
        file->Fill(1, 1);
        file->FlushBuffers();
        file->FreeBuffers();
        for (int32_t n = 1; n <= 8; ++n) EXPECT_EQ(file->TagOf(n), expected(n)) << "on disk " << n;
    }
}

TEST_F(BufferedFileTest, FlushWritesRunsOfConsecutiveBlocks) {
    auto file = MakeFile(10, false, 16);
    for (int32_t n : {3, 4, 5, 9}) file->Fill(n, uint8_t(100 + n));
    int32_t writes = file->Writes();
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->Writes(), writes + 2);
    EXPECT_FALSE(file->FlushBuffers());
    file->FreeBuffers();
    for (int32_t n = 1; n <= 10; ++n) EXPECT_EQ(file->TagOf(n), (n >= 3 && n <= 5) || n == 9 ? 100 + n : n);
}

TEST_F(BufferedFileTest, ExclusiveFlushLeavesHeldBuffersForLater) {
    auto file = MakeFile(0, true, 16);
    for (int32_t n = 1; n <= 3; ++n) file->Fill(n, uint8_t(n));
    TBuffer* held = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, held));
    int32_t writes = file->Writes();
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->Writes(), writes + 2);  // [1] and [3]; 2 is held
    EXPECT_TRUE(held->IsDirty());
    file->PutBuffer(held);
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->Writes(), writes + 3);
    EXPECT_FALSE(file->FlushBuffers());
    file->FreeBuffers();
    for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(file->TagOf(n), n);
}

TEST_F(BufferedFileTest, DirtyBufferIsQueuedOnce) {
    auto file = MakeFile(2, false, 8);
    TBuffer* buffer = nullptr;
    file->GetBuffer(nullptr, 0, 1, false, 0, buffer);
    buffer->SetIsDirty(true);
    file->PutBuffer(buffer);
    file->GetBuffer(nullptr, 0, 1, false, 0, buffer);
    file->PutBuffer(buffer);
    EXPECT_EQ(file->WriteQueueLength(), 1);
    // Flushing while a queued buffer is held breaks the callers' rule.
    file->GetBuffer(nullptr, 0, 1, false, 0, buffer);
    EXPECT_EQ(ErrorOf([&] { file->FlushBuffers(); }), QUARRY_FILECORRUPT);
    file->PutBuffer(buffer);
    EXPECT_TRUE(file->FlushBuffers());
}

TEST_F(BufferedFileTest, ChangeDetectionOnAMissDropsTheCache) {
    auto writer = MakeFile(4, false, 8);
    TFakeTable readerTable;
    TBlockFile reader(&readerTable, "Memory/blocks.dat", true, false, 8);
    reader.Open();
    TFakeCursor cursor(reader);
    EXPECT_EQ(reader.TagOf(1, &cursor), 1);

    writer->Fill(1, 77);
    writer->FlushBuffers();
    writer->WriteHeader(true);

    EXPECT_EQ(reader.TagOf(1, &cursor), 1);  // a hit asks nothing
    TBuffer* buffer = nullptr;
    EXPECT_FALSE(reader.GetBuffer(&cursor, 0, 2, false, 0, buffer));  // the miss finds the change
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(reader.BufferCount(), 0);
    EXPECT_EQ(reader.TagOf(1, &cursor), 77);

    // Strict change detection takes the locks elsewhere: the cache asks nothing.
    readerTable.Strict = true;
    int calls = cursor.lockCalls;
    EXPECT_EQ(reader.TagOf(3, &cursor), 3);
    EXPECT_EQ(cursor.lockCalls, calls);
}

TEST_F(BufferedFileTest, ShortReadIsAnErrorUnlessBlocksMayWaitInTheCache) {
    auto file = MakeFile(2, false, 8);
    file->IncIOBlocksUsed();  // the header claims a block the file does not hold
    file->FreeBuffers();
    TBuffer* buffer = nullptr;
    table.Written = false;
    EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, 3, false, 0, buffer); }), QUARRY_READERR);
    // In a transaction of a table written to, appended blocks may not be on disk:
    // the read is accepted and the block not found is the corruption error.
    table.Written = true;
    table.Transaction = true;
    EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, 3, false, 0, buffer); }), QUARRY_FILECORRUPT);
}

// A write that fails (here: the file-size limit of the process, as a full disk
// would) raises 9218, and the buffers that did not reach the file stay dirty and
// queued: the next flush writes them.
TEST_F(BufferedFileTest, FailedWriteKeepsTheDataDirtyForTheNextFlush) {
    testsupport::TempDir dir;
    TBlockFile file(&table, dir.File("limited.dat"), false, false, 16);
    file.Create();
    for (int32_t n = 1; n <= 3; ++n) file.Fill(n, uint8_t(n));
    file.FlushBuffers();
    file.WriteHeader(true);

    file.Fill(2, 22);  // released first: its own run, inside the limit
    // Blocks 4 to 7 appended, released in the order 6, 4, 5, 7: the runs are
    // [2] [6] [4 5] [7], and the write of 6 is the first beyond the limit.
    TBuffer* appended[4] = {};
    for (int32_t n = 4; n <= 7; ++n) {
        ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, appended[n - 4]));
        std::memset(appended[n - 4]->Buffer(), n * 11, 64);
        std::memcpy(appended[n - 4]->Buffer(), &n, 4);
        appended[n - 4]->SetIsDirty(true);
    }
    for (int32_t n : {6, 4, 5, 7}) file.PutBuffer(appended[n - 4]);

    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 512 + 4 * 64;
    setrlimit(RLIMIT_FSIZE, &limited);
    uint16_t code = ErrorOf([&] { file.FlushBuffers(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(code, QUARRY_WRITEERR);
    EXPECT_FALSE(file.FindCachedBuffer(2)->IsDirty());  // its run was written
    for (int32_t n : {4, 5, 6, 7}) {
        EXPECT_TRUE(file.FindCachedBuffer(n)->IsDirty()) << n;
        EXPECT_TRUE(file.FindCachedBuffer(n)->WriteFlag()) << n;
    }
    EXPECT_EQ(file.WriteQueueLength(), 4);
    EXPECT_TRUE(file.FlushBuffers());
    file.WriteHeader(true);
    file.FreeBuffers();
    const uint8_t expected[] = {1, 22, 3, 44, 55, 66, 77};
    for (int32_t n = 1; n <= 7; ++n) EXPECT_EQ(file.TagOf(n), expected[n - 1]) << n;
}

TEST_F(BufferedFileTest, ClearHeaderEmptiesTheFileAfterTheHeader) {
    auto file = MakeFile(5, false, 8);
    table.Written = false;
    file->ClearHeader();
    EXPECT_EQ(file->GetSize(), 512);
    EXPECT_TRUE(table.Written);
}

TEST(BufferTest, ReadKeepsHeldDirtyAndMarkedBuffers) {
    TQuarryEngineInstance instance;
    TFakeTable table;
    TBlockFile file(&table, "Memory/b.dat", true, false, 4);
    TBuffer buffer(&file);
    EXPECT_EQ(buffer.Size(), 64);
    uint8_t disk[64];
    std::memset(disk, 5, sizeof disk);
    buffer.Read(disk);
    EXPECT_EQ(buffer.Buffer()[10], 5);
    std::memset(disk, 6, sizeof disk);
    buffer.SetReadFlag(true);
    buffer.Read(disk);  // marked: skips this refresh only
    EXPECT_EQ(buffer.Buffer()[10], 5);
    EXPECT_FALSE(buffer.ReadFlag());
    buffer.IncUseCount();
    buffer.Read(disk);
    EXPECT_EQ(buffer.Buffer()[10], 5);
    buffer.DecUseCount();
    buffer.DecUseCount();  // never below 0
    EXPECT_EQ(buffer.UseCount(), 0);
    buffer.SetIsDirty(true);
    buffer.Read(disk);
    EXPECT_EQ(buffer.Buffer()[10], 5);
    buffer.SetIsDirty(false);
    buffer.Read(disk);
    EXPECT_EQ(buffer.Buffer()[10], 6);
    buffer.SetSize(100);
    EXPECT_EQ(buffer.Size(), 100);
    EXPECT_EQ(buffer.Buffer()[99], 0);
    buffer.SetSize(10);
    EXPECT_EQ(buffer.Buffer()[50], 6);  // the memory never shrinks
}

}  // namespace
}  // namespace quarry
