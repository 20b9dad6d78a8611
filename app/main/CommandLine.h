#pragma once
// The register program's command line: at most two parameters, a data folder
// and the switch "-r" (exactly that text) that repairs the tables at start.
// One parameter: "-r" repairs, anything else is the data folder as typed.
// Two: "-r" first takes the second as the folder; otherwise the first is the
// folder and "-r" second repairs. Any other number of parameters is ignored.
// Pure.
#include <optional>
#include <string>
#include <vector>

namespace penwick {

struct TCommandLine {
    std::optional<std::string> DataFolder;  // exactly as typed
    bool Repair = false;
    bool operator==(const TCommandLine&) const = default;
};

// args: the parameters after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace penwick
