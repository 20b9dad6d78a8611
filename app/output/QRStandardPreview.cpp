/*
 * Shows a finished or still growing report in a modal window where the user can page, zoom, print
 * or export it. The report engine gets the window from a factory that RegisterStandardPreview
 * installs; Show then runs it until it closes and deletes it. Pages belong to the report store
 * passed in: the preview control draws them, and its page-available callback enables printing and
 * exporting. After a successful print or export the window tells the open Print Checks dialog,
 * through frmPrintChecks, which pages went out. Closing by whatever route passes through done,
 * which saves the window size and releases the store's preview once.
 */
#include "app/output/QRStandardPreview.h"

#include <QApplication>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPrinter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/rules/Settings.h"
#include "app/output/PrintChecks.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Printing.h"
#include "platform/report/QRPrinter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printers.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

namespace {

// The newest preview window, or null when there is none. The constructor sets it as its last step,
// so Current() does not hand out a half-built window.
TQRStandardPreview* currentPreview = nullptr;

// The button is a child of parent, which deletes it; the pointer returned is only for wiring and
// enabling.
QToolButton* MakeButton(QWidget* parent, QHBoxLayout* bar, const char* text, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

}  // namespace

// Pairs of description and mask, in the order in which btnExportClick looks the formats up by
// position. Adding or moving an entry here needs the same change in the list of filters the
// constructor creates.
const char* const TQRStandardPreview::ExportFilterText =
    "Adobe Document (*.PDF)|*.PDF|XML File (*.XML)|*.XML|Excel File (*.XLS)|*.XLS|HTML File (*.HTM)|*.HTM|"
    "Metafile (*.WMF)|*.WMF|Comma Separated File (*.CSV)|*.CSV|Text File (*.TXT)|*.TXT|RTF File (*.RTF)|*.RTF";

TQRStandardPreview::TQRStandardPreview(QWidget* owner, report::TQRPrinter& store)
    : ui::TForm(owner), FQRPrinter(store) {
    setWindowTitle("Print Preview");
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    Position = ui::poMainFormCenter;
    // FormClose writes the size back under the same "Preview" name, so the two names have to stay
    // equal.
    const TWindowSize size = ReadWindowSize(*OpenSettingsStore(), "Preview");
    resize(size.Width, size.Height);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QHBoxLayout;
    toolBar->setContentsMargins(4, 2, 4, 2);
    btnPrint = MakeButton(this, toolBar, "Print", "Print");
    btnExport = MakeButton(this, toolBar, "Export", "Export To File");
    btnFirst = MakeButton(this, toolBar, "First", "First Page");
    btnPrior = MakeButton(this, toolBar, "Prior", "Previous Page");
    btnNext = MakeButton(this, toolBar, "Next", "Next Page");
    btnLast = MakeButton(this, toolBar, "Last", "Last Page");
    btnZoomIn = MakeButton(this, toolBar, "In", "Zoom In");
    btnZoomOut = MakeButton(this, toolBar, "Out", "Zoom Out");
    btnClose = MakeButton(this, toolBar, "Close", "Close");
    toolBar->addStretch(1);
    layout->addLayout(toolBar);
    // Print and Export stay off until QRPreviewPageAvailable reports a page, since before that
    // there is nothing to send out.
    btnPrint->setEnabled(false);
    btnExport->setEnabled(false);

    QRPreview = new report::QRPreview(this);
    layout->addWidget(QRPreview, 1);

    auto* status = new QHBoxLayout;
    status->setContentsMargins(2, 1, 2, 1);
    const int widths[3] = {200, 200, 50};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusPanels[i]->setFixedWidth(widths[i]);
        status->addWidget(StatusPanels[i]);
    }
    status->addStretch(1);
    layout->addLayout(status);

    for (auto format : {report::TExportFormat::PDF, report::TExportFormat::XML, report::TExportFormat::XLS,
                        report::TExportFormat::HTML, report::TExportFormat::WMF, report::TExportFormat::CSV,
                        report::TExportFormat::Text, report::TExportFormat::RTF})
        filters_.push_back(std::make_unique<report::TQRExportFilterComponent>(format));

    // Each click runs its handler inside the guard, so an exception ends in the guard instead of
    // travelling through Qt's signal dispatch.
    auto on = [this](QToolButton* b, void (TQRStandardPreview::*handler)()) {
        connect(b, &QToolButton::clicked, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnPrint, &TQRStandardPreview::btnPrintClick);
    on(btnExport, &TQRStandardPreview::btnExportClick);
    on(btnFirst, &TQRStandardPreview::btnFirstClick);
    on(btnPrior, &TQRStandardPreview::btnPriorClick);
    on(btnNext, &TQRStandardPreview::btnNextClick);
    on(btnLast, &TQRStandardPreview::btnLastClick);
    on(btnZoomIn, &TQRStandardPreview::btnZoomInClick);
    on(btnZoomOut, &TQRStandardPreview::btnZoomOutClick);
    on(btnClose, &TQRStandardPreview::btnCloseClick);
    // The form sees the keys before its controls.
    QRPreview->installEventFilter(this);
    QRPreview->viewport()->installEventFilter(this);
    QRPreview->HorzScrollBar()->setTracking(true);
    QRPreview->VertScrollBar()->setTracking(true);

    // This comes before the page callback is attached, because that callback writes the page range
    // into the same dialog and a later reset would put it back to 1.
    ResetPrintDialog();
    // A store of a report previews at the page width.
    QRPreview->ZoomToWidthOnPage = true;
    QRPreview->OnPageAvailable = [this](report::QRPreview&, int page) {
        ui::Guard([&] { QRPreviewPageAvailable(page); });
    };
    QRPreview->OnProgressUpdate = [](report::QRPreview&, int) {};
    // The store is attached only after both callbacks are in place, so no notification can arrive
    // without a handler.
    QRPreview->SetQRPrinter(&FQRPrinter);
    if (!FQRPrinter.Title.empty()) setWindowTitle(QString::fromStdString(FQRPrinter.Title));
    currentPreview = this;
}

TQRStandardPreview::~TQRStandardPreview() {
    // The check matters when a second preview was created before this one is destroyed: the
    // pointer then belongs to the newer window and must stay.
    if (currentPreview == this) currentPreview = nullptr;
}

// Blocks until the window closes and then deletes it. The object must therefore come from new, as
// in CreatePreview, and the caller must not touch it after this returns.
void TQRStandardPreview::Show() {
    UpdateInfo();
    setWindowModality(Qt::ApplicationModal);
    exec();
    delete this;
}

void TQRStandardPreview::UpdateInfo() {
    StatusPanels[1]->setText(QString("Page %1 of %2").arg(QRPreview->PageNumber()).arg(FQRPrinter.PageCount()));
}

void TQRStandardPreview::UpdateButtons() {
    // Prior is off on the first page and Next on the last: on page 3 of 3 only Prior works, and
    // with a single page neither does.
    btnPrior->setEnabled(QRPreview->PageNumber() > 1);
    btnNext->setEnabled(QRPreview->PageNumber() < FQRPrinter.PageCount());
    StatusPanels[0]->setText(QString());
    UpdateInfo();
}

// Goes back to page 1 at each notification, and fits the width only once the store is finished.
// The zoom text is written last because UpdateButtons clears that panel.
void TQRStandardPreview::QRPreviewPageAvailable(int) {
    QRPreview->SetPageNumber(1);
    UpdateInfo();
    PrintDialog1.FromPage = 1;
    PrintDialog1.ToPage = FQRPrinter.PageCount();
    if (FQRPrinter.Status == report::TQRPrinterStatus::mpFinished) QRPreview->ZoomToWidth();
    btnPrint->setEnabled(true);
    btnExport->setEnabled(true);
    UpdateButtons();
    StatusPanels[0]->setText(QString("%1%").arg(QRPreview->Zoom()));
}

// Navigation keys are consumed here, so the preview control does not also scroll by itself. A
// resize is only observed and still reaches the control.
bool TQRStandardPreview::eventFilter(QObject* watched, QEvent* event) {
    // The page width follows the window while the user has not zoomed.
    if (event->type() == QEvent::Resize && watched == QRPreview->viewport() && QRPreview->ZoomToWidthOnPage) {
        QRPreview->ZoomToWidth();
        StatusPanels[0]->setText(QString("%1%").arg(QRPreview->Zoom()));
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
            case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
                ui::Guard([&] { FormKeyDown(key); });
                return true;
            default: break;
        }
    }
    return ui::TForm::eventFilter(watched, event);
}

void TQRStandardPreview::FormKeyDown(QKeyEvent* event) {
    // Only the three listed modifiers count, so a keypad flag does not matter. Ctrl+Page Up jumps
    // to the first page, while Ctrl+Shift+Page Up moves back just one.
    const bool onlyCtrl = (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) ==
                          Qt::ControlModifier;
    const int page = QRPreview->PageNumber(), count = FQRPrinter.PageCount();
    auto step = [](QScrollBar* bar, int direction) { bar->setValue(bar->value() + direction * bar->singleStep()); };
    switch (event->key()) {
        case Qt::Key_PageUp: QRPreview->SetPageNumber(onlyCtrl ? 1 : page - 1); break;
        case Qt::Key_PageDown: QRPreview->SetPageNumber(onlyCtrl ? count : page + 1); break;
        case Qt::Key_Home: QRPreview->SetPageNumber(1); break;
        case Qt::Key_End: QRPreview->SetPageNumber(count); break;
        // Arrow keys scroll by one bar step and return at once, as the page number shown does not
        // change.
        case Qt::Key_Left: step(QRPreview->HorzScrollBar(), -1); return;
        case Qt::Key_Right: step(QRPreview->HorzScrollBar(), 1); return;
        case Qt::Key_Up: step(QRPreview->VertScrollBar(), -1); return;
        case Qt::Key_Down: step(QRPreview->VertScrollBar(), 1); return;
        default: return;
    }
    UpdateInfo();
}

void TQRStandardPreview::btnFirstClick() {
    // Pending events run first, so the page number and count read below include whatever those
    // events changed. The other toolbar navigation and zoom handlers do the same.
    QApplication::processEvents();
    if (QRPreview->PageNumber() <= FQRPrinter.PageCount()) QRPreview->SetPageNumber(1);
    UpdateButtons();
}

void TQRStandardPreview::btnPriorClick() {
    QApplication::processEvents();
    if (QRPreview->PageNumber() > 1) QRPreview->SetPageNumber(QRPreview->PageNumber() - 1);
    UpdateButtons();
}

void TQRStandardPreview::btnNextClick() {
    QApplication::processEvents();
    if (QRPreview->PageNumber() < FQRPrinter.PageCount()) QRPreview->SetPageNumber(QRPreview->PageNumber() + 1);
    UpdateButtons();
}

void TQRStandardPreview::btnLastClick() {
    QApplication::processEvents();
    if (QRPreview->PageNumber() < FQRPrinter.PageCount()) QRPreview->SetPageNumber(FQRPrinter.PageCount());
    UpdateButtons();
}

void TQRStandardPreview::btnZoomInClick() {
    QApplication::processEvents();
    // Clearing the flag stops eventFilter from refitting the page at the next resize, which would
    // undo the zoom the user chose.
    QRPreview->ZoomToWidthOnPage = false;
    QRPreview->SetZoom(QRPreview->Zoom() + 10);
    StatusPanels[0]->setText(QString("%1%").arg(QRPreview->Zoom()));
}

void TQRStandardPreview::btnZoomOutClick() {
    QApplication::processEvents();
    QRPreview->ZoomToWidthOnPage = false;
    // Steps down by 10 but not below 10: 25 becomes 15, then 15 becomes 10, and at 10 nothing more
    // happens.
    if (QRPreview->Zoom() > 10) QRPreview->SetZoom(std::max(10, QRPreview->Zoom() - 10));
    StatusPanels[0]->setText(QString("%1%").arg(QRPreview->Zoom()));
}

void TQRStandardPreview::ResetPrintDialog() {
    PrintDialog1.Copies = 1;
    PrintDialog1.Collate = false;
    PrintDialog1.MinPage = PrintDialog1.MaxPage = PrintDialog1.FromPage = PrintDialog1.ToPage = 1;
    PrintDialog1.PageNumbers = true;
    PrintDialog1.Printer = nullptr;
}

void TQRStandardPreview::btnPrintClick() {
    // Runs on every way out, including cancel and an exception from printing. It also clears the
    // dialog's printer pointer, which may refer to the local printer that ends with this call.
    rtl::TFinally reset{[this]() noexcept { ResetPrintDialog(); }};
    PrintDialog1.FromPage = 1;
    // The range offered starts as the whole report: with 12 pages it is 1 to 12, and MinPage keeps
    // the 1 from the reset.
    PrintDialog1.MaxPage = PrintDialog1.ToPage = FQRPrinter.PageCount();
    // The program's printer, else one for the current printer. The print
    // dialog sets it up (printer or output file, duplex, paper) and the job
    // goes out on that same printer.
    std::unique_ptr<QPrinter> own;
    QPrinter* printer = report::CurrentPrinter();
    if (!printer) {
        own = std::make_unique<QPrinter>(QPrinter::HighResolution);
        const std::string name = ui::Printers().CurrentPrinterName();
        if (!name.empty()) own->setPrinterName(QString::fromStdString(name));
        printer = own.get();
    }
    report::SetPrinterOptionsToReport(FQRPrinter, *printer);
    printer->setDocName(QString::fromStdString(FQRPrinter.Title));
    PrintDialog1.Printer = printer;
    if (!PrintDialog1.Execute()) return;
    const int fromPage = PrintDialog1.FromPage, toPage = PrintDialog1.ToPage;
    FQRPrinter.Copies = PrintDialog1.Copies;
    if (PrintDialog1.Collate) FQRPrinter.Collate = true;
    // Raises when the job could not be handed over; nothing is marked then.
    report::PrintPages(FQRPrinter, *printer, fromPage, toPage);
    // Reached only when PrintPages returned normally. The pointer is null unless the Print Checks
    // dialog is open, so previews of other reports mark nothing.
    if (frmPrintChecks) frmPrintChecks->PagesPrinted(fromPage, toPage);
}

void TQRStandardPreview::btnExportClick() {
    ui::TSaveDialog dialog;
    dialog.Title = "Export Report";
    dialog.Filter = ExportFilterText;
    dialog.FilterIndex = 1;
    dialog.DefaultExt = "pdf";
    dialog.OverwritePrompt = true;
    if (!dialog.Execute()) return;
    const auto& library = report::ExportFilterLibrary();
    const int index = dialog.FilterIndex;
    // The dialog counts filters from 1 and the library from 0, so choosing the third entry, XLS,
    // takes library[2]. An index outside the library ends the export before any filter is created.
    if (index < 1 || index > static_cast<int>(library.size())) return;
    auto filter = library[index - 1]->CreateFilter(dialog.FileName);
    FQRPrinter.ExportToFilter(*filter);
    // The filter is destroyed before the checks are marked, so anything its destructor still does
    // to the output comes first.
    filter.reset();
    // An export has no page range, so the whole run is reported.
    if (frmPrintChecks) frmPrintChecks->PagesPrinted(1, FQRPrinter.PageCount());
}

void TQRStandardPreview::btnCloseClick() { Close(); }


void TQRStandardPreview::FormClose() {
    // The flag lets the saving and ClosePreview run once even if done is called again.
    if (closed_) return;
    closed_ = true;
    auto store = OpenSettingsStore();
    WriteWindowSize(*store, "Preview", TWindowSize{width(), height()});
    FQRPrinter.ClosePreview();
}

void TQRStandardPreview::done(int result) {
    // The guard keeps a failure while saving the size from skipping the base call that actually
    // ends the dialog.
    ui::Guard([&] { FormClose(); });
    ui::TForm::done(result);
}

report::TQRPreviewWindow* TQRStandardPreviewInterface::CreatePreview(QWidget* owner, report::TQRPrinter& store) {
    // Without an owner the active window becomes the parent, which keeps the preview above it.
    return new TQRStandardPreview(owner ? owner : QApplication::activeWindow(), store);
}

TQRStandardPreview* TQRStandardPreviewInterface::Current() { return currentPreview; }

void RegisterStandardPreview() {
    // The factory is static because the report engine is given its address and uses it after this
    // function returns.
    static TQRStandardPreviewInterface factory;
    report::SetPreviewInterface(&factory);
}

}  // namespace penwick
