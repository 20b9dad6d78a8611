// Comma-separated text (".csv", ".txt") in the column order of the register's
// CSV export: date, pay type, check number, payee, memo, income, expense,
// cleared, and optionally the three memo descriptions and three notes.
#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/rules/utility.h"

namespace penwick {

// Makes one pass with i and keeps empty values, so positions match columns; only a blank line
// gives no values at all. Unquoted values are trimmed, while quoted ones keep their inner blanks
// and commas. For example, a,"b, ""c""", gives three values: a, then b, "c" and last an empty one.
// A quote that is never closed takes the rest of the line.
std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> values;
    size_t i = 0;
    const size_t n = line.size();
    if (TrimText(line).empty()) return values;
    while (true) {
        while (i < n && static_cast<unsigned char>(line[i]) <= ' ') ++i;
        std::string value;
        if (i < n && line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += line[i++];
            }
            while (i < n && line[i] != ',') ++i;  // anything after the closing quote
        } else {
            const size_t comma = line.find(',', i);
            const size_t end = comma == std::string::npos ? n : comma;
            value = TrimText(line.substr(i, end - i));
            i = end;
        }
        values.push_back(value);
        if (i >= n) break;
        ++i;  // the comma
        // A line that ends in a comma has one more, empty value. It counts towards the 14 that
        // ReadCsvLines looks for, so a line whose last note is empty still passes.
        if (i >= n) {
            values.emplace_back();
            break;
        }
    }
    return values;
}

namespace {

// "-5.00", "-$5.00", "$-5.00", "5.00-" and "(5.00)" are negative.
bool IsNegativeAmount(const std::string& value) {
    const std::string v = TrimText(value);
    if (v.empty()) return false;
    if (v.front() == '(' && v.back() == ')') return true;
    if (v.back() == '-') return true;
    // Whichever comes first, a minus or a digit, decides: "$-5.00" meets the minus first, "5-3"
    // the digit.
    const size_t first = v.find_first_of("-0123456789");
    return first != std::string::npos && v[first] == '-';
}

}  // namespace

TImportFile ReadCsvLines(const std::vector<std::string>& lines, const TImportContext& c) {
    TImportFile file;
    file.Kind = TImportKind::Csv;
    file.ExtraColumns = true;
    file.ExtraColumnsShown = true;
    const char sep = c.Formats.DecimalSeparator;
    auto amount = [&](const std::string& v, std::optional<rtl::Currency>& into) {
        const std::string digits = StripToNumber(v, sep);
        into = ReadUserAmountOrZero(digits, c.Formats);
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        if (TrimText(lines[i]).empty()) continue;
        std::vector<std::string> f = SplitCsvLine(lines[i]);
        if (f.size() > c.Limits.MaxFields)
            throw EImportError(c.FileName, i + 1, "the line has more than " + std::to_string(c.Limits.MaxFields) + " values");
        // Tested before short lines are skipped, so one nonblank line without exactly 14 values
        // clears the flag for the whole file.
        if (f.size() != 14) file.ExtraColumnsShown = false;
        if (f.size() < 7) continue;
        const size_t count = f.size();
        // Seven values reach up to expense. A line without the cleared column is padded to eight,
        // so that f[7] can be read below as empty.
        f.resize(std::max<size_t>(count, 8));
        for (auto& v : f) v = TrimText(v);
        TImportRow r;
        rtl::TDateTime date = 0;
        if (!ReadUserDate(f[0], c.Formats, date)) continue;
        r.Date = date;
        // A check number becomes the pay type itself: "Check" with 1042 gives "1042", and "Void"
        // with 1042 gives "Void 1042". ResolvePayType takes these forms apart again when the row
        // is posted.
        if (f[1] == "Check") r.PayType = f[2].empty() ? "Check" : f[2];
        else if (f[1] == "Void" && !f[2].empty()) r.PayType = "Void " + f[2];
        else r.PayType = f[1];
        r.PayType = CutToChars(r.PayType, PayTypeSize);
        r.Payee = CutToChars(f[3], PayeeSize);
        r.Memo = CutToChars(f[4], MemoSize);
        // The column that holds the amount says which it is; only a line with
        // both or neither goes by its pay type.
        const bool hasIncome = !StripToNumber(f[5], sep).empty(), hasExpense = !StripToNumber(f[6], sep).empty();
        bool expense = !f[1].empty();
        if (hasIncome != hasExpense) expense = hasExpense;
        // Kept because the income branch clears the pay type, and a negative income needs it back
        // when it turns into an expense.
        const std::string named = r.PayType;
        if (expense) amount(f[6], r.Expense);
        else {
            amount(f[5], r.Income);
            r.PayType.clear();
        }
        // A negative amount goes the other way: "-$5.00" under expense is a
        // refund, under income a charge.
        if (IsNegativeAmount(expense ? f[6] : f[5])) {
            if (expense) {
                r.Income = r.Expense;
                r.Expense.reset();
                r.PayType.clear();
            } else {
                r.Expense = r.Income;
                r.Income.reset();
                // An expense must carry a pay type here, so a line that named none gets "Import".
                r.PayType = named.empty() ? "Import" : named;
            }
        }
        if (!f[7].empty()) {
            // An unreadable cleared date drops the whole row, not just the date; an empty one
            // leaves the row uncleared.
            if (!ReadUserDate(f[7], c.Formats, date)) continue;
            r.ClearDate = date;
        }
        if (count == 14) {
            for (int k = 0; k < 3; ++k) {
                r.Descriptions[k] = CutToChars(f[8 + k], NoteSize);
                r.Notes[k] = CutToChars(f[11 + k], NoteSize);
            }
        }
        // Tested before the row is added, so a file with exactly MaxRows rows passes and the next
        // row throws.
        if (file.Rows.size() >= c.Limits.MaxRows)
            throw EImportError(c.FileName, i + 1, "the file holds more transactions than an import takes");
        file.Rows.push_back(r);
    }
    return file;
}

}  // namespace penwick
