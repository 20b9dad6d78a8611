/*
 * Splices selected register keys into a template query held as separate lines, and supplies the
 * fixed SQL text that lists checks; the two functions share no state, and neither runs a query.
 */
#include "app/output/CheckRestriction.h"

#include "app/rules/AppSql.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

void RestrictCheckQuery(std::vector<std::string>& sql, const std::vector<std::string>& keys) {
    if (sql.size() < 7) throw rtl::Exception(CheckQueryLayoutError);
    std::vector<std::string> lines = sql;
    for (const std::string& key : keys) {
        // The query itself shows whether a key went in: the first insertion leaves its WHERE at
        // index 5, so later keys take the other branch. Keys A, B, C end up as A, C, B.
        if (lines[5].find("WHERE ((Register.RegisterID =") == std::string::npos)
            lines.insert(lines.begin() + 5, "WHERE ((Register.RegisterID = " + SqlQuoted(key) + ")");
        else
            lines.insert(lines.begin() + 6, "OR (Register.RegisterID = " + SqlQuoted(key) + ")");
    }
    lines.insert(lines.end() - 2, ")");
    // All insertions work on a copy, so an exception among them leaves the caller's lines
    // untouched.
    sql.swap(lines);
}

std::string CheckListSql() {
    return "SELECT Register.RegisterID,Register.FileID, Paytype.PayType, Register.TransDate, "
           "Register.CheckNo,Payee.Payee,Register.Amount,Register.Print FROM Register LEFT OUTER JOIN PayType ON "
           "(Register.PayTypeID = Paytype.PayTypeID) LEFT OUTER JOIN Payee ON (Payee.PayeeID = Register.PayeeID) "
           "LEFT OUTER JOIN Memo ON (Memo.MemoID = Register.MemoID), File WHERE Register.FileID = :FileID AND "
           "Register.FileID = File.FileID AND Paytype.Paytype = 'Check' AND Register.CheckNo <> Null GROUP BY "
           "Register.RegisterID ORDER BY Register.CheckNo";
}

}  // namespace penwick
