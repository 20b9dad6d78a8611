#pragma once
// Export filters: each writes one file from the pages of a page store. A
// filter is made for one file name; TQRPrinter::ExportToFilter hands it the
// store (Start), every page in order (AddPage) and then closes it (Finish),
// after which the file is complete. An existing file is replaced as a whole:
// until Finish it is untouched, and a failure keeps it. Finish raises
// rtl::EFCreateError when the file cannot be written.
//
// The filter list: a filter component registers its format while it exists,
// in the order of creation, and makes filters of that format; the preview
// window picks one by position. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/report/QRPrinter.h"

namespace report {

class TQRExportFilter {
public:
    explicit TQRExportFilter(std::string fileName) : fileName_(std::move(fileName)) {}
    virtual ~TQRExportFilter() = default;
    TQRExportFilter(const TQRExportFilter&) = delete;
    TQRExportFilter& operator=(const TQRExportFilter&) = delete;

    virtual void Start(const TQRPrinter& store) { store_ = &store; }
    virtual void AddPage(const TQRPageList& page, int number) = 0;
    virtual void Finish() = 0;
    const std::string& FileName() const { return fileName_; }

protected:
    const TQRPrinter& Store() const { return *store_; }
    // Writes the whole file at once, beside the old one and renamed over it,
    // so that a failure leaves the old file as it was.
    void WriteFile(const std::string& path, const std::string& bytes) const;

private:
    std::string fileName_;
    const TQRPrinter* store_ = nullptr;
};

enum class TExportFormat { PDF, XML, XLS, HTML, WMF, CSV, Text, RTF };

std::unique_ptr<TQRExportFilter> CreateExportFilter(TExportFormat format, const std::string& fileName);

class TQRExportFilterComponent {
public:
    explicit TQRExportFilterComponent(TExportFormat format);
    ~TQRExportFilterComponent();
    TQRExportFilterComponent(const TQRExportFilterComponent&) = delete;
    TQRExportFilterComponent& operator=(const TQRExportFilterComponent&) = delete;

    TExportFormat Format() const { return format_; }
    std::unique_ptr<TQRExportFilter> CreateFilter(const std::string& fileName) const {
        return CreateExportFilter(format_, fileName);
    }

private:
    TExportFormat format_;
};

// The registered components, in the order they registered.
const std::vector<TQRExportFilterComponent*>& ExportFilterLibrary();

// ---- helpers shared by the filters ------------------------------------

// A text item's printed text (its lines joined by line breaks).
std::string ItemText(const TDisplayItem& item);

// The text rows of a page: text items whose tops differ by less than half
// the smaller font height share a row; rows top to bottom, items in a row by
// their left edge. An item without text is an empty cell of its row; a row
// of nothing but empty items is left out.
std::vector<std::vector<const TDisplayItem*>> TextRows(const TQRPageList& page);

// Millimetres with two decimals ("12.70").
std::string MmText(int32_t hundredths);

// The windows-1252 byte of a code point, or -1 when the code page lacks it.
int CodePage1252(char32_t codePoint);
// Code points of UTF-8 text; a malformed sequence gives U+FFFD.
std::u32string Utf8ToCodePoints(const std::string& text);
// UTF-8 text as windows-1252 bytes, "?" for what the code page lacks.
std::string Utf8To1252(const std::string& text);

}  // namespace report
