/*
 * Draws a store's pages into a PDF held in memory and puts it on disk only in the last step. The
 * calls must come in order: Start sets up byte array, buffer and writer, AddPage draws on them,
 * and Finish closes them and writes the file.
 */
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/report/ExportFilters.h"
#include "platform/report/PageRenderer.h"
#include "platform/rtl/Exceptions.h"

namespace report {

namespace {
constexpr int kPdfDpi = 1200;
}

TQRPDFFilter::TQRPDFFilter(std::string fileName) : TQRExportFilter(std::move(fileName)) {}
// Matters when an export stops before Finish: the painter must end while the writer it draws on
// still exists.
TQRPDFFilter::~TQRPDFFilter() {
    if (painter_ && painter_->isActive()) painter_->end();
}

void TQRPDFFilter::Start(const TQRPrinter& store) {
    TQRExportFilter::Start(store);
    bytes_.clear();
    buffer_ = std::make_unique<QBuffer>(&bytes_);
    buffer_->open(QIODevice::WriteOnly);
    writer_ = std::make_unique<QPdfWriter>(buffer_.get());
    writer_->setResolution(kPdfDpi);
    writer_->setTitle(QString::fromStdString(store.Title));
    writer_->setCreator(QStringLiteral("penwick report"));
    double w = store.PageWidth / 100.0, h = store.PageHeight / 100.0;
    bool landscape = w > h;
    // The size is given as portrait and the layout turns it: a page of 297 by 210 mm becomes 210
    // by 297 with Landscape.
    QPageSize size(QSizeF(landscape ? h : w, landscape ? w : h), QPageSize::Millimeter, QString(),
                   QPageSize::ExactMatch);
    writer_->setPageLayout(QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                       QMarginsF(0, 0, 0, 0)));
    first_ = true;
}

void TQRPDFFilter::AddPage(const TQRPageList& page, int) {
    // begin opens the first page itself, so newPage is called only for later ones.
    if (!painter_) {
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(writer_.get())) throw rtl::EFCreateError("Cannot create file \"" + FileName() + "\"");
    } else if (!writer_->newPage()) {
        throw rtl::EFCreateError("Cannot write file \"" + FileName() + "\"");
    }
    first_ = false;
    RenderPage(*painter_, page, kPdfDpi / 2540.0);
}

void TQRPDFFilter::Finish() {
    if (!painter_) {
        // A store without pages still makes a valid, empty document.
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(writer_.get())) throw rtl::EFCreateError("Cannot create file \"" + FileName() + "\"");
    }
    // Painter, writer and buffer go in this order, so the document is complete in bytes_ before it
    // is written out.
    painter_->end();
    painter_.reset();
    writer_.reset();
    buffer_.reset();
    WriteFile(FileName(), bytes_.toStdString());
}

}  // namespace report
