/*
 * Keeps imported transactions in a temporary SQL table so that a grid can show and edit them
 * before they are taken over. Load builds the table and fills it through tblImport, while memory_
 * creates and drops the table and changes ticks by SQL on the same database. Rows turns the table
 * back into TImportRow values, and SelectedCount counts from those. header_ remembers whether the
 * last load had the six extra columns, so reading and grid layout depend on a Load having run.
 * Rows and the tick methods do nothing while no table is loaded and open.
 */
#include "app/output/ImportStaging.h"

#include <array>

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Variant.h"

namespace penwick {
namespace {

// Descriptions come first, then notes. Load and Rows rely on this order: index k is description k
// + 1 and index 3 + k is note k + 1.
const char* const ExtraFields[6] = {"ImportMemoDescription1", "ImportMemoDescription2", "ImportMemoDescription3",
                                    "ImportNote1",            "ImportNote2",            "ImportNote3"};

// An empty text is stored as NULL, and Rows reads NULL back as an empty string, so the value
// survives the round trip.
void SetText(db::TField* f, const std::string& v) {
    if (v.empty()) f->Clear();
    else f->SetAsString(v);
}
// A missing value becomes NULL rather than a zero date or amount, so Rows can tell "no income"
// from an income of 0.
template <class T, class Set>
void SetOptional(db::TField* f, const std::optional<T>& v, Set set) {
    if (v) set(f, *v);
    else f->Clear();
}

// The staging table's fields, looked up once instead of by name for every row.
struct TStagingFields {
    db::TField* Id;
    db::TField* Select;
    db::TField* ImportDate;
    db::TField* PayType;
    db::TField* Payee;
    db::TField* Memo;
    db::TField* Income;
    db::TField* Expense;
    db::TField* ClearDate;
    // In the order of ExtraFields. The pointers stay null when the table was created without these
    // columns, so they may be used only under the ExtraColumns flag.
    std::array<db::TField*, 6> Extras;
};

// Fills the struct by position, and Load and Rows unpack it by position too. All members but the
// last have the same type, so moving one without changing all three places would swap columns
// without a compile error.
TStagingFields StagingFields(quarry::TQuarryTable& table, bool extraColumns) {
    TStagingFields f{table.FieldByName("ImportID"),      table.FieldByName("Select"),
                     table.FieldByName("ImportDate"),    table.FieldByName("ImportPayType"),
                     table.FieldByName("ImportPayee"),   table.FieldByName("ImportMemo"),
                     table.FieldByName("ImportIncome"),  table.FieldByName("ImportExpense"),
                     table.FieldByName("ImportClearDate"), {}};
    if (extraColumns)
        for (int k = 0; k < 6; ++k) f.Extras[size_t(k)] = table.FieldByName(ExtraFields[k]);
    return f;
}

}  // namespace

// Both components get the same database name, so the SQL run through memory_ and the rows read
// through tblImport meet in one table. Nothing is opened until Load.
TImportStaging::TImportStaging() {
    memory_.SetDatabaseName(StagingDatabaseName);
    tblImport.SetDatabaseName(StagingDatabaseName);
    tblImport.SetTableName(TableName);
    dsImport.SetDataSet(&tblImport);
}

TImportStaging::~TImportStaging() {
    // An exception leaving a destructor would end the program, so a failed clean-up is dropped
    // here.
    try {
        Drop();
    } catch (...) {
    }
}

// May be called repeatedly: without a connection there is nothing to delete. The table component
// is closed first so that it does not hold the table being dropped. header_ is left alone, so
// Header and GridColumns go on describing the last load.
void TImportStaging::Drop() {
    tblImport.Close();
    if (memory_.Connected()) {
        try {
            ExecSql(memory_, std::string("DROP TABLE \"") + TableName + "\"");
        } catch (const rtl::Exception&) {
            // not there
        }
        memory_.Close();
    }
    loaded_ = false;
}

void TImportStaging::Load(const TImportFile& file, const std::function<void(size_t, size_t)>& progress) {
    Drop();
    memory_.Open();
    std::string extra;
    if (file.ExtraColumns)
        for (const char* f : ExtraFields) extra += std::string(", ") + f + " VARCHAR(50)";
    // The text widths match PayTypeSize, PayeeSize, MemoSize and NoteSize in ImportRows.h and must
    // change with them. Select is quoted because it is a reserved word in SQL.
    ExecSql(memory_, std::string("CREATE TABLE \"") + TableName +
                         "\" (ImportID VARCHAR(8), \"Select\" BOOL, ImportDate DATE, ImportPayType VARCHAR(30), "
                         "ImportPayee VARCHAR(100), ImportMemo VARCHAR(100), ImportIncome MONEY, ImportExpense MONEY, "
                         "ImportClearDate DATE" +
                         extra + ", PRIMARY KEY (ImportID))");
    header_ = file;
    header_.Rows.clear();
    // Set before any row is written, so that after an error halfway Rows still returns the rows
    // staged up to then.
    loaded_ = true;
    tblImport.Open();
    tblImport.DisableControls();
    {
        // Guards are destroyed in reverse order, so on an error the one below commits the staged
        // rows before this one lets the grid refresh.
        rtl::TFinally restore{[&] { tblImport.EnableControls(); }};
        const auto [id, select, importDate, payType, payee, memo, income, expense, clearDate, extras] =
            StagingFields(tblImport, file.ExtraColumns);
        auto date = [](db::TField* f, rtl::TDateTime d) { f->SetAsDateTime(d); };
        auto money = [](db::TField* f, rtl::Currency c) { f->SetAsCurrency(c); };
        // The rows go in as one transaction of the in-memory database, whose
        // table is written once at the end instead of after every row. The
        // rows staged before an error stay, as they would row by row.
        memory_.StartTransaction();
        rtl::TOnFailure keep{[&] {
            // The commit at the end of the loop may itself be what failed, and the transaction may
            // be over by then. A second failure is swallowed so that the first error is the one
            // the caller sees.
            if (!memory_.InTransaction()) return;
            try {
                memory_.Commit();
            } catch (...) {
                if (memory_.InTransaction()) memory_.Rollback();
            }
        }};
        TKeyRun keys(file.Rows.size());
        for (const TImportRow& r : file.Rows) {
            tblImport.Append();
            id->SetAsString(keys.Next());
            select->SetAsBoolean(r.Select);
            SetOptional(importDate, r.Date, date);
            SetText(payType, r.PayType);
            SetText(payee, r.Payee);
            SetText(memo, r.Memo);
            SetOptional(income, r.Income, money);
            SetOptional(expense, r.Expense, money);
            SetOptional(clearDate, r.ClearDate, date);
            if (file.ExtraColumns)
                for (int k = 0; k < 3; ++k) {
                    SetText(extras[k], r.Descriptions[k]);
                    SetText(extras[3 + k], r.Notes[k]);
                }
            tblImport.Post();
            // The position comes from the row's address within the vector, so r must stay a
            // reference: for the third row the difference is 2 and the count passed is 3. An
            // exception from the callback ends the load like a failed row, with the rows posted so
            // far kept.
            if (progress) progress(size_t(&r - file.Rows.data()) + 1, file.Rows.size());
        }
        memory_.Commit();
    }
    tblImport.First();
}

std::vector<TImportRow> TImportStaging::Rows() {
    std::vector<TImportRow> rows;
    if (!loaded_ || !tblImport.Active()) return rows;
    // An edit still open in the grid is posted first, so that a tick just changed is part of the
    // result.
    if (tblImport.State() != db::dsBrowse) tblImport.Post();
    tblImport.DisableControls();
    const db::TBookmark mark = tblImport.Bookmark();
    const auto [id, select, importDate, payType, payee, memo, income, expense, clearDate, extras] =
        StagingFields(tblImport, header_.ExtraColumns);
    auto text = [](db::TField* f) { return f->IsNull() ? std::string() : f->AsString(); };
    auto date = [](db::TField* f) -> std::optional<rtl::TDateTime> {
        if (f->IsNull()) return std::nullopt;
        return f->AsDateTime();
    };
    auto money = [](db::TField* f) -> std::optional<rtl::Currency> {
        if (f->IsNull()) return std::nullopt;
        return f->AsCurrency();
    };
    for (tblImport.First(); !tblImport.Eof(); tblImport.Next()) {
        TImportRow r;
        // A NULL tick counts as not selected, the same reading ToggleCurrent uses.
        r.Select = !select->IsNull() && select->AsBoolean();
        r.Date = date(importDate);
        r.PayType = text(payType);
        r.Payee = text(payee);
        r.Memo = text(memo);
        r.Income = money(income);
        r.Expense = money(expense);
        r.ClearDate = date(clearDate);
        if (header_.ExtraColumns)
            for (int k = 0; k < 3; ++k) {
                r.Descriptions[k] = text(extras[k]);
                r.Notes[k] = text(extras[3 + k]);
            }
        rows.push_back(std::move(r));
    }
    // The loop ends behind the last row, so the grid's current row is restored before the controls
    // are switched on again.
    if (!mark.empty() && tblImport.BookmarkValid(mark)) tblImport.GotoBookmark(mark);
    tblImport.EnableControls();
    return rows;
}

// The ticks change through SQL and the table is read again, standing on the
// row it stood on: the table component's own edit of a row it reached by
// Locate or at its ends fails on the in-memory table (errors 8705 and 8706).
void TImportStaging::UpdateSelect(const std::string& setClause, const std::string& where) {
    // Both arguments are pasted into the statement as SQL, so callers must quote values
    // themselves. An empty where changes the whole table.
    if (!loaded_ || !tblImport.Active() || tblImport.IsEmpty()) return;
    if (tblImport.State() != db::dsBrowse) tblImport.Post();
    // Read after the pending edit is posted and before the table closes; it is the only link back
    // to the current row once the table is reopened.
    const std::string id = tblImport.FieldByName("ImportID")->AsString();
    ExecSql(memory_, std::string("UPDATE \"") + TableName + "\" SET \"Select\" = " + setClause +
                         (where.empty() ? std::string() : " WHERE " + where));
    tblImport.DisableControls();
    tblImport.Close();
    tblImport.Open();
    tblImport.Locate("ImportID", rtl::Variant(id), {});
    tblImport.EnableControls();
}

void TImportStaging::SetAllSelected(bool selected) { UpdateSelect(selected ? "TRUE" : "FALSE", ""); }

void TImportStaging::ToggleCurrent() {
    if (!loaded_ || !tblImport.Active() || tblImport.IsEmpty()) return;
    db::TField* f = tblImport.FieldByName("Select");
    // Taken before UpdateSelect posts a pending edit, so the value flipped is the one the current
    // row holds now. A NULL becomes TRUE.
    const bool now = !f->IsNull() && f->AsBoolean();
    UpdateSelect(now ? "FALSE" : "TRUE", "ImportID = " + SqlQuoted(tblImport.FieldByName("ImportID")->AsString()));
}

size_t TImportStaging::SelectedCount() {
    size_t n = 0;
    // Goes through Rows, so counting also posts a pending edit and reads the whole table each
    // time.
    for (const TImportRow& r : Rows()) n += r.Select ? 1 : 0;
    return n;
}

std::vector<std::string> TImportStaging::GridColumns() const {
    // Ten characters for every kind: a date in the user's format needs them
    // all ("03/01/2024"), and nine cut it off.
    const std::string dateWidth = "10";
    std::vector<std::string> columns = {
        "Select\t5\tSelect\tF",          "ImportDate\t" + dateWidth + "\tDate\tF", "ImportPayType\t10\tPay Type\tF",
        "ImportPayee\t18\tPayee\tF",     "ImportMemo\t18\tMemo\tF",                "ImportIncome\t9\tIncome\tF",
        "ImportExpense\t9\tExpense\tF",  "ImportClearDate\t" + dateWidth + "\tCleared\tF",
    };
    // Extra columns can exist in the table and still be hidden here; Load and Rows carry their
    // values either way. The notes are listed before the descriptions, unlike in ExtraFields, so
    // the two orders must not be mixed. The first entry is "ImportNote1\t20\tNote 1\tF".
    if (header_.ExtraColumns && header_.ExtraColumnsShown) {
        const char* titles[6] = {"Note 1", "Note 2", "Note 3", "Description 1", "Description 2", "Description 3"};
        const char* fields[6] = {"ImportNote1", "ImportNote2", "ImportNote3",
                                 "ImportMemoDescription1", "ImportMemoDescription2", "ImportMemoDescription3"};
        for (int k = 0; k < 6; ++k) columns.push_back(std::string(fields[k]) + "\t20\t" + titles[k] + "\tF");
    }
    return columns;
}

}  // namespace penwick
