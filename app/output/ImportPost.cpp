/*
 * Posts the selected rows of an import to the register in one transaction, so that a failure on
 * any row rolls back the rows before it. Each row's payee, memo and pay type texts are looked up
 * in name lists loaded at the start, and names not found are added, so later rows reuse their
 * keys. The pay type text is first split into a pay type and a check number. The resulting keys
 * and values then go into one prepared register insert that all rows share.
 */
#include "app/output/ImportPost.h"

#include <QString>
#include <cctype>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/output/ImportText.h"
#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/TableFields.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryParams.h"
#include "platform/rtl/DateTime.h"

namespace penwick {
namespace {

// The name lists are filled, searched and extended through this one folding, so "Grocer" and
// "GROCER" share a key. Using another folding in any of those places would add duplicate rows.
std::string Folded(const std::string& name) { return QString::fromStdString(name).toCaseFolded().toStdString(); }

// A number the register's check number holds (up to 2147483647).
bool WholeNumber(const std::string& s, int64_t& value) {
    // Ten digits at most keep the sum far inside int64_t, so the range test at the end can be
    // trusted to see the true value: "2147483648" is refused there. Leading zeros are dropped,
    // "0042" giving 42. After a false result value may hold a partial number.
    if (s.empty() || s.size() > 10) return false;
    value = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return value <= 2147483647;
}

// A parameter set to a text, or NULL for an empty one where the register
// stores none (an empty pay type key).
void SetTextOrNull(quarry::TQuarryParam& param, const std::string& text) {
    if (text.empty()) {
        param.SetDataType(db::ftString);
        return;
    }
    param.SetAsString(text);
}

// The setter is passed in because each column type has its own SetAs call; the type is needed for
// a NULL, where there is no value to take it from.
template <class T, class Set>
void SetOptional(quarry::TQuarryParam& param, db::TFieldType type, const std::optional<T>& value, Set set) {
    if (value) set(param, *value);
    else param.SetDataType(type);
}

// The register's texts are single lines, and the engine's SQL takes no line
// break inside a quoted text: a value that its file wraps over lines (an OFX
// value, a deciphered ".pwk" field) is posted with each break, and the blanks
// around it, as one blank.
std::string OneLine(const std::string& text) {
    // A text without a break comes back unchanged, blanks included. "Main St \r\n  Suite 4" loses
    // the blank before the break and everything up to "Suite", and becomes "Main St Suite 4".
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i++];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n' || text[i] == ' ' || text[i] == '\t')) ++i;
        // The blank goes only between two pieces of text, so a break at the start or end leaves
        // nothing behind.
        if (!out.empty() && i < text.size()) out += ' ';
    }
    return out;
}

// Works on its own copy, so the caller's rows stay as they were. It must run before the name
// lookups, or a wrapped name would be searched in one form and stored in another.
TImportRow OneLineTexts(TImportRow r) {
    r.PayType = OneLine(r.PayType);
    r.Payee = OneLine(r.Payee);
    r.Memo = OneLine(r.Memo);
    for (std::string& text : r.Descriptions) text = OneLine(text);
    for (std::string& text : r.Notes) text = OneLine(text);
    return r;
}

// A column of a new name list row: a text, or else a flag.
struct TColumnValue {
    std::string Column;
    std::optional<std::string> Text;
    bool Flag = false;
};

// A name list (payees, memos, pay types) by folded name, filled once.
class TNameList {
public:
    TNameList(quarry::TQuarryDatabase& db, const char* table, const char* key, const char* name)
        : db_(db), table_(table), key_(key), name_(name) {
        // Rows without a key are passed over, and a NULL name counts as an empty one. Where
        // several names fold alike, emplace keeps the first one read, and imported rows use that
        // key.
        for (const TSqlRow& row : SelectSql(db, "SELECT " + key_ + ", " + SqlName(name_) + " FROM " + SqlName(table_)))
            if (row[0]) ids_.emplace(Folded(row[1].value_or("")), *row[0]);
    }
    // The pointer stays valid through later Add calls, since an unordered_map does not move its
    // elements when it grows and none are erased here.
    const std::string* Find(const std::string& name) const {
        auto it = ids_.find(Folded(name));
        return it == ids_.end() ? nullptr : &it->second;
    }
    // Adds a row with the name and the other columns given; returns its key.
    // The statement of one column list is prepared once for the whole import.
    const std::string& Add(const std::string& name, const std::vector<TColumnValue>& others) {
        // The column text is also the key under which the statement is kept, so rows with the same
        // columns in the same order share one. Values are bound by position: Description1,
        // Description3 and Expense take :V0, :V1 and :V2.
        std::string columns, values;
        for (size_t i = 0; i < others.size(); ++i) {
            columns += ", " + SqlName(others[i].Column);
            values += ", :V" + std::to_string(i);
        }
        std::unique_ptr<TPreparedSql>& insert = inserts_[columns];
        if (!insert)
            insert = std::make_unique<TPreparedSql>(db_, "INSERT INTO " + SqlName(table_) + " (" + key_ + ", " +
                                                             SqlName(name_) + columns + ") VALUES (:Key, :Name" +
                                                             values + ")");
        const std::string id = NewID();
        insert->Param("Key").SetAsString(id);
        insert->Param("Name").SetAsString(name);
        for (size_t i = 0; i < others.size(); ++i) {
            quarry::TQuarryParam& param = insert->Param("V" + std::to_string(i));
            if (others[i].Text) param.SetAsString(*others[i].Text);
            else param.SetAsBoolean(others[i].Flag);
        }
        insert->Run();
        // Remembering the key lets the next row with this name find it. Call Add only after Find
        // gave null: for a known name, emplace would keep the old key and the row just inserted
        // would go unused.
        return ids_.emplace(Folded(name), id).first->second;
    }

private:
    quarry::TQuarryDatabase& db_;
    std::string table_, key_, name_;
    std::unordered_map<std::string, std::string> ids_;
    std::unordered_map<std::string, std::unique_ptr<TPreparedSql>> inserts_;
};

// The register row's statement, prepared once: every column is a parameter,
// NULL where the row has no value.
class TRegisterInsert {
public:
    // The note parameters exist only when withNotes is set, so callers must ask WithNotes() before
    // they bind them.
    TRegisterInsert(quarry::TQuarryDatabase& db, bool withNotes)
        : insert_(db, std::string("INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, "
                                  "PayTypeID, PayeeID, MemoID, Expense, Amount, \"Print\", \"Select\"") +
                          (withNotes ? ", Note1, Note2, Note3" : "") +
                          ") VALUES (:RegisterID, :FileID, :TransDate, :CheckNo, :ClearDate, :PayTypeID, :PayeeID, "
                          ":MemoID, :Expense, :Amount, FALSE, TRUE" +
                          (withNotes ? ", :Note1, :Note2, :Note3" : "") + ")"),
          withNotes_(withNotes) {}
    TPreparedSql& Statement() { return insert_; }
    bool WithNotes() const { return withNotes_; }

private:
    TPreparedSql insert_;
    bool withNotes_;
};

}  // namespace

// A checkNo of -1 means there is no number. "1042" gives Check and 1042, "Void 1042" gives Void
// and 1042, "Void" alone gives Void and -1, and "Transfer" stays as it is with -1. "Void abc"
// returns false, with payType already set to Void.
bool ResolvePayType(const std::string& text, std::string& payType, int64_t& checkNo) {
    const std::string t = TrimText(text);
    checkNo = -1;
    int64_t n = 0;
    if (WholeNumber(t, n)) {
        payType = "Check";
        checkNo = n;
        return true;
    }
    // The word is matched in this exact case and anywhere in the text, so "1042 Void" gives the
    // same result as "Void 1042".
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

// Returns how many rows were posted. With nothing selected it returns 0 before a transaction is
// begun.
size_t PostImportRows(quarry::TQuarryDatabase& database, const std::vector<TImportRow>& rows,
                      const TImportPostOptions& options) {
    size_t total = 0;
    for (const TImportRow& r : rows) total += r.Select ? 1 : 0;
    if (total == 0) return 0;
    // Stands outside the try, so a failure to start does not reach the rollback. The lists and
    // statements live inside it and are already destroyed when the catch block runs.
    database.StartTransaction();
    try {
        TNameList payees(database, "payee", PayeeFields::PayeeID, PayeeFields::Payee);
        TNameList memos(database, "memo", MemoFields::MemoID, MemoFields::Memo);
        TNameList payTypes(database, "paytype", PayTypeFields::PayTypeID, PayTypeFields::PayType);
        TRegisterInsert registerInsert(database, options.WithExtras);
        // The rows' keys come from the key file a block at a time, not one
        // lock, read and write of it per row.
        TKeyRun registerKeys(total);
        // index counts the unselected rows too, so that an error names the row's place in the list
        // as given; done counts only posted rows and is what progress and the result report.
        size_t done = 0, index = 0;
        for (const TImportRow& given : rows) {
            ++index;
            if (!given.Select) continue;
            const TImportRow r = OneLineTexts(given);
            // A row with neither amount is posted as an expense of zero.
            const bool expense = !r.Income.has_value();
            const std::string* payee = payees.Find(r.Payee);
            // The first row to use a new payee decides its expense flag; later rows leave it
            // alone.
            if (!payee) payee = &payees.Add(r.Payee, {{PayeeFields::Expense, std::nullopt, expense}});
            std::vector<TColumnValue> descriptions;
            if (options.WithExtras)
                for (int k = 0; k < 3; ++k)
                    if (!TrimText(r.Descriptions[k]).empty())
                        descriptions.push_back({"Description" + std::to_string(k + 1), r.Descriptions[k]});
            const std::string* memo = memos.Find(r.Memo);
            if (memo) {
                // A known memo gets only the descriptions that the row fills in; blank ones leave
                // what is stored.
                if (!descriptions.empty()) {
                    std::string sets;
                    for (int k = 0; k < 3; ++k)
                        if (!TrimText(r.Descriptions[k]).empty())
                            sets += std::string(sets.empty() ? "" : ", ") + "Description" + std::to_string(k + 1) +
                                    " = " + SqlQuoted(r.Descriptions[k]);
                    ExecSql(database, "UPDATE memo SET " + sets + " WHERE MemoID = " + SqlQuoted(*memo));
                }
            } else {
                // Added only in this branch, so a known memo keeps its flag. Added earlier, it
                // would make the list nonempty for each row, and the update above could run with
                // no columns to set.
                descriptions.push_back({"Expense", std::nullopt, expense});
                memo = &memos.Add(r.Memo, descriptions);
            }
            std::string payTypeID;
            std::optional<int64_t> checkNo;
            rtl::Currency amount = 0;
            // An income row is posted without pay type or check number, whatever its PayType
            // holds.
            if (!expense) {
                amount = *r.Income;
            } else {
                std::string name;
                int64_t number = -1;
                if (!ResolvePayType(r.PayType, name, number))
                    throw EImportError(options.FileName.empty() ? std::string("import") : options.FileName,
                                       "row " + std::to_string(index) + ": '" + TrimText(r.PayType) +
                                           "' is not a check number after \"Void\"");
                if (number >= 0) checkNo = number;
                if (!name.empty()) {
                    // Check and Void are not added when the list lacks them: the row then has a
                    // NULL pay type key but still its check number. Other unknown names become new
                    // pay types.
                    if (const std::string* id = payTypes.Find(name)) payTypeID = *id;
                    else if (name != "Check" && name != "Void")
                        payTypeID = payTypes.Add(name, {{PayTypeFields::Default, std::nullopt, false},
                                                        {PayTypeFields::Cleared, std::nullopt, false}});
                }
                amount = r.Expense.value_or(0);
            }
            TPreparedSql& insert = registerInsert.Statement();
            insert.Param("RegisterID").SetAsString(registerKeys.Next());
            insert.Param("FileID").SetAsString(options.FileID);
            auto date = [](quarry::TQuarryParam& p, rtl::TDateTime d) { p.SetAsDate(d); };
            SetOptional(insert.Param("TransDate"), db::ftDate, r.Date, date);
            SetOptional(insert.Param("ClearDate"), db::ftDate, r.ClearDate, date);
            // The cast loses nothing, as WholeNumber refuses numbers above 2147483647.
            SetOptional(insert.Param("CheckNo"), db::ftInteger, checkNo,
                        [](quarry::TQuarryParam& p, int64_t n) { p.SetAsInteger(int32_t(n)); });
            SetTextOrNull(insert.Param("PayTypeID"), payTypeID);
            insert.Param("PayeeID").SetAsString(*payee);
            insert.Param("MemoID").SetAsString(*memo);
            insert.Param("Expense").SetAsBoolean(expense);
            insert.Param("Amount").SetAsCurrency(amount);
            if (registerInsert.WithNotes())
                for (int k = 0; k < 3; ++k) {
                    // A note is written only when it holds more than blanks.
                    const std::string& note = r.Notes[k];
                    SetTextOrNull(insert.Param("Note" + std::to_string(k + 1)), TrimText(note).empty() ? "" : note);
                }
            insert.Run();
            ++done;
            // Runs before the commit, so even the last call, with done equal to total, does not
            // mean that the rows are stored. An exception thrown from it undoes the import.
            if (options.Progress) options.Progress(done, total);
        }
        database.Commit();
        return done;
    } catch (...) {
        // The test avoids a rollback when the failure has already ended the transaction; the error
        // itself goes on to the caller.
        if (database.InTransaction()) database.Rollback();
        throw;
    }
}

}  // namespace penwick
