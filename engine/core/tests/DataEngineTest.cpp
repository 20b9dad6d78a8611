/*
 * Checks an engine object from its defaults through Initialize and Reset. Initialize takes the
 * lock file name and works out the size limits and lock positions; Reset undoes that and drops the
 * sessions but keeps the settings. Tests of settings, limits and signatures use a bare
 * TDataEngine, while those that look at CurrentDataEngine go through a TQuarryEngineInstance,
 * which makes its engine the current one.
 */
#include "engine/core/engine/DataEngine.h"

#include <gtest/gtest.h>

#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineInstance.h"

namespace quarry {
namespace {

TEST(DataEngineTest, NewEngineHasTheDefaults) {
    TDataEngine engine;
    EXPECT_FALSE(engine.Initialized());
    EXPECT_FALSE(engine.IsServer());
    EXPECT_EQ(engine.LockFileName(), "quarry.lck");
    EXPECT_EQ(engine.DataExtension(), ".dat");
    EXPECT_EQ(engine.IndexExtension(), ".idx");
    EXPECT_EQ(engine.BlobExtension(), ".blb");
    EXPECT_EQ(engine.DataBackupExtension(), ".dbk");
    EXPECT_EQ(engine.IndexBackupExtension(), ".ibk");
    EXPECT_EQ(engine.BlobBackupExtension(), ".bbk");
    EXPECT_EQ(engine.DataUpgradeExtension(), ".dup");
    EXPECT_EQ(engine.IndexUpgradeExtension(), ".iup");
    EXPECT_EQ(engine.BlobUpgradeExtension(), ".bup");
    EXPECT_EQ(engine.DataTempExtension(), ".dat");
    EXPECT_EQ(engine.IndexTempExtension(), ".idx");
    EXPECT_EQ(engine.BlobTempExtension(), ".blb");
    EXPECT_FALSE(engine.TempTablesInDataDirectory());
    EXPECT_EQ(engine.MaxDataBufferSize(), 32768);
    EXPECT_EQ(engine.MaxDataBufferCount(), 8192);
    EXPECT_EQ(engine.MaxIndexBufferSize(), 65536);
    EXPECT_EQ(engine.MaxIndexBufferCount(), 8192);
    EXPECT_EQ(engine.MaxBlobBufferSize(), 32768);
    EXPECT_EQ(engine.MaxBlobBufferCount(), 8192);
    EXPECT_EQ(engine.FilterIndexThreshhold(), 1);
    EXPECT_EQ(engine.ReadLockWaitTime(), 3);
    EXPECT_EQ(engine.ReadLockRetries(), 32768);
    EXPECT_EQ(engine.WriteLockWaitTime(), 3);
    EXPECT_EQ(engine.WriteLockRetries(), 32768);
    EXPECT_EQ(engine.TransLockWaitTime(), 3);
    EXPECT_EQ(engine.TransLockRetries(), 32768);
    EXPECT_EQ(engine.MaxReadLockCount(), 100);
    EXPECT_FALSE(engine.LargeFileSupport());
    EXPECT_EQ(engine.Signature(), DefaultSignatureText);
    // Limits and lock positions are 0 until Initialize has run, so code that reads them earlier
    // gets a zero and no error.
    EXPECT_EQ(engine.MaximumFileSize(), 0);
    EXPECT_EQ(engine.MaximumNumRecords(), 0);
    EXPECT_EQ(engine.TransLockByte(), 0);
    EXPECT_EQ(engine.SemaphoreLockByte(), 0);
}

TEST(DataEngineTest, InitializeComputesLimitsAndLockMap) {
    // The positions are tied together by subtraction. In the small case 0xFFFFFFFF less the file
    // lock range 0xFFFF is 0xFFFF0000, that less the transaction range 4096 is 0xFFFEF000, and
    // 0xFFFFFFFF less 200000000 records is the semaphore position 0xF4143DFF. The large case takes
    // the same steps down from the highest signed 64-bit value. Each position lies above the
    // maximum file size of its row.
    struct Expected {
        bool large;
        int64_t maxFile, fileLock, transLock, readLock, semaphore;
        int32_t maxRecords;
    };
    for (const Expected& x : {Expected{false, 4000000000LL, 0xFFFFFFFFLL, 0xFFFF0000LL, 0xFFFEF000LL, 0xF4143DFFLL, 200000000},
                              Expected{true, 128000000000LL, 0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFF0000LL,
                                       0x7FFFFFFFFFFEF000LL, 0x7FFFFFFFC46535FFLL, 1000000000}}) {
        TDataEngine engine;
        // Large file support has to be chosen before Initialize, which picks the limits and the
        // lock map by it.
        engine.SetLargeFileSupport(x.large);
        engine.Initialize("other.lck");
        EXPECT_TRUE(engine.Initialized());
        EXPECT_EQ(engine.LockFileName(), "other.lck");
        EXPECT_EQ(engine.MaximumFileSize(), x.maxFile);
        EXPECT_EQ(engine.MaximumNumRecords(), x.maxRecords);
        EXPECT_EQ(engine.FileLockByte(), x.fileLock);
        EXPECT_EQ(engine.RecordLockByte(), x.fileLock);
        EXPECT_EQ(engine.TransLockByte(), x.transLock);
        EXPECT_EQ(engine.ReadLockByte(), x.readLock);
        EXPECT_EQ(engine.WriteLockByte(), x.readLock);
        EXPECT_EQ(engine.TransWriteLockByte(), x.readLock);
        EXPECT_EQ(engine.SemaphoreLockByte(), x.semaphore);
        EXPECT_EQ(engine.TransWriteLockRange(), 268431360);
        // The record range equals the record limit, which leaves one lock position for each
        // possible record.
        EXPECT_EQ(engine.RecordLockRange(), x.maxRecords);
        EXPECT_EQ(engine.SemaphoreLockRange(), 1024);
        EXPECT_EQ(engine.FileLockRange(), 0xFFFF);
        EXPECT_EQ(engine.TransLockRange(), 4096);
    }
}

TEST(DataEngineTest, SignatureDigestFollowsTheText) {
    TDataEngine engine;
    EXPECT_TRUE(MD5Equal(engine.SignatureDigest(), MD5Digest(std::string(DefaultSignatureText))));
    engine.SetSignature("my own signature");
    EXPECT_TRUE(MD5Equal(engine.SignatureDigest(), MD5Digest(std::string("my own signature"))));
    EXPECT_TRUE(engine.AcceptsSignatureDigest(MD5Digest(std::string("my own signature"))));
    // A custom signature does not shut out the default one: both digests are accepted, and that of
    // another text is refused.
    EXPECT_TRUE(engine.AcceptsSignatureDigest(MD5Digest(std::string(DefaultSignatureText))));
    EXPECT_FALSE(engine.AcceptsSignatureDigest(MD5Digest(std::string("someone else's"))));
    engine.SetSignature("");
    EXPECT_EQ(MD5DigestToStr(engine.SignatureDigest()), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(DataEngineTest, SessionsAreOwnedAndResetClearsThem) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    EXPECT_EQ(CurrentDataEngine(), &engine);
    // Differs from the default 32768, so that the check after Reset can tell a kept setting from a
    // restored default.
    engine.SetMaxDataBufferSize(4096);
    engine.Initialize("quarry.lck");
    TDataSession* first = engine.StartDataSession();
    TDataSession* second = engine.StartDataSession();
    ASSERT_EQ(engine.DataSessionCount(), 2u);
    EXPECT_EQ(engine.DataSession(0), first);
    EXPECT_EQ(engine.DataSession(1), second);
    engine.CloseDataSession(first);
    EXPECT_EQ(engine.DataSessionCount(), 1u);
    engine.CloseDataSession(first);  // no longer in the list: left alone
    EXPECT_EQ(engine.DataSessionCount(), 1u);
    // The second session is still open here; Reset removes it together with the initialized state.
    engine.Reset();
    EXPECT_FALSE(engine.Initialized());
    EXPECT_EQ(engine.DataSessionCount(), 0u);
    engine.Initialize("quarry.lck");
    EXPECT_TRUE(engine.Initialized());
    EXPECT_EQ(engine.MaxDataBufferSize(), 4096);  // settings survive a reset
    EXPECT_NE(engine.StartDataSession(), nullptr);
}

TEST(DataEngineTest, InstancesNest) {
    // Holds only while no other instance is alive, so a test that left one behind would make this
    // fail.
    EXPECT_EQ(CurrentDataEngine(), nullptr);
    TQuarryEngineInstance outer;
    {
        TQuarryEngineInstance inner;
        EXPECT_EQ(CurrentDataEngine(), &inner.Engine());
    }
    EXPECT_EQ(CurrentDataEngine(), &outer.Engine());
}

// The number is the version times 10000. Two decimals are printed even when they end in zero, and
// a third when it is needed: 43000 gives 4.30, 43750 gives 4.375, and 40500 keeps its inner zero
// as 4.05.
TEST(DataEngineTest, EngineVersionText) {
    EXPECT_EQ(EngineVersionToStr(EngineVersion), "4.37");
    EXPECT_EQ(EngineVersionToStr(43000), "4.30");
    EXPECT_EQ(EngineVersionToStr(43750), "4.375");
    EXPECT_EQ(EngineVersionToStr(40500), "4.05");
}

}  // namespace
}  // namespace quarry
