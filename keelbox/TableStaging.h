#pragma once
// New tables put into the data folder whole, or not at all. A fresh folder
// beside the data folder (the register's restore folder "<data>.restoring")
// receives the new tables; once they are all there and each one opens and
// passes the engine's verify with the session's passwords, the register's
// restore rule (DataBackup.h, CompleteRestore) exchanges the table files
// inside the data folder, all or nothing, under the engine's journals. Until
// then the data folder is not touched; a run that is killed leaves the old
// tables or the new ones, settled at their next open. A table is replaced
// with all its files: the data folder's index or BLOB file of a table that
// came in is not carried over.
//
// Main thread; one staging per data folder at a time.
// Errors: penwick::ERestoreRefused (nothing changed) from the constructor,
// AddCopy and Verify; penwick::ERestoreSwapFailed from Complete.
#include <string>
#include <vector>

#include "app/rules/DataBackup.h"

namespace quarry {
class TQuarrySession;
}

namespace keelbox {

class TTableStaging {
public:
    // Finishes or undoes an earlier interrupted run and makes the fresh folder.
    explicit TTableStaging(const std::string& dataFolder);
    // Takes over a restore that PrepareRestore made and verified.
    explicit TTableStaging(penwick::TPreparedRestore prepared);
    // Removes the fresh folder unless Complete succeeded.
    ~TTableStaging();
    TTableStaging(const TTableStaging&) = delete;
    TTableStaging& operator=(const TTableStaging&) = delete;

    // The fresh folder, with a trailing "/".
    const std::string& Folder() const { return prepared_.StagingFolder; }
    // Copies the file at source into the fresh folder as name (a bare table
    // file name).
    void AddCopy(const std::string& source, const std::string& name);
    // Keeps only the bare table files written into the fresh folder (by
    // another writer) and takes them as the new tables; other files and
    // folders there are removed. The names kept.
    std::vector<std::string> TakeTableFiles();
    // Removes a table's files from the fresh folder: the data folder keeps its own.
    void DropTable(const std::string& table);
    // The tables staged (lower case), in name order.
    std::vector<std::string> Tables() const;
    // Every staged table has its data file, opens and verifies.
    void Verify(quarry::TQuarrySession& session);
    // Refuses while another program (a register under another name, one on
    // another machine sharing the folder) has a table of the data folder open:
    // the swap would leave it writing into the replaced folder. Damaged tables
    // do not refuse; replacing them is what a restore is for.
    void CheckDataFolderFree(quarry::TQuarrySession& session);
    // Swaps the tables in; the data folder's other files stay.
    void Complete();

private:
    penwick::TPreparedRestore prepared_;
    bool completed_ = false;
};

}  // namespace keelbox
