/*
 * Sends a store's pages to a QPrinter as one job and translates the report's printer settings into
 * Qt's. PrintPages draws with one painter from start to end and raises at the first step that
 * fails. SetPrinterOptionsToReport is separate and PrintPages does not call it: it turns settings
 * into numeric codes first and codes into Qt values second, so that custom codes can take the
 * place of the report's own choice.
 */
#include "platform/report/Printing.h"

#include <algorithm>

#include <QPainter>

#include "platform/os/PrintSystem.h"
#include "platform/report/PageRenderer.h"
#include "platform/rtl/Exceptions.h"

namespace report {

namespace {
QPrinter* currentPrinter = nullptr;
}

void SetCurrentPrinter(QPrinter* printer) { currentPrinter = printer; }
QPrinter* CurrentPrinter() { return currentPrinter; }

void PrintPages(const TQRPrinter& store, QPrinter& printer, int fromPage, int toPage) {
    fromPage = std::max(1, fromPage);
    toPage = std::min(store.PageCount(), toPage);
    if (fromPage > toPage) throw rtl::Exception("There is no page to print");
    // Puts the painter's origin at the corner of the paper instead of the printable area, as
    // RenderPage expects.
    printer.setFullPage(true);
    printer.setDocName(QString::fromStdString(store.Title));
    // A count of 0 or less prints one copy.
    int copies = std::max(1, store.Copies);
    printer.setCopyCount(copies);
    printer.setCollateCopies(store.Collate);
    // When the printer makes the copies, the job holds each page once.
    int repeat = printer.supportsMultipleCopies() ? 1 : copies;
    // The loops below repeat the pages themselves, so the printer must not multiply them again.
    if (repeat > 1) printer.setCopyCount(1);
    QPainter painter;
    if (!painter.begin(&printer)) throw rtl::Exception("The printer could not start the print job");
    // Device pixels per hundredth of a millimetre: at 600 dpi this is 0.236, so a width of 21000
    // becomes about 4961 pixels.
    const double scale = printer.resolution() / 2540.0;
    bool first = true;
    // The painter's begin has already opened the first page. The flag is shared by both loops
    // below, so each later page, repeated ones included, gets its own newPage.
    auto emitPage = [&](int number) {
        if (!first && !printer.newPage()) throw rtl::Exception("The printer could not start a new page");
        first = false;
        RenderPage(painter, store.Page(number), scale);
    };
    // For pages 1 to 2 and a repeat of 2, collating gives 1 2 1 2, otherwise 1 1 2 2. With a
    // repeat of 1 both loops give the same order.
    if (store.Collate) {
        for (int c = 0; c < repeat; ++c)
            for (int p = fromPage; p <= toPage; ++p) emitPage(p);
    } else {
        for (int p = fromPage; p <= toPage; ++p)
            for (int c = 0; c < repeat; ++c) emitPage(p);
    }
    // The job is handed over when the painter ends; a printer that failed
    // or was aborted on the way has not taken it.
    if (!painter.end() || printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        throw rtl::Exception("The printer could not finish the print job");
    // A queue of the print system that refused the job (not accepting
    // jobs, stopped, gone) is only told by the print system itself.
    std::string refusal;
    // Only a native job without an output file goes to a print queue, so only then is the print
    // system asked.
    if (printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty() &&
        os::LastPrintRequestRefused(refusal))
        throw rtl::Exception("The printer did not take the print job" + (refusal.empty() ? std::string() : ": " + refusal));
}

// A nonzero extended code wins over the flag: code 1 means one-sided even when duplex is true. The
// flag counts only when the code is 0, and then selects the short side.
QPrinter::DuplexMode DuplexForCode(int extendedDuplex, bool duplex) {
    if (extendedDuplex != 0) {
        switch (extendedDuplex) {
            case 2: return QPrinter::DuplexLongSide;
            case 3: return QPrinter::DuplexShortSide;
            default: return QPrinter::DuplexNone;
        }
    }
    return duplex ? QPrinter::DuplexShortSide : QPrinter::DuplexNone;
}

// Codes without a case, such as the 6 that BinCode gives for EnvManual, fall back to automatic
// selection.
QPrinter::PaperSource PaperSourceForCode(int binCode) {
    switch (binCode) {
        case 1: return QPrinter::Upper;
        case 2: return QPrinter::Lower;
        case 3: return QPrinter::Middle;
        case 4: return QPrinter::Manual;
        case 5: return QPrinter::Envelope;
        case 7: return QPrinter::Auto;
        case 8: return QPrinter::Tractor;
        case 11: return QPrinter::LargeCapacity;
        case 14: return QPrinter::Cassette;
        default: return QPrinter::Auto;
    }
}

// First and Upper share code 1, so the way back from a code to a TQRBin is not unique.
int BinCode(TQRBin bin) {
    switch (bin) {
        case TQRBin::First: return 1;
        case TQRBin::Upper: return 1;
        case TQRBin::Lower: return 2;
        case TQRBin::Middle: return 3;
        case TQRBin::Manual: return 4;
        case TQRBin::Envelope: return 5;
        case TQRBin::EnvManual: return 6;
        case TQRBin::Auto: return 7;
        case TQRBin::Tractor: return 8;
        case TQRBin::SmallFormat: return 9;
        case TQRBin::LargeFormat: return 10;
        case TQRBin::LargeCapacity: return 11;
        case TQRBin::Cassette: return 14;
        case TQRBin::Last: return 15;
    }
    return 7;
}

// On false, id is left unset, so callers may read it only after true. Code 16 and the 256 of
// custom paper have no entry.
bool PageSizeForCode(int paperCode, QPageSize::PageSizeId& id) {
    struct TEntry { int Code; QPageSize::PageSizeId Id; };
    static const TEntry table[] = {
        {1, QPageSize::Letter}, {2, QPageSize::Letter}, {3, QPageSize::Tabloid}, {4, QPageSize::Ledger},
        {5, QPageSize::Legal}, {6, QPageSize::Statement}, {7, QPageSize::Executive}, {8, QPageSize::A3},
        {9, QPageSize::A4}, {10, QPageSize::A4}, {11, QPageSize::A5}, {12, QPageSize::JisB4},
        {13, QPageSize::JisB5}, {14, QPageSize::Folio}, {15, QPageSize::Quarto}, {17, QPageSize::Tabloid},
        {18, QPageSize::Note}, {19, QPageSize::Envelope9}, {20, QPageSize::Envelope10},
        {21, QPageSize::Envelope11}, {22, QPageSize::Envelope12}, {23, QPageSize::Envelope14},
        {27, QPageSize::EnvelopeDL}, {28, QPageSize::EnvelopeC5}, {29, QPageSize::EnvelopeC3},
        {30, QPageSize::EnvelopeC4}, {31, QPageSize::EnvelopeC6}, {32, QPageSize::EnvelopeC65},
        {33, QPageSize::EnvelopeB4}, {34, QPageSize::EnvelopeB5}, {35, QPageSize::EnvelopeB6},
        {36, QPageSize::EnvelopeItalian}, {37, QPageSize::EnvelopeMonarch}, {38, QPageSize::EnvelopePersonal},
        {39, QPageSize::FanFoldUS}, {40, QPageSize::FanFoldGerman}, {41, QPageSize::FanFoldGermanLegal},
    };
    for (const TEntry& e : table)
        if (e.Code == paperCode) { id = e.Id; return true; }
    return false;
}

// Custom yields 256, which PageSizeForCode does not know; that sends SetPrinterOptionsToReport to
// the store's own measurements.
int PaperCode(TQRPaperSize size) {
    switch (size) {
        case TQRPaperSize::Letter: return 1;
        case TQRPaperSize::Legal: return 5;
        case TQRPaperSize::Executive: return 7;
        case TQRPaperSize::A4: return 9;
        case TQRPaperSize::A5: return 11;
        case TQRPaperSize::Custom: return 256;
    }
    return 256;
}

// Copies and collation are not set here; PrintPages does that for each job.
void SetPrinterOptionsToReport(const TQRPrinter& store, QPrinter& printer) {
    printer.setDuplex(DuplexForCode(store.ExtendedDuplex, store.Duplex));
    printer.setPageOrientation(store.Orientation == TPrinterOrientation::poLandscape ? QPageLayout::Landscape
                                                                                      : QPageLayout::Portrait);
    // A nonzero custom code replaces the report's choice, for the bin here and for the paper
    // below.
    int bin = store.CustomBinCode != 0 ? store.CustomBinCode : BinCode(store.OutputBin);
    printer.setPaperSource(PaperSourceForCode(bin));
    int paper = store.CustomPaperCode != 0 ? store.CustomPaperCode : PaperCode(store.PaperSize);
    QPageSize::PageSizeId id;
    if (PageSizeForCode(paper, id)) {
        printer.setPageSize(QPageSize(id));
    } else {
        // The report's own page size, as portrait paper.
        double w = store.PageWidth / 100.0, h = store.PageHeight / 100.0;
        // PageWidth and PageHeight already include the orientation, which the printer was given
        // above. A landscape page of 297 by 210 mm is therefore handed over as 210 by 297, or it
        // would be turned twice.
        if (store.Orientation == TPrinterOrientation::poLandscape) std::swap(w, h);
        printer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    }
}

}  // namespace report
