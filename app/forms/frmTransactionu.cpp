/*
 * Edits one transaction as the current row of tblRegister: the bound controls write their fields
 * through dsRegister, while the handlers fill in defaults, recall what a payee had last and switch
 * off the controls that do not apply. Lookups serves pay type, payee and memo and works on the
 * same row. The tables must be set up before the controls bind to them, and the handlers must be
 * in place before FormCreate opens the tables. OK checks the row, remembers the payee's memo and
 * amount and ends with mrOk; posting the row is not done here.
 */
#include "app/forms/frmTransactionu.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <optional>

#include "app/forms/RegisterHost.h"
#include "app/forms/WriteFailure.h"
#include "app/forms/frmListu.h"
#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/TransactionRules.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryEngineError.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"

namespace penwick {

namespace {

// Makes a calculated field, which has no column behind it: tblRegisterCalcFields sets its value.
// The six made with it are added while the table is still closed, as FormCreate opens it last.
db::TStringField* CalcField(quarry::TQuarryTable& table, const char* name) {
    auto* f = new db::TStringField(&table);
    f->SetFieldName(name);
    f->SetSize(50);
    f->SetFieldKind(db::TFieldKind::fkCalculated);
    f->SetDataSet(&table);
    return f;
}

void SetUpLookup(quarry::TQuarryTable& table, const char* name, const char* index) {
    table.SetDatabaseName(TRegisterData::DatabaseName);
    table.SetTableName(name);
    table.SetIndexName(index);
}

// The first-field choices of the pop-up menu, in the order the last one ticked wins.
constexpr const char* kFirstFields[] = {"Date", "Pay Type", "Payee", "Memo", "Amount", "Expense/Income"};

}  // namespace

TfrmTransaction::TfrmTransaction(IRegisterHost& host, QWidget* parent)
    : ui::TForm(parent), Lookups(*this, host.Data(), tblRegister, dsRegister), tblPayType(Lookups.tblPayType),
      tblPayee(Lookups.tblPayee), tblMemo(Lookups.tblMemo), host_(host), store_(OpenSettingsStore()) {
    SetUpTables();
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

TfrmTransaction::~TfrmTransaction() {
    // The bound controls go before the tables they show.
    const QObjectList kids = children();
    // kids is a copy, because each delete takes the child out of children(). Left to the base
    // class, the widgets would go only after this class's members, the tables among them, had been
    // destroyed.
    for (QObject* child : kids)
        if (auto* w = qobject_cast<QWidget*>(child)) delete w;
}

void TfrmTransaction::SetUpTables() {
    SetUpLookup(tblRegister, "register", "FileIDIdx");
    // The register follows the host's file table on FileID, so tblRegister shows the rows of the
    // file that is current there.
    tblRegister.SetMasterSource(&host_.Data().dsFile);
    tblRegister.SetMasterFields(RegisterFields::FileID);
    fldPayee2 = CalcField(tblRegister, "Payee2");
    fldPayee3 = CalcField(tblRegister, "Payee3");
    fldPayee4 = CalcField(tblRegister, "Payee4");
    fldDescription1 = CalcField(tblRegister, "Description1");
    fldDescription2 = CalcField(tblRegister, "Description2");
    fldDescription3 = CalcField(tblRegister, "Description3");
    tblRegister.OnNewRecord = [this](db::TDataSet*) { tblRegisterNewRecord(); };
    tblRegister.OnCalcFields = [this](db::TDataSet*) { tblRegisterCalcFields(); };
    dsRegister.SetDataSet(&tblRegister);
}

void TfrmTransaction::BuildControls() {
    setObjectName("frmTransaction");
    setWindowTitle("Add Transaction");
    HelpContext = 2;
    EnterMovesFocus = true;
    Position = ui::poMainFormCenter;

    auto label = [this](const char* name, const char* caption) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(name);
        return l;
    };
    auto text = [this](const char* field) {
        auto* t = new ui::DBText(this);
        t->setObjectName(QString("lbl") + field);
        t->SetDataSource(&dsRegister);
        t->SetDataField(field);
        return t;
    };
    lblDate = label("lblDate", "Date");
    edtDate = new ui::DBDateEdit(this);
    edtDate->setObjectName("edtDate");
    edtDate->SetDataSource(&dsRegister);
    edtDate->SetDataField(RegisterFields::TransDate);

    Lookups.BuildControls(20);
    // The button is asked at the moment of the call. rbIncome is made further down, so nothing may
    // call IsIncome before BuildControls has reached that point.
    Lookups.IsIncome = [this] { return rbIncome->isChecked(); };
    Lookups.AfterList = [this](const char* keyField) { RecalcRow(keyField); };
    cboPayType = Lookups.cboPayType;
    cboPayee = Lookups.cboPayee;
    cboMemo = Lookups.cboMemo;
    btnPayType = Lookups.btnPayType;
    btnPayee = Lookups.btnPayee;
    btnMemo = Lookups.btnMemo;
    lblPayType = label("lblPayType", "Pay Type");
    lblPayee = label("lblPayee", "Payee");
    lblPayee2 = text("Payee2");
    lblPayee3 = text("Payee3");
    lblPayee4 = text("Payee4");
    lblMemo = label("lblMemo", "Memo");
    lblDescription1 = text("Description1");
    lblDescription2 = text("Description2");
    lblDescription3 = text("Description3");

    lblAmount = label("lblAmount", "Amount");
    edtAmount = new ui::DBEdit(this);
    edtAmount->setObjectName("edtAmount");
    edtAmount->SetDataSource(&dsRegister);
    edtAmount->SetDataField(RegisterFields::Amount);
    // The two buttons exclude each other because they share a parent. Neither is ticked here, and
    // until one is, btnOkClick and cboPayTypeChange take the row for an expense, as they only ask
    // whether rbIncome is checked.
    rbIncome = new QRadioButton("Income", this);
    rbIncome->setObjectName("rbIncome");
    rbExpense = new QRadioButton("Expense", this);
    rbExpense->setObjectName("rbExpense");

    lblCheckNo = label("lblCheckNo", "Check No.");
    edtCheckNo = new ui::DBSpinEdit(this);
    edtCheckNo->setObjectName("edtCheckNo");
    // 0 stays as typed (not raised to 1) and is refused at OK as no number.
    edtCheckNo->MinValue = 0;
    edtCheckNo->MaxValue = 999999;
    edtCheckNo->Increment = 1;
    edtCheckNo->MaxLength = 6;
    edtCheckNo->SetDataSource(&dsRegister);
    edtCheckNo->SetDataField(RegisterFields::CheckNo);

    lblCleared = label("lblCleared", "Cleared");
    // This box gets no data source here, unlike the bound edits, so code that sets ClearDate must
    // set the tick as well, as cboPayTypeExit does.
    edtCleared = new ui::TTickDateEdit(this);
    edtCleared->setObjectName("edtCleared");
    lblNotes = label("lblNotes", "Notes");
    ui::DBEdit** notes[] = {&edtNote1, &edtNote2, &edtNote3};
    for (int i = 0; i < 3; ++i) {
        auto* note = new ui::DBEdit(this);
        note->setObjectName(QString("edtNote%1").arg(i + 1));
        note->SetDataSource(&dsRegister);
        note->SetDataField("Note" + std::to_string(i + 1));
        *notes[i] = note;
    }
    chkTax = new ui::DBCheckBox(this);
    chkTax->setObjectName("chkTax");
    chkTax->setText("Tax");
    chkTax->SetDataSource(&dsRegister);
    chkTax->SetDataField(RegisterFields::Tax);
    chkRepeat = new QCheckBox("Repeat", this);
    chkRepeat->setObjectName("chkRepeat");

    btnOk = new QPushButton("&Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");

    PopupMenu1 = new QMenu(this);
    auto* firstField = new QActionGroup(this);
    QAction** choices[] = {&mnuDate, &mnuPayType, &mnuPayee, &mnuMemo, &mnuAmount, &mnuExpenseIncome};
    // choices and kFirstFields are paired by index, so a new entry has to stand at the same place
    // in both, and in the array of FormClose. The action group is exclusive by default, which
    // keeps one entry ticked at a time.
    for (size_t i = 0; i < std::size(kFirstFields); ++i) {
        QAction* a = PopupMenu1->addAction(kFirstFields[i]);
        a->setCheckable(true);
        firstField->addAction(a);
        *choices[i] = a;
    }
    mnuDate->setChecked(true);
    PopupMenu1->addSeparator();
    Lookups.AddPromptItems(*PopupMenu1);
    mnuNewPayeePrompt = Lookups.mnuNewPayeePrompt;
    mnuNewMemoPrompt = Lookups.mnuNewMemoPrompt;
    mnuNewPayTypePrompt = Lookups.mnuNewPayTypePrompt;
    // Without this policy the dialog would not emit customContextMenuRequested, on which
    // ConnectHandlers opens PopupMenu1.
    setContextMenuPolicy(Qt::CustomContextMenu);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    int row = 0;
    grid->addWidget(lblDate, row, 0);
    grid->addWidget(edtDate, row++, 1);
    grid->addWidget(lblPayType, row, 0);
    grid->addWidget(cboPayType, row, 1);
    grid->addWidget(btnPayType, row++, 2);
    grid->addWidget(lblPayee, row, 0);
    grid->addWidget(cboPayee, row, 1);
    grid->addWidget(btnPayee, row++, 2);
    for (ui::DBText* t : {lblPayee2, lblPayee3, lblPayee4}) grid->addWidget(t, row++, 1, 1, 2);
    grid->addWidget(lblMemo, row, 0);
    grid->addWidget(cboMemo, row, 1);
    grid->addWidget(btnMemo, row++, 2);
    for (ui::DBText* t : {lblDescription1, lblDescription2, lblDescription3}) grid->addWidget(t, row++, 1, 1, 2);
    grid->addWidget(lblAmount, row, 0);
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(edtAmount, 1);
    amountRow->addWidget(rbIncome);
    amountRow->addWidget(rbExpense);
    grid->addLayout(amountRow, row++, 1, 1, 2);
    grid->addWidget(lblCheckNo, row, 0);
    grid->addWidget(edtCheckNo, row++, 1);
    grid->addWidget(lblCleared, row, 0);
    grid->addWidget(edtCleared, row++, 1);
    grid->addWidget(lblNotes, row, 0);
    auto* noteRow = new QHBoxLayout;
    for (ui::DBEdit* note : {edtNote1, edtNote2, edtNote3}) noteRow->addWidget(note, 1);
    grid->addLayout(noteRow, row++, 1, 1, 2);
    auto* marks = new QHBoxLayout;
    marks->addWidget(chkTax);
    marks->addWidget(chkRepeat);
    marks->addStretch();
    grid->addLayout(marks, row++, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addStretch();
    main->addLayout(buttons);
    // Each call places the second control right after the first, so the chain is built from front
    // to back; a control put in between needs a call from its predecessor and one to its
    // successor.
    setTabOrder(edtDate, cboPayType);
    setTabOrder(cboPayType, cboPayee);
    setTabOrder(cboPayee, cboMemo);
    setTabOrder(cboMemo, edtAmount);
    setTabOrder(edtAmount, rbIncome);
    setTabOrder(rbIncome, rbExpense);
    setTabOrder(rbExpense, edtCheckNo);
    setTabOrder(edtCheckNo, edtCleared);
    setTabOrder(edtCleared, edtNote1);
    setTabOrder(edtNote1, edtNote2);
    setTabOrder(edtNote2, edtNote3);
    setTabOrder(edtNote3, chkTax);
    setTabOrder(chkTax, chkRepeat);
    setTabOrder(chkRepeat, btnOk);
    setTabOrder(btnOk, btnCancel);
    resize(520, 470);
    SetFixedBorder(true);
}

void TfrmTransaction::ConnectHandlers() {
    auto guarded = [this](void (TfrmTransaction::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    connect(btnOk, &QPushButton::clicked, this, guarded(&TfrmTransaction::btnOkClick));
    SetButtonModalResult(btnCancel, ui::mrCancel);
    Lookups.ConnectHandlers();
    for (QRadioButton* rb : {rbIncome, rbExpense}) {
        // A switch toggles both buttons, one off and one on; testing the new state runs
        // rbIncomeClick once. toggled also comes when code ticks a button, which clicked would
        // not.
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ui::Guard([this] { rbIncomeClick(); });
        });
    }
    cboPayType->OnChange = [this](ui::DBLookupCombo&) { cboPayTypeChange(); };
    cboPayType->OnExit = [this](ui::DBLookupCombo&) { cboPayTypeExit(); };
    cboPayee->OnExit = [this](ui::DBLookupCombo&) { cboPayeeExit(); };
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });
    // finished comes for any result, so the menu's settings are kept after Cancel too.
    connect(this, &QDialog::finished, this, [this] { ui::Guard([this] { FormClose(); }); });
}

void TfrmTransaction::FormCreate() {
    tblRegister.Open();
    Lookups.Open();
    Lookups.ReadPrompts(*store_, false);
}

void TfrmTransaction::FormClose() {
    if (closed_) return;
    closed_ = true;
    std::string active;
    const QAction* choices[] = {mnuDate, mnuPayType, mnuPayee, mnuMemo, mnuAmount, mnuExpenseIncome};
    // The caption itself is what gets stored, for example Pay Type, so rewording an entry of
    // kFirstFields changes the stored value too.
    for (size_t i = 0; i < std::size(kFirstFields); ++i)
        if (choices[i]->isChecked()) active = kFirstFields[i];
    store_->WriteString("General", "Active Control", active);
    Lookups.WritePrompts(*store_);
}

void TfrmTransaction::SetEditMode() {
    setWindowTitle("Edit Transaction");
    chkRepeat->hide();
}

void TfrmTransaction::tblRegisterNewRecord() {
    // NewID keys are unique and ordered without a pause of their own.
    tblRegister.FieldByName(RegisterFields::RegisterID)->SetAsString(NewID());
    tblRegister.FieldByName(RegisterFields::Select)->SetAsBoolean(false);
    tblRegister.FieldByName(RegisterFields::Print)->SetAsBoolean(false);
    // A zero amount still counts as not entered in cboPayeeExit, so a new row can take the payee's
    // remembered amount.
    tblRegister.FieldByName(RegisterFields::Amount)->SetAsCurrency(0);
}

// Each fill reads three columns of the chosen payee or memo and copies them by position into three
// fields, so the order in columns must match a, b, c. keyField names both the register's field and
// the column searched in the other table. A null or empty key runs no query.
void TfrmTransaction::tblRegisterCalcFields() {
    auto fill = [this](const char* keyField, const char* table, const char* columns, db::TStringField* a,
                       db::TStringField* b, db::TStringField* c) {
        db::TField* key = tblRegister.FieldByName(keyField);
        TSqlRow values;
        if (!key->IsNull() && !key->AsString().empty()) {
            // Lines shown only, worked out at every change of the row: when
            // the folder cannot even be read (a full disk takes no work file)
            // they stay empty, and the writes say why.
            try {
                const auto rows = SelectSql(host_.Data().PWDB, std::string("SELECT ") + columns + " FROM " + table +
                                                                   " WHERE " + keyField + " = " +
                                                                   SqlQuoted(key->AsString()));
                if (!rows.empty()) values = rows[0];
            } catch (const quarry::EQuarryEngineError&) {
            }
        }
        db::TStringField* fields[] = {a, b, c};
        for (size_t i = 0; i < 3; ++i) {
            // A missing row leaves values empty and a null column has no value; in both cases the
            // field is cleared, so no line of the previously chosen payee or memo is left
            // standing.
            if (i < values.size() && values[i]) fields[i]->SetAsString(*values[i]);
            else fields[i]->Clear();
        }
    };
    fill("PayeeID", "payee", "Payee2, Payee3, Payee4", fldPayee2, fldPayee3, fldPayee4);
    fill("MemoID", "memo", "Description1, Description2, Description3", fldDescription1, fldDescription2,
         fldDescription3);
}

// Switches the controls only; a number already in the row stays there, and btnOkClick still reads
// it.
void TfrmTransaction::EnableCheckNo(bool enabled) {
    lblCheckNo->setEnabled(enabled);
    edtCheckNo->setEnabled(enabled);
}

// Runs for either button. Income switches off the pay type with its label and button, and the
// check number too; for an expense the check number comes on only when the pay type is a check
// type. The lookups are then filtered to the chosen kind.
void TfrmTransaction::rbIncomeClick() {
    const bool expense = rbExpense->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblPayType, cboPayType, btnPayType}) w->setEnabled(expense);
    EnableCheckNo(expense && IsCheckPayType(SelectedPayTypeName()));
    Lookups.FilterByKind(rbIncome->isChecked());
}

void TfrmTransaction::cboPayTypeChange() {
    // An income row carries no check number whatever its pay type.
    EnableCheckNo(!rbIncome->isChecked() && IsCheckPayType(cboPayType->Text()));
}

void TfrmTransaction::cboPayTypeExit() {
    // A name typed in another case is shown in the list's spelling when the
    // box is left, and the box reports no change for that.
    cboPayTypeChange();
    db::TField* key = tblRegister.FieldByName(RegisterFields::PayTypeID);
    if (key->IsNull()) return;
    // The pay type's Cleared column is compared as text. Null, or anything but True, leaves the
    // clear date alone; otherwise the transaction is marked as cleared today.
    const db::Variant cleared = tblPayType.Lookup(PayTypeFields::PayTypeID, key->Value(), PayTypeFields::Cleared);
    if (rtl::VarIsNull(cleared) || rtl::VarToStr(cleared) != "True") return;
    EnsureEditing();
    tblRegister.FieldByName(RegisterFields::ClearDate)->SetAsDateTime(rtl::Date());
    edtCleared->SetChecked(true);
}

// Offers the payee's last memo and amount, but not over what the row already has: with a memo
// chosen, or an amount of 12.50, it returns at once; with no memo and an amount of null or 0 it
// goes on. PayeeTyped must hold as well, and the row must have a payee.
void TfrmTransaction::cboPayeeExit() {
    db::TField* memo = tblRegister.FieldByName(RegisterFields::MemoID);
    db::TField* amount = tblRegister.FieldByName(RegisterFields::Amount);
    if (!(memo->IsNull() || memo->AsString().empty()) || (!amount->IsNull() && amount->AsCurrency() != 0)) return;
    db::TField* payee = tblRegister.FieldByName(RegisterFields::PayeeID);
    if (!Lookups.PayeeTyped() || payee->IsNull()) return;
    // Only a help to the typing: when the memory cannot be read (a folder
    // that cannot even take its lock file) the user is told why and types on.
    std::optional<TPayeeMemory> memory;
    try {
        memory = RecallPayee(host_.Data().PWDB, host_.Data().UserID(), payee->AsString());
    } catch (const rtl::EAbort&) {
        throw;
    } catch (const std::exception& e) {
        ui::MessageDlg("The payee's last memo and amount could not be read: " + FailureReason(e), ui::mtError,
                       ui::Btn(ui::mbOK));
        return;
    }
    if (!memory) return;
    EnsureEditing();
    if (memory->MemoID.empty()) memo->Clear();
    else memo->SetAsString(memory->MemoID);
    amount->SetAsCurrency(memory->Amount);
    cboMemo->RefreshDisplay();
}

void TfrmTransaction::RecalcRow(const char* keyField) {
    if (!db::IsEditMode(tblRegister.State())) return;
    db::TField* key = tblRegister.FieldByName(keyField);
    // Writing the key back unchanged counts as a change of the row, which brings
    // tblRegisterCalcFields round again. It needs a row being edited, hence the return above.
    key->SetValue(key->Value());
}

void TfrmTransaction::btnOkClick() {
    EnsureEditing();
    // Has the controls hand over what is still only typed in them, so that the checks below see
    // it; reading the fields first would judge old values.
    tblRegister.UpdateRecord();
    db::TField* amount = tblRegister.FieldByName(RegisterFields::Amount);
    TTransactionEntry entry;
    entry.Expense = !rbIncome->isChecked();
    entry.PayTypeName = SelectedPayTypeName();
    db::TField* checkNo = tblRegister.FieldByName(RegisterFields::CheckNo);
    entry.HasCheckNo = !checkNo->IsNull() && checkNo->AsInteger() > 0;
    // Tested as a float before this method reads it as currency, so an amount too large for the
    // column is refused here and goes no further.
    if (!amount->IsNull() && !AmountFitsColumn(amount->AsFloat())) {
        ui::MessageDlg(AmountTooLargeMessage, ui::mtError, ui::Btn(ui::mbOK));
        edtAmount->setFocus();
        return;
    }
    if (!amount->IsNull()) entry.Amount = amount->AsCurrency();
    entry.PayeeID = tblRegister.FieldByName(RegisterFields::PayeeID)->AsString();
    // The radio buttons are not bound to the field, so it is written from them here. This comes
    // before the verdict; after a refusal the next OK sets it again.
    tblRegister.FieldByName(RegisterFields::Expense)->SetAsBoolean(entry.Expense);
    const TTransactionVerdict verdict = CheckTransaction(entry);
    // Done even when a refusal follows. When none does, the payee's memory below is given 0 as the
    // amount.
    if (verdict.AmountToZero) amount->SetAsCurrency(0);
    if (!verdict.Refusal.empty()) {
        ui::MessageDlg(verdict.Refusal, ui::mtError, ui::Btn(ui::mbOK));
        switch (verdict.Focus) {
            case TTransactionVerdict::CheckNo: edtCheckNo->setFocus(); break;
            case TTransactionVerdict::Amount: edtAmount->setFocus(); break;
            case TTransactionVerdict::Payee: cboPayee->setFocus(); break;
            case TTransactionVerdict::None: break;
        }
        return;
    }
    db::TField* memo = tblRegister.FieldByName(RegisterFields::MemoID);
    try {
        // Stores what cboPayeeExit can recall later: the memo, as an empty text when there is
        // none, and the amount as the verdict left it. It comes before mrOk so that a failure can
        // still hold the dialog open.
        RememberPayee(host_.Data().PWDB, host_.Data().UserID(), entry.PayeeID,
                      TPayeeMemory{memo->IsNull() ? std::string() : memo->AsString(), amount->AsCurrency()});
    } catch (const rtl::EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // The folder takes no write: the transaction could not be saved
        // either, and the dialog keeps what was typed.
        ui::MessageDlg(WriteFailureText("The transaction", e) + "\n\nWhat you typed is still in the dialog.",
                       ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    SetModalResult(ui::mrOk);
}

}  // namespace penwick
