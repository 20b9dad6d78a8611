// Whole files: read with a limit, replaced beside and renamed, appended.
#include "platform/os/WholeFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/FaultFileSystem.h"
#include "platform/os/FileSystem.h"
#include "tests/support/TestSupport.h"

using namespace os;

TEST(WholeFiles, ReplaceKeepsTheOldFileOnEveryFailureAndItsModeOnSuccess) {
    testsupport::TempDir dir;
    const std::string path = dir.File("settings.ini");
    testsupport::WriteFileText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Each step of the replacement fails once in turn, under a fault scope of its own, so one
    // round's fault does not carry over into the next.
    for (TFaultOp op : {TFaultOp::Create, TFaultOp::Write, TFaultOp::Sync, TFaultOp::Rename}) {
        TFaultFileSystemScope fs;
        fs->FailNth(op, 1);
        EXPECT_FALSE(ReplaceWholeFile(path, std::string(10000, 'n'))) << static_cast<int>(op);
    }
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, 100, bytes));
    EXPECT_EQ(bytes, "old");
    std::vector<TFolderEntry> entries;
    ASSERT_TRUE(FileSystem().ListFolder(dir.Path(), entries));
    // The single entry is settings.ini itself; a temporary file left by a failed round would raise
    // the count.
    EXPECT_EQ(entries.size(), 1u);  // nothing left beside it

    ASSERT_TRUE(ReplaceWholeFile(path, "new"));
    ASSERT_TRUE(ReadWholeFile(path, 100, bytes));
    EXPECT_EQ(bytes, "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A renamed file brings its own mode with it, so the 0600 set at the start survives only if
    // the replacement copies it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file holds 3 bytes and the limit is 2: the read fails instead of giving a shortened
    // text.
    EXPECT_FALSE(ReadWholeFile(path, 2, bytes));  // larger than the limit
    EXPECT_FALSE(ReadWholeFile(dir.File("missing"), 100, bytes));
    // Missing parent folders are not created.
    EXPECT_FALSE(ReplaceWholeFile(dir.File("no/folder/file"), "x"));
}

TEST(WholeFiles, AppendAddsAtTheEndAndMakesAMissingFile) {
    testsupport::TempDir dir;
    const std::string path = dir.File("log");
    ASSERT_TRUE(AppendToFile(path, "one\n"));
    ASSERT_TRUE(AppendToFile(path, "two\n"));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, 100, bytes));
    EXPECT_EQ(bytes, "one\ntwo\n");
}
