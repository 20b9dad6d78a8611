/*
 * Makes the tables of a new data folder in a staging subfolder and moves them into place once they
 * are complete, so that a start broken off midway can be repeated. PrepareDataFolder first settles
 * what an earlier run left in staging, then inspects the folder: a complete set returns false, a
 * partial set raises an exception, and an empty folder gets a build and returns true. The marker
 * file tells a finished staging folder, which is moved in, from an unfinished one, which is
 * dropped.
 */
#include "app/DataFolder.h"

#include <algorithm>

#include "app/AppSql.h"
#include "app/Places.h"
#include "app/RecordKeys.h"
#include "app/SchemaScript.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

namespace {

constexpr const char* kCompleteMarker = "complete";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The letter case is ignored, and a name needs something before the extension: "User.DAT" counts,
// ".dat" alone does not.
bool IsTableFile(const std::string& name) {
    const std::string n = Lower(name);
    auto ends = [&](const char* ext) { return n.size() > 4 && n.compare(n.size() - 4, 4, ext) == 0; };
    return ends(".dat") || ends(".idx") || ends(".blb");
}

std::vector<os::TFolderEntry> List(const std::string& folder) {
    std::vector<os::TFolderEntry> entries;
    os::FileSystem().ListFolder(folder, entries);
    return entries;
}

[[noreturn]] void Fail(const std::string& text) { throw rtl::Exception(text); }

// Moves the staged table files into the data folder and clears the staging folder.
void FinishStaging(const std::string& folder, const std::string& staging) {
    // The marker is no table file, so it stays behind until staging is removed. If the moves break
    // off between two files, the next start finds the marker and moves just the files still in
    // staging.
    for (const os::TFolderEntry& e : List(staging)) {
        if (e.Stat.Kind != os::TFileKind::Regular || !IsTableFile(e.Name)) continue;
        if (!os::FileSystem().Rename(staging + e.Name, folder + e.Name, false))
            Fail("The new tables cannot be moved into the data folder " + folder + ".");
    }
    os::FileSystem().SyncFolder(folder);
    os::RemoveFolderTree(staging);
}

void InsertPayType(quarry::TQuarryDatabase& db, TRecordKeys& keys, const std::string& name, bool isDefault) {
    ExecSql(db, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + SqlQuoted(keys.NewID()) +
                    ", " + SqlQuoted(name) + ", " + (isDefault ? "TRUE" : "FALSE") + ", FALSE)");
}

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
    db.Close();
}

}  // namespace

// A table counts as present by its .dat file alone. File names are lowered before the comparison
// but the names in ApplicationTables are not, so those have to be in lower case.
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

    // This has to come before the inspection: with some tables moved and others still in staging,
    // the folder would be taken for a partial set and refused.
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

    if (!os::ForceFolders(staging)) Fail("The data folder " + folder + " cannot be written.");
    BuildTables(session, folder, staging, tablePassword);
    // The order matters: the tables are synced first, then the marker is made and synced, then the
    // folder entry. A marker that reached the disk before the tables would let the next start move
    // in unfinished files.
    os::FileSystem().SyncFileSystem(staging);
    {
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
