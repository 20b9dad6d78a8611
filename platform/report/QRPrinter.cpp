/*
 * Guards access to the stored pages and hands them to a printer or an export filter. A filter is
 * called in a fixed order: Start, the pages from number 1 up, then Finish, even for an empty
 * store.
 */
#include "platform/report/QRPrinter.h"

#include <algorithm>

#include "platform/report/ExportFilter.h"
#include "platform/report/Printing.h"
#include "platform/rtl/Exceptions.h"

namespace report {

const TQRPageList& TQRPrinter::Page(int i) const {
    if (i < 1 || i > PageCount()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return pages_[static_cast<size_t>(i - 1)];
}

// The returned reference holds only until the next AddPage, since a growing vector may move its
// pages.
TQRPageList& TQRPrinter::AddPage() {
    pages_.emplace_back();
    return pages_.back();
}

void TQRPrinter::Print(int fromPage, int toPage) {
    QPrinter* printer = CurrentPrinter();
    if (!printer) throw rtl::Exception("No printer is set up");
    PrintPages(*this, *printer, fromPage, toPage);
}

void TQRPrinter::ExportToFilter(TQRExportFilter& filter) {
    filter.Start(*this);
    for (int i = 1; i <= PageCount(); ++i) filter.AddPage(Page(i), i);
    filter.Finish();
}

void TQRPrinter::ClosePreview() {
    previewClosed_ = true;
    if (OnPreviewClosed) OnPreviewClosed();
}

}  // namespace report
