/*
 * Gives code that moves records in or out of a cursor its common steps: finding fields, filling
 * and reading a record buffer, walking the records, and reporting errors and progress. In the
 * buffer a field takes one flag byte at its offset, zero for blank, followed by its data. A walk
 * starts with FirstRecord and then calls NextRecord until it returns false.
 */
#include "engine/cursor/ExchangeRecords.h"

#include <algorithm>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/cursor/DataCursor.h"
#include "platform/os/OSLocale.h"

namespace quarry::exchange {

// The two field lookups below end with this call and have no return after it, so RaiseError must
// leave by an exception.
void RaiseCursorError(const TDataCursor& cursor, uint16_t code, const std::string& message,
                      const std::string& fieldName) {
    TErrorContext context;
    context.TableName = cursor.ProperTableName();
    context.DatabaseName = cursor.DataDirectory().ProperDataDirectoryName();
    context.FieldName = fieldName;
    context.Message = message;
    cursor.DataEngine().RaiseError(code, context);
}

// Field positions count from 1, and the first matching name wins.
const TFieldDefinition& FieldByName(const TDataCursor& cursor, const std::string& name) {
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& f = cursor.FieldDefinition(pos);
        if (os::CompareNames(f.FieldName.Get(), name) == 0) return f;
    }
    RaiseCursorError(cursor, QUARRY_OUTOFRANGE, "", name);
}

// The number is tried before the name, so a matching number wins even if the names differ. An
// entry with neither gives null; one whose number is not found falls back to its name, and raises
// an error if that fails too.
const TFieldDefinition* FieldForEntry(const TDataCursor& cursor, const TFieldDefinition& entry) {
    const std::string name = entry.FieldName.Get();
    if (entry.FieldNum == 0 && name.empty()) return nullptr;
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& f = cursor.FieldDefinition(pos);
        if (entry.FieldNum != 0 && f.FieldNum == entry.FieldNum) return &f;
    }
    if (!name.empty()) return &FieldByName(cursor, name);
    RaiseCursorError(cursor, QUARRY_OUTOFRANGE, "", std::to_string(entry.FieldNum));
}

void InitRecord(TDataCursor& cursor, uint8_t* recordBuffer) {
    // Zeroing everything also clears the flag bytes, so every field starts out blank.
    std::memset(recordBuffer, 0, size_t(cursor.RecordSize()));
}

// A null value makes the field blank. Any other value must have DataSize readable bytes, even for
// a short string.
void PutField(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* value) {
    (void)cursor;
    uint8_t* slot = recordBuffer + field.Offset;
    if (!value) {
        std::memset(slot, 0, size_t(field.DataSize) + 1);
        return;
    }
    std::memcpy(slot + 1, value, field.DataSize);
    if (field.DataType == ftString) {
        // The data runs from slot[1] to slot[DataSize], so this ends the string in its last byte:
        // a DataSize of 11 leaves room for 10 characters.
        slot[field.DataSize] = 0;
        size_t n = strnlen(reinterpret_cast<const char*>(slot + 1), field.DataSize);
        // Because of the flag byte, slot[n] is the last character. "ab" with two trailing blanks
        // starts at n = 4 and ends at n = 2; a text of blanks alone ends at 0 and becomes a blank
        // field. Fixed-length fields keep their blanks.
        if (field.SubType != fstFixedChar)
            while (n > 0 && slot[n] == ' ') slot[n--] = 0;
        slot[0] = n > 0 ? 1 : 0;
        return;
    }
    if (field.DataType == ftBoolean) {
        uint16_t v;
        std::memcpy(&v, slot + 1, 2);
        if (v > 1) v = 1;
        std::memcpy(slot + 1, &v, 2);
    }
    slot[0] = 1;
}

void GetField(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* recordBuffer,
              uint8_t* value, bool& isBlank) {
    (void)cursor;
    isBlank = recordBuffer[field.Offset] == 0;
    // The data is copied even for a blank field, so callers must look at isBlank before using it.
    if (value) std::memcpy(value, recordBuffer + field.Offset + 1, field.DataSize);
}

namespace {
// Whether the next call of NextRecord takes the first record.
thread_local bool tAtBegin = false;
}  // namespace

// The flag belongs to the thread, not to the cursor, so the first NextRecord must come from the
// same thread, with no other walk in between.
void FirstRecord(TDataCursor& cursor) {
    cursor.SetToBegin();
    tAtBegin = true;
}

bool NextRecord(TDataCursor& cursor, uint8_t* recordBuffer) {
    const bool moved = tAtBegin ? cursor.MoveToFirst() : cursor.StepNext();
    tAtBegin = false;
    // A record number of 0 is treated as the end of the walk, even if the move succeeded.
    if (!moved || cursor.PhysicalRecordNumber() == 0) return false;
    if (!cursor.GetCurrentRecord(recordBuffer)) return false;
    const int32_t number = cursor.PhysicalRecordNumber();
    // The record number goes into bytes 1 to 4, after the record has been read, so that reading
    // cannot overwrite it.
    std::memcpy(recordBuffer + 1, &number, 4);
    return true;
}

TProgressSteps::TProgressSteps(TDataCursor& cursor)
    : FCursor(cursor), FStep(std::max<uint16_t>(1, cursor.DataSession().ProgressPercent())) {}

// Passes on a percentage only once it has grown by at least FStep. With a step of 5 and a last
// report of 10, 14 is held back and 15 is sent. A total of zero would divide by zero, so it
// returns early.
void TProgressSteps::Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const int percent = int(std::clamp<int64_t>(done * 100 / total, 0, 100));
    if (percent - FLast < FStep) return;
    FLast = percent;
    if (percent == 100) FReported100 = true;
    FCursor.DoProgress(uint16_t(percent));
}

// Sends the closing 100 that Report may have held back: with a step of 30 and a last report of 90,
// the final 10 percent are too small a step.
void TProgressSteps::Finish() {
    if (FReported100) return;
    FReported100 = true;
    FCursor.DoProgress(100);
}

}  // namespace quarry::exchange
