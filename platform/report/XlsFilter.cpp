/*
 * Exports the report as a workbook with one sheet. AddPage just collects the texts of each row in
 * rows_, page after page. Finish turns them into number, money or text cells, makes the sheet name
 * from the title and writes the file, so it must come after the last page.
 */
#include <QString>

#include "platform/report/Biff8Writer.h"
#include "platform/report/ExportFilters.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"

namespace report {

namespace {

// A text the frozen currency format printed ("$1,250.00", "($3.10)") reads
// back as its amount; the round trip makes sure nothing else is taken for money.
bool ReadMoney(const std::string& text, const rtl::TFormatSettings& settings, double& amount) {
    // With no currency string in the settings, nothing is read as money.
    if (settings.CurrencyString.empty() || text.find(settings.CurrencyString) == std::string::npos) return false;
    std::string digits;
    for (char c : text) {
        // Signs, brackets and thousands separators drop out here: "($3.10)" leaves "3.10".
        if ((c >= '0' && c <= '9') || c == settings.DecimalSeparator) digits += c;
    }
    rtl::Currency value = 0;
    if (digits.empty() || !rtl::TryStrToCurr(digits, settings.DecimalSeparator, value)) return false;
    // The sign was lost with the other characters, so both are tried. The whole text must match:
    // "Total $5.00" is not money.
    for (rtl::Currency candidate : {value, -value}) {
        if (rtl::CurrToStrF(candidate, rtl::TFloatFormat::ffCurrency, settings.CurrencyDecimals, settings) == text) {
            amount = rtl::CurrToFloat(candidate);
            return true;
        }
    }
    return false;
}

// The number format code that shows money as the frozen currency format
// does: the forms of 1 and -1 with their digits replaced by the code's digits.
std::u16string MoneyFormatCode(const rtl::TFormatSettings& settings) {
    // Format codes use comma and point whatever the settings say.
    std::string digits = "#,##0";
    if (settings.CurrencyDecimals > 0) digits += "." + std::string(static_cast<size_t>(settings.CurrencyDecimals), '0');
    std::string one = "1";
    if (settings.CurrencyDecimals > 0) one += settings.DecimalSeparator + std::string(static_cast<size_t>(settings.CurrencyDecimals), '0');
    // If 1 prints as "$1.00", the part before the digits is quoted and the code is "$"#,##0.00;
    // "($1.00)" for -1 gives "($"#,##0.00")".
    auto section = [&](rtl::Currency value) {
        const std::string shown = rtl::CurrToStrF(value, rtl::TFloatFormat::ffCurrency, settings.CurrencyDecimals, settings);
        const size_t at = shown.find(one);
        if (at == std::string::npos) return digits;
        auto quoted = [](const std::string& part) {
            std::string out;
            // A quote mark would end the quoted part early, so it is dropped.
            for (char c : part) out += c == '"' ? std::string() : std::string(1, c);
            return out.empty() ? out : "\"" + out + "\"";
        };
        return quoted(shown.substr(0, at)) + digits + quoted(shown.substr(at + one.size()));
    };
    // The section before the semicolon is for positive amounts, the one after it for negative
    // ones.
    return QString::fromStdString(section(rtl::CurrencyScale) + ";" + section(-rtl::CurrencyScale)).toStdU16String();
}

}  // namespace

void TQRXLSFilter::AddPage(const TQRPageList& page, int) {
    for (const auto& row : TextRows(page)) {
        std::vector<std::string> cells;
        for (const TDisplayItem* item : row) cells.push_back(ItemText(*item));
        rows_.push_back(std::move(cells));
    }
}

void TQRXLSFilter::Finish() {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    const char decimal = settings.DecimalSeparator;
    bool money = false;
    std::vector<std::vector<TBiffCell>> rows;
    for (const auto& row : rows_) {
        std::vector<TBiffCell> cells;
        for (const std::string& text : row) {
            TBiffCell cell;
            // A plain number is tried first, then money; what fails both stays text.
            cell.IsNumber = rtl::TryStrToFloat(text, decimal, cell.Number);
            if (!cell.IsNumber) cell.IsNumber = cell.IsMoney = ReadMoney(text, settings, cell.Number);
            money = money || cell.IsMoney;
            if (!cell.IsNumber) cell.Text = QString::fromStdString(text).toStdU16String();
            cells.push_back(std::move(cell));
        }
        rows.push_back(std::move(cells));
    }
    QString sheet = QString::fromStdString(Store().Title);
    // Sheet names may not hold these characters. Trimming comes afterwards, so that a title made
    // of nothing else ends up empty and gets the default name.
    for (QChar bad : {':', '\\', '/', '?', '*', '[', ']'}) sheet.replace(bad, ' ');
    sheet = sheet.trimmed();
    // 31 characters is the longest sheet name allowed.
    if (sheet.size() > 31) {
        sheet.truncate(31);
        if (sheet.back().isHighSurrogate()) sheet.chop(1);  // a character cut in half is no text
    }
    if (sheet.isEmpty()) sheet = QStringLiteral("Sheet1");
    WriteFile(FileName(), CompoundFileBytes(BuildWorkbookStream(rows, sheet.toStdU16String(),
                                                                money ? MoneyFormatCode(settings) : u"")));
}

}  // namespace report
