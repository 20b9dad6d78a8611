#pragma once
// The sort dialog's and the search window's texts, without a window.
//
// Sort order text: items separated by ";", each a register query column,
// "=", a blank and ASC or DESC ("Register.TransDate= DESC"); the dialog
// writes each item in double quotes (a comma text) and readers drop every
// double quote. "Register.RegisterID= ASC" stands for no chosen order. The
// dialog shows an item as the column's shown name followed by "= Ascending"
// or "= Descending" ("Date= Descending").
//
// Search parameters: the eight texts the search query matches with LIKE.
// Pure functions (the search reads the process's date format); thread-safe.
#include <string>
#include <vector>

#include "platform/rtl/FormatSettings.h"

namespace penwick {

constexpr const char* NoSortSpec = "Register.RegisterID= ASC";

struct TSortColumn {
    const char* Shown;   // "Date"
    const char* Column;  // "Register.TransDate"
};
// The seven sortable columns, in the order OK tests them.
const std::vector<TSortColumn>& SortColumns();

// The "Sort Order" items of a sort order text (none for the default one).
std::vector<std::string> SortItemsOfSpec(const std::string& spec);
// The sort order text of "Sort Order" items; the default one when there are none.
std::string SpecOfSortItems(const std::vector<std::string>& items);
// The shown name an item begins with ("Date" of "Date= Descending").
std::string SortItemName(const std::string& item);
// "Date= Ascending" or "Date= Descending".
std::string SortItem(const std::string& shownName, bool descending);

struct TSearchParams {
    std::string sPayee, sPayType, sMemo, sDesc, sAmount, sCheckNo, sDate, sCleared;
    bool operator==(const TSearchParams&) const = default;
};
// Every parameter "%" for an empty text; else words upper-cased in "%"
// signs, amounts and check numbers as typed in "%" signs (a decimal number
// typed for an amount as the engine writes amounts, see AmountSearchText), and a whole date
// in the user's format (day, month and year) as the engine writes dates,
// "yyyy-mm-dd"; any other text is matched as text.
// Typed "%", "_" and the escape character are matched as themselves: the
// search's LIKE tests name SearchLikeEscape as their ESCAPE character.
TSearchParams SearchParamsFor(const std::string& typed, const rtl::TFormatSettings& settings);
inline constexpr char SearchLikeEscape = '\\';
// A typed decimal number with a fraction in the engine's text of amounts:
// "." as separator, the fraction's trailing zeros dropped ("0.00" is "0",
// "12.50" is "12.5"); any other text unchanged.
std::string AmountSearchText(const std::string& text, char decimalSeparator);
// The text with "%", "_" and SearchLikeEscape each preceded by SearchLikeEscape.
std::string LikeLiteral(const std::string& text);

// The query filter of the file for the view: "All", "Uncleared" or "Cleared".
enum class TSearchView { All, Uncleared, Cleared };
std::string SearchFilter(const std::string& fileID, TSearchView view);

}  // namespace penwick
