#include "app/output/ImportReaders.h"

#include <algorithm>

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

TImportFile ReadImportFile(const std::string& path, TImportKind kind, const TImportContext& context) {
    TImportContext c = context;
    if (c.FileName.empty()) c.FileName = path;
    if (kind == TImportKind::Ofx) return ReadOfxText(LoadImportText(path, c.Limits), c);
    std::vector<std::string> lines = LoadImportLines(path, c.Limits);
    switch (kind) {
    case TImportKind::Qif: return ReadQifLines(std::move(lines), c);
    case TImportKind::Mac: return ReadMacLines(std::move(lines), c);
    case TImportKind::OldExport: return ReadOldExportLines(lines, c);
    default: return ReadCsvLines(lines, c);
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
    return value >= 0 ? (value + half) / unit * unit : -((-value + half) / unit * unit);
}

}  // namespace penwick
