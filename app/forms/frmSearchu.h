#pragma once
// The search window ("Find"): the current file's transactions that match the
// text being typed, found again at every key stroke by one parameterised
// query over payees, pay type, memos, descriptions, notes, amount, check
// number and dates; the views All, Uncleared and Cleared narrow the list.
// How the main window uses it (timer stopped around it):
//   TfrmSearch dlg(host, host.Window());
//   dlg.Start(registerGridColumns);   // the grid's columns, filter, first run
//   if (dlg.ShowModal() == ui::mrOk) locate dlg.ChosenRegisterID() in the register query;
// The window keeps its size in the settings section "Find".
// Main thread only; handlers run inside the guard.
#include <memory>
#include <string>
#include <vector>

#include "app/rules/SortSearch.h"
#include "engine/components/QuarryQuery.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Forms.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace db {
class TCurrencyField;
}
namespace ui {
class DBGrid;
class TIniFile;
}  // namespace ui

namespace penwick {

class IRegisterHost;

class TfrmSearch : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmSearch(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmSearch() override;

    // The caller's part before showing: the grid takes the register grid's
    // columns (none keeps the window's own), the query opens on the current
    // file and the search runs once with an empty text.
    void Start(const std::vector<std::string>& registerColumns);
    // The key of the row chosen ("" when the list is empty).
    std::string ChosenRegisterID() const;

    quarry::TQuarryQuery qrySearch;
    db::TDataSource dsSearch;
    QLabel* lblSearchFor;
    QLineEdit* edtSearch = nullptr;
    QRadioButton *rbUncleared, *rbCleared, *rbAll;
    ui::DBGrid* gridFind = nullptr;  // events may come before they are made
    QPushButton *btnOk, *btnCancel;

    // Handlers.
    void edtSearchChange();
    void ViewClick();
    void FormClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    // Runs the query again with the parameters as they are.
    void Reopen();
    // Narrows the widest columns, never below their titles, when together the
    // columns are wider than the grid shows.
    void FitColumns();
    // Handles the navigation keys of the window; true when the key was used.
    bool NavigationKey(int key);

    IRegisterHost& host_;
    std::unique_ptr<ui::TIniFile> store_;
    db::TCurrencyField *fldIncomeCalc, *fldExpenseCalc;
    std::string highlight_;  // sPayee without its "%" signs, upper-cased
    bool closed_ = false;
};

}  // namespace penwick
