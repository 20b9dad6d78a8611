/*
 * Checks how a field's type, sub-type and length decide its stored, key and result sizes, and how
 * FieldValueToKey turns stored bytes into index keys whose byte order follows the order of the
 * values. Field builds a definition with its data size worked out, KeyOf lays a value out as a
 * record holds it and returns the key as hex text, and the tests compare those texts. Hex digits
 * ascend in ASCII and each byte takes two of them, so comparing two texts of equal length gives
 * the same answer as comparing the key bytes.
 */
#include "engine/core/tables/FieldTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Bcd.h"

namespace quarry {
namespace {

// SetFieldDataSize comes last because it works from the type, sub-type and length; the buffers in
// the tests below are sized from the DataSize it leaves.
TFieldDefinition Field(uint8_t type, uint8_t subType = 0, uint16_t length = 0) {
    TFieldDefinition d = EmptyFieldDefinition();
    d.DataType = type;
    d.SubType = subType;
    d.Length = length;
    SetFieldDataSize(d);
    return d;
}

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Byte 0 of a key is the has-value flag, written here and not by FieldValueToKey, which puts the
// value bytes after it. For a NULL the stored bytes stay zero and the flag is 0. The std::min
// keeps a T wider than the field from running past the stored buffer.
template <typename T>
std::string KeyOf(const TFieldDefinition& d, T value, bool hasValue = true) {
    std::vector<uint8_t> stored(d.DataSize, 0);
    if (hasValue) std::memcpy(stored.data(), &value, std::min(sizeof value, stored.size()));
    std::vector<uint8_t> key(1 + GetFieldKeySize(d), 0);
    key[0] = hasValue ? 1 : 0;
    FieldValueToKey(d, stored.data(), key.data(), 0, false);
    return Hex(key.data(), key.size());
}

TEST(FieldTypesTest, SizesPerType) {
    // A string takes one byte more than its length (10 gives 11), a wide one two bytes per
    // character plus one (21). BCD is the row whose key is shorter than its stored value, 8 bytes
    // against 34. The unknown type 99 falls back on its length, 7.
    const struct {
        uint8_t type, subType;
        uint16_t length, dataSize, keySize, resultSize;
    } cases[] = {
        {ftString, 0, 10, 11, 11, 513},      {ftString, fstWideChar, 10, 21, 21, 256},
        {ftString, fstGUID, 38, 39, 39, 39}, {ftDate, 0, 0, 4, 4, 4},
        {ftBlob, fstMemo, 0, 8, 8, 513},     {ftBoolean, 0, 0, 2, 2, 2},
        {ftSmallInt, 0, 0, 2, 2, 2},         {ftInteger, fstAutoInc, 0, 4, 4, 4},
        {ftFloat, fstMoney, 0, 8, 8, 8},     {ftBCD, 0, 0, 34, 8, 34},
        {ftBytes, 0, 16, 16, 16, 513},       {ftTime, 0, 0, 4, 4, 4},
        {ftTimestamp, 0, 0, 8, 8, 8},        {ftWord, 0, 0, 2, 2, 2},
        {ftVarBytes, 0, 20, 20, 20, 513},    {ftLargeInt, 0, 0, 8, 8, 8},
        {99, 0, 7, 7, 7, 0},
    };
    for (const auto& c : cases) {
        TFieldDefinition d = Field(c.type, c.subType, c.length);
        EXPECT_EQ(int(+d.DataSize), c.dataSize) << int(c.type);  // a copy: the field is packed
        EXPECT_EQ(GetFieldKeySize(d), c.keySize) << int(c.type);
        EXPECT_EQ(GetResultDataSize(c.type, c.subType), c.resultSize) << int(c.type);
    }
}

TEST(FieldTypesTest, KeyBytesOfValues) {
    // Signed integers are written high byte first with the sign bit flipped: -1 is FF FF FF FF and
    // becomes 7F FF FF FF, just below the 80 00 00 00 of zero.
    EXPECT_EQ(KeyOf<int32_t>(Field(ftInteger), -1), "01 7F FF FF FF");
    EXPECT_EQ(KeyOf<int32_t>(Field(ftInteger), 0), "01 80 00 00 00");
    EXPECT_EQ(KeyOf<int32_t>(Field(ftInteger), 1), "01 80 00 00 01");
    EXPECT_EQ(KeyOf<int32_t>(Field(ftInteger), 0, false), "00 80 00 00 00");  // NULL
    EXPECT_EQ(KeyOf<int32_t>(Field(ftDate), 693594), "01 80 0A 95 5A");
    EXPECT_EQ(KeyOf<uint16_t>(Field(ftWord), 65535), "01 FF FF");
    EXPECT_EQ(KeyOf<int16_t>(Field(ftSmallInt), -32768), "01 00 00");
    EXPECT_EQ(KeyOf<uint16_t>(Field(ftBoolean), 1), "01 00 01");
    EXPECT_EQ(KeyOf<double>(Field(ftFloat), 0.0), "01 80 00 00 00 00 00 00 00");
    // The two zeros compare equal as doubles but differ in their sign bit, so they must be brought
    // to one key or a search for 0.0 would miss a stored -0.0.
    EXPECT_EQ(KeyOf<double>(Field(ftFloat), -0.0), "01 80 00 00 00 00 00 00 00");
    EXPECT_EQ(KeyOf<double>(Field(ftFloat), 1.0), "01 BF F0 00 00 00 00 00 00");
    EXPECT_EQ(KeyOf<int64_t>(Field(ftLargeInt), -1), "01 7F FF FF FF FF FF FF FF");
}

TEST(FieldTypesTest, KeyOrderEqualsValueOrder) {
    auto floatKey = [](double v) { return KeyOf<double>(Field(ftFloat), v); };
    // Flipping the sign bit is not enough for negative doubles: -2.5 has larger raw bits than -1.0
    // and would sort after it.
    std::vector<double> floats = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e300};
    for (size_t i = 1; i < floats.size(); ++i) EXPECT_LT(floatKey(floats[i - 1]), floatKey(floats[i])) << floats[i];
    auto intKey = [](int32_t v) { return KeyOf<int32_t>(Field(ftInteger), v); };
    // 255 and 256 catch a key left in little-endian order, where FF 00 would sort after 00 01.
    std::vector<int32_t> ints = {INT32_MIN, -65536, -1, 0, 1, 255, 256, INT32_MAX};
    for (size_t i = 1; i < ints.size(); ++i) EXPECT_LT(intKey(ints[i - 1]), intKey(ints[i])) << ints[i];
    auto largeKey = [](int64_t v) { return KeyOf<int64_t>(Field(ftLargeInt), v); };
    EXPECT_LT(largeKey(INT64_MIN), largeKey(-1));
    EXPECT_LT(largeKey(-1), largeKey(0));
    EXPECT_LT(largeKey(0), largeKey(INT64_MAX));
    // A NULL sorts before every value of an ascending field.
    EXPECT_LT(KeyOf<int32_t>(Field(ftInteger), 0, false), intKey(INT32_MIN));
}

TEST(FieldTypesTest, BcdKeysAreCurrencyKeys) {
    TFieldDefinition d = Field(ftBCD);
    // Currency values are scaled by 10000, so 123456 stands for 12.3456. The key must follow the
    // value and not the number of digits the BCD was stored with.
    auto keyOf = [&](int64_t currency, int precision, int decimals) {
        rtl::TBcd bcd;
        EXPECT_TRUE(rtl::CurrToBCD(currency, bcd, precision, decimals));
        std::vector<uint8_t> key(9, 0);
        key[0] = 1;
        FieldValueToKey(d, reinterpret_cast<const uint8_t*>(&bcd), key.data(), 0, false);
        return Hex(key.data(), key.size());
    };
    EXPECT_EQ(keyOf(123456, 6, 4), keyOf(123456, 7, 5));  // 12.3456 and 12.34560
    EXPECT_LT(keyOf(-10000, 10, 4), keyOf(10000, 10, 4));
    rtl::TBcd zero{};  // precision 0 counts as 0
    std::vector<uint8_t> key(9, 0);
    FieldValueToKey(d, reinterpret_cast<const uint8_t*>(&zero), key.data(), 0, false);
    // The flag byte was left at 0 here, so the comparison starts at byte 1.
    EXPECT_EQ(Hex(key.data() + 1, 8), "80 00 00 00 00 00 00 00");
}

TEST(FieldTypesTest, StringKeysCopyTextAndFoldCaseWhenAsked) {
    TFieldDefinition d = Field(ftString, 0, 8);
    auto keyOf = [&](const char* text, bool insensitive) {
        std::vector<uint8_t> stored(d.DataSize, 0);
        std::memcpy(stored.data(), text, std::strlen(text));
        // The 0xEE filling makes text bytes that the conversion failed to write show up in the
        // result.
        std::vector<uint8_t> key(1 + d.DataSize, 0xEE);
        key[0] = 1;
        FieldValueToKey(d, stored.data(), key.data(), 0, insensitive);
        return std::string(reinterpret_cast<char*>(key.data() + 1), std::strlen(text));
    };
    EXPECT_EQ(keyOf("abc", true), keyOf("ABC", true));
    EXPECT_NE(keyOf("abc", false), keyOf("ABC", false));
    EXPECT_EQ(keyOf("abc", false), "abc");
}

TEST(FieldTypesTest, FullTextKeyLayout) {
    uint8_t key[68];
    // Byte 0 is 01, bytes 1 and 2 hold 0x0102 high byte first, the upper-cased word starts at byte
    // 3 and is padded with zeros through byte 63, and bytes 64 to 67 hold 7 with the sign bit
    // flipped.
    MakeFullTextKey(0x0102, "word", 7, 0, key);
    EXPECT_EQ(Hex(key, 3), "01 01 02");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 3), 4), "WORD");
    for (int i = 7; i < 64; ++i) EXPECT_EQ(key[i], 0) << i;
    EXPECT_EQ(Hex(key + 64, 4), "80 00 00 07");
    // Of the 80 letters 60 are kept, filling bytes 3 to 62.
    MakeFullTextKey(1, std::string(80, 'x'), 1, 0, key);
    EXPECT_EQ(key[62], 'X');
    EXPECT_EQ(key[63], 0);  // words stop at 60 characters, the slot ends in a zero
}

}  // namespace
}  // namespace quarry
