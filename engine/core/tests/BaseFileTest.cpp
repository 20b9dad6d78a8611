#include "engine/core/files/BaseFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/files/LockList.h"
#include "engine/core/files/MemoryFile.h"
#include "engine/core/files/PhysicalFile.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + i / 251);
    return bytes;
}

class MemoryFileTest : public ::testing::Test {
protected:
    TQuarryEngineInstance instance;
    TMemoryFile file{&instance.Engine(), "Memory/test.dat"};
};

TEST_F(MemoryFileTest, HandlesHaveTheirOwnPositions) {
    int32_t a = file.CreateNew();
    int32_t b = file.Open();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    auto bytes = Pattern(300);
    ASSERT_EQ(file.Write(a, bytes.data(), 300), 300);
    uint8_t buffer[10];
    EXPECT_EQ(file.Read(b, buffer, 10), 10);
    EXPECT_EQ(std::memcmp(buffer, bytes.data(), 10), 0);
    EXPECT_EQ(file.Seek(a, SEEK_ORIGIN_CURRENT, 0), 300);
    EXPECT_EQ(file.Seek(b, SEEK_ORIGIN_CURRENT, 0), 10);
    EXPECT_EQ(file.UseCount(), 2);
    file.Close(a);
    file.Close(a);  // a handle already closed changes nothing
    EXPECT_EQ(file.UseCount(), 1);
    EXPECT_EQ(file.Read(a, buffer, 10), 0);
    EXPECT_EQ(file.Open(), b + 1);  // numbers are never reused
}

TEST_F(MemoryFileTest, ReadsStopAtTheEndAndSeekFromTheEnd) {
    int32_t h = file.CreateNew();
    auto bytes = Pattern(1000);
    file.Write(h, bytes.data(), 1000);
    EXPECT_EQ(file.Seek(h, SEEK_ORIGIN_END, -24), 976);
    uint8_t buffer[100];
    EXPECT_EQ(file.Read(h, buffer, 100), 24);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 976, 24), 0);
    EXPECT_EQ(file.Read(h, buffer, 100), 0);
    file.Seek(h, SEEK_ORIGIN_START, 2000);
    EXPECT_EQ(file.Read(h, buffer, 100), 0);
    file.Seek(h, SEEK_ORIGIN_START, -1);
    EXPECT_EQ(file.Read(h, buffer, 100), 0);
    file.Seek(h, SEEK_ORIGIN_START, 5);
    EXPECT_EQ(file.Seek(h, 7, 100), 5);  // an unknown origin leaves the position
}

TEST_F(MemoryFileTest, BytesCrossChunkBoundaries) {
    int32_t h = file.CreateNew();
    auto bytes = Pattern(200000, 3);
    file.Seek(h, SEEK_ORIGIN_START, 65530);
    ASSERT_EQ(file.Write(h, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    EXPECT_EQ(file.FileSize(), 65530 + 200000);
    EXPECT_EQ(file.FileBufferSize(), 5 * 65536);
    std::vector<uint8_t> back(bytes.size());
    file.Seek(h, SEEK_ORIGIN_START, 65530);
    ASSERT_EQ(file.Read(h, back.data(), int32_t(back.size())), int32_t(back.size()));
    EXPECT_EQ(back, bytes);
    std::vector<uint8_t> gap(65530, 0xFF);
    file.Seek(h, SEEK_ORIGIN_START, 0);
    file.Read(h, gap.data(), 65530);
    EXPECT_EQ(gap, std::vector<uint8_t>(65530, 0));
}

TEST_F(MemoryFileTest, AFileMadeFromChunksAnotherFileGaveBackReadsZerosWhereNothingWasWritten) {
    {
        TMemoryFile earlier{&instance.Engine(), "Memory/earlier.dat"};
        int32_t h = earlier.CreateNew();
        auto bytes = Pattern(4 * 65536, 5);
        earlier.Write(h, bytes.data(), int32_t(bytes.size()));
    }  // its chunks go back for reuse
    int32_t h = file.CreateNew();
    file.Seek(h, SEEK_ORIGIN_START, 70000);  // a gap across a chunk boundary
    uint8_t one = 0x5A;
    file.Write(h, &one, 1);
    file.Seek(h, SEEK_ORIGIN_START, 140000);
    file.Write(h, nullptr, 0);  // growing without a write
    std::vector<uint8_t> back(140000, 0xFF);
    file.Seek(h, SEEK_ORIGIN_START, 0);
    ASSERT_EQ(file.Read(h, back.data(), int32_t(back.size())), 140000);
    EXPECT_EQ(back[70000], 0x5A);
    back[70000] = 0;
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MemoryFileTest, TruncationCutsAndGrowingAgainReadsZeros) {
    int32_t h = file.CreateNew();
    auto bytes = Pattern(300000, 9);
    file.Write(h, bytes.data(), int32_t(bytes.size()));
    file.Seek(h, SEEK_ORIGIN_START, 100);
    EXPECT_EQ(file.Write(h, nullptr, 0), 0);
    EXPECT_EQ(file.FileSize(), 100);
    uint8_t one;
    EXPECT_EQ(file.Read(h, &one, 1), 0);
    // Grow past the old bytes two ways: a zero-length write far out, then a write
    // beyond the end that leaves a gap. Everything after byte 100 reads as zero.
    file.Seek(h, SEEK_ORIGIN_START, 150000);
    file.Write(h, nullptr, 0);
    file.Seek(h, SEEK_ORIGIN_START, 250000);
    uint8_t tail = 0xAB;
    file.Write(h, &tail, 1);
    std::vector<uint8_t> back(250001);
    file.Seek(h, SEEK_ORIGIN_START, 0);
    ASSERT_EQ(file.Read(h, back.data(), int32_t(back.size())), 250001);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 100, bytes.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + 100, back.begin() + 250000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(back[250000], 0xAB);
    file.Seek(h, SEEK_ORIGIN_START, 0);
    file.Write(h, nullptr, 0);
    EXPECT_EQ(file.FileBufferSize(), 0);  // truncating to nothing frees the chunks
}

TEST_F(MemoryFileTest, LockListRefusesOverlapsAndAllowsNeighbours) {
    struct Case {
        int64_t offset, length;
        bool locks;
    };
    const Case cases[] = {
        {10, 5, true}, {10, 5, false}, {12, 1, false}, {15, 1, true}, {9, 1, true},
        {5, 5, false},  // 5..9 overlaps 9
        {0, 5, true},   {100, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(file.Lock(c.offset, c.length), c.locks) << c.offset << "+" << c.length;
    EXPECT_FALSE(file.Unlock(11, 1));  // only the exact offset releases
    EXPECT_TRUE(file.Unlock(10, 999));  // the length is not compared
    EXPECT_TRUE(file.Lock(11, 3));
    EXPECT_FALSE(file.Unlock(10, 5));
}

TEST_F(MemoryFileTest, SpanReleasesTheRangesWhollyInsideOrNothing) {
    struct Case {
        int64_t offset, length;
        bool releases;
    };
    // Held: 10..14, 20, 21, 30..31.
    const Case cases[] = {
        {0, 10, false},   // holds none
        {11, 10, false},  // cuts through 10..14 at the bottom
        {29, 2, false},   // cuts through 30..31 at the top
        {15, 5, false},   // the gap only
        {20, 0, false},
        {15, 7, true},    // 20 and 21, the gap around them ignored
        {0, 100, true},   // the rest at once
    };
    ASSERT_TRUE(file.Lock(10, 5));
    ASSERT_TRUE(file.Lock(20, 1));
    ASSERT_TRUE(file.Lock(21, 1));
    ASSERT_TRUE(file.Lock(30, 2));
    for (const Case& c : cases)
        EXPECT_EQ(file.UnlockSpan(c.offset, c.length), c.releases) << c.offset << "+" << c.length;
    for (int64_t offset : {10, 20, 21, 30}) EXPECT_FALSE(file.Unlock(offset, 1)) << offset;
    EXPECT_TRUE(file.Lock(0, 100));  // nothing is left held
}

// A transaction of n records locks the bytes Top - 1 .. Top - n one below the
// other and gives them back in the order of the records: one at a time where
// the records are scattered, as one span for a run. Every such lock and
// release takes a few comparisons however many are held; a lock in the middle
// of the held ranges takes a number that grows with their logarithm.
TEST(LockListTest, TransactionLocksCostTheSameAtAnySize) {
    constexpr int64_t Top = int64_t(1) << 40;
    auto stepsPerLock = [](int64_t n) {
        TLockList list;
        for (int64_t record = 1; record <= n; ++record) EXPECT_TRUE(list.Lock(Top - record, 1)) << record;
        EXPECT_EQ(list.Count(), size_t(n));
        // Every other record alone, then the rest as spans of two.
        for (int64_t record = 1; record <= n; record += 2) EXPECT_TRUE(list.Unlock(Top - record)) << record;
        for (int64_t record = 2; record + 2 <= n; record += 4)
            EXPECT_TRUE(list.UnlockSpan(Top - record - 2, 3)) << record;  // record + 2 and record
        for (int64_t record = 2; record <= n; record += 2) list.Unlock(Top - record);
        EXPECT_EQ(list.Count(), 0u);
        return double(list.Steps()) / double(n);
    };
    const double small = stepsPerLock(1000), large = stepsPerLock(100000);
    EXPECT_LT(large, 12.0) << large;
    EXPECT_LT(large, small * 1.5) << small << " steps a lock for 1,000, " << large << " for 100,000";

    // Ranges placed in the middle of those held: logarithmic, not linear.
    TLockList list;
    constexpr int64_t n = 100000;
    for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(list.Lock((i * 7919) % n * 2, 1));
    for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(list.Unlock((i * 104729) % n * 2));
    EXPECT_LT(double(list.Steps()) / double(2 * n), 3.0 * 17 + 8);  // 17 = log2 of 100,000, rounded up
}

class PhysicalFileTest : public ::testing::Test {
protected:
    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
};

TEST_F(PhysicalFileTest, MissingFileGivesNotFound) {
    TPhysicalFile file(&instance.Engine(), dir.File("missing.dat"));
    EXPECT_EQ(file.Open(), -11010);
    EXPECT_EQ(file.UseCount(), 0);
}

TEST_F(PhysicalFileTest, HandlesShareOneDescriptorThatTheLastCloseCloses) {
    testsupport::WriteFileText(dir.File("a.dat"), "0123456789");
    TPhysicalFile file(&instance.Engine(), dir.File("a.dat"));
    int32_t a = file.Open();
    ASSERT_GT(a, 0);
    EXPECT_TRUE(file.IsPhysicallyOpen());
    // The second open does not touch the disk: it works with the file gone.
    ::unlink(dir.File("a.dat").c_str());
    int32_t b = file.Open();
    ASSERT_GT(b, a);
    char buffer[4] = {};
    file.Seek(a, SEEK_ORIGIN_START, 2);
    EXPECT_EQ(file.Read(b, buffer, 3), 3);  // one shared position
    EXPECT_STREQ(buffer, "234");
    EXPECT_EQ(file.GetFileSize(), 10);
    file.Close(a);
    EXPECT_TRUE(file.IsPhysicallyOpen());
    file.Close(b);
    EXPECT_FALSE(file.IsPhysicallyOpen());
    EXPECT_EQ(file.Open(), -11010);  // reopened from the disk, where it is gone now
}

TEST_F(PhysicalFileTest, CreateWriteTruncateAndRead) {
    TPhysicalFile file(&instance.Engine(), dir.File("b.dat"));
    int32_t h = file.CreateNew();
    ASSERT_GT(h, 0);
    auto bytes = Pattern(5000);
    EXPECT_EQ(file.Write(h, bytes.data(), 5000), 5000);
    file.Seek(h, SEEK_ORIGIN_START, 1000);
    EXPECT_EQ(file.Write(h, nullptr, 0), 0);
    EXPECT_TRUE(file.Flush(h));
    file.Close(h);
    auto onDisk = testsupport::ReadFileBytes(dir.File("b.dat"));
    ASSERT_EQ(onDisk.size(), 1000u);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), bytes.begin()));
}

TEST_F(PhysicalFileTest, ReadOnlyMarkAndRefusedWriteAccess) {
    testsupport::WriteFileText(dir.File("marked.dat"), "x");
    ::chmod(dir.File("marked.dat").c_str(), 0444);
    TPhysicalFile marked(&instance.Engine(), dir.File("marked.dat"));
    int32_t h = marked.Open();
    ASSERT_GT(h, 0);
    EXPECT_TRUE(marked.ReadOnly());
    EXPECT_TRUE(marked.MarkedReadOnly());
    EXPECT_EQ(marked.Write(h, "y", 1), -1);  // a read-only handle refuses writes
    marked.Close(h);

    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not refuse anything to root";
    testsupport::WriteFileText(dir.File("refusing.dat"), "x");
    ::chmod(dir.File("refusing.dat").c_str(), 0402);  // write bits only for others
    TPhysicalFile refusing(&instance.Engine(), dir.File("refusing.dat"));
    h = refusing.Open();
    ASSERT_GT(h, 0);
    EXPECT_TRUE(refusing.ReadOnly());
    EXPECT_FALSE(refusing.MarkedReadOnly());
}

}  // namespace
}  // namespace quarry
