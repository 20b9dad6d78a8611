#pragma once
// TQRStandardPreview: the program's one preview window ("Print Preview") for
// every report and check run. The report layer's preview hook makes it for a
// page store (TQRStandardPreviewInterface, registered by the program at start
// with RegisterStandardPreview) and shows it modal; the call returns once the
// window has closed, and the window frees itself.
//
// From the window the user pages through the store, zooms, prints a page range
// through the window's own print dialog, or exports the store through one of
// the eight export filters the window registers while it exists (PDF, XML,
// spreadsheet, HTML, metafile, CSV, text, RTF, in that order).
//
// Printing or exporting while the check printing dialog is open tells it which
// pages went out (TfrmPrintChecks::PagesPrinted), so that exactly the checks
// of those pages are marked printed.
//
// The store is not owned. Handlers run inside the guard. Main thread only.
#include <memory>
#include <vector>

#include "platform/report/ExportFilter.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/QRPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

class QKeyEvent;
class QLabel;
class QToolButton;
class QPrinter;

namespace penwick {

class TQRStandardPreview : public ui::TForm, public report::TQRPreviewWindow {
    Q_OBJECT
public:
    // Reads its size (Preview\Width, Preview\Height), keeps the store, zooms
    // to the page width, connects the preview control and takes the store's
    // title as the caption.
    TQRStandardPreview(QWidget* owner, report::TQRPrinter& store);
    ~TQRStandardPreview() override;

    // Shows the window modal and returns once it closed (it is freed then).
    void Show() override;
    void UpdateInfo();

    report::TQRPrinter& FQRPrinter;
    report::QRPreview* QRPreview;
    QToolButton *btnPrint, *btnExport, *btnFirst, *btnPrior, *btnNext, *btnLast, *btnZoomIn, *btnZoomOut, *btnClose;
    QLabel* StatusPanels[3];
    // The window's print dialog: its values last for one print and are reset
    // afterwards (one copy, collate off, every page number 1).
    ui::TPrintDialog PrintDialog1;

    // Handlers.
    void QRPreviewPageAvailable(int pageNum);
    void FormKeyDown(QKeyEvent* event);
    void btnFirstClick();
    void btnPriorClick();
    void btnNextClick();
    void btnLastClick();
    void btnZoomInClick();
    void btnZoomOutClick();
    void btnPrintClick();
    void btnExportClick();
    void btnCloseClick();

    // The file types of the export dialog, in filter order.
    static const char* const ExportFilterText;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void UpdateButtons();
    void ResetPrintDialog();
    void FormClose();

    std::vector<std::unique_ptr<report::TQRExportFilterComponent>> filters_;
    bool closed_ = false;
};

class TQRStandardPreviewInterface : public report::TQRPreviewInterface {
public:
    report::TQRPreviewWindow* CreatePreview(QWidget* owner, report::TQRPrinter& store) override;
    // The window shown last (null when none is open); for tests and tools that
    // drive it while it is modal.
    static TQRStandardPreview* Current();
};

// Registers the program's preview window with the report layer.
void RegisterStandardPreview();

}  // namespace penwick
