/*
 * Gives the cursor tests an engine over a scratch directory, tables made through a cursor, and two
 * ways to fill a record buffer. A test builds definitions with Field and Index, has MakeTable
 * create the table, then fills buffers either through TRecordBuilder, which writes the raw bytes,
 * or through the register helpers, which go through the cursor's own PutField and GetField. Field
 * positions, offsets and sizes come from the cursor, so a table must exist before its buffers are
 * built. Errors are compared as numbers through ErrorOf, where 0 stands for success.
 */
#pragma once
// Shared pieces of the cursor tests: an engine with one session and a scratch
// database, tables of a few fields made through the cursor, and record
// buffers filled field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "tests/support/TestSupport.h"

namespace quarry::cursortest {

// Only engine errors become numbers; an exception of another type passes through and fails the
// calling test.
template <typename F>
uint16_t ErrorOf(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Offset and DataSize are not set here. Take them from the cursor once the table exists, or call
// SetFieldDataSize on the definition first.
inline TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0,
                              uint8_t subType = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    return f;
}

// One descending flag covers all the key fields. The count is the length of the list, zeros
// included, so {1, 0, 0} starts with a count of 3. The list must fit KeyFields, since nothing here
// checks it.
inline TIndexDefinition Index(const std::string& name, std::vector<uint16_t> fields, bool unique = false,
                              bool descending = false, bool caseInsensitive = false, uint8_t compression = icNone) {
    TIndexDefinition d = EmptyIndexDefinition();
    d.IndexName.Set(name);
    d.KeyUnique = unique;
    d.KeyCaseInsensitive = caseInsensitive;
    d.KeyCompressionType = compression;
    for (size_t i = 0; i < fields.size(); ++i) {
        d.KeyFields[i] = fields[i];
        d.KeyDescendingFields[i] = descending;
    }
    d.KeyFieldCount = uint8_t(fields.size());
    return d;
}

// Cursors in a test body or a derived fixture are destroyed before these base members, so they
// must not be handed to anything that outlives the test. The session and folder pointers are
// borrowed from the engine and the session and are not deleted here.
class TCursorTest : public ::testing::Test {
protected:
    // cacheBytes > 0 gives the data and index caches that many bytes each
    // (the engine's defaults are a few pages).
    explicit TCursorTest(int32_t cacheBytes = 0) {
        if (cacheBytes > 0) {
            instance.Engine().SetMaxDataBufferSize(cacheBytes);
            instance.Engine().SetMaxIndexBufferSize(cacheBytes);
        }
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(50);
        session->SetLockWait(5);
        folder = &session->OpenDataDirectory("Ledger", dir.Path(), false);
    }

    // The cursor comes back closed, because the table name can't be changed while it is open.
    std::unique_ptr<TDataCursor> NewCursor(const std::string& table, bool exclusive = true) {
        auto cursor = std::make_unique<TDataCursor>(*folder);
        cursor->SetTableName(table);
        cursor->SetExclusive(exclusive);
        return cursor;
    }

    // Makes a table and leaves the cursor open on it (exclusive).
    std::unique_ptr<TDataCursor> MakeTable(const std::string& table, std::vector<TFieldDefinition> fields,
                                           std::vector<TIndexDefinition> secondary = {},
                                           int32_t pageSize = 4096, TIndexDefinition primary = EmptyIndexDefinition()) {
        auto cursor = NewCursor(table);
        // Slot 0 is the primary index and the secondary ones follow from slot 1. An empty primary
        // makes the engine add its automatic RecordID index. The count passed to CreateTable
        // leaves the primary out.
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = primary;
        for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
        TCreateTableParams params;
        params.NewIndexPageSize = pageSize;
        params.LeaveOpen = true;
        cursor->CreateTable(params, std::move(fields), uint8_t(secondary.size()), indexes);
        return cursor;
    }

    TQuarryEngineInstance instance;
    testsupport::TempDir dir;
    TDataSession* session = nullptr;
    TDataDirectory* folder = nullptr;
};

// A record buffer of the cursor's size with field values set by position.
class TRecordBuilder {
public:
    // The zeroed buffer makes every field null at first. The builder keeps a reference, so the
    // cursor must outlive it.
    explicit TRecordBuilder(const TDataCursor& cursor) : FCursor(cursor), FBuffer(size_t(cursor.RecordSize()), 0) {}
    template <typename T>
    TRecordBuilder& Set(uint16_t pos, const T& value) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        // A field is one flag byte, 1 for a value and 0 for null, followed by its data. A T
        // narrower than the field leaves the remaining data bytes as they were.
        FBuffer[f.Offset] = 1;
        std::memcpy(FBuffer.data() + f.Offset + 1, &value, std::min<size_t>(sizeof(T), f.DataSize));
        return *this;
    }
    TRecordBuilder& SetText(uint16_t pos, const std::string& value) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        FBuffer[f.Offset] = 1;
        std::memset(FBuffer.data() + f.Offset + 1, 0, f.DataSize);
        // Longer text is cut so that the field's last byte stays zero and ends the string.
        std::memcpy(FBuffer.data() + f.Offset + 1, value.data(), std::min<size_t>(value.size(), f.DataSize - 1u));
        return *this;
    }
    TRecordBuilder& SetNull(uint16_t pos) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        std::memset(FBuffer.data() + f.Offset, 0, f.DataSize + 1u);
        return *this;
    }
    // Writes into the record header, ahead of the fields, and not through a field definition.
    TRecordBuilder& SetID(int32_t id) {
        std::memcpy(FBuffer.data() + 5, &id, 4);
        return *this;
    }
    // AppendRecord also writes into this buffer; the record number can be read from byte 1
    // afterwards.
    uint8_t* Data() { return FBuffer.data(); }

private:
    const TDataCursor& FCursor;
    std::vector<uint8_t> FBuffer;
};

// A check register: ID (auto-increment, primary), date, check number, payee,
// memo, amount (money), cleared; indexes by date and check number, by payee
// without case, by amount.
struct TRegisterRow {
    int32_t Day = 0;
    int32_t CheckNo = 0;
    std::string Payee;
    std::string Memo;
    double Amount = 0;
    bool Cleared = false;
};

// The numbers equal the positions in RegisterFields, so they serve both as field numbers and as
// positions. Keep both in step.
enum : uint16_t { rfID = 1, rfDate = 2, rfCheckNo = 3, rfPayee = 4, rfMemo = 5, rfAmount = 6, rfCleared = 7 };

inline std::vector<TFieldDefinition> RegisterFields() {
    return {Field(rfID, "ID", ftInteger, 0, fstAutoInc), Field(rfDate, "Date", ftDate),
            Field(rfCheckNo, "CheckNo", ftInteger),       Field(rfPayee, "Payee", ftString, 40),
            Field(rfMemo, "Memo", ftString, 60),          Field(rfAmount, "Amount", ftFloat, 0, fstMoney),
            Field(rfCleared, "Cleared", ftBoolean)};
}

inline std::vector<TIndexDefinition> RegisterIndexes() {
    return {Index("ByDate", {rfDate, rfCheckNo}), Index("ByPayee", {rfPayee}, false, false, true),
            Index("ByAmount", {rfAmount}, false, true)};
}

inline TIndexDefinition RegisterPrimary() { return Index("", {rfID}, true); }

// Deterministic rows: row i of seed s is always the same.
inline TRegisterRow MakeRegisterRow(uint32_t i) {
    static const char* payees[] = {"Grocer", "Landlord", "power co", "Water Works", "Garage", "Bakery",
                                   "Pharmacy", "Book Shop", "cafe", "Insurance"};
    // The product wraps at 32 bits and scatters neighbouring rows. For i = 1, h is 2654435761,
    // which gives day 739461, check 1001, payee "Insurance 95", amount 22.35 and cleared true.
    uint32_t h = i * 2654435761u;
    TRegisterRow row;
    row.Day = 737000 + int32_t(h % 3650);
    row.CheckNo = int32_t(1000 + i);
    row.Payee = std::string(payees[(h >> 8) % 10]) + " " + std::to_string((h >> 12) % 97);
    row.Memo = "memo " + std::to_string(i);
    row.Amount = double((h >> 4) % 100000) / 100.0;
    row.Cleared = ((h >> 20) & 1) != 0;
    return row;
}

// The ID is not put, so the append numbers the record. The boolean travels as 16 bits.
inline void FillRegisterRecord(TDataCursor& cursor, uint8_t* buffer, const TRegisterRow& row) {
    cursor.InitRecord(buffer);
    const uint16_t cleared = row.Cleared ? 1 : 0;
    cursor.PutField(rfDate, buffer, reinterpret_cast<const uint8_t*>(&row.Day));
    cursor.PutField(rfCheckNo, buffer, reinterpret_cast<const uint8_t*>(&row.CheckNo));
    cursor.PutField(rfPayee, buffer, reinterpret_cast<const uint8_t*>(row.Payee.c_str()));
    cursor.PutField(rfMemo, buffer, reinterpret_cast<const uint8_t*>(row.Memo.c_str()));
    cursor.PutField(rfAmount, buffer, reinterpret_cast<const uint8_t*>(&row.Amount));
    cursor.PutField(rfCleared, buffer, reinterpret_cast<const uint8_t*>(&cleared));
}

inline TRegisterRow ReadRegisterRecord(const TDataCursor& cursor, const uint8_t* buffer, int32_t* id = nullptr) {
    TRegisterRow row;
    bool blank = false;
    // Must hold the longest text field and its terminator: the memo needs 60 + 1 bytes.
    char text[64] = {};
    uint16_t cleared = 0;
    if (id) cursor.GetField(rfID, buffer, reinterpret_cast<uint8_t*>(id), blank);
    cursor.GetField(rfDate, buffer, reinterpret_cast<uint8_t*>(&row.Day), blank);
    cursor.GetField(rfCheckNo, buffer, reinterpret_cast<uint8_t*>(&row.CheckNo), blank);
    cursor.GetField(rfPayee, buffer, reinterpret_cast<uint8_t*>(text), blank);
    row.Payee = text;
    // Clears the payee, so that none of it can show up in a shorter memo.
    std::memset(text, 0, sizeof text);
    cursor.GetField(rfMemo, buffer, reinterpret_cast<uint8_t*>(text), blank);
    row.Memo = text;
    cursor.GetField(rfAmount, buffer, reinterpret_cast<uint8_t*>(&row.Amount), blank);
    cursor.GetField(rfCleared, buffer, reinterpret_cast<uint8_t*>(&cleared), blank);
    row.Cleared = cleared != 0;
    return row;
}

// The ID is not part of the row and must be compared separately. Amount is compared exactly,
// without a tolerance.
inline bool operator==(const TRegisterRow& a, const TRegisterRow& b) {
    return a.Day == b.Day && a.CheckNo == b.CheckNo && a.Payee == b.Payee && a.Memo == b.Memo &&
           a.Amount == b.Amount && a.Cleared == b.Cleared;
}

}  // namespace quarry::cursortest
