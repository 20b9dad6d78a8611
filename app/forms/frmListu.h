#pragma once
// The list windows of pay types, payees and memos and their one-row editors.
// TfrmList shows a kind's fixed query in a grid and adds, edits and deletes
// entries; TfrmListEditor edits one row of the kind's table. The three lists
// (frmPayTypesu.h, frmPayeesu.h, frmMemosu.h) are these classes for a kind.
//
// A list lives for one modal showing. Its caller opens it (ShowListDialog
// does all of it): create, Open(), for payees and memos SetExpense(), locate
// the caller's key with LocateKey(), ShowModal(); the list always closes
// with OK, and the caller then refreshes its own lookup table.
// The editor is made by the list for one add or edit and freed after it.
// Main thread only; the handlers run inside the guard; engine failures
// propagate (into the guard) after the temporary tables are freed.
#include <memory>
#include <optional>
#include <string>

#include "app/rules/ListRules.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Forms.h"

class QAction;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace ui {
class DBCheckBox;
class DBEdit;
class DBGrid;
class TIniFile;
}  // namespace ui

namespace penwick {

class TRegisterData;
class TfrmList;

class TfrmListEditor : public ui::TForm {
    Q_OBJECT
public:
    enum TMode { emAdd, emEdit };
    TfrmListEditor(TListKind kind, TfrmList& list, TMode mode);

    TListKind Kind() const { return kind_; }
    TMode Mode() const { return mode_; }

    quarry::TQuarryTable tblEdit;  // the kind's table by its name index
    db::TDataSource dsEdit;
    ui::DBEdit* edtName;                      // Pay Type, Payee or Memo
    ui::DBEdit *edtLine2, *edtLine3, *edtLine4;  // payee lines, descriptions (nullptr for pay types)
    ui::DBCheckBox *chkDefault, *chkCleared;      // pay types only (else nullptr)
    QPushButton *btnOk, *btnCancel;

    void btnOkClick();
    void tblEditNewRecord();

private:
    void BuildControls();
    TListKind kind_;
    TfrmList& list_;
    TMode mode_;
};

class TfrmList : public ui::TForm {
    Q_OBJECT
public:
    TfrmList(TListKind kind, TRegisterData& data, QWidget* parent = nullptr);
    ~TfrmList() override;

    TListKind Kind() const { return kind_; }
    TRegisterData& Data() { return data_; }

    quarry::TQuarryQuery qryList;
    db::TDataSource dsList;
    ui::DBGrid* gridList;
    QToolButton *btnAdd, *btnEdit, *btnDelete;
    QMenu* PopupMenu1;
    QAction *mnuAdd, *mnuEdit, *mnuDelete, *mnuDeleteUnused;
    QRadioButton *rbIncome = nullptr, *rbExpense = nullptr;  // payees and memos
    QPushButton* btnClose;

    // The caller's part.
    void Open();
    void SetExpense(bool expense);  // ticks Expense or Income (payees, memos)
    bool LocateKey(const std::string& key);
    std::string CurrentKey() const;

    // Handlers.
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    void DeleteUnusedClick();
    // Tells which pay type is the default now when a deletion passed it on.
    void SayNewDefault(const std::string& defaultBefore);
    void rbIncomeClick();
    void FormClose();

    // The editor of the current add or edit while it is shown (tests drive it).
    TfrmListEditor* Editor() const { return editor_; }

private:
    void BuildControls();
    void ConnectHandlers();
    void ApplyGridLooks(const ui::TIniFile& store);
    void Reopen(const std::string& key);
    const char* SizeSection() const;

    TListKind kind_;
    TRegisterData& data_;
    std::unique_ptr<ui::TIniFile> store_;
    TfrmListEditor* editor_ = nullptr;
    bool closed_ = false;
};

// Opens the list as a caller does: expense ticks Expense (true) or Income
// (false) for payees and memos; key is located when it is in the list.
void ShowListDialog(TListKind kind, TRegisterData& data, QWidget* parent, std::optional<bool> expense = std::nullopt,
                    const std::string& key = "");

}  // namespace penwick
