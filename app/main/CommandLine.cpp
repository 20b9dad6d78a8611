/*
 * Tells a folder from the repair switch by parameter count and position alone, so the pair "-r"
 * "-r" gives a folder named "-r" with repair on.
 */
#include "app/main/CommandLine.h"

namespace penwick {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    constexpr const char* kRepair = "-r";
    TCommandLine line;
    if (args.size() == 1) {
        if (args[0] == kRepair) line.Repair = true;
        else line.DataFolder = args[0];
    } else if (args.size() == 2) {
        if (args[0] == kRepair) {
            line.DataFolder = args[1];
            line.Repair = true;
        } else {
            line.DataFolder = args[0];
            line.Repair = args[1] == kRepair;
        }
    }
    return line;
}

}  // namespace penwick
