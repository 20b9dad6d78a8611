// A restore on a file system that fails: whichever write, flush, create or
// rename of a restored file fails, the file that was there stays as it was, no
// temporary file is left and the restore reports the failure; a power cut
// after a finished restore keeps the restored file.
#include "keelbox/backup.h"
#include "platform/os/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace keelbox {
namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;

// One file record "C:\d\a.txt" holding "hello" as a stored block.
const std::vector<uint8_t> kBackup = {
    0x02, 0x00, 0x00, 0x00, 'T', 't', 0x05, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
    0x0A, 0x00, 0x00, 0x00, 'C', ':', '\\', 'd', '\\', 'a', '.', 't', 'x', 't',
    0xD2, 0x72, 0x69, 0x30, 'E', 'C', '2', 0x00,
    0xFB, 0xFF, 0xFF, 0xFF, 'h', 'e', 'l', 'l', 'o',
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::string Contents(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// Restores the backup into out; true when it reported no error.
bool Restore(const std::string& backupFile, const std::string& out) {
    TBackupFile backup;
    bool failed = false;
    backup.OnError = [&](TBackupFile&, int, const std::string&) { failed = true; };
    bool ok = false;
    try {
        ok = backup.RestoreBackup(backupFile, out);
    } catch (const rtl::Exception&) {
        return false;
    }
    return ok && !failed;
}

}  // namespace

TEST(RestoreFaults, FailedRestoreKeepsTheFileThatWasThere) {
    TempDir dir;
    const std::string backupFile = dir.File("data.bak"), out = dir.File("out"), target = out + "/a.txt";
    testsupport::WriteFileBytes(backupFile, kBackup);
    for (os::TFaultOp op : {os::TFaultOp::Write, os::TFaultOp::Sync, os::TFaultOp::Create, os::TFaultOp::Rename}) {
        SCOPED_TRACE(static_cast<int>(op));
        std::filesystem::create_directories(out);
        testsupport::WriteFileText(target, "old");
        {
            os::TFaultFileSystemScope fs;
            fs->FailNth(op, 1);
            EXPECT_FALSE(Restore(backupFile, out));
            EXPECT_EQ(fs->Calls(op), 1);
        }
        EXPECT_EQ(Contents(target), "old");
        EXPECT_EQ(Names(out), std::vector<std::string>{"a.txt"});
    }
}

TEST(RestoreFaults, PowerCutAfterARestoreKeepsTheRestoredFile) {
    TempDir dir;
    const std::string backupFile = dir.File("data.bak"), out = dir.File("out"), target = out + "/a.txt";
    testsupport::WriteFileBytes(backupFile, kBackup);
    std::filesystem::create_directories(out);
    testsupport::WriteFileText(target, "old");
    os::TFaultFileSystemScope fs;
    ASSERT_TRUE(Restore(backupFile, out));
    fs->PowerCut();
    EXPECT_EQ(Contents(target), "hello");
    EXPECT_EQ(Names(out), std::vector<std::string>{"a.txt"});
}

}  // namespace keelbox
