#pragma once
// The saved-filter file ("filter.txt"): entries one after the other, each a
// name line, one line per condition with eight TAB-separated fields
// (FieldName, DisplayLabel, MatchType as a decimal ordinal, FilterValue,
// MinValue, MaxValue, CaseSensitive and NonMatching as "True"/"False"; a line
// of seven fields reads with NonMatching false), and the delimiter line.
// Lines end with CR LF; the file is read and written whole in the ANSI code
// page (a UTF-8 byte-order mark is honoured on reading).
//
// The file comes from outside: reading bounds it (size, lines, line length,
// conditions per entry) and a condition line that does not fit is refused
// with EFilterFileError naming the line, before anything is changed.
// Pure functions apart from the file reads and writes.
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/ui/FilterSql.h"

namespace penwick {

class EFilterFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

constexpr size_t MaxFilterFileBytes = 1 << 20;
constexpr size_t MaxFilterLineBytes = 4096;
constexpr size_t MaxFilterLines = 20000;
constexpr size_t MaxConditionsPerFilter = 64;

// The lines of the file; EFilterFileError when it is larger than the bounds,
// rtl::EFOpenError (the platform's file error) when it cannot be read.
std::vector<std::string> ReadFilterLines(const std::string& path);
// Writes the lines whole (beside the file, then renamed over it).
void WriteFilterLines(const std::string& path, const std::vector<std::string>& lines);

// Index of the first line equal to name (exactly), or -1.
int FindFilterName(const std::vector<std::string>& lines, const std::string& name);
// The names of the entries in file order (empty lines between entries skipped).
std::vector<std::string> FilterNames(const std::vector<std::string>& lines, const std::string& delimiter);
// Removes the entry whose name line is at index: that line and the lines after
// it up to and including the first delimiter line (the last line of a file
// without one stays).
void RemoveFilterEntry(std::vector<std::string>& lines, int index, const std::string& delimiter);

// One condition as its line, and back. ParseConditionLine refuses a line of
// fewer than seven or more than eight fields, a MatchType that is not a whole
// number, and a line longer than the bound, with EFilterFileError. A MatchType
// outside the dialog's types reads as defaultType.
std::string ConditionLine(const ui::TwwFieldInfo& info);
ui::TwwFieldInfo ParseConditionLine(const std::string& line, ui::TwwFilterMatchType defaultType);

// The conditions of the entry whose name line is at index (up to the first
// delimiter line or the end); EFilterFileError for a damaged line or too many.
std::vector<ui::TwwFieldInfo> ParseFilterEntry(const std::vector<std::string>& lines, int index,
                                               const std::string& delimiter, ui::TwwFilterMatchType defaultType);

}  // namespace penwick
