/*
 * Exercises the directory array together with its name lookup: each change to the items must be
 * visible in the next FileExists call, which reports the position through its second argument.
 * Names are set by a helper, and bad positions are checked by their error numbers.
 */
#include <gtest/gtest.h>

#include "archive/DirItems.h"
#include "archive/SCExcept.h"

using namespace archive;

namespace {
// The count is set before the names, because SetItemName addresses an entry that exists.
void Fill(TSCDirArray& a, std::initializer_list<const char*> names) {
    a.Clear();
    a.SetCount(static_cast<int>(names.size()));
    int i = 0;
    for (const char* n : names) a.SetItemName(i++, n);
}
// Returns -1 when nothing is thrown, which none of the expected codes equals.
int NativeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ESCException& e) {
        return e.NativeError;
    }
    return -1;
}
}  // namespace

TEST(ArchiveDirItems, NameIndexIgnoresAsciiCaseOnly) {
    TSCDirArray a;
    Fill(a, {"data/file.dat", "x/\xC3\x84.txt", "dup.txt", "DUP.TXT"});
    int no = -1;
    EXPECT_TRUE(a.FileExists("Data/File.DAT", no));
    EXPECT_EQ(no, 0);
    // The last bytes 0x84 and 0xA4 differ by 0x20, just like ASCII letter cases, so folding
    // without a range check would match them wrongly.
    EXPECT_FALSE(a.FileExists("x/\xC3\xA4.txt", no));  // A and a with diaeresis differ
    EXPECT_TRUE(a.FileExists("dup.txt", no));
    EXPECT_EQ(no, 3);  // the later of two equal names
}

TEST(ArchiveDirItems, EmptyNameDoesNotBreakLaterNames) {
    TSCDirArray a;
    Fill(a, {"", "b", "c"});
    int no = -1;
    EXPECT_TRUE(a.FileExists("c", no));
    EXPECT_EQ(no, 2);
    EXPECT_TRUE(a.FileExists("", no));
    EXPECT_EQ(no, 0);
}

TEST(ArchiveDirItems, DeleteRenameAndCountKeepTheIndexAligned) {
    TSCDirArray a;
    Fill(a, {"a", "b", "c", "d"});
    // Removing position 1 moves "d" from 3 to 2, and the index must follow.
    a.DeleteItem(1);
    int no = -1;
    EXPECT_TRUE(a.FileExists("d", no));
    EXPECT_EQ(no, 2);
    EXPECT_FALSE(a.FileExists("b", no));
    a.SetItemName(0, "z");
    EXPECT_FALSE(a.FileExists("a", no));
    EXPECT_TRUE(a.FileExists("Z", no));
    EXPECT_EQ(no, 0);
    TDirItem it = a.GetItem(1);
    it.Name = "q";
    a.SetItem(1, it);
    EXPECT_TRUE(a.FileExists("q", no));
    EXPECT_EQ(no, 1);
    a.SetCount(0);
    EXPECT_EQ(a.Count(), 0);
    // Entries added after shrinking to zero must start blank.
    a.SetCount(3);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_FALSE(a.ItemsPtr(2).Modified);
    EXPECT_TRUE(a.ItemsPtr(2).ExtraFields.empty());
}

TEST(ArchiveDirItems, IndexErrors) {
    TSCDirArray a;
    Fill(a, {"a"});
    EXPECT_EQ(NativeOf([&] { a.GetItem(1); }), 2);
    EXPECT_EQ(NativeOf([&] { a.ItemsPtr(-1); }), 3);
    EXPECT_EQ(NativeOf([&] { a.DeleteItem(5); }), 4);
    EXPECT_EQ(NativeOf([&] { a.SetItem(1, TDirItem()); }), 1);
}
