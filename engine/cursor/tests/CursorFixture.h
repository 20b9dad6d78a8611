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
#include "engine/cursor/DataCursor.h"
#include "tests/support/TestSupport.h"

namespace quarry::cursortest {

template <typename F>
uint16_t ErrorOf(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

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

class TCursorTest : public ::testing::Test {
protected:
    TCursorTest() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(50);
        session->SetLockWait(5);
        folder = &session->OpenDataDirectory("Ledger", dir.Path(), false);
    }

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
    explicit TRecordBuilder(const TDataCursor& cursor) : FCursor(cursor), FBuffer(size_t(cursor.RecordSize()), 0) {}
    template <typename T>
    TRecordBuilder& Set(uint16_t pos, const T& value) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        FBuffer[f.Offset] = 1;
        std::memcpy(FBuffer.data() + f.Offset + 1, &value, std::min<size_t>(sizeof(T), f.DataSize));
        return *this;
    }
    TRecordBuilder& SetText(uint16_t pos, const std::string& value) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        FBuffer[f.Offset] = 1;
        std::memset(FBuffer.data() + f.Offset + 1, 0, f.DataSize);
        std::memcpy(FBuffer.data() + f.Offset + 1, value.data(), std::min<size_t>(value.size(), f.DataSize - 1u));
        return *this;
    }
    TRecordBuilder& SetNull(uint16_t pos) {
        const TFieldDefinition& f = FCursor.FieldDefinition(pos);
        std::memset(FBuffer.data() + f.Offset, 0, f.DataSize + 1u);
        return *this;
    }
    TRecordBuilder& SetID(int32_t id) {
        std::memcpy(FBuffer.data() + 5, &id, 4);
        return *this;
    }
    uint8_t* Data() { return FBuffer.data(); }

private:
    const TDataCursor& FCursor;
    std::vector<uint8_t> FBuffer;
};

}  // namespace quarry::cursortest
