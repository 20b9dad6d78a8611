// The fault-injecting file system: each kind of failure when asked for, a full
// disk, and what survives a power cut.
#include "platform/os/FaultFileSystem.h"

#include "platform/os/OSError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace os;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

std::string Contents(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TOpenMode Mode(TAccess access, TDisposition disposition) {
    TOpenMode mode;
    mode.Access = access;
    mode.Disposition = disposition;
    return mode;
}

// Writes text as the whole file through fs, synced when sync is set.
bool WriteFile(TFileSystem& fs, const std::string& path, const std::string& text, bool sync) {
    auto file = fs.OpenFile(path, Mode(TAccess::ReadWrite, TDisposition::CreateOrTruncate));
    if (!file) return false;
    if (file->WriteAt(0, text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
        return false;
    return !sync || file->Sync();
}

}  // namespace

TEST(FaultFileSystem, FailsTheNthCallOfEachKind) {
    TempDir dir;
    TFaultFileSystem fs;
    const std::string a = dir.File("a"), b = dir.File("b");
    ASSERT_TRUE(WriteFile(fs, a, "old", true));
    struct Case {
        TFaultOp op;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {TFaultOp::Write,
         [&] {
             auto f = fs.OpenFile(a, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
             return f && f->WriteAt(0, "x", 1) == 1;
         }},
        {TFaultOp::Sync,
         [&] {
             auto f = fs.OpenFile(a, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
             return f && f->Sync();
         }},
        {TFaultOp::SyncFolder, [&] { return fs.SyncFolder(dir.Path()); }},
        {TFaultOp::Rename,
         [&] { return FileExists(a) ? fs.Rename(a, b, true) : fs.Rename(b, a, true); }},
        {TFaultOp::Create,
         [&] {
             auto f = fs.OpenFile(dir.File("new"), Mode(TAccess::Write, TDisposition::CreateNew));
             return f != nullptr && fs.Remove(dir.File("new"));
         }},
    };
    for (const Case& c : cases) {
        const int before = fs.Calls(c.op);
        fs.FailNth(c.op, 2, OS_ERROR_IO_DEVICE);
        EXPECT_TRUE(c.call()) << static_cast<int>(c.op);
        EXPECT_FALSE(c.call()) << static_cast<int>(c.op);
        EXPECT_EQ(GetOSError(), OS_ERROR_IO_DEVICE);
        EXPECT_TRUE(c.call()) << "only the one call fails " << static_cast<int>(c.op);
        EXPECT_GE(fs.Calls(c.op), before + 3);
    }
    // The failed rename changed nothing: the file is still there under its name.
    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    EXPECT_FALSE(FileExists(dir.File("new")));
}

TEST(FaultFileSystem, FullDiskStoresWhatFitsInPlace) {
    TempDir dir;
    TFaultFileSystem fs;
    const std::string a = dir.File("a");
    ASSERT_TRUE(WriteFile(fs, a, "0123456789", false));
    auto file = fs.OpenFile(a, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
    ASSERT_TRUE(file);
    fs.SetDiskFull(true);
    EXPECT_EQ(file->WriteAt(2, "ab", 2), 2);     // inside the file: no new space
    EXPECT_EQ(file->WriteAt(8, "wxyz", 4), 2);   // grows it: only what fits below the end
    EXPECT_EQ(GetOSError(), OS_ERROR_DISK_FULL);
    EXPECT_EQ(file->WriteAt(10, "z", 1), -1);
    EXPECT_EQ(GetOSError(), OS_ERROR_DISK_FULL);
    uint64_t free = 1;
    EXPECT_TRUE(fs.FreeSpace(dir.Path(), free));
    EXPECT_EQ(free, 0u);
    fs.SetDiskFull(false);
    EXPECT_EQ(file->WriteAt(10, "z", 1), 1);
    file.reset();
    EXPECT_EQ(Contents(a), "01ab4567wxz");
}

TEST(FaultFileSystem, PowerCutKeepsOnlyWhatWasSynced) {
    TempDir dir;
    TFaultFileSystem fs;
    const std::string kept = dir.File("kept"), grown = dir.File("grown"), fresh = dir.File("fresh"),
                      named = dir.File("named"), removed = dir.File("removed");
    testsupport::WriteFileText(kept, "before");      // existed before: durable as it was
    testsupport::WriteFileText(removed, "still here");
    {
        auto f = fs.OpenFile(kept, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
        ASSERT_TRUE(f);
        f->WriteAt(0, "BEFORE and after", 16);  // never synced
    }
    ASSERT_TRUE(WriteFile(fs, grown, "synced", true));
    ASSERT_TRUE(fs.SyncFolder(dir.Path()));
    {
        auto f = fs.OpenFile(grown, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
        f->WriteAt(6, " lost", 5);
    }
    ASSERT_TRUE(WriteFile(fs, fresh, "made, synced, removed unsynced", true));
    ASSERT_TRUE(WriteFile(fs, named, "new file, name synced", true));
    ASSERT_TRUE(fs.SyncFolder(dir.Path()));  // takes fresh's name along: same folder
    ASSERT_TRUE(fs.Remove(fresh));             // and this removal is never synced
    ASSERT_TRUE(fs.Remove(removed));
    auto open = fs.OpenFile(named, Mode(TAccess::Read, TDisposition::OpenExisting));
    ASSERT_TRUE(open);

    fs.PowerCut();

    EXPECT_EQ(Contents(kept), "before");
    EXPECT_EQ(Contents(grown), "synced");
    EXPECT_EQ(Contents(fresh), "made, synced, removed unsynced");
    EXPECT_EQ(Contents(named), "new file, name synced");
    EXPECT_EQ(Contents(removed), "still here");
    char c;
    EXPECT_EQ(open->ReadAt(0, &c, 1), -1);  // a file opened before the cut is gone
    EXPECT_EQ(GetOSError(), OS_ERROR_INVALID_HANDLE);
}

// A sync records the bytes the file holds whatever the handle may do: a
// file written and synced through a write-only handle (fresh or existing)
// keeps them after a power cut, and so does one written through a handle of
// a folder.
TEST(FaultFileSystem, SyncThroughAWriteOnlyHandleMakesTheBytesDurable) {
    TempDir dir;
    TFaultFileSystem fs;
    const std::string existing = dir.File("existing");
    testsupport::WriteFileText(existing, "old bytes of the file");
    struct Case {
        const char* Name;
        TDisposition Disposition;
        bool ThroughFolder;
    };
    const Case cases[] = {
        {"fresh", TDisposition::CreateNew, false},
        {"existing", TDisposition::OpenExisting, false},
        {"truncated", TDisposition::CreateOrTruncate, false},
        {"fresh in folder", TDisposition::CreateNew, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Disposition == TDisposition::OpenExisting ? "existing" : c.Name;
        const std::string text = std::string("synced through write-only ") + c.Name;
        std::unique_ptr<TOSFolder> folder = c.ThroughFolder ? fs.OpenFolder(dir.Path()) : nullptr;
        auto file = c.ThroughFolder ? folder->OpenFile(name, Mode(TAccess::Write, c.Disposition))
                                    : fs.OpenFile(dir.File(name), Mode(TAccess::Write, c.Disposition));
        ASSERT_TRUE(file);
        ASSERT_EQ(file->WriteAt(0, text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
        if (c.Disposition == TDisposition::OpenExisting) { ASSERT_TRUE(file->Truncate(static_cast<int64_t>(text.size()))); }
        ASSERT_TRUE(file->Sync());
        ASSERT_TRUE(fs.SyncFolder(dir.Path()));
        // Written after the sync: not durable.
        ASSERT_EQ(file->WriteAt(0, "X", 1), 1);
        file.reset();
        fs.PowerCut();
        EXPECT_EQ(Contents(dir.File(name)), text);
    }
}

TEST(FaultFileSystem, PowerCutUndoesCreatesAndRenamesOfUnsyncedFolders) {
    TempDir dir;
    TFaultFileSystem fs;
    const std::string target = dir.File("archive"), temp = dir.File("archive.tmp"), fresh = dir.File("fresh");
    testsupport::WriteFileText(target, "old archive");
    ASSERT_TRUE(WriteFile(fs, fresh, "synced data, unsynced name", true));
    ASSERT_TRUE(WriteFile(fs, temp, "new archive", true));
    ASSERT_TRUE(fs.Rename(temp, target, true));

    fs.PowerCut();

    EXPECT_EQ(Contents(target), "old archive");
    EXPECT_FALSE(FileExists(fresh));
    EXPECT_FALSE(FileExists(temp));  // its name was never synced either

    // The same replacement with the folder synced after the rename survives.
    ASSERT_TRUE(WriteFile(fs, temp, "new archive", true));
    ASSERT_TRUE(fs.Rename(temp, target, true));
    ASSERT_TRUE(fs.SyncFolder(dir.Path()));
    fs.PowerCut();
    EXPECT_EQ(Contents(target), "new archive");
    EXPECT_FALSE(FileExists(temp));
}

TEST(FaultFileSystem, RenamedFileKeepsUnsyncedBytesOut) {
    // A file written, renamed and its folder synced, but its bytes never synced:
    // the name survives, the bytes do not.
    TempDir dir;
    TFaultFileSystem fs;
    const std::string temp = dir.File("t"), target = dir.File("x");
    ASSERT_TRUE(WriteFile(fs, temp, "never synced", false));
    ASSERT_TRUE(fs.Rename(temp, target, true));
    ASSERT_TRUE(fs.SyncFolder(dir.Path()));
    fs.PowerCut();
    EXPECT_TRUE(FileExists(target));
    EXPECT_EQ(Contents(target), "");
}

TEST(FaultFileSystem, ReachesCallersThroughTheCurrentFileSystem) {
    TempDir dir;
    {
        TFaultFileSystemScope scope;
        EXPECT_EQ(&FileSystem(), &*scope);
        scope->FailNth(TFaultOp::Create, 1);
        std::string name;
        EXPECT_EQ(CreateTempFile(dir.Path(), "t", name), nullptr);
        EXPECT_EQ(scope->Calls(TFaultOp::Create), 1);
    }
    EXPECT_EQ(&FileSystem(), &PosixFileSystem());
}

// The trigger counts writes, file syncs and folder syncs together; the one it
// waits for does not happen, the power is cut in its place, and nothing works
// until the power is back.
TEST(FaultFileSystem, CutPowerAtTheNthWriteOrSync) {
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        TFaultFileSystem fs;
        const std::string a = dir.File("a");
        testsupport::WriteFileText(a, "old!");
        fs.CutPowerAtNth(n);
        auto f = fs.OpenFile(a, Mode(TAccess::ReadWrite, TDisposition::OpenExisting));
        ASSERT_TRUE(f);
        // 1: write, 2: sync, 3: write, 4: folder sync
        const bool steps[] = {f->WriteAt(0, "new!", 4) == 4, f->Sync(), f->WriteAt(0, "NEW?", 4) == 4,
                              fs.SyncFolder(dir.Path())};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(steps[i], i + 1 < n) << "step " << i + 1;
        EXPECT_TRUE(fs.PowerIsOff());
        EXPECT_EQ(fs.WritesAndSyncs(), n);
        EXPECT_EQ(Contents(a), n <= 2 ? "old!" : "new!");  // only the synced write survives
        EXPECT_FALSE(fs.OpenFile(a, Mode(TAccess::Read, TDisposition::OpenExisting)));
        EXPECT_FALSE(fs.Remove(a));
        EXPECT_EQ(GetOSError(), OS_ERROR_IO_DEVICE);
        fs.PowerOn();
        EXPECT_TRUE(fs.OpenFile(a, Mode(TAccess::Read, TDisposition::OpenExisting)));
    }
}
