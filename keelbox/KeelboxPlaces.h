#pragma once
// Where keelbox works: the program's folder, the data folder it looks after,
// the backup folder its dialogs start in when no other is known, and its
// settings file keelbox.ini (section General: Data read, Backup read and
// written).
//
// The data folder is the first command-line argument when there is one (as
// typed, a "/" appended when missing); else General\Data of keelbox.ini; else
// the register program's own data folder (its setting General\Data, default
// the data folder of Places.h), so that both programs look after the same
// tables. Letter case is kept: file names on Linux are case-sensitive.
//
// keelbox.ini is read from the user's copy ($XDG_CONFIG_HOME/keelbox/, or the
// config folder below PENWICK_HOME) and, when that does not exist, from the
// program's folder, where an installation may preset Data; it is written to
// the user's copy. Reads the environment and the settings files only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/IniFile.h"

namespace keelbox {

struct TKeelboxPlaces {
    std::string AppFolder;     // with a trailing "/"
    std::string DataFolder;    // with a trailing "/"
    std::string BackupFolder;  // the register's backup folder, with a trailing "/"
    std::string PrivateFolder; // the engine's private folder, with a trailing "/"
    std::string UserIniFile, FallbackIniFile;
};

// The data folder by the rule above; args without the program name.
std::string ResolveDataFolder(const std::vector<std::string>& args, const ui::TIniFile& ini,
                              const std::string& registerDataFolder);

// The places of this process for its arguments.
TKeelboxPlaces CurrentKeelboxPlaces(const std::vector<std::string>& args);

// The store of keelbox.ini for the places.
std::unique_ptr<ui::TIniFile> OpenKeelboxIni(const TKeelboxPlaces& places);

}  // namespace keelbox
