/*
 * Checks the text-only path helpers, which work on the strings and need no file to exist. The
 * extension functions look only at the name after the last delimiter, the delimiter functions fix
 * the ends of folder names, and the last group decides whether a name means a path or the
 * in-memory database.
 */
#include <gtest/gtest.h>

#include "engine/core/routines/PathRoutines.h"

using namespace quarry;

TEST(PathRoutines, ExtensionsUseTheLastDotOfTheNamePart) {
    EXPECT_EQ(RemoveFileExt("/data/t1.dat"), "/data/t1");
    EXPECT_EQ(RemoveFileExt("/data.old/t1"), "/data.old/t1");  // the dot lies in a folder name
    EXPECT_EQ(RemoveFileExt("t1.dat", ".DAT"), "t1");
    EXPECT_EQ(RemoveFileExt("t1.dat", ".idx"), "t1.dat");
    // A matching extension is replaced, ignoring case, and any other is kept with the new one
    // appended. So "t1.blb" becomes "t1.blb.idx" and not "t1.idx".
    EXPECT_EQ(ReplaceFileExt("t1.dat", ".dat", ".idx"), "t1.idx");
    EXPECT_EQ(ReplaceFileExt("t1", ".dat", ".idx"), "t1.idx");
    EXPECT_EQ(ReplaceFileExt(" T1.DAT ", ".dat", ".idx"), "T1.idx");
    EXPECT_EQ(ReplaceFileExt("t1.blb", ".dat", ".idx"), "t1.blb.idx");
    EXPECT_EQ(ExtractBaseFileName("/data/Payees.dat", ".dat"), "Payees");
    EXPECT_EQ(ExtractBaseFileName("Payees.dat"), "Payees");
}

TEST(PathRoutines, DelimitersAtTheEnds) {
    EXPECT_EQ(AddTrailingBackslash(" /data "), "/data/");
    EXPECT_EQ(AddTrailingBackslash("/data/"), "/data/");
    // An empty name stays empty, since adding a delimiter would turn it into the root folder.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    // The singular forms take off one delimiter and the plural forms the whole run.
    EXPECT_EQ(RemoveTrailingBackslash("/data//"), "/data/");
    EXPECT_EQ(RemoveLeadingBackslash("//data"), "/data");
    EXPECT_EQ(RemoveTrailingBackslashes("/data//"), "/data");
    EXPECT_EQ(RemoveLeadingBackslashes("//data/"), "data/");
    EXPECT_EQ(TrimBackslashes(" //Memory/ "), "Memory");
    EXPECT_EQ(SlashesToBackslashes("a\\b/c"), "a/b/c");
}

TEST(PathRoutines, PathsAndTheMemoryDatabase) {
    EXPECT_TRUE(IsPathName("/home/x/data"));
    EXPECT_TRUE(IsPathName("c:"));
    EXPECT_FALSE(IsPathName("PW"));
    EXPECT_TRUE(IsMemoryDatabaseName("Memory"));
    EXPECT_TRUE(IsMemoryDatabaseName("/MEMORY/"));
    EXPECT_TRUE(IsMemoryDatabaseName("memory"));
    EXPECT_FALSE(IsMemoryDatabaseName("Memory2"));
    EXPECT_FALSE(IsMemoryDatabaseName("/data/Memory"));
    // Blanks around the name and its delimiters are trimmed as the folder
    // names are; blanks inside are part of the name.
    EXPECT_TRUE(IsMemoryDatabaseName("  //Memory\t"));
    EXPECT_TRUE(IsMemoryDatabaseName(" /memory/ "));
    EXPECT_FALSE(IsMemoryDatabaseName("/memory /"));
    EXPECT_FALSE(IsMemoryDatabaseName("Mem ory"));
    EXPECT_FALSE(IsMemoryDatabaseName("//"));
    EXPECT_FALSE(IsMemoryDatabaseName("Memor\xc4"));
    // Blanks and slashes around it, as the trimmed name gives them.
    for (const char* name : {" Memory ", "\t//memory//\n", "/ MEMORY", "//  memory//", "/Memory/ "})
        EXPECT_TRUE(IsMemoryDatabaseName(name)) << name;
    // Blanks are accepted between the leading slashes and the name but not between the name and a
    // trailing slash: "//  memory//" matches above, while "//  memory  //" does not.
    for (const char* name : {"", "/", "/ memory /", "//  memory  //", "Mem ory", "MEMORY\xc4", "memorx", "/memory/x"})
        EXPECT_FALSE(IsMemoryDatabaseName(name)) << name;
}
