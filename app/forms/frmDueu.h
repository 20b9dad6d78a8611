#pragma once
// The due list ("Due Transactions"): the open file's due items with a tick
// each, three views (unreviewed, reviewed, all), Select All, Unselect All and
// Delete Selected; closing it posts the ticked items into the register and
// marks the other unreviewed ones reviewed (DueList.h), recomputes the
// totals, puts the register view on the last posted transaction and refreshes
// the main window's due table. The caller stops the recurring timer around
// it. Main thread only; handlers run inside the guard.
#include <memory>
#include <string>

#include "app/rules/DueList.h"
#include "app/forms/ListLayout.h"
#include "app/rules/Settings.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Forms.h"

class QAction;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace penwick {

class IRegisterHost;

class TfrmDue : public ui::TForm {
    Q_OBJECT
public:
    TfrmDue(IRegisterHost& host, ui::TIniFile& store, QWidget* parent = nullptr);

    QTableWidget* grdDue = nullptr;  // made in BuildControls; events may come before
    QRadioButton *rbUnreviewed, *rbReviewed, *rbAll;
    QPushButton* btnClose;
    QMenu* PopupMenu1;
    QAction *SelectAll1, *UnselectAll1, *Delete2;

    TDueList& List() { return list_; }
    TDueView View() const { return view_; }
    // The item of a grid row (-1 when none).
    int ItemOfRow(int row) const;

    // Handlers.
    void FormCreate();
    void ViewClick();
    void ToggleRow(int row);
    void SelectAll1Click();
    void UnselectAll1Click();
    void Delete2Click();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void Fill();
    void AfterPosting(const std::string& lastKey);

    IRegisterHost& host_;
    ui::TIniFile& store_;
    TGridColors colors_;
    ui::TFontValue gridFont_, titleFont_;
    std::unique_ptr<TListLayout> layout_;
    TDueList list_;
    TDueView view_ = TDueView::Unreviewed;
    bool filling_ = false, closed_ = false;
};

// Shows the due list of the open file modally, its caption ending in
// " in file: " and the file's name.
void ShowDueList(IRegisterHost& host, ui::TIniFile& store);

}  // namespace penwick
