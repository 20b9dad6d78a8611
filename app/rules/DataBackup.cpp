#include "app/rules/DataBackup.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstdio>
#include <set>

#include "app/rules/DataFolder.h"
#include "app/rules/Places.h"
#include "app/rules/SchemaScript.h"
#include "archive/Satchel.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarrySession.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/os/FileNames.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

constexpr int32_t kAddingAttributes = 10863;      // 0x2A6F: files, no folders
constexpr int32_t kExtractingAttributes = 10431;  // 0x28BF
constexpr uint16_t kReadMode = 64;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string WithoutDelimiter(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ParentOf(const std::string& folder) {
    const std::string path = WithoutDelimiter(folder);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The settings every use of the archive shares.
void SetUpArchive(archive::TSatchel& zip) {
    zip.SetCompressionLevel(archive::clFastest);
    zip.SetCompressionMode(1);
    zip.SetSpanningMode(archive::smNone);
    zip.Options.FlushBuffers = true;
    zip.Options.OEMFileNames = true;
    zip.Zip64Mode = archive::zmDisabled;
    zip.UnicodeFilenames = true;
    zip.EncryptionMethod = archive::caPkzipClassic;
    zip.ExtractCorruptedFiles = false;
}

void BindProgress(archive::TSatchel& zip, const TPercentEvent& progress) {
    if (!progress) return;
    zip.OnOverallProgress = [&progress](archive::TSCBaseArchiver&, double percent, archive::TSCProcessOperation,
                                        archive::TSCProgressPhase, bool&) { progress(percent); };
}

bool IsFolder(const std::string& path) {
    return os::FolderExists(WithoutDelimiter(path));
}

void Refuse(const std::string& reason) {
    throw ERestoreRefused(reason);
}

// A table of the backup that does not open: one the register has is damaged;
// a file of another name is not a table of the register at all.
std::string NotATableOrDamaged(const std::string& table, const std::string& why) {
    bool known = false;
    for (const char* name : ApplicationTables) known = known || Lower(table) == name;
    if (!known)
        return "The file \"" + table + ".dat\" of the backup is not a table of the register (" + why + ").";
    return "The table \"" + table + "\" of the backup does not open: " + why;
}

// Every table of the restored folder opens with the session's passwords and
// passes the engine's verify.
void VerifyTables(const std::string& folder, quarry::TQuarrySession& session, std::vector<std::string>& files,
                  const TPercentEvent& progress) {
    const TDataFolderContents contents = InspectDataFolder(folder);
    if (!contents.Complete()) {
        std::string missing;
        for (const std::string& name : contents.Missing) missing += (missing.empty() ? "" : ", ") + name;
        Refuse("The backup does not hold every table of the register (missing: " + missing + ").");
    }
    std::set<std::string> tables, indexed;
    for (const std::string& file : files) {
        if (Lower(file).ends_with(".dat")) tables.insert(file.substr(0, file.size() - 4));
        if (Lower(file).ends_with(".idx")) indexed.insert(Lower(file.substr(0, file.size() - 4)));
    }
    // A table whose index file the backup lacks is whole in its records:
    // its index is built again from them, here in the staging folder.
    for (const std::string& table : tables) {
        if (indexed.count(Lower(table))) continue;
        try {
            quarry::TQuarryDatabase database;
            database.SetSessionName(session.SessionName());
            database.SetDatabaseName("PWRestoreIndex");
            database.SetDirectory(folder);
            database.Open();
            {
                quarry::TDataCursor cursor(*database.Handle());
                cursor.SetTableName(table);
                cursor.SetExclusive(true);
                quarry::TDataCursor::TRepairOptions options;
                options.ForceIndexRebuild = true;
                cursor.RepairTable(options);
            }
            database.Close();
        } catch (const std::exception& e) {
            Refuse(NotATableOrDamaged(table, e.what()));
        }
        if (os::FileExists(folder + Lower(table) + ".idx")) files.push_back(Lower(table) + ".idx");
    }
    VerifyStagedTables(session, folder, {tables.begin(), tables.end()}, " of the backup", progress);
}

bool RenameFolder(const std::string& from, const std::string& to) {
    return os::FileSystem().Rename(WithoutDelimiter(from), WithoutDelimiter(to), false);
}

void SyncParent(const std::string& folder) {
    os::FileSystem().SyncFolder(ParentOf(folder));
}

// The subfolders and links of the replaced data folder (a backup folder the
// user keeps there, say) move into the data folder that took its place: they
// are not part of a backup and must not go with the old tables.
void CarryFoldersOver(const std::string& replaced, const std::string& data) {
    std::vector<os::TFolderEntry> entries;
    if (!os::FileSystem().ListFolder(WithoutDelimiter(replaced), entries)) return;
    bool moved = false;
    for (const os::TFolderEntry& entry : entries) {
        if (entry.Stat.Kind == os::TFileKind::Regular) continue;
        os::TFileStat there;
        if (os::FileSystem().Stat(data + entry.Name, there, false) && there.Kind != os::TFileKind::Missing) continue;
        moved = os::FileSystem().Rename(replaced + entry.Name, data + entry.Name, false) || moved;
    }
    if (moved) os::FileSystem().SyncFolder(WithoutDelimiter(data));
}

// The tables of the folder whose files a killed program left part way through
// an exchange (a restore, a rebuild): each one's journal "<table>.swap".
std::vector<std::string> TablesUnderExchange(const std::string& folder) {
    std::vector<os::TFolderEntry> entries;
    std::vector<std::string> tables;
    if (!os::FileSystem().ListFolder(WithoutDelimiter(folder), entries)) return tables;
    const std::string journalEnd = ".swap";
    for (const os::TFolderEntry& entry : entries)
        if (entry.Stat.Kind == os::TFileKind::Regular && entry.Name.size() > journalEnd.size() &&
            entry.Name.ends_with(journalEnd))
            tables.push_back(entry.Name.substr(0, entry.Name.size() - journalEnd.size()));
    return tables;
}

// Finishes or undoes, as each journal says, the exchanges a killed program
// left in the open folder. The engine does it at a table's next open; a
// listing of the folder's tables, a backup or a restore must not see a table
// half exchanged first (its data file away, the new one under a temporary
// name). A journal that cannot be acted on stays.
void SettleExchanges(quarry::TDataDirectory& folder) {
    for (const std::string& table : TablesUnderExchange(folder.Directory())) {
        try {
            quarry::TDataCursor::RecoverAlterTable(folder, table);
        } catch (const std::exception&) {
            // left for the table's next open, which says why
        }
    }
}

}  // namespace

const std::vector<std::string>& TableFileMasks() {
    static const std::vector<std::string> masks = {"*.dat", "*.idx", "*.blb"};
    return masks;
}

bool IsTableFileName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    const std::string lower = Lower(name);
    if (lower.size() <= 4 || lower[0] == '.') return false;
    return lower.ends_with(".dat") || lower.ends_with(".idx") || lower.ends_with(".blb");
}

std::string BackupArchiveName(const std::string& folder, rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", y, m, d);
    const std::string stem = WithDelimiter(folder) + "penwick" + day + "_";
    for (int n = 1;; ++n) {
        const std::string name = stem + std::to_string(n) + ".zip";
        if (!os::FileExists(name)) return name;
    }
}

void VerifyStagedTables(quarry::TQuarrySession& session, const std::string& folder,
                        const std::vector<std::string>& tables, const std::string& whose,
                        const TPercentEvent& progress) {
    size_t checked = 0;
    quarry::TQuarryDatabase database;
    database.SetSessionName(session.SessionName());
    database.SetDatabaseName("PWRestoreCheck");
    database.SetDirectory(folder);
    database.Open();
    for (const std::string& table : tables) {
        try {
            quarry::TDataCursor check(*database.Handle());
            check.SetTableName(table);
            check.SetExclusive(true);
            quarry::TDataCursor::TRepairOptions options;
            options.VerifyOnly = true;
            if (!check.RepairTable(options)) Refuse("The table \"" + table + "\"" + whose + " is damaged.");
            quarry::TDataCursor open(*database.Handle());
            open.SetTableName(table);
            open.OpenCursor();
            open.CloseCursor();
            if (progress) progress(100.0 * double(++checked) / double(tables.size()));
        } catch (const ERestoreRefused&) {
            throw;
        } catch (const std::exception& e) {
            bool known = false;
            for (const char* name : ApplicationTables) known = known || Lower(table) == name;
            if (!known) Refuse("The file \"" + table + ".dat\"" + whose + " is not a table of the register.");
            Refuse("The table \"" + table + "\"" + whose + " does not open: " + e.what());
        }
    }
    database.Close();
}

void WriteBackup(const std::string& dataFolder, const std::string& archiveName, const TPercentEvent& progress) {
    // A backup is a picture of all tables at one moment: no writer may change
    // a table while its files are read. The database's write lock (the bytes
    // of every table's) is held from the first file to the last.
    quarry::TQuarryDatabase database;
    database.SetSessionName(quarry::DefaultSession()->SessionName());
    database.SetDatabaseName("PWBackupPicture");
    database.SetDirectory(WithDelimiter(dataFolder));
    database.Open();
    quarry::TDataDirectoryLocks* locks = database.Handle()->Locks();
    bool locked = false;
    rtl::TFinally unlock{[&] {
        if (!locked) return;
        try {
            locks->TransWriteUnlockDataDirectory();
            locks->TransUnlockDataDirectory();
        } catch (...) {
        }
    }};
    if (locks) {
        // A writer's posts are short: the lock is tried again for a while
        // before the backup gives up.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            try {
                locks->TransLockDataDirectory();
                try {
                    locks->TransWriteLockDataDirectory();
                } catch (...) {
                    locks->TransUnlockDataDirectory();
                    throw;
                }
                locked = true;
                break;
            } catch (const std::exception& e) {
                if (std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                throw EBackupBusy("Another program is writing to the data folder \"" + WithDelimiter(dataFolder) +
                                  "\"; no backup was made. Try again when it has finished (" + e.what() + ").");
            }
        }
    }
    // With the folder's write lock held no exchange is under way: a journal
    // left is a killed program's, settled now so that the picture holds
    // every table whole.
    SettleExchanges(*database.Handle());
    if (const std::vector<std::string> left = TablesUnderExchange(dataFolder); !left.empty())
        throw rtl::Exception("The table \"" + left.front() + "\" of the data folder \"" + WithDelimiter(dataFolder) +
                             "\" was left part way through an exchange of its files and cannot be put right; no "
                             "backup was made.");
    const bool existed = os::FileExists(archiveName);
    archive::TSatchel zip;
    SetUpArchive(zip);
    BindProgress(zip, progress);
    zip.Options.SearchAttr = kAddingAttributes;
    zip.Options.OverwriteMode = archive::omNever;
    // The tables of the register are the folder's own files; its subfolders
    // hold no tables (a restore takes bare names only).
    zip.Options.Recurse = false;
    rtl::TOnFailure undo{[&] {
        zip.CloseArchive();
        zip.FileMasks.clear();
        if (!existed) os::FileSystem().Remove(archiveName);
    }};
    zip.FileName = archiveName;
    zip.OpenArchive(archive::fmCreate);
    zip.BaseDir = WithDelimiter(dataFolder);
    zip.FileMasks = TableFileMasks();
    zip.AddFiles();
    zip.CloseArchive();
    zip.FileMasks.clear();
}

std::string RestorePasswordPrompt(bool wrong) {
    return wrong ? "The password is wrong. Enter password: " : "Enter password: ";
}

std::string RestoreSideFolder(const std::string& dataFolder, const char* suffix) {
    return WithoutDelimiter(dataFolder) + suffix + "/";
}

TPreparedRestore PrepareRestore(const std::string& archiveName, const std::string& dataFolder,
                                quarry::TQuarrySession& session, const TPercentEvent& progress,
                                const std::function<bool(std::string& password, bool wrong)>& askPassword) {
    RecoverInterruptedRestore(dataFolder);
    TPreparedRestore prepared;
    prepared.DataFolder = WithDelimiter(dataFolder);
    prepared.StagingFolder = RestoreSideFolder(dataFolder, ".restoring");
    if (!os::FileExists(archiveName)) Refuse("The backup \"" + archiveName + "\" does not exist.");
    if (!os::ForceFolders(WithoutDelimiter(prepared.StagingFolder)))
        Refuse("The folder \"" + prepared.StagingFolder + "\" for the restored tables cannot be made.");
    try {
        archive::TSatchel zip;
        SetUpArchive(zip);
        // The extraction is the first half of the way, the check of the
        // tables the second.
        const TPercentEvent half = [&progress](double percent) {
            if (progress) progress(std::min(percent, 100.0) / 2);
        };
        BindProgress(zip, half);
        zip.FileName = archiveName;
        zip.OpenArchive(kReadMode);
        if (zip.DirectoryRebuilt()) Refuse("The backup \"" + archiveName + "\" is damaged: its directory cannot be read.");

        // The table files (bare names) are what a restore takes; anything
        // else an archive of the data folder holds (the key file, the lock
        // file, subfolders) is left in the archive.
        std::vector<std::pair<std::string, int64_t>> entries;
        std::vector<std::string> others;
        std::set<std::string> seen;
        archive::TSCArchiveItem item;
        for (bool found = zip.FindFirst("*", item, kExtractingAttributes | archive::faDirectory); found;
             found = zip.FindNext(item)) {
            const std::string name = item.StoredPath + item.FileName;
            if ((item.ExternalFileAttributes & archive::faDirectory) || !IsTableFileName(name)) {
                others.push_back(name);
                if (name.size() > 1 && name.back() == '/') others.push_back(name.substr(0, name.size() - 1));
                continue;
            }
            if (!seen.insert(Lower(name)).second)
                Refuse("The backup \"" + archiveName + "\" holds \"" + name + "\" twice.");
            entries.emplace_back(name, item.UncompressedSize);
        }
        if (entries.empty()) Refuse("The backup \"" + archiveName + "\" holds no tables.");

        std::string failure;
        zip.OnProcessFileFailure = [&failure](archive::TSCBaseArchiver&, const std::string& fileName,
                                              archive::TSCProcessOperation, int32_t, int32_t,
                                              const std::string& message, archive::TSCAction& action) {
            if (failure.empty()) failure = "\"" + fileName + "\": " + message;
            action = archive::fxaAbort;
        };
        // The password that opened the last entry is tried first for the next
        // one; asked again for the same entry, the last one was wrong, and the
        // user is told so. One cancel ends the whole restore.
        std::string known, lastEntry;
        bool cancelled = false;
        zip.OnPassword = [&](archive::TSCBaseArchiver&, const std::string& fileName, std::string& password,
                             bool& skipFile) {
            skipFile = true;
            if (cancelled || !askPassword) {
                cancelled = true;
                return;
            }
            const bool again = fileName == lastEntry;
            lastEntry = fileName;
            if (!again && !known.empty()) {
                password = known;
                skipFile = false;
                return;
            }
            std::string given;
            if (!askPassword(given, again)) {
                cancelled = true;
                return;
            }
            password = known = given;
            skipFile = false;
        };
        zip.Options.OverwriteMode = archive::omAlways;
        zip.Options.CreateDirs = false;
        zip.BaseDir = prepared.StagingFolder;
        zip.Options.SearchAttr = kExtractingAttributes;
        zip.FileMasks = {"*"};
        zip.ExclusionMasks = others;
        zip.ExtractFiles();
        zip.FileMasks.clear();
        zip.ExclusionMasks.clear();
        zip.CloseArchive();
        if (cancelled) Refuse("The restore was cancelled at the password of the backup.");
        if (!failure.empty()) Refuse("An entry of the backup cannot be read: " + failure);
        for (const auto& [name, size] : entries) {
            os::TFileStat stat;
            if (!os::FileSystem().Stat(prepared.StagingFolder + name, stat, false) ||
                stat.Kind != os::TFileKind::Regular || stat.Size != size)
                Refuse("The entry \"" + name + "\" of the backup was not extracted.");
            prepared.Files.push_back(name);
        }
        if (progress) progress(50);
        VerifyTables(prepared.StagingFolder, session, prepared.Files, [&progress](double done) {
            if (progress) progress(50 + done / 2);
        });
        // The staged files reach the disk in the engine's exchange, each
        // synced before any journal says it is complete.
        os::FileSystem().Remove(prepared.StagingFolder + quarry::CurrentDataEngine()->LockFileName());
    } catch (const ERestoreRefused&) {
        AbandonRestore(prepared);
        throw;
    } catch (const std::exception& e) {
        AbandonRestore(prepared);
        Refuse(std::string("The backup cannot be read: ") + e.what());
    }
    return prepared;
}

void AbandonRestore(const TPreparedRestore& prepared) {
    if (IsFolder(prepared.StagingFolder)) os::RemoveFolderTree(WithoutDelimiter(prepared.StagingFolder));
}

void CompleteRestore(const TPreparedRestore& prepared) {
    const std::string& data = prepared.DataFolder;
    // The data folder itself stays what it is (a link, a mount point, its
    // mode and owner, every file that is not a restored table's): only the
    // table files are exchanged inside it, by the engine, all or nothing.
    os::TFileStat folder;
    if (!os::FileSystem().Stat(WithoutDelimiter(data), folder, true) || folder.Kind != os::TFileKind::Folder) {
        AbandonRestore(prepared);
        throw ERestoreSwapFailed("The data folder \"" + data + "\" cannot be read; it was left as it was.");
    }
    std::vector<std::string> files;
    for (const std::string& name : prepared.Files) {
        const std::string staged = prepared.StagingFolder + name;
        // A restored file takes the place of the data folder's own: it gets
        // the owner, group and mode the live file has (a folder shared by a
        // group stays usable by it); a new one the folder's group when the
        // folder hands its group down.
        os::TFileStat live;
        const std::string liveName = data + Lower(name);
        if (os::FileSystem().Stat(liveName, live, false) && live.Kind == os::TFileKind::Regular) {
            os::FileSystem().SetOwner(staged, live.Owner, live.Group);
            os::FileSystem().SetMode(staged, live.Mode);
        } else if (folder.Mode & 02000) {
            // A new table in a folder that gives its files its group.
            os::TFileStat own;
            if (os::FileSystem().Stat(staged, own, false) && own.Group != folder.Group)
                os::FileSystem().SetOwner(staged, own.Owner, folder.Group);
        }
        files.push_back(staged);
    }
    try {
        quarry::TQuarryDatabase database;
        database.SetSessionName(quarry::DefaultSession()->SessionName());
        database.SetDatabaseName("PWRestoreSwap");
        database.SetDirectory(data);
        database.Open();
        database.Handle()->ReplaceTablesFrom(files);
        database.Close();
    } catch (const std::exception& e) {
        AbandonRestore(prepared);
        throw ERestoreSwapFailed("The restored tables cannot be put in place; the data folder \"" + data +
                                 "\" was left as it was and holds the old tables (" + e.what() + ").");
    }
    AbandonRestore(prepared);
}

void RecoverInterruptedRestore(const std::string& dataFolder) {
    const std::string data = WithDelimiter(dataFolder);
    const std::string restoring = RestoreSideFolder(data, ".restoring");
    const std::string restored = RestoreSideFolder(data, ".restored");
    const std::string replaced = RestoreSideFolder(data, ".replaced");
    if (!IsFolder(data)) {
        if (IsFolder(restored) && RenameFolder(restored, data)) SyncParent(data);
        else if (IsFolder(replaced) && RenameFolder(replaced, data)) SyncParent(data);
        if (!IsFolder(data)) return;
    }
    if (IsFolder(replaced)) CarryFoldersOver(replaced, data);
    for (const std::string& leftover : {restoring, restored, replaced})
        if (IsFolder(leftover)) os::RemoveFolderTree(WithoutDelimiter(leftover));
    if (TablesUnderExchange(data).empty()) return;
    try {
        quarry::TQuarryDatabase database;
        database.SetSessionName(quarry::DefaultSession()->SessionName());
        database.SetDatabaseName("PWSettleExchanges");
        database.SetDirectory(data);
        database.Open();
        SettleExchanges(*database.Handle());
        database.Close();
    } catch (const std::exception&) {
        // the tables' next opens settle them and say what stands in the way
    }
}

}  // namespace penwick
