/*
 * Shows one page of a store in a scroll area, drawn by an inner widget whose size is the page size
 * at the current zoom. The control holds store, page number and zoom; the inner widget reads them
 * back through its owner each time it resizes or paints. A zoom change therefore has to end in
 * Resize, while a page change needs only a repaint.
 */
#include "platform/report/QRPreview.h"

#include <algorithm>

#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include "platform/report/PageRenderer.h"
#include "platform/report/QRPrinter.h"

namespace report {

// The widget inside the scroll area that paints the page.
class TQRPreviewPage : public QWidget {
public:
    explicit TQRPreviewPage(QRPreview& owner) : owner_(owner) {}

    // Pixels per hundredth of a millimetre. At zoom 100 this is 0.0378, so a width of 21000 gives
    // 793 pixels after truncation.
    double Scale() const { return owner_.Zoom() / 100.0 * 96.0 / 2540.0; }

    void Resize() {
        TQRPrinter* store = owner_.QRPrinter();
        if (!store) { resize(0, 0); return; }
        resize(std::max(1, static_cast<int>(store->PageWidth * Scale())),
               std::max(1, static_cast<int>(store->PageHeight * Scale())));
        update();
    }

    void Paint(QPainter& painter) const {
        painter.fillRect(QRect(0, 0, width(), height()), Qt::white);
        TQRPrinter* store = owner_.QRPrinter();
        // An empty store still has page number 1, so the range is checked before Page, which would
        // raise.
        if (store && owner_.PageNumber() >= 1 && owner_.PageNumber() <= store->PageCount())
            RenderPage(painter, store->Page(owner_.PageNumber()), Scale());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Paint(painter);
    }

private:
    QRPreview& owner_;
};

QRPreview::QRPreview(QWidget* parent) : QScrollArea(parent) {
    page_ = new TQRPreviewPage(*this);
    setWidget(page_);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackgroundRole(QPalette::Dark);
    horizontalScrollBar()->setTracking(true);
    verticalScrollBar()->setTracking(true);
}

void QRPreview::SetQRPrinter(TQRPrinter* printer) {
    printer_ = printer;
    pageNumber_ = 1;
    if (ZoomToWidthOnPage) ZoomToWidth();
    // Needed even without zooming to the width, as the new store may have another page size; a
    // null store shrinks the widget to nothing.
    page_->Resize();
    if (!printer_) return;
    for (int i = 1; i <= printer_->PageCount(); ++i)
        if (OnPageAvailable) OnPageAvailable(*this, i);
}

void QRPreview::SetPageNumber(int page) {
    if (!printer_ || page < 1 || page > printer_->PageCount()) return;
    pageNumber_ = page;
    if (ZoomToWidthOnPage) ZoomToWidth();
    page_->update();
}

void QRPreview::SetZoom(int percent) {
    if (percent < 1) return;
    zoom_ = percent;
    UpdateZoom();
}

void QRPreview::ZoomToWidth() {
    if (!printer_ || printer_->PageWidth <= 0) return;
    int available = viewport()->width() - 2;
    // For a width of 21000 and a viewport of 796 pixels, 794 * 100 / 793.7 truncates to zoom 100.
    zoom_ = std::max(1, static_cast<int>(available * 100.0 / (printer_->PageWidth * 96.0 / 2540.0)));
    UpdateZoom();
}

void QRPreview::ZoomToFit() {
    if (!printer_ || printer_->PageWidth <= 0 || printer_->PageHeight <= 0) return;
    double byWidth = (viewport()->width() - 2) * 100.0 / (printer_->PageWidth * 96.0 / 2540.0);
    double byHeight = (viewport()->height() - 2) * 100.0 / (printer_->PageHeight * 96.0 / 2540.0);
    // The smaller zoom lets both sides fit, and truncating keeps the page from growing past the
    // viewport.
    zoom_ = std::max(1, static_cast<int>(std::min(byWidth, byHeight)));
    UpdateZoom();
}

void QRPreview::UpdateZoom() { page_->Resize(); }

QImage QRPreview::PageImage() const {
    QImage image(page_->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    page_->Paint(painter);
    return image;
}

}  // namespace report
