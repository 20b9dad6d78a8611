#pragma once
// The sort dialog: the register's sort order composed from up to seven
// columns, each ascending or descending. Made with the current
// sort order text; on OK it writes the new one to General\Sort, hands it to
// the host's ApplySortOrder and keeps it in SortSpec(); Cancel changes
// nothing. How the main window uses it (timer stopped around it):
//   TfrmSort dlg(host, sortSpec, *store, host.Window());
//   if (dlg.ShowModal() == ui::mrOk) sortSpec = dlg.SortSpec();
// Main thread only; handlers run inside the guard.
#include <string>
#include <vector>

#include "platform/ui/Forms.h"

class QListWidget;
class QPushButton;
class QRadioButton;

namespace ui {
class TIniFile;
}

namespace penwick {

class IRegisterHost;

class TfrmSort : public ui::TForm {
    Q_OBJECT
public:
    TfrmSort(IRegisterHost& host, const std::string& sortSpec, ui::TIniFile& store, QWidget* parent = nullptr);

    const std::string& SortSpec() const { return sortSpec_; }

    QListWidget *lbAvailable = nullptr, *lbSortOrder = nullptr;  // events may come before they are made
    QRadioButton *rbAscending, *rbDescending;
    QPushButton *btnAdd, *btnRemove, *btnUp, *btnDown, *btnOk, *btnCancel;

    // The lists' items as they stand.
    std::vector<std::string> AvailableItems() const;
    std::vector<std::string> SortOrderItems() const;

    void FormCreate();
    void btnAddClick();
    void btnRemoveClick();
    void btnUpClick();
    void btnDownClick();
    void OKBtnClick();
    // A drag within "Sort Order" from one row dropped on another (-1: below the last).
    void lbSortOrderDragDrop(int from, int over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void MoveItem(int from, int to);

    IRegisterHost& host_;
    ui::TIniFile& store_;
    std::string sortSpec_;
    int dragRow_ = -1;
};

}  // namespace penwick
