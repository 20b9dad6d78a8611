// Record images: typed field reads and writes at their definition's offset,
// new records with their column defaults, record IDs and auto-increment
// values, the record hash, and the field and index definitions behind them.
#include <algorithm>
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IntText.h"

namespace quarry {

namespace {

// The length test makes the match cover the whole text, whatever CompareNames makes of trailing
// characters: "CURRENT_DATE" is 12 bytes, so the same word with a trailing space (13) fails before
// any comparison.
bool SameText(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && os::CompareNames(a, b) == 0;
}

}  // namespace

// Called when the cursor opens: what the table's fields ask of every write.
void TDataCursor::LoadRecordSettings() {
    // All four flags are cleared first because the loop only ever sets them; without this, a
    // reopened cursor would keep answers from its previous field list.
    FHasDefaultValues = FHasValidityChecks = FHasAutoIncFields = FHasExpressionFields = false;
    for (const TFieldDefinition& f : FFieldDefinitions) {
        // Blob defaults are not counted because InitRecord skips them too. The two tests have to
        // agree: InitRecord returns early when this flag is false, so a default missed here would
        // never be applied.
        if (!f.Default.Get().empty() && f.DataType != ftBlob) FHasDefaultValues = true;
        if (f.Required || !f.Minimum.Get().empty() || !f.Maximum.Get().empty()) FHasValidityChecks = true;
        if (f.DataType == ftInteger && f.SubType == fstAutoInc) FHasAutoIncFields = true;
        if (f.ExpressionField) FHasExpressionFields = true;
    }
    FLastRecord.assign(size_t(FRecordSize), 0);
    FScratchRecord.assign(size_t(FRecordSize), 0);
    FHashRecord.assign(size_t(FRecordSize), 0);
}

// ---- definitions ----

const TFieldDefinition& TDataCursor::GetFieldDefinitionByPos(uint16_t fieldIndex) const {
    // Positions count from 1. Zero has to be refused before the subtraction below, which would
    // otherwise give -1 and index far outside the list.
    if (fieldIndex == 0 || fieldIndex > FFieldDefinitions.size())
        RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldIndex));
    return FFieldDefinitions[fieldIndex - 1];
}

// Searches by the field's own number, not its place in the list, so it still finds a field after
// others were inserted or removed in front of it. An unknown number raises an error and never
// yields an empty definition.
const TFieldDefinition& TDataCursor::GetFieldDefinitionByNumber(uint16_t fieldNum) const {
    for (const TFieldDefinition& f : FFieldDefinitions)
        if (f.FieldNum == fieldNum) return f;
    RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldNum));
}

const TFieldDefinition& TDataCursor::GetFieldDefinitionByName(const std::string& nameOfField) const {
    for (const TFieldDefinition& f : FFieldDefinitions)
        if (os::CompareNames(f.FieldName.Get(), nameOfField) == 0) return f;
    RaiseError(QUARRY_OUTOFRANGE, "", nameOfField);
}

// The non-raising counterpart of GetFieldDefinitionByName, with the same comparison: a name
// accepted here is one that the lookup will find.
bool TDataCursor::FieldExists(const std::string& nameOfField) const {
    for (const TFieldDefinition& f : FFieldDefinitions)
        if (os::CompareNames(f.FieldName.Get(), nameOfField) == 0) return true;
    return false;
}

// The same argument has two meanings. Normally fieldNum is a 1-based position and is indexed
// directly; while the structure is being altered it is matched against each FieldNum, since
// positions and numbers may then differ. Callers such as GetField and PutField inherit this
// switch.
const TFieldDefinition& TDataCursor::GetFieldDefinition(uint16_t fieldNum) const {
    return FAlteringStructure ? GetFieldDefinitionByNumber(fieldNum) : GetFieldDefinitionByPos(fieldNum);
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByPos(uint16_t fieldIndex) const {
    const TFieldDefinition* f = FDataTable->GetFieldDefinitionByPos(fieldIndex);
    // The table answers an unknown position with a null pointer, which is turned into an error
    // here so that callers can take a reference without testing it.
    if (!f) RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldIndex));
    return *f;
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByNumber(uint16_t fieldNum) const {
    const TFieldDefinition* f = FDataTable->GetFieldDefinitionByNumber(fieldNum);
    if (!f) RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldNum));
    return *f;
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& nameOfField) const {
    const TFieldDefinition* f = FDataTable->GetFieldDefinitionByName(nameOfField);
    if (!f) RaiseError(QUARRY_OUTOFRANGE, "", nameOfField);
    return *f;
}

const TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t fieldNum) const {
    return FAlteringStructure ? GetPhysicalFieldDefinitionByNumber(fieldNum)
                              : GetPhysicalFieldDefinitionByPos(fieldNum);
}

// Goes from a cursor field to the table field it came from. A field with origin 0 has no table
// column and gives nullptr, while an unknown name raises an error. The origin is always looked up
// as a number, whatever FAlteringStructure says.
const TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& nameOfField) const {
    const TFieldDefinition& f = GetFieldDefinitionByName(nameOfField);
    if (f.OriginFieldNum == 0) return nullptr;
    return &GetPhysicalFieldDefinitionByNumber(f.OriginFieldNum);
}

void TDataCursor::UpdateFieldDefinitionByPos(uint16_t fieldIndex, const TFieldDefinition& buffer) {
    if (fieldIndex == 0 || fieldIndex > FFieldDefinitions.size())
        RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fieldIndex));
    // The entry is assigned in place, so a reference returned earlier by one of the lookups above
    // shows the new definition from here on.
    FFieldDefinitions[fieldIndex - 1] = buffer;
}

uint16_t TDataCursor::GetPhysicalFieldCount() const { return FDataTable->FieldCount(); }
int32_t TDataCursor::GetPhysicalRecordSize() const { return FDataTable->RecordSize(); }
uint16_t TDataCursor::GetBlobFieldCount() const { return FDataTable->BlobFieldCount(); }

const TIndexDefinition& TDataCursor::GetIndexDefinition(uint8_t curIndexPos) const {
    const TIndexDefinition* d = FDataTable->GetIndexDefinition(curIndexPos);
    if (!d) RaiseError(QUARRY_INVALIDINDEXNAME, std::to_string(curIndexPos));
    return *d;
}

// Finds which key field a byte of the index key belongs to. In the full-text index the layout is
// fixed: bytes 0 to 2, 3 to 63 and 64 to 67. Elsewhere the widths of the key fields are added up
// until the position falls inside one; 0 means it lies past the last field.
uint8_t TDataCursor::GetKeyDataTypeAt(uint16_t position) const {
    if (FIndexPos == FullTextIndexPos) {
        if (position <= 2) return ftWord;
        if (position <= 63) return ftString;
        if (position <= 67) return ftInteger;
        return 0;
    }
    size_t offset = 0;
    for (size_t i = 0; i < FKeyFieldCount; ++i) {
        // Each key field takes one byte more than its key size. With sizes 4 and 10 the widths are
        // 5 and 11: positions 0 to 4 belong to the first field, 5 to 15 to the second, and 16 to
        // none.
        const size_t width = GetFieldKeySize(FKeyFieldDefinitions[i]) + 1;
        if (position < offset + width) return FKeyFieldDefinitions[i].DataType;
        offset += width;
    }
    return 0;
}

// Walks the key exactly as GetKeyDataTypeAt does, so both must use the same width formula or a
// byte's type and direction would come from different fields. Full-text keys and positions past
// the end count as ascending.
bool TDataCursor::GetKeyDescendingAt(uint16_t position) const {
    if (FIndexPos == FullTextIndexPos) return false;
    size_t offset = 0;
    for (size_t i = 0; i < FKeyFieldCount; ++i) {
        const size_t width = GetFieldKeySize(FKeyFieldDefinitions[i]) + 1;
        if (position < offset + width) return FKeyDescendingFields[i] != 0;
        offset += width;
    }
    return false;
}

// ---- the record header ----

TMD5Digest TDataCursor::GetRecordHash(const uint8_t* recordBuffer) {
    TMD5Digest digest;
    // The header values are copied byte by byte because a record buffer is plain bytes with no
    // promised alignment; reading them through a cast pointer could be a misaligned access.
    std::memcpy(&digest, recordBuffer + RecordHashOffset, sizeof digest);
    return digest;
}

int32_t TDataCursor::GetRecordNo(const uint8_t* recordBuffer) {
    int32_t value;
    std::memcpy(&value, recordBuffer + RecordNumberOffset, 4);
    return value;
}

void TDataCursor::PutRecordNo(uint8_t* recordBuffer, int32_t value) {
    std::memcpy(recordBuffer + RecordNumberOffset, &value, 4);
}

int32_t TDataCursor::GetRecordID(const uint8_t* recordBuffer) {
    int32_t value;
    std::memcpy(&value, recordBuffer + RecordIDOffset, 4);
    return value;
}

// ---- field access ----

void TDataCursor::InternalGetField(const TFieldDefinition& field, const uint8_t* recordBuffer, uint8_t* fieldBuffer,
                                   bool& isBlank) const {
    // The record ID and hash live in the record header and have no flag byte, so they are never
    // blank. This test comes before any use of Offset or DataSize, which PseudoDefinition leaves
    // at their empty values.
    if (field.FieldNum == RecordIDFieldNum) {
        isBlank = false;
        if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + RecordIDOffset, 4);
        return;
    }
    if (field.FieldNum == RecordHashFieldNum) {
        isBlank = false;
        if (fieldBuffer) std::memcpy(fieldBuffer, recordBuffer + RecordHashOffset, 16);
        return;
    }
    // A field occupies DataSize + 1 bytes: a flag that is 0 when the field is blank, then the
    // value. With Offset 25 the flag is byte 25 and the value starts at byte 26.
    isBlank = recordBuffer[field.Offset] == 0;
    // Passing a null buffer is the way to ask only whether the field is blank.
    if (!fieldBuffer) return;
    // For a blob the record holds just a 4-byte number, not the contents. The bytes are copied
    // even when the field is blank, so callers have to look at isBlank and not at the value.
    std::memcpy(fieldBuffer, recordBuffer + field.Offset + 1, field.DataType == ftBlob ? 4 : field.DataSize);
}

namespace {
// Carries nothing but the number, which is enough because InternalGetField recognises the two
// header fields by FieldNum alone.
TFieldDefinition PseudoDefinition(uint16_t fieldNum) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = fieldNum;
    return f;
}
}  // namespace

void TDataCursor::GetField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer, bool& isBlank) const {
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum)
        return InternalGetField(PseudoDefinition(fieldNum), recordBuffer, fieldBuffer, isBlank);
    InternalGetField(GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer, isBlank);
}

void TDataCursor::GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer,
                                   bool& isBlank) const {
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum)
        return InternalGetField(PseudoDefinition(fieldNum), recordBuffer, fieldBuffer, isBlank);
    const TFieldDefinition& field = GetPhysicalFieldDefinition(fieldNum);
    // The flag byte and the value must both lie inside the record before anything is read. Offset
    // 90 with DataSize 10 needs 101 bytes, so a record size of 101 passes and 100 raises. The sum
    // is done in 32 bits so that it cannot wrap.
    if (int32_t(field.Offset) + 1 + field.DataSize > GetPhysicalRecordSize()) RaiseError(QUARRY_HEADERCORRUPT);
    InternalGetField(field, recordBuffer, fieldBuffer, isBlank);
}

// The one place where field bytes and their flag are written; PutField, PutPhysicalField,
// InitRecord and SetAutoIncFields all end here. A null fieldBuffer makes the field blank, and
// otherwise the data type decides how the value is normalised.
void TDataCursor::InternalPutField(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                                   bool blobEmpty, bool writeToExpressions) {
    // Writes to the header fields are ignored without an error; the ID is set by SetRecordID and
    // the number by PutRecordNo.
    if (field.FieldNum == RecordIDFieldNum || field.FieldNum == RecordHashFieldNum) return;
    // Callers must ask explicitly to write a calculated field. Such a write also skips the
    // recalculation at the end, so storing a result does not set off another round of
    // calculations.
    if (field.ExpressionField && !writeToExpressions) return;
    uint8_t* hasValue = recordBuffer + field.Offset;
    uint8_t* value = hasValue + 1;
    if (!fieldBuffer) {
        // Old bytes are wiped because the record hash covers the value as well as the flag: two
        // blank fields with different leftovers would hash differently. A blob keeps its number,
        // which HashImage leaves out of the hash.
        if (field.DataType != ftBlob) std::memset(value, 0, field.DataSize);
        *hasValue = 0;
    } else if (field.DataType == ftString) {
        // The whole width is zeroed first, so a shorter string leaves no tail of the longer one it
        // replaces and always ends in a zero byte.
        std::memset(value, 0, field.DataSize);
        // One byte is kept for the terminator: with DataSize 11 at most 10 characters are stored
        // and the rest is cut off. strnlen stops at that limit, so a source that fills it needs no
        // terminator.
        const size_t limit = field.DataSize > 0 ? field.DataSize - 1u : 0;
        size_t length = strnlen(reinterpret_cast<const char*>(fieldBuffer), limit);
        if (field.SubType != fstFixedChar)
            while (length > 0 && fieldBuffer[length - 1] == ' ') --length;
        // Outside fixed-width fields trailing spaces are gone by now, so "AB  " is stored as "AB".
        // Text that is empty or all spaces leaves the first byte zero, and the field then counts
        // as blank.
        std::memcpy(value, fieldBuffer, length);
        if (field.CharCase == fcLowerCase) os::LocaleLowerCase(FLocaleID, reinterpret_cast<char*>(value));
        if (field.CharCase == fcUpperCase) os::LocaleUpperCase(FLocaleID, reinterpret_cast<char*>(value));
        *hasValue = value[0] != 0 ? 1 : 0;
    } else if (field.DataType == ftBlob) {
        std::memcpy(value, fieldBuffer, 4);
        int32_t number;
        std::memcpy(&number, value, 4);
        // Only a negative blob number sets the flag here, from blobEmpty. With zero or a positive
        // number the flag stays as it was in the record.
        if (number < 0) *hasValue = blobEmpty ? 0 : 1;
    } else {
        std::memcpy(value, fieldBuffer, field.DataSize);
        if (field.DataType == ftBoolean) {
            uint16_t b;
            std::memcpy(&b, value, 2);
            // Any non-zero boolean becomes 1, so a source value of 7 is stored as 1 and all true
            // values have the same bytes when compared or hashed.
            if (b > 1) b = 1;
            std::memcpy(value, &b, 2);
        }
        *hasValue = 1;
    }
    // The calculated fields of a result set follow their inputs.
    if (!field.ExpressionField) CalculateFields(recordBuffer);
}

void TDataCursor::PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                           bool writeToExpressions, bool blobEmpty) {
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum) return;
    // The last two arguments change places on the way: PutField takes writeToExpressions before
    // blobEmpty, InternalPutField the other way round. Both are bool, so the compiler would accept
    // a mix-up without complaint.
    InternalPutField(GetFieldDefinition(fieldNum), recordBuffer, fieldBuffer, blobEmpty, writeToExpressions);
}

void TDataCursor::PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                                   bool blobEmpty) {
    if (fieldNum == RecordIDFieldNum || fieldNum == RecordHashFieldNum) return;
    InternalPutField(GetPhysicalFieldDefinition(fieldNum), recordBuffer, fieldBuffer, blobEmpty, false);
}

// ---- new records ----

void TDataCursor::ClearRecord(uint8_t* recordBuffer) const { std::memset(recordBuffer, 0, size_t(FRecordSize)); }

// Builds an empty record, then writes each default through InternalPutField, so defaults get the
// same trimming, case change and recalculation as user input. It walks the table's own fields, not
// the cursor's list.
void TDataCursor::InitRecord(uint8_t* recordBuffer) {
    ClearRecord(recordBuffer);
    if (!FHasDefaultValues) return;
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& f = GetPhysicalFieldDefinitionByPos(pos);
        const std::string text = f.Default.Get();
        if (text.empty() || f.DataType == ftBlob) continue;
        // Holds the binary form of every fixed-size type. InternalPutField copies DataSize bytes
        // from it, and the zero fill gives the bytes that a case leaves unset a defined content.
        uint8_t value[64] = {};
        std::string stringValue;
        const uint8_t* source = value;
        switch (f.DataType) {
            case ftString:
                // stringValue is declared outside the switch because source points into it and is
                // only read after the switch has ended.
                stringValue = SameText(text, "CURRENT_GUID") ? os::CreateGUIDStr() : text;
                source = reinterpret_cast<const uint8_t*>(stringValue.c_str());
                break;
            case ftDate: {
                const rtl::TDateTime d = SameText(text, "CURRENT_DATE") ? rtl::Date() : AnsiStrToDate(text);
                const int32_t day = rtl::DateTimeToTimeStamp(d).Date;
                std::memcpy(value, &day, 4);
                break;
            }
            case ftTime: {
                // Only the time part of the stamp is used, as milliseconds since midnight:
                // 12:30:00 is stored as 45,000,000. The date that Now also supplies is dropped.
                const rtl::TDateTime t = SameText(text, "CURRENT_TIME") ? rtl::Now() : AnsiStrToTime(text);
                const int32_t ms = rtl::DateTimeToTimeStamp(t).Time;
                std::memcpy(value, &ms, 4);
                break;
            }
            case ftTimestamp: {
                rtl::TTimeStamp stamp;
                if (SameText(text, "CURRENT_TIMESTAMP")) {
                    stamp = rtl::DateTimeToTimeStamp(rtl::Now());
                } else if (SameText(text, "CURRENT_DATE")) {
                    stamp = rtl::DateTimeToTimeStamp(rtl::Date());
                } else if (SameText(text, "CURRENT_TIME")) {
                    stamp.Time = rtl::DateTimeToTimeStamp(rtl::Now()).Time;
                    // A bare time in a timestamp column needs some date; DateDelta is the day from
                    // which TDateTime counts, its day zero.
                    stamp.Date = rtl::DateDelta;
                } else {
                    stamp = rtl::DateTimeToTimeStamp(AnsiStrToDateTime(text));
                }
                // A timestamp is one count of milliseconds: date 2 and time 1,000 give 2 *
                // 86,400,000 + 1,000 = 172,801,000. Date is made a double first because 25 days in
                // milliseconds already exceed a 32-bit integer.
                const double ms = double(stamp.Date) * rtl::MSecsPerDay + stamp.Time;
                std::memcpy(value, &ms, 8);
                break;
            }
            case ftBoolean: {
                const uint16_t b = AnsiStrToBoolean(text) ? 1 : 0;
                std::memcpy(value, &b, 2);
                break;
            }
            case ftSmallInt: {
                const int16_t v = int16_t(StrToIntA(text));
                std::memcpy(value, &v, 2);
                break;
            }
            case ftWord: {
                const uint16_t v = uint16_t(StrToIntA(text));
                std::memcpy(value, &v, 2);
                break;
            }
            case ftInteger: {
                const int32_t v = StrToIntA(text);
                std::memcpy(value, &v, 4);
                break;
            }
            case ftLargeInt: {
                const int64_t v = rtl::StrToInt64(text);
                std::memcpy(value, &v, 8);
                break;
            }
            case ftFloat: {
                const double v = AnsiStrToFloat(text);
                std::memcpy(value, &v, 8);
                break;
            }
            case ftBCD: {
                const rtl::TBcd v = CurrToBcdValue(f.Decimals, AnsiStrToCurr(text));
                static_assert(sizeof v <= sizeof value);
                std::memcpy(value, &v, sizeof v);
                break;
            }
            default:
                // Raw bytes: no text form; the field is present with zero bytes.
                break;
        }
        // Byte fields may be wider than the 64-byte value buffer, and InternalPutField copies
        // DataSize bytes, so they get a zero block of their own size.
        if (f.DataType == ftBytes || f.DataType == ftVarBytes) {
            std::vector<uint8_t> zeros(f.DataSize, 0);
            InternalPutField(f, recordBuffer, zeros.data(), false, false);
        } else {
            InternalPutField(f, recordBuffer, source, false, false);
        }
    }
}

// ---- numbering and hashing ----

void TDataCursor::SetAutoIncFields(uint8_t* recordBuffer, bool increment) {
    // Works in two steps. With increment false a blank field receives the next number but nothing
    // is stored in the table; with increment true the number found in the record becomes the
    // table's last one. A number handed out is therefore not used up until the second call.
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& f = GetPhysicalFieldDefinitionByPos(pos);
        if (f.DataType != ftInteger || f.SubType != fstAutoInc) continue;
        bool isBlank = false;
        int32_t value = 0;
        InternalGetField(f, recordBuffer, reinterpret_cast<uint8_t*>(&value), isBlank);
        if (!increment) {
            if (isBlank) {
                value = IncrementID(LastAutoIncID());
                InternalPutField(f, recordBuffer, reinterpret_cast<const uint8_t*>(&value), false, false);
            }
            continue;
        }
        const int32_t last = LastAutoIncID();
        // A value below the last one never lowers it: last 100 with value 40 stays 100, with 250
        // becomes 250. Once last is 2147483647 the maximum would pin it there for good, so the
        // record's own value is taken and numbering can start over.
        const int32_t next = last == 2147483647 ? value : std::max(last, value);
        FDataTable->DataFile().SetLastAutoIncID(next);
        DataSession().SetSessionLastAutoInc(uint32_t(next));
    }
}

void TDataCursor::SetRecordID(uint8_t* recordBuffer, bool increment) {
    if (!increment) {
        // With IDs suppressed the record keeps the ID already in its header.
        if (FSuppressRecordIDs) return;
        const int32_t id = IncrementID(LastRecordID());
        std::memcpy(recordBuffer + RecordIDOffset, &id, 4);
        return;
    }
    const int32_t id = GetRecordID(recordBuffer);
    // Same two steps as the auto-increment values: the ID is remembered only when it is higher
    // than the last, so storing a record with an older ID does not cause numbers to be reused.
    if (id > LastRecordID()) FDataTable->DataFile().SetLastRecordID(id);
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* recordBuffer) {
    TMD5Digest digest;
    const size_t length = size_t(GetPhysicalRecordSize());
    const uint8_t* image = HashImage(recordBuffer, FHashRecord);
    // The header is left out since it holds the hash itself: including it would change the result
    // as soon as the hash was stored.
    MD5Buffer(image + RecordHeaderSize, length - RecordHeaderSize, digest);
    return digest;
}

// Returns the bytes to hash: either the record itself or a copy built in image. The pointer is
// therefore valid only as long as both the record and image stay unchanged.
const uint8_t* TDataCursor::HashImage(const uint8_t* recordBuffer, std::vector<uint8_t>& image) {
    const size_t length = size_t(GetPhysicalRecordSize());
    // Without blobs and outside a result set the record can be hashed as it stands, which saves
    // the copy.
    if (GetBlobFieldCount() == 0 && !FResultSet) return recordBuffer;
    // Starting from zeros, anything not copied below hashes the same in every record: blob numbers
    // and their flags, hidden fields and gaps between fields.
    image.assign(length, 0);
    const uint16_t count = GetPhysicalFieldCount();
    // Straight through the table's list: every write of a result row hashes
    // its record, and a lookup per field cost as much as the copies.
    const std::vector<TFieldDefinition>& fields = FDataTable->DataFile().FieldDefinitions();
    // The loop indexes the list directly, so a field count larger than the list has to be caught
    // first. With a count of 5 and 4 definitions the error names position 5.
    if (count > fields.size()) RaiseError(QUARRY_OUTOFRANGE, "", std::to_string(fields.size() + 1));
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition& f = fields[pos - 1];
        if (f.DataType == ftBlob || f.Hidden) continue;
        // A damaged definition (a verification keeps it as found) may place
        // a field past the record: only the bytes inside it are hashed.
        const size_t offset = f.Offset;
        if (offset >= length) continue;
        // The length is cut at the end of the record: offset 95 and DataSize 10 in a 100-byte
        // record copy 5 bytes instead of 11.
        std::memcpy(image.data() + offset, recordBuffer + offset, std::min(size_t(f.DataSize) + 1, length - offset));
    }
    return image.data();
}

void TDataCursor::CalcRecordHashes(const uint8_t* const* records, size_t count, TMD5Digest* digests) {
    const size_t length = size_t(GetPhysicalRecordSize());
    size_t i = 0;
    // Four separate images, because MD5Buffers4 reads all four messages together; with a shared
    // one every pointer would show the last record. Declaring them outside the loop lets later
    // rounds reuse their memory.
    std::vector<uint8_t> images[4];
    // Ten records make two rounds of four, and the last two go through CalcRecordHash with the
    // same result layout. The test is written as i + 4 because count - 4 would wrap around for
    // fewer than four records.
    for (; i + 4 <= count; i += 4) {
        const uint8_t* messages[4];
        for (size_t j = 0; j < 4; ++j) messages[j] = HashImage(records[i + j], images[j]) + RecordHeaderSize;
        MD5Buffers4(messages, length - RecordHeaderSize, digests + i);
    }
    for (; i < count; ++i) digests[i] = CalcRecordHash(records[i]);
}

}  // namespace quarry
