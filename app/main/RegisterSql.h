#pragma once
// The register view's texts and rules that need no database or screen: the
// register query's lines, the sort order text and the ORDER BY line made
// from it, the title-click sort, the title images, the export filter and the
// footer layout. Pure.
//
// Sort order text: items separated by ";", each a column, "=", blanks and
// ASC or DESC; double quotation marks are ignored. Only the register's known
// sort columns (the seven of the title click and Register.RegisterID) with
// ASC or DESC reach the ORDER BY line: the sort order text comes from the
// settings file, so any other item makes the whole sort order text fall back to
// the default order rather than put text of its own into the SQL.
#include <optional>
#include <string>
#include <vector>

namespace penwick {

// The default sort order text: the register's own order by key.
constexpr const char* DefaultSortSpec = "Register.RegisterID= ASC";

// The register query's fourteen lines; the last is its ORDER BY line as stored.
const std::vector<std::string>& RegisterQueryLines();

struct TSortItem {
    std::string Column;     // as the known column is spelled ("Register.TransDate")
    bool Descending = false;
    bool operator==(const TSortItem&) const = default;
};

// The items of a sort order text; nullopt when it is not empty and any item is
// not a known column with ASC or DESC. An empty sort order text gives no items.
std::optional<std::vector<TSortItem>> ParseSortSpec(const std::string& spec);

// The sort order text that takes effect: spec itself when it parses, else the default.
std::string EffectiveSortSpec(const std::string& spec);

// "ORDER BY c d, c d" of a sort order text that parses; the default order's
// line for one that does not; "" for an empty one (the query keeps its line).
std::string OrderByLine(const std::string& spec);

// Whether the move commands are enabled under this sort order text: an empty
// one or exactly the default one.
bool MoveCommandsAllowed(const std::string& spec);

// Hints of the move buttons, enabled and disabled.
struct TMoveHints {
    std::string Up, Down;
};
TMoveHints MoveHints(bool enabled);

// Title click: the column of a title field and its two ORDER BY lines.
struct TTitleSort {
    std::string Column;  // "Register.TransDate"
    std::string Ascending() const { return "ORDER BY " + Column + " ASC"; }
    std::string Descending() const { return "ORDER BY " + Column + " DESC"; }
};
// The seven title fields that sort; nullopt for any other field.
std::optional<TTitleSort> TitleSortOf(const std::string& fieldName);

struct TTitleClickResult {
    std::string OrderLine;  // the query's new last line
    std::string SortSpec;   // the new sort order text: the item in double quotation marks
};
// What a click on the title of fieldName does when the query's last line is
// lastLine: descending when it is exactly the ascending line, else ascending;
// nullopt for a field that does not sort.
std::optional<TTitleClickResult> TitleClick(const std::string& fieldName, const std::string& lastLine);

// The title image of fieldName (0..14) or nullopt when the title keeps its image:
// for a sort order text of several items the position and direction of the
// first item naming the field (items after the seventh show none); otherwise,
// for the seven title fields, 0 ascending, 1 descending, 14 not sorted.
std::optional<int> TitleImageIndex(const std::string& sortSpec, const std::string& lastLine,
                                   const std::string& fieldName);

// Whether the grid's export writes the column of this field.
bool ExportsField(const std::string& fieldName);

// Each footer label's width in a footer of that width.
constexpr int FooterLabelWidth(int footerWidth) { return footerWidth / 3; }

}  // namespace penwick
