#pragma once
// The main window's commands that keep the data safe: the backup (File,
// "&Backup Database..."), the automatic backup when the window closes, the
// restore ("&Restore Database...") and the repair ("Repair &Database", and the
// "-r" switch at start). Each shows the progress window while it works and
// keeps the recurring timer stopped throughout; the rules of the archives are
// DataBackup.h's, those of the repair DatabaseRepair.h's.
//
// After a failure the program stays usable: the user, file, recurring and due
// tables are open again on the current user and file (except after the
// automatic backup, which closes them for good), and the error says what
// happened. A refused restore leaves the data folder as it was.
//
// Main thread only; message boxes and file dialogs through ui::IDialogs.
// Errors: a failed backup raises rtl::Exception with the reason (shown by the
// caller's guard); the restore shows its own messages; the repair raises the
// engine's error after putting the tables back.
#include <functional>
#include <string>

namespace ui {
class TIniFile;
}

namespace penwick {

class IRegisterHost;
struct TPlaces;

// The backup command. store: the settings (General\Backup read and, after a
// backup, written). True when a backup was written (the user is told where);
// false when cancelled.
bool BackupDatabaseCommand(IRegisterHost& host, ui::TIniFile& store, const TPlaces& places);

// The automatic backup at close: a new archive in the folder of the last
// backup, named as the backup command proposes. The tables stay closed.
// Returns the archive's name.
std::string AutomaticBackup(IRegisterHost& host, ui::TIniFile& store, const TPlaces& places);

// The restore command. reload: the main window's Load (reconnect, upgrade,
// login, file choice), run after the folders were swapped, or after a swap
// that failed. True when the data folder now holds the backup's tables.
bool RestoreDatabaseCommand(IRegisterHost& host, const std::function<void()>& reload);

// Where the repair finds the database when it is not connected yet (the "-r"
// switch runs before Load).
struct TRepairPlace {
    std::string DataFolder, TablePassword, PrivateFolder;
};

// The repair command. False when the data folder is missing (after saying so).
bool RepairDatabaseCommand(IRegisterHost& host, const TRepairPlace& place);

// Texts of the commands.
constexpr const char* RestoreQuestion =
    "Restoring will overwrite your entire database with your backup Database.  Continue?";
constexpr const char* RestoreFinished = "Finished restoring database.";
constexpr const char* DatabaseMissing = "Database is missing in ";

}  // namespace penwick
