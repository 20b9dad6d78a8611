/*
 * Builds the statement texts only and runs nothing; a key enters the text through the quoting
 * call, and the mark is written as True or False.
 */
#include "app/main/RowSql.h"

#include "platform/ui/FilterSql.h"

namespace penwick {

std::string DeleteTransactionSql(const std::string& registerID) {
    return "DELETE FROM REGISTER\nWHERE REGISTER.RegisterID = " + ui::QuotedSQLStr(registerID);
}

std::string SetSelectOnFileSql(const std::string& fileID, bool select) {
    return std::string("UPDATE REGISTER\nSET REGISTER.Select = ") + (select ? "True" : "False") +
           "\nWHERE REGISTER.FileID = " + ui::QuotedSQLStr(fileID);
}

}  // namespace penwick
