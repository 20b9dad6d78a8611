// Field classes: buffer forms, value accessors both ways, text forms and the
// conversion errors.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

using namespace db;
using db::testing::TVectorDataSet;

namespace {

// Opens an in-memory dataset with one field of each tested type and leaves it in an appended,
// still empty record, so a test can write to fields at once without calling Edit. The tests write
// a value through one accessor and read it back through others: as text, as another kind, as a
// variant or as the raw buffer bytes. Expected texts depend on process-wide format settings, which
// are replaced before each test and put back after it. Tests that post the record must call Edit
// before they write again.
class FieldValues : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before anything is changed: the settings live outside the fixture, and TearDown
        // can restore them only from this copy.
        saved = rtl::GetFormatSettings();
        rtl::TFormatSettings s = saved;
        s.DecimalSeparator = '.';
        s.ThousandSeparator = ',';
        s.CurrencyString = "$";
        // With both currency formats at 0, 1234.5 is displayed as $1,234.50 and -2 as ($2.00); the
        // currency rows of the text test rely on this.
        s.CurrencyFormat = 0;
        s.NegCurrFormat = 0;
        s.CurrencyDecimals = 2;
        s.DateSeparator = '/';
        s.ShortDateFormat = "m/d/yyyy";
        s.TimeSeparator = ':';
        // Text in 24-hour form is still accepted on input: "13:05" is read and then written back
        // as "1:05 PM".
        s.ShortTimeFormat = "h:nn AM/PM";
        s.TwoDigitYearCenturyWindow = 50;
        rtl::SetFormatSettings(s);

        auto& d = ds.FieldDefs();
        d.Add("S", ftString, 5);
        d.Add("G", ftGuid, 38);
        d.Add("SI", ftSmallint);
        d.Add("W", ftWord);
        d.Add("I", ftInteger);
        d.Add("A", ftAutoInc);
        d.Add("L", ftLargeint);
        d.Add("B", ftBoolean);
        d.Add("F", ftFloat);
        d.Add("C", ftCurrency);
        // The size of a BCD field is its number of decimals, not a length: 12.345 is stored as
        // 12.35.
        d.Add("N", ftBCD, 2);
        d.Add("D", ftDate);
        d.Add("T", ftTime);
        d.Add("DT", ftDateTime);
        d.Add("BY", ftBytes, 4);
        d.Add("VB", ftVarBytes, 3);
        d.Add("M", ftMemo);
        d.Add("BL", ftBlob);
        d.Add("FX", ftFixedChar, 6);
        ds.Open();
        // A field not yet written reads as null here, and the tests of refused writes count on
        // that when they check for null afterwards.
        ds.Append();
    }
    void TearDown() override { rtl::SetFormatSettings(saved); }
    TField* F(const char* name) { return ds.FieldByName(name); }

    rtl::TFormatSettings saved;
    TVectorDataSet ds;
};

// Turns a thrown rtl::Exception into its message so that error texts can be compared with
// EXPECT_EQ. A call that does not throw gives "no error", so a missing exception fails the
// comparison. Exceptions of other types pass through and fail the test.
template <class F>
std::string ErrorOf(F f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "no error";
}

TEST_F(FieldValues, ClassesByType) {
    struct Case {
        const char* name;
        TFieldType type;
        int dataSize;
        TAlignment alignment;
    };
    // Text fields take one byte more than their size for the closing zero: 5 gives 6, 38 gives 39,
    // 6 gives 7. Byte fields have no such extra, so BY stays at 4 and VB at 3. Date and time each
    // take a 4-byte integer, while date and time together take an 8-byte double.
    const Case cases[] = {
        {"S", ftString, 6, TAlignment::taLeftJustify},       {"G", ftGuid, 39, TAlignment::taLeftJustify},
        {"SI", ftSmallint, 2, TAlignment::taRightJustify},   {"W", ftWord, 2, TAlignment::taRightJustify},
        {"I", ftInteger, 4, TAlignment::taRightJustify},     {"A", ftAutoInc, 4, TAlignment::taRightJustify},
        {"L", ftLargeint, 8, TAlignment::taRightJustify},    {"B", ftBoolean, 2, TAlignment::taLeftJustify},
        {"F", ftFloat, 8, TAlignment::taRightJustify},       {"C", ftCurrency, 8, TAlignment::taRightJustify},
        {"N", ftBCD, 34, TAlignment::taRightJustify},        {"D", ftDate, 4, TAlignment::taLeftJustify},
        {"T", ftTime, 4, TAlignment::taLeftJustify},         {"DT", ftDateTime, 8, TAlignment::taLeftJustify},
        {"BY", ftBytes, 4, TAlignment::taLeftJustify},       {"VB", ftVarBytes, 3, TAlignment::taLeftJustify},
        {"M", ftMemo, 8, TAlignment::taLeftJustify},         {"BL", ftBlob, 8, TAlignment::taLeftJustify},
        {"FX", ftFixedChar, 7, TAlignment::taLeftJustify},
    };
    for (const Case& c : cases) {
        TField* f = F(c.name);
        EXPECT_EQ(f->DataType(), c.type) << c.name;
        EXPECT_EQ(f->DataSize(), c.dataSize) << c.name;
        EXPECT_EQ(f->Alignment(), c.alignment) << c.name;
    }
    // Fixed and variable text share one field class, so the flag is what tells them apart.
    EXPECT_TRUE(dynamic_cast<TStringField*>(F("FX"))->FixedChar);
    EXPECT_FALSE(dynamic_cast<TStringField*>(F("S"))->FixedChar);
    // The width counts characters and so leaves out the closing zero that DataSize includes.
    EXPECT_EQ(F("S")->DisplayWidth(), 5);
    // A type without a class cannot be made into a field.
    TVectorDataSet other;
    // Add takes the unsupported type without complaint; the refusal comes when Open builds the
    // fields, so that call is the one wrapped in ErrorOf.
    other.FieldDefs().Add("X", ftADT);
    EXPECT_EQ(ErrorOf([&] { other.Open(); }), "Field 'X' is of an unknown type");
}

// Reading a null does not throw: the accessors give an empty text, zero or false. A caller that
// must tell null from a stored zero has to ask IsNull.
TEST_F(FieldValues, NewRecordReadsNullEverywhere) {
    for (TField* f : ds.Fields()) {
        EXPECT_TRUE(f->IsNull()) << f->FieldName();
        EXPECT_TRUE(f->Value().IsNull()) << f->FieldName();
        EXPECT_EQ(f->AsString(), "") << f->FieldName();
        EXPECT_EQ(f->DisplayText(), f->IsBlob() ? f->DisplayText() : "") << f->FieldName();
        // Blob fields leave the loop here; the reads as number, date and Boolean below are checked
        // for the other kinds.
        if (f->IsBlob()) continue;
        EXPECT_EQ(f->AsInteger(), 0) << f->FieldName();
        EXPECT_EQ(f->AsFloat(), 0.0) << f->FieldName();
        EXPECT_EQ(f->AsCurrency(), 0) << f->FieldName();
        EXPECT_EQ(f->AsDateTime(), 0.0) << f->FieldName();
        EXPECT_FALSE(f->AsBoolean()) << f->FieldName();
    }
}

TEST_F(FieldValues, WrittenAsTextReadBack) {
    struct Case {
        const char* field;
        std::string input;
        std::string asString;
        // Parts from the plain text for currency: -2 reads as "-2", is displayed as "($2.00)" and
        // is edited as "-2.00".
        std::string displayText;
        std::string text;  // edit form
    };
    // Input is UTF-8 but the size limit counts ANSI bytes: the euro sign with "abcd" is seven
    // bytes of UTF-8 and five of ANSI, so it just fits in S. Its literal is split in two because a
    // hex escape would otherwise swallow the letters a to d as further digits. The BY row gives
    // its length of 4 explicitly, since "ab" is filled up with zero bytes at which a plain C
    // string would end.
    const Case cases[] = {
        {"S", "abcdefgh", "abcde", "abcde", "abcde"},  // cut at Size ANSI bytes
        {"S", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"S", "\xE2\x82\xAC" "abcd", "\xE2\x82\xAC" "abcd", "\xE2\x82\xAC" "abcd", "\xE2\x82\xAC" "abcd"},
        {"S", "\xE6\x97\xA5", "?", "?", "?"},  // no ANSI form
        {"FX", "ab  ", "ab  ", "ab  ", "ab  "},
        {"SI", "-32768", "-32768", "-32768", "-32768"},
        {"W", "65535", "65535", "65535", "65535"},
        {"I", "  42 ", "42", "42", "42"},
        {"A", "7", "7", "7", "7"},
        {"L", "9223372036854775807", "9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"B", "t", "True", "True", "True"},
        {"B", "FAL", "False", "False", "False"},
        {"F", "1234567.125", "1234567.125", "1234567.125", "1234567.125"},
        {"C", "1234.5", "1234.5", "$1,234.50", "1234.50"},
        {"C", "-2", "-2", "($2.00)", "-2.00"},
        {"N", "12.345", "12.35", "12.35", "12.35"},  // two decimals, half away from zero
        {"D", "12/31/2020", "12/31/2020", "12/31/2020", "12/31/2020"},
        {"D", "1/2/30", "1/2/2030", "1/2/2030", "1/2/2030"},  // two-digit year in the window
        {"T", "1:05 PM", "1:05 PM", "1:05 PM", "1:05 PM"},
        {"T", "13:05", "1:05 PM", "1:05 PM", "1:05 PM"},
        {"DT", "12/31/2020 1:05 PM", "12/31/2020 1:05 PM", "12/31/2020 1:05 PM", "12/31/2020 1:05 PM"},
        {"DT", "12/31/2020", "12/31/2020 12:00 AM", "12/31/2020 12:00 AM", "12/31/2020 12:00 AM"},
        {"BY", "ab", std::string("ab\0\0", 4), "", ""},
    };
    // The cases share one record, so a later case for the same field overwrites the earlier value.
    for (const Case& c : cases) {
        TField* f = F(c.field);
        f->SetAsString(c.input);
        EXPECT_EQ(f->AsString(), c.asString) << c.field << " " << c.input;
        EXPECT_EQ(f->DisplayText(), c.displayText) << c.field << " " << c.input;
        EXPECT_EQ(f->Text(), c.text) << c.field << " " << c.input;
    }
    // An empty text clears numbers, Booleans and dates.
    const std::pair<const char*, const char*> filled[] = {{"SI", "1"}, {"I", "1"}, {"L", "1"}, {"B", "T"},
                                                           {"F", "1"},  {"C", "1"}, {"N", "1"}, {"D", "1/1/2000"},
                                                           {"T", "1:00"}, {"DT", "1/1/2000"}};
    // A sample goes in first and is asserted to be there, so the null seen at the end can come
    // only from the blank text. Two spaces count as empty just as no characters would.
    for (const auto& [name, sample] : filled) {
        F(name)->SetAsString(sample);
        ASSERT_FALSE(F(name)->IsNull()) << name;
        F(name)->SetAsString("  ");
        EXPECT_TRUE(F(name)->IsNull()) << name;
    }
}

TEST_F(FieldValues, ConversionErrorTexts) {
    struct Case {
        const char* field;
        std::string input;
        std::string message;
    };
    // Two kinds of failure are covered. Text that cannot be parsed is quoted in the message, while
    // a number that parses but does not fit, such as 40000 for SI, is reported with the field name
    // and the allowed range. Display decorations are not accepted as input: "$3" fails, and so
    // does "1,5", whose comma is the thousand separator here.
    const Case cases[] = {
        {"I", "abc", "'abc' is not a valid integer value"},
        {"I", "1.5", "'1.5' is not a valid integer value"},
        {"L", "99999999999999999999", "'99999999999999999999' is not a valid integer value"},
        {"F", "1,5", "'1,5' is not a valid floating point value"},
        {"C", "$3", "'$3' is not a valid floating point value"},
        {"N", "x", "'x' is not a valid floating point value"},
        {"D", "13/45/2020", "'13/45/2020' is not a valid date"},
        {"T", "25:00", "'25:00' is not a valid time"},
        {"DT", "soon", "'soon' is not a valid date and time"},
        {"B", "yes", "'yes' is not a valid boolean value for field 'B'"},
        {"SI", "40000", "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
        {"W", "-1", "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { F(c.field)->SetAsString(c.input); }), c.message) << c.field;
        // Holds because none of these fields has been written successfully before the loop; a good
        // write placed ahead of it would leave a value behind.
        EXPECT_TRUE(F(c.field)->IsNull()) << c.field << ": a failed write changes nothing";
    }
    // Reads of a text field as other kinds.
    F("S")->SetAsString("abc");
    // A text field stores whatever text it is given, so the conversion error appears at the read
    // and not at the write.
    EXPECT_EQ(ErrorOf([&] { F("S")->AsInteger(); }), "'abc' is not a valid integer value");
    EXPECT_EQ(ErrorOf([&] { F("S")->AsFloat(); }), "'abc' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([&] { F("S")->AsBoolean(); }), "'abc' is not a valid boolean");
    EXPECT_EQ(ErrorOf([&] { F("S")->AsDateTime(); }), "'abc' is not a valid date and time");
    F("L")->SetAsLargeInt(std::numeric_limits<int64_t>::min());
    // The smallest 64-bit integer has 32 zero low bits, so cutting it to an int would quietly give
    // 0; the read has to throw instead.
    EXPECT_EQ(ErrorOf([&] { F("L")->AsInteger(); }), "Cannot access field 'L' as type Integer");
    // Each of these is an EConvertError.
    EXPECT_THROW(F("I")->SetAsString("x"), rtl::EConvertError);
    EXPECT_THROW(F("B")->SetAsString("x"), rtl::EConvertError);
    EXPECT_THROW(F("D")->SetAsString("x"), rtl::EConvertError);
}

// Values that have no stored form are refused, never cut or wrapped into
// another value.
TEST_F(FieldValues, WritesOutsideTheStoredRangeAreRefused) {
    // Bounds wider than the type do not let a value past the type's width.
    static_cast<TIntegerFieldBase*>(F("SI"))->MaxValue = 100000;
    // The range in force is where the field's own bounds and those of its type overlap: MaxValue
    // 100000 is cut to 32767. The lower bound is now 0, where the same field without bounds of its
    // own reports -32768.
    EXPECT_EQ(ErrorOf([&] { F("SI")->SetAsInteger(50000); }),
              "50000 is not a valid value for field 'SI'. The allowed range is 0 to 32767");
    EXPECT_TRUE(F("SI")->IsNull());
    static_cast<TIntegerFieldBase*>(F("W"))->MinValue = -5;
    // -1 lies within the field's own minimum of -5 but has no unsigned 16-bit form; wrapped, it
    // would be stored as 65535.
    EXPECT_THROW(F("W")->SetAsInteger(-1), rtl::Exception);
    EXPECT_TRUE(F("W")->IsNull());
    F("SI")->SetAsInteger(32767);
    EXPECT_EQ(F("SI")->AsInteger(), 32767);

    // Any ordered comparison with NaN is false, so a check that merely asks whether the value is
    // below the minimum or above the maximum would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* field;
        double value;
    };
    // 2958466 is the day after 12/31/9999 and -693594 the day before 1/1/0001, each one step past
    // the last value that is accepted below.
    const Case refused[] = {
        {"D", nan}, {"D", 1e9}, {"D", 2958466.0}, {"D", -693594.0}, {"D", 1e300},
        {"DT", nan}, {"DT", 1e300}, {"DT", 2958466.0}, {"DT", -1e300},
        {"T", nan}, {"T", 1e300},
    };
    for (const Case& c : refused) {
        EXPECT_THROW(F(c.field)->SetAsDateTime(c.value), rtl::Exception) << c.field << " " << c.value;
        // The refused cases run before the good writes further down, since this check needs fields
        // that are still null.
        EXPECT_TRUE(F(c.field)->IsNull()) << c.field << " " << c.value;
    }
    // The last and the first day still go in.
    F("D")->SetAsDateTime(2958465.0);
    EXPECT_EQ(F("D")->AsString(), "12/31/9999");
    F("D")->SetAsDateTime(-693593.0);
    EXPECT_EQ(F("D")->AsString(), "1/1/0001");
    // Noon on the last day is allowed: for a field with a time part the limit is the end of day
    // 2958465, not its midnight.
    F("DT")->SetAsDateTime(2958465.5);
    EXPECT_EQ(F("DT")->AsString(), "12/31/9999 12:00 PM");
}

TEST_F(FieldValues, TypedWritesReadAsOtherKinds) {
    const rtl::TDateTime day = rtl::EncodeDate(2020, 1, 2);
    // Halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4; rounding away from zero
    // would give 3 and 4.
    F("I")->SetAsFloat(2.5);
    EXPECT_EQ(F("I")->AsInteger(), 2) << "floats round half to even";
    F("I")->SetAsFloat(3.5);
    EXPECT_EQ(F("I")->AsInteger(), 4);
    EXPECT_DOUBLE_EQ(F("I")->AsFloat(), 4.0);
    // Currency is an integer count of ten-thousandths, so 4 reads as 40000.
    EXPECT_EQ(F("I")->AsCurrency(), 40000);
    EXPECT_TRUE(F("I")->AsBoolean());

    F("F")->SetAsInteger(3);
    EXPECT_EQ(F("F")->AsString(), "3");
    F("F")->SetAsFloat(1.23456);
    EXPECT_EQ(F("F")->AsCurrency(), 12346) << "to currency rounded to four decimals";
    F("F")->SetAsDateTime(day);
    EXPECT_DOUBLE_EQ(F("F")->AsDateTime(), day);

    F("C")->SetAsCurrency(12345);
    EXPECT_DOUBLE_EQ(F("C")->AsFloat(), 1.2345);

    // The double nearest to 1.005 lies slightly below it, so rounding the binary value to two
    // decimals would give 1.00. The expected 1.01 needs the decimal digits to be settled first and
    // the half then taken away from zero.
    F("N")->SetAsFloat(1.005);
    EXPECT_EQ(F("N")->AsString(), "1.01");
    // The currency read starts from the stored 1.01, not from the 1.005 that was written.
    EXPECT_EQ(F("N")->AsCurrency(), 10100);
    F("N")->SetAsInteger(-7);
    EXPECT_EQ(F("N")->AsString(), "-7");

    F("D")->SetAsDateTime(day + 0.75);
    EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), day) << "a date keeps the day only";
    // The time field does the opposite of the date field and drops the day: 0.75 of a day is 18
    // hours, hence 6:00 PM.
    F("T")->SetAsDateTime(day + 0.75);
    EXPECT_DOUBLE_EQ(F("T")->AsDateTime(), 0.75);
    EXPECT_EQ(F("T")->AsString(), "6:00 PM");
    F("DT")->SetAsDateTime(day + 0.5);
    EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), day + 0.5);
    EXPECT_DOUBLE_EQ(F("DT")->AsFloat(), day + 0.5);

    // Each typed write to a text field stores the value's text form, and a typed read parses it
    // again, so 15000 ten-thousandths become "1.5".
    F("S")->SetAsInteger(12);
    EXPECT_EQ(F("S")->AsInteger(), 12);
    F("S")->SetAsFloat(2.5);
    EXPECT_EQ(F("S")->AsString(), "2.5");
    F("S")->SetAsBoolean(true);
    EXPECT_EQ(F("S")->AsString(), "True");
    EXPECT_TRUE(F("S")->AsBoolean());
    F("S")->SetAsCurrency(15000);
    EXPECT_EQ(F("S")->AsString(), "1.5");

    F("B")->SetAsBoolean(true);
    EXPECT_TRUE(F("B")->Value().AsBoolean());
    EXPECT_EQ(F("B")->Value().Type(), rtl::TVarType::varBoolean);

    // The magnitude of this value does not fit in int64_t, so a conversion that negates first and
    // then prints the digits would overflow.
    F("L")->SetAsLargeInt(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(F("L")->AsString(), "-9223372036854775808");
}

TEST_F(FieldValues, ValueKindsAndVariantWrites) {
    struct Case {
        const char* field;
        Variant written;
        rtl::TVarType kind;
        std::string asString;
    };
    // W reads as varInteger because its upper values, up to 65535, do not fit a signed 16-bit
    // variant. The value for L is 2 to the 40th, too wide for 32 bits. BY is given five bytes and
    // keeps the first four, its size.
    const Case cases[] = {
        {"S", Variant("x"), rtl::TVarType::varString, "x"},
        {"SI", Variant(int32_t(5)), rtl::TVarType::varSmallint, "5"},
        {"W", Variant(int32_t(5)), rtl::TVarType::varInteger, "5"},
        {"I", Variant("12"), rtl::TVarType::varInteger, "12"},
        {"L", Variant(int64_t(1) << 40), rtl::TVarType::varInt64, "1099511627776"},
        {"B", Variant(true), rtl::TVarType::varBoolean, "True"},
        {"F", Variant(0.25), rtl::TVarType::varDouble, "0.25"},
        {"N", Variant::FromCurrency(25000), rtl::TVarType::varCurrency, "2.5"},
        {"D", Variant::FromDate(rtl::EncodeDate(2021, 3, 4)), rtl::TVarType::varDate, "3/4/2021"},
        {"BY", Variant(std::vector<uint8_t>{1, 2, 3, 4, 5}), rtl::TVarType::varByteArray, "\x01\x02\x03\x04"},
    };
    for (const Case& c : cases) {
        F(c.field)->SetValue(c.written);
        EXPECT_EQ(F(c.field)->Value().Type(), c.kind) << c.field;
        EXPECT_EQ(F(c.field)->AsString(), c.asString) << c.field;
        // Writing a null variant clears the field whatever its type, without going through a text
        // or number conversion that could fail.
        F(c.field)->SetValue(rtl::Null());
        EXPECT_TRUE(F(c.field)->IsNull()) << c.field;
    }
}

TEST_F(FieldValues, BufferForms) {
    // Copies a field's stored bytes into a buffer of exactly DataSize bytes. The check inside is
    // an EXPECT because an ASSERT compiles only in a function that returns void.
    auto raw = [&](const char* name) {
        std::vector<uint8_t> bytes(static_cast<size_t>(F(name)->DataSize()));
        EXPECT_TRUE(F(name)->GetData(bytes.data())) << name;
        return bytes;
    };
    // The second argument supplies the type to read, and its value is overwritten. Copying the
    // bytes avoids alignment trouble; the type must not be larger than the field's buffer.
    auto as = [](const std::vector<uint8_t>& b, auto value) {
        std::memcpy(&value, b.data(), sizeof value);
        return value;
    };
    F("D")->SetAsDateTime(0);  // 1899-12-30
    // Dates are stored as a day count in which 1/1/0001 is day 1, so the stored number is the
    // TDateTime day plus 693594.
    EXPECT_EQ(as(raw("D"), int32_t{}), 693594);
    F("D")->SetAsString("1/1/0001");
    EXPECT_EQ(as(raw("D"), int32_t{}), 1);
    F("T")->SetAsString("6:00 PM");
    // Times are stored as milliseconds since midnight: 18 hours times 3,600,000 is 64,800,000.
    EXPECT_EQ(as(raw("T"), int32_t{}), 64800000);
    F("DT")->SetAsDateTime(0.5);
    // Both parts are joined into one count of milliseconds: the day number times 86,400,000 plus
    // the time of day, here half a day or 43,200,000.
    EXPECT_DOUBLE_EQ(as(raw("DT"), double{}), 693594.0 * 86400000 + 43200000);
    F("B")->SetAsBoolean(true);
    EXPECT_EQ(as(raw("B"), uint16_t{}), 1);
    F("B")->SetAsBoolean(false);
    EXPECT_EQ(as(raw("B"), uint16_t{}), 0);
    F("W")->SetAsInteger(65535);
    EXPECT_EQ(as(raw("W"), uint16_t{}), 65535);
    F("SI")->SetAsInteger(-2);
    EXPECT_EQ(as(raw("SI"), int16_t{}), -2);
    F("S")->SetAsString("\xC3\xA9t\xC3\xA9");  // ANSI e9 74 e9, zero-terminated
    // Comparing all six bytes also checks that the space after the closing zero is cleared.
    EXPECT_EQ(raw("S"), (std::vector<uint8_t>{0xE9, 't', 0xE9, 0, 0, 0}));
    F("N")->SetAsString("-12.5");
    const rtl::TBcd bcd = as(raw("N"), rtl::TBcd{});
    rtl::Currency back = 0;
    ASSERT_TRUE(rtl::BCDToCurr(bcd, back));
    EXPECT_EQ(back, -125000);
    // The low six bits hold the number of decimals and the top bit the sign. -12.5 needs one
    // decimal, but the field's size of 2 is what gets stored.
    EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, 2) << "Size decimals";
    EXPECT_TRUE(bcd.SignSpecialPlaces & 0x80);
}

TEST_F(FieldValues, BlobAndMemoFields) {
    F("M")->SetAsString("h\xC3\xA9llo");
    EXPECT_EQ(F("M")->AsString(), "h\xC3\xA9llo");
    EXPECT_EQ(F("M")->DisplayText(), "(MEMO)");
    EXPECT_EQ(F("M")->Text(), "h\xC3\xA9llo");
    EXPECT_EQ(dynamic_cast<TBlobField*>(F("M"))->BlobSize(), 5) << "ANSI bytes";
    auto* blob = dynamic_cast<TBlobField*>(F("BL"));
    // Zero bytes inside the data show that the length is carried separately and does not end at
    // the first zero.
    blob->SetAsBytes({0, 1, 0, 2});
    EXPECT_EQ(blob->AsBytes(), (std::vector<uint8_t>{0, 1, 0, 2}));
    EXPECT_EQ(blob->DisplayText(), "(BLOB)");
    ds.Post();
    EXPECT_EQ(F("M")->AsString(), "h\xC3\xA9llo");
    rtl::TMemoryStream out;
    blob->SaveToStream(out);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 1, 0, 2}));
    // Post has left insert mode, so a blob write is refused like any other, although reading and
    // saving to a stream still work.
    EXPECT_EQ(ErrorOf([&] { blob->SetAsBytes({9}); }), "Dataset is not in edit or insert mode");
    ds.Edit();
    rtl::TMemoryStream in;
    // Writing leaves the stream positioned after "xyz"; the load is still expected to bring in all
    // three bytes.
    in.WriteBuffer("xyz", 3);
    blob->LoadFromStream(in);
    ds.Post();
    EXPECT_EQ(blob->AsString(), "xyz");
}

TEST_F(FieldValues, ValidateSeesTheNewValueAndCanRefuseIt) {
    std::string seen;
    // The handler runs while the new value is not yet final, yet reading the field inside it gives
    // that new value. Throwing is how it refuses: after -1 the field still holds 5 and OnChange
    // has not run again.
    F("I")->OnValidate = [&](TField* f) {
        seen = f->AsString();
        if (f->AsInteger() < 0) throw EDatabaseError("negative");
    };
    int changes = 0;
    F("I")->OnChange = [&](TField*) { ++changes; };
    F("I")->SetAsInteger(5);
    EXPECT_EQ(seen, "5");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ErrorOf([&] { F("I")->SetAsInteger(-1); }), "negative");
    EXPECT_EQ(F("I")->AsInteger(), 5);
    EXPECT_EQ(changes, 1);
}

TEST_F(FieldValues, OldValueIsTheValueBeforeTheEdit) {
    F("I")->SetAsInteger(1);
    // The record is posted and edited again so that there is an earlier value, 1, for OldValue to
    // return.
    ds.Post();
    ds.Edit();
    F("I")->SetAsInteger(2);
    EXPECT_EQ(F("I")->OldValue().AsInteger(), 1);
    EXPECT_EQ(F("I")->AsInteger(), 2);
    // Reading the old value must not leave the dataset in some other state, or the edit could not
    // go on.
    EXPECT_EQ(ds.State(), dsEdit);
}

TEST_F(FieldValues, DisplayFormats) {
    auto* f = dynamic_cast<TFloatField*>(F("F"));
    f->SetAsFloat(1234.5);
    f->DisplayFormat = "#,##0.00";
    EXPECT_EQ(f->DisplayText(), "1,234.50");
    // Without an edit format the edit text falls back on the display format; once EditFormat is
    // set below, the thousand separator is gone and the text is "1234.5".
    EXPECT_EQ(f->Text(), "1,234.50");
    f->EditFormat = "0.0";
    EXPECT_EQ(f->Text(), "1234.5");
    auto* d = dynamic_cast<TDateTimeField*>(F("D"));
    d->SetAsDateTime(rtl::EncodeDate(2020, 7, 4));
    d->DisplayFormat = "yyyy-mm-dd";
    EXPECT_EQ(d->DisplayText(), "2020-07-04");
    // One handler serves both forms: the flag is true for DisplayText and false for Text, so 3
    // becomes "#3" and "3".
    F("I")->OnGetText = [](TField* x, std::string& text, bool display) {
        text = (display ? "#" : "") + std::to_string(x->AsInteger());
    };
    F("I")->SetAsInteger(3);
    EXPECT_EQ(F("I")->DisplayText(), "#3");
    EXPECT_EQ(F("I")->Text(), "3");
}

}  // namespace
