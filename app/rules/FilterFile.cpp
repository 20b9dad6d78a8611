/*
 * Reads, edits and writes the saved filters as a plain vector of lines: ReadFilterLines loads and
 * checks it, the entry functions work on it in memory, and WriteFilterLines puts it back through a
 * temporary file. FindFilterName gives the index that RemoveFilterEntry and ParseFilterEntry take,
 * and its -1 makes them do nothing or return no conditions. ConditionLine and ParseConditionLine
 * turn one condition into its line and back. Callers must pass the same delimiter throughout,
 * since it alone marks where an entry ends.
 */
#include "app/rules/FilterFile.h"

#include <filesystem>

#include "platform/os/FileSystem.h"
#include "platform/rtl/Strings.h"

namespace penwick {

namespace {

constexpr char kTab = '\t';

// Keeps empty fields, so n TABs give n + 1 fields: "a", TAB, TAB, "b" splits into "a", "" and "b",
// and an empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find(kTab, start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// A whole number in decimal, with an optional sign; false for anything else.
bool ParseWholeNumber(const std::string& text, int& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // A sign alone is refused. At most nine digits are taken, so v stays at or below 999999999 and
    // cannot overflow a 32-bit int.
    if (i == text.size() || text.size() - i > 9) return false;
    int v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

std::string Shown(const std::string& line) { return line.size() > 60 ? line.substr(0, 60) + "..." : line; }

}  // namespace

std::vector<std::string> ReadFilterLines(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw rtl::EFOpenError::ForFile(path);
    // The size is checked before loading, so a file found too large is refused without being read
    // into memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw rtl::EFOpenError::ForFile(path);
    if (size > MaxFilterFileBytes)
        throw EFilterFileError("The saved filter file " + path + " is larger than " +
                               std::to_string(MaxFilterFileBytes) + " bytes and is not read.");
    rtl::TStringList list;
    list.LoadFromFile(path);
    if (size_t(list.Count()) > MaxFilterLines)
        throw EFilterFileError("The saved filter file " + path + " has more than " + std::to_string(MaxFilterLines) +
                               " lines and is not read.");
    std::vector<std::string> lines = list.ToVector();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > MaxFilterLineBytes)
            throw EFilterFileError("Line " + std::to_string(i + 1) + " of the saved filter file " + path +
                                   " is longer than " + std::to_string(MaxFilterLineBytes) + " bytes.");
    return lines;
}

void WriteFilterLines(const std::string& path, const std::vector<std::string>& lines) {
    const std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    const std::string temporary = path + ".new";
    rtl::TStringList(lines).SaveToFile(temporary);
    os::TFileSystem& fs = os::FileSystem();
    // Flushes the new contents before the rename, so that the target name does not come to stand
    // for data that is not yet on disk.
    if (auto file = fs.OpenFile(temporary, os::TOpenMode{os::TAccess::ReadWrite})) file->Sync();
    if (!fs.Rename(temporary, path, true)) {
        fs.Remove(temporary);
        throw rtl::EFCreateError::ForFile(path);
    }
    // The rename is a change to the folder, which needs its own flush to survive a crash.
    fs.SyncFolder(target.has_parent_path() ? target.parent_path().string() : std::string("."));
}

int FindFilterName(const std::vector<std::string>& lines, const std::string& name) {
    // Condition lines are compared too, but a well-formed one has six or seven TABs, so a name
    // without TABs cannot match it.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == name) return int(i);
    return -1;
}

std::vector<std::string> FilterNames(const std::vector<std::string>& lines, const std::string& delimiter) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        names.push_back(lines[i++]);
        while (i < lines.size() && lines[i] != delimiter) ++i;
        // Without a closing delimiter i ends one past the size, which the outer loop's condition
        // also stops on.
        ++i;  // past the delimiter
    }
    return names;
}

void RemoveFilterEntry(std::vector<std::string>& lines, int index, const std::string& delimiter) {
    if (index < 0 || size_t(index) >= lines.size()) return;
    size_t end = size_t(index) + 1;
    while (end < lines.size() && lines[end] != delimiter) ++end;
    // For A, c1, delimiter, B with index 0, end goes from 2 to 3 and B becomes the first line.
    if (end < lines.size()) {
        ++end;  // the delimiter goes too
    } else if (end - size_t(index) > 1) {
        // For A, c1, c2 with index 0, end drops from 3 to 2 and c2 remains. A lone name line is
        // removed.
        --end;  // no delimiter: the last line stays
    }
    lines.erase(lines.begin() + index, lines.begin() + long(end));
}

std::string ConditionLine(const ui::TwwFieldInfo& info) {
    auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
    // Values are not escaped, so they must hold no TAB or line break if the line is to read back
    // the same.
    return info.FieldName + kTab + info.DisplayLabel + kTab + std::to_string(int(info.MatchType)) + kTab +
           info.FilterValue + kTab + info.MinValue + kTab + info.MaxValue + kTab + flag(info.CaseSensitive) + kTab +
           flag(info.NonMatching);
}

ui::TwwFieldInfo ParseConditionLine(const std::string& line, ui::TwwFilterMatchType defaultType) {
    if (line.size() > MaxFilterLineBytes)
        throw EFilterFileError("A condition of the saved filter is longer than " + std::to_string(MaxFilterLineBytes) +
                               " bytes.");
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 7 || fields.size() > 8)
        throw EFilterFileError("A condition of the saved filter has " + std::to_string(fields.size()) +
                               " fields where 7 or 8 are expected: \"" + Shown(line) + "\"");
    int matchType = 0;
    if (!ParseWholeNumber(fields[2], matchType))
        throw EFilterFileError("The match type of a saved filter condition is not a whole number: \"" + Shown(line) +
                               "\"");
    ui::TwwFieldInfo info;
    info.FieldName = fields[0];
    info.DisplayLabel = fields[1];
    info.MatchType = ui::MatchTypeFromOrdinal(matchType, defaultType);
    info.FilterValue = fields[3];
    info.MinValue = fields[4];
    info.MaxValue = fields[5];
    // Only the exact text "True" counts; "true" or "1" reads as false without an error.
    info.CaseSensitive = fields[6] == "True";
    info.NonMatching = fields.size() > 7 && fields[7] == "True";
    return info;
}

std::vector<ui::TwwFieldInfo> ParseFilterEntry(const std::vector<std::string>& lines, int index,
                                               const std::string& delimiter, ui::TwwFilterMatchType defaultType) {
    std::vector<ui::TwwFieldInfo> conditions;
    if (index < 0) return conditions;
    for (size_t i = size_t(index) + 1; i < lines.size() && lines[i] != delimiter; ++i) {
        // Tested before adding, so the 64th condition is accepted and a 65th raises.
        if (conditions.size() == MaxConditionsPerFilter)
            throw EFilterFileError("The saved filter \"" + Shown(lines[size_t(index)]) + "\" has more than " +
                                   std::to_string(MaxConditionsPerFilter) + " conditions.");
        conditions.push_back(ParseConditionLine(lines[i], defaultType));
    }
    return conditions;
}

}  // namespace penwick
