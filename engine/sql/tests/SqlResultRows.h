#pragma once
// Shared by the execution tests: runs a statement and gives the rows of its
// result as text, one string per row with the visible columns separated by
// "|", NULL written as NULL, numbers in plain decimal (money with four
// decimals, floats rounded to four).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tables/TableHeaders.h"
#include "engine/expr/ExpValues.h"
#include "engine/sql/execute/QueryExecution.h"
#include "engine/sql/tests/SqlStatementFixture.h"
#include "platform/rtl/Bcd.h"

namespace quarry::sqltest {

inline std::string ValueText(const TExpToken& v) {
    if (v.FIsNull) return "NULL";
    char text[64];
    switch (v.FDataType) {
        case ftString: return v.Text();
        case ftBlob: return std::string(reinterpret_cast<const char*>(v.Value()), size_t(std::max(v.FDataSize, 0)));
        case ftFloat: {
            std::snprintf(text, sizeof(text), "%.4f", v.Get<double>());
            std::string s = text;
            return s == "-0.0000" ? "0.0000" : s;
        }
        case ftBCD: {
            rtl::TBcd bcd;
            std::memcpy(&bcd, v.Value(), sizeof(bcd));
            int64_t c = 0;
            rtl::BCDToCurr(bcd, c);
            std::snprintf(text, sizeof(text), "%.4f", double(c) / 10000.0);
            return text;
        }
        case ftBoolean: return v.Get<uint16_t>() ? "1" : "0";
        case ftDate:
        case ftTime: return std::to_string(v.Get<int32_t>());
        default: return std::to_string(LargeIntegerValue(v.FDataType, v.Value()));
    }
}

// The visible rows of a result cursor in its order.
inline std::vector<std::string> CursorRows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        if (record[0] != rsActive) continue;
        std::string row;
        bool first = true;
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            if (f.Hidden) continue;
            TExpToken token;
            sqlexec::LoadFieldToken(cursor, f.FieldNum, record.data(), token);
            if (!first) row += "|";
            first = false;
            row += ValueText(token);
        }
        rows.push_back(row);
    }
    return rows;
}

class TSqlExecutionTest : public TSqlStatementTest {
protected:
    // Runs a statement (canned unless live is asked for) and gives its rows.
    std::vector<std::string> Rows(const std::string& text, bool live = false) {
        auto handle = Prepare(text, live);
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        if (!result) return {};
        return CursorRows(*result);
    }
    int32_t Affected(const std::string& text) {
        auto handle = Prepare(text);
        Execute(*handle);
        return handle->RowsAffected();
    }
    std::optional<Failure> RunFailure(const std::string& text) {
        return FailureOf([&] { Run(text); });
    }
};

}  // namespace quarry::sqltest
