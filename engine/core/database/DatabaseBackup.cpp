// Backup, backup information and restore of a local database (DataDirectory.h).
#include <exception>
#include <functional>

#include "engine/core/database/BackupFile.h"
#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataDirectoryLocks.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/database/RestoredTables.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

namespace {

// Strips spaces only, so a tab stays. Text that is empty or all spaces returns early, because
// find_first_not_of then gives npos and substr would throw.
std::string TrimText(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A listed table name without path and data extension.
std::string BackupTableKey(const std::string& name, const std::string& extension) {
    return ExtractBaseFileName(TrimText(name), extension);
}

std::string NowText() { return DateTimeToAnsiStr(true, rtl::Now()); }

// The message of the exception being handled.
std::string CurrentMessage() {
    // Rethrowing is how the type of the current exception is found, so this may be called only
    // from inside a catch block; with no exception being handled, the bare throw ends the program.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// What the copy routines report progress for: the table file's live name,
// whatever name the copy itself writes to.
struct TBackupProgressTarget {
    // Borrowed. The target sits on the caller's stack and has to outlive the copy call it is
    // passed to as client data.
    const TDataDirectory* DataDirectory;
    std::string FileName;
};

void WriteBytes(TEngineFile& file, const std::vector<uint8_t>& bytes) {
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty()) file.Write(bytes.data(), int32_t(bytes.size()));
}

}  // namespace

// Goes by the callback alone: sendLog is passed on to the remote calls and has no effect on a
// local run.
void TDataDirectory::BackupLog(const std::string& message) const {
    if (FLogCallback) FLogCallback(FLogClientData, message);
}

// Builds the step label from the file's extension: a file "orders" with the data extension is
// reported as "orders (data)". A file with none of the engine's three extensions is not reported.
void TDataDirectory::BackupStep(const std::string& fileName, uint16_t percentDone) const {
    if (!FSteppedProgressCallback) return;
    const std::string name = ExtractFileName(fileName);
    // The extension starts at the last dot and includes it, so "sales.2024.x" gives ".x"; a name
    // without a dot gives an empty one.
    const std::string extension = name.find('.') == std::string::npos ? std::string() : name.substr(name.rfind('.'));
    const TDataEngine& engine = DataEngine();
    std::string step;
    if (os::CompareNames(extension, engine.DataExtension()) == 0)
        step = RemoveFileExt(name, extension) + " (data)";
    else if (os::CompareNames(extension, engine.IndexExtension()) == 0)
        step = RemoveFileExt(name, extension) + " (indexes)";
    else if (os::CompareNames(extension, engine.BlobExtension()) == 0)
        step = RemoveFileExt(name, extension) + " (BLOBs)";
    else
        return;
    FSteppedProgressCallback(FSteppedProgressClientData, step, percentDone);
}

// The copy routines take a plain function pointer, so the directory travels in clientData, which
// must point to a TBackupProgressTarget. The file name they pass is ignored in favour of the
// target's live name.
bool TDataDirectory::BackupCopyProgress(void* clientData, const std::string& /*fileName*/, uint16_t percentDone) {
    const auto* target = static_cast<const TBackupProgressTarget*>(clientData);
    target->DataDirectory->BackupStep(target->FileName, percentDone);
    return true;
}

// ---- backup ----

bool TDataDirectory::Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
                            const std::vector<std::string>& backupTables, bool sendProgress, bool sendLog) {
    // The remote call does the whole job, so no lock is taken and no file is created on this side.
    if (IsRemote()) return RemoteBackup(backupName, backupDescription, compression, backupTables, sendProgress, sendLog);
    const std::string databaseName = ProperDataDirectoryName();
    // Tells the outer handler whether there is a lock to give back. It is set only after the lock
    // call has returned, so a failed lock is not unlocked.
    bool transLocked = false;
    // No error leaves this block: the handler turns each one into a log line and a false result.
    try {
        CheckTransaction();
        BackupLog("Backup of database " + databaseName + " started at " + NowText());
        FLocks->TransLockDataDirectory();
        transLocked = true;
        // The backup is written beside its name and replaces an existing
        // file of that name only once complete: a backup that fails or is
        // cancelled leaves the previous one as it was.
        TEngineFile backup;
        backup.SetFileName(backupName + ".part");
        backup.SetExclusive(true);
        backup.CreateFile();
        // Stays false as long as the ".part" file may be thrown away on failure.
        bool previousGone = false;
        BackupLog("Backup file " + backupName + " created");
        try {
            const std::string& dataExtension = DataEngine().DataExtension();
            TBackupHeader header;
            header.Signature = DataEngine().SignatureDigest();
            header.EngineVersion = EngineVersion;
            header.BackupDateTime = rtl::Now();
            // A description of 300 bytes keeps its first 255.
            header.Description = backupDescription.substr(0, 255);
            for (const std::string& name : backupTables) header.TableNames.push_back(BackupTableKey(name, dataExtension));
            WriteBytes(backup, EncodeBackupHeader(header));
            // Tables are written in the order of the header's names. Restore walks the same list
            // by position and reads the entries one after another, so the two orders must stay the
            // same.
            for (const std::string& name : header.TableNames) {
                BackupLog("Starting backup of table " + name);
                TDataTable& table = OpenDataTable(name, name, {});
                // After a failed copy the copy's error is the one to report.
                rtl::TFinally close{[&] { CloseDataTable(table, {}); }};
                struct TPart {
                    TEngineFile* File;
                    const char* Text;
                } parts[] = {{&table.DataFile(), " (data) "}, {&table.IndexFile(), " (index) "},
                             {&table.BlobFile(), " (BLOBs) "}};
                const uint32_t blobFieldCount = table.BlobFieldCount();
                // A table without BLOB fields gets no BLOB entry at all. The count is stored in
                // the data file's entry, which is how Restore knows whether a third entry follows
                // the index.
                const size_t partCount = blobFieldCount > 0 ? 3 : 2;
                for (size_t i = 0; i < partCount; ++i) {
                    TEngineFile& file = *parts[i].File;
                    TBackupFileEntry entry;
                    entry.FileName = ExtractFileName(file.FileName());
                    // This is the size before compression, stored ahead of the stream because
                    // Restore needs it to copy or skip the stream that follows.
                    entry.FileSize = uint64_t(file.GetSize());
                    WriteBytes(backup, i == 0 ? EncodeDataFileEntry(entry, blobFieldCount) : EncodeFileEntry(entry));
                    BackupLog("Backing up table " + name + parts[i].Text + std::to_string(entry.FileSize) +
                              " bytes");
                    // The copy writes into the backup, but progress is to be shown for the table's
                    // own file, hence the name taken from it.
                    TBackupProgressTarget target{this, file.FileName()};
                    file.CopyTo(backup, compression, &target, &TDataDirectory::BackupCopyProgress,
                                ProgressPercent());
                }
                BackupLog("Backup of table " + name + " completed");
            }
            // The previous backup is deleted only after this flush has succeeded; a failure raises
            // here, while that file is still untouched.
            if (!backup.Flush()) {
                TErrorContext context;
                context.TableName = backupName;
                DataEngine().RaiseError(QUARRY_WRITEERR, context);
            }
            backup.CloseFile();
            TEngineFile previous;
            previous.SetFileName(backupName);
            if (previous.Exists()) previous.DeleteFile();
            // Set before the rename, and also when there was no previous file. If the rename then
            // fails, the finished backup is kept under its ".part" name instead of being deleted
            // below.
            previousGone = true;
            backup.RenameFile(backupName);
        } catch (...) {
            backup.CloseFile();
            // Once the previous backup is gone the new one is the only copy.
            if (!previousGone) {
                try {
                    backup.DeleteFile();
                } catch (...) {
                    // the backup's own error is the one to report
                }
            }
            // Passes the error to the outer handler, which unlocks, logs it and returns false.
            throw;
        }
        BackupLog("Backup of database " + databaseName + " completed at " + NowText());
        // Cleared before the call, so that an unlock that raises is not tried a second time by the
        // handler.
        transLocked = false;
        FLocks->TransUnlockDataDirectory();
        return true;
    } catch (...) {
        const std::string message = CurrentMessage();
        if (transLocked) {
            try {
                FLocks->TransUnlockDataDirectory();
            } catch (...) {
            }
        }
        BackupLog("Error during backup of database " + databaseName + " - " + message);
        return false;
    }
}

// ---- backup information ----

bool TDataDirectory::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                double& backupDateTime, std::vector<std::string>& backupTables) {
    // The list is empty after any local failure. The description and date are assigned only once
    // the whole header has been read, so a backup that cannot be opened or read leaves them as the
    // caller had them.
    backupTables.clear();
    if (IsRemote()) return RemoteBackupInfo(backupName, backupDescription, backupDateTime, backupTables);
    try {
        TEngineFile backup;
        backup.SetFileName(backupName);
        backup.SetExclusive(true);
        backup.SetReadOnly(true);
        backup.OpenFile();
        TBackupReader reader(DataEngine(), backup, backupName, ProperDataDirectoryName());
        TBackupHeader header;
        reader.ReadHeader(header);
        backupDateTime = header.BackupDateTime;
        backupDescription = header.Description;
        backupTables = header.TableNames;
        backup.CloseFile();
        return true;
    } catch (...) {
        // The reason is dropped: unlike Backup and Restore, nothing is logged here.
        return false;
    }
}

// ---- restore ----

namespace {

// Copies one stream of the backup into the file the restored table is staged
// under, complete, or raises. It is made durable with the other staged files
// before any table is exchanged (TRestoredTables::ReplaceAll), so that the
// disk writes them while the next ones are copied.
void RestoreFile(TDataDirectory& directory, TRestoredTables& restored, TEngineFile& backup,
                 const std::string& tableName, const std::string& extension, const TBackupFileEntry& entry,
                 pCopyFileCallback progress, const std::function<void(const std::string&)>& log,
                 const char* text) {
    // The first call for a table also writes its journal, so the journal is there before any
    // staged file is created.
    const std::string staging = restored.StageFile(tableName, extension);
    log("Restoring table " + tableName + text + std::to_string(entry.FileSize) + " bytes");
    TEngineFile target;
    target.SetInMemory(directory.InMemory());
    target.SetFileName(staging);
    target.SetExclusive(true);
    target.CreateFile();
    try {
        // Progress names the live file, not the staged one, since BackupStep makes its label from
        // this name.
        TBackupProgressTarget progressTarget{&directory, restored.TableFileName(tableName, extension)};
        // The streams lie back to back in the backup, so the copy is bounded by the recorded size
        // of this one.
        target.CopyFrom(backup, int64_t(entry.FileSize), &progressTarget, progress, directory.ProgressPercent());
    } catch (...) {
        // The incomplete file is only closed here. Its table is still in the building stage, so
        // the TRestoredTables destructor deletes it.
        target.CloseFile();
        throw;
    }
    target.CloseFile();
}

// A restored table must open with its header checks before it may take the
// live table's place: a backup damaged in its stored bytes fails the restore.
// An encrypted table whose password the session does not know is checked as
// far as its open goes without it.
void CheckRestoredTable(TDataDirectory& directory, const std::string& stagedName, const std::string& tableName) {
    TDataTable* table = nullptr;
    try {
        table = &directory.OpenDataTable(stagedName, tableName, {.IsExclusive = true});
    } catch (const EQuarryEngineError& e) {
        // The open raised, so table is still null and there is nothing to close. Any other error
        // code fails the restore.
        if (e.ErrorCode == QUARRY_NOTSUFFTABLERIGHTS) return;
        throw;
    }
    // Closed at once, because the exclusive open must not still hold the staged files when
    // ReplaceAll syncs and exchanges them.
    directory.CloseDataTable(*table, {});
}

}  // namespace

// Reads the backup once from front to back, stages each wanted table beside the live ones, checks
// it, and exchanges them all at the end. An error before ReplaceAll therefore leaves the live
// tables as they were. As in Backup, local errors are logged and returned as false.
bool TDataDirectory::Restore(const std::string& backupName, const std::vector<std::string>& backupTables,
                             bool sendProgress, bool sendLog) {
    if (IsRemote()) return RemoteRestore(backupName, backupTables, sendProgress, sendLog);
    const std::string databaseName = ProperDataDirectoryName();
    bool transLocked = false;
    bool writeLocked = false;
    // Declared outside the try block so that the handler can close it.
    TEngineFile backup;
    try {
        CheckTransaction();
        BackupLog("Restore of database " + databaseName + " started at " + NowText());
        FLocks->TransLockDataDirectory();
        transLocked = true;
        backup.SetFileName(backupName);
        backup.SetExclusive(true);
        backup.SetReadOnly(true);
        // Opened before the write lock is taken, so a backup that cannot be opened fails without
        // that lock.
        backup.OpenFile();
        BackupLog("Backup file " + backupName + " read");
        FLocks->TransWriteLockDataDirectory();
        writeLocked = true;
        {
            TDataEngine& engine = DataEngine();
            const auto log = [this](const std::string& message) { BackupLog(message); };
            TBackupReader reader(engine, backup, backupName, databaseName);
            TBackupHeader header;
            reader.ReadHeader(header);
            std::vector<std::string> listed;
            // Reduced to the same key form that Backup stores, so names with a path, data
            // extension or surrounding spaces still match.
            for (const std::string& name : backupTables) listed.push_back(BackupTableKey(name, engine.DataExtension()));
            // Lives inside this block so that its destructor, which deletes tables still staged,
            // runs before either lock is released, after an error as well.
            TRestoredTables restored(*this);
            for (size_t i = 0; i < header.TableNames.size(); ++i) {
                TBackupFileEntry data, index, blob;
                uint32_t blobFieldCount = 0;
                std::string tableName;
                const bool first = reader.ReadDataFileEntry(i, data, blobFieldCount, tableName);
                bool isListed = false;
                // A listed name that the backup does not hold matches nothing and raises no error.
                // With an empty list every table is skipped and ReplaceAll has nothing to do.
                for (const std::string& key : listed)
                    if (os::CompareNames(key, tableName) == 0) {
                        isListed = true;
                        break;
                    }
                if (!isListed || !first) {
                    // A skipped table must still be read past entry by entry: each stream's size
                    // is known only from the entry in front of it, and the next table starts where
                    // the last stream ends.
                    backup.SkipFrom(backup, int64_t(data.FileSize));
                    reader.ReadIndexFileEntry(index);
                    backup.SkipFrom(backup, int64_t(index.FileSize));
                    if (blobFieldCount > 0) {
                        reader.ReadBlobFileEntry(blob);
                        backup.SkipFrom(backup, int64_t(blob.FileSize));
                    }
                    continue;
                }
                BackupLog("Starting restore of table " + tableName);
                RestoreFile(*this, restored, backup, tableName, engine.DataExtension(), data,
                            &TDataDirectory::BackupCopyProgress, log, " (data) ");
                reader.ReadIndexFileEntry(index);
                RestoreFile(*this, restored, backup, tableName, engine.IndexExtension(), index,
                            &TDataDirectory::BackupCopyProgress, log, " (indexes) ");
                // With a count of 0 no BLOB entry was written, and reading one here would consume
                // the next table's data entry.
                if (blobFieldCount > 0) {
                    reader.ReadBlobFileEntry(blob);
                    RestoreFile(*this, restored, backup, tableName, engine.BlobExtension(), blob,
                                &TDataDirectory::BackupCopyProgress, log, " (BLOBs) ");
                }
                CheckRestoredTable(*this, restored.StagedTableName(tableName), tableName);
                BackupLog("Restore of table " + tableName + " completed");
            }
            // The first point at which live tables change; it needs every wanted table staged and
            // the write lock held.
            restored.ReplaceAll();
        }
        // The locks go in the reverse order of their taking, each flag being cleared before its
        // unlock call.
        writeLocked = false;
        FLocks->TransWriteUnlockDataDirectory();
        backup.CloseFile();
        BackupLog("Restore of database " + databaseName + " completed at " + NowText());
        transLocked = false;
        FLocks->TransUnlockDataDirectory();
        return true;
    } catch (...) {
        const std::string message = CurrentMessage();
        try {
            // Each unlock has its own try block, so a failure to release the write lock does not
            // keep the transaction lock from being released.
            if (writeLocked) FLocks->TransWriteUnlockDataDirectory();
        } catch (...) {
        }
        try {
            if (transLocked) FLocks->TransUnlockDataDirectory();
        } catch (...) {
        }
        backup.CloseFile();
        BackupLog("Error during restore of database " + databaseName + " - " + message);
        return false;
    }
}

namespace {

// The staged file of a table from a file kept elsewhere: moved when it can
// be, else copied.
void StageFrom(TDataDirectory& directory, const std::string& source, const std::string& staging) {
    // After a successful rename the source is gone, while a copy leaves it in place, so callers
    // cannot count on either. A directory in memory always takes the copy, as a rename on disk
    // cannot bring a file into it.
    if (!directory.InMemory() && os::FileSystem().Rename(source, staging, false)) return;
    TEngineFile from;
    // The source lies on disk even when the directory itself is in memory.
    from.SetInMemory(false);
    from.SetFileName(source);
    from.SetExclusive(true);
    from.SetReadOnly(true);
    from.OpenFile();
    try {
        from.CopyToFile(staging, 0, nullptr, nullptr, 0);
    } catch (...) {
        from.CloseFile();
        throw;
    }
    from.CloseFile();
}

}  // namespace

// Stages the given files and exchanges them as one set. Files with the same base name belong to
// one table: "in/orders" with the data and the index extension become two staged files of the
// table orders. Unlike Restore, errors reach the caller.
void TDataDirectory::ReplaceTablesFrom(const std::vector<std::string>& files) {
    if (IsRemote()) {
        TErrorContext context;
        context.DatabaseName = ProperDataDirectoryName();
        DataEngine().RaiseError(QUARRY_OSEACCES, context);
    }
    CheckTransaction();
    FLocks->TransLockDataDirectory();
    // Guards and staged tables are destroyed in reverse order: leftover staged files are deleted
    // first, then the write lock is released, then this one.
    rtl::TFinally transUnlock{[&] { FLocks->TransUnlockDataDirectory(); }};
    FLocks->TransWriteLockDataDirectory();
    rtl::TFinally writeUnlock{[&] { FLocks->TransWriteUnlockDataDirectory(); }};
    TDataEngine& engine = DataEngine();
    TRestoredTables restored(*this);
    for (const std::string& path : files) {
        const std::string name = ExtractFileName(path);
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        const std::string table = name.substr(0, dot);
        // Needed because StageFile takes any extension other than data or index for the BLOB file,
        // so a stray file would be staged as a table's BLOBs.
        if (os::CompareNames(extension, engine.DataExtension()) != 0 &&
            os::CompareNames(extension, engine.IndexExtension()) != 0 &&
            os::CompareNames(extension, engine.BlobExtension()) != 0) {
            TErrorContext context;
            context.TableName = path;
            engine.RaiseError(QUARRY_OSEACCES, context);
        }
        // Checked before the name is used to build file names in the directory.
        CheckTableName(table);
        // StageFile runs first, as the argument, so the table's journal exists before the file is
        // moved or copied in.
        StageFrom(*this, path, restored.StageFile(table, extension));
    }
    // Reached only when every file has been staged; an error on one of them leaves all the live
    // tables unchanged.
    restored.ReplaceAll();
}

}  // namespace quarry
