#pragma once
// The routines the register's dialogs and the check, report and import code
// share: check numbers and look-ups on database "PW", fonts in the settings
// store, number cleaning and the register grid's column look-up. Record keys
// are RecordKeys.h, date stepping DateSteps.h, text routines stringlib.h.
// Main thread (the database routines use the program's one session).
#include <string>
#include <vector>

#include "platform/ui/Fonts.h"

namespace quarry {
class TQuarryDatabase;
}
namespace ui {
class TIniFile;
}

namespace penwick {

// The next check number of a register file: one more than the number of the
// last row (by date, then number) that has one; 1 when there is none.
int NextCheckNo(quarry::TQuarryDatabase& database, const std::string& fileID);
// Whether a row of the table holds exactly value (case-sensitive) in the field.
bool RecordExists(quarry::TQuarryDatabase& database, const std::string& tableName, const std::string& fieldName,
                  const std::string& value);
// The result field of the first row whose key field is exactly keyValue, as
// text; "" when there is none (or the value is NULL).
std::string LookupFieldValue(quarry::TQuarryDatabase& database, const std::string& tableName,
                             const std::string& keyField, const std::string& keyValue,
                             const std::string& resultField);

// A font section of the settings store (Color, Name, Size, Height, Bold,
// Italic, Underline, StrikeOut).
void SaveFont(ui::TIniFile& store, const ui::TFontValue& font, const std::string& section);
ui::TFontValue LoadFont(const ui::TIniFile& store, const std::string& section);

// Keeps the digits and the decimal separator (the one of the formats taken at
// start unless given); every other byte is dropped, UTF-8 sequences included.
std::string StripToNumber(const std::string& text);
std::string StripToNumber(const std::string& text, char decimalSeparator);

// The entry of the register grid's column list ("Field\tWidth\tTitle\tF")
// whose title is title, the last one when several are; "" when none is.
std::string FindGridColumn(const std::vector<std::string>& columns, const std::string& title);
// The title (third TAB-separated field) of a column entry.
std::string ColumnTitle(const std::string& entry);

}  // namespace penwick
