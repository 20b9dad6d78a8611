#pragma once
// Printing a page store with Qt's printing support, and the mapping of a
// report's printer settings onto a QPrinter. The current printer is the one
// the application set up (its print dialog's printer); it is not owned.
// Main thread only.
#include <QPrinter>

#include "platform/report/QRPrinter.h"

namespace report {

void SetCurrentPrinter(QPrinter* printer);
QPrinter* CurrentPrinter();

// Pages fromPage .. toPage (clamped to 1 .. PageCount) onto the printer in
// full-page mode, store.Copies copies, collated when store.Collate; the
// printer makes the copies when it can, else the pages are repeated. The job
// title is the store's title. Raises rtl::Exception when no page of the
// range is in the store, or when the printer cannot start the job or did not
// take it (a print system queue that refused it included); the caller counts
// the pages as printed only when it returns.
void PrintPages(const TQRPrinter& store, QPrinter& printer, int fromPage, int toPage);

// Copies the report's duplex, orientation, paper source and paper size into
// the printer. There is no device mode to validate, so the mapping always
// counts as accepted; a printer that lacks a setting ignores it.
void SetPrinterOptionsToReport(const TQRPrinter& store, QPrinter& printer);

// The conventional code tables behind the mapping.
QPrinter::DuplexMode DuplexForCode(int extendedDuplex, bool duplex);
QPrinter::PaperSource PaperSourceForCode(int binCode);
int BinCode(TQRBin bin);
// The page size of a conventional paper code; false when the code has none.
bool PageSizeForCode(int paperCode, QPageSize::PageSizeId& id);
int PaperCode(TQRPaperSize size);

}  // namespace report
