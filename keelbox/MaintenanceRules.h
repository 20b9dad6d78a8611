#pragma once
// The rules of keelbox's commands that need no window: the names of its
// backups, the grouping of a folder's table files into whole tables, the
// texts of its boxes, and the number form of the archive listing. Pure except
// where a folder is read.
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace keelbox {

// folder + "/" + "data" + mmddyyyy of date + "_" + n + ".zip", n the smallest
// number from 1 with no such file yet (a trailing "/" of folder is not doubled).
std::string KeelboxBackupName(const std::string& folder, rtl::TDateTime date);

// The table files of a folder, one entry per table: its regular files (not
// links) with a bare table file name, grouped by the name before the
// extension without regard to case, in name order.
struct TTableFiles {
    std::string Table;               // lower case
    std::vector<std::string> Files;  // names as found, data file first
    bool HasDataFile() const;
};
std::vector<TTableFiles> TableFilesIn(const std::string& folder);

// "1 234 567": the digits grouped by threes with blanks; "" for 0, as the
// listing's number form gives.
std::string GroupedNumber(int64_t value);

// '"a.dat", "a.idx" and "a.blb"'.
std::string QuotedList(const std::vector<std::string>& names);

// Texts of the dialog.
std::string RunningWarning();
std::string MissingTablesText(const std::string& dataFolder);
std::string CopyQuestion();
std::string CopyFinished(const std::string& sourceFolder, const std::string& dataFolder);
std::string AboutText();
constexpr const char* RestoreQuestion =
    "Restoring will overwrite your entire database with your backup Database.  Continue?";
constexpr const char* RepairFinished = "Finished Repairing Data Files.";
constexpr const char* RegisterProgramName = "penwick.exe";

}  // namespace keelbox
