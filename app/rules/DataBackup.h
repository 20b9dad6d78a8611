#pragma once
// The rules of the register's backups, shared by the register program and the
// data maintenance program: what a backup holds, how it is named, how it is
// written, and the restore that never leaves a half-restored data folder.
//
// A backup is a ZIP archive of every table file (*.dat, *.idx, *.blb) of the
// data folder, stored under bare names; the lock file, the key file and
// subfolders are not part of it.
//
// A restore runs in two steps, so that the caller can close its own database
// in between:
// - PrepareRestore checks the archive (a directory the archive had to rebuild,
//   an entry that is not a bare table file name, or an entry that fails to
//   extract refuses it), extracts it into a fresh folder beside the data folder
//   ("<data>.restoring"), and opens and verifies every table there with the
//   session's passwords. Any failure removes that folder and raises
//   ERestoreRefused; the data folder is not touched.
// - CompleteRestore puts the verified tables in place inside the data folder
//   through the engine (TDataDirectory::ReplaceTablesFrom): the table files
//   are exchanged under the engine's journals, all or nothing, so that a kill
//   or power cut leaves every table old or every one restored (the next open
//   settles them). The data folder itself is never renamed or replaced: a
//   link, a mount point, its mode and owner, the key file, the tables the
//   backup does not hold and every other file stay. A restored file takes the
//   owner, group and mode of the live file it replaces. A failure raises
//   ERestoreSwapFailed; the data folder then holds the old tables.
// - RecoverInterruptedRestore (run at start, and before every restore) clears
//   what a killed restore left beside the data folder: the staging folder,
//   and the side folders of earlier versions' folder swaps (a data folder
//   that is missing comes back from "<data>.restored" or else
//   "<data>.replaced", whose subfolders and links move into it), and the
//   exchanges of table files it left inside the folder (every table of a
//   restore old or every one restored, as the engine's journals say), so that
//   the folder's tables are all whole before anything lists them. A backup
//   settles them too, under its lock, and refuses when one stays unsettled.
//
// Threads: the caller's thread; one backup or restore of a folder at a time.
// Errors: as said; writing a backup raises the archive's exceptions.
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace quarry {
class TQuarrySession;
}

namespace penwick {

// "*.dat", "*.idx", "*.blb".
const std::vector<std::string>& TableFileMasks();
// A bare name (no folder) that one of the masks takes, in any letter case.
bool IsTableFileName(const std::string& name);

// folder + "penwick" + yyyymmdd of date + "_" + n + ".zip", n the smallest
// number from 1 with no such file yet.
std::string BackupArchiveName(const std::string& folder, rtl::TDateTime date);

// The overall percentage done, 0 to 100.
using TPercentEvent = std::function<void(double percent)>;

class EBackupBusy : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
// Writes a new archive archiveName holding every table file of dataFolder,
// all of them as they were at one moment: the database's write lock is held
// throughout, so no writer changes a table meanwhile. While another holds a
// table's write lock (longer than the engine's lock wait) nothing is written
// and EBackupBusy says so.
void WriteBackup(const std::string& dataFolder, const std::string& archiveName, const TPercentEvent& progress = {});

// The text the password prompt of a restore shows.
std::string RestorePasswordPrompt(bool wrong);

class ERestoreRefused : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
// Each named table of folder opens with the session's passwords and passes
// the engine's verify; else ERestoreRefused "The table "<t>"<whose> is damaged."
// or "... does not open: <why>". whose: e.g. " of the backup", or "".
// progress: the share of the tables checked so far, 0 to 100.
void VerifyStagedTables(quarry::TQuarrySession& session, const std::string& folder,
                        const std::vector<std::string>& tables, const std::string& whose,
                        const TPercentEvent& progress = {});

class ERestoreSwapFailed : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

struct TPreparedRestore {
    std::string DataFolder;     // as given, with a trailing "/"
    std::string StagingFolder;  // "<data>.restoring/"
    std::vector<std::string> Files;  // the names extracted
};

// askPassword: asked for the password of an encrypted entry, with wrong set
// when the one given last did not open it; false (cancel) refuses the
// restore at once. The password that opened one entry is tried for the next
// before asking. May be empty (an encrypted backup is then refused).
TPreparedRestore PrepareRestore(const std::string& archiveName, const std::string& dataFolder,
                                quarry::TQuarrySession& session, const TPercentEvent& progress = {},
                                const std::function<bool(std::string& password, bool wrong)>& askPassword = {});
// The caller's databases on the data folder must be closed.
void CompleteRestore(const TPreparedRestore& prepared);
// Drops a prepared restore that will not be completed.
void AbandonRestore(const TPreparedRestore& prepared);
void RecoverInterruptedRestore(const std::string& dataFolder);

// The folders of the restore beside a data folder ("<data>" + suffix + "/").
std::string RestoreSideFolder(const std::string& dataFolder, const char* suffix);

}  // namespace penwick
