/*
 * Keeps the register query, its running balances and the footer totals in step. Opening the query
 * runs AfterOpen, which labels the fields, hands the beginning balance to balances_, notes the
 * greatest key and goes to the last row; closing it drops the balances and the statement. Sorting
 * and title clicks close the query, replace its last line and open it again, so that line must
 * stay the ORDER BY line. CalcActualBalance works out both totals and leaves the Bank one for the
 * CalcBankBalance that follows. Moving a row swaps two keys in the table and then reopens at the
 * moved row.
 */
#include "app/main/RegisterView.h"

#include <unordered_map>

#include "app/main/RegisterScopes.h"
#include "app/main/RegisterSql.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/TableFields.h"
#include "app/main/RegisterStamp.h"
#include "engine/components/QuarrySession.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Screen.h"

namespace penwick {

namespace {

// The hourglass while it lives; the cursor found is restored.
class THourGlass {
public:
    // Nests safely: when Move reopens the query, the hourglass of AfterOpen finds an hourglass and
    // puts that back, and the outer one then restores the cursor from before the command.
    THourGlass() : old_(ui::Screen().Cursor()) { ui::Screen().SetCursor(ui::crHourGlass); }
    ~THourGlass() { ui::Screen().SetCursor(old_); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    ui::TCursor old_;
};

db::TField* MakeCalcField(quarry::TQuarryQuery& query, const char* name, const char* label) {
    auto* field = new db::TCurrencyField(&query);
    field->SetFieldName(name);
    field->SetDisplayLabel(label);
    field->SetFieldKind(db::TFieldKind::fkCalculated);
    field->SetDataSet(&query);
    return field;
}

// Line breaks go between the lines and not after the last, so the text splits back into the same
// lines and the ORDER BY line stays the last one, where the sort code looks for it.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\n";
        text += lines[i];
    }
    return text;
}

// Active is tested first, so a closed query counts as one without rows and is not asked whether it
// is empty.
bool HasRows(quarry::TQuarryQuery& query) { return query.Active() && !query.IsEmpty(); }

}  // namespace

TRegisterView::TRegisterView(TRegisterData& data) : SortSpec(DefaultSortSpec), data_(data) {
    qryRegister.SetDatabaseName(TRegisterData::DatabaseName);
    qryRegister.SetDataSource(&data_.dsFile);
    SetQueryLines(RegisterQueryLines());
    dsRegister.SetDataSet(&qryRegister);
    incomeCalc_ = MakeCalcField(qryRegister, "IncomeCalc", "Income");
    expenseCalc_ = MakeCalcField(qryRegister, "ExpenseCalc", "Expense");
    qryRegister.AfterOpen = [this](db::TDataSet*) { AfterOpen(); };
    qryRegister.OnCalcFields = [this](db::TDataSet*) { CalcFields(); };
    // A closed register lets go of its statement: the next open then starts
    // on an empty result instead of emptying the old one row by row.
    qryRegister.AfterClose = [this](db::TDataSet*) {
        // The balance fields are taken away before the balances are cleared, so the query is not
        // left tied to fields whose balances are gone.
        qryRegister.SetBalanceFields(nullptr, nullptr);
        balances_.Clear();
        qryRegister.UnPrepare();
    };
}

// The handlers capture this and are removed before Close, so closing here runs none of them. The
// balance fields, otherwise detached by AfterClose, are therefore detached by hand. balances_ is
// declared before qryRegister and so outlives the query that refers to it.
TRegisterView::~TRegisterView() {
    qryRegister.AfterOpen = nullptr;
    qryRegister.OnCalcFields = nullptr;
    qryRegister.AfterClose = nullptr;
    qryRegister.SetBalanceFields(nullptr, nullptr);
    qryRegister.Close();
}

std::vector<std::string> TRegisterView::QueryLines() const {
    // The cast is there because the query's SQL is reached through a non-const call; the lines are
    // copied out and nothing is changed.
    return const_cast<TRegisterQuery&>(qryRegister).SQL().ToVector();
}

void TRegisterView::SetQueryLines(const std::vector<std::string>& lines) {
    qryRegister.SetSQL(Joined(lines));
}

std::string TRegisterView::MoneyText(rtl::Currency value) {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    return rtl::CurrToStrF(value, rtl::TFloatFormat::ffCurrency, settings.CurrencyDecimals, settings);
}

// Gives 0 while the file table is closed or empty, so AfterOpen can start the balances without a
// current file.
rtl::Currency TRegisterView::BeginBal() const {
    const quarry::TQuarryTable& file = data_.tblFile;
    if (!file.Active() || file.IsEmpty()) return 0;
    return file.FieldByName(FileFields::BeginBal)->AsCurrency();
}

void TRegisterView::SetLabels() {
    static const std::pair<const char*, const char*> labels[] = {
        {RegisterFields::TransDate, "Date"},
        {PayTypeFields::PayType, "Pay Type"},
        {RegisterFields::CheckNo, "Check No"},
        {PayeeFields::Payee2, "Payee 2"},
        {PayeeFields::Payee3, "Payee 3"},
        {PayeeFields::Payee4, "Payee 4"},
        {RegisterFields::ClearDate, "Cleared"},
        {RegisterFields::Print, "Printed"},
        {MemoFields::Description1, "Description 1"},
        {MemoFields::Description2, "Description 2"},
        {MemoFields::Description3, "Description 3"},
        {RegisterFields::Note1, "Note 1"},
        {RegisterFields::Note2, "Note 2"},
        {RegisterFields::Note3, "Note 3"},
    };
    // A label whose field is not in the result is skipped, so the query may leave a column out.
    for (const auto& [name, label] : labels)
        if (db::TField* f = qryRegister.FindField(name)) f->SetDisplayLabel(label);
    // The cast gives null both for a missing field and for one that is not a float field; either
    // is passed over.
    for (const char* money : {"Amount", "Balance"})
        if (auto* f = dynamic_cast<db::TFloatField*>(qryRegister.FindField(money))) f->Currency = true;
}

void TRegisterView::AfterOpen() {
    if (!qryRegister.Active()) return;
    SetLabels();
    THourGlass wait;
    const rtl::Currency begin = BeginBal();
    {
        TControlsDisabled disabled(qryRegister);
        // A row's balance is the balance after it in the register's own
        // order: a filter hides rows and another sort reorders them, and the
        // query's running sum then runs over what it shows, in its order.
        const std::vector<std::string> current = QueryLines();
        // Counts as filtered when a filter is active or the last line differs in any character
        // from the default order's line. Then the balances come from a second query over the whole
        // file instead of from this one's running sum.
        const bool filtered = (FilterActive && FilterActive()) ||
                              (!current.empty() && current.back() != OrderByLine(DefaultSortSpec));
        maxKey_.clear();
        if (filtered) {
            std::unordered_map<std::string, rtl::Currency> whole;
            for (auto& [id, value] : UnfilteredBalances()) {
                // The key is compared before the next line moves it into the map; after that its
                // text can no longer be relied on.
                if (id > maxKey_) maxKey_ = id;
                whole.emplace(std::move(id), value);
            }
            balances_.Reset(begin, std::move(whole));
        } else {
            balances_.Reset(begin);
        }
        qryRegister.SetBalanceFields(qryRegister.FieldByName("Balance"), qryRegister.FieldByName("RegisterID"));
        qryRegister.Last();
        // In key order the last row holds the greatest key.
        if (!filtered) maxKey_ = CurrentRegisterID();
    }
    // Comes after the inner block, so the controls are enabled again when the callback runs.
    if (OnBeginning) OnBeginning("Beginning " + MoneyText(begin));
}

// Runs the stored query text with its last line replaced by the default order, so the running sum
// covers the file's rows by key whatever filter or sort the view has. A separate query is used to
// leave the register's own row and text alone. The values do not have the beginning balance added
// here; AfterOpen passes that on beside them.
std::vector<std::pair<std::string, rtl::Currency>> TRegisterView::UnfilteredBalances() {
    std::vector<std::string> lines(RegisterQueryLines().begin(), RegisterQueryLines().end() - 1);
    lines.push_back(OrderByLine(DefaultSortSpec));
    quarry::TQuarryQuery whole;
    whole.SetDatabaseName(TRegisterData::DatabaseName);
    whole.SetDataSource(&data_.dsFile);
    whole.SetSQL(Joined(lines));
    whole.Open();
    std::vector<std::pair<std::string, rtl::Currency>> balances;
    db::TField* key = whole.FieldByName(RegisterFields::RegisterID);
    db::TField* balance = whole.FieldByName("Balance");
    for (whole.First(); !whole.Eof(); whole.Next()) balances.emplace_back(key->AsString(), balance->AsCurrency());
    return balances;
}

db::TField* TRegisterView::TFieldSlot::Of(db::TDataSet& set) {
    // The field list changes only when the query opens or closes; a remembered
    // position still naming the field is the field, without a search by name.
    const db::TFields& fields = set.Fields();
    // The index starts at -1, so the first call searches by name. The name is compared again each
    // time because a reopened query may hold its fields at other positions.
    if (index_ >= 0 && index_ < fields.Count() && fields[index_]->FieldName() == name_) return fields[index_];
    db::TField* field = set.FieldByName(name_);
    index_ = fields.IndexOf(field);
    return field;
}

// Fills one of the two money columns per row: an amount of 25 with Expense false shows as 25 under
// Income, with Expense true as 25 under Expense. A null amount leaves both columns unset.
void TRegisterView::CalcFields() {
    db::TField* expense = expenseSlot_.Of(qryRegister);
    db::TField* amount = amountSlot_.Of(qryRegister);
    if (amount->IsNull()) return;
    // The balance rule's side: only an explicit income (Expense false) adds,
    // so a row whose Expense is null shows under Expense.
    if (!expense->IsNull() && !expense->AsBoolean()) incomeCalc_->SetAsCurrency(amount->AsCurrency());
    else expenseCalc_->SetAsCurrency(amount->AsCurrency());
}

void TRegisterView::SetMoveCommands(bool enabled) {
    moveEnabled_ = enabled;
    if (OnMoveCommands) OnMoveCommands(enabled);
}

// An empty spec touches neither query nor SortSpec and enables the move commands. Otherwise the
// query is closed, given its new last line and opened again.
void TRegisterView::ApplySortOrder(const std::string& spec) {
    if (!spec.empty()) {
        const std::string effective = EffectiveSortSpec(spec);
        qryRegister.Close();
        std::vector<std::string> lines = QueryLines();
        lines.back() = OrderByLine(effective);
        SetQueryLines(lines);
        SortSpec = effective;
        // Its parameter comes from the file table: before that is open there
        // is nothing to show, and the first total's reopen opens it.
        if (data_.tblFile.Active()) OpenRegister();
    }
    // Judged by the order that took effect: an unknown spec has become the default by now and
    // leaves moving enabled, while "Register.TransDate=DESC" disables it.
    SetMoveCommands(MoveCommandsAllowed(spec.empty() ? spec : SortSpec));
}

void TRegisterView::OpenRegister() {
    // The query writes nothing but its temporary result (and the after-open
    // step its balances there): no durable flush per row.
    TResultWrites writes;
    qryRegister.Open();
}

// The row that was current is not kept: AfterOpen ends on the last row, so a caller that needs
// another one must locate it afterwards.
void TRegisterView::Reopen() {
    TControlsDisabled disabled(qryRegister);
    qryRegister.Close();
    OpenRegister();
}

rtl::Currency TRegisterView::CalcActualBalance() {
    rtl::Currency total = 0;
    // Dropped before anything can fail, so a failed computation leaves no older totals or stamps
    // to be taken for current ones.
    pendingBank_.reset();
    totals_.reset();
    syncStamp_.reset();
    {
        // Runs at the end of this block, on success and on failure alike, so the query reopens
        // after the totals were read and before the result is returned.
        rtl::TFinally reopen{[this] { Reopen(); }};
        // The stamps read before the totals: a change by anyone else after
        // them moves them on. Stamps that cannot be read leave every later
        // change to a reopen.
        std::optional<TRegisterStamps> stamp;
        try {
            stamp = RegisterTableStamps();
        } catch (...) {
        }
        // One walk of the file's rows gives both footer totals.
        const std::string fileID = data_.FileID();
        const TFileBalances both = FileBalances(data_.PWDB, fileID);
        total = both.Actual;
        pendingBank_ = TPendingBank{fileID, both.Bank};
        totals_ = TTotals{fileID, both.Actual, both.Bank};
        syncStamp_ = stamp;
        if (OnActual) OnActual("Actual " + MoneyText(total));
    }
    return total;
}

rtl::Currency TRegisterView::CalcBankBalance() {
    const std::optional<TPendingBank> pending = std::move(pendingBank_);
    // Moving from an optional leaves it engaged, so it must be reset for the waiting total to be
    // used once. A second call then works the total out from the table again.
    pendingBank_.reset();
    const std::string fileID = data_.FileID();
    const rtl::Currency total =
        pending && pending->FileID == fileID ? pending->Total : FileBalance(data_.PWDB, fileID, true);
    // The Bank total may join the remembered totals only when they belong to the same file;
    // otherwise they are dropped rather than mix two files.
    if (totals_ && totals_->FileID == fileID) totals_->Bank = total;
    else totals_.reset();
    if (OnBank) OnBank("Bank " + MoneyText(total));
    return total;
}

std::string TRegisterView::CurrentRegisterID() const {
    auto& query = const_cast<TRegisterQuery&>(qryRegister);
    if (!HasRows(query)) return std::string();
    return query.FieldByName(RegisterFields::RegisterID)->AsString();
}

bool TRegisterView::LocateRegisterID(const std::string& id) {
    if (!qryRegister.Active() || id.empty()) return false;
    return qryRegister.Locate(RegisterFields::RegisterID, rtl::Variant(id), {});
}

void TRegisterView::TitleButtonClick(const std::string& fieldName) {
    if (!HasRows(qryRegister)) return;
    // Declared before the disabled controls and so run last, also when the reopen fails: the move
    // commands then follow whatever SortSpec holds.
    rtl::TFinally moveState{[this]() noexcept { SetMoveCommands(MoveCommandsAllowed(SortSpec)); }};
    // Read before the close, since the reopen ends on the last row and the clicked register should
    // stay on the same transaction.
    const std::string id = CurrentRegisterID();
    TControlsDisabled disabled(qryRegister);
    qryRegister.Close();
    std::vector<std::string> lines = QueryLines();
    if (const auto click = TitleClick(fieldName, lines.back())) {
        lines.back() = click->OrderLine;
        SetQueryLines(lines);
        SortSpec = click->SortSpec;
    }
    OpenRegister();
    LocateRegisterID(id);
}

std::optional<int> TRegisterView::TitleImage(const std::string& fieldName) const {
    const std::vector<std::string> lines = QueryLines();
    return TitleImageIndex(SortSpec, lines.empty() ? std::string() : lines.back(), fieldName);
}

// Finds the neighbour by stepping the cursor; at the first or last row the step goes nowhere, both
// keys are equal and nothing is written. Exchanging keys moves a row because the move commands are
// enabled only in key order.
void TRegisterView::Move(int direction) {
    if (!HasRows(qryRegister) || !moveEnabled_) return;
    const std::string a = CurrentRegisterID();
    qryRegister.MoveBy(direction);
    const std::string b = CurrentRegisterID();
    if (a == b) return;
    THourGlass wait;
    TControlsDisabled disabled(qryRegister);
    auto reopenAt = [this](const std::string& id) {
        qryRegister.Close();
        OpenRegister();
        // Should the key not be found, the last row stays current.
        qryRegister.Last();
        LocateRegisterID(id);
    };
    {
        // On failure the scopes unwind inside out: the transaction is rolled back, the table
        // component goes, and then the register reopens at the row it started from.
        rtl::TOnFailure back{[&] { reopenAt(a); }};
        quarry::TQuarryTable table;
        table.SetDatabaseName(TRegisterData::DatabaseName);
        table.SetTableName("register");
        table.Open();
        auto rekey = [&](const std::string& from, const std::string& to) {
            if (!table.Locate(RegisterFields::RegisterID, rtl::Variant(from), {}))
                throw rtl::Exception("The transaction " + from + " is no longer in the register.");
            table.Edit();
            table.FieldByName(RegisterFields::RegisterID)->SetAsString(to);
            table.Post();
        };
        // The swap needs a third key so that no two rows share one at any step. With a = 5 and b =
        // 6, row 5 becomes t, row 6 becomes 5, and t becomes 6.
        const std::string t = NewID();
        data_.PWDB.StartTransaction();
        {
            rtl::TOnFailure undo{[&] { if (data_.PWDB.InTransaction()) data_.PWDB.Rollback(); }};
            rekey(a, t);
            rekey(b, a);
            rekey(t, b);
            data_.PWDB.Commit();
        }
    }
    // The moved transaction now carries the key b, so locating b keeps it current and a further
    // move carries on with it.
    reopenAt(b);
}

}  // namespace penwick
