#pragma once
// How the filter dialog's conditions become SQL. The dialog filters by
// rewriting the SQL text of its query: one line of predicates inserted before
// the query's first GROUP BY or ORDER BY line (else at the end), beginning with
// "WHERE (" or, when the SQL before it already holds the word WHERE outside
// quotes, "AND (". Values never reach the SQL unquoted: a text is quoted by
// QuotedSQLStr (inner quotes doubled) with "%", "_" and "\" escaped in LIKE
// patterns, a number is written in the engine's number form, a date is the
// encoded date in quotes, a Boolean is TRUE or FALSE. Columns come only from
// the offered fields (SelectedFields); a condition naming any other field, or
// a value that does not read as its field's type (a text
// holding a line break included), is dropped. Pure functions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace ui {

enum TwwFilterMatchType { mtStart = 0, mtAnywhere = 1, mtExact = 2, mtRange = 3 };
// An ordinal read from a saved filter: outside 0 to 3 it is the default.
TwwFilterMatchType MatchTypeFromOrdinal(int ordinal, TwwFilterMatchType defaultType);

struct TwwFieldInfo {
    std::string FieldName, DisplayLabel;
    TwwFilterMatchType MatchType = mtStart;
    std::string FilterValue, MinValue, MaxValue;
    bool CaseSensitive = false;
    bool NonMatching = false;
    // The condition exists while its value (or a range bound) is not empty.
    bool HasValue() const;
    // The lower bound of a range: MinValue, or the value when neither bound
    // is given (a saved entry may hold a range with only its value).
    const std::string& RangeFrom() const;
};

// What the filter needs to know of a field of the query.
enum class TFilterFieldKind { String, Integer, Float, Date, Boolean, Other };

struct TFilterField {
    std::string FieldName;
    std::string Column;  // the SQL column; the field name by default
    TFilterFieldKind Kind = TFilterFieldKind::String;
};

// "Name" or "Name=Table.Column" entries of SelectedFields as field name and column.
void SplitSelectedField(const std::string& entry, std::string& fieldName, std::string& column);

// The one routine that quotes text for the SQL: enclosed in single quotes,
// every single quote doubled.
std::string QuotedSQLStr(const std::string& text);
// The text escaped for a LIKE pattern with ESCAPE '\'.
std::string EscapeLikePattern(const std::string& text);

struct TFilterSqlSettings {
    std::string DateFormat = "yyyy-mm-dd";
    // When assigned, gives the text of a date written into the SQL (the dialog quotes it).
    std::function<void(const std::string& fieldName, rtl::TDateTime value, std::string& text)> OnEncodeDateTime;
};

// Reads a value as its field's kind and gives the SQL literal; false with the
// conversion error's text when it does not read.
bool FilterLiteral(TFilterFieldKind kind, const std::string& value, const TFilterSqlSettings& settings,
                   const std::string& fieldName, std::string& literal, std::string& error);

// The predicate of one condition, or "" when it has no value.
// REQUIRES: every value reads (FilterLiteral).
std::string FilterPredicate(const TwwFieldInfo& info, const TFilterField& field, const TFilterSqlSettings& settings);

// Where the line goes: the index of the first line beginning (after blanks, in
// any case) with GROUP BY or ORDER BY, else lines.size().
size_t FilterInsertionPoint(const std::vector<std::string>& lines);
// True when the lines before the point hold the word WHERE outside quotes.
bool HoldsWhere(const std::vector<std::string>& lines, size_t before);

struct TFilterRewrite {
    std::vector<std::string> Lines;  // the new SQL
    std::string InsertedLine;        // "" when no line was inserted
    std::vector<TwwFieldInfo> Kept;  // the conditions that stay
};

// The whole rewrite: removes previousLine when the SQL still holds a line equal
// to it, drops the conditions that do not fit, inserts the new line.
TFilterRewrite RewriteFilterSql(const std::vector<std::string>& lines, const std::string& previousLine,
                                const std::vector<TwwFieldInfo>& conditions, const std::vector<TFilterField>& fields,
                                const TFilterSqlSettings& settings);

}  // namespace ui
