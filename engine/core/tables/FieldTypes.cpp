/*
 * Gives each data type its size in a record, in a key and in a result buffer, and turns stored
 * values into key bytes that compare in value order. SetFieldDataSize has to run on a definition
 * before GetFieldKeySize or FieldValueToKey, since both take DataSize as given. The number
 * encoders share StoreBigEndian and then adjust the sign where the type has one. The last part
 * judges whether a default, minimum or maximum text fits its type.
 */
#include "engine/core/tables/FieldTypes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/Bcd.h"

namespace quarry {

void SetFieldDataSize(TFieldDefinition& d) {
    // Length is the fallback for codes the switch does not size. A string of Length 20 takes 21
    // bytes, or 41 as fstWideChar.
    d.DataSize = d.Length;
    switch (d.DataType) {
        case ftString: d.DataSize = uint16_t(d.SubType == fstWideChar ? 2 * d.Length + 1 : d.Length + 1); break;
        case ftDate: case ftInteger: case ftTime: d.DataSize = 4; break;
        case ftBlob: case ftFloat: case ftTimestamp: case ftLargeInt: d.DataSize = 8; break;
        case ftBoolean: case ftSmallInt: case ftWord: d.DataSize = 2; break;
        case ftBCD: d.DataSize = 34; break;
        default: break;  // Bytes, VarBytes and unknown codes keep Length
    }
}

void SetFieldDataDecimals(TFieldDefinition& d) { d.DataDecimals = d.Decimals; }

uint16_t GetResultDataSize(uint8_t dataType, uint8_t subType) {
    switch (dataType) {
        case ftString: return subType == fstWideChar ? 256 : subType == fstGUID ? 39 : 513;
        case ftDate: case ftInteger: case ftTime: return 4;
        case ftBlob: case ftBytes: case ftVarBytes: return 513;
        case ftBoolean: case ftSmallInt: case ftWord: return 2;
        case ftFloat: case ftTimestamp: case ftLargeInt: return 8;
        case ftBCD: return 34;
        default: return 0;
    }
}

// A BCD value takes 34 bytes in the record but goes into a key as an 8-byte currency value.
uint16_t GetFieldKeySize(const TFieldDefinition& d) { return d.DataType == ftBCD ? 8 : d.DataSize; }

namespace {

template <typename T>
T LoadValue(const uint8_t* p) {
    // The bytes are copied out and not read through a cast pointer, because a value in a packed
    // record need not be aligned.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreBigEndian(uint64_t v, int bytes, uint8_t* out) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = uint8_t(v);
}

}  // namespace

void EncodeIntegerKey(int32_t value, uint8_t* out) {
    StoreBigEndian(uint32_t(value), 4, out);
    // Flipping the sign bit puts negatives first: -1 becomes 7F FF FF FF, 0 becomes 80 00 00 00
    // and 1 becomes 80 00 00 01.
    out[0] ^= 0x80;
}

void EncodeSmallIntKey(int16_t value, uint8_t* out) {
    StoreBigEndian(uint16_t(value), 2, out);
    out[0] ^= 0x80;
}

void EncodeWordKey(uint16_t value, uint8_t* out) { StoreBigEndian(value, 2, out); }

void EncodeFloatKey(double value, uint8_t* out) {
    if (std::isnan(value)) {  // no order of its own: after every number, so that keys compare totally
        std::memset(out, 0xFF, 8);
        return;
    }
    if (value == 0.0) value = 0.0;  // -0 keys as 0
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    StoreBigEndian(bits, 8, out);
    // Setting the top bit lifts zero and the positive numbers above the negatives, whose bits are
    // all inverted because a larger magnitude must sort lower: 1.0 starts with BF F0, -1.0 with 40
    // 0F and -2.0 with 3F FF.
    if (value >= 0) {
        out[0] |= 0x80;
    } else {
        for (int i = 0; i < 8; ++i) out[i] = uint8_t(~out[i]);
    }
}

void EncodeCurrencyKey(int64_t value, uint8_t* out) {
    StoreBigEndian(uint64_t(value), 8, out);
    out[0] ^= 0x80;
}

void EncodeLargeIntKey(int64_t value, uint8_t* out) { EncodeCurrencyKey(value, out); }

void FieldValueToKey(const TFieldDefinition& d, const uint8_t* value, uint8_t* key, int32_t localeID,
                     bool caseInsensitive) {
    uint8_t* out = key + 1;
    switch (d.DataType) {
        case ftString: {
            size_t n = strnlen(reinterpret_cast<const char*>(value), d.DataSize);
            std::memcpy(out, value, n);
            // Bytes behind the terminator keep what the key buffer held before.
            if (n < d.DataSize) out[n] = 0;
            if (caseInsensitive && n > 0) {
                std::string text(reinterpret_cast<const char*>(out), n);
                os::LocaleUpperCase(localeID, text);
                // Upper-casing may change the byte count; no more than n bytes go back, so the
                // text cannot run past its place.
                std::memcpy(out, text.data(), std::min(n, text.size()));
            }
            break;
        }
        case ftDate: case ftInteger: case ftTime: EncodeIntegerKey(LoadValue<int32_t>(value), out); break;
        case ftSmallInt: EncodeSmallIntKey(LoadValue<int16_t>(value), out); break;
        case ftBoolean: case ftWord: EncodeWordKey(LoadValue<uint16_t>(value), out); break;
        case ftFloat: case ftTimestamp: EncodeFloatKey(LoadValue<double>(value), out); break;
        case ftLargeInt: EncodeLargeIntKey(LoadValue<int64_t>(value), out); break;
        case ftBCD: {
            rtl::TBcd bcd;
            std::memcpy(&bcd, value, sizeof bcd);
            // A Precision of 0 skips the conversion and keys as zero.
            rtl::Currency c = 0;
            if (bcd.Precision != 0 && !rtl::BCDToCurr(bcd, c)) {
                // Outside the currency range (or malformed): the nearest end keeps the order.
                bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
                c = negative ? rtl::MinCurrencyValue : rtl::MaxCurrencyValue;
            }
            EncodeCurrencyKey(c, out);
            break;
        }
        default: std::memcpy(out, value, d.DataSize); break;
    }
}

void MakeFullTextKey(uint16_t fieldNum, const std::string& word, int32_t recordID, int32_t localeID, uint8_t* key) {
    std::memset(key, 0, 68);
    key[0] = 1;
    key[1] = uint8_t(fieldNum >> 8);
    key[2] = uint8_t(fieldNum);
    // The word is cut to 60 bytes before and after upper-casing, so the byte at key + 63 stays
    // zero and ends the word.
    std::string upper = word.substr(0, 60);
    os::LocaleUpperCase(localeID, upper);
    std::memcpy(key + 3, upper.data(), std::min<size_t>(upper.size(), 60));
    EncodeIntegerKey(recordID, key + 64);
}

}  // namespace quarry

namespace quarry {

namespace {
bool SameText(std::string_view a, const char* b) {
    // Only a is upper-cased, so b has to be given in capitals.
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return true;
}
}  // namespace

bool IsValidFieldValueText(const std::string& text, uint8_t dataType) {
    // An empty text means that no value is set and suits every type, BLOB included.
    if (text.empty()) return true;
    switch (dataType) {
        case ftString: case ftBytes: case ftVarBytes: return true;
        case ftBlob: return false;
        case ftDate: return SameText(text, "CURRENT_DATE") || IsValidAnsiDateStr(text);
        case ftTime: return SameText(text, "CURRENT_TIME") || IsValidAnsiTimeStr(text);
        case ftTimestamp:
            return SameText(text, "CURRENT_TIMESTAMP") || SameText(text, "CURRENT_DATE") ||
                   SameText(text, "CURRENT_TIME") || IsValidAnsiDateStr(text) || IsValidAnsiDateTimeStr(text) ||
                   IsValidAnsiTimeStr(text);
        case ftBoolean: return IsValidAnsiBooleanStr(text);
        case ftSmallInt: return IsValidSmallIntStr(text);
        case ftWord: return IsValidWordStr(text);
        case ftInteger: return IsValidIntegerStr(text);
        case ftLargeInt: return IsValidLargeIntStr(text);
        case ftFloat: return IsValidAnsiFloatStr(text);
        case ftBCD: return IsValidAnsiCurrStr(text);
        default: return true;
    }
}

}  // namespace quarry
