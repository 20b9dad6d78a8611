#pragma once
// The host program's settings file: "Key=Value" lines (blanks around key and
// value trimmed; lines starting with "#", ";" or "[" and lines without "="
// ignored; a later line of a key replaces an earlier one), and the server
// parameters they give. A number that is not a whole number in its key's
// range is reported with its line and key (never the value of a secret) and
// makes the whole file refused. Parsing bounds nothing itself: the caller
// reads at most the file size it accepts.
#include <map>
#include <string>
#include <vector>

#include "engine/server/DatabaseServer.h"

namespace quarry::server {

struct TServerSetting {
    std::string Value;
    int Line = 0;
};
using TServerSettings = std::map<std::string, TServerSetting>;

TServerSettings ParseServerSettings(const std::string& bytes);

// What the settings give beside the server's parameters.
struct THostSettings {
    TDataServerParams Params;
    bool AdminServer = false;    // open the administration port too
    std::string DefaultPassword;
    std::string PortFile;        // receives the bound ports at each start of the main listener
};

// The parameters the settings give (defaults for absent or empty keys);
// false with one line per refused number in errors.
bool HostSettingsFrom(const TServerSettings& settings, THostSettings& host, std::vector<std::string>& errors);

}  // namespace quarry::server
