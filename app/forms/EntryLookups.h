#pragma once
// The pay type, payee and memo boxes of an entry dialog (the transaction
// dialog and the recurring transaction dialog share them): the three lookup
// tables, the boxes bound to the dialog's row, the Edit (F5), Edit (F6) and
// Edit (F7) buttons with their keys, the additions of typed names that are in
// no list (asked first when the dialog's prompt toggle is ticked), and the
// three prompt toggles of the dialog's pop-up menu.
//
// The dialog owns its row's table and this object; the controls are children
// of the dialog (the dialog places them). A typed name becomes a new row of
// its lookup table (key from NewID; a new pay type is neither default nor
// cleared; a new payee or memo is of the dialog's kind) and the row takes the
// new key. After an Edit button's list the lookup table and the box are read
// again, and a key of an entry the list deleted is dropped from the row.
// Main thread only; handlers run inside the guard; engine errors propagate.
#include <functional>
#include <string>

#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"

class QAction;
class QMenu;
class QPushButton;
class QWidget;

namespace ui {
class DBLookupCombo;
class TIniFile;
}  // namespace ui

namespace penwick {

class TRegisterData;

class TEntryLookups {
public:
    // row: the dialog's row table (bound through rowSource) that takes the keys.
    TEntryLookups(QWidget& form, TRegisterData& data, quarry::TQuarryTable& row, db::TDataSource& rowSource);

    quarry::TQuarryTable tblPayType, tblPayee, tblMemo;
    db::TDataSource dsPayType, dsPayee, dsMemo;
    ui::DBLookupCombo *cboPayType = nullptr, *cboPayee = nullptr, *cboMemo = nullptr;
    QPushButton *btnPayType = nullptr, *btnPayee = nullptr, *btnMemo = nullptr;
    QAction *mnuNewPayeePrompt = nullptr, *mnuNewMemoPrompt = nullptr, *mnuNewPayTypePrompt = nullptr;

    // Whether the dialog's Income button is ticked (new payees and memos are
    // of the dialog's kind; the lists open on it).
    std::function<bool()> IsIncome;
    // Runs after an Edit button's list has closed and the box was refreshed.
    std::function<void(const char* keyField)> AfterList;

    // Makes the boxes and buttons; memoWidth is the memo column's width.
    void BuildControls(int memoWidth);
    // Appends the three prompt toggles to the dialog's pop-up menu.
    void AddPromptItems(QMenu& menu);
    // Buttons, the F5/F6/F7 keys of the form and the boxes' not-in-list handlers.
    void ConnectHandlers();
    void Open();
    void ReadPrompts(const ui::TIniFile& store, bool forRecurringDialog);
    void WritePrompts(ui::TIniFile& store) const;
    // The payee and memo boxes offer only entries of the kind.
    void FilterByKind(bool income);
    // Whether the payee box shows more than blanks.
    bool PayeeTyped() const;
    // The name of the pay type the row names ("" for none).
    std::string SelectedPayTypeName();
    // Puts the row into edit state unless it is being edited or inserted.
    void EnsureEditing();

    // Handlers.
    void cboPayTypeNotInList(const std::string& newValue, bool& accept);
    void cboPayeeNotInList(const std::string& newValue, bool& accept);
    void cboMemoNotInList(const std::string& newValue, bool& accept);
    void btnPayTypeClick();
    void btnPayeeClick();
    void btnMemoClick();

private:
    bool AddTypedEntry(quarry::TQuarryTable& table, const char* nameField, const char* keyField,
                       const std::string& text, bool withExpense, QAction* prompt, const char* listName,
                       bool& accept);
    void DropDeletedChoice(const char* tableName, const char* keyField);
    void AfterListClosed(quarry::TQuarryTable& table, ui::DBLookupCombo* box, const char* tableName,
                         const char* keyField);

    QWidget& form_;
    TRegisterData& data_;
    quarry::TQuarryTable& row_;
    db::TDataSource& rowSource_;
};

}  // namespace penwick
