/*
 * Checks the text, number, byte-buffer and type-name helpers by calling them with small literal
 * inputs and comparing exact results. Most cases sit on an edge: empty input, a count past the
 * end, the last value of an integer range, or a character set's first and last bytes. The tests
 * share no state and can run in any order. Where two helpers belong together, such as a
 * replacement and its length, or scrambling done twice, one test runs both on the same data so
 * that they can't drift apart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/routines/BufferRoutines.h"
#include "engine/core/locales/CharSet.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/engine/TypeNames.h"
#include "platform/rtl/ConvertError.h"

using namespace quarry;

TEST(StringRoutines, CutTokenAndSplit) {
    std::string text = "a,b";
    // The token is returned and removed from the text along with its separator. When no separator
    // is left, the whole text is the token and the text becomes empty.
    EXPECT_EQ(CutToken(text, ","), "a");
    EXPECT_EQ(text, "b");
    EXPECT_EQ(CutToken(text, ","), "b");
    EXPECT_EQ(text, "");
    std::vector<std::string> list{"old"};
    // An empty item between two separators is kept, but a separator at the very end adds none. The
    // earlier content of the list is replaced.
    StrSplit("a,,b,", ",", list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
    StrSplit("", ",", list);
    EXPECT_TRUE(list.empty());
    // The separator is matched as a whole, so three slashes split once instead of giving empty
    // items between them.
    StrSplit("x///y", "///", list);
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
}

TEST(StringRoutines, PlainHelpers) {
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
    // Text longer than the width is returned whole, not cut.
    EXPECT_EQ(PadLeft("abcd", 2), "abcd");
    EXPECT_EQ(DuplicateStr("ab", 3), "ababab");
    EXPECT_EQ(DuplicateStr("ab", 0), "");
    EXPECT_EQ(DuplicateStr("ab", -2), "");
    EXPECT_EQ(LeftChars("abcdef", 2), "ab");
    EXPECT_EQ(RightChars("abcdef", 2), "ef");
    // A count beyond the length gives the whole text here, whereas SQLRight gives an empty one for
    // the same arguments.
    EXPECT_EQ(RightChars("ab", 5), "ab");
    // Positions count from 1, so 2 starts at 'b', and 7 lies past the six characters and gives
    // nothing.
    EXPECT_EQ(MidChars("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidChars("abcdef", 7, 3), "");
    // The result is a position counted from 1, with 0 for not found. In "abcdcd" the first "cd" is
    // at 3 and the last at 5.
    EXPECT_EQ(PosStr("cd", "abcdcd"), 3);
    EXPECT_EQ(PosStr("x", "abc"), 0);
    EXPECT_EQ(LastPos("cd", "abcdcd"), 5);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc"), "abc");
    // The second argument picks which doubled quote is reduced; 0 reduces both kinds.
    EXPECT_EQ(UndoubleQuotes("it''s \"\"x\"\"", '\''), "it's \"\"x\"\"");
    EXPECT_EQ(UndoubleQuotes("it''s \"\"x\"\"", '"'), "it''s \"x\"");
    EXPECT_EQ(UndoubleQuotes("it''s \"\"x\"\"", 0), "it's \"x\"");
}

TEST(StringRoutines, SQLHelpersOnBuffers) {
    char buffer[32];
    std::strcpy(buffer, "xxabcxx");
    SQLTrimBoth(buffer, 'x');
    EXPECT_STREQ(buffer, "abc");
    std::strcpy(buffer, "  abc  ");
    SQLTrimLeading(buffer, ' ');
    EXPECT_STREQ(buffer, "abc  ");
    SQLTrimTrailing(buffer, ' ');
    EXPECT_STREQ(buffer, "abc");
    // When every character is trimmed, the buffer must end up as an empty string.
    std::strcpy(buffer, "xxxx");
    SQLTrimBoth(buffer, 'x');
    EXPECT_STREQ(buffer, "");

    EXPECT_EQ(SQLLeft("abc", 2), "ab");
    EXPECT_EQ(SQLLeft("abc", 5), "abc");
    EXPECT_EQ(SQLRight("abc", 2), "bc");
    EXPECT_EQ(SQLRight("ab", 5), "");  // shorter than Count: empty, as the evaluator expects
    EXPECT_EQ(SQLRepeat("ab", 2), "abab");
    EXPECT_EQ(SQLPosition("b", "abc"), 2);
    EXPECT_EQ(SQLPosition("z", "abc"), 0);
    // Matches don't overlap: "aaaaa" holds "aa" at 1 and at 3, and the last 'a' is left over.
    EXPECT_EQ(SQLOccurs("aa", "aaaaa"), 2);
    EXPECT_EQ(SQLOccurs("", "abc"), 0);
    EXPECT_EQ(SQLReplace("aaaaa", "aa", "b"), "bba");
    // The length is worked out to match the replacement: 5 - 2*2 + 2*1 = 3, and in the growing
    // case below 6 + 2*(3-2) = 8.
    EXPECT_EQ(SQLReplaceLength("aaaaa", "aa", "b"), 3u);
    EXPECT_EQ(SQLReplace("abcabc", "bc", "XYZ"), "aXYZaXYZ");
    EXPECT_EQ(SQLReplaceLength("abcabc", "bc", "XYZ"), 8u);
    EXPECT_EQ(SQLReplace("abc", "", "x"), "abc");
    EXPECT_EQ(SQLReplace("abc", "b", "b"), "abc");
}

TEST(StringRoutines, SQLLiterals) {
    EXPECT_EQ(StrToSQLLiteral("it's"), "'it''s'");
    // A control character can't stand inside the quotes, so the literal is closed, the character
    // added by its number and a new literal opened if text follows. A leading control character
    // still gets an empty literal before it.
    EXPECT_EQ(StrToSQLLiteral("a\tb"), "'a'+#9+'b'");
    EXPECT_EQ(StrToSQLLiteral("\r"), "''+#13");
    EXPECT_EQ(StrToSQLLiteral(""), "''");
    EXPECT_EQ(StrToSQLLiteral("a\r\nb"), "'a'+#13+#10+'b'");
    EXPECT_EQ(StrToSQLLiteral("x\n"), "'x'+#10");
}

TEST(StringRoutines, CharacterClasses) {
    int identStart = 0, ident = 0, space = 0;
    // The counter is an int because a char could not reach 256. The totals over all byte values
    // catch a character wrongly let in as well as one left out.
    for (int c = 0; c < 256; ++c) {
        identStart += IsIdentStartChar(static_cast<char>(c));
        ident += IsIdentChar(static_cast<char>(c));
        space += IsDefaultSpaceChar(static_cast<char>(c));
    }
    EXPECT_EQ(identStart, 26 + 26 + 1 + 127);
    EXPECT_EQ(ident, identStart + 10);
    EXPECT_EQ(space, 6 + 5 + 2);
    EXPECT_FALSE(IsIdentStartChar(static_cast<char>(255)));
    EXPECT_TRUE(IsIdentSymbolChar('!') && IsIdentSymbolChar('$') && IsIdentSymbolChar('@'));
    EXPECT_FALSE(IsIdentSymbolChar('#'));
}

TEST(StringRoutines, IntegersAndValidity) {
    EXPECT_EQ(StrToIntA("42"), 42);
    EXPECT_EQ(StrToIntA("  -7"), -7);
    EXPECT_EQ(StrToIntA("+2147483647"), 2147483647);
    // Leading blanks were accepted above, but a trailing one is refused, as is a value one past
    // the 32-bit maximum.
    for (const char* bad : {"", "-", "12a", "1 ", "2147483648", "0x10", "1.0"})
        EXPECT_THROW(StrToIntA(bad), rtl::EConvertError) << bad;
    EXPECT_TRUE(IsValidWordStr("65535"));
    EXPECT_FALSE(IsValidWordStr("65536"));
    EXPECT_FALSE(IsValidWordStr("-1"));
    EXPECT_TRUE(IsValidSmallIntStr("-32768"));
    EXPECT_FALSE(IsValidSmallIntStr("32768"));
    EXPECT_TRUE(IsValidIntegerStr("-2147483648"));
    EXPECT_FALSE(IsValidIntegerStr("2147483648"));
    EXPECT_TRUE(IsValidLargeIntStr("-9223372036854775808"));
    EXPECT_FALSE(IsValidLargeIntStr("9223372036854775808"));
    EXPECT_EQ(IntToStrA(-12), "-12");
    EXPECT_EQ(Int64ToStrA(INT64_MIN), "-9223372036854775808");
    // Past the largest value the ID starts again at 1, so neither 0 nor a negative number is
    // produced.
    EXPECT_EQ(IncrementID(2147483647), 1);
    EXPECT_EQ(IncrementID(1), 2);
    EXPECT_EQ(NegateBlobHandle(5), -5);
    EXPECT_EQ(RoundUpToMultiple(10, 8), 16);
    EXPECT_EQ(RoundUpToMultiple(16, 8), 16);
    EXPECT_EQ(RoundUpToMultiple(0, 256), 0);
}

TEST(StringRoutines, FlagsAndCharacterSets) {
    uint32_t flags = 0;
    SetFlag(flags, 0, true);
    SetFlag(flags, 31, true);
    EXPECT_EQ(flags, 0x80000001u);
    EXPECT_TRUE(IsFlagSet(flags, 31));
    SetFlag(flags, 31, false);
    EXPECT_FALSE(IsFlagSet(flags, 31));
    EXPECT_EQ(CharSetToStr(StrToCharSet("cab")), "abc");
    // The length is given because the text starts with a zero character, which would otherwise end
    // it at once.
    TCharSet set = StrToCharSet(std::string("\0\xff", 2));
    EXPECT_EQ(CharSetToStr(set), "\xff");  // character 0 is never given
    EXPECT_TRUE(set.Contains('\0'));
    // Layout: character n is bit n mod 8 of byte n div 8.
    TCharSet a = StrToCharSet("A");
    // For 'A', 65 / 8 = 8 and 65 % 8 = 1, so byte 8 holds the value 2.
    EXPECT_EQ(a.Bits[65 / 8], 1 << (65 % 8));
}

TEST(BufferRoutines, ComparesCountsAndScrambles) {
    const uint8_t x[] = {1, 2, 3, 0, 0}, y[] = {1, 2, 4, 0, 0};
    EXPECT_EQ(CompareBytes(x, y, 3), -1);
    EXPECT_EQ(CompareBytes(y, x, 3), 1);
    EXPECT_EQ(CompareBytes(x, y, 2), 0);
    EXPECT_EQ(CompareBytes(x, y, 3, true), 1);
    EXPECT_EQ(CompareBytes(nullptr, y, 3), 1);
    const uint8_t high[] = {0x80}, low[] = {0x7F};
    EXPECT_EQ(CompareBytes(high, low, 1), 1);  // unsigned
    // Counting stops at the first difference, index 2, even though the bytes after it are equal
    // again.
    EXPECT_EQ(CountCommonPrefix(x, y, 5), 2);
    std::vector<uint8_t> big(400, 7), big2(400, 7);
    // The count stops at 254 however many bytes agree; the trailing-zero count has the same
    // ceiling.
    EXPECT_EQ(CountCommonPrefix(big.data(), big2.data(), 400), 254);
    // The pointer is to the last byte, and the count runs backwards from there.
    EXPECT_EQ(CountTrailingZeros(&x[4], 5), 2);
    std::vector<uint8_t> zeros(300, 0);
    EXPECT_EQ(CountTrailingZeros(&zeros[299], 300), 254);

    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i * 13);
    uint8_t copy[20];
    std::memcpy(copy, data, sizeof data);
    ScrambleBuffer(data, sizeof data, 0x10, 0x20);
    EXPECT_NE(std::memcmp(copy, data, sizeof data), 0);
    // Byte 0: xor seed and addend; byte 1: seed-1 and addend+1.
    EXPECT_EQ(data[0], copy[0] ^ 0x10 ^ 0x20);
    EXPECT_EQ(data[1], copy[1] ^ 0x0F ^ 0x21);
    // The mask depends only on the seeds and the position, so a second pass with the same seeds
    // restores the data.
    ScrambleBuffer(data, sizeof data, 0x10, 0x20);
    EXPECT_EQ(std::memcmp(copy, data, sizeof data), 0);
}

TEST(BufferRoutines, ResizeBufferZeroFillsGrowthAndShrinksOnlyWhenAllowed) {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    ResizeBuffer(buffer, size, 8);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 8);
    // A non-zero fill makes kept bytes distinguishable from the zeros that growth must add.
    std::memset(buffer, 0xAA, 8);
    ResizeBuffer(buffer, size, 16);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(buffer[7], 0xAA);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
    // Without the last argument a smaller size is ignored and 16 stays. A size of 0 is different:
    // it frees the buffer and nulls the pointer even without that argument.
    ResizeBuffer(buffer, size, 4);
    EXPECT_EQ(size, 16);
    ResizeBuffer(buffer, size, 4, true);
    EXPECT_EQ(size, 4);
    ResizeBuffer(buffer, size, 0);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(4));
    FreeAndNilMem(block);
    EXPECT_EQ(block, nullptr);
    FreeAndNilMem(block);
}

TEST(TypeNames, PlanAndStructureTexts) {
    EXPECT_EQ(OptimizeLevelToStr(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizeLevelToStr(3), "");
    EXPECT_EQ(JoinTypeToStr(2), "LEFT OUTER JOIN");
    EXPECT_EQ(MergeTypeToStr(6), "EXCEPT ALL");
    EXPECT_EQ(MergeTypeToStr(0), "");
    // The size of a character type is one more than its declared length, so 41 prints as
    // VARCHAR(40), while BYTES and VARBYTES print the size as it is. The subtype picks the name
    // within a type, and type 13 has no text.
    const struct { uint8_t type, subType; int32_t size, decimals; const char* text; } cases[] = {
        {1, 0, 41, 0, "VARCHAR(40)"}, {1, 31, 11, 0, "CHAR(10)"}, {1, 32, 11, 0, "WIDECHAR(10)"},
        {1, 50, 39, 0, "GUID"},       {2, 0, 4, 0, "DATE"},       {3, 22, 8, 0, "MEMO"},
        {3, 26, 8, 0, "GRAPHIC"},     {3, 0, 8, 0, "BLOB"},       {4, 0, 2, 0, "BOOLEAN"},
        {5, 0, 2, 0, "SMALLINT"},     {6, 29, 4, 0, "AUTOINC"},   {6, 0, 4, 0, "INTEGER"},
        {7, 21, 8, 0, "MONEY"},       {7, 0, 8, 0, "FLOAT"},      {8, 0, 34, 2, "DECIMAL(0,2)"},
        {9, 0, 16, 0, "BYTES(16)"},   {10, 0, 4, 0, "TIME"},      {11, 0, 8, 0, "TIMESTAMP"},
        {12, 0, 2, 0, "WORD"},        {15, 0, 30, 0, "VARBYTES(30)"}, {18, 0, 8, 0, "LARGEINT"},
        {13, 0, 8, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DataTypeToSQLStr(c.type, c.subType, c.size, c.decimals), c.text);
}

TEST(StringRoutines, SameLocaleStringsIgnoresCaseOnly) {
    const std::vector<std::string> a{"Apple", "pear"}, b{"APPLE", "PEAR"}, c{"apple"}, d{"apple", "plum"};
    EXPECT_TRUE(SameLocaleStrings(0, &a, &b));
    EXPECT_FALSE(SameLocaleStrings(0, &a, &c));
    EXPECT_FALSE(SameLocaleStrings(0, &a, &d));
    EXPECT_FALSE(SameLocaleStrings(0, &a, nullptr));
    EXPECT_FALSE(SameLocaleStrings(0, nullptr, &a));
    EXPECT_TRUE(SameLocaleStrings(0x0409, &a, &b));
}

// Whole words and the bytes after them, into another buffer and in place over
// either operand, give the byte-by-byte answer.
TEST(StringRoutines, XorBytesAtEveryLengthAndInPlace) {
    // Runs from nothing to 21 bytes, which for 8-byte words means two whole words and 5 bytes
    // over.
    for (size_t count = 0; count <= 21; ++count) {
        uint8_t a[32], b[32], expected[32], out[32];
        for (size_t i = 0; i < sizeof a; ++i) {
            a[i] = uint8_t(i * 37 + 11);
            b[i] = uint8_t(i * 91 + 5);
            expected[i] = uint8_t(a[i] ^ b[i]);
        }
        // The fill value shows any write past count; the arrays hold 32 bytes, so out[count] stays
        // within bounds even at 21.
        std::memset(out, 0xEE, sizeof out);
        quarry::XorBytes(a, b, out, count);
        EXPECT_EQ(std::memcmp(out, expected, count), 0) << count;
        EXPECT_EQ(out[count], 0xEE) << count;  // nothing past the end
        uint8_t inPlace[32];
        std::memcpy(inPlace, a, sizeof a);
        quarry::XorBytes(inPlace, b, inPlace, count);
        EXPECT_EQ(std::memcmp(inPlace, expected, count), 0) << count;
        std::memcpy(inPlace, b, sizeof b);
        quarry::XorBytes(a, inPlace, inPlace, count);
        EXPECT_EQ(std::memcmp(inPlace, expected, count), 0) << count;
    }
}
