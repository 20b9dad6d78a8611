#pragma once
// The SQL texts of the main window's direct row changes: the delete of one
// transaction and the Select mark set or cleared on a whole register file.
// Every key is quoted by ui::QuotedSQLStr. Pure.
#include <string>

namespace penwick {

std::string DeleteTransactionSql(const std::string& registerID);
std::string SetSelectOnFileSql(const std::string& fileID, bool select);

}  // namespace penwick
