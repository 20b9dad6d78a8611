#pragma once
// The transaction dialog: one transaction of the current register file is
// entered or changed in it. The dialog owns the controls bound to the
// register row, the pay type, payee and memo boxes with their additions of
// typed names, the payee memory (the memo and amount a user last gave a
// payee), the income/expense switch with the check number's enabling, and
// the checks of OK. It never posts the register row itself.
//
// How the main window uses it (the caller stops the recurring timer first):
//   TfrmTransaction dlg(host, host.Window());        // caption "Add Transaction"
//   dlg.tblRegister.Insert();                        // new-row defaults apply
//     -- or, to edit: dlg.SetEditMode(); dlg.tblRegister.Locate(RegisterFields::RegisterID, key, {});
//        dlg.tblRegister.Edit();
//   set TransDate, PayTypeID, CheckNo on dlg.tblRegister; tick dlg.rbExpense or
//   dlg.rbIncome; set dlg.edtCleared (Checked, Date) and dlg.chkRepeat;
//   if (dlg.ShowModal() == ui::mrOk) { complete the row; dlg.tblRegister.Post(); }
//   else dlg.tblRegister.Cancel();
// After OK the row is unposted with Expense set, Amount >= 0 and PayeeID set,
// and the payee's lookup row of the current user is written; rbIncome,
// edtCleared and chkRepeat hold the user's choices.
//
// The tables open when the dialog is made: tblRegister is the detail of the
// host's file data source by FileID. Settings: General\New Payee, New Memo,
// New Pay Type are read at creation and written back with General\Active
// Control when the dialog closes. Main thread only; handlers run inside the
// guard; an engine failure while writing the lookup row propagates and the
// dialog stays open.
#include <memory>
#include <string>

#include "app/forms/EntryLookups.h"
#include "app/rules/TableFields.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Forms.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;

namespace db {
class TField;
class TStringField;
}  // namespace db
namespace ui {
class DBCheckBox;
class DBDateEdit;
class DBEdit;
class DBLookupCombo;
class DBSpinEdit;
class DBText;
class TIniFile;
class TTickDateEdit;
}  // namespace ui

namespace penwick {

class IRegisterHost;

class TfrmTransaction : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmTransaction(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmTransaction() override;

    // The Edit command's form: caption "Edit Transaction", no Repeat box.
    void SetEditMode();

    quarry::TQuarryTable tblRegister;
    db::TDataSource dsRegister;
    // The pay type, payee and memo boxes with their tables, Edit buttons,
    // F5/F6/F7 keys, additions of typed names and prompt toggles.
    TEntryLookups Lookups;
    quarry::TQuarryTable &tblPayType, &tblPayee, &tblMemo;

    QLabel *lblDate, *lblPayType, *lblPayee, *lblMemo, *lblAmount, *lblCheckNo, *lblCleared;
    ui::DBDateEdit* edtDate;
    ui::DBLookupCombo *cboPayType, *cboPayee, *cboMemo;
    QPushButton *btnPayType, *btnPayee, *btnMemo;
    ui::DBText *lblPayee2, *lblPayee3, *lblPayee4, *lblDescription1, *lblDescription2, *lblDescription3;
    ui::DBEdit* edtAmount;
    QRadioButton *rbIncome, *rbExpense;
    ui::DBSpinEdit* edtCheckNo;
    ui::TTickDateEdit* edtCleared;
    QLabel* lblNotes;
    ui::DBEdit *edtNote1, *edtNote2, *edtNote3;
    ui::DBCheckBox* chkTax;
    QCheckBox* chkRepeat;
    QPushButton *btnOk, *btnCancel;
    QMenu* PopupMenu1;
    QAction *mnuDate, *mnuPayType, *mnuPayee, *mnuMemo, *mnuAmount, *mnuExpenseIncome;
    QAction *mnuNewPayeePrompt, *mnuNewMemoPrompt, *mnuNewPayTypePrompt;

    // Handlers.
    void FormCreate();
    void FormClose();
    void tblRegisterNewRecord();
    void tblRegisterCalcFields();
    void rbIncomeClick();
    void cboPayTypeChange();
    void cboPayTypeExit();
    void cboPayeeExit();
    void btnOkClick();

    // The name of the pay type the row names ("" for none).
    std::string SelectedPayTypeName() { return Lookups.SelectedPayTypeName(); }

private:
    void BuildControls();
    void ConnectHandlers();
    void SetUpTables();
    void EnableCheckNo(bool enabled);
    void EnsureEditing() { Lookups.EnsureEditing(); }
    // Recomputes the calculated fields of the row in hand.
    void RecalcRow(const char* keyField);

    IRegisterHost& host_;
    std::unique_ptr<ui::TIniFile> store_;
    db::TStringField *fldPayee2, *fldPayee3, *fldPayee4, *fldDescription1, *fldDescription2, *fldDescription3;
    bool closed_ = false;
};

}  // namespace penwick
