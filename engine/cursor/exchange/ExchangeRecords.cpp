/*
 * Helpers that reach a table through its cursor: they raise errors with the table's context,
 * resolve field definitions, and step through records and their values. TProgressSteps thins
 * progress calls down to percentage steps, and its Finish supplies a closing 100. TLoadCaches
 * holds bulk caches on an exclusively opened table; Finish ends them and lets errors out, while
 * the destructor covers a load that stopped early.
 */
#include "engine/cursor/exchange/ExchangeRecords.h"

#include <algorithm>
#include <cstring>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry::exchange {

void RaiseCursorError(const TDataCursor& cursor, uint16_t code, const std::string& message,
                      const std::string& fieldName) {
    TErrorContext context;
    context.TableName = cursor.ProperTableName();
    context.DatabaseName = cursor.DataDirectory().ProperDataDirectoryName();
    context.FieldName = fieldName;
    context.Message = message;
    cursor.DataEngine().RaiseError(code, context);
}

const TFieldDefinition& FieldByName(const TDataCursor& cursor, const std::string& name) {
    return cursor.GetFieldDefinitionByName(name);
}

const TFieldDefinition* FieldForEntry(const TDataCursor& cursor, const TFieldDefinition& entry) {
    // The caller's definition names a field; its offsets and sizes are not
    // trusted (a remote caller sends them), the cursor's own are used.
    const std::string name = entry.FieldName.Get();
    if (entry.FieldNum == 0 && name.empty()) return nullptr;
    // The number wins over the name; the name is tried only when no field carries that number.
    if (entry.FieldNum != 0)
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            if (f.FieldNum == entry.FieldNum) return &f;
        }
    if (!name.empty()) return &cursor.GetFieldDefinitionByName(name);
    // This call must throw, as no return follows it.
    RaiseCursorError(cursor, QUARRY_OUTOFRANGE, "", std::to_string(entry.FieldNum));
}

void InitRecord(TDataCursor& cursor, uint8_t* recordBuffer) { cursor.InitRecord(recordBuffer); }

void PutField(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* value) {
    cursor.InternalPutField(field, recordBuffer, value, false, false);
}

void GetField(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* recordBuffer,
              uint8_t* value, bool& isBlank) {
    cursor.InternalGetField(field, recordBuffer, value, isBlank);
}

void FirstRecord(TDataCursor& cursor) { cursor.SetToBegin(); }

// Any nonzero result ends the walk, whatever its code.
bool NextRecord(TDataCursor& cursor, uint8_t* recordBuffer) { return cursor.GetNextRecord(recordBuffer) == 0; }

// A step of at least 1 keeps a setting of 0 from reporting on every call.
TProgressSteps::TProgressSteps(TDataCursor& cursor)
    : FCursor(cursor), FStep(std::max<uint16_t>(1, cursor.DataSession().ProgressPercent())) {}

void TProgressSteps::Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const int percent = int(std::clamp<int64_t>(done * 100 / total, 0, 100));
    // With a step of 10 and 20 reported last, 29 is held back and 30 goes out.
    if (percent - FLast < FStep) return;
    FLast = percent;
    if (percent == 100) FReported100 = true;
    FCursor.DoProgress(uint16_t(percent));
}

// Needed because Report can hold back 100: with a step of 30 and 90 reported last, the remaining
// 10 is too small.
void TProgressSteps::Finish() {
    if (FReported100) return;
    FReported100 = true;
    FCursor.DoProgress(100);
}

TLoadCaches::TLoadCaches(TDataCursor& cursor) {
    TDataTable* table = cursor.DataTable();
    // Caches already on belong to whoever switched them on, so they are left alone here.
    if (!cursor.Exclusive() || !table || table->BulkCaches()) return;
    table->SetBulkCaches(true, LoadCacheBytes);
    FTable = table;
}

TLoadCaches::~TLoadCaches() {
    if (!FTable) return;
    try {
        FTable->SetBulkCaches(false);
    } catch (...) {
        // the error that ended the load is the one reported
    }
}

void TLoadCaches::Finish() {
    if (!FTable) return;
    TDataTable* table = FTable;
    // Cleared first, so that if switching off throws, the destructor does not try again.
    FTable = nullptr;
    table->SetBulkCaches(false);
    table->FlushIfOverBudget();
}

}  // namespace quarry::exchange
