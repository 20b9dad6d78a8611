// The main window's commands on register rows: add (with repeat), edit,
// delete, copy, the cleared date and its steps, the Select mark, and the
// captions the Tools and pop-up menus give them.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/forms/WriteFailure.h"
#include "app/forms/frmTransactionu.h"
#include "app/main/RowSql.h"
#include "app/main/TimerPause.h"
#include "app/main/frmMainu.h"
#include "app/rules/AppSql.h"
#include "app/rules/DateSteps.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/TransactionRules.h"
#include "app/rules/utility.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/Screen.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

constexpr const char* kConfirmDelete = "Are you sure you want to delete selected transaction?";

// The wait cursor for a scope, the one found put back after it.
class TWaitCursor {
public:
    // The cursor found is read before the hourglass is set, so nested scopes unwind to the right
    // one.
    TWaitCursor() : previous_(ui::Screen().Cursor()) { ui::Screen().SetCursor(ui::crHourGlass); }
    ~TWaitCursor() { ui::Screen().SetCursor(previous_); }

private:
    ui::TCursor previous_;
};

// General\Active Control: the control the dialog starts in, and its tick in
// the dialog's focus menu. Any other value focuses and ticks nothing.
void ApplyActiveControl(TfrmTransaction& dlg) {
    // Read from the settings each time a dialog opens. A missing entry counts as "Date".
    const std::string active = OpenSettingsStore()->ReadString("General", "Active Control", "Date");
    const std::pair<const char*, std::pair<QWidget*, QAction*>> choices[] = {
        {"Date", {dlg.edtDate, dlg.mnuDate}},       {"Pay Type", {dlg.cboPayType, dlg.mnuPayType}},
        {"Payee", {dlg.cboPayee, dlg.mnuPayee}},    {"Memo", {dlg.cboMemo, dlg.mnuMemo}},
        {"Amount", {dlg.edtAmount, dlg.mnuAmount}}, {"Expense/Income", {dlg.rbExpense, dlg.mnuExpenseIncome}},
    };
    // Every tick comes off first, so one left on from before cannot stand beside the new one. The
    // names are distinct, so the second loop matches at most once.
    for (const auto& [name, targets] : choices) targets.second->setChecked(false);
    for (const auto& [name, targets] : choices) {
        if (active != name) continue;
        targets.first->setFocus();
        targets.second->setChecked(true);
    }
}

// The key of the pay type marked Default ("" when none is).
std::string DefaultPayTypeID(TfrmTransaction& dlg) {
    // Locate leaves the dialog's pay type table on the row it finds, and the key is read from
    // there.
    if (!dlg.tblPayType.Locate(PayTypeFields::Default, rtl::Variant(true), {})) return std::string();
    return dlg.tblPayType.FieldByName(PayTypeFields::PayTypeID)->AsString();
}

// An empty key is stored as null, not as an empty string, so a row without a pay type tests as
// IsNull.
void SetOrClear(db::TField* field, const std::string& value) {
    if (value.empty())
        field->Clear();
    else
        field->SetAsString(value);
}

// What OK leaves to the caller before the post: only check and void rows keep
// a check number, an income row has neither pay type nor check number, and
// the cleared date is the picker's when it is ticked.
void CompleteTransaction(TfrmTransaction& dlg) {
    // Runs after OK and before each post attempt, so it must give the same result when a refused
    // post brings the dialog back and OK is pressed again.
    quarry::TQuarryTable& row = dlg.tblRegister;
    // Fields can be set only in edit or insert mode. A row that is already in one of them stays as
    // it is, so a new row remains an insert.
    if (!db::IsEditMode(row.State())) row.Edit();
    if (!IsCheckPayType(dlg.SelectedPayTypeName())) row.FieldByName(RegisterFields::CheckNo)->Clear();
    // Comes after the check number test on purpose: an income row loses its number even when the
    // pay type still chosen in the dialog is a check.
    if (dlg.rbIncome->isChecked()) {
        row.FieldByName(RegisterFields::PayTypeID)->Clear();
        row.FieldByName(RegisterFields::CheckNo)->Clear();
    }
    // The whole part of a TDateTime is the day and the fraction is the time, so floor turns
    // 45000.75 into 45000 and only the day is stored.
    if (dlg.edtCleared->Checked())
        row.FieldByName(RegisterFields::ClearDate)->SetAsDateTime(std::floor(dlg.edtCleared->Date()));
    else
        row.FieldByName(RegisterFields::ClearDate)->Clear();
}

// Null stands for a new row and is treated like an empty date: the picker offers today but is
// unticked, so CompleteTransaction stores no cleared date unless the user ticks it.
void SetClearedPicker(TfrmTransaction& dlg, db::TField* clearDate) {
    if (clearDate == nullptr || clearDate->IsNull()) {
        dlg.edtCleared->SetDate(rtl::Date());
        dlg.edtCleared->SetChecked(false);
    } else {
        dlg.edtCleared->SetDate(clearDate->AsDateTime());
        dlg.edtCleared->SetChecked(true);
    }
}

}  // namespace

// Gives the caller a table of its own, closed when the pointer goes. Locating or editing through
// it does not move the row shown in the grid's query.
std::unique_ptr<quarry::TQuarryTable> TfrmMain::OpenRegisterTable() {
    auto table = std::make_unique<quarry::TQuarryTable>();
    table->SetDatabaseName(TRegisterData::DatabaseName);
    table->SetTableName("register");
    table->Open();
    return table;
}

// ---------------------------------------------------------------- add and edit

void TfrmMain::btnAddClick(TAddDate date) {
    // Each pass builds a fresh dialog and row. The loop goes round again only after a successful
    // post with Repeat ticked; a cancel returns from inside it.
    for (bool again = true; again;) {
        again = false;
        TTimerPause pause(*this);
        TfrmTransaction dlg(*this, this);
        dlg.chkRepeat->setChecked(RepeatAdd);
        ApplyActiveControl(dlg);
        quarry::TQuarryQuery& q = view_.qryRegister;
        const bool empty = !q.Active() || q.IsEmpty();
        // The current row's date is used only when asked for and when there is a row; an empty or
        // closed register falls back to today.
        const rtl::TDateTime transDate = date == TAddDate::CurrentRow && !empty
                                             ? q.FieldByName(RegisterFields::TransDate)->AsDateTime()
                                             : rtl::Date();
        quarry::TQuarryTable& row = dlg.tblRegister;
        row.Insert();
        row.FieldByName(RegisterFields::TransDate)->SetAsDateTime(transDate);
        // The key is read while the row is still unposted, because the facts, the register's
        // update and the final locate all find the row by it.
        const std::string id = row.FieldByName(RegisterFields::RegisterID)->AsString();
        SetOrClear(row.FieldByName(RegisterFields::PayTypeID), DefaultPayTypeID(dlg));
        // The file's next number even when a filter shows none of its rows.
        row.FieldByName(RegisterFields::CheckNo)->SetAsInteger(NextCheckNo(data_.PWDB, data_.FileID()));
        // In Qt setChecked does not emit clicked, so the handler is called by hand to bring the
        // dialog in line with the button.
        dlg.rbExpense->setChecked(true);
        dlg.rbIncomeClick();
        SetClearedPicker(dlg, nullptr);
        TRegisterView::TRowFacts before;
        do {
            // Cancel drops the unposted row and ends a repeated add as well. RepeatAdd keeps its
            // earlier value, since it is taken from the dialog only after a post.
            if (dlg.ShowModal() != ui::mrOk) {
                row.Cancel();
                view_.Reopen();
                return;
            }
            CompleteTransaction(dlg);
            // Taken anew in every round, so a second try after a refused post does not compare
            // with facts from the first.
            before = view_.RowFacts(id);
        } while (!PostKeepingInput(row, "The transaction"));
        RegisterChanged(TRegisterView::TChangeKind::Added, id, before);
        view_.LocateRegisterID(id);
        RepeatAdd = dlg.chkRepeat->isChecked();
        again = RepeatAdd;
    }
}

void TfrmMain::miEditClick() {
    quarry::TQuarryQuery& q = view_.qryRegister;
    // When the register had to be read again the command stops there, because the current row is
    // then no longer the one the user chose. IsEmpty is asked only of an open query.
    if (ReadRegisterAgain() || !q.Active() || q.IsEmpty()) return;
    const std::string id = view_.CurrentRegisterID();
    TTimerPause pause(*this);
    TfrmTransaction dlg(*this, this);
    dlg.SetEditMode();
    ApplyActiveControl(dlg);
    quarry::TQuarryTable& row = dlg.tblRegister;
    // The row may have been deleted elsewhere since the register was read; then there is nothing
    // to edit and no dialog appears.
    if (!row.Locate(RegisterFields::RegisterID, rtl::Variant(id), {})) return;
    row.Edit();
    db::TField* expense = row.FieldByName(RegisterFields::Expense);
    // A null Expense counts as income.
    if (!expense->IsNull() && expense->AsBoolean()) {
        dlg.rbExpense->setChecked(true);
        dlg.rbIncomeClick();
    } else {
        // The default pay type is ready in case the user switches the row to expense. If it stays
        // income, CompleteTransaction clears it again before the post.
        SetOrClear(row.FieldByName(RegisterFields::PayTypeID), DefaultPayTypeID(dlg));
        dlg.rbIncome->setChecked(true);
        dlg.rbIncomeClick();
        for (QWidget* w :
             std::initializer_list<QWidget*>{dlg.lblPayType, dlg.cboPayType, dlg.lblCheckNo, dlg.edtCheckNo})
            w->setEnabled(false);
    }
    // Offers the next number to a row that has none. It is only a suggestion: CompleteTransaction
    // removes it unless the pay type keeps check numbers and the row is an expense.
    if (row.FieldByName(RegisterFields::CheckNo)->IsNull())
        row.FieldByName(RegisterFields::CheckNo)->SetAsInteger(NextCheckNo(data_.PWDB, data_.FileID()));
    SetClearedPicker(dlg, row.FieldByName(RegisterFields::ClearDate));
    TRegisterView::TRowFacts before;
    do {
        if (dlg.ShowModal() != ui::mrOk) {
            row.Cancel();
            return;
        }
        CompleteTransaction(dlg);
        // Read right before the write: what changed while the dialog was
        // shown is not taken for this command's change.
        before = view_.RowFacts(id);
    } while (!PostKeepingInput(row, "The transaction"));
    RegisterChanged(TRegisterView::TChangeKind::Changed, id, before);
    view_.LocateRegisterID(id);
}

// ---------------------------------------------------------------- delete and copy

void TfrmMain::btnDeleteClick() {
    quarry::TQuarryQuery& q = view_.qryRegister;
    if (ReadRegisterAgain() || !q.Active() || q.IsEmpty()) return;
    // The question names the row it acts on: date, payee and amount.
    const std::string payee = q.FieldByName(PayeeFields::Payee)->DisplayText();
    const std::string named = q.FieldByName(RegisterFields::TransDate)->DisplayText() + "   " +
                              (payee.empty() ? std::string("(no payee)") : payee) + "   " +
                              TRegisterView::MoneyText(q.FieldByName(RegisterFields::Amount)->AsCurrency());
    // Only an explicit Yes goes on; closing the box counts as No.
    if (ui::MessageDlg(std::string(kConfirmDelete) + "\n\n" + named, ui::mtConfirmation, ui::mbYes | ui::mbNo) !=
        ui::mrYes)
        return;
    const std::string id = view_.CurrentRegisterID();
    TControlsHeld held(q);
    TTimerPause pause(*this);
    // The facts must be taken before the delete, since afterwards the row is no longer there to
    // read.
    const TRegisterView::TRowFacts before = view_.RowFacts(id);
    {
        // The inner block ends the guard's scope before RegisterChanged, so the totals are
        // recalculated here only for a failure of the delete itself.
        rtl::TOnFailure balances{[this] {
            CalcActualBalance();
            CalcBankBalance();
        }};
        ExecSql(data_.PWDB, DeleteTransactionSql(id));
    }
    RegisterChanged(TRegisterView::TChangeKind::Deleted, id, before);
}

void TfrmMain::btnCopyClick() {
    quarry::TQuarryQuery& q = view_.qryRegister;
    if (ReadRegisterAgain() || !q.Active() || q.IsEmpty()) return;
    TTimerPause pause(*this);
    const std::string id = view_.CurrentRegisterID();
    const bool check = q.FieldByName(PayTypeFields::PayType)->AsString() == "Check";
    const std::string fileID = q.FieldByName(RegisterFields::FileID)->AsString();
    // The register's query joins in names from other tables, so the copy is made through the
    // register table, which holds just the stored columns.
    std::unique_ptr<quarry::TQuarryTable> table = OpenRegisterTable();
    if (!table->Locate(RegisterFields::RegisterID, rtl::Variant(id), {})) return;
    // The copy starts as every column of the row.
    std::vector<db::Variant> values;
    // All values are read before Insert, because Insert makes the new blank row current and the
    // source's values could no longer be reached through Fields.
    for (int i = 0; i < table->FieldCount(); ++i) values.push_back(table->Fields()[i]->Value());
    table->Insert();
    for (int i = 0; i < table->FieldCount(); ++i) table->Fields()[i]->SetValue(values[size_t(i)]);
    // The loop above also copied the source's key. It has to be replaced before Post, or two rows
    // would share one RegisterID.
    const std::string copyID = NewID();
    table->FieldByName(RegisterFields::RegisterID)->SetAsString(copyID);
    // The number comes from the file of the copied row. Rows of another pay type keep whatever was
    // copied.
    if (check) table->FieldByName(RegisterFields::CheckNo)->SetAsInteger(NextCheckNo(data_.PWDB, fileID));
    table->FieldByName(RegisterFields::TransDate)->SetAsDateTime(rtl::Date());
    // A copy is a new transaction: not printed yet and not cleared yet.
    table->FieldByName(RegisterFields::Print)->SetAsBoolean(false);
    table->FieldByName(RegisterFields::ClearDate)->Clear();
    const TRegisterView::TRowFacts before = view_.RowFacts(copyID);
    table->Post();
    // Closes this table before the register takes in the new row.
    table.reset();
    RegisterChanged(TRegisterView::TChangeKind::Added, copyID, before);
    view_.LocateRegisterID(copyID);
}

// ---------------------------------------------------------------- cleared and select

void TfrmMain::ChangeCurrentRow(const std::function<void(quarry::TQuarryTable& row)>& change) {
    // Common path of the cleared and Select commands. The callback only sets fields on a row
    // already in edit mode; finding, posting, refreshing and reporting are done here, so it must
    // neither post nor move the table.
    quarry::TQuarryQuery& q = view_.qryRegister;
    if (ReadRegisterAgain() || !q.Active() || q.IsEmpty()) return;
    TTimerPause pause(*this);
    gridRegister->setFocus();
    const std::string id = view_.CurrentRegisterID();
    const std::string fileID = data_.FileID();
    TWaitCursor wait;
    // Held in an optional so that it can be released before the function ends, ahead of the
    // message box.
    std::optional<TControlsHeld<quarry::TQuarryQuery>> held(std::in_place, q);
    std::exception_ptr failure;
    bool changed = false;
    TRegisterView::TRowFacts before;
    try {
        std::unique_ptr<quarry::TQuarryTable> table = OpenRegisterTable();
        // The row must still exist and still belong to the open file. If not, nothing is written
        // and the register is simply read again.
        if (table->Locate(RegisterFields::RegisterID, rtl::Variant(id), {}) &&
            table->FieldByName(RegisterFields::FileID)->AsString() == fileID) {
            before = view_.RowFacts(id);
            table->Edit();
            change(*table);
            table->Post();
            // Set only after Post, so an exception from the callback or the post takes the same
            // path as a row that was not found.
            changed = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Without a change the register is reopened and the Bank total
        // worked out again; a change is brought in where it can be, else the
        // register is reopened with both totals (a change another program
        // made meanwhile can move the Actual total too).
        if (!changed) {
            view_.Reopen();
            q.Last();
            CalcBankBalance();
        } else {
            RegisterChanged(TRegisterView::TChangeKind::Changed, id, before);
        }
        view_.LocateRegisterID(id);
    } catch (...) {
        // When the write has already failed, a second failure during the refresh is dropped and
        // the first is the one reported. With no earlier failure it goes to the caller.
        if (!failure) throw;
    }
    // The grid shows the register again before the box is up: its paint
    // while the box waits reads the query, which a failed read left closed.
    held.reset();
    // Reached after success too, with an empty exception pointer.
    TellWriteFailure("The change of the transaction", failure);
}

// Works as a toggle: an empty date becomes today, and a date of any day is removed.
void TfrmMain::miClearClick() {
    ChangeCurrentRow([](quarry::TQuarryTable& row) {
        db::TField* cleared = row.FieldByName(RegisterFields::ClearDate);
        if (cleared->IsNull())
            cleared->SetAsDateTime(rtl::Date());
        else
            cleared->Clear();
    });
}

// An empty date becomes today, not tomorrow; the step applies only to a date already there. From
// empty, two clicks therefore give tomorrow.
void TfrmMain::IncreaseClearedDate1Day1Click() {
    ChangeCurrentRow([](quarry::TQuarryTable& row) {
        db::TField* cleared = row.FieldByName(RegisterFields::ClearDate);
        cleared->SetAsDateTime(cleared->IsNull() ? rtl::Date() : AddDays(1, cleared->AsDateTime()));
    });
}

// The same rule downwards: from empty, the first click gives today and the second yesterday.
void TfrmMain::DecreaseClearedDate1Day1Click() {
    ChangeCurrentRow([](quarry::TQuarryTable& row) {
        db::TField* cleared = row.FieldByName(RegisterFields::ClearDate);
        cleared->SetAsDateTime(cleared->IsNull() ? rtl::Date() : AddDays(-1, cleared->AsDateTime()));
    });
}

void TfrmMain::mnuSelectClick() {
    ChangeCurrentRow([](quarry::TQuarryTable& row) {
        db::TField* select = row.FieldByName(RegisterFields::Select);
        const bool isFalse = !select->IsNull() && !select->AsBoolean();
        select->SetAsBoolean(isFalse);
    });
}

// Reopens a register left closed by a failed read while a file is open. True means a read was
// tried, even if it failed, and row commands then stop; false means the query was open already or
// there is no file to read.
bool TfrmMain::ReadRegisterAgain() {
    quarry::TQuarryQuery& q = view_.qryRegister;
    if (q.Active() || !data_.tblFile.Active() || data_.tblFile.IsEmpty()) return false;
    try {
        view_.Reopen();
        // Ends on the last row, so the row the user had before is not restored.
        q.Last();
    } catch (const rtl::EAbort&) {
        // An abort is passed on without a box; other standard exceptions are told to the user here
        // and go no further.
        throw;
    } catch (const std::exception& e) {
        ui::MessageDlg("The register could not be read: " + FailureReason(e), ui::mtError, ui::Btn(ui::mbOK));
    }
    return true;
}

void TfrmMain::SetSelectOnFile(bool select) {
    quarry::TQuarryQuery& q = view_.qryRegister;
    // The selection is the file's, not a row's: it goes on after a read.
    ReadRegisterAgain();
    // The result of the read is not used, so this test also covers a read that failed and left the
    // query closed.
    if (!q.Active() || q.IsEmpty()) return;
    TTimerPause pause(*this);
    const std::string id = view_.CurrentRegisterID();
    TWaitCursor wait;
    std::optional<TControlsHeld<quarry::TQuarryQuery>> held(std::in_place, q);
    std::exception_ptr failure;
    try {
        // One statement changes the whole file, so rows hidden by a filter are marked too.
        ExecSql(data_.PWDB, SetSelectOnFileSql(data_.FileID(), select));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Runs after a failed update as well, so the grid shows what the table really holds. The
        // row is then found again by its key, as Last has moved away from it.
        view_.Reopen();
        q.Last();
        view_.LocateRegisterID(id);
    } catch (...) {
        if (!failure) throw;
    }
    held.reset();  // before the box, as in ChangeCurrentRow
    TellWriteFailure("The selection", failure);
}

void TfrmMain::mnuSelectAllClick() { SetSelectOnFile(true); }
void TfrmMain::mnuUnselectAllClick() { SetSelectOnFile(false); }

// ---------------------------------------------------------------- captions

void TfrmMain::SetClearDateCaptions(QAction* cleared, QAction* select) {
    quarry::TQuarryQuery& q = view_.qryRegister;
    const bool rows = q.Active() && !q.IsEmpty();
    // Without rows the cleared caption keeps its last text, while the select caption below goes
    // back to "Select Transaction".
    if (rows)
        cleared->setText(q.FieldByName(RegisterFields::ClearDate)->IsNull() ? "Set Transaction Cleared"
                                                                            : "Set Transaction Uncleared");
    // Stays null without rows, and the test below checks it before reading. A null mark reads as
    // not selected.
    db::TField* mark = rows ? q.FieldByName(RegisterFields::Select) : nullptr;
    select->setText(mark && !mark->IsNull() && mark->AsBoolean() ? "Unselect Transaction" : "Select Transaction");
}

void TfrmMain::GridMenuPopup() {
    quarry::TQuarryQuery& q = view_.qryRegister;
    // With no row to act on, the pop-up's move commands and captions stay as they were.
    if (!q.Active() || q.IsEmpty()) return;
    SetMoveCommands(view_.MoveCommandsEnabled());
    SetClearDateCaptions(Command("Clear1"), Command("PopupSelect1"));
}

// Needs no test for rows here, because SetClearDateCaptions copes with a closed or empty register.
void TfrmMain::mnuToolsClick() { SetClearDateCaptions(Command("mnuCleared"), Command("mnuSelect")); }

}  // namespace penwick
