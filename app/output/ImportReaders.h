#pragma once
// The import readers: each turns the lines of one kind of file into staging
// rows (ImportRows.h). The first line is a heading or header in every format
// and never becomes a row. Dates and amounts of ".pwk", ".pw3" and CSV files
// are read in the user's formats (settings); QIF dates in the order the
// wizard's Date Format names; QIF and OFX amounts always with "." as decimal
// point (OFX also ","), OFX dates from their own yyyymmdd form.
//
// A file of several accounts imports one (TImportContext::ChooseAccount);
// what a reader leaves out is said in TImportFile::Notes.
//
// Errors: EImportError naming the file and line for what a format does not
// allow to pass (a QIF or OFX line that cannot be read, a file beyond the
// limits); ".pwk", ".pw3" and CSV drop a line they cannot read and go on.
// An enciphered ".pwk" file asks for its password through the callback:
// no password (false) ends the read with rtl::EAbort, a wrong one with
// EWrongImportPassword. Pure; any thread.
#include <functional>
#include <string>
#include <vector>

#include "app/output/ImportRows.h"
#include "platform/rtl/FormatSettings.h"

namespace penwick {

struct TImportContext {
    std::string FileName;  // for messages
    rtl::TFormatSettings Formats;
    // The wizard's "Date Format": the order of month and day in QIF dates,
    // "mm/dd/yyyy" or "dd/mm/yyyy" ("" reads them in the user's format). A
    // QIF date that begins with a four-digit year is read year first either
    // way; OFX dates carry their own order (yyyymmdd) and need none.
    std::string DateOrder;
    rtl::TDateTime Today = 0;  // the date of a QIF or OFX date line without a value
    TImportLimits Limits;
    std::function<bool(std::string& password)> AskPassword;  // ".pwk" enciphered
    // A file with transactions of several accounts: the index of the one to
    // import, -1 to import none. Unset: the first, with a note saying so.
    std::function<int(const std::vector<std::string>& accounts)> ChooseAccount;
};

class EWrongImportPassword : public rtl::Exception {
public:
    EWrongImportPassword() : rtl::Exception("Incorrect Password.  Try again.") {}
};

TImportFile ReadQifLines(std::vector<std::string> lines, const TImportContext& context);
// OFX 1.x (SGML, one or several tags on a line) and 2.x (XML); QFX and OFC.
TImportFile ReadOfxText(const std::string& text, const TImportContext& context);
TImportFile ReadMacLines(std::vector<std::string> lines, const TImportContext& context);
TImportFile ReadOldExportLines(const std::vector<std::string>& lines, const TImportContext& context);
TImportFile ReadCsvLines(const std::vector<std::string>& lines, const TImportContext& context);

// Puts the rows of one account into file: the only one that has rows, else
// the one ChooseAccount picks (-1 ends the read with rtl::EAbort), else the
// first with a note that names it. More accounts with transactions than
// MaxImportAccounts: EImportError.
constexpr size_t MaxImportAccounts = 20;
void PickImportAccount(std::vector<TImportAccount> accounts, const TImportContext& context, TImportFile& file);

// A check number as the register holds it: leading zeros dropped (banks send
// "0000001001"); one that still does not fit the register's check number
// goes in front of the memo, and the row takes the pay type "Import" ("Void"
// for a void check, "Void " and its number). Every reader's rows go through
// it (ReadImportFile).
void SettleCheckNumber(TImportRow& row);
// The largest check number the register holds.
constexpr int64_t MaxCheckNumber = 2147483647;

// The reader for a file name's extension (letter case ignored): ".qif";
// ".ofx", ".qfx", ".ofc"; ".pwk"; ".pw3"; ".csv", ".txt". False for others.
bool ImportKindOf(const std::string& fileName, TImportKind& kind);
// Loads the file and runs the reader of its kind.
TImportFile ReadImportFile(const std::string& path, TImportKind kind, const TImportContext& context);
// Throws EImportError naming the first transaction whose income or expense
// the register's Amount column cannot hold (ReadImportFile calls it).
void RefuseAmountsBeyondTheColumn(const TImportFile& file, const std::string& fileName);

// The delimited-text split of the CSV reader: "," between values, '"'
// around a value that holds commas, blanks or quotes (doubled inside);
// an unquoted value runs to the next comma and is trimmed.
std::vector<std::string> SplitCsvLine(const std::string& line);

// A date in the user's order of day, month and year, with any of "/", "-",
// "." or the user's separator between the groups; false when it is none.
bool ReadUserDate(const std::string& text, const rtl::TFormatSettings& formats, rtl::TDateTime& date);
// An amount with the user's decimal separator; 0 when it is no number.
rtl::Currency ReadUserAmountOrZero(const std::string& text, const rtl::TFormatSettings& formats);
// Rounded half away from zero to two decimals.
rtl::Currency RoundToCents(rtl::Currency value);

}  // namespace penwick
