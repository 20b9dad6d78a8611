// String list rules: Text, CommaText, files with and without byte-order marks,
// change notification and sorted lists.
#include <gtest/gtest.h>

#include "platform/rtl/Strings.h"
#include "tests/support/TestSupport.h"

using rtl::TStringList;

namespace {

// Puts each item in brackets, so an empty list ("") and a list with one empty item ("[]") look
// different.
std::string Joined(const TStringList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) out += "[" + list[i] + "]";
    return out;
}

TEST(StringListText, SplitsAtEveryKindOfLineBreak) {
    struct Case {
        std::string text;
        std::string lines;
    };
    // A line break ends a line and doesn't open another, so "a\r\n" is one item. CR followed by LF
    // is a single break, but LF followed by CR is two: "a\n\r" gives a and an empty line. In
    // "a\r\r\n" the first CR stands alone and the second pairs with the LF.
    const Case cases[] = {
        {"", ""},
        {"a", "[a]"},
        {"a\r\n", "[a]"},
        {"a\r\nb", "[a][b]"},
        {"a\nb\rc\r\nd", "[a][b][c][d]"},
        {"a\r\n\r\nb", "[a][][b]"},
        {"\r\n", "[]"},
        {"a\n\r", "[a][]"},
        {"a\r\r\n", "[a][]"},
        {" x \t", "[ x \t]"},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Joined(list), c.lines) << c.text;
    }
    TStringList list({"SELECT *", "FROM t", ""});
    // Each item gets its own CR LF, the last one included; the empty third item therefore adds a
    // second break at the end.
    EXPECT_EQ(list.Text(), "SELECT *\r\nFROM t\r\n\r\n");
    EXPECT_EQ(TStringList().Text(), "");
}

TEST(StringListCommaText, Write) {
    struct Case {
        std::vector<std::string> items;
        std::string text;
    };
    // Blanks, tabs, commas and quotes force quoting, and a quote inside is doubled. A single empty
    // item is written as two quotes, since an empty text already means an empty list. Letters
    // beyond ASCII need no quotes.
    const Case cases[] = {
        {{}, ""},
        {{"a", "b"}, "a,b"},
        {{""}, "\"\""},
        {{"a", ""}, "a,\"\""},
        {{"two words"}, "\"two words\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"x,y"}, "\"x,y\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"caf\xC3\xA9"}, "caf\xC3\xA9"},
        {{"Name\t120\tPayee\tF", "Amount"}, "\"Name\t120\tPayee\tF\",Amount"},
    };
    for (const Case& c : cases) {
        TStringList list(c.items);
        EXPECT_EQ(list.CommaText(), c.text);
    }
}

TEST(StringListCommaText, Read) {
    struct Case {
        std::string text;
        std::string items;
    };
    // A comma always has an item on both sides, so "a," ends with an empty item and "," gives two.
    // Blanks around a comma belong to the separator and add no item. A quoted item without its
    // closing quote runs to the end of the text.
    const Case cases[] = {
        {"", ""},
        {"a,b", "[a][b]"},
        {"  a,b", "[a][b]"},
        {"a,,b", "[a][][b]"},
        {"a,", "[a][]"},
        {",", "[][]"},
        {"\"two words\",x", "[two words][x]"},
        {"\"say \"\"hi\"\"\"", "[say \"hi\"]"},
        {"a b", "[a][b]"},  // a blank ends an unquoted item
        {"a , b", "[a][b]"},
        {"\"x,y\",z", "[x,y][z]"},
        {"\"open", "[open]"},
        {"\"\"", "[]"},
        {"1/2/2020,Check,101,\"Payee, Inc\",,12.50", "[1/2/2020][Check][101][Payee, Inc][][12.50]"},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetCommaText(c.text);
        EXPECT_EQ(Joined(list), c.items) << c.text;
    }
    // Written then read gives the items back.
    TStringList original({"", "a b", "q\"q", "x,y", "plain"});
    TStringList back;
    back.SetCommaText(original.CommaText());
    EXPECT_EQ(Joined(back), Joined(original));
}

TEST(StringListFiles, ByteOrderMarksSelectTheEncoding) {
    testsupport::TempDir dir;
    struct Case {
        std::vector<uint8_t> bytes;
        std::string lines;
    };
    // The items are held as UTF-8 whatever the file used. The second row is little-endian UTF-16,
    // where AC 20 is U+20AC, the euro sign. The third is big-endian and ends in the surrogate pair
    // D83D DE00, which must become one four-byte character. Without a mark, byte 0x80 is the euro
    // sign, as in Windows-1252.
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 'c', 'a', 'f', 0xC3, 0xA9, '\r', '\n', 'x'}, "[caf\xC3\xA9][x]"},
        {{0xFF, 0xFE, 'a', 0, 0xE9, 0, '\n', 0, 0xAC, 0x20}, "[a\xC3\xA9][\xE2\x82\xAC]"},
        {{0xFE, 0xFF, 0, 'a', 0, 0xE9, 0, '\r', 0xD8, 0x3D, 0xDE, 0x00}, "[a\xC3\xA9][\xF0\x9F\x98\x80]"},
        {{'c', 'a', 'f', 0xE9, '\r', 'n', 0x80}, "[caf\xC3\xA9][n\xE2\x82\xAC]"},  // ANSI code page
        {{}, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = dir.File("in" + std::to_string(i) + ".txt");
        testsupport::WriteFileBytes(path, cases[i].bytes);
        TStringList list;
        list.LoadFromFile(path);
        EXPECT_EQ(Joined(list), cases[i].lines) << i;
    }
}

TEST(StringListFiles, SaveWritesAnsiWithCrLfAndNoMark) {
    testsupport::TempDir dir;
    // The last item has no place in the ANSI code page, so it is saved as '?'; the euro sign has
    // one and survives the round trip.
    TStringList list({"caf\xC3\xA9", "", "\xE2\x82\xAC 1", "\xE6\x97\xA5"});
    const std::string path = dir.File("filter.txt");
    list.SaveToFile(path);
    EXPECT_EQ(testsupport::ReadFileBytes(path),
              (std::vector<uint8_t>{'c', 'a', 'f', 0xE9, '\r', '\n', '\r', '\n', 0x80, ' ', '1', '\r', '\n', '?', '\r',
                                    '\n'}));
    TStringList back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.Count(), 4);
    EXPECT_EQ(back[2], "\xE2\x82\xAC 1");
    try {
        back.LoadFromFile(dir.File("missing.txt"));
        ADD_FAILURE();
    } catch (const rtl::EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.File("missing.txt") + "\"");
    }
    // The parent folder doesn't exist, and saving raises an error instead of creating it.
    EXPECT_THROW(list.SaveToFile(dir.File("no/such/folder.txt")), rtl::EFCreateError);
}

TEST(StringListChange, OncePerChangeOrOncePerOutermostUpdate) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](rtl::TStrings*) { ++changes; };
    list.Add("a");
    list.Insert(0, "b");
    list.Put(1, "c");
    list.Delete(0);
    // Adding, inserting, replacing and deleting each report once; the list goes from a to b,a to
    // b,c to c.
    EXPECT_EQ(changes, 4);
    changes = 0;
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("x");
    // Replacing the whole text inside the update must not report by itself; together with the add
    // it counts as one change at the outer EndUpdate.
    list.SetText("1\n2\n3");
    list.EndUpdate();
    EXPECT_EQ(changes, 0);
    list.EndUpdate();
    EXPECT_EQ(changes, 1);
    list.BeginUpdate();
    list.EndUpdate();
    EXPECT_EQ(changes, 1) << "an update without change says nothing";
    list.SetCommaText("a,b");
    EXPECT_EQ(changes, 2) << "setting the whole text is one change";
}

TEST(StringListSorted, KeepsOrderWithoutRegardToCase) {
    TStringList list;
    list.SetSorted(true);
    // Each Add finds its own place: Apple goes before pear and banana between them. The final
    // apple equals Apple when case is ignored, so it is dropped and the first spelling stays.
    for (const char* s : {"pear", "Apple", "banana", "apple"}) list.Add(s);
    EXPECT_EQ(Joined(list), "[Apple][banana][pear]") << "duplicates ignored by default";
    EXPECT_EQ(list.IndexOf("PEAR"), 2);
    EXPECT_EQ(list.IndexOf("kiwi"), -1);
    // In a sorted list the order decides the position, so inserting at a chosen index is refused.
    EXPECT_THROW(list.Insert(0, "x"), rtl::EListError);
    try {
        // Three items have the indexes 0 to 2, which makes 3 the first one out of bounds.
        list.Delete(3);
        ADD_FAILURE();
    } catch (const rtl::EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (3)");
    }
}

}  // namespace
