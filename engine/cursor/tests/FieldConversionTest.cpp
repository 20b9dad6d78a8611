// Which values a restructure keeps when a field changes its type or size: one
// table of conversions, each from a value written as text into the old field,
// read back as text from the new one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/maintenance/FieldConversion.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {
namespace {

TFieldDefinition Typed(uint8_t type, uint16_t length = 0, uint8_t decimals = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.DataType = type;
    f.Length = length;
    f.Decimals = decimals;
    // Both helpers work on the definition as filled in so far, so type, length and decimals must
    // be set before them. The conversions below read the resulting DataSize and DataDecimals, not
    // only Length and Decimals.
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    return f;
}

const TFieldDefinition Text100 = Typed(ftString, 100);

// Builds the stored form of a value by converting text in place: the buffer holds the text on
// entry and the field's bytes afterwards. Text must be shorter than the 700-byte buffer.
std::vector<uint8_t> FromText(const TFieldDefinition& f, const std::string& text) {
    std::vector<uint8_t> work(700, 0);
    std::memcpy(work.data(), text.data(), text.size());
    // The source size counts one byte more than the text, for the terminator that the zero fill
    // supplies: "2.5" is passed as 4 bytes. A refused conversion records a failure but does not
    // stop the test, so the function still returns a buffer of the field's size.
    if (!ConvertFieldValue(ftString, int32_t(text.size() + 1), 0, f.DataType, f.DataSize, f.DataDecimals, work.data(),
                           work.size()))
        ADD_FAILURE() << "no value of type " << int(f.DataType) << " from " << text;
    work.resize(f.DataSize);
    return work;
}

std::string AsText(const TFieldDefinition& f, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> work(700, 0);
    std::memcpy(work.data(), value.data(), value.size());
    if (!ConvertFieldValue(f.DataType, f.DataSize, f.DataDecimals, ftString, 101, 0, work.data(), work.size()))
        return "<none>";
    return std::string(reinterpret_cast<const char*>(work.data()));
}

// One row of the table. Value is null when the old type can't be written from text, and the test
// then makes up the bytes. Result is compared as a prefix for a Bytes target, so an empty one
// there checks only the outcome; ConversionBytes covers the stored bytes of numbers.
struct TConversionCase {
    const char* Name;
    TFieldDefinition From;
    const char* Value;
    TFieldDefinition To;
    TConversionResult Expected;
    const char* Result;  // the new value as text ("" when lost)
};

// Kept means the whole value survives, Cut that part of it does, Lost that none does. Numbers out
// of range are lost, not wrapped: 70000 does not become a small integer, nor -1 a word. Fractions
// going to an integer are dropped (2.75 gives 2, 19.99 gives 19), while float 2.125 going to two
// decimals rounds to 2.13. 9007199254740993 is 2^53 + 1, which a double can't hold exactly, so it
// is Cut. A timestamp gives its date uncut only at midnight. Any nonzero number becomes True, even
// 0.5 or -0.01.
const TConversionCase Cases[] = {
    {"text widened", Typed(ftString, 10), "Rent", Typed(ftString, 40), TConversionResult::Kept, "Rent"},
    {"text narrowed to fit", Typed(ftString, 40), "Rent", Typed(ftString, 4), TConversionResult::Kept, "Rent"},
    {"text narrowed below it", Typed(ftString, 40), "Groceries", Typed(ftString, 5), TConversionResult::Cut, "Groce"},
    {"digits to integer", Typed(ftString, 10), "  42 ", Typed(ftInteger), TConversionResult::Kept, "42"},
    {"words to integer", Typed(ftString, 10), "forty", Typed(ftInteger), TConversionResult::Lost, ""},
    {"digits too big for small integer", Typed(ftString, 10), "40000", Typed(ftSmallInt), TConversionResult::Lost, ""},
    {"text to float", Typed(ftString, 10), "2.5", Typed(ftFloat), TConversionResult::Kept, "2.5"},
    {"text to money", Typed(ftString, 10), "12.34", Typed(ftBCD, 0, 2), TConversionResult::Kept, "12.34"},
    {"text to date", Typed(ftString, 20), "2024-03-01", Typed(ftDate), TConversionResult::Kept, "2024-03-01"},
    {"text to flag", Typed(ftString, 10), "True", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"integer to text", Typed(ftInteger), "-1234", Typed(ftString, 10), TConversionResult::Kept, "-1234"},
    {"integer to text too short", Typed(ftInteger), "-1234", Typed(ftString, 3), TConversionResult::Cut, "-12"},
    {"integer to small integer", Typed(ftInteger), "1234", Typed(ftSmallInt), TConversionResult::Kept, "1234"},
    {"integer too big for small integer", Typed(ftInteger), "70000", Typed(ftSmallInt), TConversionResult::Lost, ""},
    {"negative integer to word", Typed(ftInteger), "-1", Typed(ftWord), TConversionResult::Lost, ""},
    {"integer to large integer", Typed(ftInteger), "2000000000", Typed(ftLargeInt), TConversionResult::Kept, "2000000000"},
    {"large integer beyond a float's digits", Typed(ftLargeInt), "9007199254740993", Typed(ftFloat),
     TConversionResult::Cut, "9.00719925474099E15"},
    {"integer to float", Typed(ftInteger), "77", Typed(ftFloat), TConversionResult::Kept, "77"},
    {"integer to money", Typed(ftInteger), "77", Typed(ftBCD, 0, 2), TConversionResult::Kept, "77.00"},
    {"one to flag", Typed(ftInteger), "1", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"five to flag", Typed(ftInteger), "5", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"negative small integer to flag", Typed(ftSmallInt), "-123", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"zero to flag", Typed(ftLargeInt), "0", Typed(ftBoolean), TConversionResult::Kept, "False"},
    {"float fraction to flag", Typed(ftFloat), "0.5", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"money to flag", Typed(ftBCD, 0, 2), "-0.01", Typed(ftBoolean), TConversionResult::Kept, "True"},
    {"flag to integer", Typed(ftBoolean), "True", Typed(ftInteger), TConversionResult::Kept, "1"},
    {"float fraction to integer", Typed(ftFloat), "2.75", Typed(ftInteger), TConversionResult::Cut, "2"},
    {"whole float to integer", Typed(ftFloat), "3", Typed(ftInteger), TConversionResult::Kept, "3"},
    {"float to money", Typed(ftFloat), "2.25", Typed(ftBCD, 0, 2), TConversionResult::Kept, "2.25"},
    {"float to money with fewer decimals", Typed(ftFloat), "2.125", Typed(ftBCD, 0, 2), TConversionResult::Cut, "2.13"},
    {"money to float", Typed(ftBCD, 0, 2), "19.99", Typed(ftFloat), TConversionResult::Kept, "19.99"},
    {"money to integer", Typed(ftBCD, 0, 2), "19.99", Typed(ftInteger), TConversionResult::Cut, "19"},
    {"money to text", Typed(ftBCD, 0, 2), "19.99", Typed(ftString, 10), TConversionResult::Kept, "19.99"},
    {"money to fewer decimals", Typed(ftBCD, 0, 4), "1.2345", Typed(ftBCD, 0, 2), TConversionResult::Cut, "1.23"},
    {"date to timestamp", Typed(ftDate), "2024-03-01", Typed(ftTimestamp), TConversionResult::Kept,
     "2024-03-01 00:00"},
    {"timestamp at midnight to date", Typed(ftTimestamp), "2024-03-01 00:00", Typed(ftDate), TConversionResult::Kept,
     "2024-03-01"},
    {"timestamp to date", Typed(ftTimestamp), "2024-03-01 13:45", Typed(ftDate), TConversionResult::Cut, "2024-03-01"},
    {"timestamp to time", Typed(ftTimestamp), "2024-03-01 13:45", Typed(ftTime), TConversionResult::Cut,
     "13:45"},
    {"date to integer", Typed(ftDate), "2024-03-01", Typed(ftInteger), TConversionResult::Lost, ""},
    {"time to text", Typed(ftTime), "13:45:10", Typed(ftString, 20), TConversionResult::Kept, "13:45:10"},
    {"float to date", Typed(ftFloat), "1.5", Typed(ftDate), TConversionResult::Lost, ""},
    {"bytes widened", Typed(ftBytes, 4), "abcd", Typed(ftBytes, 8), TConversionResult::Kept, "abcd"},
    {"bytes narrowed", Typed(ftBytes, 8), "abcdefgh", Typed(ftBytes, 4), TConversionResult::Cut, "abcd"},
    {"small integer into wider bytes", Typed(ftSmallInt), "-2", Typed(ftBytes, 4), TConversionResult::Kept, ""},
    {"word into wider bytes", Typed(ftWord), "65535", Typed(ftBytes, 4), TConversionResult::Kept, ""},
    {"large integer into narrower bytes", Typed(ftLargeInt), "9000000000", Typed(ftBytes, 4), TConversionResult::Cut,
     ""},
    {"small large integer into narrower bytes", Typed(ftLargeInt), "1", Typed(ftBytes, 4), TConversionResult::Kept, ""},
    {"BLOB to text", Typed(ftBlob, 0), nullptr, Typed(ftString, 10), TConversionResult::Lost, ""},
};

// Each row of Cases runs as a test of its own, so one failing conversion doesn't hide the others.
class TConversionTable : public ::testing::TestWithParam<TConversionCase> {};

TEST_P(TConversionTable, KeepsCutsOrLoses) {
    const TConversionCase& c = GetParam();
    // A row without text, the BLOB one, gets a value of the old field's size filled with ones, so
    // the source isn't already the zeros that a lost value must produce.
    const std::vector<uint8_t> value = c.Value ? FromText(c.From, c.Value) : std::vector<uint8_t>(c.From.DataSize, 1);
    // Prefilled with 0xEE so that bytes the conversion fails to write are visible: a lost value
    // must come back as zeros over the full DataSize.
    std::vector<uint8_t> result(c.To.DataSize, 0xEE);
    EXPECT_EQ(ConvertRestructureValue(c.From, value.data(), c.To, result.data()), c.Expected);
    // Lost values are compared byte for byte. Bytes fields have no terminator, so only as many
    // leading characters as Result has are compared: "abcd" widened to 8 bytes is checked on its
    // first 4. Other targets go back through AsText.
    if (c.Expected == TConversionResult::Lost)
        EXPECT_EQ(result, std::vector<uint8_t>(c.To.DataSize, 0));
    else if (c.To.DataType == ftBytes)
        EXPECT_EQ(std::string(result.begin(), result.end()).substr(0, strlen(c.Result)), c.Result);
    else
        EXPECT_EQ(AsText(c.To, result), c.Result);
}

// A flag made from a value is stored as a record write stores it: 1 for
// true. A number into wider bytes keeps its stored bytes, the rest zero.
TEST(ConversionBytes, FlagsAreStoredAsOneAndNumbersKeepTheirBytes) {
    // Unlike the table above, this compares the complete stored bytes, so padding and the exact
    // form of a flag count too.
    struct TCase {
        TFieldDefinition From;
        const char* Value;
        TFieldDefinition To;
        std::vector<uint8_t> Stored;
    };
    // Flags take two bytes, low byte first, and hold 1 for any nonzero source, so -123 gives {1,
    // 0} and not its own bytes. Small integer -2 is 0xFFFE, stored as FE FF; the two added bytes
    // are zero, not a sign extension. Word 258 is 0x0102, stored as 2, 1.
    const TCase cases[] = {
        {Typed(ftSmallInt), "-123", Typed(ftBoolean), {1, 0}},
        {Typed(ftSmallInt), "1", Typed(ftBoolean), {1, 0}},
        {Typed(ftSmallInt), "0", Typed(ftBoolean), {0, 0}},
        {Typed(ftInteger), "-7", Typed(ftBoolean), {1, 0}},
        {Typed(ftWord), "65535", Typed(ftBoolean), {1, 0}},
        {Typed(ftLargeInt), "9000000000", Typed(ftBoolean), {1, 0}},
        {Typed(ftFloat), "-2.5", Typed(ftBoolean), {1, 0}},
        {Typed(ftBCD, 0, 2), "3.00", Typed(ftBoolean), {1, 0}},
        {Typed(ftSmallInt), "-2", Typed(ftBytes, 4), {0xFE, 0xFF, 0, 0}},
        {Typed(ftWord), "258", Typed(ftBytes, 4), {2, 1, 0, 0}},
    };
    for (const TCase& c : cases) {
        // The cases share one test and the checks don't stop it, so the trace names the value and
        // type number that a failure belongs to.
        SCOPED_TRACE(std::string(c.Value) + " of type " + std::to_string(c.From.DataType));
        const std::vector<uint8_t> value = FromText(c.From, c.Value);
        std::vector<uint8_t> result(c.To.DataSize, 0xEE);
        // Expected for every case here: turning a number into a flag counts as Kept although the
        // number itself can't be recovered.
        EXPECT_EQ(ConvertRestructureValue(c.From, value.data(), c.To, result.data()), TConversionResult::Kept);
        EXPECT_EQ(result, c.Stored);
    }
}

// Builds the test name from the row's Name, since GoogleTest accepts only letters, digits and
// underscores in it: "text widened" becomes text_widened. Names must stay unique after this
// replacement, so two rows can't differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, TConversionTable, ::testing::ValuesIn(Cases), [](const auto& info) {
    std::string name;
    // The cast to uint8_t keeps a negative char from reaching isalnum, whose behaviour is
    // undefined for such values.
    for (const char* p = info.param.Name; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace quarry
