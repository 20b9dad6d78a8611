// The buffer cache between two real processes: the second process is this test
// executable again, run with --gtest_filter on BufferedFileChild.Run and told its
// part through the environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/core/files/Buffer.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tests/BlockFileFixture.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

using testing_cache::TBlockFile;
using testing_cache::TFakeCursor;
using testing_cache::TFakeTable;

// Both processes run this same executable, so the count the child writes is the count the parent
// expects.
constexpr int32_t FlushedBlocks = 20;

testsupport::CommandResult RunChild(const std::string& part, const std::string& fileName) {
    return testsupport::RunSelf("BufferedFileChild.Run", {{"QUARRY_CACHE_CHILD", part}, {"QUARRY_CACHE_FILE", fileName}});
}

// The second process's part; skipped in an ordinary run.
TEST(BufferedFileChild, Run) {
    const char* part = std::getenv("QUARRY_CACHE_CHILD");
    const char* fileName = std::getenv("QUARRY_CACHE_FILE");
    if (!part || !fileName) GTEST_SKIP() << "run by the two-process tests only";
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TFakeTable table;
    // The parent's handle is a separate TBlockFile in another process; the two share only the
    // file, never buffers.
    TBlockFile file(&table, fileName, false, false, 8);
    if (std::string(part) == "change") {
        file.Open();
        file.Fill(1, 77);
        file.FlushBuffers();
        // Forced, because changing an existing block leaves the header clean and an unforced call
        // would write nothing. The raised stamp is what the parent's cursor compares, and it goes
        // out after the block it announces.
        file.WriteHeader(true);
        return;
    }
    if (std::string(part) == "killed") {
        file.Create();
        for (int32_t n = 1; n <= FlushedBlocks; ++n) file.Fill(n, uint8_t(n));
        file.FlushBuffers();
        file.WriteHeader(true);
        // Changes after the flush wait in the cache when the process dies.
        for (int32_t n = FlushedBlocks + 1; n <= FlushedBlocks + 5; ++n) file.Fill(n, uint8_t(n));
        // Block 3 is already on the file with tag 3. The parent must find 3 there, not 203.
        file.Fill(3, 203);
        ::kill(::getpid(), SIGKILL);
    }
    FAIL() << "unknown part " << part;
}

class BufferedFileProcessTest : public ::testing::Test {
protected:
    // The engine is set up before a test body opens any file. Files are locals of the bodies, so
    // they close before the table, directory and engine they use are destroyed.
    BufferedFileProcessTest() { instance.Engine().Initialize("quarry.lck"); }
    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
    TFakeTable table;
};

TEST_F(BufferedFileProcessTest, ChangeByAnotherProcessIsDetectedOnAMiss) {
    std::string name = dir.File("shared.dat");
    {
        TBlockFile maker(&table, name, false, false, 8);
        maker.Create();
        for (int32_t n = 1; n <= 4; ++n) maker.Fill(n, uint8_t(n));
        maker.FlushBuffers();
        maker.WriteHeader(true);
    }
    TBlockFile reader(&table, name, false, false, 8);
    reader.Open();
    TFakeCursor cursor(reader);
    // Caches block 1 with the old stamp held, which sets up the stale hit below.
    ASSERT_EQ(reader.TagOf(1, &cursor), 1);

    auto child = RunChild("change", name);
    ASSERT_EQ(child.exitCode, 0) << child.output;

    EXPECT_EQ(reader.TagOf(1, &cursor), 1);  // cached: a hit does not look
    TBuffer* buffer = nullptr;
    // Called directly because TagOf repeats until it succeeds and would hide the refusal. The miss
    // makes the cursor read the header, see another stamp and free the buffers.
    EXPECT_FALSE(reader.GetBuffer(&cursor, 0, 2, false, 0, buffer));
    EXPECT_EQ(reader.BufferCount(), 0);
    // The check has already taken over the new stamp, so this miss finds no change and reads block
    // 1 afresh.
    EXPECT_EQ(reader.TagOf(1, &cursor), 77);
    EXPECT_EQ(reader.TagOf(2, &cursor), 2);
}

TEST_F(BufferedFileProcessTest, FlushedBlocksSurviveTheWriterBeingKilled) {
    std::string name = dir.File("killed.dat");
    auto child = RunChild("killed", name);
    // A failed assertion in the child also gives a nonzero code, so the next check rules out a
    // misnamed part.
    ASSERT_NE(child.exitCode, 0) << "the writer was to die: " << child.output;
    EXPECT_EQ(child.output.find("unknown part"), std::string::npos) << child.output;

    TBlockFile reader(&table, name, false, false, 8);
    reader.Open();
    // The header was last written at 20 blocks, so the five filled later are not counted.
    EXPECT_EQ(reader.IOBlocksUsed(), FlushedBlocks);
    // 512 + 20 * 64 = 1792 bytes: none of the later blocks reached the file.
    EXPECT_EQ(reader.GetSize(), 512 + FlushedBlocks * 64);
    for (int32_t n = 1; n <= FlushedBlocks; ++n) EXPECT_EQ(reader.TagOf(n), n) << n;
}

}  // namespace
}  // namespace quarry
