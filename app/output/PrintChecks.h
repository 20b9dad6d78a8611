#pragma once
// TfrmPrintChecks: the "Print Checks" dialog. It lists the check
// transactions of the open register file (pay type "Check" with a check
// number) in the in-memory table PrintChecks, lets the user tick the ones to
// print, choose a check template (the table check, ordered by name) and
// preview them through the report printer; the preview window prints or
// exports them. The template commands (new, edit, delete, rename, import,
// export) are TemplateCommands.cpp.
//
// A check is marked printed in register only once it went out: when the
// preview window printed pages, the ticked checks on those pages; when it
// exported, every check of the run (PagesPrinted). Opening or closing a
// preview marks nothing.
//
// How the main window opens it (its Checks button, "Print Checks..."):
//     TfrmPrintChecks dialog(host);          // opening steps run here
//     frmPrintChecks = &dialog;
//     dialog.ShowModal();
//     frmPrintChecks = nullptr;
// The recurring timer keeps running while it is open.
//
// Engine errors of filling and marking pass to the guard's error box.
// Handlers run inside the guard. Main thread only.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/forms/RegisterHost.h"
#include "app/output/TemplateQuery.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/report/ReportPrinter.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Forms.h"
#include "platform/ui/IniFile.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace penwick {

class TfrmPrintChecks : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmPrintChecks(IRegisterHost& host, QWidget* parent = nullptr);
    ~TfrmPrintChecks() override;

    // Refills PrintChecks from the check query (the ticks are cleared).
    void RefillPrintChecks();
    // Sets Print in register for every ticked row the filter shows.
    void MarkSelectedChecks(bool value);
    // The preview window printed (or exported) pages fromPage .. toPage of
    // the current run: their ticked checks are marked printed and the list
    // is refilled. Nothing happens when no run is shown or the list is empty.
    void PagesPrinted(int fromPage, int toPage);

    // The template list: names in table order, each once, empty names left
    // out; the row that was current stays current.
    void RefreshTemplateList();

    // Handlers.
    void FormCreate();
    void FormClose();
    void btnPrintClick();
    void btnNewClick();
    void btnEditClick();
    void btnDeleteClick();
    void miImportClick();
    void miExportClick();
    void miEditTemplateDescriptionClick();
    void tblCheckNewRecord();
    void miMarkPrintedClick();
    void miMarkUnprintedClick();
    void MarkAllSelected1Click();
    void MarkAllUnselected1Click();
    void rbUnprintedClick();
    void rbPrintedClick();
    void rbAllClick();
    void gridPrintChecksMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
    void cbTemplateChange(int index);
    void ReportPrinterDialog1BeforeOpenDataset(report::TTemplateQuery& query);
    void ReportPrinterDialog1CalcFields(db::TDataSet& dataSet);
    void ReportPrinterDialog1AfterPreview();

    IRegisterHost& Host;
    quarry::TQuarryDatabase MemoryDB;     // the session's in-memory database
    quarry::TQuarryTable PrintChecks;     // "Memory", by CheckNoIdx
    db::TDataSource dsPrintChecks;
    quarry::TQuarryQuery qryChecks;       // the check query, :FileID from the file data source
    quarry::TQuarryTable tblCheck;        // "check" by CheckName
    db::TDataSource dsCheck;
    TQuarryTemplateQueryFactory TemplateQueries;
    report::TReportPrinterDialog ReportPrinterDialog1;

    QToolButton *btnPrint, *btnNew, *btnEdit, *btnImport, *btnExport, *btnDelete;
    QComboBox* cbTemplate;
    QSpinBox* spnSkipCheck;
    ui::DBGrid* gridPrintChecks;
    QRadioButton *rbUnprinted, *rbPrinted, *rbAll;
    QPushButton* btnOk;
    QMenu *pmTemplate, *pmGrid;
    QAction *miEditTemplateDescription, *miImport, *miExport, *miMarkPrinted, *miMarkUnprinted, *MarkAllSelected1,
        *MarkAllUnselected1;

    // The checks of the last run by page (from 1), in print order; empty
    // before a run or when the template's query gives no RegisterID.
    const std::map<int, std::vector<std::string>>& RunPages() const { return runPages_; }
    // Whether the last run could tell the checks of each page.
    bool RunKnowsPages() const { return runKnowsPages_; }

protected:
    void done(int result) override;

private:
    void BuildControls();
    void CreatePrintChecks();
    void FillPrintChecks();
    void SetFilter(const std::string& filter);
    void SetAllSelected(bool value);
    void MarkChecks(const std::set<std::string>& keys);
    std::string CurrentTemplateName() const;
    bool AnySelected();

    std::unique_ptr<ui::TIniFile> gridStore_;  // the check grid keeps its layout there
    bool closed_ = false;
    bool refreshing_ = false;
    std::vector<std::string> runKeys_;  // the ticked keys the run's query was limited to
    std::map<int, std::vector<std::string>> runPages_;
    bool runKnowsPages_ = false;
    std::vector<std::string> printedKeys_;  // filled while the run generates
};

// The open dialog: set by the main window while the dialog shows; the preview
// window reports printed pages to it only while it is set.
extern TfrmPrintChecks* frmPrintChecks;

// Shown when Preview finds no ticked check.
inline constexpr const char* NoChecksSelectedText = "No checks selected.  Click at least one Select checkbox.";

}  // namespace penwick
