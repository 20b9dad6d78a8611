#pragma once
// Shared pieces of the filter tests: a table of integer, float and string
// columns with ascending, descending, case-sensitive and case-insensitive
// indexes (and columns without one), random rows with NULLs, and the answer
// of the evaluator alone: the same filter text parsed, verified and folded,
// evaluated on every live record without any index.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tables/DataFile.h"
#include "engine/cursor/fulltext/CursorTextSource.h"
#include "engine/cursor/filters/Filter.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "platform/os/OSLocale.h"

namespace quarry::cursortest {

// Field positions of the filter table.
enum : uint16_t { fA = 1, fB = 2, fC = 3, fS = 4, fT = 5, fU = 6, fE = 7 };

inline std::vector<TFieldDefinition> FilterTableFields() {
    return {Field(fA, "A", ftInteger), Field(fB, "B", ftInteger), Field(fC, "C", ftFloat),
            Field(fS, "S", ftString, 6), Field(fT, "T", ftString, 6), Field(fU, "U", ftString, 6),
            Field(fE, "E", ftInteger)};
}

// A ascending, B descending, S case-sensitive, T case-insensitive; C, U and E
// have no index.
inline std::vector<TIndexDefinition> FilterTableIndexes() {
    return {Index("ByA", {fA}), Index("ByB", {fB}, false, true), Index("ByS", {fS}),
            Index("ByT", {fT}, false, false, true)};
}

class TFilterRows {
public:
    explicit TFilterRows(uint32_t seed) : FRandom(seed) {}
    // One random row: small value domains so that equalities meet, about
    // one value in seven NULL.
    void Fill(TRecordBuilder& row) {
        static const char* const texts[] = {"", "a", "ab", "abc", "abd", "b", "ba", "B", "Ab", "AB", "c", "zz", "aB"};
        auto null = [&] { return FRandom() % 7 == 0; };
        auto integer = [&](uint16_t pos) {
            if (null())
                row.SetNull(pos);
            else
                row.Set<int32_t>(pos, int32_t(FRandom() % 16) - 3);
        };
        integer(fA);
        integer(fB);
        integer(fE);
        if (null())
            row.SetNull(fC);
        else
            row.Set<double>(fC, double(int(FRandom() % 9) - 2) / 2.0);
        for (uint16_t pos : {fS, fT, fU}) {
            if (null())
                row.SetNull(pos);
            else
                row.SetText(pos, texts[FRandom() % std::size(texts)]);
        }
    }
    std::mt19937& Random() { return FRandom; }

private:
    std::mt19937 FRandom;
};

struct TTestFields {
    TDataCursor* Cursor;
    TCursorTextSource* Source;
};

inline bool ResolveTestField(void* clientData, TExpToken& token) {
    auto* fields = static_cast<TTestFields*>(clientData);
    TDataCursor* cursor = fields->Cursor;
    token.FDataSource = fields->Source;
    for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
        const TFieldDefinition& f = cursor->FieldDefinition(pos);
        if (os::CompareNames(f.FieldName.Get(), token.FFieldName) != 0) continue;
        token.FFieldNumber = f.FieldNum;
        token.FDataType = f.DataType;
        token.FSubType = f.SubType;
        token.SetDataSize(f.DataSize);
        token.FDataDecimals = f.DataDecimals;
        return true;
    }
    return false;
}

// The records a filter text passes, by the evaluator alone.
inline std::set<int32_t> EvaluatorRows(TDataCursor& cursor, const std::string& text, bool caseInsensitive = false,
                                       bool noPartialMatch = false) {
    TExpressionParser parser;
    parser.ErrorCode = QUARRY_INVALIDFILTER;
    parser.SetExpression(text);
    parser.NextToken();
    TExpTreeHolder parsed(parser.ParseExpression1(TParseOptions{pmAllowExtPredicates}));
    TExpressionVerifier verifier;
    verifier.ErrorCode = QUARRY_INVALIDFILTER;
    TCursorTextSource source(cursor);
    TTestFields fields{&cursor, &source};
    verifier.SetFieldCallback(&fields, ResolveTestField);
    verifier.VerifyExpression(parsed.Tree, true, true);
    TExpTreeHolder folded(FoldConstantExpressions(parsed.Tree, &cursor, TDataCursor::GetFilterFieldValue,
                                                  cursor.LocaleID(), caseInsensitive, noPartialMatch));
    std::set<int32_t> rows;
    TDataTable& table = *cursor.DataTable();
    for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n) {
        TRecord* record = nullptr;
        if (!table.GetRecord(nullptr, n, false, 0, record)) continue;
        std::vector<uint8_t> buffer(record->Buffer(), record->Buffer() + cursor.RecordSize());
        const bool active = record->Status() == rsActive;
        table.PutRecord(record);
        if (!active) continue;
        EvaluateExpression(folded.Tree, buffer.data(), &cursor, TDataCursor::GetFilterFieldValue, cursor.LocaleID());
        if (folded.Tree->Get<uint16_t>() != 0) rows.insert(n);
    }
    return rows;
}

inline std::set<int32_t> BitmapRows(const TDataBitmap& bitmap) {
    std::set<int32_t> rows;
    int32_t n = 0;
    while (bitmap.NextBitSet(n)) rows.insert(n);
    return rows;
}

// The record buffer of slot n (empty when the slot is free).
inline std::vector<uint8_t> SlotRecord(TDataCursor& cursor, int32_t n) {
    TDataTable& table = *cursor.DataTable();
    TRecord* record = nullptr;
    if (!table.GetRecord(nullptr, n, false, 0, record)) return {};
    std::vector<uint8_t> buffer;
    if (record->Status() == rsActive) {
        buffer.assign(record->Buffer(), record->Buffer() + cursor.RecordSize());
        std::memcpy(buffer.data() + 1, &n, 4);
    }
    table.PutRecord(record);
    return buffer;
}

// Removes the record of slot n with its keys (a test's own table, one cursor).
inline void RemoveSlot(TDataCursor& cursor, int32_t n) {
    auto record = SlotRecord(cursor, n);
    if (record.empty()) return;
    cursor.DiscardRecord(record.data(), uint8_t(cursor.IndexCount() + 1));
    cursor.RefreshRangeAndFilters();
}

}  // namespace quarry::cursortest
