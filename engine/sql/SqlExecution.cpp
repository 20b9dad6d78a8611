/*
 * Runs a prepared CREATE TABLE or CREATE INDEX and records how long it took. ExecuteQuery checks
 * that the statement is prepared, picks the helper by statement kind and stores the elapsed time
 * once the helper returns. The helpers take their input from the query object: the target cursor,
 * the parsed tree and the field and index definitions. While an index is built, the cursor reports
 * back through bridge functions to the callbacks of the statement handle. Errors travel as
 * exceptions, after the helpers have undone a temporary password or closed the cursor.
 */
#include "engine/sql/SqlExecution.h"

#include <chrono>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SqlQueryStatement.h"

namespace quarry {

namespace {

// The cursor's reports of a running statement go to the handle's callbacks.
bool ProgressBridge(void* clientData, uint16_t percentDone) {
    static_cast<TSqlQueryStatement*>(clientData)->DoProgress(percentDone);
    return true;
}
bool DataLostBridge(void* clientData, uint8_t cause, const std::string& contextInfo, bool& doContinue,
                    bool& stopAsking) {
    static_cast<TSqlQueryStatement*>(clientData)->DoDataLost(cause, contextInfo, doContinue, stopAsking);
    return true;
}

// The cursor receives the handle's bare address, so the handle must outlive any callback the
// cursor makes.
void InstallBridges(TDataQuery& query, TDataCursor& cursor) {
    TSqlQueryStatement& handle = query.QueryStatement();
    cursor.SetProgressCallback(&handle, ProgressBridge);
    // Without a question to ask, a key violation stays an error: records are
    // never dropped silently.
    if (handle.HasDataLostCallback()) cursor.SetDataLostCallback(&handle, DataLostBridge);
}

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
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    try {
        target.CreateTable(params, query.FieldDefinitions(), query.IndexCount(), query.IndexDefinitions());
    } catch (...) {
        // The temporary password is withdrawn on failure too; otherwise it would stay with the
        // session after a creation that never succeeded.
        if (addPassword) session.DeletePassword(params.NewPassword);
        throw;
    }
    if (addPassword) session.DeletePassword(params.NewPassword);
}

void ExecuteCreateIndex(TDataQuery& query) {
    TDataCursor& target = *query.ResultTable();
    const TIndexDefinition& index = query.IndexDefinitions()[0];
    target.SetExclusive(true);
    target.OpenCursor();
    try {
        // Installed inside the try block, so that a failure here also closes the cursor opened
        // just above.
        InstallBridges(query, target);
        if (!(query.Tree().FOnlyIfNotExists && target.IndexExists(index.IndexName.Get())))
            target.AddSecondaryIndex(index, false, true, true);
    } catch (...) {
        try {
            target.CloseCursor(false);
        } catch (...) {
        }
        throw;
    }
    target.CloseCursor(false);
}

}  // namespace

// Must list the same kinds as the switch in ExecuteQuery.
bool StatementKindExecutable(uint8_t queryType) { return queryType == sqCreateTable || queryType == sqCreateIndex; }

bool TDataQuery::ExecuteQuery(TDataCursor*& resultSet) {
    // Cleared before any check, so the caller holds no stale cursor after an error; neither
    // statement kind run here produces a result set.
    resultSet = nullptr;
    if (!FPrepared) ExecuteError("The statement has not been prepared");
    // A steady clock is used because adjustments of the system time cannot distort the difference.
    const auto start = std::chrono::steady_clock::now();
    switch (QueryType()) {
        case sqCreateTable: ExecuteCreateTable(*this); break;
        case sqCreateIndex: ExecuteCreateIndex(*this); break;
        default: ExecuteError(GetQueryTypeName(QueryType()) + " statements cannot be executed by this engine");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Reached only on success, since a failing helper leaves by exception. The second argument is
    // 0, as no rows are processed.
    SetExecutionResult(elapsed.count(), 0);
    return true;
}

}  // namespace quarry
