// File-name conversion, case-insensitive lookup and masks.
#include "platform/os/FileNames.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace os;

// The loop starts at 1, so the zero byte is not covered. Of the fixed cases, byte 80 becomes three
// UTF-8 bytes and E9 two, which shows that the length grows by differing amounts. Text that is
// valid UTF-8 but lies outside the code page is refused, just like malformed input.
TEST(FileNames, Windows1252RoundTripsEveryByte) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    const std::string utf8 = Windows1252ToUtf8(all);
    std::string back;
    ASSERT_TRUE(Utf8ToWindows1252(utf8, back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(Windows1252ToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");  // euro sign, e acute
    EXPECT_FALSE(Utf8ToWindows1252("\xE4\xB8\xAD", back));            // a CJK character
    EXPECT_FALSE(Utf8ToWindows1252("\xFF", back));                    // not UTF-8
}

TEST(FileNames, CaseIsIgnoredForLettersOfTheCodePage) {
    EXPECT_TRUE(SameNativeNameNoCase("Register.DAT", "register.dat"));
    // The pairs C9/E9 and 8A/9A lie 0x20 and 0x10 apart, so folding by one fixed distance, as for
    // ASCII letters, would fail here.
    EXPECT_TRUE(SameNativeNameNoCase(Windows1252ToUtf8("\xC9T\xC9\x8A"), Windows1252ToUtf8("\xE9t\xE9\x9A")));
    EXPECT_FALSE(SameNativeNameNoCase("a.dat", "b.dat"));
}

// A mask has to cover the whole name, so "*.dat" rejects "x.dat.bak". A name without a dot still
// matches "*.*" and "readme.*", as if it ended in one.
TEST(FileNames, MasksMatchAsWindowsDoes) {
    const struct {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"Register.DAT", "*.dat", true}, {"register.dat", "*.DAT", true}, {"register.idx", "*.dat", false},
        {"a", "*.*", true},              {"a", "?", true},                {"ab", "?", false},
        {"abc", "a*c", true},            {"ac", "a*c", true},             {"abd", "a*c", false},
        {"readme", "readme.*", true},    {"x.dat.bak", "*.dat", false},   {"x.dat.bak", "*.dat*", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchFileMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(FileNames, PathsResolveComponentByComponent) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("Data").c_str(), 0755), 0);
    testsupport::WriteFileText(dir.File("Data/Table.DAT"), "x");
    std::string resolved;
    // Neither part of the request is spelled as on disk, so both the folder and the file must be
    // found by ignoring case.
    EXPECT_TRUE(ResolveNativePath(dir.File("DATA/table.dat"), resolved));
    EXPECT_EQ(resolved, dir.File("Data/Table.DAT"));
    // A missing last part returns false but still fills resolved: the folder takes its spelling
    // from disk, the new name stays as asked.
    EXPECT_FALSE(ResolveNativePath(dir.File("data/new.dat"), resolved));
    EXPECT_EQ(resolved, dir.File("Data/new.dat"));  // where a new file goes
    // Two spellings of one name: the first in byte order is taken, every time.
    testsupport::WriteFileText(dir.File("Data/table.dat"), "y");
    // 'T' (0x54) sorts before 't' (0x74), so "Table.DAT" wins although the request matches neither
    // spelling exactly.
    EXPECT_TRUE(ResolveNativePath(dir.File("data/TABLE.DAT"), resolved));
    EXPECT_EQ(resolved, dir.File("Data/Table.DAT"));
}
