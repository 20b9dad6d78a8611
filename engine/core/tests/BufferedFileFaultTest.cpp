// The cache on a file system that fails: whichever write of a flush fails, the
// buffers that did not reach the file stay dirty and queued, and the next
// flush writes them; a full disk does the same. Enciphered blocks, which a
// flush gathers from several runs and enciphers together, as well as plain.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/Buffer.h"
#include "engine/core/tests/BlockFileFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

using testing_cache::TBlockFile;
using testing_cache::TFakeTable;
using testing_cache::TXorCipher;

uint16_t FlushError(TBlockFile& file) {
    try {
        file.FlushBuffers();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Blocks 1 to 3 on disk; then block 2 changed and blocks 4 to 7 appended and
// released in the order 6, 4, 5, 7: the flush writes the runs [2] [4 5 6 7]
// or as the cache groups them; what matters is which blocks reached the file.
void Prepare(TBlockFile& file) {
    file.Create();
    for (int32_t n = 1; n <= 3; ++n) file.Fill(n, uint8_t(n));
    file.FlushBuffers();
    file.WriteHeader(true);
    file.Fill(2, 22);
    TBuffer* appended[4] = {};
    for (int32_t n = 4; n <= 7; ++n) {
        ASSERT_TRUE(file.GetBuffer(nullptr, 0, n, false, 0, appended[n - 4]));
        std::memset(appended[n - 4]->Buffer(), n * 11, 64);
        std::memcpy(appended[n - 4]->Buffer(), &n, 4);
        appended[n - 4]->SetIsDirty(true);
    }
    for (int32_t n : {6, 4, 5, 7}) file.PutBuffer(appended[n - 4]);
}

void ExpectAllWritten(TBlockFile& file) {
    file.WriteHeader(true);
    file.FreeBuffers();
    const uint8_t expected[] = {1, 22, 3, 44, 55, 66, 77};
    for (int32_t n = 1; n <= 7; ++n) EXPECT_EQ(file.TagOf(n), expected[n - 1]) << n;
}

}  // namespace

TEST(BufferedFileFaults, FailedWriteAtAnyPointKeepsTheRestDirty) {
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    testsupport::TempDir dir;
    TXorCipher cipher;
    for (ITableCipher* withCipher : {static_cast<ITableCipher*>(nullptr), static_cast<ITableCipher*>(&cipher)}) {
    SCOPED_TRACE(withCipher ? "enciphered" : "plain");
    const std::string kind = withCipher ? "x" : "p";
    // The writes one flush makes.
    int writes = 0;
    {
        TFakeTable table;
        os::TFaultFileSystemScope fs;
        TBlockFile file(&table, dir.File(kind + "count.dat"), false, false, 16);
        file.SetCipher(withCipher);
        Prepare(file);
        const int before = fs->Calls(os::TFaultOp::Write);
        file.FlushBuffers();
        writes = fs->Calls(os::TFaultOp::Write) - before;
    }
    ASSERT_GT(writes, 1);
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        TFakeTable table;
        os::TFaultFileSystemScope fs;
        TBlockFile file(&table, dir.File(kind + "f" + std::to_string(n) + ".dat"), false, false, 16);
        file.SetCipher(withCipher);
        Prepare(file);
        fs->FailNth(os::TFaultOp::Write, n);
        EXPECT_EQ(FlushError(file), QUARRY_WRITEERR);
        int dirty = 0;
        for (int32_t b = 1; b <= 7; ++b)
            if (TBuffer* buffer = file.FindCachedBuffer(b); buffer != nullptr && buffer->IsDirty()) {
                EXPECT_TRUE(buffer->WriteFlag()) << b;  // and still queued
                ++dirty;
            }
        EXPECT_GT(dirty, 0);
        EXPECT_EQ(file.WriteQueueLength(), dirty);
        EXPECT_TRUE(file.FlushBuffers());
        EXPECT_EQ(file.WriteQueueLength(), 0);
        ExpectAllWritten(file);
    }
    }
}

TEST(BufferedFileFaults, FullDiskKeepsTheAppendedBlocksDirty) {
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    testsupport::TempDir dir;
    TFakeTable table;
    os::TFaultFileSystemScope fs;
    TBlockFile file(&table, dir.File("full.dat"), false, false, 16);
    Prepare(file);
    fs->SetDiskFull(true);
    EXPECT_EQ(FlushError(file), QUARRY_WRITEERR);
    for (int32_t n = 4; n <= 7; ++n) EXPECT_TRUE(file.FindCachedBuffer(n)->IsDirty()) << n;
    fs->SetDiskFull(false);
    EXPECT_TRUE(file.FlushBuffers());
    ExpectAllWritten(file);
}

}  // namespace quarry
