/*
 * Sets up a data folder with the application's tables, either all of them or none.
 * PrepareDataFolder first finishes or discards what an earlier run left in the staging subfolder,
 * then looks at which tables the folder holds, and only for a folder with none of their files
 * builds a new set. The set is built in staging, synced, marked complete and then moved up by
 * FinishStaging. The marker file carries the state from one run to the next: with it staging is
 * moved into place, without it staging is deleted.
 */
#include "app/rules/DataFolder.h"

#include <algorithm>

#include "app/rules/AppSql.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/SchemaScript.h"
#include "app/rules/StockTemplates.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

namespace {

// Created only after the tables in staging are built and synced, so its presence means staging can
// be moved as it stands.
constexpr const char* kCompleteMarker = "complete";

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can give for non-ASCII bytes.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool IsTableFile(const std::string& name) {
    const std::string n = Lower(name);
    // The length test keeps size() - 4 from wrapping round on short names, and leaves out a bare
    // ".dat".
    auto ends = [&](const char* ext) { return n.size() > 4 && n.compare(n.size() - 4, 4, ext) == 0; };
    return ends(".dat") || ends(".idx") || ends(".blb");
}

std::vector<os::TFolderEntry> List(const std::string& folder) {
    std::vector<os::TFolderEntry> entries;
    os::FileSystem().ListFolder(folder, entries);
    return entries;
}

[[noreturn]] void Fail(const std::string& text) { throw rtl::Exception(text); }

// The files of the ten tables that the folder holds without the table's data
// file (an index or BLOB file left behind), lower case.
std::vector<std::string> StrayTableFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const os::TFolderEntry& e : List(folder))
        if (e.Stat.Kind == os::TFileKind::Regular && IsTableFile(e.Name)) names.push_back(Lower(e.Name));
    std::vector<std::string> stray;
    for (const std::string& n : names) {
        // Every name here ends in a four-character extension, so "abc.idx" gives "abc"; it is
        // stray when "abc" is one of the application's tables and "abc.dat" is not in the list.
        const std::string table = n.substr(0, n.size() - 4);
        const bool ours = std::find(ApplicationTables.begin(), ApplicationTables.end(), table) != ApplicationTables.end();
        if (ours && std::find(names.begin(), names.end(), table + ".dat") == names.end()) stray.push_back(n);
    }
    return stray;
}

// Moves the staged table files into the data folder and clears the staging
// folder. Nothing is moved when a file of that name is already there.
void FinishStaging(const std::string& folder, const std::string& staging) {
    std::vector<std::string> staged;
    for (const os::TFolderEntry& e : List(staging))
        if (e.Stat.Kind == os::TFileKind::Regular && IsTableFile(e.Name)) staged.push_back(e.Name);
    // All names are checked before the first move, so a clash leaves both folders as they were.
    for (const std::string& name : staged) {
        os::TFileStat st;
        if (os::FileSystem().Stat(folder + name, st, false) && st.Kind != os::TFileKind::Missing)
            Fail("The new tables cannot be moved into the data folder " + folder + ": it already holds " + name + ".");
    }
    // A stop between two renames is recoverable: the marker and the unmoved files are still in
    // staging, and the next PrepareDataFolder moves just those.
    for (const std::string& name : staged) {
        if (!os::FileSystem().Rename(staging + name, folder + name, false))
            Fail("The new tables cannot be moved into the data folder " + folder + ".");
    }
    // The moves are synced before staging and its marker go, since the marker is what lets an
    // interrupted move resume.
    os::FileSystem().SyncFolder(folder);
    os::RemoveFolderTree(staging);
}

void InsertPayType(quarry::TQuarryDatabase& db, TRecordKeys& keys, const std::string& name, bool isDefault) {
    ExecSql(db, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + SqlQuoted(keys.NewID()) +
                    ", " + SqlQuoted(name) + ", " + (isDefault ? "TRUE" : "FALSE") + ", FALSE)");
}

// Needs the session open and holding the table password. The script creates the tables before rows
// go in, and the database is closed before its files are moved.
void BuildTables(quarry::TQuarrySession& session, const std::string& folder, const std::string& staging,
                 const std::string& tablePassword) {
    TRecordKeys keys(folder);  // the data folder's own key sequence
    quarry::TQuarryDatabase db;
    db.SetSessionName(session.SessionName());
    db.SetDatabaseName("PWSETUP");
    db.SetDirectory(staging);
    db.Open();
    ExecSqlScript(db, SchemaScript(tablePassword));
    InsertPayType(db, keys, "Check", true);
    InsertPayType(db, keys, "Void", false);
    InsertStockTemplates(db, keys);
    db.Close();
}

}  // namespace

// Only the data file counts, in any letter case: a table with just its index file is listed as
// missing. Both lists keep the order of ApplicationTables.
TDataFolderContents InspectDataFolder(const std::string& folder) {
    std::vector<std::string> files;
    for (const os::TFolderEntry& e : List(folder))
        if (e.Stat.Kind == os::TFileKind::Regular) files.push_back(Lower(e.Name));
    TDataFolderContents contents;
    for (const char* table : ApplicationTables) {
        const bool present = std::find(files.begin(), files.end(), std::string(table) + ".dat") != files.end();
        (present ? contents.Present : contents.Missing).push_back(table);
    }
    return contents;
}

bool PrepareDataFolder(quarry::TQuarrySession& session, const std::string& dataFolder,
                       const std::string& tablePassword) {
    const std::string folder = WithDelimiter(dataFolder);
    const std::string staging = folder + StagingFolderName + "/";
    if (!os::ForceFolders(folder)) Fail("The data folder " + folder + " cannot be made.");
    session.Open();
    if (!session.Handle().CheckForPassword(os::Utf8ToAnsi(tablePassword))) session.AddPassword(tablePassword);

    // This comes before the inspection; otherwise a half-finished move would look like a folder
    // with some tables lost and be refused.
    if (os::FolderExists(staging)) {
        if (os::FileExists(staging + kCompleteMarker)) FinishStaging(folder, staging);
        else os::RemoveFolderTree(staging);
    }
    const TDataFolderContents contents = InspectDataFolder(folder);
    if (contents.Complete()) return false;
    if (!contents.Empty()) {
        std::string missing;
        for (const std::string& t : contents.Missing) missing += (missing.empty() ? "" : ", ") + t;
        Fail("The data folder " + folder + " holds only some of the tables of Penwick (missing: " + missing +
             "). Restore the folder from a backup or choose another data folder.");
    }
    // Files of tables whose data file is gone would collide with the new tables.
    const std::vector<std::string> stray = StrayTableFiles(folder);
    if (!stray.empty()) {
        std::string names;
        for (const std::string& n : stray) names += (names.empty() ? "" : ", ") + n;
        Fail("The data folder " + folder + " holds files of tables of Penwick without their data (" + names +
             "). Restore the folder from a backup or choose another data folder.");
    }

    if (!os::ForceFolders(staging)) Fail("The data folder " + folder + " cannot be written.");
    BuildTables(session, folder, staging, tablePassword);
    // The table files are synced before the marker is created, so that a power cut cannot leave a
    // marker beside unwritten tables.
    os::FileSystem().SyncFileSystem(staging);
    {
        // The block closes the marker file before FinishStaging removes the folder it is in.
        os::TOpenMode mode;
        mode.Access = os::TAccess::Write;
        mode.Disposition = os::TDisposition::CreateNew;
        auto marker = os::FileSystem().OpenFile(staging + kCompleteMarker, mode);
        if (!marker || !marker->Sync()) Fail("The data folder " + folder + " cannot be written.");
    }
    os::FileSystem().SyncFolder(staging);
    FinishStaging(folder, staging);
    return true;
}

}  // namespace penwick
