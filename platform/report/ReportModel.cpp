/*
 * Builds a report's bands, finds them by name, works out its page size and turns it into printed
 * or previewed pages. Preview and Print both start with Prepare, which regenerates the page store
 * each time, so they show the report's current settings and data. The report owns its bands and
 * the last store; lookups return plain pointers into them, null when nothing matches.
 */
#include "platform/report/ReportModel.h"

#include <cctype>

#include "platform/report/PreviewHook.h"
#include "platform/report/Printing.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportGenerator.h"
#include "platform/rtl/Exceptions.h"

namespace report {

namespace {

// Gives the upright size; PageWidthMm and PageHeightMm apply the orientation afterwards, to Custom
// as well.
void PaperMm(const TQRPage& page, double& width, double& height) {
    switch (page.PaperSize) {
        case TQRPaperSize::Letter: width = 215.9; height = 279.4; return;
        case TQRPaperSize::Legal: width = 215.9; height = 355.6; return;
        case TQRPaperSize::A4: width = 210; height = 297; return;
        case TQRPaperSize::A5: width = 148; height = 210; return;
        case TQRPaperSize::Executive: width = 184.15; height = 266.7; return;
        case TQRPaperSize::Custom: width = page.Width; height = page.Length; return;
    }
}

// Ignores case byte by byte, so "Detail1" matches "DETAIL1". The unsigned char casts matter
// because tolower is undefined for negative values.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

double TQRPage::PageWidthMm() const {
    double w = 0, h = 0;
    PaperMm(*this, w, h);
    // Landscape swaps the two sides: Letter becomes 279.4 wide and 215.9 high.
    return Orientation == TPrinterOrientation::poLandscape ? h : w;
}

double TQRPage::PageHeightMm() const {
    double w = 0, h = 0;
    PaperMm(*this, w, h);
    return Orientation == TPrinterOrientation::poLandscape ? w : h;
}

TQuickRep::TQuickRep() = default;
TQuickRep::~TQuickRep() = default;

TQRBand& TQuickRep::AddBand(TQRBandType type, std::string name) {
    Bands.push_back(std::make_unique<TQRBand>(type, std::move(name)));
    return *Bands.back();
}

TQRGroup& TQuickRep::AddGroup(std::string name, std::string expression) {
    auto group = std::make_unique<TQRGroup>(std::move(name));
    group->Expression = std::move(expression);
    // Taken before the move empties the pointer. The group itself stays put on the heap, so the
    // reference survives later growth of Bands.
    TQRGroup& ref = *group;
    Bands.push_back(std::move(group));
    return ref;
}

TQRBand* TQuickRep::Band(const std::string& name) const {
    for (const auto& band : Bands)
        if (SameName(band->Name, name)) return band.get();
    return nullptr;
}

TQRPrintable* TQuickRep::Element(const std::string& name) const {
    for (const auto& band : Bands)
        for (const auto& element : band->Elements)
            if (SameName(element->Name, name)) return element.get();
    return nullptr;
}

int TQuickRep::RecordCount() const { return DataSet ? DataSet->RecordCount() : 0; }

TQRPrinter& TQuickRep::Prepare() {
    // Frees the previous store, so references from an earlier Prepare dangle from here on. The new
    // store stays local until generation succeeds; if it throws, printer_ remains null.
    printer_.reset();
    auto store = std::make_unique<TQRPrinter>();
    GenerateReport(*this, *store);
    printer_ = std::move(store);
    return *printer_;
}

void TQuickRep::Preview() {
    TQRPreviewInterface* hook = PreviewInterface();
    if (!hook) throw rtl::Exception("No preview window is registered");
    try {
        Prepare();
    } catch (const std::exception&) {
        return;  // the generation's error ends the preview without a message
    }
    if (printer_->PageCount() == 0) return;
    ShowPreview(*hook, *printer_);
}

void TQuickRep::Print() {
    TQRPrinter& store = Prepare();
    if (store.PageCount() == 0) return;
    // Printed straight, without a print dialog: the report's own paper,
    // orientation, bin and duplex go to the printer first.
    if (QPrinter* printer = CurrentPrinter()) SetPrinterOptionsToReport(store, *printer);
    store.Print(1, store.PageCount());
}

}  // namespace report
