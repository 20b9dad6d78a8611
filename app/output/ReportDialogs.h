#pragma once
// The two questions of the report command: which of the nine reports
// (TfrmReportList, "Report List") and, for the summaries, the date range and
// whether only tax-marked transactions count (TfrmDateRange, "Date Range").
// The command creates each when needed, reads its controls after it closed
// and frees it. Handlers run inside the guard. Main thread only.
#include <string>

#include "platform/rtl/DateTime.h"
#include "platform/ui/Forms.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace ui {
class TDateEdit;
}

namespace penwick {

class TfrmReportList : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmReportList(QWidget* parent = nullptr);
    void btnOkClick();
    void btnCancelClick();

    QRadioButton *rbCheckbookRegister, *rbPayeeExpenseOpen, *rbPayeeExpenseAll, *rbPayeeIncomeOpen, *rbPayeeIncomeAll,
        *rbMemoExpenseOpen, *rbMemoExpenseAll, *rbMemoIncomeOpen, *rbMemoIncomeAll;
    QPushButton *btnOk, *btnCancel;
};

// OK reads both dates; a text that is no date shows its conversion error
// followed by ", try again!" and keeps the dialog open. Enter moves to the
// next control. The dates the dialog puts in (the file's date, today) and a
// day picked in the calendar keep their century under a two-digit-year format:
// the date edit keeps them as dates while their text stands. Only a date the
// user types is read from its text.
class TfrmDateRange : public ui::TForm {
    Q_OBJECT
public:
    // beginDate: the open file's date; the end date is today.
    explicit TfrmDateRange(rtl::TDateTime beginDate, QWidget* parent = nullptr);
    void btnOKClick();

    ui::TDateEdit *edtBeginDate, *edtEndDate;
    QCheckBox* chkTax;
    QPushButton *btnOK, *btnCancel;

    // The dates as read by OK (valid after it closed with mrOk).
    rtl::TDateTime BeginDate = 0, EndDate = 0;
};

}  // namespace penwick
