/*
 * Deletes a register file by its key, both entry points sharing one helper so that the statements
 * are the same with or without a transaction.
 */
#include "app/rules/RegisterFiles.h"

#include "app/rules/AppSql.h"
#include "app/rules/DatabaseTransaction.h"

namespace penwick {

namespace {

void DeleteFileRows(quarry::TQuarryDatabase& database, const std::string& fileID) {
    const std::string key = SqlQuoted(fileID);
    for (const char* table : {"register", "due", "reoccur"})
        ExecSql(database, "DELETE FROM " + SqlName(table) + "\nWHERE FileID = " + key);
    // The file row goes last, after the rows of the other three tables that refer to it by FileID.
    ExecSql(database, "DELETE FROM " + SqlName("file") + "\nWHERE FileID = " + key);
}

}  // namespace

void DeleteRegisterFile(quarry::TQuarryDatabase& database, const std::string& fileID) {
    InTransaction(database, [&] { DeleteFileRows(database, fileID); });
}

void DeleteRegisterFileRows(quarry::TQuarryDatabase& database, const std::string& fileID) {
    DeleteFileRows(database, fileID);
}

}  // namespace penwick
