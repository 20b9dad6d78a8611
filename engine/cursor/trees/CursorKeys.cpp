// Key comparison and key building of the current index.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// Builds index keys from records and puts two keys in order. A key holds one part per key field, a
// flag byte (0 blank, 1 filled) followed by the encoded value, and a non-unique index ends it with
// the record ID. GetKeyValues writes that layout and CompareKeys walks it, so a change to one must
// be matched in the other. Both work from the settings of the index current at the call, so a key
// has to be compared under the index it was built for.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t length) {
    const int r = length == 0 ? 0 : std::memcmp(a, b, length);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The text ends at its first zero byte or at the limit, so the zero padding of a short value takes
// no part in a locale comparison.
std::string_view Text(const uint8_t* p, size_t limit) {
    return {reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), limit)};
}

}  // namespace

bool TDataCursor::KeysCompareAsBytes() const {
    // Without descending fields and without text compared by a locale the
    // field-by-field comparison is the byte order of the whole key.
    if (FIndexPos == FullTextIndexPos) return false;
    for (size_t i = 0; i < FKeyFieldCount; ++i)
        if (FKeyDescendingFields[i] != 0 || (FLocaleID != 0 && FKeyFieldDefinitions[i].DataType == ftString))
            return false;
    return true;
}

int TDataCursor::CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t length) const {
    // A full-text key is 3 bytes, 61 bytes of text and 4 more bytes, 68 in all; length is not
    // consulted here.
    if (FIndexPos == FullTextIndexPos) {
        int r = CompareBytes(key1, key2, 3);
        if (r != 0) return r;
        r = Sign(os::LocaleCompareText(FLocaleID, Text(key1 + 3, 61), Text(key2 + 3, 61), false));
        if (r != 0) return r;
        return CompareBytes(key1 + 64, key2 + 64, 4);
    }
    if (KeysCompareAsBytes()) return CompareBytes(key1, key2, length);
    size_t offset = 0;
    for (size_t i = 0; i < FKeyFieldCount && offset < length; ++i) {
        const TFieldDefinition& field = FKeyFieldDefinitions[i];
        const bool descending = FKeyDescendingFields[i] != 0;
        const size_t fieldKeySize = GetFieldKeySize(field);
        const size_t remaining = length - offset;
        int r;
        if (FLocaleID != 0 && field.DataType == ftString) {
            r = CompareBytes(key1 + offset, key2 + offset, 1);
            if (r == 0 && remaining > 1) {
                // A partial comparison can end inside the text: with a field key size of 20 and 5
                // bytes remaining, the flag takes one and the limit is 4.
                const size_t limit = std::min(fieldKeySize, remaining - 1);
                r = Sign(os::LocaleCompareText(FLocaleID, Text(key1 + offset + 1, limit), Text(key2 + offset + 1, limit),
                                               false));
            }
        } else {
            r = CompareBytes(key1 + offset, key2 + offset, std::min(fieldKeySize + 1, remaining));
        }
        // Blank fields sort first because their flag is 0, and last when the field is descending.
        // Negating is enough since r is already -1, 0 or 1.
        if (r != 0) return descending ? -r : r;
        offset += std::min(fieldKeySize + 1, remaining);
    }
    // Bytes behind the last field, such as the record ID of a non-unique index, compare ascending
    // whatever the fields' directions.
    if (offset < length) return CompareBytes(key1 + offset, key2 + offset, length - offset);
    return 0;
}

void TDataCursor::GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer) const {
    std::memset(keyBuffer, 0, FKeySize);
    if (FIndexPos == PhysicalIndexPos || FIndexPos == FullTextIndexPos) return;
    // One field value at a time, on the stack: a key is built for every index
    // of every write, so no allocation here. Before each field only the bytes
    // the key encoding can read are cleared (the field's size, or the widest
    // fixed value such as a BCD or the record hash).
    std::array<uint8_t, MaxKeyBufferSize> value;
    size_t offset = 0;
    for (size_t i = 0; i < FKeyFieldCount; ++i) {
        const TFieldDefinition& field = FKeyFieldDefinitions[i];
        const size_t size = field.FieldNum == RecordIDFieldNum    ? 4
                            : field.FieldNum == RecordHashFieldNum ? 16
                                                                   : GetFieldKeySize(field);
        // Checked before each write, so that a definition whose fields outgrow FKeySize raises an
        // error instead of running over keyBuffer.
        if (offset + 1 + size > FKeySize) RaiseCorrupt();
        std::memset(value.data(), 0, std::min(value.size(), std::max<size_t>(field.DataSize, 64)));
        bool isBlank = true;
        GetPhysicalField(field.FieldNum, recordBuffer, value.data(), isBlank);
        keyBuffer[offset] = isBlank ? 0 : 1;
        if (!isBlank) {
            if (field.FieldNum == RecordIDFieldNum) {
                int32_t id;
                std::memcpy(&id, value.data(), 4);
                EncodeIntegerKey(id, keyBuffer + offset + 1);
            } else if (field.FieldNum == RecordHashFieldNum) {
                std::memcpy(keyBuffer + offset + 1, value.data(), 16);
            } else {
                // Unlike the two branches above, this call gets the start of the field's part,
                // flag byte included.
                FieldValueToKey(field, value.data(), keyBuffer + offset, FLocaleID, FKeyCaseInsensitive);
            }
        }
        offset += size + 1;
    }
    // The record ID keeps keys with equal field values distinct: one field of key size 20 takes 21
    // bytes and the ID the next 4, so FKeySize must be at least 25.
    if (!FKeyUnique) {
        if (offset + 4 > FKeySize) RaiseCorrupt();
        int32_t id;
        std::memcpy(&id, recordBuffer + RecordIDOffset, 4);
        EncodeIntegerKey(id, keyBuffer + offset);
    }
}

}  // namespace quarry
