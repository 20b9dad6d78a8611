/*
 * Collects new table files in a side folder and hands them over to the data folder in one step.
 * Files arrive through AddCopy, or are put into the folder directly and picked up by
 * TakeTableFiles; DropTable, Tables and Verify then work from the list prepared_.Files, not from
 * the disk. A caller verifies and checks that the data folder is free before Complete. Unless
 * Complete has succeeded, the destructor abandons the restore.
 */
#include "keelbox/TableStaging.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "app/rules/DataBackup.h"
#include "app/rules/Places.h"
#include "archive/ArchiveFileSystem.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "keelbox/MaintenanceRules.h"
#include "platform/os/FileSystem.h"

namespace keelbox {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string StemOf(const std::string& name) {
    return Lower(name.substr(0, name.rfind('.')));
}

std::string WithoutDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void Refuse(const std::string& reason) {
    throw penwick::ERestoreRefused(reason);
}

}  // namespace

TTableStaging::TTableStaging(const std::string& dataFolder) {
    // Comes first, so that the test for an existing staging folder below sees the state after any
    // recovery.
    penwick::RecoverInterruptedRestore(dataFolder);
    prepared_.DataFolder = penwick::WithDelimiter(dataFolder);
    prepared_.StagingFolder = penwick::RestoreSideFolder(dataFolder, ".restoring");
    // A folder that is already there is refused, not reused. As the constructor throws, the
    // destructor does not run and AbandonRestore is not called for that folder.
    if (os::FolderExists(WithoutDelimiter(prepared_.StagingFolder)) ||
        !os::FileSystem().MakeFolder(WithoutDelimiter(prepared_.StagingFolder), 0700))
        Refuse("The folder \"" + prepared_.StagingFolder + "\" for the new tables cannot be made.");
}

// Takes over a restore prepared elsewhere, including the duty to abandon it if Complete does not
// succeed.
TTableStaging::TTableStaging(penwick::TPreparedRestore prepared) : prepared_(std::move(prepared)) {}

TTableStaging::~TTableStaging() {
    if (!completed_) penwick::AbandonRestore(prepared_);
}

void TTableStaging::AddCopy(const std::string& source, const std::string& name) {
    // Tested before the name is joined to the folder path, so a refused name never reaches the
    // file system. The name enters the list only after the copy has succeeded.
    if (!penwick::IsTableFileName(name)) Refuse("\"" + name + "\" is not a table file.");
    if (!archive::CopyFileName(source, Folder() + name, true))
        Refuse("The file \"" + source + "\" cannot be copied.");
    prepared_.Files.push_back(name);
}

std::vector<std::string> TTableStaging::TakeTableFiles() {
    std::vector<os::TFolderEntry> entries;
    if (!os::FileSystem().ListFolder(WithoutDelimiter(Folder()), entries))
        Refuse("The folder \"" + Folder() + "\" cannot be read.");
    // The list is rebuilt from what is on disk, so names added earlier stay only if their files
    // are still there.
    prepared_.Files.clear();
    for (const os::TFolderEntry& entry : entries) {
        const std::string path = Folder() + entry.Name;
        if (entry.Stat.Kind == os::TFileKind::Regular && penwick::IsTableFileName(entry.Name)) {
            prepared_.Files.push_back(entry.Name);
        } else if (entry.Stat.Kind == os::TFileKind::Folder) {
            // Whatever is not a regular file with a table file name is deleted, so the staging
            // folder is left with the listed files.
            os::RemoveFolderTree(path);
        } else {
            os::FileSystem().Remove(path);
        }
    }
    // Gives callers a fixed order, whatever order the folder listing had.
    std::sort(prepared_.Files.begin(), prepared_.Files.end());
    return prepared_.Files;
}

void TTableStaging::DropTable(const std::string& table) {
    auto& files = prepared_.Files;
    for (auto it = files.begin(); it != files.end();) {
        if (StemOf(*it) == Lower(table)) {
            os::FileSystem().Remove(Folder() + *it);
            // erase invalidates the iterator, so the loop goes on from the one it returns and
            // steps forward itself only when nothing was removed.
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> TTableStaging::Tables() const {
    std::set<std::string> tables;
    // The set merges the files of a table: "notes.dat" and "Notes.idx" give one "notes".
    for (const std::string& name : prepared_.Files) tables.insert(StemOf(name));
    return {tables.begin(), tables.end()};
}

void TTableStaging::Verify(quarry::TQuarrySession& session) {
    std::set<std::string> withData;
    // Cuts the four characters of ".dat" but keeps the letter case, because the table is opened by
    // this name and file names can be case-sensitive.
    for (const std::string& name : prepared_.Files)
        if (Lower(name).ends_with(".dat")) withData.insert(name.substr(0, name.size() - 4));
    for (const std::string& table : Tables()) {
        bool found = false;
        // Tables() gives lower-case names, so "Notes" from "Notes.DAT" is lowered to match
        // "notes". A table with only an index file is refused here, before the engine opens
        // anything.
        for (const std::string& name : withData) found = found || Lower(name) == table;
        if (!found) Refuse("The table \"" + table + "\" has no data file.");
    }
    penwick::VerifyStagedTables(session, Folder(), {withData.begin(), withData.end()}, "");
    // The engine's lock file is not one of the listed table files, so it is taken out of the
    // staging folder after the check.
    os::FileSystem().Remove(Folder() + quarry::CurrentDataEngine()->LockFileName());
}

void TTableStaging::CheckDataFolderFree(quarry::TQuarrySession& session) {
    constexpr uint16_t kAccessDenied = 11013;  // a table in use by another session
    const std::vector<TTableFiles> tables = TableFilesIn(prepared_.DataFolder);
    if (tables.empty()) return;
    quarry::TQuarryDatabase database;
    database.SetSessionName(session.SessionName());
    database.SetDatabaseName("KeelboxInUseCheck");
    database.SetDirectory(prepared_.DataFolder);
    database.Open();
    for (const TTableFiles& table : tables) {
        if (!table.HasDataFile()) continue;
        const std::string name = table.Files.front().substr(0, table.Files.front().size() - 4);
        try {
            quarry::TDataCursor check(*database.Handle());
            check.SetTableName(name);
            // An exclusive open cannot succeed while another session has the table open, so
            // opening and closing each table at once is the whole test. It tells the state at that
            // moment only; no table stays locked afterwards.
            check.SetExclusive(true);
            check.OpenCursor();
            check.CloseCursor();
        } catch (const quarry::EQuarryEngineError& e) {
            // The refusal leaves the function: a handler beside this one does not catch what is
            // thrown here. Other engine errors are passed over, so a damaged table does not block
            // the restore that would replace it.
            if (e.ErrorCode == kAccessDenied)
                Refuse("The table \"" + name + "\" is in use by another program; close it and try again.");
        } catch (const std::exception&) {
            // A table that does not open is replaced like any other.
        }
    }
    database.Close();
}

void TTableStaging::Complete() {
    if (prepared_.Files.empty()) {
        // Nothing new: the data folder stays as it is.
        completed_ = false;
        return;
    }
    penwick::CompleteRestore(prepared_);
    // Reached only when CompleteRestore returns; if it throws, the flag stays false and the
    // destructor abandons the restore.
    completed_ = true;
}

}  // namespace keelbox
