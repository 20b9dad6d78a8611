/*
 * Carries SQL text to the engine and brings results back as text. ExecSql, ExecSqlScript and
 * TPreparedSql pass their text to the components unchanged, while SelectSql and DescribeTable work
 * on the engine handle from EngineDatabase and convert to and from the ANSI code page themselves.
 * SelectSql gets a cursor from Run, notes the visible fields, then walks the records and turns
 * each field into a cell with CellText, so cells and column descriptions share one order.
 */
#include "app/rules/AppSql.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryParams.h"
#include "engine/components/QuarryQuery.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpValues.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "engine/sql/statement/StatementResults.h"
#include "engine/sql/statement/SqlScript.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/Bcd.h"

namespace penwick {

namespace {

// The engine database of the component, connected.
quarry::TDataDirectory& EngineDatabase(quarry::TQuarryDatabase& database) {
    // Open has to come first, because the handle is dereferenced straight after it.
    database.Open();
    return *database.Handle();
}

// Gives back the statement as well as its cursor: the caller holds the statement for as long as it
// reads, and SelectSql releases nothing else. An exception from preparing or executing frees the
// statement on the way out.
std::unique_ptr<quarry::TSqlQueryStatement> Run(quarry::TQuarryDatabase& database, const std::string& text,
                                               quarry::TDataCursor*& result) {
    auto handle = std::make_unique<quarry::TSqlQueryStatement>(EngineDatabase(database));
    handle->SetWantLiveResult(false);
    handle->SetMaxNumOfRows(-1);
    handle->PrepareStatement(os::Utf8ToAnsi(text));
    std::string plan;
    // Cleared beforehand, so that a statement which yields no cursor shows up as null, which
    // SelectSql tests.
    result = nullptr;
    handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    return handle;
}

std::optional<std::string> CellText(const quarry::TExpToken& v) {
    using namespace quarry;
    // Keeps NULL apart from an empty string, which comes back as a value.
    if (v.FIsNull) return std::nullopt;
    char text[64];
    switch (v.FDataType) {
        case ftString: return os::AnsiToUtf8(v.Text());
        case ftBlob:
        case ftBytes:
        case ftVarBytes:
            // Built from pointer and length, so zero bytes inside the data survive; no code page
            // conversion is applied, and a negative size counts as 0.
            return std::string(reinterpret_cast<const char*>(v.Value()), size_t(std::max(v.FDataSize, 0)));
        case ftFloat: std::snprintf(text, sizeof(text), "%.4f", v.Get<double>()); return std::string(text);
        case ftBCD: {
            rtl::TBcd bcd;
            std::memcpy(&bcd, v.Value(), sizeof(bcd));
            int64_t c = 0;
            rtl::BCDToCurr(bcd, c);
            // BCDToCurr delivers the amount in ten-thousandths: c = 125000 becomes 12.5 and prints
            // as "12.5000".
            std::snprintf(text, sizeof(text), "%.4f", double(c) / 10000.0);
            return std::string(text);
        }
        case ftBoolean: return std::string(v.Get<uint16_t>() ? "1" : "0");
        case ftDate:
        case ftTime: return std::to_string(v.Get<int32_t>());
        case ftTimestamp: std::snprintf(text, sizeof(text), "%.0f", v.Get<double>()); return std::string(text);
        // Whatever type has no case above is read as an integer, so a type stored in another form
        // needs its own case.
        default: return std::to_string(LargeIntegerValue(v.FDataType, v.Value()));
    }
}

// Doubling the quote keeps it from ending the literal early: with a single quote, O'Neil becomes
// 'O''Neil', and an empty text becomes just the two outer quotes.
std::string Doubled(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

}  // namespace

void ExecSql(quarry::TQuarryDatabase& database, const std::string& text) { database.Execute(text); }

void ExecSqlScript(quarry::TQuarryDatabase& database, const std::string& text) {
    // An exception from one statement ends the loop: the later ones do not run, and nothing here
    // takes back the earlier ones.
    for (const quarry::TSqlScriptStatement& statement : quarry::SplitSqlScript(text)) database.Execute(statement.Text);
}

std::vector<TSqlRow> SelectSql(quarry::TQuarryDatabase& database, const std::string& text,
                               std::vector<TSqlColumn>* columns) {
    quarry::TDataCursor* result = nullptr;
    auto handle = Run(database, text, result);
    std::vector<TSqlRow> rows;
    // Emptied before the early return, so the caller never keeps columns of a previous query.
    if (columns) columns->clear();
    if (result == nullptr) return rows;
    quarry::TDataCursor& cursor = *result;
    std::vector<uint16_t> visible;
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const quarry::TFieldDefinition& f = cursor.FieldDefinition(pos);
        if (f.Hidden) continue;
        // Field positions count from 1, but values are read by field number, so that number is
        // kept rather than the position.
        visible.push_back(f.FieldNum);
        if (columns) columns->push_back({os::AnsiToUtf8(f.FieldName.Get()), f.DataType, f.Length});
    }
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        // The first byte of the record buffer is its status; a record in any other state gives no
        // row.
        if (record[0] != quarry::rsActive) continue;
        TSqlRow row;
        for (uint16_t fieldNum : visible) {
            quarry::TExpToken token;
            quarry::ReadResultValue(cursor, fieldNum, record.data(), token);
            row.push_back(CellText(token));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The pointer leads into Columns, so it holds only while this layout lives and its columns are
// unchanged.
const TSqlColumn* TTableLayout::Column(const std::string& name) const {
    for (const TSqlColumn& c : Columns) {
        // Equal sizes are required first, which keeps the index below inside both names.
        if (c.Name.size() != name.size()) continue;
        bool same = true;
        // The casts matter: tolower is undefined for negative values, which bytes above 127 would
        // give where char is signed.
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(c.Name[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return &c;
    }
    return nullptr;
}

TTableLayout DescribeTable(quarry::TQuarryDatabase& database, const std::string& tableName) {
    quarry::TDataCursor cursor(EngineDatabase(database));
    cursor.SetTableName(os::Utf8ToAnsi(tableName));
    cursor.OpenCursor();
    TTableLayout layout;
    layout.UserMajorVersion = cursor.DataTable()->UserMajorVersion();
    layout.UserMinorVersion = cursor.DataTable()->UserMinorVersion();
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const quarry::TFieldDefinition& f = cursor.FieldDefinition(pos);
        // The listing ends at the first hidden field, whereas SelectSql steps over hidden ones and
        // goes on.
        if (f.Hidden) break;
        layout.Columns.push_back({os::AnsiToUtf8(f.FieldName.Get()), f.DataType, f.Length});
    }
    cursor.CloseCursor();
    return layout;
}

std::string SqlQuoted(const std::string& text) { return Doubled(text, '\''); }

std::string SqlName(const std::string& name) { return Doubled(name, '"'); }

// The query finds its database by session and database name, so both are set before the text is
// prepared.
TPreparedSql::TPreparedSql(quarry::TQuarryDatabase& database, const std::string& text)
    : query_(std::make_unique<quarry::TQuarryQuery>(nullptr)) {
    database.Open();
    query_->SetSessionName(database.SessionName());
    query_->SetDatabaseName(database.DatabaseName());
    query_->SetSQL(text);
    query_->Prepare();
}

// Defined here because the header only forward-declares TQuarryQuery, and unique_ptr needs the
// complete type to delete it.
TPreparedSql::~TPreparedSql() = default;

quarry::TQuarryParam& TPreparedSql::Param(const std::string& name) {
    return *query_->ParamByName(name);
}

void TPreparedSql::Run() { query_->ExecSQL(); }

}  // namespace penwick
