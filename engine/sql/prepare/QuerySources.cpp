// Source tables: opening them through cursors, correlation names, and the
// column look-ups that the verifier calls back into.
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/os/OSLocale.h"

namespace quarry {

// Opens the tables a statement names and resolves its column references against them.
// OpenSourceTables first records names and positions, checks the correlation names for duplicates,
// and only then opens a cursor per table through OpenSourceTable, which asks DirectoryForTable
// where the table lives. Column look-ups go from ResolveColumn through FindSourceField to
// TQuerySource::FindField, which needs an open cursor and finds nothing without one. Extra tables
// are opened the same way but kept in a list of their own.
const TFieldDefinition* TQuerySource::FindField(const std::string& name) const {
    // The table's fields: a live result's own field list does not change
    // what its columns name.
    if (!Cursor || !Cursor->IsOpen() || !Cursor->DataTable()) return nullptr;
    TDataTable& table = *Cursor->DataTable();
    // Field positions count from 1, so the last one equals FieldCount.
    for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos) {
        const TFieldDefinition* f = table.GetFieldDefinitionByPos(pos);
        if (f && os::SameNames(f->FieldName.Get(), name)) return f;
    }
    return nullptr;
}

// Splits a table name into its directory and bare name. A plain name stays in the query's own
// directory, while old\orders gives the bare name orders and the folder old below the database's
// directory.
TDataDirectory& TDataQuery::DirectoryForTable(const std::string& tableName, std::string& bareName) {
    const std::string native = SlashesToBackslashes(tableName);
    const std::string extension = DataDirectory().DataEngine().DataExtension();
    if (!IsPathName(native)) {
        bareName = RemoveFileExt(native, extension);
        return DataDirectory();
    }
    bareName = RemoveFileExt(ExtractFileName(native), extension);
    std::string folder = RemoveTrailingBackslashes(ExtractFilePath(native));
    // Trimming the path of \orders leaves an empty string. Restoring the delimiter also ensures
    // that folder[0] below has a character to read.
    if (folder.empty()) folder = std::string(1, PathDelimiter);  // a table of the root folder
    TDataSession& session = DataSession();
    TDataDirectory* opened;
    // Tested before the relative case, so that the name of a memory database does not get the
    // database's folder put in front of it.
    if (IsMemoryDatabaseName(folder)) {
        opened = &session.OpenDataDirectory(TrimBackslashes(folder), "", false);
    } else {
        // A relative folder belongs to the statement's database, never to
        // the process's working folder.
        if (folder[0] != PathDelimiter) folder = AddTrailingBackslash(DataDirectory().Directory()) + folder;
        opened = &session.OpenDataDirectory(folder, folder, false);
    }
    // Records the opened directory together with its session. The query's own directory, returned
    // above, is not recorded because it was not opened here.
    FOpenedDirectories.push_back(std::make_unique<TQueryDirectory>(session, *opened));
    return *opened;
}

void TDataQuery::OpenSourceTable(TQuerySource& source) {
    std::string bare;
    TDataDirectory& directory = DirectoryForTable(source.TableName, bare);
    source.Directory = &directory;
    // Matters for extra tables, which arrive without a correlation name; OpenSourceTables has
    // already filled in its own.
    if (source.CorrelationName.empty()) source.CorrelationName = bare;
    source.Cursor = std::make_unique<TDataCursor>(directory);
    source.Cursor->SetTableName(bare);
    source.Cursor->SetExclusive(source.Exclusive);
    source.Cursor->SetSourceTable(true);
    // Opening comes last, after the name, exclusive and source settings have been made on the
    // cursor.
    source.Cursor->OpenCursor();
}

TExpTableSource* TQuerySource::TextTable() {
    if (!Cursor) return nullptr;
    // The text source is built over one particular cursor, so it is made anew when Cursor has been
    // replaced since the last call.
    if (!FTextTable || FTextCursor != Cursor.get()) {
        FTextTable = std::make_unique<TCursorTextSource>(*Cursor);
        FTextCursor = Cursor.get();
    }
    return FTextTable.get();
}

int32_t TExtraTable::LastAutoIncID() {
    TDataCursor& cursor = *Source.Cursor;
    cursor.BeginRead();
    try {
        const int32_t id = cursor.LastAutoIncID();
        cursor.EndRead();
        return id;
    } catch (...) {
        // The read begun above is ended on the failing path too, before the error travels on.
        cursor.EndRead();
        throw;
    }
}

TExtraTable* TDataQuery::AddExtraTable(const std::string& tableName) {
    // Tables are matched by name as written, not by resolved folder, so two spellings of one table
    // give two entries.
    for (const auto& extra : FExtraTables)
        if (os::SameNames(extra->Source.TableName, tableName)) return extra.get();
    auto extra = std::make_unique<TExtraTable>();
    extra->Source.TableName = tableName;
    OpenSourceTable(extra->Source);
    // Added only after opening succeeds, so a failed open leaves no entry behind. The list owns
    // the table and the caller gets a plain pointer.
    FExtraTables.push_back(std::move(extra));
    return FExtraTables.back().get();
}

void TDataQuery::CheckCorrelationNames() {
    const auto& tables = FTree->FSourceTables;
    for (size_t i = 1; i < tables.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (!os::SameNames(FSourceTables[i]->CorrelationName, FSourceTables[j]->CorrelationName))
                continue;
            // The error carries the position of the earlier of the two tables: with names A, B, A
            // it points at the first one. FSourceTables must already hold the tables in the
            // statement's order.
            FVerifier.GeneralError(tables[j].FLine, tables[j].FColumn,
                                   "Duplicate table or table correlation name " + FSourceTables[i]->CorrelationName);
        }
    }
}

void TDataQuery::OpenSourceTables() {
    // A filled list is left as it is, so a repeated call does not open the tables again.
    if (!FSourceTables.empty()) return;
    // Names first, so that a duplicate is refused before any table opens.
    for (const TSourceTable& table : FTree->FSourceTables) {
        auto source = std::make_unique<TQuerySource>();
        source->TableName = table.FTableName;
        source->CorrelationName = table.FCorrelationName;
        if (source->CorrelationName.empty()) {
            const std::string native = SlashesToBackslashes(table.FTableName);
            source->CorrelationName =
                RemoveFileExt(ExtractFileName(native), DataDirectory().DataEngine().DataExtension());
        }
        source->Line = table.FLine;
        source->Column = table.FColumn;
        source->Exclusive = table.FExclusive;
        FSourceTables.push_back(std::move(source));
    }
    CheckCorrelationNames();
    for (auto& source : FSourceTables) OpenSourceTable(*source);
    // The first table's locale applies only when the statement sets none, and it can be read only
    // after the cursors are open.
    if (!FTree->FLocaleIDSet && !FSourceTables.empty()) FLocaleID = FSourceTables[0]->Cursor->LocaleID();
}

TQuerySource* TDataQuery::FindSourceTable(const std::string& alias) const {
    if (alias.empty()) return MasterSourceTable();
    for (const auto& source : FSourceTables)
        if (os::SameNames(source->CorrelationName, alias)) return source.get();
    return nullptr;
}

// Without an alias, the first table in statement order that has the field wins, even if a later
// one has it too. A star matches the first table that fits the alias and gives field number 0.
// When nothing is found, fieldNum is left untouched.
TQuerySource* TDataQuery::FindSourceField(const std::string& alias, const std::string& fieldName,
                                          uint16_t& fieldNum) const {
    for (const auto& source : FSourceTables) {
        if (!alias.empty() && !os::SameNames(source->CorrelationName, alias)) continue;
        if (fieldName == "*") {
            fieldNum = 0;
            return source.get();
        }
        if (const TFieldDefinition* f = source->FindField(fieldName)) {
            fieldNum = f->FieldNum;
            return source.get();
        }
    }
    return nullptr;
}

bool TDataQuery::ResolveColumn(TExpToken& token) {
    // The operand of IN (SELECT ...) stands for the sub-select's first column.
    if (token.FSourceObject && token.FSourceObject != FTree) {
        for (const auto& sub : FSubQueries) {
            if (&sub->Tree() != token.FSourceObject) continue;
            // The sub-select must already have its result fields; until then the operand stays
            // unresolved.
            if (sub->ResultFields().empty()) return false;
            const TResultColumn& first = *sub->ResultFields()[0];
            token.FDataSource = sub.get();
            token.FFieldNumber = first.ResultNum;
            token.FDataType = first.DataType;
            token.FSubType = first.SubType;
            token.FDataSize = first.DataSize;
            token.FDataDecimals = first.DataDecimals;
            return true;
        }
    }
    uint16_t fieldNum = 0;
    TQuerySource* source = FindSourceField(token.FSourceAlias, token.FFieldName, fieldNum);
    if (!source) return false;
    // The star that FindSourceField accepts is looked up here as an ordinary field name, so it
    // normally ends in false with the token unchanged.
    const TFieldDefinition* f = source->FindField(token.FFieldName);
    if (!f) return false;
    token.FDataSource = source;
    token.FFieldNumber = fieldNum;
    // Writing the table's correlation name into the token ties an unqualified column to the table
    // found, so a later look-up by alias reaches the same one.
    token.FSourceAlias = source->CorrelationName;
    token.FDataType = f->DataType;
    token.FSubType = f->SubType;
    token.FDataSize = f->DataSize;
    token.FDataDecimals = f->DataDecimals;
    return true;
}

}  // namespace quarry
