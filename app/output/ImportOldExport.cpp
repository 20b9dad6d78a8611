// The older export (".pw3"): a heading line, then per transaction the
// BEL-separated date, pay type, check number, payee, memo, amount, balance
// and cleared date. Checks carry their number in the third field, void
// checks too.
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/output/Parser.h"

namespace penwick {

TImportFile ReadOldExportLines(const std::vector<std::string>& lines, const TImportContext& c) {
    TImportFile file;
    file.Kind = TImportKind::OldExport;
    TParser parser;
    parser.DividingString = "\x07";
    for (size_t i = 1; i < lines.size(); ++i) {
        parser.SetStringToParse(lines[i]);
        std::vector<std::string> f = parser.Strings();
        if (f.size() < 7) continue;
        f.resize(8);
        for (auto& v : f) v = TrimText(v);
        TImportRow r;
        rtl::TDateTime date = 0;
        if (!ReadUserDate(f[0], c.Formats, date)) continue;
        r.Date = date;
        if (f[1] == "Check") r.PayType = f[2].empty() ? "Check" : f[2];
        else if (f[1] == "Void" && !f[2].empty()) r.PayType = "Void " + f[2];
        else r.PayType = f[1];
        r.PayType = CutToChars(r.PayType, PayTypeSize);
        r.Payee = CutToChars(f[3], PayeeSize);
        r.Memo = CutToChars(f[4], MemoSize);
        if (r.PayType.empty()) r.Income = ReadUserAmountOrZero(f[5], c.Formats);
        else r.Expense = ReadUserAmountOrZero(f[5], c.Formats);
        if (!f[7].empty()) {
            if (!ReadUserDate(f[7], c.Formats, date)) continue;
            r.ClearDate = date;
        }
        if (file.Rows.size() >= c.Limits.MaxRows)
            throw EImportError(c.FileName, i + 1, "the file holds more transactions than an import takes");
        file.Rows.push_back(r);
    }
    return file;
}

}  // namespace penwick
