// OFX statements: SGML (1.x, end tags optional, one or several tags on a
// line) and XML (2.x) read alike as a stream of tags, each with the text up
// to the next tag as its value (a CDATA section's text taken as it stands).
// A transaction is a <STMTTRN> aggregate; in
// files without it a <DTPOSTED> begins the next one. Dates are yyyymmdd
// (time and zone after it are not needed); amounts take "." or "," as the
// decimal point. <CHECKNUM> (OFX) and <CHKNUM> (OFC) give the check number.
// Each bank or credit card statement (<STMTRS>, <CCSTMTRS>) is an account,
// named by its <ACCTID> (inside it in OFX, just before it in OFC); a file with
// several imports one (PickImportAccount).
// Investment statements (<INVSTMTRS>) are left out whole, with a note.
#include <algorithm>
#include <cctype>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"
#include "platform/os/Utf8.h"

namespace penwick {
namespace {

std::string DecodeEntities(const std::string& v) {
    if (v.find('&') == std::string::npos) return v;
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        const size_t semi = v.find(';', i);
        if (semi == std::string::npos || semi - i > 10) {
            out += v[i];
            continue;
        }
        const std::string name = v.substr(i + 1, semi - i - 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            char32_t cp = 0;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            for (size_t k = hex ? 2 : 1; k < name.size() && cp < 0x110000; ++k) {
                const int d = std::isxdigit(static_cast<unsigned char>(name[k]))
                                  ? (std::isdigit(static_cast<unsigned char>(name[k])) ? name[k] - '0'
                                                                                       : (std::tolower(name[k]) - 'a' + 10))
                                  : -1;
                if (d < 0 || (!hex && d > 9)) {
                    cp = 0x110000;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + char32_t(d);
            }
            if (cp == 0 || cp >= 0x110000 || (cp >= 0xD800 && cp < 0xE000)) {
                out += v.substr(i, semi - i + 1);
            } else {
                os::AppendUtf8(out, cp);
            }
        } else {
            out += v.substr(i, semi - i + 1);
            i = semi;
            continue;
        }
        i = semi;
    }
    return out;
}

const std::string CdataOpen = "<![CDATA[";

// Just past the "]]>" that closes the CDATA section opening at i (past the
// text's end when it is not closed).
size_t CdataEnd(const std::string& text, size_t i) {
    const size_t end = text.find("]]>", i + CdataOpen.size());
    return end == std::string::npos ? text.size() + 3 : end + 3;
}

struct TPending {
    TImportRow Row;
    std::string CheckNumber;
    bool Open = false, Dated = false;
    size_t Line = 0;
};

class TOfxReader {
public:
    explicit TOfxReader(const TImportContext& c) : c_(c) {}

    TImportFile Read(const std::string& text) {
        size_t line = 1, i = 0;
        const size_t n = text.size();
        while (i < n) {
            if (text[i] != '<') {
                if (text[i] == '\n') ++line;
                ++i;
                continue;
            }
            if (text.compare(i, CdataOpen.size(), CdataOpen) == 0) {  // text of the value before it
                const size_t end = std::min(n, CdataEnd(text, i));
                line += size_t(std::count(text.begin() + long(i), text.begin() + long(end), '\n'));
                i = end;
                continue;
            }
            const size_t close = text.find('>', i);
            if (close == std::string::npos) break;
            if (close - i > 256) throw EImportError(c_.FileName, line, "a tag is longer than 256 characters");
            std::string tag = text.substr(i + 1, close - i - 1);
            const size_t tagLine = line;
            for (size_t k = i; k < close; ++k)
                if (text[k] == '\n') ++line;
            i = close + 1;
            if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
            const std::string value = TrimText(Value(text, i, tag, tagLine));
            const size_t blank = tag.find_first_of(" \t\r\n/");
            if (blank != std::string::npos && blank > 0) tag.resize(blank);  // attributes, "<X/>"
            for (char& ch : tag) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            Tag(tag, value, tagLine);
        }
        Emit(line);
        file_.Kind = TImportKind::Ofx;
        if (investments_)
            file_.Notes.push_back("The file's investment statement was left out: only bank and credit card statements are imported.");
        // Statements of one account (by its number) are one account.
        std::vector<TImportAccount> accounts;
        for (auto& st : statements_) {
            if (st.Rows.empty()) continue;
            const std::string name = st.Type.empty() ? st.Id : st.Id.empty() ? st.Type : st.Type + " " + st.Id;
            auto same = std::find_if(accounts.begin(), accounts.end(), [&](const TImportAccount& a) { return a.Name == name; });
            if (same == accounts.end()) accounts.push_back(TImportAccount{name, std::move(st.Rows)});
            else same->Rows.insert(same->Rows.end(), st.Rows.begin(), st.Rows.end());
        }
        PickImportAccount(std::move(accounts), c_, file_);
        return std::move(file_);
    }

private:
    // The text from i to the next tag, entities decoded and the contents of
    // CDATA sections (OFX 2.x) taken as they stand.
    std::string Value(const std::string& text, size_t i, const std::string& tag, size_t tagLine) const {
        std::string value;
        size_t raw = 0;
        while (true) {
            size_t lt = text.find('<', i);
            if (lt == std::string::npos) lt = text.size();
            raw += lt - i;
            value += DecodeEntities(text.substr(i, lt - i));
            if (lt < text.size() && text.compare(lt, CdataOpen.size(), CdataOpen) == 0) {
                const size_t end = CdataEnd(text, lt);
                const size_t from = lt + CdataOpen.size(), to = std::min(text.size(), end - 3);
                raw += to - from;
                if (raw <= c_.Limits.MaxLineBytes) value += text.substr(from, to - from);
                i = std::min(text.size(), end);
            } else {
                break;
            }
            if (raw > c_.Limits.MaxLineBytes) break;
        }
        if (raw > c_.Limits.MaxLineBytes)
            throw EImportError(c_.FileName, tagLine, "the value of <" + tag + "> is too long");
        return value;
    }

    void Tag(const std::string& tag, const std::string& value, size_t line) {
        if (tag == "STMTRS" || tag == "CCSTMTRS" || tag == "INVSTMTRS") {
            Emit(line);
            statements_.emplace_back();
            TStatement& st = statements_.back();
            st.Card = tag == "CCSTMTRS";
            st.Type = st.Card ? "Credit card" : "";
            // An account named before its statement (OFC) is that statement's.
            if (!ahead_.Id.empty()) st.Id = ahead_.Id;
            if (!ahead_.Type.empty()) st.Type = ahead_.Type;
            ahead_ = TStatement();
            inStatement_ = true;
            inInvestment_ = tag == "INVSTMTRS";
            investments_ = investments_ || inInvestment_;
            return;
        }
        if (tag == "/STMTRS" || tag == "/CCSTMTRS" || tag == "/INVSTMTRS") {
            Emit(line);
            inStatement_ = inInvestment_ = false;
            return;
        }
        // An investment statement's cash lines and trades are not imported.
        if (inInvestment_) return;
        if (!p_.Open && (tag == "ACCTID" || tag == "ACCTTYPE")) {
            // Inside a statement (OFX) the account is the statement's;
            // outside one (OFC) it names the statement that follows.
            // An account of its own replaces one taken from before it.
            const bool own = inStatement_ && !statements_.empty();
            TStatement& st = own ? statements_.back() : ahead_;
            if (own && !st.Own) {
                st.Own = true;
                st.Id.clear();
                st.Type = st.Card ? "Credit card" : "";
            }
            if (tag == "ACCTID" && st.Id.empty()) st.Id = CutToChars(value, 40);
            if (tag == "ACCTTYPE" && st.Type.empty()) st.Type = CutToChars(value, 20);
            return;
        }
        if (tag == "STMTTRN") {
            Emit(line);
            Begin(line);
        } else if (tag == "/STMTTRN") {
            Emit(line);
        } else if (tag == "DTPOSTED") {
            if (!p_.Open || p_.Dated) {
                Emit(line);
                Begin(line);
            }
            p_.Row.Date = Date(value, line);
            p_.Dated = true;
        } else if (!p_.Open) {
            return;  // fields outside a transaction (the sign-on, the balances)
        } else if (tag == "CHECKNUM" || tag == "CHKNUM") {
            // Digits stay whole: SettleCheckNumber drops the zeros banks pad with.
            p_.CheckNumber = value.find_first_not_of("0123456789") == std::string::npos ? value : CutToChars(value, PayTypeSize);
        } else if (tag == "NAME") {
            p_.Row.Payee = CutToChars(value, PayeeSize);
        } else if (tag == "MEMO") {
            p_.Row.Memo = CutToChars(value, MemoSize);
        } else if (tag == "TRNAMT") {
            Amount(value, line);
        }
    }

    void Begin(size_t line) {
        p_ = TPending();
        p_.Open = true;
        p_.Line = line;
    }

    void Emit(size_t line) {
        if (!p_.Open) return;
        if (!p_.Dated) throw EImportError(c_.FileName, p_.Line, "the transaction has no <DTPOSTED>");
        TImportRow& r = p_.Row;
        if (r.Expense) r.PayType = p_.CheckNumber.empty() ? "Import" : p_.CheckNumber;
        else r.PayType.clear();
        if (++rows_ > c_.Limits.MaxRows)
            throw EImportError(c_.FileName, line, "the file holds more transactions than an import takes");
        if (statements_.empty()) statements_.emplace_back();  // transactions without a statement
        statements_.back().Rows.push_back(r);
        p_ = TPending();
    }

    rtl::TDateTime Date(const std::string& value, size_t line) {
        if (value.empty()) return c_.Today;
        int y = 0, m = 0, d = 0;
        bool ok = value.size() >= 8;
        for (size_t k = 0; ok && k < 8; ++k) ok = std::isdigit(static_cast<unsigned char>(value[k])) != 0;
        rtl::TDateTime date = 0;
        if (ok) {
            y = std::stoi(value.substr(0, 4));
            m = std::stoi(value.substr(4, 2));
            d = std::stoi(value.substr(6, 2));
            ok = rtl::TryEncodeDate(y, m, d, date);
        }
        if (!ok) throw EImportError(c_.FileName, line, "'" + value + "' is not a valid date");
        return date;
    }

    void Amount(const std::string& value, size_t line) {
        std::string v = value;
        if (v.find('.') == std::string::npos) {
            const size_t comma = v.find(',');
            if (comma != std::string::npos) v[comma] = '.';
        }
        rtl::Currency amount = 0;
        if (!rtl::TryStrToCurr(v, '.', amount) || v.find_first_of("eE") != std::string::npos)
            throw EImportError(c_.FileName, line, "'" + value + "' is not a valid amount");
        amount = RoundToCents(amount);
        if (amount < 0 || (!v.empty() && v[0] == '-')) {
            p_.Row.Expense = amount < 0 ? -amount : amount;
            p_.Row.Income.reset();
        } else {
            p_.Row.Income = amount;
            p_.Row.Expense.reset();
        }
    }

    struct TStatement {
        std::string Id, Type;
        bool Card = false;  // a credit card statement
        bool Own = false;   // named by an account inside the statement
        std::vector<TImportRow> Rows;
    };

    const TImportContext& c_;
    TPending p_;
    std::vector<TStatement> statements_;
    TStatement ahead_;  // an account given before its statement begins
    bool inStatement_ = false, inInvestment_ = false, investments_ = false;
    size_t rows_ = 0;
    TImportFile file_;
};

}  // namespace

TImportFile ReadOfxText(const std::string& text, const TImportContext& context) {
    TOfxReader reader(context);
    return reader.Read(text);
}

}  // namespace penwick
