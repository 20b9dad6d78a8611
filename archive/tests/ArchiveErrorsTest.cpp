/*
 * Checks how ESCException turns a native error number, with an optional component name and
 * arguments, into an error code and a message.
 */
#include <gtest/gtest.h>

#include "archive/SCExcept.h"

using namespace archive;

// Several native numbers may share a code: 48 and 57 both give 27. Numbers outside the table,
// negative ones included, give code 0, while NativeError keeps the number as passed.
TEST(ArchiveErrors, NativeNumbersMapToCodesAndMessages) {
    struct Case {
        int32_t native;
        int32_t code;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {24, 1}, {5, 2}, {8, 4}, {13, 7}, {26, 13}, {35, 18}, {40, 22},
                          {43, 23}, {48, 27}, {57, 27}, {58, 34}, {59, 34}, {61, 36}, {65, 39}, {67, 40},
                          {68, 0}, {-1, 0}, {1000000, 0}};
    for (const Case& c : cases) {
        ESCException e(c.native);
        EXPECT_EQ(e.ErrorCode, c.code) << c.native;
        EXPECT_EQ(e.NativeError, c.native);
    }
}

// An empty component name leaves out the colon too. The number is padded with zeros to five
// characters, counting the sign, so -1 becomes 000-1; six digits are printed uncut.
TEST(ArchiveErrors, MessageCarriesNameTextAndPaddedNumber) {
    EXPECT_STREQ(ESCException(13, "Archiver").what(), "Archiver: Archive is not open - Native error: 00013");
    EXPECT_STREQ(ESCException(2).what(), "Index out of bounds - Native error: 00002");
    EXPECT_STREQ(ESCException(0, "").what(), "Unknown error - Native error: 00000");
    EXPECT_STREQ(ESCException(123456).what(), "Unknown error - Native error: 123456");
    EXPECT_STREQ(ESCException(-1).what(), "Unknown error - Native error: 000-1");
    EXPECT_STREQ(ESCException(12, TFormatArgs{std::string("a.zip")}, "Archiver").what(),
                 "Archiver: File \"a.zip\" not found - Native error: 00012");
    EXPECT_STREQ(ESCException(34, TFormatArgs{int64_t(10), int64_t(7)}).what(),
                 "Invalid compressed size, rfs.size = 10, count = 7 - Native error: 00034");
    EXPECT_STREQ(ESCException(61, TFormatArgs{std::string("x")}).what(), "File name is too long: \r\n\"x\" - Native error: 00061");
    EXPECT_STREQ(ESCException(58).what(), "Hashed list of file names is invalid - Native error: 00058");
    EXPECT_STREQ(ESCException(59).what(), "Hashed list of file names is invalid - Native error: 00059");
}
