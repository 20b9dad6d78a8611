#pragma once
// What the binary stream and the delimited-text exchange need of the cursor's
// record side, in one place: new records with the table's defaults, field
// values read and written by definition, the records of the current view in
// order, appends, and the errors they raise with the cursor's table and
// database names. Internal to the cursor's exchange code; one thread.
#include <cstdint>
#include <string>

#include "engine/core/tables/FieldDefinition.h"

namespace quarry {

class TDataCursor;
class TDataTable;

namespace exchange {

// Raises code with message as the error's detail (its second placeholder),
// naming the cursor's table and database and, when given, the field.
[[noreturn]] void RaiseCursorError(const TDataCursor& cursor, uint16_t code, const std::string& message,
                                   const std::string& fieldName = "");

// The cursor's field of that name, any case; 9985 naming it when there is none.
const TFieldDefinition& FieldByName(const TDataCursor& cursor, const std::string& name);
// The cursor's field that a caller's definition stands for (by its number,
// else by its name); nullptr for an empty entry; 9985 when it names no field.
const TFieldDefinition* FieldForEntry(const TDataCursor& cursor, const TFieldDefinition& entry);

// A record buffer set to the table's defaults.
void InitRecord(TDataCursor& cursor, uint8_t* recordBuffer);
// value nullptr writes NULL.
void PutField(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* value);
// value may be nullptr (only the has-value state is wanted).
void GetField(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* recordBuffer,
              uint8_t* value, bool& isBlank);

// The records of the current view in its order: First positions before the
// first, Next copies the next record (its physical number in bytes 1-4) and
// gives false at the end.
void FirstRecord(TDataCursor& cursor);
bool NextRecord(TDataCursor& cursor, uint8_t* recordBuffer);

// Percent reports by the session's progress step, 100 once at the end.
class TProgressSteps {
public:
    explicit TProgressSteps(TDataCursor& cursor);
    void Report(int64_t done, int64_t total);
    void Finish();

private:
    TDataCursor& FCursor;
    uint16_t FStep;
    int FLast = 0;
    bool FReported100 = false;
};

// The caches of the table a cursor that has it to itself fills in bulk: for
// the load's time each file's may grow to LoadCacheBytes, so that the pages
// are written out every few thousand records instead of every few dozen.
// Finish puts the budgets back and writes out what is over them, raising a
// failure to write; a load that ends by an error leaves it to the destructor,
// which raises nothing (the next write of the table flushes).
class TLoadCaches {
public:
    // Larger floors measured slower, most of all for loads of a few tens of
    // thousands of records: the lookups and the flushes' walks grow with the
    // caches, and the last flush writes more.
    static constexpr int32_t LoadCacheBytes = 128 << 10;
    explicit TLoadCaches(TDataCursor& cursor);
    ~TLoadCaches();
    TLoadCaches(const TLoadCaches&) = delete;
    TLoadCaches& operator=(const TLoadCaches&) = delete;
    void Finish();

private:
    TDataTable* FTable = nullptr;
};

}  // namespace exchange
}  // namespace quarry
