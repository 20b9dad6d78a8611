// Generation compared as display lists: which band printed what, where, on
// which page.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/report/QRPrinter.h"
#include "platform/report/ReportExpr.h"
#include "platform/report/ReportModel.h"
#include "platform/report/tests/MemoryDataSet.h"

using namespace report;
using reporttest::N;
using reporttest::S;
using reporttest::TMemoryDataSet;

namespace {

// (band, text, top in mm) of every text item of a page.
using TLine = std::tuple<std::string, std::string, double>;

// Keeps the order of the page's items, so comparing the result also checks the order of printing.
// Lines of one item are joined with a bar, and positions are divided by 100 because the display
// list counts in hundredths of a millimetre.
std::vector<TLine> TextLines(const TQRPageList& page) {
    std::vector<TLine> out;
    for (const TDisplayItem& item : page.Items) {
        if (item.Kind != TItemKind::Text) continue;
        std::string text;
        for (size_t i = 0; i < item.Lines.size(); ++i) text += (i ? "|" : "") + item.Lines[i];
        out.emplace_back(item.BandName, text, item.Rect.Top / 100.0);
    }
    return out;
}

// A square custom page of 100 mm with 10 mm margins: the body runs from 10
// to 90 mm, less the page footer.
void SmallPage(TQuickRep& rep) {
    rep.Page.PaperSize = TQRPaperSize::Custom;
    rep.Page.Width = rep.Page.Length = 100;
    rep.Page.LeftMargin = rep.Page.RightMargin = rep.Page.TopMargin = rep.Page.BottomMargin = 10;
}

// The name is derived from the band, so a second label in the same band gets the same name and
// must be renamed if a test looks it up.
TQRLabel& Label(TQRBand& band, const std::string& caption) {
    TQRLabel& l = band.Add<TQRLabel>("lbl" + band.Name);
    l.Caption = caption;
    l.Top = 0;
    l.Height = 5;
    l.Width = 60;
    return l;
}

// Only stores the text. A faulty expression raises later, in Prepare, which the error test relies
// on.
TQRExpr& Expr(TQRBand& band, const std::string& name, const std::string& expression) {
    TQRExpr& e = band.Add<TQRExpr>(name);
    e.Expression = expression;
    e.Width = 60;
    return e;
}

// The report points to qry, which is declared first so that it outlives rep. A copy of this struct
// would leave its report reading the original's data set.
struct TGroupedReport {
    TMemoryDataSet qry{"qry", {"Payee", "Amount"}};
    TQuickRep rep;
    TGroupedReport() {
        qry.AddRow({S("Alpha"), N(10)});
        qry.AddRow({S("Alpha"), N(20.5)});
        qry.AddRow({S("Beta"), N(5)});
        rep.DataSet = &qry;
        rep.ReportTitle = "Grouped";
        SmallPage(rep);
        Label(rep.AddBand(TQRBandType::rbPageHeader, "PageHeader"), "Header").Height = 5;
        rep.Band("PageHeader")->Height = 10;
        Label(rep.AddBand(TQRBandType::rbTitle, "Title"), "Title");
        // A group ends where the value of its expression changes from one record to the next, so
        // the rows above keep equal payees together.
        TQRGroup& group = rep.AddGroup("GroupHeader", "qry.Payee");
        Expr(group, "GroupName", "'Group ' + qry.Payee");
        TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
        TQRDBText& amount = detail.Add<TQRDBText>("Amount");
        amount.DataField = "Amount";
        TQRBand& footer = rep.AddBand(TQRBandType::rbGroupFooter, "GroupFooter");
        // SUM and COUNT here cover one group and then restart: 10 + 20.5 gives "Alpha 30.5 2",
        // then "Beta 5 1". The change of payee shows only on the next record, yet the footer has
        // to print the payee of the group that ended.
        Expr(footer, "FooterName", "qry.Payee + ' ' + STR(SUM(qry.Amount)) + ' ' + STR(COUNT)");
        // The pointer says which group the footer closes; with several groups the band type alone
        // could not tell.
        group.FooterBand = &footer;
        // Uses the bare field name, which resolves to the report's own data set, and sums over the
        // whole run: 35.5.
        Expr(rep.AddBand(TQRBandType::rbSummary, "Summary"), "Total", "SUM(Amount)");
        TQRBand& pageFooter = rep.AddBand(TQRBandType::rbPageFooter, "PageFooter");
        TQRSysData& page = pageFooter.Add<TQRSysData>("PageNo");
        page.Data = TQRSysDataType::qrsPageNumber;
        page.Text = "Page ";
        page.Width = 30;
        // In a page footer the sum covers the records printed on that page: 30.5 on page 1 and 5
        // on page 2.
        Expr(pageFooter, "PageSum", "SUM(qry.Amount)").Left = 40;
        // Runs last, so it overrides the heights set above. With 10 mm for each band, the expected
        // tops advance in steps of ten.
        for (auto& band : rep.Bands) band->Height = 10;
    }
};

TEST(Generation, ThreeRecordsOneGroupAndSummaryGiveTheBandsAndPageBreaks) {
    TGroupedReport r;
    TQRPrinter& store = r.rep.Prepare();
    // An ASSERT, because the checks below read page 2 and make no sense without it.
    ASSERT_EQ(store.PageCount(), 2);
    // Page footer from 80 mm; group B's header still fits (70 to 80), its
    // detail does not.
    std::vector<TLine> page1 = {
        {"PageHeader", "Header", 10}, {"Title", "Title", 20},       {"GroupHeader", "Group Alpha", 30},
        {"Detail", "10", 40},         {"Detail", "20.5", 50},       {"GroupFooter", "Alpha 30.5 2", 60},
        {"GroupHeader", "Group Beta", 70}, {"PageFooter", "Page 1", 80}, {"PageFooter", "30.5", 80},
    };
    // Only the page header repeats after the break, not the title or the header of the running
    // group. The page footer stays at 80 mm although the body ends at 50.
    std::vector<TLine> page2 = {
        {"PageHeader", "Header", 10}, {"Detail", "5", 20},   {"GroupFooter", "Beta 5 1", 30},
        {"Summary", "35.5", 40},      {"PageFooter", "Page 2", 80}, {"PageFooter", "5", 80},
    };
    EXPECT_EQ(TextLines(store.Page(1)), page1);
    EXPECT_EQ(TextLines(store.Page(2)), page2);
    EXPECT_EQ(store.Status, TQRPrinterStatus::mpFinished);
    EXPECT_EQ(store.Title, "Grouped");
    EXPECT_EQ(store.PageWidth, 10000);
    // The walk ends at the end and gives the controls back.
    EXPECT_TRUE(r.qry.Eof());
    // Disabling adds one and enabling takes one away, so zero means that the calls were balanced.
    EXPECT_EQ(r.qry.disabled, 0);
    EXPECT_EQ(r.qry.opens, 1);
}

TEST(Generation, PageOptionsAndEmptyReports) {
    struct TCase {
        bool firstPageHeader, lastPageFooter, printIfEmpty, empty;
        int pages;
        bool headerOnPage1, footerOnLastPage;
    };
    // Without records the report has no pages unless PrintIfEmpty is set, which gives one page
    // with header and footer. The last two flags of the row without pages are not checked.
    const TCase cases[] = {
        {true, true, false, false, 2, true, true},
        {false, true, false, false, 2, false, true},
        {true, false, false, false, 2, true, false},
        {true, true, false, true, 0, false, false},
        {true, true, true, true, 1, true, true},
    };
    for (const TCase& c : cases) {
        TGroupedReport r;
        // Assigns into the existing object, so the report's pointer to it stays valid. The field
        // names must remain the same, or the expressions would no longer compile.
        if (c.empty) r.qry = TMemoryDataSet("qry", {"Payee", "Amount"});
        r.rep.Options.FirstPageHeader = c.firstPageHeader;
        r.rep.Options.LastPageFooter = c.lastPageFooter;
        r.rep.PrintIfEmpty = c.printIfEmpty;
        TQRPrinter& store = r.rep.Prepare();
        ASSERT_EQ(store.PageCount(), c.pages) << c.firstPageHeader << c.lastPageFooter << c.empty;
        if (c.pages == 0) continue;
        auto has = [](const TQRPageList& page, const std::string& band) {
            for (const auto& item : page.Items)
                if (item.BandName == band) return true;
            return false;
        };
        EXPECT_EQ(has(store.Page(1), "PageHeader"), c.headerOnPage1);
        EXPECT_EQ(has(store.Page(store.PageCount()), "PageFooter"), c.footerOnLastPage);
        // Switching off LastPageFooter affects the last page alone; earlier pages keep their
        // footer.
        if (store.PageCount() > 1) {
            EXPECT_TRUE(has(store.Page(1), "PageFooter"));
        }
    }
}

// Three labels of 26 mm per column of the 80 mm body (no page footer).
struct TLabelReport {
    // Three labels take 78 of the 80 mm, so a fourth has to go to the next column or page.
    TMemoryDataSet data{"Data", {"Name"}};
    TQuickRep rep;
    explicit TLabelReport(int records) {
        for (int i = 1; i <= records; ++i) data.AddRow({TReportValue::FromString("R" + std::to_string(i))});
        rep.DataSet = &data;
        SmallPage(rep);
        TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
        detail.Height = 26;
        TQRDBText& name = detail.Add<TQRDBText>("Name");
        name.DataField = "Name";
        name.Width = 30;
    }
    // (page, text, left mm, top mm) of every label.
    std::vector<std::tuple<int, std::string, double, double>> Slots() {
        std::vector<std::tuple<int, std::string, double, double>> out;
        // Generates the report at each call, so label and column options must be set before Slots
        // is called.
        TQRPrinter& store = rep.Prepare();
        for (int p = 1; p <= store.PageCount(); ++p)
            for (const auto& item : store.Page(p).Items)
                out.emplace_back(p, item.Lines.at(0), item.Rect.Left / 100.0, item.Rect.Top / 100.0);
        return out;
    }
};

TEST(Generation, FirstLabelLeavesPositionsEmpty) {
    TLabelReport r(2);
    r.rep.FirstLabel = 3;
    // Two positions stay empty, so R1 starts at 10 + 2 * 26 = 62 mm. The offset counts for the
    // first page only: R2 starts page 2 at the top.
    std::vector<std::tuple<int, std::string, double, double>> expected = {{1, "R1", 10, 62}, {2, "R2", 10, 10}};
    EXPECT_EQ(r.Slots(), expected);
}

TEST(Generation, LabelsFillColumnsThenPages) {
    TLabelReport r(8);
    r.rep.Page.Columns = 2;
    r.rep.Page.ColumnSpace = 10;  // columns of 35 mm: at 10 and 55 mm
    r.rep.FirstLabel = 2;
    // Two columns of three give six positions per page. One is left empty, so page 1 takes five
    // records, and the other three start at the first position of page 2. Columns are filled
    // downwards before moving right.
    std::vector<std::tuple<int, std::string, double, double>> expected = {
        {1, "R1", 10, 36}, {1, "R2", 10, 62}, {1, "R3", 55, 10}, {1, "R4", 55, 36}, {1, "R5", 55, 62},
        {2, "R6", 10, 10}, {2, "R7", 10, 36}, {2, "R8", 10, 62},
    };
    EXPECT_EQ(r.Slots(), expected);
}

TEST(Generation, LabelCountPrintsEachRecordThatOften) {
    TLabelReport r(2);
    // The copies of a record follow each other: R1, R1, R2, R2. With three positions per page the
    // second R2 falls on page 2, so copies may be split by a page break.
    r.rep.LabelCount = 2;
    auto slots = r.Slots();
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(std::get<1>(slots[0]), "R1");
    EXPECT_EQ(std::get<1>(slots[1]), "R1");
    EXPECT_EQ(std::get<1>(slots[3]), "R2");
    EXPECT_EQ(std::get<0>(slots[3]), 2);
}

TEST(Generation, MemoStretchesItsBandOverAPageBreak) {
    TMemoryDataSet data("Data", {"Name"});
    data.AddRow({S("one")});
    TQuickRep rep;
    rep.DataSet = &data;
    SmallPage(rep);
    TQRBand& title = rep.AddBand(TQRBandType::rbTitle, "Title");
    // The title fills 10 to 50 mm and leaves the detail band 40 mm on page 1, too little for the
    // 40 lines of the memo.
    title.Height = 40;
    Label(title, "Title");
    TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
    detail.Height = 10;
    Label(detail, "Before memo");
    TQRMemo& memo = detail.Add<TQRMemo>("Memo");
    memo.Top = 5;
    memo.Width = 70;
    memo.Height = 5;
    // Lets the memo and its band grow beyond the heights set here; the 5 and 10 mm are only where
    // they start.
    memo.AutoStretch = true;
    for (int i = 1; i <= 40; ++i) memo.Lines.push_back("Line " + std::to_string(i));
    TQRBand& summary = rep.AddBand(TQRBandType::rbSummary, "Summary");
    summary.Height = 5;
    Label(summary, "After");

    TQRPrinter& store = rep.Prepare();
    // The exact number of pages depends on the line height of the font, so the test asks for a
    // break and takes the height from the printed items.
    ASSERT_GE(store.PageCount(), 2);
    std::vector<std::string> lines;
    int32_t lineHeight = 0;
    for (int p = 1; p <= store.PageCount(); ++p) {
        for (const auto& item : store.Page(p).Items) {
            if (item.ElementName != "Memo") continue;
            lineHeight = item.LineHeight;
            // Each part sits inside the body and holds whole lines.
            EXPECT_LE(item.Rect.Bottom(), 9000);
            // The height must be an exact multiple of the line height, so a part with a line cut
            // through would fail.
            EXPECT_EQ(item.Rect.Height, static_cast<int32_t>(item.Lines.size()) * item.LineHeight);
            if (p == 1) {
                EXPECT_EQ(item.Rect.Top, 5500);  // below the label, in the band at 50 mm
            } else {
                EXPECT_EQ(item.Rect.Top, 1000);  // continues at the top of the body
            }
            lines.insert(lines.end(), item.Lines.begin(), item.Lines.end());
        }
    }
    // Parts were collected in page order, so this count and the comparison below show that no line
    // is lost, repeated or moved at a break.
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "Line " + std::to_string(i + 1));
    // Page 1 is filled before the break.
    const TDisplayItem* first = nullptr;
    for (const auto& item : store.Page(1).Items)
        if (item.ElementName == "Memo") first = &item;
    ASSERT_NE(first, nullptr);
    // One more line would have crossed the end of the body at 90 mm, so the break did not come too
    // early.
    EXPECT_GT(first->Rect.Bottom() + lineHeight, 9000);
    // The label of the band prints once, on the first part; the summary
    // follows the end of the memo.
    const TQRPageList& last = store.Page(store.PageCount());
    // The start values differ, so a last page without the summary fails the comparison below
    // instead of passing as equal.
    int32_t memoEnd = 0, afterTop = -1;
    for (const auto& item : last.Items) {
        EXPECT_NE(item.ElementName, "lblDetail");
        if (item.ElementName == "Memo") memoEnd = item.Rect.Bottom();
        if (item.BandName == "Summary") afterTop = item.Rect.Top;
    }
    // The summary starts directly under the last part: the continued band is only as tall as the
    // rest of the memo.
    EXPECT_EQ(afterTop, memoEnd);
}

TEST(Generation, BandTallerThanAPageIsCutAtThePageEnd) {
    TMemoryDataSet data("Data", {"Name"});
    data.AddRow({S("x")});
    TQuickRep rep;
    rep.DataSet = &data;
    SmallPage(rep);
    TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
    // Unlike the stretching memo, a fixed band of 120 mm does not continue on a second page. The
    // box of 100 mm is cut at 90 mm, the end of the body, and the label at 95 mm within the band
    // starts beyond it and is dropped.
    detail.Height = 120;
    TQRShape& box = detail.Add<TQRShape>("Box");
    box.Height = 100;
    TQRLabel& below = Label(detail, "below the page");
    below.Top = 95;
    TQRPrinter& store = rep.Prepare();
    ASSERT_EQ(store.PageCount(), 1);
    ASSERT_EQ(store.Page(1).Items.size(), 1u);
    EXPECT_EQ(store.Page(1).Items[0].Rect.Bottom(), 9000);
}

TEST(Generation, PageCountAndAlignmentAndAutoSize) {
    TGroupedReport r;
    TQRSysData& count = r.rep.Band("PageFooter")->Add<TQRSysData>("Count");
    // The total is known only when generation ends, yet page 1 must already show "of 2", so the
    // text of finished pages has to be completed afterwards.
    count.Data = TQRSysDataType::qrsPageCount;
    count.Text = "of ";
    TQRLabel& right = Label(*r.rep.Band("Title"), "Right");
    // The band already has a label with the name the helper gives, so this one needs its own name
    // to be found below.
    right.Name = "Right";
    right.Left = 10;
    right.Width = 50;
    right.AutoSize = true;
    right.Alignment = TAlignment::taRightJustify;
    TQRPrinter& store = r.rep.Prepare();
    for (int p = 1; p <= 2; ++p)
        for (const auto& item : store.Page(p).Items)
            if (item.ElementName == "Count") {
                EXPECT_EQ(item.Lines.at(0), "of 2");
            }
    for (const auto& item : store.Page(1).Items)
        if (item.ElementName == "Right") {
            EXPECT_EQ(item.Rect.Right(), 7000);  // keeps its right edge at 10 + 10 + 50 mm
            // The box shrinks from 50 mm to the width of its text. With right alignment the left
            // edge moves, and a box fitted to its text needs no clipping.
            EXPECT_LT(item.Rect.Width, 5000);
            EXPECT_FALSE(item.Clip);
        }
}

TEST(Generation, ErrorsRaiseAtPrepareAndDiscardTheStore) {
    const char* bad[] = {"qry.Missing", "Nobody.Payee", "SUM(qry.Amount", "IF(1, 2)", "FOO(1)", "SUM(SUM(Amount))"};
    for (const char* text : bad) {
        TGroupedReport r;
        // This first run succeeds and leaves a store behind. The null check below therefore shows
        // that a failed Prepare drops the earlier result too, not merely that none was made.
        r.rep.Prepare();
        Expr(*r.rep.Band("Summary"), "Bad", text);
        EXPECT_THROW(r.rep.Prepare(), EQRExprError) << text;
        EXPECT_EQ(r.rep.QRPrinter(), nullptr) << text;
        EXPECT_EQ(r.qry.disabled, 0) << text;
    }
    // A failure during the walk also gives the controls back.
    TGroupedReport r;
    // Rows count from 0, so this is the Beta record. Both Alpha records can be read first, which
    // makes the failure happen in the middle of the walk, with the controls disabled.
    r.qry.failAtRow = 2;
    EXPECT_THROW(r.rep.Prepare(), std::runtime_error);
    EXPECT_EQ(r.qry.disabled, 0);
    EXPECT_EQ(r.rep.QRPrinter(), nullptr);
}

TEST(Generation, NestedGroupsBreakInnerGroupsWithTheOuter) {
    TMemoryDataSet d("d", {"A", "B"});
    d.AddRow({S("x"), S("1")});
    d.AddRow({S("y"), S("1")});  // outer changes, inner value equal: both break
    d.AddRow({S("y"), S("2")});
    TQuickRep rep;
    rep.DataSet = &d;
    rep.Page.PaperSize = TQRPaperSize::A4;
    // The order of adding sets the nesting: the first group is the outer one.
    TQRGroup& outer = rep.AddGroup("GA", "A");
    TQRGroup& inner = rep.AddGroup("GB", "B");
    TQRBand& fa = rep.AddBand(TQRBandType::rbGroupFooter, "FA");
    TQRBand& fb = rep.AddBand(TQRBandType::rbGroupFooter, "FB");
    outer.FooterBand = &fa;
    inner.FooterBand = &fb;
    Expr(outer, "ha", "A");
    Expr(inner, "hb", "B");
    Expr(fa, "fa", "'end ' + A");
    Expr(fb, "fb", "'end ' + B");
    // The ten bands expected below take 50 mm, so they all fit on page 1, the only page read.
    for (auto& band : rep.Bands) band->Height = 5;
    TQRPrinter& store = rep.Prepare();
    std::vector<std::string> texts;
    for (const auto& item : store.Page(1).Items) texts.push_back(item.Lines.at(0));
    // Headers open from the outer group inwards and footers close from the inner group outwards.
    // Going from x to y prints "end 1", "end x", "y", "1"; going from 1 to 2 within y touches only
    // the inner group; the end of the data closes both.
    std::vector<std::string> expected = {"x", "1", "end 1", "end x", "y", "1", "end 1", "2", "end 2", "end y"};
    EXPECT_EQ(texts, expected);
}

}  // namespace
