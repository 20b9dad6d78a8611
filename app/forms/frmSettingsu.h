#pragma once
// The settings dialog (Tools, "&Settings"): grid colours, the register's
// columns, the automatic backup, the prompts and the printer, one page each,
// chosen from a tree. ShowSettingsDialog fills it from the main window's
// state and the settings store, shows it modally and, when it closed with OK,
// applies and stores every page; Cancel (or Escape, or the close box)
// applies nothing. Main thread only; the handlers run inside the guard.
#include <string>
#include <vector>

#include "app/rules/RegisterColumns.h"
#include "app/rules/Settings.h"
#include "platform/ui/Forms.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace penwick {

class TColorBox;

// What the main window holds that the dialog edits.
struct TSettingsState {
    TGridColors Colors;
    bool AutoBackup = false;
    bool AutoBackupPrompt = false;
    // Set by "Default" on the column page: the main window writes the nine
    // default columns when it closes, and the columns stay for this run.
    bool ResetColumns = false;
    std::string DefaultPrinterName;
    std::vector<std::string> GridColumns;  // the register grid's column list
};

class TfrmSettings : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // Controls (the names the program's other code and the tests use).
    QTreeWidget* TreeView1;
    QStackedWidget* PageControl1;
    QWidget *tabColor, *tabColumns, *tabBackup, *tabPrompt, *tabPrinter;
    TColorBox *cboGridFocusColor, *cboIncomeColor, *cboExpenseColor, *cboNegativeColor, *cboSelectColor,
        *cboAlternatingRowColor, *cboBackgroundColor, *cboUnclearedColor;
    QListWidget* lbRegisterColumns = nullptr;  // made in BuildControls; events may come before
    QPushButton *btnColumnUp, *btnColumnDown;
    QCheckBox* chkAutomaticBackup;
    QCheckBox *chkPromptNewPayType, *chkPromptNewPayee, *chkPromptNewMemo, *chkPromptAutomaticBackup;
    QLabel* lblDefaultPrinter;
    QListWidget* lbPrinters;
    QPushButton *btnOk, *btnCancel;
    QMenu* PopupMenu1;

    // "Default" was chosen on the column page while the dialog was open.
    bool ResetColumns() const { return resetColumns_; }

    // The column list as it stands (titles and ticks, in order).
    std::vector<TColumnChoice> ColumnList() const;
    void SetColumnList(const std::vector<TColumnChoice>& choices);
    TGridColors ColorBoxes() const;
    void SetColorBoxes(const TGridColors& colors);

    // Handlers.
    void FormCreate();
    void FormShow();
    void TreeView1Click();
    void btnOkClick();
    void btnCancelClick();
    void btnColumnUpClick();
    void btnColumnDownClick();
    void lbRegisterColumnsMouseDown(int row);
    void lbRegisterColumnsDragOver(int row);
    void lbRegisterColumnsEndDrag(int overRow);
    void Defaults1Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void MoveColumn(int from, int to);

    bool resetColumns_ = false;
    int dragRow_ = -1;
    bool dragging_ = false;
    QPoint dragStart_;
};

// Fills, shows and applies the dialog (the Tools menu's "&Settings"). printers:
// the installed printers' names. Returns the dialog's modal result.
ui::TModalResult ShowSettingsDialog(TSettingsState& state, ui::TIniFile& store, QWidget* parent,
                                    const std::vector<std::string>& printers);

// The message of "Default" on the column page.
constexpr const char* ResetColumnsMessage = "Close and reopen Penwick to see the default column changes take effect.";

}  // namespace penwick
