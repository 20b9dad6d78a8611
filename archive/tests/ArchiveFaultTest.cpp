// Archive updates on a file system that fails: every write, flush, create and
// rename of an update is made to fail in turn, and the old archive must stay
// whole with the failure reported; a power cut after a finished update keeps
// the new archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/os/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

using namespace archive;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

const char* OpName(os::TFaultOp op) {
    switch (op) {
    case os::TFaultOp::Write: return "write";
    case os::TFaultOp::Sync: return "sync";
    case os::TFaultOp::SyncFolder: return "folder sync";
    case os::TFaultOp::Rename: return "rename";
    case os::TFaultOp::Create: return "create";
    default: return "?";
    }
}

std::vector<uint8_t> MakeArchive(const std::string& zip) {
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmCreate);
    a.BeginUpdate();
    a.AddFromString("kept/one.txt", std::string(3000, '1'));
    a.AddFromString("kept/two.txt", "second entry");
    a.EndUpdate();
    a.CloseArchive();
    return ReadFileBytes(zip);
}

// Replaces the first entry and adds one: an update that rewrites the whole file.
void Update(TSatchel& a) {
    a.BeginUpdate();
    a.AddFromString("kept/one.txt", std::string(5000, 'x'));
    a.AddFromString("added.txt", std::string(20000, 'y'));
    a.EndUpdate();
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TFoundFile& f : ListFolder(folder)) names.push_back(f.Name);
    return names;
}

std::string Entry(TSatchel& a, const std::string& name) {
    std::string text;
    a.ExtractToString(name, text);
    return text;
}

}  // namespace

TEST(ArchiveFaults, FailedUpdateLeavesTheOldArchiveWhole) {
    TempDir t;
    const std::string zip = t.File("a.zip");
    const std::vector<uint8_t> original = MakeArchive(zip);

    // How many calls of each kind one update makes.
    int calls[static_cast<int>(os::TFaultOp::Count_)] = {};
    {
        os::TFaultFileSystemScope fs;
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmOpenReadWrite);
        Update(a);
        a.CloseArchive();
        for (int op = 0; op < static_cast<int>(os::TFaultOp::Count_); ++op)
            calls[op] = fs->Calls(static_cast<os::TFaultOp>(op));
    }
    const std::vector<uint8_t> updated = ReadFileBytes(zip);
    ASSERT_NE(updated, original);
    EXPECT_GT(calls[static_cast<int>(os::TFaultOp::Write)], 0);
    EXPECT_GT(calls[static_cast<int>(os::TFaultOp::Sync)], 0);
    EXPECT_GT(calls[static_cast<int>(os::TFaultOp::Rename)], 0);
    EXPECT_GT(calls[static_cast<int>(os::TFaultOp::SyncFolder)], 0);
    EXPECT_GT(calls[static_cast<int>(os::TFaultOp::Create)], 0);

    for (os::TFaultOp op : {os::TFaultOp::Write, os::TFaultOp::Sync, os::TFaultOp::Create, os::TFaultOp::Rename}) {
        for (int n = 1; n <= calls[static_cast<int>(op)]; ++n) {
            SCOPED_TRACE(std::string(OpName(op)) + " " + std::to_string(n));
            WriteFileBytes(zip, original);
            {
                os::TFaultFileSystemScope fs;
                fs->FailNth(op, n);
                TSatchel a;
                a.FileName = zip;
                a.OpenArchive(fmOpenReadWrite);
                EXPECT_THROW(Update(a), rtl::Exception);
                // The object goes on with the old archive.
                EXPECT_EQ(a.FileCount(), 2);
                EXPECT_EQ(Entry(a, "kept/one.txt"), std::string(3000, '1'));
                a.CloseArchive();
            }
            EXPECT_EQ(ReadFileBytes(zip), original);
            EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"a.zip"});  // no temporary file left
        }
    }
}

TEST(ArchiveFaults, FailedFolderFlushAfterTheRenameIsReported) {
    // The new archive has its name already: it stays, and the caller learns that
    // it may not survive a power cut.
    TempDir t;
    const std::string zip = t.File("a.zip");
    MakeArchive(zip);
    os::TFaultFileSystemScope fs;
    fs->FailNth(os::TFaultOp::SyncFolder, 1);
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenReadWrite);
    EXPECT_THROW(Update(a), ESCException);
    EXPECT_EQ(a.FileCount(), 3);
    EXPECT_EQ(Entry(a, "added.txt"), std::string(20000, 'y'));
    a.CloseArchive();
}

TEST(ArchiveFaults, FullDiskFailsTheUpdateAndKeepsTheOldArchive) {
    TempDir t;
    const std::string zip = t.File("a.zip");
    const std::vector<uint8_t> original = MakeArchive(zip);
    {
        os::TFaultFileSystemScope fs;
        fs->SetDiskFull(true);
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmOpenReadWrite);
        try {
            Update(a);
            ADD_FAILURE() << "the update claimed success on a full disk";
        } catch (const ESCException& e) {
            EXPECT_EQ(e.NativeError, kNativeDiskFull);
        } catch (const rtl::Exception&) {
        }
        a.CloseArchive();
    }
    EXPECT_EQ(ReadFileBytes(zip), original);
    EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"a.zip"});
}

TEST(ArchiveFaults, PowerCutAfterAFinishedUpdateKeepsTheNewArchive) {
    TempDir t;
    const std::string zip = t.File("a.zip");
    MakeArchive(zip);
    os::TFaultFileSystemScope fs;
    {
        TSatchel a;
        a.FileName = zip;
        a.OpenArchive(fmOpenReadWrite);
        Update(a);
        a.CloseArchive();
    }
    const std::vector<uint8_t> updated = ReadFileBytes(zip);
    fs->PowerCut();
    EXPECT_EQ(ReadFileBytes(zip), updated);
    EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"a.zip"});
    TSatchel b;
    b.FileName = zip;
    b.OpenArchive(fmOpenRead);
    EXPECT_EQ(b.FileCount(), 3);
    EXPECT_EQ(Entry(b, "kept/one.txt"), std::string(5000, 'x'));
    b.CloseArchive();
}

TEST(ArchiveFaults, PowerCutAfterAnUnflushedUpdateMayLoseItButNeverMixes) {
    // Without flushing, the cut takes the update away; what is left is the old
    // archive, whole.
    TempDir t;
    const std::string zip = t.File("a.zip");
    const std::vector<uint8_t> original = MakeArchive(zip);
    os::TFaultFileSystemScope fs;
    {
        TSatchel a;
        a.FileName = zip;
        a.Options.FlushBuffers = false;
        a.OpenArchive(fmOpenReadWrite);
        Update(a);
        a.CloseArchive();
    }
    fs->PowerCut();
    EXPECT_EQ(ReadFileBytes(zip), original);
}
