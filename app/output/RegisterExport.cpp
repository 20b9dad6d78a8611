/*
 * Turns the rows of the register query into the bytes of one of three file formats and writes them
 * to the file the user picks. ExportRegister drives it: ExportRowsOf copies the query into plain
 * TExportRow values, one writer builds the whole content in memory, and only then is the target
 * file replaced. The writers see neither the data set nor the settings store; they take the rows
 * and one set of format settings. Folder and format are stored last, so a cancelled or failed
 * export changes no setting.
 */
#include "app/output/RegisterExport.h"

#include <cstdio>

#include "app/forms/RegisterHost.h"
#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "engine/components/QuarryQuery.h"
#include "platform/db/DataSet.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/Dialogs.h"

namespace penwick {
namespace {

const char Bel = '\x07';
// Kept as UTF-8 because the writers build their text in UTF-8 and convert it as a whole at the
// end.
const char* const ClearedMark = "\xC3\x83\xC2\xBE";  // "Ã¾": the bytes C3 BE in the ANSI code page

std::string DateText(const std::optional<rtl::TDateTime>& d, const rtl::TFormatSettings& f) {
    return d ? rtl::DateToStr(*d, f) : std::string();
}

std::string Money(rtl::Currency v, const rtl::TFormatSettings& f) {
    return FixedAmount(v, f.CurrencyDecimals, f.DecimalSeparator);
}

// "%7.2f": two decimals, blanks on the left up to seven characters.
std::string Padded(rtl::Currency v, const rtl::TFormatSettings& f) {
    std::string s = FixedAmount(v, 2, f.DecimalSeparator);
    // The test also keeps 7 - size from wrapping round. "12.50" gets two blanks in front;
    // "12345.67" has eight characters and stays whole.
    if (s.size() < 7) s.insert(0, 7 - s.size(), ' ');
    return s;
}

// Bel ends a field rather than parting two, so the last field has one too and a line holds as many
// as it has fields.
std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) line += f + Bel;
    return line + "\r\n";
}

// A quote inside the value is doubled: 5" pipe becomes "5"" pipe". Commas and line breaks need no
// more than the outer quotes.
std::string Quoted(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Works on whole numbers only, as a Currency counts ten-thousandths. 12.345 is 123450; with two
// decimals unit is 100, (123450 + 50) / 100 gives 1235, and the text is "12.35". Halves round away
// from zero.
std::string FixedAmount(rtl::Currency value, int decimals, char decimalSeparator) {
    if (decimals < 0) decimals = 0;
    if (decimals > 4) decimals = 4;
    int64_t unit = 1;
    for (int i = decimals; i < 4; ++i) unit *= 10;
    const bool negative = value < 0;
    // Negated as unsigned, since the lowest int64_t has no positive counterpart.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    magnitude = (magnitude + uint64_t(unit) / 2) / uint64_t(unit);
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    std::string s = std::to_string(magnitude / scale);
    if (decimals > 0) {
        std::string frac = std::to_string(magnitude % scale);
        // The fraction needs its leading zeros back: for 12.05 the remainder is 5 and must read
        // "05".
        s += decimalSeparator + std::string(size_t(decimals) - frac.size(), '0') + frac;
    }
    // An amount that rounds to nothing loses its sign, so -0.004 with two decimals gives "0.00".
    return negative && magnitude != 0 ? "-" + s : s;
}

// Converts there and back; a character the code page lacks comes back changed, and the comparison
// fails.
bool FitsAnsiCodePage(const std::string& utf8) { return os::AnsiToUtf8(os::Utf8ToAnsi(utf8)) == utf8; }

std::string Pw3Bytes(const std::vector<TExportRow>& rows, const rtl::TFormatSettings& f) {
    std::string text = Line({"Date", "Pay Type", "Check No.", "Payee", "Memo", "Amount", "Balance", "Cleared"});
    for (const TExportRow& r : rows)
        text += Line({DateText(r.TransDate, f), r.PayType, r.CheckNo ? std::to_string(*r.CheckNo) : "", r.Payee,
                      r.Memo, Money(r.Amount, f), Money(r.Balance, f), DateText(r.ClearDate, f)});
    // Text the code page cannot hold is written whole, as UTF-8 with its mark.
    if (!FitsAnsiCodePage(text)) return "\xEF\xBB\xBF" + text;
    return os::Utf8ToAnsi(text);
}

// Converts without asking. ExportRegister calls PwkText itself, so it can check the text before
// doing the same conversion.
std::string PwkBytes(const TExportHeader& header, const std::vector<TExportRow>& rows, const rtl::TFormatSettings& f) {
    return os::Utf8ToAnsi(PwkText(header, rows, f));
}

std::string PwkText(const TExportHeader& header, const std::vector<TExportRow>& rows, const rtl::TFormatSettings& f) {
    std::string text;
    // The opening balance is the first line. Its amount stands in the fifth field, where income
    // rows have theirs, or if negative in the sixth, the expense field, with its minus sign; the
    // label moves from the third field to the second.
    if (header.BeginBal >= 0)
        text = Line({DateText(header.FileDate, f), "", "Beginning Balance", "", Padded(header.BeginBal, f), "", "",
                     ClearedMark});
    else
        text = Line({DateText(header.FileDate, f), "Beginning Balance", "", "", "", Padded(header.BeginBal, f), "",
                     ClearedMark});
    for (const TExportRow& r : rows) {
        // The check number shares the pay type's field: check 102 is written as "102", a voided
        // one as "Void 102", and other pay types by name.
        std::string kind = r.PayType;
        const std::string number = r.CheckNo ? std::to_string(*r.CheckNo) : "";
        if (r.PayType == "Check") kind = number;
        else if (r.PayType == "Void") kind = "Void " + number;
        // The row's own mark chooses the column, so an expense without a pay
        // type stays an expense.
        const std::string amount = Padded(r.Amount, f);
        text += Line({DateText(r.TransDate, f), kind, r.Payee, r.Memo, r.Expense ? "" : amount,
                      r.Expense ? amount : "", "", r.ClearDate ? ClearedMark : "o"});
    }
    return text;
}

std::string CsvBytes(const std::vector<TExportRow>& rows, const rtl::TFormatSettings& f) {
    std::string text = "\xEF\xBB\xBF";
    auto line = [&](const std::vector<std::string>& values) {
        // The separator goes before each value but the first, so no line ends in a comma.
        for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Quoted(values[i]);
        text += "\r\n";
    };
    line({"Date", "Pay Type", "Check No.", "Payee", "Memo", "Income", "Expense", "Cleared"});
    for (const TExportRow& r : rows)
        line({DateText(r.TransDate, f), r.PayType, r.CheckNo ? std::to_string(*r.CheckNo) : "", r.Payee, r.Memo,
              r.Expense ? "" : Money(r.Amount, f), r.Expense ? Money(r.Amount, f) : "", DateText(r.ClearDate, f)});
    return text;
}

std::vector<TExportRow> ExportRowsOf(db::TDataSet& q) {
    std::vector<TExportRow> rows;
    if (!q.Active() || q.IsEmpty()) return rows;
    // The current row is remembered by its key, because the loop below moves the cursor to the
    // end.
    db::TField* key = q.FindField(RegisterFields::RegisterID);
    const std::string current = key && !key->IsNull() ? key->AsString() : std::string();
    // These three readers treat a field the query lacks like a null one, so queries with different
    // columns can be exported.
    auto text = [&](const char* name) {
        db::TField* fl = q.FindField(name);
        return fl && !fl->IsNull() ? fl->AsString() : std::string();
    };
    auto date = [&](const char* name) -> std::optional<rtl::TDateTime> {
        db::TField* fl = q.FindField(name);
        if (!fl || fl->IsNull()) return std::nullopt;
        return fl->AsDateTime();
    };
    auto money = [&](const char* name) -> std::optional<rtl::Currency> {
        db::TField* fl = q.FindField(name);
        if (!fl || fl->IsNull()) return std::nullopt;
        return fl->AsCurrency();
    };
    q.DisableControls();
    // Runs even if reading a field throws. The row is found again before the controls are enabled,
    // so they don't show the end of the loop.
    rtl::TFinally restore{[&] {
        if (!current.empty()) q.Locate(RegisterFields::RegisterID, rtl::Variant(current), {});
        q.EnableControls();
    }};
    for (q.First(); !q.Eof(); q.Next()) {
        TExportRow r;
        r.RegisterID = text(RegisterFields::RegisterID);
        r.TransDate = date(RegisterFields::TransDate);
        r.PayType = text(PayTypeFields::PayType);
        if (db::TField* n = q.FindField(RegisterFields::CheckNo); n && !n->IsNull()) r.CheckNo = n->AsLargeInt();
        r.Payee = text(PayeeFields::Payee);
        r.Memo = text(MemoFields::Memo);
        r.Amount = money(RegisterFields::Amount).value_or(0);
        r.Balance = money("Balance").value_or(0);
        r.ClearDate = date(RegisterFields::ClearDate);
        // The stored mark decides if present. Otherwise the calculated column that has a value
        // does, even a value of 0, and failing both, a row with a pay type counts as an expense.
        if (db::TField* e = q.FindField(RegisterFields::Expense); e && !e->IsNull())
            r.Expense = e->AsBoolean();
        else if (money("IncomeCalc")) r.Expense = false;
        else if (money("ExpenseCalc")) r.Expense = true;
        else r.Expense = !r.PayType.empty();
        rows.push_back(std::move(r));
    }
    return rows;
}

void ExportRegister(IRegisterHost& host) {
    quarry::TQuarryQuery* query = host.RegisterQuery();
    if (!query || !query->Active() || query->IsEmpty()) return;
    host.StopTimer();
    // Set up right after the stop, so the early returns and exceptions below restart the timer
    // too.
    rtl::TFinally restart{[&] { host.StartTimer(); }};
    auto store = OpenSettingsStore();
    ui::TFileDialogRequest request;
    request.Save = true;
    request.Title = "Export Penwick 3 Register File";
    request.Filter = "Penwick 3 Export (*.pw3)|*.pw3|Comma Delimited File (*.csv)|*.csv|Penwick for Mac (*.pwk)|*.pwk";
    request.DefaultExt = "*.pw3";
    request.OverwritePrompt = true;
    request.InitialDir = store->ReadString("Export", "Default", ExeDir());
    request.FilterIndex = store->ReadInteger("Export", "Filter", 0);
    if (!ui::Dialogs().FileDialog(request)) return;
    const std::string path = !request.Files.empty() ? request.Files[0] : request.FileName;
    if (path.empty()) return;
    // The setting defaults to 0, while the formats count from 1; anything lower means the first
    // one.
    const int index = request.FilterIndex < 1 ? 1 : request.FilterIndex;
    const rtl::TFormatSettings formats = rtl::GetFormatSettings();
    const std::vector<TExportRow> rows = ExportRowsOf(*query);
    std::string bytes;
    if (index == 1) {
        bytes = Pw3Bytes(rows, formats);
    } else if (index == 2) {
        bytes = CsvBytes(rows, formats);
    } else if (index == 3) {
        TExportHeader header;
        db::TDataSet& file = host.Data().tblFile;
        if (file.Active() && !file.IsEmpty()) {
            if (db::TField* d = file.FindField(FileFields::FileDate); d && !d->IsNull())
                header.FileDate = d->AsDateTime();
            if (db::TField* b = file.FindField(FileFields::BeginBal); b && !b->IsNull())
                header.BeginBal = b->AsCurrency();
        }
        // The text is checked before conversion, and answering no returns before the target file
        // has been touched.
        const std::string text = PwkText(header, rows, formats);
        if (!FitsAnsiCodePage(text) &&
            ui::MessageDlg(PwkLosesCharactersText, ui::mtWarning, ui::mbYes | ui::mbNo) != ui::mrYes)
            return;
        bytes = os::Utf8ToAnsi(text);
    } else {
        return;
    }
    if (!os::ReplaceWholeFile(path, bytes)) throw rtl::EFCreateError::ForFile(path);
    const size_t slash = path.find_last_of('/');
    // The folder keeps its closing slash: "/data/out/a.csv" stores "/data/out/". A path without a
    // slash stores empty text.
    store->WriteString("Export", "Default", slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    store->WriteInteger("Export", "Filter", index);
}

}  // namespace penwick
