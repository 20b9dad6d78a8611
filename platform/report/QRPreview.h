#pragma once
// The preview control: shows one page of a page store at a zoom, in a
// scroll area. Zoom 100 is actual size at 96 dpi. Setting the store shows
// page 1 and then reports every page as available, in order (the pages are
// complete before a preview shows). The store is not owned.
// Main thread only.
#include <functional>

#include <QScrollArea>

namespace report {

class TQRPrinter;
class TQRPreviewPage;

class QRPreview : public QScrollArea {
public:
    explicit QRPreview(QWidget* parent = nullptr);

    TQRPrinter* QRPrinter() const { return printer_; }
    void SetQRPrinter(TQRPrinter* printer);

    int PageNumber() const { return pageNumber_; }
    // A value outside 1 .. PageCount is ignored.
    void SetPageNumber(int page);

    int Zoom() const { return zoom_; }
    void SetZoom(int percent);
    void ZoomToWidth();
    void ZoomToFit();
    // Redraws at the current zoom.
    void UpdateZoom();

    // When set, every page shown is zoomed to the page width (a report's
    // initial zoom "page width").
    bool ZoomToWidthOnPage = false;

    QScrollBar* HorzScrollBar() const { return horizontalScrollBar(); }
    QScrollBar* VertScrollBar() const { return verticalScrollBar(); }

    std::function<void(QRPreview& sender, int pageNumber)> OnPageAvailable;
    std::function<void(QRPreview& sender, int percent)> OnProgressUpdate;

    // The page image as shown (for tests and tools).
    QImage PageImage() const;

private:
    TQRPrinter* printer_ = nullptr;
    TQRPreviewPage* page_ = nullptr;
    int pageNumber_ = 1;
    int zoom_ = 100;
};

}  // namespace report
