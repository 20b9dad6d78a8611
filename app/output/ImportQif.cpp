// QIF bank files: one field per line, its first character naming it; "^"
// ends a transaction. Fields may come in any order within a transaction, so
// a transaction is what lies between two "^" lines (a date line that finds
// the transaction already dated also begins the next one, for files that
// leave out the "^").
#include <cctype>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/stringlib.h"

namespace penwick {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsWholeNumber(const std::string& s) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
bool IsNonZeroWholeNumber(const std::string& s) { return IsWholeNumber(s) && s.find_first_not_of('0') != std::string::npos; }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct TRecord {
    TImportRow Row;
    bool Started = false, Dated = false;
    size_t FirstLine = 0;
};

class TQifReader {
public:
    explicit TQifReader(const TImportContext& c) : c_(c) {}

    TImportFile Read(std::vector<std::string> lines) {
        Clean(lines);
        for (size_t i = 1; i < lines.size(); ++i) Field(lines[i], lineNo_[i]);
        Finish(lines.empty() ? 0 : lineNo_.back());
        return std::move(file_);
    }

private:
    void Clean(std::vector<std::string>& lines) {
        // Where each kept line was in the file, for messages.
        std::vector<size_t> numbers(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) numbers[i] = i + 1;
        auto dropFront = [&](auto keep) {
            size_t n = 0;
            while (n < lines.size() && !keep(lines[n])) ++n;
            lines.erase(lines.begin(), lines.begin() + long(n));
            numbers.erase(numbers.begin(), numbers.begin() + long(n));
        };
        auto any = [&](const char* what) {
            for (const auto& l : lines)
                if (l.find(what) != std::string::npos) return true;
            return false;
        };
        if (any("!Type:Bank")) dropFront([](const std::string& l) { return l.find("!Type:Bank") != std::string::npos; });
        if (!any("!Type:")) {
            lines.insert(lines.begin(), "!Type:");
            numbers.insert(numbers.begin(), 0);
        }
        dropFront([](const std::string& l) { return TrimText(l).find("!Type:") != std::string::npos; });
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string t = TrimText(lines[i]);
            if (t.empty()) continue;
            lines_.push_back(t);
            lineNo_.push_back(numbers[i]);
        }
        lines = lines_;
    }

    void Field(const std::string& line, size_t no) {
        const char kind = line[0];
        const std::string value = line.substr(1);
        switch (kind) {
        case '^': Finish(no); return;
        case 'D': Date(value, no); break;
        case 'M': rec_.Row.Memo = CutToChars(value, MemoSize); break;
        case 'P': rec_.Row.Payee = CutToChars(value, PayeeSize); break;
        case 'N': Number(value); break;
        case 'T': Amount(line, no); break;
        default: return;  // cleared status, category, splits and the like
        }
        if (!rec_.Started) rec_.FirstLine = no;
        rec_.Started = true;
    }

    void Date(const std::string& value, size_t no) {
        if (rec_.Dated) Finish(no);
        rtl::TDateTime date = c_.Today;
        if (!value.empty()) {
            std::string v = value;
            if (v.size() == 8 && IsNonZeroWholeNumber(v)) v = v.substr(0, 2) + "/" + v.substr(2, 2) + "/" + v.substr(4);
            for (char& ch : v)
                if (ch == '\'' || ch == '-') ch = '/';
                else if (ch == ' ') ch = '0';
            if (!ReadUserDate(v, DateFormatsFor(v), date))
                throw EImportError(c_.FileName, no, "'" + value + "' is not a valid date");
        }
        rec_.Row.Date = date;
        rec_.Dated = true;
    }

    // The formats a date is read with: the chosen order of month and day,
    // or year first when the date begins with four digits.
    rtl::TFormatSettings DateFormatsFor(const std::string& date) const {
        rtl::TFormatSettings f = c_.Formats;
        if (c_.DateOrder.empty()) return f;
        f.DateSeparator = '/';
        const bool yearFirst = date.size() > 4 && date.find_first_not_of("0123456789") == 4;
        f.ShortDateFormat = yearFirst ? "yyyy/mm/dd" : c_.DateOrder;
        return f;
    }

    void Number(const std::string& value) {
        TImportRow& r = rec_.Row;
        const std::string trimmed = TrimText(value), up = Upper(value);
        if (trimmed.empty()) {
            r.PayType = r.Expense ? "Import" : "";
        } else if (StartsWith(up, "WITHDRAWAL") || StartsWith(up, "DEBIT") || StartsWith(up, "FEE") ||
                   StartsWith(up, "-") || StartsWith(up, "EFT") || trimmed == "0") {
            if (!r.Income) r.PayType = "Import";
        } else if (StartsWith(up, "DEPOSIT") || StartsWith(up, "INTEREST") || StartsWith(up, "CREDIT") ||
                   StartsWith(up, "INT")) {
            r.PayType.clear();
        } else if (IsNonZeroWholeNumber(trimmed)) {
            r.PayType = CutToChars(trimmed, PayTypeSize);
        } else if (!r.Income) {
            r.PayType = "Import";
        }
    }

    void Amount(const std::string& line, size_t no) {
        std::string t;
        for (char ch : line)
            if (ch != ' ' && ch != ',' && ch != '$') t += ch;
        if (t.size() > 1 && t.back() == '-') {
            t.erase(t.find('-'), 1);
            t.insert(1, "-");
        }
        TImportRow& r = rec_.Row;
        rtl::Currency value = 0;
        if (t.size() > 1 && t[1] == '-') {
            std::string n = t.substr(2);
            if (!n.empty() && n[0] == '.') n.insert(0, "0");
            if (!rtl::TryStrToCurr(n, '.', value)) throw EImportError(c_.FileName, no, "'" + n + "' is not a valid amount");
            r.Expense = RoundToCents(value < 0 ? -value : value);
            if (!IsNonZeroWholeNumber(TrimText(r.PayType)) && !r.Income) r.PayType = "Import";
        } else {
            std::string n = t.substr(1);
            if (!n.empty() && n[0] == '.') n.insert(0, "0");
            n = StrRemoveAll(n, "-");
            if (!n.empty() && !rtl::TryStrToCurr(n, '.', value))
                throw EImportError(c_.FileName, no, "'" + n + "' is not a valid amount");
            r.Income = RoundToCents(value);
        }
    }

    void Finish(size_t no) {
        if (rec_.Started) {
            if (!rec_.Dated)
                throw EImportError(c_.FileName, rec_.FirstLine ? rec_.FirstLine : no, "the transaction has no date line");
            if (file_.Rows.size() >= c_.Limits.MaxRows)
                throw EImportError(c_.FileName, no, "the file holds more transactions than an import takes");
            file_.Rows.push_back(rec_.Row);
        }
        rec_ = TRecord();
    }

    const TImportContext& c_;
    std::vector<std::string> lines_;
    std::vector<size_t> lineNo_;
    TRecord rec_;
    TImportFile file_;
};

}  // namespace

TImportFile ReadQifLines(std::vector<std::string> lines, const TImportContext& context) {
    TQifReader reader(context);
    TImportFile file = reader.Read(std::move(lines));
    file.Kind = TImportKind::Qif;
    return file;
}

}  // namespace penwick
