#pragma once
// Sizes of the field data types (in a record, in a key, in a result buffer) and
// the byte form of index keys: every value is encoded so that the unsigned
// lexicographic order of its bytes equals the order of the values (strings
// apart, which the index compares by locale). Pure functions, thread-safe.
#include <cstdint>
#include <string>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

// Fills DataSize from DataType, SubType and Length; DataDecimals from Decimals.
void SetFieldDataSize(TFieldDefinition& definition);
void SetFieldDataDecimals(TFieldDefinition& definition);

// Buffer size of a value of the type (expression results, parameters); 0 for an
// unknown type.
uint16_t GetResultDataSize(uint8_t dataType, uint8_t subType);

// Bytes the field's value takes in a key, after its has-value byte.
uint16_t GetFieldKeySize(const TFieldDefinition& definition);

// Writes the encoded value at key + 1 (the caller writes the has-value byte at
// key). value points to the DataSize bytes of the value as the record stores
// them. A case-insensitive string key is upper-cased with the locale.
void FieldValueToKey(const TFieldDefinition& definition, const uint8_t* value, uint8_t* key, int32_t localeID,
                     bool caseInsensitive);

// Whether a default, minimum or maximum text suits the data type.
bool IsValidFieldValueText(const std::string& text, uint8_t dataType);

// The order-preserving encoders (big-endian).
void EncodeIntegerKey(int32_t value, uint8_t* out);   // 4 bytes, sign bit flipped
void EncodeSmallIntKey(int16_t value, uint8_t* out);  // 2 bytes, sign bit flipped
void EncodeWordKey(uint16_t value, uint8_t* out);     // 2 bytes
void EncodeFloatKey(double value, uint8_t* out);      // 8 bytes; -0 and 0 alike; NaN after everything
void EncodeCurrencyKey(int64_t value, uint8_t* out);  // 8 bytes, sign bit flipped
void EncodeLargeIntKey(int64_t value, uint8_t* out);  // 8 bytes, sign bit flipped

// The 68-byte key of the full-text index: 1, the field number (big-endian), the
// word upper-cased with the locale and zero-padded to 61 bytes, the record ID.
void MakeFullTextKey(uint16_t fieldNum, const std::string& word, int32_t recordID, int32_t localeID, uint8_t* key);

}  // namespace quarry
