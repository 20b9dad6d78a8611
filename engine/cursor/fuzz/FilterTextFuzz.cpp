// Adds a filter text to a cursor over a small table with indexed and
// unindexed columns, activates it and compares the rows it passes with the
// evaluator's answer for every record. Input: the filter text (at most 4 KB).
// Engine errors (a text that does not parse or verify) are the allowed
// outcome; a difference between the two answers aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/filters/Filter.h"

namespace {

using namespace quarry;

// Starts from an empty definition, so whatever is not set here keeps its default. Only the string
// columns below pass a length; the numeric ones leave it at 0.
TFieldDefinition Column(uint16_t number, const char* name, uint8_t type, uint16_t length = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.Length = length;
    return f;
}

// The cursor stays open for the whole run. Inputs only add and drop filters, so each one meets the
// same rows. Cursor is declared after Instance, so it would be destroyed first.
struct TFuzzState {
    TQuarryEngineInstance Instance;
    std::unique_ptr<TDataCursor> Cursor;
};

// Builds the table on the first call and leaves the cursor open on it, so later inputs pay only
// for their own filter.
TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/filterfuzzXXXXXX";
        const std::string path = mkdtemp(pattern);
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        TDataDirectory& folder = session->OpenDataDirectory("Fuzz", path, false);
        s->Cursor = std::make_unique<TDataCursor>(folder);
        TDataCursor& cursor = *s->Cursor;
        cursor.SetTableName("Rows");
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        const uint16_t keys[] = {1, 2, 4};
        // Puts A, B and S at index positions 1 to 3; position 0 keeps its empty definition. C and
        // U get no index, so a filter can mix both kinds of column.
        for (int i = 0; i < 3; ++i) {
            indexes[size_t(i) + 1].IndexName.Set("I" + std::to_string(i));
            indexes[size_t(i) + 1].KeyFields[0] = keys[i];
            indexes[size_t(i) + 1].KeyFieldCount = 1;
        }
        // Position 2 is the index on B, which runs in descending order, so ranges over a reversed
        // key are tested too.
        indexes[2].KeyDescendingFields[0] = 1;
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.LeaveOpen = true;
        cursor.CreateTable(params,
                           {Column(1, "A", ftInteger), Column(2, "B", ftInteger), Column(3, "C", ftFloat),
                            Column(4, "S", ftString, 6), Column(5, "U", ftString, 6)},
                           3, indexes);
        // Words that differ only in case ("ab", "Ab") or begin with one another ("a", "ab", "abc")
        // are where an index range and a plain comparison could part. All of them fit the column
        // length of 6.
        const char* texts[] = {"a", "ab", "abc", "B", "Ab", "zz"};
        // A fixed start value gives the same 150 rows in every run, so a failing filter text can
        // be replayed.
        uint32_t x = 99;
        for (int i = 0; i < 150; ++i) {
            std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
            for (uint16_t pos = 1; pos <= 5; ++pos) {
                x = x * 1103515245u + 12345u;
                // About one value in six is skipped. The record was zeroed, so its has-value byte
                // stays 0.
                if ((x >> 16) % 6 == 0) continue;  // NULL
                const TFieldDefinition& f = cursor.FieldDefinition(pos);
                record[f.Offset] = 1;
                if (f.DataType == ftInteger) {
                    // Gives -2 to 9: a remainder of 0 becomes -2 and 11 becomes 9. With 150 rows
                    // over twelve values, keys repeat and some are negative.
                    const int32_t v = int32_t((x >> 8) % 12) - 2;
                    std::memcpy(record.data() + f.Offset + 1, &v, 4);
                } else if (f.DataType == ftFloat) {
                    // Halves from 0.0 to 4.0 have exact binary forms, so equality tests on C do
                    // not depend on rounding.
                    const double v = double((x >> 8) % 9) / 2.0;
                    std::memcpy(record.data() + f.Offset + 1, &v, 8);
                } else {
                    const char* t = texts[(x >> 8) % 6];
                    // Copies the characters without their end byte; the rest of the field is
                    // already zero.
                    std::memcpy(record.data() + f.Offset + 1, t, std::strlen(t));
                }
            }
            cursor.AppendRecord(record.data(), {});
        }
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    TDataCursor& cursor = *State().Cursor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t handle = 0;
    try {
        // The two lowest bits of the text's length choose two of the options, so no input byte is
        // spent on them: length 7 sets both, length 8 neither. If AddFilter throws, the function
        // returns at once and there is no filter to drop.
        cursor.AddFilter(nullptr, text, nullptr, true, nullptr, false, (size & 1) != 0, (size & 2) != 0, false,
                         handle);
    } catch (const EQuarryEngineError&) {
        return 0;
    }
    try {
        cursor.ActivateFilter(handle);
        TFilter* filter = cursor.FindFilter(handle);
        TDataTable& table = *cursor.DataTable();
        // Goes by physical record number, because the filter bitmap is looked up by that same
        // number.
        for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n) {
            TRecord* record = nullptr;
            if (!table.GetRecord(nullptr, n, false, 0, record)) continue;
            // Evaluation works on a copy, as the record is handed back to the table first.
            std::vector<uint8_t> buffer(record->Buffer(), record->Buffer() + cursor.RecordSize());
            table.PutRecord(record);
            std::memcpy(buffer.data() + 1, &n, 4);
            // The result is left in the root token, where the next line reads it as a 16-bit
            // Boolean. Each record overwrites the answer of the one before.
            EvaluateExpression(filter->FilterTokens(), buffer.data(), &cursor, TDataCursor::GetFilterFieldValue,
                               cursor.LocaleID());
            const bool passes = filter->FilterTokens()->Get<uint16_t>() != 0;
            // Both directions count: a row the bitmap misses and a row it wrongly holds each stop
            // the run.
            if (passes != cursor.FilterBitmap().BitSet(n)) std::abort();
        }
    } catch (const EQuarryEngineError&) {
    }
    // Reached after an engine error in the block above too, so the shared cursor does not carry
    // this filter into the next input.
    cursor.DropFilter(handle);
    return 0;
}
