// Data-definition, maintenance and transaction statements: each hands its
// work to the cursor's table operations or to the database.
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SqlExecution.h"
#include "engine/sql/SqlQueryStatement.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// The cursor's reports of a running statement go to the handle's callbacks.
bool ProgressBridge(void* clientData, uint16_t percentDone) {
    // clientData must be the statement handle that InstallBridges registered, since the cast back
    // is unchecked.
    static_cast<TSqlQueryStatement*>(clientData)->DoProgress(percentDone);
    return true;
}
// doContinue and stopAsking are passed on by reference, so the handler's answers land directly in
// the cursor's own variables; the return value is true whatever the handler decides.
bool DataLostBridge(void* clientData, uint8_t cause, const std::string& contextInfo, bool& doContinue,
                    bool& stopAsking) {
    static_cast<TSqlQueryStatement*>(clientData)->DoDataLost(cause, contextInfo, doContinue, stopAsking);
    return true;
}

void InstallBridges(TDataQuery& query, TDataCursor& cursor) {
    TSqlQueryStatement& handle = query.QueryStatement();
    cursor.SetProgressCallback(&handle, ProgressBridge);
    // Without a question to ask, a key violation stays an error: records are
    // never dropped silently.
    if (handle.HasDataLostCallback()) cursor.SetDataLostCallback(&handle, DataLostBridge);
}

// The table is created through a cursor that is not opened here. The existence test comes first,
// so a skipped statement leaves the cursor's settings and the session's passwords untouched.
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
    // The flag remembers who registered the password. Deleting it unconditionally would take away
    // one that the session already held before the statement ran.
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

// Adds the first index definition of the query to an existing table, so at least one definition
// must be present. Exclusive mode is set before the open so that it applies to it, and every path
// after the open closes the cursor.
void ExecuteCreateIndex(TDataQuery& query) {
    TDataCursor& target = *query.ResultTable();
    const TIndexDefinition& index = query.IndexDefinitions()[0];
    target.SetExclusive(true);
    target.OpenCursor();
    try {
        InstallBridges(query, target);
        // When the name is taken and IF NOT EXISTS was given, only the addition is skipped;
        // control still reaches the close below.
        if (!(query.Tree().FOnlyIfNotExists && target.IndexExists(index.IndexName.Get())))
            target.AddSecondaryIndex(index, false, true, true);
    } catch (...) {
        // A second failure while closing is swallowed here, so that the rethrow reports the
        // original error.
        try {
            target.CloseCursor(false);
        } catch (...) {
        }
        throw;
    }
    target.CloseCursor(false);
}


// Meant for error paths, where an exception from the close would replace the one being handled.
// The success paths call CloseCursor directly, so a failing close is reported there.
void CloseQuietly(TDataCursor& cursor) {
    try {
        cursor.CloseCursor(false);
    } catch (...) {
    }
}

bool TableExists(TDataQuery& query) {
    return query.ResultDataDirectory()->DataTableExists(query.ResultTable()->TableName(), false, false);
}

void ExecuteDropTable(TDataQuery& query) {
    // Without IF EXISTS no test is made, and a missing table is left for DeleteTable to deal with.
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    target.DeleteTable();
}

void ExecuteRenameTable(TDataQuery& query) {
    if (query.Tree().FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    target.RenameTable(query.Tree().FNewResultTableName);
}

// IF EXISTS covers both the table and the index: a missing table ends the statement before the
// open, a missing index only skips the deletion.
void ExecuteDropIndex(TDataQuery& query) {
    const TSqlStatement& t = query.Tree();
    if (t.FOnlyIfExists && !TableExists(query)) return;
    TDataCursor& target = *query.ResultTable();
    target.SetTemporary(false);
    target.SetExclusive(true);
    target.OpenCursor();
    try {
        // PRIMARY is a keyword for the index at position 0, whose stored name may differ, so the
        // deletion uses the name from that definition. With IF EXISTS, a table reporting
        // AutoPrimaryIndex() is left as it is.
        if (os::CompareNames(t.FResultIndexName, "PRIMARY") == 0) {
            if (!(t.FOnlyIfExists && target.AutoPrimaryIndex())) target.DeleteIndex(target.GetIndexDefinition(0).IndexName.Get());
        } else if (!(t.FOnlyIfExists && !target.IndexExists(t.FResultIndexName))) {
            target.DeleteIndex(t.FResultIndexName);
        }
    } catch (...) {
        CloseQuietly(target);
        throw;
    }
    target.CloseCursor(false);
}

// Checks the transaction state before touching the directory: a start needs none in progress, a
// rollback or commit needs one. The checks rely on ExecuteError not returning.
void ExecuteTransactionStatement(TDataQuery& query) {
    TDataDirectory& directory = query.DataDirectory();
    const std::string name = query.QueryStatement().ProperDataDirectoryName();
    const TSqlStatement& t = query.Tree();
    switch (t.FQueryType) {
        case sqStartTransaction:
            if (directory.InTransaction()) query.ExecuteError("Transaction already in progress for " + name + " database");
            // The list of tables is passed as a pointer into the statement tree, or null when the
            // statement has no such list.
            directory.StartTransaction(false, t.FTransactionTables ? &*t.FTransactionTables : nullptr);
            return;
        case sqRollback:
            if (!directory.InTransaction()) query.ExecuteError("No transaction in progress for " + name + " database");
            directory.RollbackTransaction();
            return;
        // Commit is the only kind that gets here, because ExecuteDefinition passes on just the
        // three transaction kinds.
        default:
            if (!directory.InTransaction()) query.ExecuteError("No transaction in progress for " + name + " database");
            directory.CommitTransaction(t.FCommitFlush, true);
            return;
    }
}

}  // namespace

// SELECT, INSERT, UPDATE and DELETE are accepted here but have no branch in ExecuteDefinition, so
// a caller must route them elsewhere. A new definition kind needs an entry in both switches.
bool StatementKindExecutable(uint8_t queryType) {
    switch (queryType) {
        case sqSelect: case sqInsert: case sqUpdate: case sqDelete: case sqCreateTable: case sqCreateIndex:
        case sqDropTable: case sqRenameTable: case sqDropIndex: case sqStartTransaction: case sqRollback:
        case sqCommit:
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
        case sqStartTransaction:
        case sqRollback:
        case sqCommit: ExecuteTransactionStatement(*this); break;
        default: ExecuteError(GetQueryTypeName(QueryType()) + " statements cannot be executed by this engine");
    }
}

}  // namespace quarry
