// Data-definition, maintenance and transaction statements: each hands its
// work to the cursor's table operations or to the database.
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/locales/CharSet.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/execute/SqlExecution.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// The cursor's reports of a running statement go to the handle's callbacks.
bool ProgressBridge(void* clientData, uint16_t percentDone) {
    // clientData is the statement handle that InstallBridges registered, so the cast holds only
    // for callbacks set with that pointer. The handle gives no answer to a progress report, and
    // the bridge returns true for each one.
    static_cast<TSqlQueryStatement*>(clientData)->DoProgress(percentDone);
    return true;
}
bool DataLostBridge(void* clientData, uint8_t cause, const std::string& contextInfo, bool& doContinue,
                    bool& stopAsking) {
    // doContinue and stopAsking are references passed straight through, so what the handle's
    // callback decides goes back to the cursor; the return value carries no part of that answer.
    static_cast<TSqlQueryStatement*>(clientData)->DoDataLost(cause, contextInfo, doContinue, stopAsking);
    return true;
}

// Has to run before the table operation it serves. The handle is given as a bare pointer and must
// stay alive for as long as the cursor can report. REPAIR, VERIFY and UPGRADE do not use it: they
// set the stepped progress and log callbacks instead.
void InstallBridges(TDataQuery& query, TDataCursor& cursor) {
    TSqlQueryStatement& handle = query.QueryStatement();
    cursor.SetProgressCallback(&handle, ProgressBridge);
    // Without a question to ask, a key violation stays an error: records are
    // never dropped silently.
    if (handle.HasDataLostCallback()) cursor.SetDataLostCallback(&handle, DataLostBridge);
}

// With IF NOT EXISTS an existing table ends the statement quietly, before the cursor or the
// session's passwords are touched. Without it the creation goes ahead, and a table already there
// is left for CreateTable to deal with.
void ExecuteCreateTable(TDataQuery& query) {
    TDataCursor& target = *query.ResultTable();
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfNotExists && query.ResultDataDirectory()->DataTableExists(target.TableName(), false, false)) return;
    target.SetExclusive(true);
    target.SetTemporary(false);
    TCreateTableParams params = query.TableParams();
    // The table's password is registered for the creation only when the
    // session did not know it already.
    TDataSession& session = query.DataSession();
    // Remembered before the creation, since afterwards the session would know the password either
    // way. Only a password added here is taken out again, on success and on failure alike; one the
    // session already had stays.
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    try {
        target.CreateTable(params, query.FieldDefinitions(), query.IndexCount(), query.IndexDefinitions());
    } catch (...) {
        if (addPassword) session.DeletePassword(params.NewPassword);
        throw;
    }
    if (addPassword) session.DeletePassword(params.NewPassword);
}

// Only the first index definition is read, so the statement must have prepared at least one. The
// check for an existing index comes after the opening because it asks the open cursor.
void ExecuteCreateIndex(TDataQuery& query) {
    TDataCursor& target = *query.ResultTable();
    const TIndexDefinition& index = query.IndexDefinitions()[0];
    target.SetExclusive(true);
    target.OpenCursor();
    // Declared after OpenCursor, so a failed opening is not followed by a close, while a failure
    // in any later step still closes the table.
    rtl::TFinally close{[&target] { target.CloseCursor(false); }};
    InstallBridges(query, target);
    if (!(query.Tree().FOnlyIfNotExists && target.IndexExists(index.IndexName.Get())))
        target.AddSecondaryIndex(index, false, true, true);
}

bool TableExists(TDataQuery& query) {
    return query.ResultDataDirectory()->DataTableExists(query.ResultTable()->TableName(), false, false);
}

void ExecuteDropTable(TDataQuery& query) {
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    target.DeleteTable();
}

void ExecuteRenameTable(TDataQuery& query) {
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    const std::string& newName = query.Tree().FNewResultTableName;
    // Onto an existing table: its name in the error, and both stay as they are.
    TDataDirectory& directory = *query.ResultDataDirectory();
    // A new name that compares equal to the present one skips the existence check: the lookup
    // would find the table itself and refuse the rename.
    if (os::CompareNames(newName, target.TableName()) != 0 && directory.DataTableExists(newName, false, false)) {
        TErrorContext context;
        context.TableName = newName;
        context.DatabaseName = directory.ProperDataDirectoryName();
        directory.DataEngine().RaiseError(QUARRY_TABLEEXISTS, context);
    }
    target.RenameTable(newName);
}

// IF EXISTS covers both the table and the index here. The table is checked first, because the
// index is looked up through the opened cursor.
void ExecuteDropIndex(TDataQuery& query) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    target.SetExclusive(true);
    target.OpenCursor();
    rtl::TFinally close{[&target] { target.CloseCursor(false); }};
    // PRIMARY stands for index definition 0, whatever name it is stored under, so the stored name
    // is fetched for the deletion. With IF EXISTS an automatic primary index counts as no primary
    // index and nothing is dropped.
    if (os::CompareNames(t.FResultIndexName, "PRIMARY") == 0) {
        if (!(t.FOnlyIfExists && target.AutoPrimaryIndex())) target.DeleteIndex(target.GetIndexDefinition(0).IndexName.Get());
    } else if (!(t.FOnlyIfExists && !target.IndexExists(t.FResultIndexName))) {
        target.DeleteIndex(t.FResultIndexName);
    }
}

bool SteppedBridge(void* clientData, const std::string& step, uint16_t percentDone) {
    static_cast<TSqlQueryStatement*>(clientData)->DoSteppedProgress(step, percentDone);
    return true;
}
bool LogBridge(void* clientData, const std::string& message) {
    static_cast<TSqlQueryStatement*>(clientData)->DoLog(message);
    return true;
}

// The table of a maintenance statement: exclusive, a real table.
TDataCursor& MaintainedTable(TDataQuery& query) {
    TDataCursor& target = *query.ResultTable();
    target.SetExclusive(true);
    target.SetTemporary(false);
    return target;
}

void ExecuteEmptyTable(TDataQuery& query) {
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = MaintainedTable(query);
    // What the open transaction wrote is committed before the table is
    // opened on its own: emptying it under the transaction's buffers would
    // leave the header counting rows that are gone.
    query.ResultDataDirectory()->CheckTransaction();
    target.OpenCursor();
    rtl::TFinally close{[&target] { target.CloseCursor(false); }};
    // Counted before the table is emptied, so the statement reports the rows it removed: a table
    // of 500 records gives 500.
    query.SetExecutionResult(0, target.RecordCount());
    target.EmptyTable();
}

void ExecuteOptimizeTable(TDataQuery& query) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = MaintainedTable(query);
    InstallBridges(query, target);
    query.SetExecutionResult(0, target.OptimizeTable(t.FResultIndexName, t.FNoBackups, true));
}

void ExecuteRepairTable(TDataQuery& query, bool verifyOnly) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = MaintainedTable(query);
    TSqlQueryStatement& handle = query.QueryStatement();
    target.SetSteppedProgressCallback(&handle, SteppedBridge);
    target.SetLogCallback(&handle, LogBridge);
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.SendProgress = true;
    options.SendLog = true;
    // A verification never asks for an index rebuild, even when the statement carries the flag:
    // verifyOnly wins.
    options.ForceIndexRebuild = !verifyOnly && t.FForceIndexRebuild;
    target.RepairTable(options);
}

void ExecuteUpgradeTable(TDataQuery& query) {
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = MaintainedTable(query);
    TSqlQueryStatement& handle = query.QueryStatement();
    target.SetSteppedProgressCallback(&handle, SteppedBridge);
    target.SetLogCallback(&handle, LogBridge);
    target.UpgradeTable(true, true);
}

void ExecuteAlterTable(TDataQuery& query) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    // When the preparation found no change to the structure, the statement ends before the table
    // is made exclusive, so such an ALTER needs no sole access and calls no table operation.
    if (!query.StructureAltered()) return;
    TDataCursor& target = MaintainedTable(query);
    InstallBridges(query, target);
    // AlterTable takes a parameter type of its own, so the prepared table settings are carried
    // over one by one; a new setting has to be added here too or it does not reach the table. The
    // last autoinc value, the text index settings and the backup choice come from the statement's
    // tree instead.
    const TCreateTableParams table = query.TableParams();
    TDataCursor::TAlterTableParams params;
    params.NewLocaleID = table.NewLocaleID;
    params.NewUserMajorVersion = table.NewUserMajorVersion;
    params.NewUserMinorVersion = table.NewUserMinorVersion;
    params.NewEncrypted = table.NewEncrypted;
    params.NewPassword = table.NewPassword;
    params.NewDescription = table.NewDescription;
    params.NewIndexPageSize = table.NewIndexPageSize;
    params.NewBlobBlockSize = table.NewBlobBlockSize;
    params.NewLastAutoIncID = t.FLastAutoInc;
    // Text index settings only when the statement gave them.
    if (t.FStopWordsSet) params.NewTextIndexStopWords = &t.FStopWords;
    // The stop words go as a pointer into the statement's tree, which has to stay unchanged until
    // AlterTable returns; the two character sets are converted into the parameters themselves.
    if (t.FSpaceCharsSet) params.NewTextIndexSpaceChars = StrToCharSet(t.FSpaceChars);
    if (t.FIncludeCharsSet) params.NewTextIndexIncludeChars = StrToCharSet(t.FIncludeChars);
    params.SuppressBackups = t.FNoBackups;
    params.SendProgress = true;
    // The same test as in InstallBridges, so data loss is reported only when a callback was
    // installed to answer it.
    params.SendDataLost = query.QueryStatement().HasDataLostCallback();
    TDataSession& session = query.DataSession();
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    try {
        target.AlterTable(params, query.FieldDefinitions(), query.IndexCount(), query.IndexDefinitions());
    } catch (...) {
        if (addPassword) session.DeletePassword(params.NewPassword);
        throw;
    }
    if (addPassword) session.DeletePassword(params.NewPassword);
}

// EXPORT and IMPORT TABLE: the statement's column list, else every field of
// the table in order.
void ExecuteExchange(TDataQuery& query, bool exporting) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    // Import and export take the table exclusively only if the statement asked for it, and the
    // choice must be made before OpenCursor.
    target.SetExclusive(t.FResultExclusive);
    target.OpenCursor();
    rtl::TFinally close{[&target] { target.CloseCursor(false); }};
    InstallBridges(query, target);
    std::vector<TFieldDefinition> fields;
    if (t.FFields) {
        for (const std::string& name : *t.FFields) fields.push_back(target.GetFieldDefinitionByName(name));
    } else {
        for (uint16_t pos = 1; pos <= target.FieldCount(); ++pos) fields.push_back(target.FieldDefinition(pos));
    }
    const uint16_t count = uint16_t(fields.size());
    const int32_t rows =
        exporting ? target.ExportTable(t.FResultFile, t.FDelimiter, count, fields, t.FDateFormat, t.FTimeFormat,
                                       t.FDecSeparator, t.FHeaders, true)
                  : target.ImportTable(t.FResultFile, t.FDelimiter, count, fields, t.FDateFormat, t.FTimeFormat,
                                       t.FDecSeparator, t.FHeaders, true);
    query.SetExecutionResult(0, rows);
}

// Works on query.DataDirectory(), while the table statements above use ResultDataDirectory(). Each
// kind checks the transaction state first: starting needs none in progress, committing and rolling
// back need one.
void ExecuteTransactionStatement(TDataQuery& query) {
    TDataDirectory& directory = query.DataDirectory();
    const std::string name = query.QueryStatement().ProperDataDirectoryName();
    const TSqlStatement& t = query.Tree();
    switch (t.FQueryType) {
        case sqStartTransaction:
            if (directory.InTransaction()) query.ExecuteError("Transaction already in progress for " + name + " database");
            directory.StartTransaction(false, t.FTransactionTables ? &*t.FTransactionTables : nullptr);
            return;
        case sqRollback:
            if (!directory.InTransaction()) query.ExecuteError("No transaction in progress for " + name + " database");
            directory.RollbackTransaction();
            return;
        // COMMIT lands here: ExecuteDefinition sends only the three transaction kinds, and the
        // other two have cases of their own.
        default:
            if (!directory.InTransaction()) query.ExecuteError("No transaction in progress for " + name + " database");
            directory.CommitTransaction(t.FCommitFlush, true);
            return;
    }
}

}  // namespace

// Lists the four row statements and the kinds ExecuteDefinition has a case for. Keep the two in
// step: a kind added here alone would pass this test and then end in the default error below.
bool StatementKindExecutable(uint8_t queryType) {
    switch (queryType) {
        case sqSelect: case sqInsert: case sqUpdate: case sqDelete: case sqCreateTable: case sqCreateIndex:
        case sqDropTable: case sqRenameTable: case sqDropIndex: case sqStartTransaction: case sqRollback:
        case sqCommit: case sqEmptyTable: case sqOptimizeTable: case sqVerifyTable: case sqRepairTable:
        case sqUpgradeTable: case sqAlterTable: case sqExportTable: case sqImportTable:
            return true;
        default: return false;
    }
}

void TDataQuery::ExecuteDefinition() {
    switch (QueryType()) {
        case sqCreateTable: ExecuteCreateTable(*this); break;
        case sqCreateIndex: ExecuteCreateIndex(*this); break;
        case sqDropTable: ExecuteDropTable(*this); break;
        case sqRenameTable: ExecuteRenameTable(*this); break;
        case sqDropIndex: ExecuteDropIndex(*this); break;
        case sqEmptyTable: ExecuteEmptyTable(*this); break;
        case sqOptimizeTable: ExecuteOptimizeTable(*this); break;
        case sqVerifyTable: ExecuteRepairTable(*this, true); break;
        case sqRepairTable: ExecuteRepairTable(*this, false); break;
        case sqUpgradeTable: ExecuteUpgradeTable(*this); break;
        case sqAlterTable: ExecuteAlterTable(*this); break;
        case sqExportTable: ExecuteExchange(*this, true); break;
        case sqImportTable: ExecuteExchange(*this, false); break;
        case sqStartTransaction:
        case sqRollback:
        case sqCommit: ExecuteTransactionStatement(*this); break;
        default: ExecuteError(GetQueryTypeName(QueryType()) + " statements cannot be executed by this engine");
    }
}

}  // namespace quarry
