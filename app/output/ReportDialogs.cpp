/*
 * Builds the two modal dialogs that ask which report to print and for which dates. The
 * constructors lay out the controls in fixed pixels, the buttons close a dialog by setting its
 * modal result, and the answers stay in public members for the caller. The list leaves its choice
 * in the radio buttons, while the date dialog also converts its edits into BeginDate and EndDate
 * and reports mrOk only when both conversions succeed.
 */
#include "app/output/ReportDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/rtl/ConvertError.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PlainControls.h"

namespace penwick {

namespace {

QFont DialogFont() {
    QFont font("Tahoma");
    font.setPixelSize(13);
    return font;
}

// Qt makes push buttons in a dialog auto-default, so Enter could press one. Turning that off
// leaves Enter to the form, which the date dialog needs for EnterMovesFocus.
QPushButton* Button(QWidget* parent, const char* text, const char* hint, int left, int top) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(left, top, 75, 25);
    b->setToolTip(QString::fromStdString(ui::GetShortHint(hint)));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TfrmReportList::TfrmReportList(QWidget* parent) : ui::TForm(parent) {
    setWindowTitle("Report List");
    HelpContext = 14;
    Position = ui::poMainFormCenter;
    setFont(DialogFont());
    setFixedSize(369, 321);
    auto* group = new QButtonGroup(this);
    // Each row holds the address of a member pointer, so the loop below creates the button and
    // also sets the member the caller reads. A further report needs a member and a row here.
    struct TButton { QRadioButton** button; int top; const char* caption; };
    const TButton buttons[] = {
        {&rbCheckbookRegister, 22, " Checkbook Register Report"},
        {&rbPayeeExpenseOpen, 47, " Payee Expense Report Open File"},
        {&rbPayeeExpenseAll, 72, " Payee Expense Report All Files"},
        {&rbPayeeIncomeOpen, 97, " Payee Income Report Open File"},
        {&rbPayeeIncomeAll, 122, " Payee Income Report All Files"},
        {&rbMemoExpenseOpen, 147, " Memo Expense Report Open File"},
        {&rbMemoExpenseAll, 171, " Memo Expense Report All Files"},
        {&rbMemoIncomeOpen, 197, " Memo Income Report Open File"},
        {&rbMemoIncomeAll, 223, " Memo Income Report All Files"},
    };
    for (const TButton& b : buttons) {
        *b.button = new QRadioButton(b.caption, this);
        (*b.button)->setGeometry(72, b.top, 224, 20);
        group->addButton(*b.button);
    }
    btnOk = Button(this, "&Ok", "OK|OK", 80, 271);
    btnCancel = Button(this, "&Cancel", "Cancel|Cancel", 215, 271);
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guard([&] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { ui::Guard([&] { btnCancelClick(); }); });
}

void TfrmReportList::btnOkClick() { SetModalResult(ui::mrOk); }
void TfrmReportList::btnCancelClick() { SetModalResult(ui::mrCancel); }

TfrmDateRange::TfrmDateRange(rtl::TDateTime beginDate, QWidget* parent) : ui::TForm(parent) {
    setWindowTitle("Date Range");
    // With CustomizeWindowHint Qt adds only the title bar parts asked for, so the window has a
    // title but no close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    HelpContext = 6;
    Position = ui::poMainFormCenter;
    EnterMovesFocus = true;
    setFont(DialogFont());
    setFixedSize(294, 246);
    auto* lblDate = new QLabel("&Begin Date", this);
    lblDate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblDate->setGeometry(0, 32, 137, 24);
    auto* label1 = new QLabel("&End Date", this);
    label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label1->setGeometry(0, 81, 137, 24);
    edtBeginDate = new ui::TDateEdit(this);
    edtBeginDate->setGeometry(144, 32, 120, 24);
    edtBeginDate->setToolTip("Begin Date");
    edtEndDate = new ui::TDateEdit(this);
    edtEndDate->setGeometry(144, 81, 120, 24);
    edtEndDate->setToolTip("End Date");
    // The inner edit takes the focus, so the labels' Alt keys and the tab order below name Edit()
    // and not the date edit around it.
    lblDate->setBuddy(edtBeginDate->Edit());
    label1->setBuddy(edtEndDate->Edit());
    chkTax = new QCheckBox("&Show Only Tax", this);
    chkTax->setLayoutDirection(Qt::RightToLeft);  // the text on the left
    chkTax->setGeometry(48, 123, 112, 20);
    btnOK = Button(this, "&Ok", "OK|OK", 51, 194);
    btnCancel = Button(this, "&Cancel", "Cancel|Cancel", 170, 194);
    // Cancel needs no handler: the button carries its own result, and the date texts are not
    // converted.
    SetButtonModalResult(btnCancel, ui::mrCancel);
    connect(btnOK, &QPushButton::clicked, this, [this] { ui::Guard([&] { btnOKClick(); }); });
    // FormCreate: the file's date and today.
    edtBeginDate->SetDate(beginDate);
    edtEndDate->SetDate(rtl::Date());
    setTabOrder(edtBeginDate->Edit(), edtEndDate->Edit());
    setTabOrder(edtEndDate->Edit(), chkTax);
    setTabOrder(chkTax, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtBeginDate->Edit()->setFocus();
}

// If the end date fails to convert, BeginDate has already been overwritten, so neither member may
// be used before the result is mrOk.
void TfrmDateRange::btnOKClick() {
    try {
        BeginDate = edtBeginDate->Date();
        EndDate = edtEndDate->Date();
    } catch (const rtl::EConvertError& e) {
        ui::ShowMessage(std::string(e.what()) + ", try again!");
        SetModalResult(ui::mrNone);
        return;
    }
    SetModalResult(ui::mrOk);
}

}  // namespace penwick
