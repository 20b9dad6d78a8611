// Printing through Qt's printing support, the printer settings mapping, the
// preview control and the preview hook.
#include <gtest/gtest.h>

#include <QPrinter>
#include <QScrollBar>

#include "platform/report/Printing.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/tests/MemoryDataSet.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/TestSupport.h"

using namespace report;
using reporttest::S;
using reporttest::TMemoryDataSet;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// One page per record, each showing "Sheet <n>".
struct TSheets {
    // Declared before rep because rep keeps a raw pointer to it; members are destroyed in reverse
    // order, so the report goes first and its pointer stays valid until then.
    TMemoryDataSet data{"Data", {"Name"}};
    TQuickRep rep;
    explicit TSheets(int pages) {
        // Zero pages leaves the dataset without records, which the preview hook test uses as its
        // empty report.
        for (int i = 1; i <= pages; ++i) data.AddRow({TReportValue::FromString("Sheet " + std::to_string(i))});
        rep.DataSet = &data;
        rep.ReportTitle = "Sheets";
        TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
        // Millimetres. A Letter page is 279.4 long with 12.7 margins at both ends, which leaves
        // 254; one band of 250 fits and a second doesn't, hence one record per page.
        detail.Height = 250;
        TQRDBText& name = detail.Add<TQRDBText>("Name");
        name.DataField = "Name";
        name.Width = 80;
    }
};

// The "Sheet n" of every page of a PDF, in order.
std::vector<std::string> SheetsOf(const std::string& pdf) {
    // The trailing "-" sends the text to standard output, where RunCommand collects it; the
    // timeout keeps a hanging tool from blocking the run.
    auto out = RunCommand("timeout 60 pdftotext -layout " + ShellQuote(pdf) + " - </dev/null");
    std::vector<std::string> sheets;
    // Takes seven characters, "Sheet " plus a single digit, so a tenth page would read as "Sheet
    // 1". Keep the test reports below ten pages.
    for (size_t at = 0; (at = out.output.find("Sheet ", at)) != std::string::npos; at += 6)
        sheets.push_back(out.output.substr(at, 7));
    return sheets;
}

TEST(Printing, PageRangesCopiesAndCollation) {
    // Skips the whole test, including the check for a missing printer at its end.
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    struct TCase { int from, to, copies; bool collate; std::vector<std::string> expected; };
    // Collated copies repeat the whole range (2, 3, 2, 3), uncollated ones repeat each page in
    // place (2, 2, 3, 3). The range 0 to 99 is cut down to the pages that exist, 1 to 3.
    const TCase cases[] = {
        {2, 3, 2, true, {"Sheet 2", "Sheet 3", "Sheet 2", "Sheet 3"}},
        {2, 3, 2, false, {"Sheet 2", "Sheet 2", "Sheet 3", "Sheet 3"}},
        {0, 99, 1, false, {"Sheet 1", "Sheet 2", "Sheet 3"}},
        {3, 3, 1, false, {"Sheet 3"}},
    };
    TSheets sheets(3);
    // Generated once and printed four times, so printing must leave the stored pages as they are.
    TQRPrinter& store = sheets.rep.Prepare();
    ASSERT_EQ(store.PageCount(), 3);
    TempDir dir;
    int n = 0;
    for (const TCase& c : cases) {
        std::string pdf = dir.File("print" + std::to_string(++n) + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        // The current printer is a global pointer to this loop's local QPrinter, so it is cleared
        // again before the object goes out of scope.
        SetCurrentPrinter(&printer);
        store.Copies = c.copies;
        store.Collate = c.collate;
        store.Print(c.from, c.to);
        SetCurrentPrinter(nullptr);
        // The PDF is read while the QPrinter still exists, so Print must have finished the
        // document by the time it returns.
        EXPECT_EQ(SheetsOf(pdf), c.expected) << c.from << ".." << c.to << " x" << c.copies;
        EXPECT_EQ(printer.docName(), "Sheets");
    }
    EXPECT_THROW(store.Print(1, 1), rtl::Exception);  // no printer set up
}

TEST(Printing, CodeTables) {
    struct TDuplex { int extended; bool duplex; QPrinter::DuplexMode mode; };
    // A nonzero extended code beats the plain flag: 1 with the flag set is still no duplex, and 2
    // without it is long side. Code 0 falls back to the flag, where true means short side. The
    // unknown code 9 gives no duplex even with the flag set.
    const TDuplex duplexes[] = {{0, false, QPrinter::DuplexNone}, {0, true, QPrinter::DuplexShortSide},
                                {1, true, QPrinter::DuplexNone},  {2, false, QPrinter::DuplexLongSide},
                                {3, false, QPrinter::DuplexShortSide}, {9, true, QPrinter::DuplexNone}};
    for (const TDuplex& d : duplexes) EXPECT_EQ(DuplexForCode(d.extended, d.duplex), d.mode) << d.extended;
    struct TBin { int code; QPrinter::PaperSource source; };
    // Codes without a counterpart, here 6 and 260, fall back to Auto, the same result as code 7.
    const TBin bins[] = {{1, QPrinter::Upper}, {2, QPrinter::Lower}, {3, QPrinter::Middle}, {4, QPrinter::Manual},
                         {5, QPrinter::Envelope}, {7, QPrinter::Auto}, {8, QPrinter::Tractor},
                         {11, QPrinter::LargeCapacity}, {14, QPrinter::Cassette}, {6, QPrinter::Auto}, {260, QPrinter::Auto}};
    for (const TBin& b : bins) EXPECT_EQ(PaperSourceForCode(b.code), b.source) << b.code;
    EXPECT_EQ(BinCode(TQRBin::Lower), 2);
    EXPECT_EQ(BinCode(TQRBin::Auto), 7);
    struct TPaper { TQRPaperSize size; QPageSize::PageSizeId id; };
    const TPaper papers[] = {{TQRPaperSize::Letter, QPageSize::Letter}, {TQRPaperSize::Legal, QPageSize::Legal},
                             {TQRPaperSize::Executive, QPageSize::Executive}, {TQRPaperSize::A4, QPageSize::A4},
                             {TQRPaperSize::A5, QPageSize::A5}};
    for (const TPaper& p : papers) {
        QPageSize::PageSizeId id;
        // Must be an ASSERT: id is uninitialised and has a value to compare only when the lookup
        // succeeds.
        ASSERT_TRUE(PageSizeForCode(PaperCode(p.size), id));
        EXPECT_EQ(id, p.id);
    }
    QPageSize::PageSizeId id;
    // Custom paper has no Qt page size, so the lookup reports false and the caller has to supply
    // the dimensions itself.
    EXPECT_FALSE(PageSizeForCode(PaperCode(TQRPaperSize::Custom), id));
    EXPECT_FALSE(PageSizeForCode(0, id));
}

TEST(Printing, ReportSettingsGoToThePrinter) {
    TSheets sheets(1);
    sheets.rep.Page.Orientation = TPrinterOrientation::poLandscape;
    sheets.rep.Page.PaperSize = TQRPaperSize::A5;
    TQRPrinter& store = sheets.rep.Prepare();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    SetPrinterOptionsToReport(store, printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    // The page size id does not depend on orientation: landscape A5 is still A5.
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A5);
    // A custom paper code wins over the paper size; one without a counterpart
    // gives the report's own size.
    store.CustomPaperCode = 5;
    SetPrinterOptionsToReport(store, printer);
    // Code 5 maps to Legal and replaces the A5 set on the report.
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::Legal);
    store.CustomPaperCode = 300;
    SetPrinterOptionsToReport(store, printer);
    // Code 300 maps to nothing, so A5 comes back: 148 by 210 mm, width first even in landscape.
    // The tolerance absorbs rounding to whole points.
    QSizeF mm = printer.pageLayout().pageSize().size(QPageSize::Millimeter);
    EXPECT_NEAR(mm.width(), 148, 0.5);
    EXPECT_NEAR(mm.height(), 210, 0.5);
}

// A report printed straight (no print dialog) prints on its own paper,
// orientation, bin and duplex, not on what the printer had before.
TEST(Printing, AReportPrintedStraightSetsItsPrinterSettings) {
    TSheets sheets(1);
    sheets.rep.Page.Orientation = TPrinterOrientation::poLandscape;
    sheets.rep.Page.PaperSize = TQRPaperSize::Legal;
    sheets.rep.PrinterSettings.Duplex = true;
    sheets.rep.PrinterSettings.OutputBin = TQRBin::Lower;
    TempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File("straight.pdf")));
    // Starts from A4 portrait, which differs from the report in both size and orientation, so the
    // values checked below can't be left over from the printer.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    SetCurrentPrinter(&printer);
    // No Prepare beforehand: Print generates the pages itself.
    sheets.rep.Print();
    SetCurrentPrinter(nullptr);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::Legal);
    // (A PDF printer has no duplex; it ignores that setting.)
    EXPECT_EQ(printer.paperSource(), QPrinter::Lower);
}

TEST(PreviewControl, PagesAvailableOncePerPageAndPageMovesWithinRange) {
    TSheets sheets(3);
    TQRPrinter& store = sheets.rep.Prepare();
    QRPreview preview;
    preview.resize(800, 600);
    std::vector<int> available;
    std::vector<TQRPrinterStatus> statuses;
    // Set before SetQRPrinter, because attaching the finished store is what raises the event, once
    // per page and before the call returns.
    preview.OnPageAvailable = [&](QRPreview& sender, int page) {
        available.push_back(page);
        statuses.push_back(sender.QRPrinter()->Status);
        EXPECT_EQ(sender.PageNumber(), 1);
    };
    preview.SetQRPrinter(&store);
    EXPECT_EQ(available, (std::vector<int>{1, 2, 3}));
    for (TQRPrinterStatus s : statuses) EXPECT_EQ(s, TQRPrinterStatus::mpFinished);
    // Pages outside 1 to 3 are ignored and not clamped: 4 leaves the preview on page 1, not on
    // page 3.
    for (int page : {0, 4, -1}) {
        preview.SetPageNumber(page);
        EXPECT_EQ(preview.PageNumber(), 1);
    }
    preview.SetPageNumber(3);
    EXPECT_EQ(preview.PageNumber(), 3);
    EXPECT_EQ(preview.Zoom(), 100);
    // Zoom 100 is the page at 96 dpi: Letter is 816 by 1056 pixels.
    EXPECT_EQ(preview.widget()->width(), 816);
    EXPECT_EQ(preview.widget()->height(), 1056);
    preview.SetZoom(50);
    EXPECT_EQ(preview.widget()->width(), 408);
    preview.ZoomToWidth();
    EXPECT_LE(preview.widget()->width(), preview.viewport()->width());
    // At Letter width one percent of zoom is 8.16 pixels, so a zoom in whole percents can miss the
    // viewport width by almost that much; 12 leaves room for it.
    EXPECT_GE(preview.widget()->width(), preview.viewport()->width() - 12);
    preview.ZoomToFit();
    EXPECT_LE(preview.widget()->height(), preview.viewport()->height());
    preview.SetZoom(100);
    // With this set, a page change fits the width again. At zoom 100 the page is 816 pixels wide,
    // more than the 800 of the control, so the upper bound below fails unless SetPageNumber
    // refits.
    preview.ZoomToWidthOnPage = true;
    preview.SetPageNumber(2);
    EXPECT_GE(preview.widget()->width(), preview.viewport()->width() - 12);
    EXPECT_LE(preview.widget()->width(), preview.viewport()->width());
    EXPECT_TRUE(preview.HorzScrollBar()->hasTracking());
    EXPECT_TRUE(preview.VertScrollBar()->hasTracking());
}

class TFakeWindow : public TQRPreviewWindow {
public:
    explicit TFakeWindow(int& shows) : shows_(shows) {}
    void Show() override {
        // Counted before the delete, since shows_ is a member and can't be read afterwards. The
        // counter itself belongs to the factory and outlives the window.
        ++shows_;
        delete this;  // a window frees itself when it closes
    }

private:
    int& shows_;
};

class TFakeFactory : public TQRPreviewInterface {
public:
    TQRPreviewWindow* CreatePreview(QWidget*, TQRPrinter& store) override {
        stores.push_back(&store);
        // Records the count at the moment of the call, which shows whether generation was complete
        // before the window was requested.
        pagesSeen.push_back(store.PageCount());
        // Must come from new: the window deletes itself in Show, so nobody else may free it.
        return new TFakeWindow(shows);
    }
    std::vector<TQRPrinter*> stores;
    std::vector<int> pagesSeen;
    int shows = 0;
};

TEST(PreviewHook, PreviewShowsTheFactorysWindowOrNothing) {
    TSheets sheets(2);
    SetPreviewInterface(nullptr);
    EXPECT_THROW(sheets.rep.Preview(), rtl::Exception);

    TFakeFactory factory;
    SetPreviewInterface(&factory);
    sheets.rep.Preview();
    EXPECT_EQ(factory.shows, 1);
    ASSERT_EQ(factory.stores.size(), 1u);
    EXPECT_EQ(factory.stores[0], sheets.rep.QRPrinter());
    EXPECT_EQ(factory.pagesSeen[0], 2);

    // A generation error ends the preview silently, without a window.
    sheets.data.failAtRow = 1;
    EXPECT_NO_THROW(sheets.rep.Preview());
    EXPECT_EQ(factory.shows, 1);
    // After a failed generation the report holds no store at all, not a partly filled one.
    EXPECT_EQ(sheets.rep.QRPrinter(), nullptr);

    // No record and PrintIfEmpty off: nothing shows either.
    TSheets empty(0);
    empty.rep.Preview();
    EXPECT_EQ(factory.shows, 1);
    empty.rep.PrintIfEmpty = true;
    empty.rep.Preview();
    EXPECT_EQ(factory.shows, 2);
    // The hook is a global pointer to the local factory and has to be cleared before the test
    // returns.
    SetPreviewInterface(nullptr);
}

TEST(PageStore, PageIndexAndPreviewClosing) {
    TSheets sheets(2);
    TQRPrinter& store = sheets.rep.Prepare();
    // Pages count from 1, so for two pages both 0 and 3 are out of range.
    EXPECT_THROW(store.Page(0), rtl::EListError);
    EXPECT_THROW(store.Page(3), rtl::EListError);
    bool closed = false;
    store.OnPreviewClosed = [&] { closed = true; };
    // Runs the callback before returning and marks the store as closed, although no window was
    // opened here.
    store.ClosePreview();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(store.PreviewClosed());
}

}  // namespace
