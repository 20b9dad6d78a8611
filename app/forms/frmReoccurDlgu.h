#pragma once
// The dialog of one recurring transaction ("Add Reoccurring Transaction", or
// "Edit Reoccurring Transaction"): next date, pay type, payee, memo, amount,
// income or expense, repeat, days before and file, bound to the row of
// tblReoccur (a detail of the user table, so a new row takes the user's key).
// The pay type, payee and memo boxes behave as the transaction dialog's
// (TEntryLookups): typed names are added to their lists, Edit (F5/F6/F7)
// opens the lists. OK applies the rules of CheckReoccur (a refusal is shown
// and the dialog stays), writes the user's payee memory and sets Cleared from
// the pay type; the row stays unposted.
//
// How the recurring list uses it:
//   TfrmReoccurDlg dlg(data, parent);
//   dlg.tblReoccur.Insert();           -- or Locate the key, then Edit()
//   set PayTypeID, Repeat, FileID; tick dlg.rbExpense or dlg.rbIncome;
//   if (dlg.ShowModal() == ui::mrOk) dlg.tblReoccur.Post(); else dlg.tblReoccur.Cancel();
// Settings: General\New Payee, New Memo (default true here) and New Pay Type
// are read at creation and written back when the dialog closes. Main thread
// only; handlers run inside the guard; engine errors propagate.
#include <memory>
#include <string>

#include "app/forms/EntryLookups.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Forms.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;

namespace ui {
class DBDateEdit;
class DBEdit;
class DBLookupCombo;
class DBSpinEdit;
class TIniFile;
}  // namespace ui

namespace penwick {

class TRegisterData;

class TfrmReoccurDlg : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmReoccurDlg(TRegisterData& data, QWidget* parent = nullptr);
    ~TfrmReoccurDlg() override;

    quarry::TQuarryTable tblReoccur, tblFile;
    db::TDataSource dsReoccur, dsFile;
    TEntryLookups Lookups;
    quarry::TQuarryTable &tblPayType, &tblPayee, &tblMemo;

    ui::DBDateEdit* dtpNextDate;
    QLabel* lblPayType;
    ui::DBLookupCombo *cboPayType, *cboPayee, *cboMemo, *cboFile;
    QPushButton *btnPayType, *btnPayee, *btnMemo;
    ui::DBEdit* edtAmount;
    QRadioButton *rbIncome, *rbExpense;
    QComboBox* cboRepeat;
    ui::DBSpinEdit* spnDaysBefore;
    QPushButton *btnOk, *btnCancel;
    QMenu* PopupMenu1;
    QAction *mnuNewPayeePrompt, *mnuNewMemoPrompt, *mnuNewPayTypePrompt;

    // The key of the default pay type ("" when none is).
    std::string DefaultPayTypeID();

    // Handlers.
    void FormCreate();
    void FormClose();
    void tblReoccurNewRecord();
    void rbIncomeClick();
    void cboRepeatChange();
    void cboPayeeExit();
    void btnOkClick();

private:
    void SetUpTables();
    void BuildControls();
    void ConnectHandlers();
    void ShowRepeat();

    TRegisterData& data_;
    std::unique_ptr<ui::TIniFile> store_;
    bool closed_ = false;
};

}  // namespace penwick
