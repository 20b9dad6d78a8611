#include <QString>

#include "platform/report/Biff8Writer.h"
#include "platform/report/ExportFilters.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"

namespace report {

void TQRXLSFilter::AddPage(const TQRPageList& page, int) {
    for (const auto& row : TextRows(page)) {
        std::vector<std::string> cells;
        for (const TDisplayItem* item : row) cells.push_back(ItemText(*item));
        rows_.push_back(std::move(cells));
    }
}

void TQRXLSFilter::Finish() {
    const char decimal = rtl::GetDecimalSeparator();
    std::vector<std::vector<TBiffCell>> rows;
    for (const auto& row : rows_) {
        std::vector<TBiffCell> cells;
        for (const std::string& text : row) {
            TBiffCell cell;
            cell.IsNumber = rtl::TryStrToFloat(text, decimal, cell.Number);
            if (!cell.IsNumber) cell.Text = QString::fromStdString(text).toStdU16String();
            cells.push_back(std::move(cell));
        }
        rows.push_back(std::move(cells));
    }
    QString sheet = QString::fromStdString(Store().Title);
    for (QChar bad : {':', '\\', '/', '?', '*', '[', ']'}) sheet.replace(bad, ' ');
    sheet = sheet.trimmed();
    if (sheet.size() > 31) {
        sheet.truncate(31);
        if (sheet.back().isHighSurrogate()) sheet.chop(1);  // a character cut in half is no text
    }
    if (sheet.isEmpty()) sheet = QStringLiteral("Sheet1");
    WriteCompoundFile(FileName(), BuildWorkbookStream(rows, sheet.toStdU16String()));
}

}  // namespace report
