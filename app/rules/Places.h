#pragma once
// The writable places of the register program. The program's own files are
// read-only; what it writes lives in the user's folders:
//   data folder     $XDG_DATA_HOME/penwick/data      (default ~/.local/share)
//   backup folder   $XDG_DATA_HOME/penwick/backup
//   private folder  $XDG_CACHE_HOME/penwick          (default ~/.cache; temporary and canned tables)
//   settings        $XDG_CONFIG_HOME/penwick/penwick.ini   (default ~/.config)
//   saved filters   $XDG_CONFIG_HOME/penwick/filter.txt
//   installation    $XDG_CONFIG_HOME/penwick/install.ini, unless the program folder holds one
// PENWICK_HOME (an absolute path) moves all of them under one folder: data,
// backup, cache and config below it. Folders carry a trailing "/" (the
// callers append file names), files none. Reads the environment only.
#include <string>

namespace penwick {

struct TPlaces {
    std::string DataFolder;     // "<...>/penwick/data/"
    std::string BackupFolder;   // "<...>/penwick/backup/"
    std::string PrivateFolder;  // "<cache>/penwick/"
    std::string ConfigFolder;   // "<config>/penwick/"
    std::string SettingsFile;   // ConfigFolder + "penwick.ini"
    std::string FilterFile;     // ConfigFolder + "filter.txt"
    std::string UserInstallFile;  // ConfigFolder + "install.ini"
};

// The places of this process's environment.
TPlaces CurrentPlaces();
// The places for given values of PENWICK_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and HOME ("" stands for unset; a relative XDG value is
// ignored, as the base directory rules say).
TPlaces PlacesFor(const std::string& penwickHome, const std::string& dataHome, const std::string& cacheHome,
                  const std::string& configHome, const std::string& home);

// The program's folder with a trailing "/": read-only files shipped with the
// program (help, stock templates) are found there.
std::string ExeDir();

// The path with exactly one trailing "/".
std::string WithDelimiter(const std::string& path);

}  // namespace penwick
