/*
 * Gathers the folders and settings paths of one process, in an order that matters: both ini paths
 * must be filled in before the ini is opened, and the ini must be open before the data folder can
 * be resolved from it.
 */
#include "keelbox/KeelboxPlaces.h"

#include <cstdlib>

#include "app/rules/Places.h"
#include "app/rules/Settings.h"

namespace keelbox {

namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string UserIniFileFor(const penwick::TPlaces& places) {
    // Below PENWICK_HOME every program's settings share its config folder.
    const std::string home = Env("PENWICK_HOME");
    // A relative PENWICK_HOME is ignored here and the user's own config folder is used.
    // ConfigFolder is joined as it stands, so it must end with "/".
    if (!home.empty() && home[0] == '/') return places.ConfigFolder + "keelbox.ini";
    return ui::UserConfigFolder() + "/keelbox/keelbox.ini";
}

}  // namespace

std::string ResolveDataFolder(const std::vector<std::string>& args, const ui::TIniFile& ini,
                              const std::string& registerDataFolder) {
    // An empty first argument counts as none, and the search goes on with the ini.
    if (!args.empty() && !args[0].empty()) return penwick::WithDelimiter(args[0]);
    const std::string data = ini.ReadString("General", "Data", "");
    if (!data.empty()) return penwick::WithDelimiter(data);
    return penwick::WithDelimiter(registerDataFolder);
}

TKeelboxPlaces CurrentKeelboxPlaces(const std::vector<std::string>& args) {
    const penwick::TPlaces places = penwick::CurrentPlaces();
    TKeelboxPlaces p;
    p.AppFolder = penwick::WithDelimiter(ui::ProgramFolder());
    p.BackupFolder = places.BackupFolder;
    p.PrivateFolder = places.PrivateFolder;
    p.UserIniFile = UserIniFileFor(places);
    p.FallbackIniFile = p.AppFolder + "keelbox.ini";
    const auto ini = OpenKeelboxIni(p);
    const auto registerStore = penwick::OpenSettingsStore();
    p.DataFolder = ResolveDataFolder(args, *ini, penwick::ReadDataFolder(*registerStore, places));
    return p;
}

std::unique_ptr<ui::TIniFile> OpenKeelboxIni(const TKeelboxPlaces& places) {
    return std::make_unique<ui::TFallbackIniFile>(places.UserIniFile, places.FallbackIniFile);
}

}  // namespace keelbox
