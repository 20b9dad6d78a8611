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
// - CompleteRestore carries the data folder's other files (the key file, the
//   files of tables the backup does not hold) over, and swaps the folders by
//   renames: "<data>.restoring" is renamed "<data>.restored" once complete, the
//   data folder "<data>.replaced", the restored folder takes the data folder's
//   name, the replaced one's subfolders and links move into it, and the
//   replaced one is removed. A failure raises ERestoreSwapFailed
//   naming the folder that holds the old tables and the one with the restored.
// - RecoverInterruptedRestore (run at start, and before every restore) finishes
//   or undoes a restore that was killed: a data folder that is missing comes
//   back from "<data>.restored" or else "<data>.replaced"; leftovers beside a
//   data folder that exists are removed, after the subfolders and links of a
//   "<data>.replaced" moved into it. So a kill at any point leaves a data
//   folder that opens whole: the old tables or the restored ones.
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

// Writes a new archive archiveName holding every table file of dataFolder.
void WriteBackup(const std::string& dataFolder, const std::string& archiveName, const TPercentEvent& progress = {});

class ERestoreRefused : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
// Each named table of folder opens with the session's passwords and passes
// the engine's verify; else ERestoreRefused "The table "<t>"<whose> is damaged."
// or "... does not open: <why>". whose: e.g. " of the backup", or "".
void VerifyStagedTables(quarry::TQuarrySession& session, const std::string& folder,
                        const std::vector<std::string>& tables, const std::string& whose);

class ERestoreSwapFailed : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

struct TPreparedRestore {
    std::string DataFolder;     // as given, with a trailing "/"
    std::string StagingFolder;  // "<data>.restoring/"
    std::vector<std::string> Files;  // the names extracted
};

// askPassword: asked for an encrypted entry (false: skip it, which refuses the
// restore); may be empty.
TPreparedRestore PrepareRestore(const std::string& archiveName, const std::string& dataFolder,
                                quarry::TQuarrySession& session, const TPercentEvent& progress = {},
                                const std::function<bool(std::string& password)>& askPassword = {});
// The caller's databases on the data folder must be closed.
void CompleteRestore(const TPreparedRestore& prepared);
// Drops a prepared restore that will not be completed.
void AbandonRestore(const TPreparedRestore& prepared);
void RecoverInterruptedRestore(const std::string& dataFolder);

// The folders of the restore beside a data folder ("<data>" + suffix + "/").
std::string RestoreSideFolder(const std::string& dataFolder, const char* suffix);

}  // namespace penwick
