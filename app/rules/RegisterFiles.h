#pragma once
// Register files of database "PW" apart from their dialogs: the delete of a
// file with everything in it, and the balance the file list stores per file.
// Errors: the engine's (EQuarryEngineError). Main thread.
#include <string>

namespace quarry {
class TQuarryDatabase;
}

namespace penwick {

// Deletes the file's transactions, due and recurring rows and the file row
// itself in one transaction of the database: all or nothing.
void DeleteRegisterFile(quarry::TQuarryDatabase& database, const std::string& fileID);
// The same statements without a transaction of their own (for a caller that
// runs them inside its own).
void DeleteRegisterFileRows(quarry::TQuarryDatabase& database, const std::string& fileID);

// The file name a new or emptied file gets.
constexpr const char* UntitledFileName = "Untitled";

}  // namespace penwick
