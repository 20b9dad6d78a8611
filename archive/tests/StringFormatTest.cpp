/*
 * Exercises the lookup of string formats by number and the conversions that run through them. The
 * cases cover the copy format, an unknown number, formats that are known by name but raise an
 * error on conversion, and a format registered by the test itself. Two kinds of exception are kept
 * apart: EStringFormat for a refused number or invalid input, and EArchiveError for a conversion
 * that is not implemented.
 */
#include "archive/StringFormat.h"

#include <gtest/gtest.h>

#include "archive/CipherProtection.h"

namespace archive {
namespace {

TEST(StringFormat, CopyFormatReturnsTheBytesUnchanged) {
    // The explicit length of 4 keeps the embedded zero and the b and 0xFF behind it; without it
    // the string would end after the a.
    std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(BytesToText(bytes, kFormatCopy), bytes);
    EXPECT_EQ(TextToBytes(bytes, kFormatCopy), bytes);
    EXPECT_EQ(BytesToText("abc\0def", -1, kFormatCopy), "abc");  // up to the first zero byte
    EXPECT_EQ(BytesToText(bytes, 0), "");
    // Empty input comes back empty even for a format whose conversion of "x" raises an error, as
    // the test of the left-out formats shows.
    EXPECT_EQ(TextToBytes("", kFormatHEX), "");
}

TEST(StringFormat, UnknownIdIsRefused) {
    try {
        BytesToText("x", 7);
        FAIL() << "no error";
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "String Format \"7\" not exists.");
    }
}

TEST(StringFormat, LeftOutFormatsRaiseTheirNumbers) {
    struct Case {
        int format;
        const char* name;
        const char* message;
    } cases[] = {
        {kFormatHEX, "Hexadecimal", "Not Implemented 2"},
        {kFormatHEXL, "Hexadecimal lowercase", "Not implemented 3"},
        {kFormatMIME64, "MIME Base 64", "Not Implemented 4"},
        {kFormatDefault, "MIME Base 64", "Not Implemented 4"},
        {kFormatUU, "UU Coding", "Not implemented 5"},
        {kFormatXX, "XX Coding", "Not implemented 6"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(FindStringFormat(c.format), nullptr);
        EXPECT_EQ(FindStringFormat(c.format)->Name(), c.name);
        for (bool toText : {true, false}) {
            try {
                if (toText)
                    BytesToText("x", c.format);
                else
                    TextToBytes("x", c.format);
                FAIL() << c.format;
            } catch (const EStringFormat&) {
                // This handler stands ahead of the one for EArchiveError so that an EStringFormat
                // is reported as the wrong error and cannot be taken for the expected one.
                FAIL() << "wrong error " << c.format;
            } catch (const EArchiveError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

class TUpperFormat : public TStringFormat {
public:
    int Format() const override { return 777; }
    std::string Name() const override { return "Upper"; }
    // Only text is restricted: one lowercase letter makes it invalid, while data passed with
    // isText false is accepted whatever it holds.
    bool IsValid(const std::string& data, bool isText) const override {
        return !isText || data.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    }
};

TEST(StringFormat, RegisteredFormatIsFoundAndItsValidationApplies) {
    // The lookup hands back this very address, so the object has to outlive the test; static
    // storage keeps the registered pointer valid until the program ends.
    static const TUpperFormat upper;
    RegisterTextFormats({&upper});
    EXPECT_EQ(FindStringFormat(777), &upper);
    EXPECT_EQ(TextToBytes("ABC", 777), "ABC");
    try {
        TextToBytes("abc", 777);
        FAIL() << "no error";
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "Input is not an valid Upper Format.");
    }
}

}  // namespace
}  // namespace archive
