// The cursor on the table a statement creates, changes, maintains or writes
// its result into.
#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SqlQueryStatement.h"

namespace quarry {

void TDataQuery::OpenResultTableCursor() {
    if (FOwnedResultTable) return;
    TDataDirectory* directory;
    std::string bare;
    const std::string& name = FTree->FResultTableName;
    if (name.empty()) {
        // A canned result: a temporary table of the session's private folder.
        TDataSession& session = DataSession();
        std::string folder = session.PrivateDirectory();
        directory = &session.OpenDataDirectory(folder, folder, false);
        FOpenedDirectories.push_back(std::make_unique<TQueryDirectory>(session, *directory));
        bare = directory->GetTempDataTableName();
        FOwnedResultTable = std::make_unique<TDataCursor>(*directory);
        FOwnedResultTable->SetTableName(bare);
        FOwnedResultTable->SetErrorTableName("query (" + bare + ")");
    } else {
        directory = &DirectoryForTable(name, bare);
        FOwnedResultTable = std::make_unique<TDataCursor>(*directory);
        FOwnedResultTable->SetTableName(bare);
    }
    FResultDataDirectory = directory;
    FResultTable = FOwnedResultTable.get();
}

}  // namespace quarry
