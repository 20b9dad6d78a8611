#include "app/output/ImportReaders.h"

#include <algorithm>

#include "app/TransactionRules.h"
#include "app/output/ImportText.h"
#include "platform/rtl/DateTimeText.h"

namespace penwick {

bool ImportKindOf(const std::string& fileName, TImportKind& kind) {
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') return false;
    std::string ext = TrimText(fileName.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".qif") kind = TImportKind::Qif;
    else if (ext == ".ofx" || ext == ".qfx" || ext == ".ofc") kind = TImportKind::Ofx;
    else if (ext == ".pwk") kind = TImportKind::Mac;
    else if (ext == ".pw3") kind = TImportKind::OldExport;
    else if (ext == ".csv" || ext == ".txt") kind = TImportKind::Csv;
    else return false;
    return true;
}

namespace {

TImportFile ReadKind(const std::string& path, TImportKind kind, const TImportContext& c) {
    if (kind == TImportKind::Ofx) return ReadOfxText(LoadImportText(path, c.Limits), c);
    std::vector<std::string> lines = LoadImportLines(path, c.Limits);
    switch (kind) {
    case TImportKind::Qif: return ReadQifLines(std::move(lines), c);
    case TImportKind::Mac: return ReadMacLines(std::move(lines), c);
    case TImportKind::OldExport: return ReadOldExportLines(lines, c);
    default: return ReadCsvLines(lines, c);
    }
}

}  // namespace

TImportFile ReadImportFile(const std::string& path, TImportKind kind, const TImportContext& context) {
    TImportContext c = context;
    if (c.FileName.empty()) c.FileName = path;
    TImportFile file = ReadKind(path, kind, c);
    RefuseAmountsBeyondTheColumn(file, c.FileName);
    return file;
}

void RefuseAmountsBeyondTheColumn(const TImportFile& file, const std::string& fileName) {
    for (size_t i = 0; i < file.Rows.size(); ++i) {
        const TImportRow& r = file.Rows[i];
        for (const std::optional<rtl::Currency>& amount : {r.Income, r.Expense})
            if (amount && !AmountFitsColumn(*amount))
                throw EImportError(fileName, "transaction " + std::to_string(i + 1) +
                                                 " has an amount too large to be stored");
    }
}

bool ReadUserDate(const std::string& text, const rtl::TFormatSettings& formats, rtl::TDateTime& date) {
    std::string t = TrimText(text);
    if (t.empty()) return false;
    for (char& c : t)
        if (c == '/' || c == '-' || c == '.') c = formats.DateSeparator;
    return rtl::TryStrToDate(t, date, formats);
}

rtl::Currency ReadUserAmountOrZero(const std::string& text, const rtl::TFormatSettings& formats) {
    rtl::Currency value = 0;
    if (!rtl::TryStrToCurr(TrimText(text), formats.DecimalSeparator, value)) return 0;
    return value;
}

rtl::Currency RoundToCents(rtl::Currency value) {
    const rtl::Currency unit = rtl::CurrencyScale / 100;
    const rtl::Currency half = unit / 2;
    // Rounded from the remainder, so that no sum runs past the ends of the range.
    const rtl::Currency rest = value % unit;
    rtl::Currency cents = value / unit;
    if (rest >= half) ++cents;
    else if (rest <= -half) --cents;
    return cents * unit;
}

}  // namespace penwick
