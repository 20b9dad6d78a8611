#pragma once
// The list of the user's recurring transactions ("Reoccurring Transactions"):
// Add, Edit (also a double-click) and Delete through the recurring dialog,
// title clicks that sort ascending and then descending, and the title marks.
// The caller stops the recurring timer around it. Main thread only; handlers
// run inside the guard.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/ListLayout.h"
#include "app/rules/ReoccurRecords.h"
#include "app/rules/Settings.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Forms.h"

class QPushButton;
class QTableWidget;

namespace penwick {

class IRegisterHost;
class TfrmReoccurDlg;

class TfrmReoccur : public ui::TForm {
    Q_OBJECT
public:
    TfrmReoccur(IRegisterHost& host, ui::TIniFile& store, QWidget* parent = nullptr);

    QTableWidget* gridReoccur = nullptr;
    QPushButton *btnAdd, *btnEdit, *btnDelete, *btnClose;

    // Runs the dialog modally; a test replaces it to drive the dialog itself.
    std::function<ui::TModalResult(TfrmReoccurDlg&)> RunDialog;

    const std::vector<std::string>& QueryLines() const { return lines_; }
    // The key of the current row ("" on an empty list).
    std::string CurrentKey() const;

    // Handlers.
    void OpenQuery(const std::string& locate = "");
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    void gridReoccurTitleButtonClick(int column);
    // Writes the window size, the column layout and the fonts (once).
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void UpdateTitleMarks();
    // Shows the dialog on its prepared row; OK posts the row, anything else
    // cancels it; the list is read again on key.
    void RunRecordDialog(TfrmReoccurDlg& dialog, std::string key);

    IRegisterHost& host_;
    ui::TIniFile& store_;
    TGridColors colors_;
    ui::TFontValue gridFont_, titleFont_;
    std::unique_ptr<TListLayout> layout_;
    bool closed_ = false;
    std::vector<std::string> lines_;
    std::vector<std::string> keys_;
};

// Creates the list, opens it, appends " for " and the user's name to its
// caption and shows it modally.
void ShowReoccurList(IRegisterHost& host, ui::TIniFile& store);

}  // namespace penwick
