#pragma once
// The limiting of a check template's "Data" query to the checks the user
// ticked. The query holds five lines before its selection and two after it;
// the keys go in as
//     WHERE ((Register.RegisterID = 'A')      at line 5 for the first key,
//     OR (Register.RegisterID = 'k')          at line 6 for every further key,
//     )                                       before the last two lines,
// so that further keys appear in the reverse order of keys. A query with
// fewer than seven lines cannot take the lines: rtl::Exception with
// CheckQueryLayoutError, and the lines stay as they were. Whether the
// result reads as SQL is for the caller to check (it prepares the query).
#include <string>
#include <vector>

namespace penwick {

inline constexpr const char* CheckQueryLayoutError =
    "The query of this check template cannot be limited to the selected checks: it must hold five lines "
    "before its selection and two after it.";

// keys: at least one, in the order of the check list.
void RestrictCheckQuery(std::vector<std::string>& sql, const std::vector<std::string>& keys);

// The check query of the dialog's list (one line).
std::string CheckListSql();

// "* * ... *": 54 asterisks separated by single blanks, written after the
// amount in words so that the words line is filled to its end.
inline constexpr const char* AmountWordsFiller =
    "* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *";

}  // namespace penwick
