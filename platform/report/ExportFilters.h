#pragma once
// The eight export filters, in the order of the preview window's file types.
// Each keeps what it needs of the pages and writes its file in Finish.
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "platform/report/ExportFilter.h"

class QBuffer;
class QPdfWriter;
class QPainter;

namespace report {

// One PDF page per page at 1200 dpi, the display list drawn as vectors with
// embedded font subsets.
class TQRPDFFilter : public TQRExportFilter {
public:
    explicit TQRPDFFilter(std::string fileName);
    ~TQRPDFFilter() override;
    void Start(const TQRPrinter& store) override;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    // The document is made in memory and written whole at Finish.
    QByteArray bytes_;
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    bool first_ = true;
};

// UTF-8 XML after the schema report.xsd of this folder.
class TQRXMLFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    std::string body_;
};

// A binary workbook of the 1997-2003 format: one sheet, one row per text row.
class TQRXLSFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    std::vector<std::vector<std::string>> rows_;
};

// One UTF-8 HTML file, a block per page with every item absolutely placed.
class TQRHTMLFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    std::string body_;
};

// Placeable metafiles, one per page: page 1 under the file name, page n
// under the name with "_n" before the extension.
class TQRWMFFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override {}
    // The file name of page n.
    static std::string PageFileName(const std::string& fileName, int number);
};

// Comma-separated values, UTF-8 with a byte-order mark, CR LF.
class TQRCSVFilter : public TQRExportFilter {
public:
    explicit TQRCSVFilter(std::string fileName, char separator = ',')
        : TQRExportFilter(std::move(fileName)), separator_(separator) {}
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    char separator_;
    std::string body_;
};

// Plain UTF-8 text on a grid of 10 characters per inch and 6 lines per inch.
class TQRTextFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    std::string body_;
};

// Rich text with one positioned frame per text item.
class TQRRTFFilter : public TQRExportFilter {
public:
    using TQRExportFilter::TQRExportFilter;
    void AddPage(const TQRPageList& page, int number) override;
    void Finish() override;

private:
    std::vector<std::string> fonts_;
    std::vector<uint32_t> colors_;
    std::string body_;
    int FontIndex(const std::string& family);
    int ColorIndex(uint32_t color);
};

}  // namespace report
