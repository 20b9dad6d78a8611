// The cursor on the table a statement creates, changes, maintains or writes
// its result into.
#include <atomic>
#include <random>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// A table name not in use in the folder: a process-wide counter with a
// random part (other processes share the folder), checked by one look-up
// rather than by listing the folder. Temporary names carry the temporary
// extension.
std::string FreeTableName(const TDataDirectory& directory, bool temporary) {
    static std::atomic<uint32_t> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    const std::string extension = temporary ? directory.DataEngine().DataTempExtension() : std::string();
    for (;;) {
        const std::string candidate = "q" + std::to_string(random() % 100000) + "_" +
                                      std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + extension;
        if (!directory.DataTableExists(candidate, false, temporary)) return candidate;
    }
}

}  // namespace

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
        bare = FreeTableName(*directory, true);
        FOwnedResultTable = std::make_unique<TDataCursor>(*directory);
        FOwnedResultTable->SetTableName(bare);
        FOwnedResultTable->SetErrorTableName("query (" + bare + ")");
    } else if (FTree->FQueryType == sqSelect) {
        // SELECT ... INTO: the result is built under a free name of the
        // target's folder; the target itself is left alone until the
        // execution puts the result in its place.
        directory = &DirectoryForTable(name, bare);
        TDataCursor target(*directory);
        target.SetTableName(bare);  // a name the folder cannot hold fails here
        FIntoTableName = bare;
        const std::string building = FreeTableName(*directory, false);
        FOwnedResultTable = std::make_unique<TDataCursor>(*directory);
        FOwnedResultTable->SetTableName(building);
        FOwnedResultTable->SetErrorTableName(bare);
    } else {
        directory = &DirectoryForTable(name, bare);
        FOwnedResultTable = std::make_unique<TDataCursor>(*directory);
        FOwnedResultTable->SetTableName(bare);
    }
    FResultDataDirectory = directory;
    FResultTable = FOwnedResultTable.get();
}

void TDataQuery::PutResultInPlaceOfIntoTable() {
    if (FIntoTableName.empty() || !FOwnedResultTable) return;
    TDataCursor& result = *FOwnedResultTable;
    TDataDirectory& directory = *FResultDataDirectory;
    const TSqlStatement& t = *FTree;
    result.CloseCursor(false);
    // The existing target steps aside under a free name first and goes only
    // once the result has its name: a failure on the way puts it back. The
    // target is replaced on the result's behalf, so, like the result, these
    // steps leave the database's transaction alone.
    auto cursorOn = [&](const std::string& tableName) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(tableName);
        cursor->SetResultSet(true);
        return cursor;
    };
    std::string aside;
    if (directory.DataTableExists(FIntoTableName, false, false)) {
        aside = FreeTableName(directory, false);
        cursorOn(FIntoTableName)->RenameTable(aside);
    }
    {
        rtl::TOnFailure back{[&] {
            if (!aside.empty()) cursorOn(aside)->RenameTable(FIntoTableName);
        }};
        result.RenameTable(FIntoTableName);
    }
    result.SetTableName(FIntoTableName);
    FIntoTableName.clear();
    if (!aside.empty()) cursorOn(aside)->DeleteTable();
    TDataSession& session = DataSession();
    const bool addPassword = t.FEncrypted && !session.CheckForPassword(t.FEncryptionPassword);
    if (addPassword) session.AddPassword(t.FEncryptionPassword);
    try {
        result.OpenCursor();
    } catch (...) {
        if (addPassword) session.DeletePassword(t.FEncryptionPassword);
        throw;
    }
    if (addPassword) session.DeletePassword(t.FEncryptionPassword);
}

}  // namespace quarry
