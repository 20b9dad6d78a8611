#include "engine/core/files/FileRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/EngineInstance.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

class FileRegistryTest : public ::testing::Test {
protected:
    TFileRegistry& Registry() { return instance.Engine().FileRegistry(); }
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
    EXPECT_EQ(Registry().CloseFile(file, true, h), 0);
    EXPECT_EQ(Registry().CloseFile(file, true, h), -11010);  // no open handle left
    EXPECT_TRUE(Registry().FileExists("memory/KEEP.dat", true, false));

    TBaseFile* again = nullptr;
    h = Open("  MEMORY/keep.DAT ", true, again);  // blanks trimmed, case ignored
    ASSERT_GT(h, 0);
    EXPECT_EQ(again, file);
    char buffer[6] = {};
    EXPECT_EQ(again->Read(h, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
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
        Registry().CloseFile(file, memory, created);

        int32_t shared = Open(name, memory, file);
        ASSERT_GT(shared, 0);
        int32_t shared2 = Open(name, memory, other);
        ASSERT_GT(shared2, 0);
        EXPECT_EQ(other, file);  // one base file per name
        EXPECT_EQ(Open(name, memory, other, true), -11013);
        Registry().CloseFile(file, memory, shared);
        Registry().CloseFile(file, memory, shared2);

        int32_t exclusive = Open(name, memory, file, true);
        ASSERT_GT(exclusive, 0);
        EXPECT_EQ(Open(name, memory, other), -11013);
        Registry().CloseFile(file, memory, exclusive);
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
        EXPECT_EQ(Registry().RenameFile(a, memory, b), -11013);  // b is open
        Registry().CloseFile(fb, memory, hb);
        EXPECT_EQ(Registry().RenameFile(a, memory, c), 0);
        EXPECT_FALSE(Registry().FileExists(a, memory, false));
        TBaseFile* fc = nullptr;
        int32_t hc = Open(c, memory, fc);
        ASSERT_GT(hc, 0);
        char byte = 0;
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
        int32_t h = Registry().CreateFile(name, memory, file, true, false);
        ASSERT_GT(h, 0);
        Registry().CloseFile(file, memory, h);
        EXPECT_FALSE(Registry().FileExists(name, memory, false)) << memory;
    }
}

TEST_F(FileRegistryTest, TempFileNamesSkipNamesInUse) {
    std::string first = Registry().GetTempFileName(dir.Path(), ".tmp", false, false);
    ASSERT_EQ(first.rfind(dir.Path() + "/", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 5), "0.tmp");
    testsupport::WriteFileText(first, "");  // present on disk
    std::string second = Registry().GetTempFileName(dir.Path(), ".tmp", false, false);
    EXPECT_NE(second, first);
    // Memory names count only what the memory half holds.
    EXPECT_EQ(Registry().GetTempFileName(dir.Path(), ".tmp", true, false), first);
    TBaseFile* file = nullptr;
    int32_t h = Registry().CreateFile(first, true, file, false, false);
    std::string third = Registry().GetTempFileName(dir.Path(), ".tmp", true, false);
    EXPECT_NE(third, first);
    Registry().CloseFile(file, true, h);
}

TEST_F(FileRegistryTest, MemoryFileNamesByMask) {
    for (const char* name : {"Memory/cust.dat", "Memory/cust.idx", "Memory/Orders.DAT", "Other/x.dat"}) {
        TBaseFile* file = nullptr;
        int32_t h = Registry().CreateFile(name, true, file, false, false);
        Registry().CloseFile(file, true, h);
    }
    std::vector<std::string> names;
    Registry().GetFileNames(true, "Memory/*.dat", names, false, true);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orders.DAT", "cust.dat"}));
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

}  // namespace
}  // namespace quarry
