#pragma once
// The tables a restore writes, staged so that a live table is replaced only by
// a complete copy, a failed restore changes no table at all, and a restore
// killed at any point leaves each table whole, as it was or as restored.
//
// Each table is exchanged through a swap journal (TableSwap.h). The caller
// holds the folder's write lock (TransWriteLockDataDirectory), whose bytes
// cover every table's write lock, from before the first journal to after the
// last one went: so the open of a table in any process leaves a journal of a
// living restore alone. The first file staged for a table finishes an exchange
// of the table that a dead writer cut short, and writes the journal
// "building": the restored files are written beside the table under a
// temporary table name of digits, and closed. Only when every listed table of the backup has been read whole does
// ReplaceAll exchange them: every staged file is synced, every journal
// turns to "swapping" naming one commit mark of the set, the mark is made
// (from here on every table rolls forward), then every
// table's files are exchanged (the data file leaves first and arrives last;
// every old file of the set leaves, durably, before any new one arrives).
// The folder is synced once per step for all the tables, not per table.
// When any of that fails, every table is put back (RollBack) and the error
// reaches the caller. Once every table is exchanged the restore is complete
// (a kill now ends with every table restored): the old files go, then each
// journal; a failure there is left to the table's next open. A kill leaves
// journals that the next open of each table finishes ("swapping" with the
// mark made: the restored table) or undoes ("building", or "swapping"
// without the mark: the old one). So a restore is all or nothing across its
// tables.
// A table whose backup has no BLOB file loses its old BLOB file.
//
// Files that an interrupted restore of an earlier version left beside a
// restored table (its file names + ".restore" or ".replaced") are deleted once
// the table is in place.
//
// A file that is open anywhere (this process included) cannot be renamed
// (11013): a restore never replaces a table that someone has open.
//
// Names: only the bare table name is used; the files are made in the
// database's folder (or its in-memory half) under the lower-case names the
// table files have, with the engine's extensions.
//
// Errors: the engine file errors of the staging files, the journals and the
// renames. One object belongs to one restore on one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/TableSwap.h"

namespace quarry {

class TDataDirectory;

class TRestoredTables {
public:
    explicit TRestoredTables(TDataDirectory& dataDirectory);
    ~TRestoredTables();  // Discard, swallowing its errors
    TRestoredTables(const TRestoredTables&) = delete;
    TRestoredTables& operator=(const TRestoredTables&) = delete;

    // The live name of a table file in the folder: folder + lower-case table
    // name + extension.
    std::string TableFileName(const std::string& tableName, const std::string& extension) const;
    // Registers the table's file under extension (the engine's data, index or
    // BLOB extension) and returns the name to write it to.
    std::string StageFile(const std::string& tableName, const std::string& extension);

    // The temporary table name a table's restored files are staged under
    // (opened by the check of a restored table before any exchange).
    std::string StagedTableName(const std::string& tableName);

    void ReplaceAll();
    // Deletes what was staged and not put in place; the tables stay as they were.
    void Discard();

    // The staging names of an earlier version, cleared after a restore.
    static constexpr const char* StagingSuffix = ".restore";
    static constexpr const char* ReplacedSuffix = ".replaced";

private:
    enum class TStage { Building, Swapping, Exchanged, Finished };
    struct TTable {
        std::string Name;
        std::unique_ptr<TTableSwap> Swap;
        TSwapJournal Journal;
        TStage Stage = TStage::Building;
    };
    TTable& Table(const std::string& tableName);
    void Undo() noexcept;
    void DeleteLeftovers(const TTable& table);
    // Syncs the files staged for the table (9218 naming the file on failure).
    void SyncStagedFiles(const TTable& table);

    TDataDirectory& FDataDirectory;
    std::vector<TTable> FTables;
    std::string FSet;  // the commit mark of the tables exchanged together
};

}  // namespace quarry
