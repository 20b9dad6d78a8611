// QIF bank files: one field per line, its first character naming it; "^"
// ends a transaction. Fields may come in any order within a transaction, so
// a transaction is what lies between two "^" lines (a date line that finds
// the transaction already dated also begins the next one, for files that
// leave out the "^").
//
// Sections: the transactions under "!Type:Bank", "!Type:Cash", "!Type:CCard"
// and the other asset and liability registers "!Type:Oth A" and "!Type:Oth L"
// (the same fields) are read (a file without any type line is one bank
// section); every other section (investments, categories, classes,
// memorised transactions) is left out, investments with a note. An account
// list ("!Account" records with a name and a type) names the account of the
// sections that follow it; a file whose transactions belong to several
// accounts imports one of them (PickImportAccount).
//
// Amounts are read in the number style of the whole file: "1,234.56", or
// "1.234,56" when every amount reads that way and some do not read the other.
#include <algorithm>
#include <cctype>
#include <deque>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "app/rules/stringlib.h"

namespace penwick {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Any number of digits: a check number is only ever tested, never converted,
// here (SettleCheckNumber drops its leading zeros and sees whether it fits).
bool IsWholeNumber(const std::string& s) {
    if (s.empty()) return false;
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

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What the lines under a header hold.
enum class TSection { None, Transactions, Skipped, AccountList };

// The number style of a file's amounts, read from all of them: "1,234.56"
// (the point marks the decimals) or "1.234,56" (the comma does).
enum class TNumberStyle { Point, Comma };

// The digits of an amount line without its letter, sign, "$" and blanks.
std::string AmountDigits(const std::string& line) {
    std::string t;
    for (size_t i = 1; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch != ' ' && ch != '$' && ch != '-' && ch != '+') t += ch;
    }
    return t;
}

// digits, then optionally groups of three after the thousands mark (the
// first group no "0": "0.125" is no thousand), then optionally the decimal
// mark and digits.
bool FitsStyle(const std::string& t, char thousands, char decimal) {
    const size_t dec = t.find(decimal);
    const std::string whole = t.substr(0, dec);
    if (!whole.empty() && whole[0] == '0' && whole.find(thousands) != std::string::npos) return false;
    if (dec != std::string::npos) {
        for (size_t i = dec + 1; i < t.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    if (whole.find(thousands) == std::string::npos) {
        for (char ch : whole)
            if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
        return true;
    }
    size_t count = 0;
    bool first = true;
    for (char ch : whole) {
        if (ch == thousands) {
            if (first ? (count == 0 || count > 3) : count != 3) return false;
            first = false;
            count = 0;
        } else if (std::isdigit(static_cast<unsigned char>(ch))) {
            ++count;
        } else {
            return false;
        }
    }
    return count == 3;
}

class TQifReader {
public:
    explicit TQifReader(const TImportContext& c) : c_(c) {}

    TImportFile Read(std::vector<std::string> lines) {
        Clean(lines);
        const bool typed = std::any_of(lines_.begin(), lines_.end(), [](const std::string& l) { return IsTypeLine(l); });
        style_ = StyleOf(typed);
        if (!typed) Enter("", "Bank");  // a file without a type line is read from its first line on
        for (size_t i = 0; i < lines_.size(); ++i) Line(lines_[i], lineNo_[i]);
        Finish(lineNo_.empty() ? 0 : lineNo_.back());
        std::vector<TImportAccount> accounts;
        for (auto& a : accounts_)
            if (!a.Rows.empty()) accounts.push_back(std::move(a));
        if (investments_) file_.Notes.push_back("The file's investment transactions were left out: only bank, cash and credit card accounts are imported.");
        PickImportAccount(std::move(accounts), c_, file_);
        return std::move(file_);
    }

private:
    static bool IsTypeLine(const std::string& l) { return Lower(l.substr(0, 6)) == "!type:"; }
    // The section types whose transactions are read (lower case).
    static bool IsTransactionType(const std::string& type) {
        return type.empty() || type == "bank" || type == "cash" || type == "ccard" || type == "oth a" ||
               type == "oth l";
    }

    void Clean(const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string t = TrimText(lines[i]);
            if (t.empty()) continue;
            lines_.push_back(t);
            lineNo_.push_back(i + 1);
        }
    }

    // Point unless an amount does not read that way, or reads so only with
    // more than two decimals ("1.234"), and every one reads with the comma;
    // an amount that fits neither is refused where it stands.
    // Only the amounts of the sections that are read count: an account
    // list's "TBank" or an investment's lines say nothing of the style.
    TNumberStyle StyleOf(bool typed) const {
        bool allPoint = true, allComma = true, pointBeyondCents = false;
        bool read = !typed;
        for (const std::string& l : lines_) {
            if (l[0] == '!') {
                const std::string lower = Lower(l);
                if (lower.rfind("!option:", 0) != 0 && lower.rfind("!clear:", 0) != 0)
                    read = IsTypeLine(l) && IsTransactionType(Lower(TrimText(l.substr(6))));
                continue;
            }
            if (!read || l[0] != 'T') continue;
            const std::string t = AmountDigits(l);
            allPoint = allPoint && FitsStyle(t, ',', '.');
            allComma = allComma && FitsStyle(t, '.', ',');
            const size_t point = t.find('.');
            pointBeyondCents = pointBeyondCents || (point != std::string::npos && t.size() - point - 1 > 2);
        }
        return (!allPoint || pointBeyondCents) && allComma ? TNumberStyle::Comma : TNumberStyle::Point;
    }

    void Line(const std::string& line, size_t no) {
        if (line[0] == '!') {
            Header(line, no);
            return;
        }
        switch (section_) {
        case TSection::Transactions: Field(line, no); return;
        case TSection::AccountList: AccountField(line); return;
        default: return;  // before the first type line, or a section that is not imported
        }
    }

    void Header(const std::string& line, size_t no) {
        const std::string lower = Lower(line);
        if (lower.rfind("!option:", 0) == 0 || lower.rfind("!clear:", 0) == 0) return;
        Finish(no);
        if (lower.rfind("!account", 0) == 0) {
            section_ = TSection::AccountList;
            listed_ = TListed();
            return;
        }
        if (!IsTypeLine(line)) {
            section_ = TSection::Skipped;
            return;
        }
        const std::string type = Lower(TrimText(line.substr(6)));
        if (IsTransactionType(type)) {
            Enter(listed_.Name, TrimText(line.substr(6)));
            return;
        }
        if (type == "invst" || type == "port") investments_ = true;
        section_ = TSection::Skipped;
    }

    // The fields of an account record: its name and type.
    void AccountField(const std::string& line) {
        if (line[0] == 'N') listed_.Name = CutToChars(TrimText(line.substr(1)), 60);
        else if (line[0] == 'T') listed_.Type = CutToChars(TrimText(line.substr(1)), 20);
    }

    // The transactions that follow belong to the account last listed, or,
    // in a file without an account list, to the one of their type.
    void Enter(const std::string& accountName, const std::string& type) {
        const std::string name = !accountName.empty() ? accountName : type.empty() ? "Bank" : CutToChars(type, 20);
        current_ = nullptr;
        for (auto& a : accounts_)
            if (a.Name == name) current_ = &a;
        if (!current_) {
            accounts_.push_back(TImportAccount{name, {}});
            current_ = &accounts_.back();
        }
        section_ = TSection::Transactions;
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
            const size_t apostrophe = v.find('\'');
            for (char& ch : v)
                if (ch == '\'' || ch == '-') ch = '/';
                else if (ch == ' ') ch = '0';
            const rtl::TFormatSettings formats = DateFormatsFor(v);
            v = WithFourDigitYear(v, formats, apostrophe != std::string::npos);
            if (!ReadUserDate(v, formats, date))
                throw EImportError(c_.FileName, no, "'" + value + "' is not a valid date");
        }
        rec_.Row.Date = date;
        rec_.Dated = true;
    }

    // A two-digit year at the end of a date: after an apostrophe one of the
    // 2000s; after a slash the latest year that is not more than a year after
    // today (a bank file holds no transactions of later years).
    std::string WithFourDigitYear(const std::string& v, const rtl::TFormatSettings& f, bool apostrophe) const {
        if (f.ShortDateFormat.empty() || std::tolower(static_cast<unsigned char>(f.ShortDateFormat.back())) != 'y')
            return v;
        const size_t slash = v.find_last_of('/');
        if (slash == std::string::npos || v.size() - slash != 3) return v;
        const std::string yy = v.substr(slash + 1);
        if (!std::isdigit(static_cast<unsigned char>(yy[0])) || !std::isdigit(static_cast<unsigned char>(yy[1])))
            return v;
        int year = 2000 + std::stoi(yy);
        if (!apostrophe) {
            int y = 0, m = 0, d = 0;
            rtl::DecodeDate(c_.Today, y, m, d);
            if (year > y + 1) year -= 100;
        }
        return v.substr(0, slash + 1) + std::to_string(year);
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
            r.PayType = trimmed;  // whole, never cut to another number (SettleCheckNumber)
        } else if (!r.Income) {
            r.PayType = "Import";
        }
    }

    // The number of an amount in the file's style, with "." as its decimal
    // point; refused with its line when it does not read in that style.
    std::string Normalised(const std::string& n, const std::string& line, size_t no) const {
        const char thousands = style_ == TNumberStyle::Point ? ',' : '.';
        const char decimal = style_ == TNumberStyle::Point ? '.' : ',';
        if (!FitsStyle(n, thousands, decimal)) throw EImportError(c_.FileName, no, "'" + TrimText(line.substr(1)) + "' is not a valid amount");
        std::string out;
        for (char ch : n)
            if (ch == decimal) out += '.';
            else if (ch != thousands) out += ch;
        return out;
    }

    void Amount(const std::string& line, size_t no) {
        std::string t;
        for (char ch : line)
            if (ch != ' ' && ch != '$') t += ch;
        if (t.size() > 1 && t[1] == '+') t.erase(1, 1);  // "T+12.50": a plain amount
        if (t.size() > 1 && t.back() == '-') {
            t.erase(t.find('-'), 1);
            t.insert(1, "-");
        }
        TImportRow& r = rec_.Row;
        rtl::Currency value = 0;
        if (t.size() > 1 && t[1] == '-') {
            std::string n = Normalised(t.substr(2), line, no);
            if (!n.empty() && n[0] == '.') n.insert(0, "0");
            if (!rtl::TryStrToCurr(n, '.', value)) throw EImportError(c_.FileName, no, "'" + n + "' is not a valid amount");
            r.Expense = RoundToCents(value < 0 ? -value : value);
            if (!IsNonZeroWholeNumber(TrimText(r.PayType)) && !r.Income) r.PayType = "Import";
        } else {
            std::string n = StrRemoveAll(t.substr(1), "-");
            n = Normalised(n, line, no);
            if (!n.empty() && n[0] == '.') n.insert(0, "0");
            if (!n.empty() && !rtl::TryStrToCurr(n, '.', value))
                throw EImportError(c_.FileName, no, "'" + n + "' is not a valid amount");
            r.Income = RoundToCents(value);
        }
    }

    void Finish(size_t no) {
        if (rec_.Started) {
            if (!rec_.Dated)
                throw EImportError(c_.FileName, rec_.FirstLine ? rec_.FirstLine : no, "the transaction has no date line");
            if (++rows_ > c_.Limits.MaxRows)
                throw EImportError(c_.FileName, no, "the file holds more transactions than an import takes");
            current_->Rows.push_back(rec_.Row);
        }
        rec_ = TRecord();
    }

    struct TListed {
        std::string Name, Type;
    };

    const TImportContext& c_;
    std::vector<std::string> lines_;
    std::vector<size_t> lineNo_;
    TNumberStyle style_ = TNumberStyle::Point;
    TSection section_ = TSection::None;
    TListed listed_;
    std::deque<TImportAccount> accounts_;  // stable addresses for current_
    TImportAccount* current_ = nullptr;
    bool investments_ = false;
    size_t rows_ = 0;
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
