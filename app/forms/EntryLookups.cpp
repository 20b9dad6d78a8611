/*
 * Ties the pay type, payee and memo boxes of an entry dialog to their lookup tables and to the
 * dialog's row. The constructor prepares the tables, BuildControls and AddPromptItems make the
 * widgets and toggles, and ConnectHandlers wires them, so it must come after BuildControls. A
 * typed name that is in no list passes through AddTypedEntry, which posts a lookup row and then
 * writes its key into the dialog's row. An Edit button or its key shows the list and then brings
 * row, table and box back into line through AfterListClosed. The payee and memo tables share the
 * filter on the dialog's kind.
 */
#include "app/forms/EntryLookups.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <cctype>

#include "app/forms/frmListu.h"
#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

// For " ab " the first kept position is 1 and the last is 2, so two characters are taken. Text of
// blanks only gives an empty string before that sum is made.
std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void SetUpLookup(quarry::TQuarryTable& table, const char* name, const char* index) {
    table.SetDatabaseName(TRegisterData::DatabaseName);
    table.SetTableName(name);
    table.SetIndexName(index);
}

// A closed or empty table has no current record to read, so the result is then an empty key.
std::string CurrentKey(quarry::TQuarryTable& table, const char* keyField) {
    return table.Active() && !table.IsEmpty() ? table.FieldByName(keyField)->AsString() : std::string();
}

}  // namespace

TEntryLookups::TEntryLookups(QWidget& form, TRegisterData& data, quarry::TQuarryTable& row,
                             db::TDataSource& rowSource)
    : form_(form), data_(data), row_(row), rowSource_(rowSource) {
    SetUpLookup(tblPayType, "paytype", "PayTypeIdx");
    SetUpLookup(tblPayee, "payee", "PayeeIdx");
    SetUpLookup(tblMemo, "memo", "MemoIdx");
    // Filtering is switched on here, while the filter text comes later from FilterByKind. Pay
    // types have no kind and stay unfiltered.
    tblPayee.SetFilteredValue(true);
    tblMemo.SetFilteredValue(true);
    // NewID keys are unique and ordered without a pause of their own.
    tblPayType.OnNewRecord = [this](db::TDataSet*) {
        tblPayType.FieldByName(PayTypeFields::PayTypeID)->SetAsString(NewID());
        tblPayType.FieldByName(PayTypeFields::Default)->SetAsBoolean(false);
        tblPayType.FieldByName(PayTypeFields::Cleared)->SetAsBoolean(false);
    };
    tblPayee.OnNewRecord = [this](db::TDataSet*) { tblPayee.FieldByName(PayeeFields::PayeeID)->SetAsString(NewID()); };
    tblMemo.OnNewRecord = [this](db::TDataSet*) { tblMemo.FieldByName(MemoFields::MemoID)->SetAsString(NewID()); };
    dsPayType.SetDataSet(&tblPayType);
    dsPayee.SetDataSet(&tblPayee);
    dsMemo.SetDataSet(&tblMemo);
}

// The form is the Qt parent of each widget made here and deletes it. Until this has run the box
// and button pointers are null.
void TEntryLookups::BuildControls(int memoWidth) {
    auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(caption, &form_);
        b->setObjectName(name);
        // Inside a dialog Qt makes push buttons auto-default, and Enter in a field could then open
        // a list.
        b->setAutoDefault(false);
        // Without focus the button is skipped by Tab, and a click leaves the focus in the field
        // being edited.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    auto combo = [this](const char* name, db::TDataSet* table, const char* key, std::vector<std::string> columns) {
        auto* c = new ui::DBLookupCombo(&form_);
        c->setObjectName(name);
        c->SetDataSource(&rowSource_);
        // The same name serves as the row's field and the lookup table's key, so both tables must
        // call it alike.
        c->SetDataField(key);
        c->LookupField = key;
        // Each entry is field, width and title, separated by tabs: a memoWidth of 30 makes
        // "Memo\t30\tMemo".
        c->Selected = std::move(columns);
        c->AutoDropDown = true;
        c->SetLookupTable(table);
        return c;
    };
    cboPayType = combo("cboPayType", &tblPayType, PayTypeFields::PayTypeID, {"Paytype\t30\tPaytype"});
    cboPayType->AllowClearKey = false;
    cboPayType->Titles = false;
    btnPayType = button("btnPayType", "Edit (F5)");
    cboPayee = combo("cboPayee", &tblPayee, PayeeFields::PayeeID,
                     {"Payee\t25\tPayee", "Payee2\t12\tPayee 2", "Payee3\t12\tPayee 3", "Payee4\t12\tPayee 4"});
    cboPayee->AllowClearKey = true;
    cboPayee->ColLines = cboPayee->RowLines = cboPayee->Titles = true;
    btnPayee = button("btnPayee", "Edit (F6)");
    cboMemo = combo("cboMemo", &tblMemo, MemoFields::MemoID,
                    {"Memo\t" + std::to_string(memoWidth) + "\tMemo", "Description1\t12\tDescription 1",
                     "Description2\t12\tDescription 2", "Description3\t12\tDescription 3"});
    cboMemo->AllowClearKey = true;
    cboMemo->ColLines = cboMemo->RowLines = cboMemo->Titles = true;
    btnMemo = button("btnMemo", "Edit (F7)");
}

// Must run before ReadPrompts, WritePrompts or a typed new name, since these use the toggles
// without a null check.
void TEntryLookups::AddPromptItems(QMenu& menu) {
    mnuNewPayeePrompt = menu.addAction("New Payee Prompt");
    mnuNewMemoPrompt = menu.addAction("New Memo Prompt");
    mnuNewPayTypePrompt = menu.addAction("New Pay Type Prompt");
    for (QAction* a : {mnuNewPayeePrompt, mnuNewMemoPrompt, mnuNewPayTypePrompt}) a->setCheckable(true);
}

void TEntryLookups::ConnectHandlers() {
    // Wraps a handler so that an error it raises ends in ui::Guard and does not pass through Qt's
    // signal code. The lambdas hold this object, so it must live as long as the form can send
    // clicks or shortcuts.
    auto guarded = [this](void (TEntryLookups::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    QObject::connect(btnPayType, &QPushButton::clicked, &form_, guarded(&TEntryLookups::btnPayTypeClick));
    QObject::connect(btnPayee, &QPushButton::clicked, &form_, guarded(&TEntryLookups::btnPayeeClick));
    QObject::connect(btnMemo, &QPushButton::clicked, &form_, guarded(&TEntryLookups::btnMemoClick));
    auto key = [&](Qt::Key k, void (TEntryLookups::*handler)()) {
        auto* a = new QAction(&form_);
        a->setShortcut(QKeySequence(k));
        // With the window context the key works whichever control of the dialog has the focus.
        a->setShortcutContext(Qt::WindowShortcut);
        form_.addAction(a);
        QObject::connect(a, &QAction::triggered, &form_, guarded(handler));
    };
    key(Qt::Key_F5, &TEntryLookups::btnPayTypeClick);
    key(Qt::Key_F6, &TEntryLookups::btnPayeeClick);
    key(Qt::Key_F7, &TEntryLookups::btnMemoClick);
    cboPayType->OnNotInList = [this](ui::DBLookupCombo&, db::TDataSet*, const std::string& v, bool& accept) {
        cboPayTypeNotInList(v, accept);
    };
    cboPayee->OnNotInList = [this](ui::DBLookupCombo&, db::TDataSet*, const std::string& v, bool& accept) {
        cboPayeeNotInList(v, accept);
    };
    cboMemo->OnNotInList = [this](ui::DBLookupCombo&, db::TDataSet*, const std::string& v, bool& accept) {
        cboMemoNotInList(v, accept);
    };
}

void TEntryLookups::Open() {
    tblPayType.Open();
    tblPayee.Open();
    tblMemo.Open();
}

void TEntryLookups::ReadPrompts(const ui::TIniFile& store, bool forRecurringDialog) {
    const TNewItemPrompts prompts = ReadNewItemPrompts(store, forRecurringDialog);
    mnuNewPayeePrompt->setChecked(prompts.Payee);
    mnuNewMemoPrompt->setChecked(prompts.Memo);
    mnuNewPayTypePrompt->setChecked(prompts.PayType);
}

void TEntryLookups::WritePrompts(ui::TIniFile& store) const {
    // The values go in by position as pay type, payee, memo, which is not the order of the menu.
    WriteNewItemPrompts(store, TNewItemPrompts{mnuNewPayTypePrompt->isChecked(), mnuNewPayeePrompt->isChecked(),
                                               mnuNewMemoPrompt->isChecked()});
}

// Goes with the Expense value set in AddTypedEntry: for income the filter is "Expense = FALSE" and
// a new payee is stored with FALSE, so it shows in the filtered list at once.
void TEntryLookups::FilterByKind(bool income) {
    const char* filter = income ? "Expense = FALSE" : "Expense = TRUE";
    tblPayee.SetFilter(filter);
    tblMemo.SetFilter(filter);
}

std::string TEntryLookups::SelectedPayTypeName() {
    // A closed row, a null key and a key that finds no pay type all end in an empty name.
    db::TField* key = row_.Active() ? row_.FieldByName("PayTypeID") : nullptr;
    if (key == nullptr || key->IsNull()) return std::string();
    const db::Variant name = tblPayType.Lookup(PayTypeFields::PayTypeID, key->Value(), PayTypeFields::PayType);
    return rtl::VarIsNull(name) ? std::string() : rtl::VarToStr(name);
}

// Also callable before BuildControls, when there is no box yet; the answer is then false.
bool TEntryLookups::PayeeTyped() const { return cboPayee != nullptr && !Trimmed(cboPayee->Text()).empty(); }

void TEntryLookups::EnsureEditing() {
    if (!db::IsEditMode(row_.State())) row_.Edit();
}

bool TEntryLookups::AddTypedEntry(quarry::TQuarryTable& table, const char* nameField, const char* keyField,
                                  const std::string& text, bool withExpense, QAction* prompt, const char* listName,
                                  bool& accept) {
    // Set first, so that a blank text, a refused question or an engine error all leave the name
    // not accepted.
    accept = false;
    if (Trimmed(text).empty()) return false;
    if (prompt->isChecked()) {
        const std::string question =
            text + ": Is not in your " + listName + " List,\r\nClick Yes if you want to use it.";
        // Any answer but Yes, closing the box included, adds nothing.
        if (ui::MessageDlg(question, ui::mtInformation, ui::mbYes | ui::mbNo) != ui::mrYes) return false;
    }
    table.Insert();
    table.FieldByName(nameField)->SetAsString(text);
    // Without an IsIncome callback the entry counts as an expense.
    if (withExpense) table.FieldByName("Expense")->SetAsBoolean(!(IsIncome && IsIncome()));
    const std::string key = table.FieldByName(keyField)->AsString();
    // The lookup row is posted before the dialog's row is touched. If Post fails, the row keeps
    // its old key and never names an entry that was not stored.
    table.Post();
    accept = true;
    EnsureEditing();
    row_.FieldByName(keyField)->SetAsString(key);
    return true;
}

void TEntryLookups::cboPayTypeNotInList(const std::string& newValue, bool& accept) {
    // Needed here as well, because the return below leaves before AddTypedEntry can set it. Both "
    // check " and "Check" compare as "CHECK".
    accept = false;
    // "Check" is a stock pay type; a variant of its name is never a new one.
    if (Upper(Trimmed(newValue)) == "CHECK") return;
    if (AddTypedEntry(tblPayType, PayTypeFields::PayType, PayTypeFields::PayTypeID, newValue, false,
                      mnuNewPayTypePrompt, "Pay Type", accept))
        cboPayType->RefreshDisplay();
}

void TEntryLookups::cboPayeeNotInList(const std::string& newValue, bool& accept) {
    if (AddTypedEntry(tblPayee, PayeeFields::Payee, PayeeFields::PayeeID, newValue, true, mnuNewPayeePrompt, "Payee",
                      accept))
        cboPayee->RefreshDisplay();
}

void TEntryLookups::cboMemoNotInList(const std::string& newValue, bool& accept) {
    if (AddTypedEntry(tblMemo, MemoFields::Memo, MemoFields::MemoID, newValue, true, mnuNewMemoPrompt, "Memo", accept))
        cboMemo->RefreshDisplay();
}

void TEntryLookups::DropDeletedChoice(const char* tableName, const char* keyField) {
    // The list may have deleted the entry the unposted row names (a new row
    // does not use it yet); the row must not keep a key of no entry.
    db::TField* key = row_.FieldByName(keyField);
    // A row that names no entry has nothing to drop and is not put into edit state.
    if (key->IsNull() || key->AsString().empty()) return;
    // Asks the database and not the lookup table, which is not refreshed yet and, for payees and
    // memos, hides entries of the other kind.
    if (RecordExists(data_.PWDB, tableName, keyField, key->AsString())) return;
    EnsureEditing();
    key->Clear();
}

void TEntryLookups::AfterListClosed(quarry::TQuarryTable& table, ui::DBLookupCombo* box, const char* tableName,
                                    const char* keyField) {
    // The row is put right first; then the table is read again, the box reloads from it and shows
    // the row's present key. AfterList comes last and so sees the finished state.
    DropDeletedChoice(tableName, keyField);
    table.Refresh();
    box->Reload();
    box->RefreshDisplay();
    if (AfterList) AfterList(keyField);
}

void TEntryLookups::btnPayTypeClick() {
    // Pay types have no kind, hence nullopt. The last argument is the key of the lookup table's
    // current record, or empty when there is none.
    ShowListDialog(TListKind::PayType, data_, &form_, std::nullopt, CurrentKey(tblPayType, PayTypeFields::PayTypeID));
    AfterListClosed(tblPayType, cboPayType, "paytype", PayTypeFields::PayTypeID);
}

void TEntryLookups::btnPayeeClick() {
    // The third value is true for expense, the reverse of IsIncome, and also true when no callback
    // is set.
    ShowListDialog(TListKind::Payee, data_, &form_, !(IsIncome && IsIncome()),
                   CurrentKey(tblPayee, PayeeFields::PayeeID));
    AfterListClosed(tblPayee, cboPayee, "payee", PayeeFields::PayeeID);
}

void TEntryLookups::btnMemoClick() {
    // Takes the kind as the payee button does, so the list matches the filter on the memo box.
    ShowListDialog(TListKind::Memo, data_, &form_, !(IsIncome && IsIncome()), CurrentKey(tblMemo, MemoFields::MemoID));
    AfterListClosed(tblMemo, cboMemo, "memo", MemoFields::MemoID);
}

}  // namespace penwick
