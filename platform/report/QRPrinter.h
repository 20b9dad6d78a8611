#pragma once
// The page store of one generated report: its pages as display lists, its
// title, page size and printer settings. Made by TQuickRep::Prepare and kept
// by the report until the next Prepare; a preview window only borrows it.
// Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/report/DisplayList.h"
#include "platform/report/ReportModel.h"

class QPrinter;

namespace report {

class TQRExportFilter;

enum class TQRPrinterStatus { mpReady, mpBusy, mpFinished };

class TQRPrinter {
public:
    TQRPrinter() = default;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TQRPrinterStatus Status = TQRPrinterStatus::mpReady;
    std::string Title;
    int32_t PageWidth = 0;   // hundredths of a mm, after the orientation
    int32_t PageHeight = 0;
    double LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;  // mm
    TQRPaperSize PaperSize = TQRPaperSize::Letter;
    TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
    bool Duplex = false;
    int ExtendedDuplex = 0;
    TQRBin OutputBin = TQRBin::Auto;
    int CustomBinCode = 0;
    int CustomPaperCode = 0;
    int Copies = 1;
    bool Collate = false;

    // Page i, counted from 1. Raises rtl::EListError outside 1 .. PageCount.
    const TQRPageList& Page(int i) const;
    TQRPageList& AddPage();
    std::vector<TQRPageList>& Pages() { return pages_; }

    // Pages fromPage .. toPage (clamped to the store) onto the current printer
    // (Printing.h), Copies copies, collated when Collate.
    void Print(int fromPage, int toPage);
    // Every page in order through the filter; the filter's file is complete
    // when the filter is freed.
    void ExportToFilter(TQRExportFilter& filter);
    // The preview window calls this when it has closed.
    void ClosePreview();
    bool PreviewClosed() const { return previewClosed_; }
    std::function<void()> OnPreviewClosed;

private:
    std::vector<TQRPageList> pages_;
    bool previewClosed_ = false;
};

}  // namespace report
