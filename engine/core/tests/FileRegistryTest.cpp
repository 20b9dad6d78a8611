/*
 * Exercises the registry that hands out file objects by name, with one half for files on disk and
 * one for files held in memory. The tests create, open, close, rename and delete through it and
 * read the returned number: above zero it is a handle, -11010 answers a missing file or handle,
 * and -11013 a file that is in use or already there. Handles opened on one name share one
 * TBaseFile, and each is closed through that object. A disk entry goes with its last handle, while
 * a memory file stays until it is deleted or the engine is reset, unless it is temporary.
 */
#include "engine/core/files/FileRegistry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/EngineInstance.h"
#include "platform/os/FileNames.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

// GoogleTest builds a new fixture for each test, so no registry entry or directory content carries
// over from one test to the next.
class FileRegistryTest : public ::testing::Test {
protected:
    TFileRegistry& Registry() { return instance.Engine().FileRegistry(); }
    // Returns the handle or the negative error code and drops the two flags that OpenFile reports
    // back, since the tests here do not look at them.
    int32_t Open(const std::string& name, bool memory, TBaseFile*& file, bool exclusive = false) {
        bool marked = false, readOnly = false;
        return Registry().OpenFile(name, memory, file, marked, readOnly, exclusive, false, false);
    }

    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
};

TEST_F(FileRegistryTest, MemoryFileLivesUntilDeleted) {
    TBaseFile* file = nullptr;
    EXPECT_EQ(Open("Memory/never.dat", true, file), -11010);
    int32_t h = Registry().CreateFile("Memory/keep.dat", true, file, false, false);
    ASSERT_GT(h, 0);
    file->Write(h, "hello", 5);
    // Closing the last handle does not drop a memory file: the entry and its five bytes wait for
    // the next open.
    EXPECT_EQ(Registry().CloseFile(file, true, h), 0);
    EXPECT_EQ(Registry().CloseFile(file, true, h), -11010);  // no open handle left
    EXPECT_TRUE(Registry().FileExists("memory/KEEP.dat", true, false));

    TBaseFile* again = nullptr;
    h = Open("  MEMORY/keep.DAT ", true, again);  // blanks trimmed, case ignored
    ASSERT_GT(h, 0);
    // The same object comes back because the entry outlived its last handle.
    EXPECT_EQ(again, file);
    char buffer[6] = {};
    // No Seek is needed first, for a newly opened handle reads from the first byte.
    EXPECT_EQ(again->Read(h, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    // A refused delete leaves the file as it was, so the same call succeeds once the handle is
    // closed and answers -11010 when it is repeated after that.
    EXPECT_EQ(Registry().DeleteFile("Memory/keep.dat", true), -11013);  // still open
    Registry().CloseFile(again, true, h);
    EXPECT_EQ(Registry().DeleteFile("Memory/keep.dat", true), 0);
    EXPECT_FALSE(Registry().FileExists("Memory/keep.dat", true, false));
    EXPECT_EQ(Registry().DeleteFile("Memory/keep.dat", true), -11010);
}

TEST_F(FileRegistryTest, ExclusiveAndCreateRulesInBothHalves) {
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory" : "disk");
        std::string name = memory ? "Memory/x.dat" : dir.File("x.dat");
        TBaseFile* file = nullptr;
        int32_t created = Registry().CreateFile(name, memory, file, false, false);
        ASSERT_GT(created, 0);
        TBaseFile* other = nullptr;
        EXPECT_EQ(Registry().CreateFile(name, memory, other, false, false), -11013);
        // The creating handle is closed so that the shared opens below start from a file that
        // nobody holds.
        Registry().CloseFile(file, memory, created);

        int32_t shared = Open(name, memory, file);
        ASSERT_GT(shared, 0);
        int32_t shared2 = Open(name, memory, other);
        ASSERT_GT(shared2, 0);
        EXPECT_EQ(other, file);  // one base file per name
        // Two shared handles are open, so an exclusive open must fail. Both have to be closed
        // before the one further down can succeed, and that one then shuts out shared opens in
        // turn.
        EXPECT_EQ(Open(name, memory, other, true), -11013);
        Registry().CloseFile(file, memory, shared);
        Registry().CloseFile(file, memory, shared2);

        int32_t exclusive = Open(name, memory, file, true);
        ASSERT_GT(exclusive, 0);
        EXPECT_EQ(Open(name, memory, other), -11013);
        Registry().CloseFile(file, memory, exclusive);
        // FileCount(false) counts the disk half, so in the memory round this holds because nothing
        // on disk was opened.
        EXPECT_EQ(Registry().FileCount(false), 0u);  // disk entries go with their last handle
    }
}

TEST_F(FileRegistryTest, RenameOntoAnOpenNameLeavesBothFiles) {
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory" : "disk");
        std::string a = memory ? "Memory/a.dat" : dir.File("a.dat");
        std::string b = memory ? "Memory/b.dat" : dir.File("b.dat");
        std::string c = memory ? "Memory/c.dat" : dir.File("c.dat");
        TBaseFile* fa = nullptr;
        TBaseFile* fb = nullptr;
        int32_t ha = Registry().CreateFile(a, memory, fa, false, false);
        int32_t hb = Registry().CreateFile(b, memory, fb, false, false);
        fa->Write(ha, "A", 1);
        fb->Write(hb, "B", 1);
        Registry().CloseFile(fa, memory, ha);
        // The source is closed already, so the refusal comes from the open target alone. That the
        // failed call left the source in place shows in the next rename, which still finds it.
        EXPECT_EQ(Registry().RenameFile(a, memory, b), -11013);  // b is open
        Registry().CloseFile(fb, memory, hb);
        EXPECT_EQ(Registry().RenameFile(a, memory, c), 0);
        EXPECT_FALSE(Registry().FileExists(a, memory, false));
        TBaseFile* fc = nullptr;
        int32_t hc = Open(c, memory, fc);
        ASSERT_GT(hc, 0);
        char byte = 0;
        // The byte read back shows that the content moved along with the name; the 'B' file was
        // not put in its place.
        fc->Read(hc, &byte, 1);
        EXPECT_EQ(byte, 'A');
        Registry().CloseFile(fc, memory, hc);
        EXPECT_TRUE(Registry().FileExists(b, memory, false));
    }
}

TEST_F(FileRegistryTest, TemporaryFileGoesWithItsLastHandle) {
    for (bool memory : {true, false}) {
        std::string name = memory ? "Memory/t.tmp" : dir.File("t.tmp");
        TBaseFile* file = nullptr;
        // The fourth argument marks the file as temporary. In the memory half this overrides the
        // rule that a file outlives its handles.
        int32_t h = Registry().CreateFile(name, memory, file, true, false);
        ASSERT_GT(h, 0);
        Registry().CloseFile(file, memory, h);
        EXPECT_FALSE(Registry().FileExists(name, memory, false)) << memory;
    }
}

TEST_F(FileRegistryTest, TemporaryFileGoesWithItsLastHandleHeldAloneOrShared) {
    // Made under its own name and held alone, or opened again shared (the
    // long way round): either way it stays while a handle is open and goes
    // with the last one, and another spelling beside it is left alone.
    testsupport::WriteFileText(dir.File("Q7_0.DAT-tmp"), "other");
    for (bool exclusive : {true, false}) {
        const std::string name = dir.File("q7_0.dat-tmp");
        TBaseFile* file = nullptr;
        int32_t first = Registry().CreateFile(name, false, file, true, false, true);
        ASSERT_GT(first, 0);
        if (!exclusive) {
            // Reopened shared: the file is no longer held alone.
            Registry().CloseFile(file, false, first);
            // Closing the temporary file above removed it, so it has to be written again before it
            // can be opened. The unnamed stream is closed at the end of the statement, which puts
            // the byte on disk before Open looks.
            std::ofstream(name) << "x";
            first = Open(name, false, file);
            ASSERT_GT(first, 0);
            // Open does not make a file temporary; without this call the last close would leave
            // the file on disk.
            file->SetTemporary(true);
        }
        TBaseFile* again = nullptr;
        const int32_t second = Open(name, false, again);
        // The second open must fail in the round that holds the file alone and succeed in the
        // shared one.
        ASSERT_EQ(second > 0, !exclusive) << exclusive;
        if (second > 0) {
            EXPECT_EQ(again, file);
            Registry().CloseFile(file, false, second);
            // One of two handles is closed and the file must still exist; it may go only with the
            // other one.
            EXPECT_TRUE(Registry().FileExistsAsWritten(name));
        }
        Registry().CloseFile(file, false, first);
        EXPECT_FALSE(Registry().FileExistsAsWritten(name)) << exclusive;
        EXPECT_EQ(Registry().FileCount(false), 0u);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Q7_0.DAT-tmp")).size(), 5u);
    }
}

TEST_F(FileRegistryTest, TempFileNamesSkipNamesInUse) {
    std::string first = Registry().GetTempFileName(dir.Path(), ".tmp", false, false);
    ASSERT_EQ(first.rfind(dir.Path() + "/", 0), 0u);
    // Numbering starts at 0, which is the digit in front of the extension.
    EXPECT_EQ(first.substr(first.size() - 5), "0.tmp");
    // The file is written past the registry, so the name is skipped because it exists on disk and
    // not because an entry holds it.
    testsupport::WriteFileText(first, "");  // present on disk
    std::string second = Registry().GetTempFileName(dir.Path(), ".tmp", false, false);
    EXPECT_NE(second, first);
    // Memory names count only what the memory half holds.
    EXPECT_EQ(Registry().GetTempFileName(dir.Path(), ".tmp", true, false), first);
    TBaseFile* file = nullptr;
    // A memory file may carry a name that looks like a disk path; the memory flag alone picks the
    // half, and from here on the name counts as used there.
    int32_t h = Registry().CreateFile(first, true, file, false, false);
    std::string third = Registry().GetTempFileName(dir.Path(), ".tmp", true, false);
    EXPECT_NE(third, first);
    Registry().CloseFile(file, true, h);
}

TEST_F(FileRegistryTest, MemoryFileNamesByMask) {
    // Two of the four names fit the mask used below: one has another extension, one another
    // directory, and Orders.DAT fits although its extension is in upper case.
    for (const char* name : {"Memory/cust.dat", "Memory/cust.idx", "Memory/Orders.DAT", "Other/x.dat"}) {
        TBaseFile* file = nullptr;
        int32_t h = Registry().CreateFile(name, true, file, false, false);
        Registry().CloseFile(file, true, h);
    }
    std::vector<std::string> names;
    Registry().GetFileNames(true, "Memory/*.dat", names, false, true);
    // Sorted so that the test does not depend on the registry's order. The byte order of
    // std::string puts 'O' before 'c'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orders.DAT", "cust.dat"}));
    // With the two flags swapped the names come with their directory and without the extension.
    // The vector is passed in still filled, and two names at the end show that the call replaces
    // its content.
    Registry().GetFileNames(true, "Memory/*.dat", names, true, false);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Memory/Orders", "Memory/cust"}));
}

TEST_F(FileRegistryTest, ResetLosesTheMemoryDatabase) {
    TBaseFile* file = nullptr;
    int32_t h = Registry().CreateFile("Memory/gone.dat", true, file, false, false);
    Registry().CloseFile(file, true, h);
    instance.Engine().Reset();
    EXPECT_FALSE(Registry().FileExists("Memory/gone.dat", true, false));
}

// Names reach one registry entry only when they reach one file: never because a
// collation finds them equal (it ignores soft hyphens and control characters),
// nor because they differ only in case while the disk holds two files.
TEST_F(FileRegistryTest, NamesShareAnEntryOnlyWhenTheyReachOneFile) {
    // Each file holds a different letter, so one byte read through a handle tells which file a
    // name reached.
    testsupport::WriteFileText(dir.File("a.dat"), "a");
    testsupport::WriteFileText(dir.File("A.dat"), "A");  // another file on this file system
    testsupport::WriteFileText(dir.File("b.dat"), "b");
    // The registry is given names in windows-1252, so the file must be made on disk under the
    // converted name for the plain one to find it.
    testsupport::WriteFileText(os::AnsiToNativeName(dir.File("a\xAD.dat")), "h");  // windows-1252 soft hyphen
    ASSERT_EQ(::symlink("a.dat", dir.File("link.dat").c_str()), 0);
    TBaseFile* a = nullptr;
    // Both files stay open throughout the loop, so that their entries are there to be shared or
    // wrongly matched.
    int32_t ha = Open(dir.File("a.dat"), false, a);
    ASSERT_GT(ha, 0);
    TBaseFile* b = nullptr;
    int32_t hb = Open(dir.File("b.dat"), false, b);
    ASSERT_GT(hb, 0);
    // B.DAT reaches b.dat since no file is spelled that way, while A.dat has a file of its own and
    // must not end up at a.dat. The last literal is split in two because the b would otherwise be
    // read as a further digit of the hex escape.
    struct Case {
        std::string name;
        TBaseFile* entry;  // the entry it must reach, nullptr: a file of its own
        char content;      // 0: no such file
    } cases[] = {
        {" " + dir.File("a.dat") + " ", a, 'a'},
        {dir.File("link.dat"), a, 'a'},
        {dir.Path() + "/./a.dat", a, 'a'},
        {dir.File("B.DAT"), b, 'b'},
        {dir.File("A.dat"), nullptr, 'A'},
        {dir.File("a\xAD.dat"), nullptr, 'h'},
        {dir.File("a\x01.dat"), nullptr, 0},
        {dir.File("a\xAD" "b.dat"), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBaseFile* file = nullptr;
        int32_t h = Open(c.name, false, file);
        if (c.content == 0) {
            EXPECT_EQ(h, -11010);
            EXPECT_FALSE(Registry().FileExists(c.name, false, false));
            continue;
        }
        ASSERT_GT(h, 0);
        if (c.entry)
            EXPECT_EQ(file, c.entry);
        else
            EXPECT_TRUE(file != a && file != b);
        char byte = 0;
        // A name that shares an entry is read through an object other handles use too, so the
        // position is set before the first byte is compared.
        file->Seek(h, 0, 0);
        EXPECT_EQ(file->Read(h, &byte, 1), 1);
        EXPECT_EQ(byte, c.content);
        Registry().CloseFile(file, false, h);
    }
    // A file open under one name refuses an exclusive open under another.
    TBaseFile* other = nullptr;
    EXPECT_EQ(Open(dir.File("link.dat"), false, other, true), -11013);
    // No file is spelled LINK.DAT, but without regard to case the name finds the link and through
    // it a.dat, so there is nothing to create.
    EXPECT_EQ(Registry().CreateFile(dir.File("LINK.DAT"), false, other, false, false), -11013);
    Registry().CloseFile(a, false, ha);
    Registry().CloseFile(b, false, hb);
    // A count of zero also shows that the failed opens left no entries behind.
    EXPECT_EQ(Registry().FileCount(false), 0u);

    // In memory a name is the file: the same name in another case, nothing else.
    TBaseFile* m = nullptr;
    int32_t hm = Registry().CreateFile("Memory/a.dat", true, m, false, false);
    ASSERT_GT(hm, 0);
    Registry().CloseFile(m, true, hm);
    TBaseFile* file = nullptr;
    for (const char* name : {"Memory/a\xAD.dat", "Memory/a\x01.dat"}) {
        EXPECT_EQ(Open(name, true, file), -11010) << name;
        EXPECT_FALSE(Registry().FileExists(name, true, false)) << name;
    }
    int32_t h = Open("MEMORY/A.DAT", true, file);
    ASSERT_GT(h, 0);
    // The handle behind m is closed, but the pointer may still be compared because a memory entry
    // keeps its object.
    EXPECT_EQ(file, m);
    Registry().CloseFile(file, true, h);
}

}  // namespace
}  // namespace quarry
