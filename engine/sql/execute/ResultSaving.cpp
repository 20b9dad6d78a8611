// Saving a SELECT's result as a table of its own: a copy of the result's
// cursor (the driver table's view of a live result) with its indexes.
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

bool SaveProgressBridge(void* clientData, uint16_t percentDone) {
    static_cast<TSqlQueryStatement*>(clientData)->DoProgress(percentDone);
    return true;
}

}  // namespace

void TDataQuery::SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                   bool sendProgress) {
    TDataCursor* source = FInPlaceResult && MasterSourceTable() ? MasterSourceTable()->Cursor.get() : FResultTable;
    if (QueryType() != sqSelect || !FIsOpen || !source || !source->IsOpen())
        ExecuteError("There is no result set to save");
    source->SetProgressCallback(&FQueryStatement, SaveProgressBridge);
    rtl::TFinally uninstall{[source] { source->SetProgressCallback(nullptr, nullptr); }};
    source->CopyTable(newDataDirectoryName, newTableName, true, sendProgress, true);
}

void TSqlQueryStatement::SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                           bool sendProgress) {
    if (IsRemote()) return RemoteSaveResult(newDataDirectoryName, newTableName, sendProgress);
    if (!FDataQuery) ExecuteError("The statement has not been prepared");
    FDataQuery->SaveResultToTable(newDataDirectoryName, newTableName, sendProgress);
}

}  // namespace quarry
