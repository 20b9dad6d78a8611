/*
 * Look-ups go through SelectSql with the value quoted, and the rows are then examined here rather
 * than trusting the SQL condition alone. RecordExists and LookupFieldValue share RowsWith, which
 * puts the compared field first in each row. The font routines hand over to the section functions
 * of ui, and the grid column look-up splits its entries with StrField.
 */
#include "app/rules/utility.h"

#include "app/rules/AppSql.h"
#include "app/rules/stringlib.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/IniFile.h"

namespace penwick {

int NextCheckNo(quarry::TQuarryDatabase& database, const std::string& fileID) {
    const auto rows = SelectSql(database,
                                "SELECT TransDate, CheckNo, FileID\nFROM Register\nWHERE FileID = " +
                                    SqlQuoted(fileID) + "\nORDER BY TransDate, CheckNo");
    // Walks back from the latest row to the first one with a number, which need not be the
    // highest: 101, 205, 150 and then a NULL, in date order, give 151 and not 206. std::stoi
    // throws when the value does not start with a number.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if ((*row)[1]) return std::stoi(*(*row)[1]) + 1;
    }
    return 1;
}

namespace {

// The rows of the table whose field equals value, the field first.
std::vector<TSqlRow> RowsWith(quarry::TQuarryDatabase& database, const std::string& tableName,
                              const std::string& fieldName, const std::string& value, const std::string& extra) {
    // extra is pasted in directly after the first field, so it must be empty or bring its own
    // leading comma.
    return SelectSql(database, "SELECT " + SqlName(fieldName) + extra + " FROM " + SqlName(tableName) + " WHERE " +
                                   SqlName(fieldName) + " = " + SqlQuoted(value));
}

}  // namespace

bool RecordExists(quarry::TQuarryDatabase& database, const std::string& tableName, const std::string& fieldName,
                  const std::string& value) {
    // The text is compared again byte for byte, so a row that the SQL equality lets through with
    // other letter case does not count.
    for (const TSqlRow& row : RowsWith(database, tableName, fieldName, value, ""))
        if (row[0] && *row[0] == value) return true;
    return false;
}

std::string LookupFieldValue(quarry::TQuarryDatabase& database, const std::string& tableName,
                             const std::string& keyField, const std::string& keyValue,
                             const std::string& resultField) {
    // The first exact match ends the search even when its result is NULL, so "" does not tell a
    // missing row from an empty value.
    for (const TSqlRow& row : RowsWith(database, tableName, keyField, keyValue, ", " + SqlName(resultField)))
        if (row[0] && *row[0] == keyValue) return row[1] ? *row[1] : std::string();
    return {};
}

void SaveFont(ui::TIniFile& store, const ui::TFontValue& font, const std::string& section) {
    store.Batch([&] { ui::WriteFontSection(store, section, font); });
}

ui::TFontValue LoadFont(const ui::TIniFile& store, const std::string& section) {
    return ui::ReadFontSection(store, section);
}

std::string StripToNumber(const std::string& text) { return StripToNumber(text, rtl::GetDecimalSeparator()); }

std::string StripToNumber(const std::string& text, char decimalSeparator) {
    std::string out;
    // With '.' as separator "1,234.50" becomes "1234.50" and "-5" becomes "5". Repeated separators
    // all stay, so the result need not be a valid number.
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == decimalSeparator) out += c;
    return out;
}

std::string ColumnTitle(const std::string& entry) { return StrField(entry, "\t", 3); }

std::string FindGridColumn(const std::vector<std::string>& columns, const std::string& title) {
    std::string found;
    // No early exit: a later entry with the same title replaces the earlier one.
    for (const std::string& entry : columns)
        if (ColumnTitle(entry) == title) found = entry;
    return found;
}

}  // namespace penwick
