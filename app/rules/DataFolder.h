#pragma once
// The data folder of database "PW": whether it holds the application's ten
// tables, and the making of a new one.
//
// A folder that holds none of the tables gets all of them from the schema
// script (SchemaScript.h), encrypted with the installation's table password,
// with the pay types "Check" (the default) and "Void". The tables are made in
// a staging folder inside the data folder and moved into place once they are
// complete, so a killed start leaves either no tables (the staging folder is
// cleared at the next start) or a staging folder marked complete, whose moves
// the next start finishes. A folder that holds some but not all of the tables
// is refused: nothing is added to it.
//
// Errors: rtl::Exception with a text for the user (the partial folder, a
// folder that cannot be made); the engine's errors pass through.
#include <string>
#include <vector>

namespace quarry {
class TQuarrySession;
}

namespace penwick {

struct TDataFolderContents {
    std::vector<std::string> Present, Missing;  // table names, lower case
    bool Complete() const { return Missing.empty(); }
    bool Empty() const { return Present.empty(); }
};

// Which of the ten tables the folder holds (by their data files, any letter case).
TDataFolderContents InspectDataFolder(const std::string& folder);

// Makes the folder's tables when it holds none; true when it made them.
// session: the program's session component (made active); the table password
// is registered with it.
bool PrepareDataFolder(quarry::TQuarrySession& session, const std::string& folder, const std::string& tablePassword);

// The name of the staging folder inside the data folder.
constexpr const char* StagingFolderName = ".penwick-new";

}  // namespace penwick
