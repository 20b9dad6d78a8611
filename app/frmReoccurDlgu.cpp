/*
 * Edits a copy of one recurring transaction and checks it before giving it back. The constructor
 * builds the controls, connects them and lets Show() load the record, which also fills the lists
 * from the database. The income/expense choice drives the lists: each switch refills them through
 * rbIncomeClick and FillLookups. OK gathers the controls into a new record and replaces record_
 * only when CheckReoccur has no objection. Nothing is written to the database here.
 */
#include "app/frmReoccurDlgu.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cctype>

#include "app/RepeatSteps.h"
#include "app/TransactionRules.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QDate ToQDate(rtl::TDateTime value) {
    int y, m, d;
    rtl::DecodeDate(value, y, m, d);
    return QDate(y, m, d);
}

}  // namespace

// The user's short date format in the notation of QDateEdit: "m" of the
// months becomes "M", other letters and quoted text stay literal, as the
// dates of the other dialogs are written.
QString QtShortDateFormat(const rtl::TFormatSettings& formats) {
    // For example, "m/d/yyyy" becomes "M/d/yyyy". The change matters because QDateEdit reads a
    // small "m" as minutes.
    QString out;
    bool quoted = false;
    for (char c : formats.ShortDateFormat) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            quoted = !quoted;
            continue;
        }
        // Day and year letters are lowered as well, since QDateEdit knows only the small forms:
        // "DD" comes out as "dd".
        if (!quoted && (lower == 'd' || lower == 'm' || lower == 'y')) {
            out += QChar(lower == 'm' ? 'M' : lower);
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // A bare letter could be taken as a format code by QDateEdit, so it goes out between
            // single quotes.
            out += QStringLiteral("'") + QChar(c) + QStringLiteral("'");
        } else {
            out += QChar(c);
        }
    }
    return out;
}

namespace {

// Each item carries its database key as data next to the visible text. With nothing selected the
// key is the empty string.
std::string Key(const QComboBox* box) {
    return box->currentIndex() < 0 ? std::string() : box->currentData().toString().toStdString();
}

}  // namespace

// The controls must exist before the handlers are connected, and both before Show(), which sets
// the controls and fills the lists.
TfrmReoccurDlg::TfrmReoccurDlg(quarry::TQuarryDatabase& database, const TReoccurRecord& record, QWidget* parent)
    : ui::TForm(parent), database_(database), record_(record) {
    BuildControls();
    ConnectHandlers();
    Show(record_);
}

void TfrmReoccurDlg::BuildControls() {
    setObjectName("frmReoccurDlg");
    setWindowTitle("Add Reoccurring Transaction");
    HelpContext = 28;
    EnterMovesFocus = true;
    dtpNextDate = new QDateEdit(this);
    dtpNextDate->setObjectName("dtpNextDate");
    dtpNextDate->setCalendarPopup(true);
    dtpNextDate->setDisplayFormat(QtShortDateFormat(rtl::GetFormatSettings()));
    lblPayType = new QLabel("Pay Type", this);
    auto combo = [this](const char* name) {
        auto* box = new QComboBox(this);
        box->setObjectName(name);
        return box;
    };
    cboPayType = combo("cboPayType");
    cboPayee = combo("cboPayee");
    cboMemo = combo("cboMemo");
    cboRepeat = combo("cboRepeat");
    // The same string serves as text and data, so Show() can find it by data and OK can read it as
    // text.
    for (const std::string& value : RepeatValues()) cboRepeat->addItem(Q(value), Q(value));
    cboRepeat->setMaxVisibleItems(11);
    cboFile = combo("cboFile");
    edtAmount = new QLineEdit(this);
    edtAmount->setObjectName("edtAmount");
    rbIncome = new QRadioButton("Income", this);
    rbIncome->setObjectName("rbIncome");
    rbExpense = new QRadioButton("Expense", this);
    rbExpense->setObjectName("rbExpense");
    spnDaysBefore = new QSpinBox(this);
    spnDaysBefore->setObjectName("spnDaysBefore");
    // The box clamps what Show() puts in: a stored 400 would appear as 365.
    spnDaysBefore->setRange(0, 365);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    // Cancel needs no handler: it only closes the dialog, and record_ still holds the record that
    // was passed in.
    SetButtonModalResult(btnCancel, ui::mrCancel);

    auto* kind = new QHBoxLayout;
    kind->addWidget(rbIncome);
    kind->addWidget(rbExpense);
    kind->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow("Next Date", dtpNextDate);
    form->addRow(lblPayType, cboPayType);
    form->addRow("Payee", cboPayee);
    form->addRow("Memo", cboMemo);
    form->addRow("Amount", edtAmount);
    form->addRow("", kind);
    form->addRow("Repeat", cboRepeat);
    form->addRow("Days Before", spnDaysBefore);
    form->addRow("File", cboFile);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());
    SetFixedBorder(true);
}

void TfrmReoccurDlg::ConnectHandlers() {
    // The two buttons share a parent and exclude each other, so rbIncome toggles on a switch in
    // either direction and one connection is enough.
    connect(rbIncome, &QRadioButton::toggled, this, [this] { ui::Guard([this] { rbIncomeClick(); }); });
    // The activated signal comes from the user's choice only. Refilling the list from code
    // therefore does not fetch the payee's remembered memo and amount over what is in the boxes.
    connect(cboPayee, &QComboBox::activated, this, [this] { ui::Guard([this] { cboPayeeExit(); }); });
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guard([this] { btnOkClick(); }); });
}

// The statement must give the key in its first column and the text in its second; a null in either
// becomes an empty string. If current is not among the rows, findData gives -1 and the box is left
// without a selection.
void TfrmReoccurDlg::FillCombo(QComboBox* box, const std::string& sql, const std::string& current) {
    box->clear();
    for (const TSqlRow& row : SelectSql(database_, sql))
        box->addItem(Q(row[1] ? *row[1] : std::string()), Q(row[0] ? *row[0] : std::string()));
    box->setCurrentIndex(box->findData(Q(current)));
}

// Payees and memos are kept apart by their Expense flag. The user's selection is passed on when
// there is one, otherwise the record's. So a payee of an expense record disappears on a switch to
// income, and if none is picked there, switching back selects the record's payee again.
void TfrmReoccurDlg::FillLookups() {
    const std::string expense = rbExpense->isChecked() ? "TRUE" : "FALSE";
    FillCombo(cboPayType, "SELECT PayTypeID, PayType FROM PayType ORDER BY PayType", record_.PayTypeID);
    FillCombo(cboPayee, "SELECT PayeeID, Payee FROM Payee WHERE Expense = " + expense + " ORDER BY Payee",
              Key(cboPayee).empty() ? record_.PayeeID : Key(cboPayee));
    FillCombo(cboMemo, "SELECT MemoID, Memo FROM Memo WHERE Expense = " + expense + " ORDER BY Memo",
              Key(cboMemo).empty() ? record_.MemoID : Key(cboMemo));
    FillCombo(cboFile, "SELECT FileID, FileName FROM File WHERE UserID = " + SqlQuoted(record_.UserID) +
                           " ORDER BY FileName",
              record_.FileID);
}

// A record without a next date starts at today, and one without days before at 0. The stored
// amount is read with a point as the decimal sign and shown in the user's format with two
// decimals.
void TfrmReoccurDlg::Show(const TReoccurRecord& r) {
    dtpNextDate->setDate(ToQDate(r.NextDate.value_or(rtl::Date())));
    rtl::Currency amount = 0;
    rtl::TryStrToCurr(r.Amount, '.', amount);
    edtAmount->setText(Q(rtl::CurrToStrF(amount, rtl::TFloatFormat::ffFixed, 2, rtl::GetFormatSettings())));
    cboRepeat->setCurrentIndex(cboRepeat->findData(Q(r.Repeat)));
    spnDaysBefore->setValue(r.DaysBefore.value_or(0));
    (r.Expense ? rbExpense : rbIncome)->setChecked(true);
    // Called directly because an expense record leaves rbIncome unchecked as it was, so its
    // toggled signal does not fire and the lists would stay empty.
    rbIncomeClick();
}

void TfrmReoccurDlg::rbIncomeClick() {
    const bool expense = rbExpense->isChecked();
    lblPayType->setEnabled(expense);
    cboPayType->setEnabled(expense);
    FillLookups();
}

// Takes over the memo and amount remembered for this user and payee. Without such a row nothing
// changes, and a null column leaves its box alone. A remembered memo that is not in the present
// income or expense list leaves the memo box without a selection.
void TfrmReoccurDlg::cboPayeeExit() {
    const std::string payee = Key(cboPayee);
    if (payee.empty()) return;
    const auto rows = SelectSql(database_, "SELECT MemoID, Amount FROM Lookup WHERE UserID = " +
                                               SqlQuoted(record_.UserID) + " AND PayeeID = " + SqlQuoted(payee));
    if (rows.empty()) return;
    if (rows[0][0]) cboMemo->setCurrentIndex(cboMemo->findData(Q(*rows[0][0])));
    if (rows[0][1]) edtAmount->setText(Q(*rows[0][1]));
}

void TfrmReoccurDlg::btnOkClick() {
    // Starting from record_ carries over the fields that have no control here, such as UserID.
    // Working on a copy means a refused entry does not show up in Record().
    TReoccurRecord r = record_;
    const QDate date = dtpNextDate->date();
    r.NextDate = date.isValid() ? std::optional<rtl::TDateTime>(rtl::EncodeDate(date.year(), date.month(), date.day()))
                                : std::nullopt;
    r.Expense = rbExpense->isChecked();
    r.PayTypeID = Key(cboPayType);
    r.PayeeID = Key(cboPayee);
    r.MemoID = Key(cboMemo);
    r.Amount = edtAmount->text().trimmed().toStdString();
    r.Repeat = cboRepeat->currentText().toStdString();
    r.DaysBefore = spnDaysBefore->value();
    r.FileID = Key(cboFile);
    // An empty result means the record is accepted; otherwise it is the message to show.
    const std::string refusal = CheckReoccur(r, rtl::Date());
    if (!refusal.empty()) {
        ui::MessageDlg(refusal, ui::mtError, ui::Btn(ui::mbOK));
        // The refusal is recognised by its text, so CheckReoccur must return exactly this constant
        // for the focus to move to the amount.
        if (refusal == AmountTooLargeMessage) edtAmount->setFocus();
        return;
    }
    record_ = r;
    SetModalResult(ui::mrOk);
}

}  // namespace penwick
