#pragma once
// The dialog of one recurring transaction ("Add Reoccurring Transaction", or
// "Edit Reoccurring Transaction"): next date, pay type, payee, memo, amount,
// income or expense, repeat, days before and file. OK applies the rules of
// CheckReoccur (a refusal is shown and the dialog stays) and leaves the row
// in Record(); the caller writes it. Main thread only; handlers run inside the
// guard.
#include <QString>

#include <string>

#include "app/ReoccurRecords.h"
#include "platform/ui/Forms.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace rtl {
struct TFormatSettings;
}

namespace penwick {

// The user's short date format as a QDateEdit display format.
QString QtShortDateFormat(const rtl::TFormatSettings& formats);

class TfrmReoccurDlg : public ui::TForm {
    Q_OBJECT
public:
    TfrmReoccurDlg(quarry::TQuarryDatabase& database, const TReoccurRecord& record, QWidget* parent = nullptr);

    QDateEdit* dtpNextDate;
    QLabel* lblPayType;
    QComboBox *cboPayType, *cboPayee, *cboMemo, *cboRepeat, *cboFile;
    QLineEdit* edtAmount;
    QRadioButton *rbIncome, *rbExpense;
    QSpinBox* spnDaysBefore;
    QPushButton *btnOk, *btnCancel;

    const TReoccurRecord& Record() const { return record_; }

    // Handlers.
    void rbIncomeClick();
    void cboPayeeExit();
    void btnOkClick();

private:
    void BuildControls();
    void ConnectHandlers();
    void FillLookups();
    void FillCombo(QComboBox* box, const std::string& sql, const std::string& current);
    void Show(const TReoccurRecord& record);

    quarry::TQuarryDatabase& database_;
    TReoccurRecord record_;
};

}  // namespace penwick
