/*
 * Turns environment values into the folder and file paths the program writes to. CurrentPlaces
 * reads the variables and hands them to PlacesFor, which builds the paths from its arguments
 * alone; no folder is created or checked here. Paths are joined by plain concatenation, so a base
 * folder passes through WithDelimiter before a name is appended.
 */
#include "app/rules/Places.h"

#include <cstdlib>

#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A lone "/" survives the size check, so the root folder does not turn into an empty path.
std::string WithoutDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An XDG base folder: the variable when it is an absolute path, else HOME + fallback.
std::string BaseFolder(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && value[0] == '/') return WithoutDelimiter(value);
    return WithoutDelimiter(home.empty() ? std::string("/") : home) + fallback;
}

}  // namespace

// An empty path becomes "/"; "/srv//" becomes "/srv/".
std::string WithDelimiter(const std::string& path) {
    std::string p = WithoutDelimiter(path);
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

TPlaces PlacesFor(const std::string& penwickHome, const std::string& dataHome, const std::string& cacheHome,
                  const std::string& configHome, const std::string& home) {
    std::string data, cache, config;
    // A relative PENWICK_HOME is passed over like an unset one. With "/opt/pw" the settings file
    // is /opt/pw/config/penwick.ini: this branch adds no "penwick/" level, unlike the one below.
    if (!penwickHome.empty() && penwickHome[0] == '/') {
        const std::string root = WithDelimiter(penwickHome);
        data = root;  // data/ and backup/ directly below it
        cache = root + "cache/";
        config = root + "config/";
    } else {
        data = WithDelimiter(BaseFolder(dataHome, home, "/.local/share")) + "penwick/";
        cache = WithDelimiter(BaseFolder(cacheHome, home, "/.cache")) + "penwick/";
        config = WithDelimiter(BaseFolder(configHome, home, "/.config")) + "penwick/";
    }
    TPlaces p;
    p.DataFolder = data + "data/";
    p.BackupFolder = data + "backup/";
    p.PrivateFolder = cache;
    p.ConfigFolder = config;
    p.SettingsFile = config + "penwick.ini";
    p.FilterFile = config + "filter.txt";
    p.UserInstallFile = config + "install.ini";
    return p;
}

std::string ExeDir() { return WithDelimiter(ui::ProgramFolder()); }

TPlaces CurrentPlaces() {
    return PlacesFor(Env("PENWICK_HOME"), Env("XDG_DATA_HOME"), Env("XDG_CACHE_HOME"), Env("XDG_CONFIG_HOME"),
                     Env("HOME"));
}

}  // namespace penwick
