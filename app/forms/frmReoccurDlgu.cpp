/*
 * Edits one recurring-transaction row through data-bound controls, with two values handled outside
 * the binding: the repeat text and the income or expense choice. The constructor sets up tables,
 * controls and handlers before it opens the tables, so the data changes raised by opening find the
 * controls in place. The caller puts the row into insert or edit state and later posts or cancels
 * it. btnOkClick gathers the row into a TReoccurRecord, has it checked, writes the result back and
 * ends the dialog, but does not post.
 */
#include "app/forms/frmReoccurDlgu.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/ReoccurRecords.h"
#include "app/rules/RepeatSteps.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/TransactionRules.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

// Null reads as empty text, so the checks and the combo search meet a single form of "no value".
std::string TextOf(db::TField* field) { return field->IsNull() ? std::string() : field->AsString(); }

// The reverse of TextOf: empty text is stored as null, so a cleared key does not end up as an
// empty string in the row.
void SetTextOrClear(db::TField* field, const std::string& text) {
    if (text.empty()) field->Clear();
    else field->SetAsString(text);
}

}  // namespace

// Lookups takes tblReoccur and dsReoccur, and the three table references bind to members of
// Lookups. The declaration order in the class must therefore stay tables, data sources, Lookups,
// references.
TfrmReoccurDlg::TfrmReoccurDlg(TRegisterData& data, QWidget* parent)
    : ui::TForm(parent), Lookups(*this, data, tblReoccur, dsReoccur), tblPayType(Lookups.tblPayType),
      tblPayee(Lookups.tblPayee), tblMemo(Lookups.tblMemo), data_(data), store_(OpenSettingsStore()) {
    SetUpTables();
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

TfrmReoccurDlg::~TfrmReoccurDlg() {
    // The bound controls go before the tables they show.
    const QObjectList kids = children();
    // The list is copied first because each delete takes the widget out of the live children list.
    // Left to the base destructor, the controls would outlive this class's tables and data
    // sources.
    for (QObject* child : kids)
        if (auto* w = qobject_cast<QWidget*>(child)) delete w;
}

void TfrmReoccurDlg::SetUpTables() {
    // Both tables are details of the user table through UserID, so the file box offers the current
    // user's files and no others.
    for (auto [table, name] : {std::pair{&tblReoccur, "reoccur"}, std::pair{&tblFile, "file"}}) {
        table->SetDatabaseName(TRegisterData::DatabaseName);
        table->SetTableName(name);
        table->SetIndexName("UserIDIdx");
        table->SetMasterSource(&data_.dsUser);
        table->SetMasterFields(UserFields::UserID);
    }
    tblReoccur.OnNewRecord = [this](db::TDataSet*) { tblReoccurNewRecord(); };
    dsReoccur.SetDataSet(&tblReoccur);
    dsFile.SetDataSet(&tblFile);
    // A null field is treated as a change of the whole row. cboRepeat is a plain combo without a
    // data binding, so this handler is what keeps it in step with the Repeat field.
    dsReoccur.OnDataChange = [this](db::TDataSource*, db::TField* field) {
        if (field == nullptr || field->FieldName() == ReoccurFields::Repeat) ShowRepeat();
    };
}

void TfrmReoccurDlg::BuildControls() {
    setObjectName("frmReoccurDlg");
    setWindowTitle("Add Reoccurring Transaction");
    HelpContext = 28;
    EnterMovesFocus = true;

    dtpNextDate = new ui::DBDateEdit(this);
    dtpNextDate->setObjectName("dtpNextDate");
    dtpNextDate->SetDataSource(&dsReoccur);
    dtpNextDate->SetDataField(ReoccurFields::NextDate);

    Lookups.BuildControls(25);
    // The callback reads the radio button when it is called, not now. rbIncome is created further
    // down, so nothing may call it before that point.
    Lookups.IsIncome = [this] { return rbIncome->isChecked(); };
    cboPayType = Lookups.cboPayType;
    cboPayee = Lookups.cboPayee;
    cboMemo = Lookups.cboMemo;
    btnPayType = Lookups.btnPayType;
    btnPayee = Lookups.btnPayee;
    btnMemo = Lookups.btnMemo;
    lblPayType = new QLabel("Pay Type", this);
    lblPayType->setObjectName("lblPayType");

    edtAmount = new ui::DBEdit(this);
    edtAmount->setObjectName("edtAmount");
    edtAmount->SetDataSource(&dsReoccur);
    edtAmount->SetDataField(ReoccurFields::Amount);
    rbIncome = new QRadioButton("Income", this);
    rbIncome->setObjectName("rbIncome");
    rbExpense = new QRadioButton("Expense", this);
    rbExpense->setObjectName("rbExpense");

    cboRepeat = new QComboBox(this);
    cboRepeat->setObjectName("cboRepeat");
    for (const std::string& value : RepeatValues()) cboRepeat->addItem(QString::fromStdString(value));
    cboRepeat->setMaxVisibleItems(11);
    cboRepeat->setCurrentIndex(-1);
    spnDaysBefore = new ui::DBSpinEdit(this);
    spnDaysBefore->setObjectName("spnDaysBefore");
    spnDaysBefore->MinValue = 0;
    spnDaysBefore->MaxValue = 365;
    spnDaysBefore->MaxLength = 3;
    spnDaysBefore->SetDataSource(&dsReoccur);
    spnDaysBefore->SetDataField(ReoccurFields::DaysBefore);

    cboFile = new ui::DBLookupCombo(this);
    cboFile->setObjectName("cboFile");
    cboFile->SetDataSource(&dsReoccur);
    cboFile->SetDataField(ReoccurFields::FileID);
    cboFile->LookupField = FileFields::FileID;
    cboFile->Selected = {"FileName\t30\tFile Name"};
    cboFile->SearchCaseSensitive = true;
    cboFile->SetLookupTable(&tblFile);

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    PopupMenu1 = new QMenu(this);
    Lookups.AddPromptItems(*PopupMenu1);
    mnuNewPayeePrompt = Lookups.mnuNewPayeePrompt;
    mnuNewMemoPrompt = Lookups.mnuNewMemoPrompt;
    mnuNewPayTypePrompt = Lookups.mnuNewPayTypePrompt;
    setContextMenuPolicy(Qt::CustomContextMenu);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    int row = 0;
    auto add = [&](QWidget* label, QWidget* box, QWidget* button = nullptr) {
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1, 1, button ? 1 : 2);
        if (button) grid->addWidget(button, row, 2);
        ++row;
    };
    auto label = [this](const char* caption) { return new QLabel(caption, this); };
    add(label("Next Date"), dtpNextDate);
    add(lblPayType, cboPayType, btnPayType);
    add(label("Payee"), cboPayee, btnPayee);
    add(label("Memo"), cboMemo, btnMemo);
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(edtAmount, 1);
    amountRow->addWidget(rbIncome);
    amountRow->addWidget(rbExpense);
    grid->addWidget(label("Amount"), row, 0);
    grid->addLayout(amountRow, row++, 1, 1, 2);
    add(label("Repeat"), cboRepeat);
    add(label("Days Before"), spnDaysBefore);
    add(label("File"), cboFile);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // The order follows the rows on screen from box to box, going through the two radio buttons
    // between the amount and the repeat.
    setTabOrder(dtpNextDate, cboPayType);
    setTabOrder(cboPayType, cboPayee);
    setTabOrder(cboPayee, cboMemo);
    setTabOrder(cboMemo, edtAmount);
    setTabOrder(edtAmount, rbIncome);
    setTabOrder(rbIncome, rbExpense);
    setTabOrder(rbExpense, cboRepeat);
    setTabOrder(cboRepeat, spnDaysBefore);
    setTabOrder(spnDaysBefore, cboFile);
    resize(480, sizeHint().height());
    SetFixedBorder(true);
}

void TfrmReoccurDlg::ConnectHandlers() {
    SetButtonModalResult(btnCancel, ui::mrCancel);
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guard([this] { btnOkClick(); }); });
    Lookups.ConnectHandlers();
    for (QRadioButton* rb : {rbIncome, rbExpense}) {
        // Switching the choice toggles both buttons, one off and one on; the test on the new state
        // runs the handler once. toggled also fires for setChecked, so the list window can tick a
        // button in code and get the same effect as a click.
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ui::Guard([this] { rbIncomeClick(); });
        });
    }
    // activated fires for a choice by the user but not for setCurrentIndex, so ShowRepeat can
    // update the combo without writing back into the row.
    connect(cboRepeat, qOverload<int>(&QComboBox::activated), this,
            [this] { ui::Guard([this] { cboRepeatChange(); }); });
    cboPayee->OnExit = [this](ui::DBLookupCombo&) { cboPayeeExit(); };
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });
    connect(this, &QDialog::finished, this, [this] { ui::Guard([this] { FormClose(); }); });
}

void TfrmReoccurDlg::FormCreate() {
    tblReoccur.Open();
    tblFile.Open();
    Lookups.Open();
    Lookups.ReadPrompts(*store_, true);
    dtpNextDate->setFocus();
}

void TfrmReoccurDlg::FormClose() {
    // The dialog can be shown again after a post that did not succeed, so finished may arrive more
    // than once; the prompts are written the first time.
    if (closed_) return;
    closed_ = true;
    Lookups.WritePrompts(*store_);
}

// Runs during Insert, before the caller fills in its own fields. The list window reads ReoccurID
// straight after Insert, so the key has to be given here and not at post time.
void TfrmReoccurDlg::tblReoccurNewRecord() {
    // NewID keys are unique and ordered without a pause of their own.
    tblReoccur.FieldByName(ReoccurFields::ReoccurID)->SetAsString(NewID());
    tblReoccur.FieldByName(ReoccurFields::NextDate)->SetAsDateTime(rtl::Date());
    tblReoccur.FieldByName(ReoccurFields::DaysBefore)->SetAsInteger(0);
    tblReoccur.FieldByName(ReoccurFields::Amount)->SetAsCurrency(0);
    tblReoccur.FieldByName(ReoccurFields::Cleared)->SetAsBoolean(false);
}

// Searches the pay types for a row whose Default flag is true; a null result means that there is
// none and becomes an empty string.
std::string TfrmReoccurDlg::DefaultPayTypeID() {
    const db::Variant key = tblPayType.Lookup(PayTypeFields::Default, rtl::Variant(true), PayTypeFields::PayTypeID);
    return rtl::VarIsNull(key) ? std::string() : rtl::VarToStr(key);
}

void TfrmReoccurDlg::ShowRepeat() {
    // The handler that calls this is attached before FormCreate opens the table, so it may run
    // when there is no row to read.
    if (!tblReoccur.Active()) return;
    // findText gives -1 for text that is not in the list, which leaves the combo blank instead of
    // showing a wrong entry.
    cboRepeat->setCurrentIndex(
        cboRepeat->findText(QString::fromStdString(TextOf(tblReoccur.FieldByName(ReoccurFields::Repeat)))));
}

void TfrmReoccurDlg::cboRepeatChange() {
    Lookups.EnsureEditing();
    SetTextOrClear(tblReoccur.FieldByName(ReoccurFields::Repeat), cboRepeat->currentText().toStdString());
}

// Serves both radio buttons. A pay type applies to expenses, so its label, box and button are
// disabled for income, and the choice is passed on to Lookups.
void TfrmReoccurDlg::rbIncomeClick() {
    const bool expense = rbExpense->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblPayType, cboPayType, btnPayType}) w->setEnabled(expense);
    Lookups.FilterByKind(rbIncome->isChecked());
}

void TfrmReoccurDlg::cboPayeeExit() {
    // Unlike a transaction, a recurring row always takes the payee's memory.
    db::TField* payee = tblReoccur.FieldByName(ReoccurFields::PayeeID);
    // Without this test, merely passing through the payee box of an existing row would replace its
    // memo and amount with the remembered ones.
    if (!Lookups.PayeeTyped() || payee->IsNull()) return;
    const auto memory = RecallPayee(data_.PWDB, data_.UserID(), payee->AsString());
    if (!memory) return;
    Lookups.EnsureEditing();
    // A memory without a memo clears the field, so the memo and the amount always change together.
    SetTextOrClear(tblReoccur.FieldByName(ReoccurFields::MemoID), memory->MemoID);
    tblReoccur.FieldByName(ReoccurFields::Amount)->SetAsCurrency(memory->Amount);
    cboMemo->RefreshDisplay();
}

// Gathers, checks, writes back, then refuses or accepts. A refusal returns without setting a modal
// result, which keeps the dialog open with the input in place.
void TfrmReoccurDlg::btnOkClick() {
    Lookups.EnsureEditing();
    // Makes the bound controls hand over what is typed but not yet stored; the fields read below
    // could otherwise hold older values.
    tblReoccur.UpdateRecord();
    db::TField* amount = tblReoccur.FieldByName(ReoccurFields::Amount);
    db::TField* nextDate = tblReoccur.FieldByName(ReoccurFields::NextDate);
    db::TField* daysBefore = tblReoccur.FieldByName(ReoccurFields::DaysBefore);
    TReoccurRecord r;
    // A missing date is passed on as nullopt, as a missing number of days is below, so
    // CheckReoccur decides what an empty box means.
    if (!nextDate->IsNull()) r.NextDate = nextDate->AsDateTime();
    else r.NextDate = std::nullopt;
    r.Expense = rbExpense->isChecked();
    r.PayTypeID = TextOf(tblReoccur.FieldByName(ReoccurFields::PayTypeID));
    r.PayeeID = TextOf(tblReoccur.FieldByName(ReoccurFields::PayeeID));
    r.MemoID = TextOf(tblReoccur.FieldByName(ReoccurFields::MemoID));
    r.FileID = TextOf(tblReoccur.FieldByName(ReoccurFields::FileID));
    r.Repeat = cboRepeat->currentText().toStdString();
    r.DaysBefore = daysBefore->IsNull() ? std::nullopt : std::optional<int>(daysBefore->AsInteger());
    // The check takes the amount as text. An empty field becomes empty text and so stays distinct
    // from zero, which becomes 0.0000; 12.5 becomes 12.5000, four decimals being the scale of a
    // Currency.
    if (amount->IsNull()) {
        r.Amount.clear();
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", amount->AsFloat());
        r.Amount = text;
    }
    // CheckReoccur may change r as well as judge it, so the fields below are written from r, also
    // when it refuses.
    const std::string refusal = CheckReoccur(r, rtl::Date());
    // What the rules normalised is kept in the row, as the dialog wrote it.
    tblReoccur.FieldByName(ReoccurFields::Expense)->SetAsBoolean(r.Expense);
    SetTextOrClear(tblReoccur.FieldByName(ReoccurFields::PayTypeID), r.PayTypeID);
    rtl::Currency normalised = 0;
    // Empty text, or text that does not parse, leaves the amount field as it was.
    if (!r.Amount.empty() && rtl::TryStrToCurr(r.Amount, '.', normalised)) amount->SetAsCurrency(normalised);
    if (r.DaysBefore) daysBefore->SetAsInteger(*r.DaysBefore);
    if (!refusal.empty()) {
        ui::MessageDlg(refusal, ui::mtError, ui::Btn(ui::mbOK));
        // The refusal is recognised by its text, so CheckReoccur must go on returning this same
        // constant for an amount that is too large.
        if (refusal == AmountTooLargeMessage) edtAmount->setFocus();
        return;
    }
    SetTextOrClear(tblReoccur.FieldByName(ReoccurFields::Repeat), r.Repeat);
    // The payee memory is written before the caller posts the row. It takes the amount from the
    // field, which by now holds the normalised value.
    RememberPayee(data_.PWDB, data_.UserID(), r.PayeeID, TPayeeMemory{r.MemoID, amount->AsCurrency()});
    // Cleared follows the pay type. With no pay type, or a key that is not found, the variant is
    // null and Cleared becomes false; a set flag is recognised by its text "True".
    const db::Variant cleared =
        r.PayTypeID.empty()
            ? db::Variant()
            : tblPayType.Lookup(PayTypeFields::PayTypeID, rtl::Variant(r.PayTypeID), PayTypeFields::Cleared);
    tblReoccur.FieldByName(ReoccurFields::Cleared)
        ->SetAsBoolean(!rtl::VarIsNull(cleared) && rtl::VarToStr(cleared) == "True");
    SetModalResult(ui::mrOk);
}

}  // namespace penwick
