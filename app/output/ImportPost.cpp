#include "app/output/ImportPost.h"

#include <QString>
#include <cctype>
#include <unordered_map>

#include "app/AppSql.h"
#include "app/RecordKeys.h"
#include "app/output/ImportText.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryParams.h"
#include "platform/rtl/DateTime.h"

namespace penwick {
namespace {

std::string Folded(const std::string& name) { return QString::fromStdString(name).toCaseFolded().toStdString(); }

bool WholeNumber(const std::string& s, int64_t& value) {
    if (s.empty() || s.size() > 9) return false;
    value = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A date as a parameter of the statement (":name"), or NULL.
std::string DateSql(quarry::TQuarryParams& params, const char* name, const std::optional<rtl::TDateTime>& date) {
    if (!date) return "NULL";
    params.CreateParam(db::ftDate, name)->SetAsDate(*date);
    return std::string(":") + name;
}

std::string TextSql(const std::string& text) { return text.empty() ? "NULL" : SqlQuoted(text); }

// The register's texts are single lines, and the engine's SQL takes no line
// break inside a quoted text: a value that its file wraps over lines (an OFX
// value, a deciphered ".pwk" field) is posted with each break, and the blanks
// around it, as one blank.
std::string OneLine(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i++];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n' || text[i] == ' ' || text[i] == '\t')) ++i;
        if (!out.empty() && i < text.size()) out += ' ';
    }
    return out;
}

TImportRow OneLineTexts(TImportRow r) {
    r.PayType = OneLine(r.PayType);
    r.Payee = OneLine(r.Payee);
    r.Memo = OneLine(r.Memo);
    for (std::string& text : r.Descriptions) text = OneLine(text);
    for (std::string& text : r.Notes) text = OneLine(text);
    return r;
}

// A name list (payees, memos, pay types) by folded name, filled once.
class TNameList {
public:
    TNameList(quarry::TQuarryDatabase& db, const char* table, const char* key, const char* name)
        : db_(db), table_(table), key_(key), name_(name) {
        for (const TSqlRow& row : SelectSql(db, "SELECT " + key_ + ", " + SqlName(name_) + " FROM " + SqlName(table_)))
            if (row[0]) ids_.emplace(Folded(row[1].value_or("")), *row[0]);
    }
    const std::string* Find(const std::string& name) const {
        auto it = ids_.find(Folded(name));
        return it == ids_.end() ? nullptr : &it->second;
    }
    // Adds a row with the name and the other columns given as "col, ..." and
    // their SQL values; returns its key.
    const std::string& Add(const std::string& name, const std::string& columns, const std::string& values) {
        const std::string id = NewID();
        ExecSql(db_, "INSERT INTO " + SqlName(table_) + " (" + key_ + ", " + SqlName(name_) + columns + ") VALUES (" +
                         SqlQuoted(id) + ", " + SqlQuoted(name) + values + ")");
        return ids_.emplace(Folded(name), id).first->second;
    }

private:
    quarry::TQuarryDatabase& db_;
    std::string table_, key_, name_;
    std::unordered_map<std::string, std::string> ids_;
};

}  // namespace

bool ResolvePayType(const std::string& text, std::string& payType, int64_t& checkNo) {
    const std::string t = TrimText(text);
    checkNo = -1;
    int64_t n = 0;
    if (WholeNumber(t, n)) {
        payType = "Check";
        checkNo = n;
        return true;
    }
    const size_t v = t.find("Void");
    if (v != std::string::npos) {
        payType = "Void";
        const std::string rest = TrimText(t.substr(0, v) + t.substr(v + 4));
        if (rest.empty()) return true;
        if (!WholeNumber(rest, n)) return false;
        checkNo = n;
        return true;
    }
    payType = t;
    return true;
}

size_t PostImportRows(quarry::TQuarryDatabase& database, const std::vector<TImportRow>& rows,
                      const TImportPostOptions& options) {
    size_t total = 0;
    for (const TImportRow& r : rows) total += r.Select ? 1 : 0;
    if (total == 0) return 0;
    database.StartTransaction();
    try {
        TNameList payees(database, "payee", "PayeeID", "Payee");
        TNameList memos(database, "memo", "MemoID", "Memo");
        TNameList payTypes(database, "paytype", "PayTypeID", "PayType");
        size_t done = 0, index = 0;
        for (const TImportRow& given : rows) {
            ++index;
            if (!given.Select) continue;
            const TImportRow r = OneLineTexts(given);
            const bool expense = !r.Income.has_value();
            const std::string expenseSql = expense ? "TRUE" : "FALSE";
            const std::string* payee = payees.Find(r.Payee);
            if (!payee) payee = &payees.Add(r.Payee, ", Expense", ", " + expenseSql);
            std::string descCols, descVals;
            if (options.WithExtras)
                for (int k = 0; k < 3; ++k)
                    if (!TrimText(r.Descriptions[k]).empty()) {
                        descCols += ", Description" + std::to_string(k + 1);
                        descVals += ", " + SqlQuoted(r.Descriptions[k]);
                    }
            const std::string* memo = memos.Find(r.Memo);
            if (memo) {
                if (!descCols.empty()) {
                    std::string sets;
                    for (int k = 0; k < 3; ++k)
                        if (!TrimText(r.Descriptions[k]).empty())
                            sets += std::string(sets.empty() ? "" : ", ") + "Description" + std::to_string(k + 1) +
                                    " = " + SqlQuoted(r.Descriptions[k]);
                    ExecSql(database, "UPDATE memo SET " + sets + " WHERE MemoID = " + SqlQuoted(*memo));
                }
            } else {
                memo = &memos.Add(r.Memo, descCols + ", Expense", descVals + ", " + expenseSql);
            }
            std::string payTypeID, checkNo = "NULL";
            rtl::Currency amount = 0;
            if (!expense) {
                amount = *r.Income;
            } else {
                std::string name;
                int64_t number = -1;
                if (!ResolvePayType(r.PayType, name, number))
                    throw EImportError(options.FileName.empty() ? std::string("import") : options.FileName,
                                       "row " + std::to_string(index) + ": '" + TrimText(r.PayType) +
                                           "' is not a check number after \"Void\"");
                if (number >= 0) checkNo = std::to_string(number);
                if (!name.empty()) {
                    if (const std::string* id = payTypes.Find(name)) payTypeID = *id;
                    else if (name != "Check" && name != "Void")
                        payTypeID = payTypes.Add(name, ", \"Default\", Cleared", ", FALSE, FALSE");
                }
                amount = r.Expense.value_or(0);
            }
            std::string noteCols, noteVals;
            if (options.WithExtras)
                for (int k = 0; k < 3; ++k)
                    if (!TrimText(r.Notes[k]).empty()) {
                        noteCols += ", Note" + std::to_string(k + 1);
                        noteVals += ", " + SqlQuoted(r.Notes[k]);
                    }
            quarry::TQuarryParams params;
            const std::string transDate = DateSql(params, "TransDate", r.Date);
            const std::string clearDate = DateSql(params, "ClearDate", r.ClearDate);
            database.Execute(
                    "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, \"Print\", \"Select\"" +
                        noteCols + ") VALUES (" + SqlQuoted(NewID()) + ", " + SqlQuoted(options.FileID) + ", " +
                        transDate + ", " + checkNo + ", " + clearDate + ", " + TextSql(payTypeID) +
                        ", " + SqlQuoted(*payee) + ", " + SqlQuoted(*memo) + ", " + expenseSql + ", " +
                        rtl::CurrToStr(amount, '.') + ", FALSE, TRUE" + noteVals + ")",
                params.Count() ? &params : nullptr);
            ++done;
            if (options.Progress) options.Progress(done, total);
        }
        database.Commit();
        return done;
    } catch (...) {
        if (database.InTransaction()) database.Rollback();
        throw;
    }
}

}  // namespace penwick
