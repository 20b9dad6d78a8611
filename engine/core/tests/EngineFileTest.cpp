/*
 * Runs the same TEngineFile tests on memory-backed files and on files in a temporary directory, as
 * the boolean test parameter chooses. Prepare gives a file its storage mode and a matching name
 * before the test creates or opens it. ErrorOf turns an expected throw into a value, so that a
 * test can check the error code and table name and then go on using the file. Two handles on one
 * name show what is shared between opens.
 */
#include "engine/core/files/EngineFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "tests/support/TestSupport.h"

namespace quarry {
namespace {

EQuarryEngineError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e;
    }
    ADD_FAILURE() << "no engine error";
    return EQuarryEngineError(0);
}

class EngineFileTest : public ::testing::TestWithParam<bool> {
protected:
    // Expected names must be built here too, because errors and FileName report the full name, not
    // the bare one.
    std::string Name(const std::string& bare) { return GetParam() ? "Memory/" + bare : dir.File(bare); }
    void Prepare(TEngineFile& file, const std::string& bare) {
        file.SetInMemory(GetParam());
        file.SetFileName(Name(bare));
    }
    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
};

TEST_P(EngineFileTest, MissingFileRaisesNotFoundWithItsName) {
    TEngineFile file;
    Prepare(file, "missing.dat");
    EXPECT_FALSE(file.Exists());
    auto e = ErrorOf([&] { file.OpenFile(); });
    EXPECT_EQ(e.ErrorCode, QUARRY_OSENOENT);
    EXPECT_EQ(e.ErrorTableName, Name("missing.dat"));
    EXPECT_FALSE(file.IsOpen());
}

TEST_P(EngineFileTest, StringsAreShortAndCutAt255) {
    TEngineFile file;
    Prepare(file, "strings.dat");
    file.CreateFile();
    EXPECT_TRUE(file.IsOpen());
    file.WriteString(std::string(300, 'x'));
    file.WriteString("");
    file.WriteString("end");
    // One length byte precedes each string: 256 for the cut one, 1 for the empty one and 4 for
    // "end", so 261.
    EXPECT_EQ(file.GetSize(), 1 + 255 + 1 + 1 + 3);
    EXPECT_EQ(file.GetPos(), file.GetSize());  // GetSize keeps the position
    file.Seek(0, SEEK_ORIGIN_START);
    std::string text;
    file.ReadString(text);
    EXPECT_EQ(text, std::string(255, 'x'));
    file.ReadString(text);
    EXPECT_EQ(text, "");
    file.ReadString(text);
    EXPECT_EQ(text, "end");
    // A file that ends inside a string.
    file.Seek(0, SEEK_ORIGIN_START);
    // The literal is split because a, b and c are hex digits and would join the escape. The length
    // byte promises 16 characters but three follow.
    file.Write("\x10" "abc", 4);
    file.Write(nullptr, 0);  // truncates at the position
    file.Seek(0, SEEK_ORIGIN_START);
    EXPECT_EQ(ErrorOf([&] { file.ReadString(text); }).ErrorCode, QUARRY_READERR);
    file.Seek(0, SEEK_ORIGIN_START);
    // With true, a body that ends early is accepted and the text shrinks to what was there.
    file.ReadString(text, true);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(ErrorOf([&] { file.ReadString(text, true); }).ErrorCode, QUARRY_READERR);  // the length byte is strict
}

TEST_P(EngineFileTest, ClosedFileRaisesAndLocksFail) {
    TEngineFile file;
    Prepare(file, "closed.dat");
    char byte = 0;
    EXPECT_EQ(ErrorOf([&] { file.Read(&byte, 1); }).ErrorCode, QUARRY_READERR);
    EXPECT_EQ(ErrorOf([&] { file.Write(&byte, 1); }).ErrorCode, QUARRY_WRITEERR);
    EXPECT_FALSE(file.LockRegion(0, 1, true));
    EXPECT_EQ(file.Seek(10, SEEK_ORIGIN_START), 0);
}

TEST_P(EngineFileTest, SharedOpensLockRangesOfOneProcess) {
    {
        TEngineFile maker;
        Prepare(maker, "locks.dat");
        maker.CreateFile();
    }
    TEngineFile a, b;
    Prepare(a, "locks.dat");
    Prepare(b, "locks.dat");
    a.OpenFile();
    b.OpenFile();
    EXPECT_EQ(a.BaseFile(), b.BaseFile());
    EXPECT_TRUE(a.LockRegion(1000, 10, true));
    EXPECT_FALSE(b.LockRegion(1005, 1, true));  // one process, one lock list
    // The held range covers bytes 1000 to 1009, so 1005 collides and 1010 is the first free byte.
    EXPECT_TRUE(b.LockRegion(1010, 1, true));
    // Passing false releases the range, even through the handle that did not take it.
    EXPECT_TRUE(b.LockRegion(1000, 10, false));
    EXPECT_TRUE(a.LockRegion(1005, 1, true));
    // Deletion is refused while the file is open; after both handles close, renaming and deleting
    // succeed.
    EXPECT_EQ(ErrorOf([&] { a.DeleteFile(); }).ErrorCode, QUARRY_OSEACCES);
    a.CloseFile();
    b.CloseFile();
    b.RenameFile(Name("renamed.dat"));
    EXPECT_EQ(b.FileName(), Name("renamed.dat"));
    EXPECT_TRUE(b.Exists());
    b.DeleteFile();
    EXPECT_FALSE(b.Exists());
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, EngineFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
}  // namespace quarry
