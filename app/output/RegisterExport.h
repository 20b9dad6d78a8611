#pragma once
// Register export: the transactions the register shows (the open file, its
// filter and sort order) written as the older export ".pw3", as CSV, or as
// the sister edition's ".pwk" register file; the import wizard reads each
// back. The writers are pure and give the file's bytes: ".pw3" and ".pwk" in
// the ANSI code page with CR LF (a ".pw3" whose text the code page cannot
// hold is written in UTF-8 with a byte-order mark instead, which the reader
// takes; the sister edition's ".pwk" stays in the code page, and the command
// asks before a character becomes "?"), CSV as UTF-8 with a byte-order mark, CR LF,
// every value in double quotes, always in the column order date, pay type,
// check number, payee, memo, income, expense, cleared (the order the CSV
// reader expects, whatever the grid's layout).
//
// ExportRegister is the main window's Export command: see its comment.
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace db {
class TDataSet;
}

namespace penwick {

class IRegisterHost;

struct TExportRow {
    std::string RegisterID;
    std::optional<rtl::TDateTime> TransDate, ClearDate;
    std::string PayType;  // "" for none
    std::optional<int64_t> CheckNo;
    std::string Payee, Memo;
    rtl::Currency Amount = 0, Balance = 0;
    bool Expense = false;
};

struct TExportHeader {
    std::optional<rtl::TDateTime> FileDate;
    rtl::Currency BeginBal = 0;
};

std::string Pw3Bytes(const std::vector<TExportRow>& rows, const rtl::TFormatSettings& formats);
std::string PwkBytes(const TExportHeader& header, const std::vector<TExportRow>& rows,
                     const rtl::TFormatSettings& formats);
// The ".pwk" lines as UTF-8, before they meet the code page.
std::string PwkText(const TExportHeader& header, const std::vector<TExportRow>& rows,
                    const rtl::TFormatSettings& formats);
std::string CsvBytes(const std::vector<TExportRow>& rows, const rtl::TFormatSettings& formats);
// Whether the ANSI code page holds every character of the text.
bool FitsAnsiCodePage(const std::string& utf8);

// Asked before a ".pwk" export that would turn characters into "?".
inline constexpr const char* PwkLosesCharactersText =
    "Some characters of these transactions cannot be written in a Penwick for Mac file and would become \"?\". "
    "Export anyway?";

// The rows of the register query from first to last (fields RegisterID,
// TransDate, PayType, CheckNo, Payee, Memo, Amount, Balance, ClearDate and
// IncomeCalc/ExpenseCalc or Expense); the query stands on its former row after.
std::vector<TExportRow> ExportRowsOf(db::TDataSet& query);

// The Export command (File "&Export..."): does nothing when the register
// shows no row; otherwise stops the host's timer, asks for the file in the
// save dialog (Export\Default and Export\Filter of the settings give its
// folder and format), writes the file whole (a failure raises
// rtl::EFCreateError for the guard's box and leaves the settings alone),
// stores the folder and the format, and starts the timer again on every way
// out. Main thread, inside the guard.
void ExportRegister(IRegisterHost& host);

// "12.50" with the user's decimal separator and currency decimals, no
// thousands separator or sign of currency.
std::string FixedAmount(rtl::Currency value, int decimals, char decimalSeparator);

}  // namespace penwick
