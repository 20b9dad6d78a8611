/*
 * Checks the helpers that match, normalise, store and encode entry names, and the tables that tie
 * compression modes to levels, buffer sizes and zlib headers. The tests compare returned values
 * only and create no files.
 */
#include <gtest/gtest.h>

#include "archive/ArchiveFileSystem.h"
#include "archive/CodePages.h"
#include "archive/SCUtils.h"

using namespace archive;

TEST(ArchiveNames, WildcardsAndFileMasks) {
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    };
    // One star may match nothing, but two in a row need at least one character: "a**" takes "ab"
    // and refuses "a". In "a*?**" the question mark takes the b of "abc" and the stars the c, so
    // "ab" is too short. A star also crosses a slash, and "*.*" matches a name without a dot.
    const Case wild[] = {{"report.txt", "*.TXT", true}, {"abc", "a?c", true}, {"a", "a**", false},
                         {"a", "a*", true},             {"abc", "*.*", true}, {"abd", "a?c", false},
                         {"x/y.dat", "*.dat", true},    {"data", "d*x*", false}, {"data", "d*t?", true},
                         {"ab", "a**", true},           {"", "**", false},       {"abc", "a*?**", true},
                         {"ab", "a*?**", false},        {"", "*", true}};
    for (const Case& c : wild) EXPECT_EQ(MatchesWildcard(c.text, c.mask, true), c.match) << c.text << " " << c.mask;
    // "*." matches only a name without a dot, an empty mask matches nothing, and a dot at the end
    // of the name is ignored.
    const Case masks[] = {{"readme", "*.", true}, {"readme.txt", "*.", false}, {"x.y.z", "*.*", true},
                          {"x", "", false},       {"A.DAT", "*.dat", true},    {"a.dat.", "*.dat", true}};
    for (const Case& c : masks) EXPECT_EQ(MatchesFileMask(c.text, c.mask), c.match) << c.text << " " << c.mask;
    // Every mask path of the archive goes through this matcher: a long name
    // against a mask of many stars must not backtrack through every split.
    const std::string longName = std::string(100, 'a') + ".dat";
    // The name has no b, so a matcher that tried every placement of the mask's six letters would
    // go through more than a billion before giving up.
    EXPECT_FALSE(MatchesFileMask(longName, "*a*a*a*a*a*a*b"));
    EXPECT_FALSE(MatchesFileMask(longName, "*a*a*a*a*a*a*a*.idx"));
    EXPECT_TRUE(MatchesFileMask(longName, "*a*a*a*a*a*a*a*.*"));
}

TEST(ArchiveNames, FullPathNamesAreNormalised) {
    // A closing slash is kept, yet a closing "." or ".." leaves none behind. Going above the root
    // stays at the root, and names that merely begin with dots, such as "..c", are ordinary.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "/a/b"},       {"/a/b/", "/a/b/"},  {"/", "/"},           {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},     {"/a/../b", "/b"},   {"/a/b/.", "/a/b"},   {"/a/b/..", "/a"},
        {"/a/.b/..c", "/a/.b/..c"}, {"/a/b//", "/a/b/"}, {"/..", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FullPathName(in), out) << in;
    EXPECT_EQ(FullPathName("x/y"), FullPathName(GetCurrentDir() + "/x/y"));
}

TEST(ArchiveNames, StoredNamesByPathMode) {
    const std::string base = "/data/";
    struct Case {
        const char* file;
        TSCStorePathMode mode;
        const char* stored;
    };
    // A file outside the base folder keeps its whole path without the leading slash, even in
    // relative mode. A closing slash is dropped, so the root itself gives an empty name.
    const Case cases[] = {
        {"/data/sub/a.dat", spRelativePath, "sub/a.dat"},  {"/data/sub/a.dat", spNoPath, "a.dat"},
        {"/data/sub/a.dat", spFullPath, "data/sub/a.dat"}, {"/data/sub/a.dat", spFullPathWithDrive, "/data/sub/a.dat"},
        {"/other/b.dat", spRelativePath, "other/b.dat"},   {"/data/sub/", spRelativePath, "sub"},
        {"sub/c.dat", spRelativePath, "sub/c.dat"},        {"/", spFullPath, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeStoredName(c.file, base, c.mode, base), c.stored) << c.file;
}

// Both functions return whether the bytes are UTF-8. Encoding says so only for names beyond ASCII,
// whichever code page is asked for.
TEST(ArchiveNames, EncodingWritesAsciiOrUtf8AndReadsEightBitForms) {
    std::string bytes;
    EXPECT_FALSE(EncodeEntryName("plain name.txt", true, bytes));
    EXPECT_EQ(bytes, "plain name.txt");
    EXPECT_TRUE(EncodeEntryName("caf\xC3\xA9.txt", true, bytes));
    EXPECT_EQ(bytes, "caf\xC3\xA9.txt");
    EXPECT_TRUE(EncodeEntryName("\xD0\x96.txt", false, bytes));
    std::string name;
    EXPECT_FALSE(DecodeEntryName("abc", false, true, name));
    EXPECT_EQ(name, "abc");
    // A lone 0x82 is not valid UTF-8, so the code page decides. The ANSI cases below hold while
    // the ANSI page is windows-1252.
    EXPECT_FALSE(DecodeEntryName("caf\x82", false, true, name));  // OEM 437
    EXPECT_EQ(name, "caf\xC3\xA9");
    EXPECT_FALSE(DecodeEntryName("caf\xE9", false, false, name));  // ANSI 1252
    EXPECT_EQ(name, "caf\xC3\xA9");
    EXPECT_FALSE(DecodeEntryName("\x80", false, false, name));  // the euro sign of 1252
    EXPECT_EQ(name, "\xE2\x82\xAC");
    EXPECT_TRUE(DecodeEntryName("caf\xC3\xA9", false, true, name));  // raw UTF-8 of another tool
    EXPECT_EQ(name, "caf\xC3\xA9");
}

TEST(ArchiveNames, LongUtf8NamesAreCutOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xD0\x96";  // 400 bytes of two-byte letters
    std::string bytes;
    ASSERT_TRUE(EncodeEntryName(name, true, bytes));
    EXPECT_EQ(bytes.size(), 254u);
    EXPECT_TRUE(IsValidUtf8(bytes));
    // One byte and 126 letters make 253; another letter would make 255, over the limit of 254.
    std::string mixed = "a" + name;  // odd offset: 254 would split a letter
    ASSERT_TRUE(EncodeEntryName(mixed, true, bytes));
    EXPECT_EQ(bytes.size(), 253u);
    EXPECT_TRUE(IsValidUtf8(bytes));
}

TEST(ArchiveNames, LevelsModesAndZlibHeaders) {
    EXPECT_EQ(LevelForMode(5), clNormal);
    EXPECT_EQ(LevelForMode(0), clNone);
    EXPECT_EQ(LevelForMode(10), clNone);
    EXPECT_EQ(ModeForLevel(clNormal), 6);
    EXPECT_EQ(CompressionBufferSize(2), 524288);
    EXPECT_EQ(CompressionBufferSize(8), 1572864);
    EXPECT_EQ(CompressionBufferSize(5), 1048576);
    // A zlib header is a multiple of 31: 0x789C is 30876, or 31 * 996. Mode 0 still yields a
    // header, while 12 is out of range and yields 0.
    EXPECT_EQ(ZlibHeaderForMode(1), 0x7801);
    EXPECT_EQ(ZlibHeaderForMode(4), 0x785E);
    EXPECT_EQ(ZlibHeaderForMode(6), 0x789C);
    EXPECT_EQ(ZlibHeaderForMode(0), 0x78DA);
    EXPECT_EQ(ZlibHeaderForMode(12), 0);
}
