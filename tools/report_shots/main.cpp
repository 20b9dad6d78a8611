// report_shots <folder>: generates a sample register report, exports it as
// report.pdf into the folder and turns its first page into report-1.png with
// pdftoppm, so that a person can look at what the report layer draws; also
// writes preview-1.png, the first page as the preview control shows it at
// zoom 100.
// Runs without a display (the offscreen platform unless one is set).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "platform/report/ExportFilters.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportModel.h"

namespace {

// The sample's rows.
class TSampleDataSet : public report::TReportDataSet {
public:
    // The text members are plain pointers that the row does not own, so what they point to has to
    // outlive the data set. A checkNo of 0 means no check, and amount is stored positive, with
    // expense giving the direction.
    struct TRow { const char* date; const char* payType; int checkNo; const char* payee; const char* memo; double amount; bool expense; };
    explicit TSampleDataSet(std::vector<TRow> rows) : rows_(std::move(rows)) {}
    std::string Name() const override { return "qry"; }
    bool Active() const override { return true; }
    void Open() override {}
    // An empty set is at its end at once. Because eof_ also starts as true, a loop over the rows
    // has to call First before it tests Eof.
    void First() override { i_ = 0; eof_ = rows_.empty(); }
    // On the last row the index stays put and just eof_ is raised, so FieldValue can still be read
    // after the loop. With 30 rows i_ stops at 29.
    void Next() override { if (i_ + 1 < rows_.size()) ++i_; else eof_ = true; }
    void Prior() override { eof_ = false; if (i_ > 0) --i_; }
    bool Eof() const override { return eof_; }
    bool IsEmpty() const override { return rows_.empty(); }
    int RecordCount() const override { return static_cast<int>(rows_.size()); }
    bool HasField(const std::string& f) const override {
        // Matching is case-sensitive, and the list has to stay in step with FieldValue, which has
        // a branch for each name except Amount.
        for (const char* name : {"TransDate", "PayType", "CheckNo", "Payee", "Memo", "Income", "Expense", "Amount"})
            if (f == name) return true;
        return false;
    }
    report::TReportValue FieldValue(const std::string& f) const override {
        // Needs at least one row, as the index is used unchecked.
        const TRow& r = rows_[i_];
        using V = report::TReportValue;
        if (f == "TransDate") return V::FromString(r.date);
        if (f == "PayType") return V::FromString(r.payType);
        if (f == "CheckNo") return r.checkNo ? V::FromNumber(r.checkNo) : V::Null();
        if (f == "Payee") return V::FromString(r.payee);
        if (f == "Memo") return V::FromString(r.memo);
        // Each row fills one of Income and Expense and leaves the other null, both unsigned.
        // Amount carries the sign instead: the first row, an expense of 12.50, gives a null
        // Income, an Expense of 12.50 and an Amount of -12.50.
        if (f == "Income") return r.expense ? V::Null() : V::FromNumber(r.amount);
        if (f == "Expense") return r.expense ? V::FromNumber(r.amount) : V::Null();
        // Amount is what remains after the tests above, so a new field needs its own line before
        // this one or it would read as the signed amount.
        return V::FromNumber(r.expense ? -r.amount : r.amount);
    }
    std::string FieldDisplayText(const std::string& f) const override { return report::PrintedText(FieldValue(f)); }
    void DisableControls() override {}
    void EnableControls() override {}

private:
    std::vector<TRow> rows_;
    size_t i_ = 0;
    bool eof_ = true;
};

// Wraps text as one shell word. Inside single quotes just the quote itself is special, so it is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Adds an element to the band, places it and returns a reference so that the caller can go on
// setting it. The font height set here is a default; callers that want another size assign it
// afterwards.
template <class T>
T& Put(report::TQRBand& band, const char* name, double left, double top, double width, double height) {
    T& e = band.Add<T>(name);
    e.Left = left;
    e.Top = top;
    e.Width = width;
    e.Height = height;
    e.Font.Height = -11;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: report_shots <folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];

    std::vector<TSampleDataSet::TRow> rows;
    const char* payees[] = {"Corner Grocer", "City Water", "Acme Payroll", "Hardware Barn", "Caf\xC3\xA9 Lumi\xC3\xA8re"};
    for (int i = 0; i < 30; ++i) {
        // Static because the rows keep pointers into these buffers after the loop body ends.
        // Eleven characters hold a ten-character date and its terminating zero.
        static char dates[30][11];
        // Ten rows fall in each of January, February and March, and the day stays within 1 to 28,
        // which is valid in February too. Row 10 gives 2026-02-03.
        std::snprintf(dates[i], sizeof dates[i], "2026-%02d-%02d", 1 + i / 10, 1 + (i * 3) % 28);
        bool expense = i % 4 != 2;
        // Rows 2, 6, 10 and so on are deposits without a check number. Voids are rows 5, 12 and
        // 19; row 26 also has remainder 5 but is a deposit, since the expense test comes first.
        rows.push_back({dates[i], expense ? (i % 7 == 5 ? "Void" : "Check") : "Deposit", expense ? 1001 + i : 0,
                        payees[i % 5], i % 3 ? "Household" : "Utilities", 12.5 + i * 7.25, expense});
    }
    // Declared before the report, which keeps a pointer to it, so that it is destroyed after the
    // report.
    TSampleDataSet qry(rows);

    report::TQuickRep rep;
    rep.DataSet = &qry;
    rep.ReportTitle = "Checkbook Register Report";
    using report::TQRBandType;
    report::TQRBand& title = rep.AddBand(TQRBandType::rbTitle, "Title");
    title.Height = 26;
    auto& heading = Put<report::TQRLabel>(title, "Heading", 0, 0, 190, 7);
    heading.Caption = "Checkbook Register Report";
    heading.Font.Height = -16;
    heading.Font.Bold = true;
    Put<report::TQRLabel>(title, "lblUser", 0, 8, 90, 5).Caption = "User: Sample User";
    Put<report::TQRLabel>(title, "lblFile", 0, 13, 90, 5).Caption = "File: Household";
    const char* headings[] = {"Date", "Pay Type", "Payee", "Memo", "Income", "Expense"};
    // Shared by the headings and the detail fields, so moving a column here moves both. The last
    // column ends at 160 + 28 = 188, within the 190 of the rule.
    const double lefts[] = {0, 22, 45, 95, 130, 160};
    for (int i = 0; i < 6; ++i) {
        auto& h = Put<report::TQRLabel>(title, headings[i], lefts[i], 19, i >= 4 ? 28 : 22, 5);
        h.Caption = headings[i];
        h.Font.Bold = true;
        if (i >= 4) h.Alignment = report::TAlignment::taRightJustify;
    }
    auto& rule = Put<report::TQRShape>(title, "Rule", 0, 24, 190, 1);
    rule.Shape = report::TQRShapeType::qrsHorLine;

    report::TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
    detail.Height = 5.5;
    // The empty entry keeps the indexes in step with lefts; that column is printed by an
    // expression instead of a field.
    const char* fields[] = {"TransDate", "", "Payee", "Memo", "Income", "Expense"};
    for (int i = 0; i < 6; ++i) {
        if (i == 1) {
            auto& e = Put<report::TQRExpr>(detail, "PayType", lefts[i], 0, 22, 5);
            // A check shows just its number, a void shows the word and the number, and other types
            // show their name. Rows 0, 5 and 2 give 1001, Void 1006 and Deposit.
            e.Expression = "IF(qry.PayType = 'Check', STR(qry.CheckNo), IF(qry.PayType = 'Void', "
                           "qry.PayType + ' ' + STR(qry.CheckNo), qry.PayType))";
            continue;
        }
        auto& d = Put<report::TQRDBText>(detail, fields[i], lefts[i], 0, i >= 4 ? 28 : (i == 2 ? 48 : 33), 5);
        d.DataField = fields[i];
        if (i >= 4) { d.Alignment = report::TAlignment::taRightJustify; d.Mask = "#,##0.00"; }
    }
    report::TQRBand& summary = rep.AddBand(TQRBandType::rbSummary, "Summary");
    summary.Height = 14;
    auto& top = Put<report::TQRShape>(summary, "SummaryRule", 0, 0, 190, 1);
    top.Shape = report::TQRShapeType::qrsHorLine;
    // Ends at 100 + 88 = 188, the right edge of the Expense column, so the right-justified total
    // lines up with it.
    auto& total = Put<report::TQRExpr>(summary, "Total", 100, 3, 88, 5);
    // Sums the signed field, so deposits count up and expenses down: 798.00 less 2,730.75 makes
    // -1,932.75 for these rows.
    total.Expression = "SUM(qry.Amount)";
    total.Alignment = report::TAlignment::taRightJustify;
    total.Font.Bold = true;
    // Receives the finished text by reference, so the caption is added without touching the sum.
    total.OnPrint = [](report::TQRExpr&, std::string& value) { value = "Net change:  " + value; };
    auto& box = Put<report::TQRShape>(summary, "Box", 0, 2, 60, 10);
    box.Shape = report::TQRShapeType::qrsRoundRect;
    auto& memo = Put<report::TQRMemo>(summary, "Note", 2, 3, 56, 8);
    memo.Lines = {"Amounts as entered; voided checks", "count as expenses of zero."};
    memo.Font.Height = -9;

    report::TQRBand& footer = rep.AddBand(TQRBandType::rbPageFooter, "PageFooter");
    footer.Height = 6;
    auto& product = Put<report::TQRLabel>(footer, "Product", 0, 1, 40, 4);
    product.Caption = "Penwick 4.0";
    product.Font.Height = -9;
    // Centred at 80 + 15 = 95, the middle of the 190 width.
    auto& page = Put<report::TQRSysData>(footer, "PageNo", 80, 1, 30, 4);
    page.Data = report::TQRSysDataType::qrsPageNumber;
    page.Text = "Page ";
    page.Alignment = report::TAlignment::taCenter;
    page.Font.Height = -9;

    try {
        // The pages are prepared once, and both the PDF and the preview below are made from this
        // same store.
        report::TQRPrinter& store = rep.Prepare();
        std::string pdf = folder + "/report.pdf";
        report::TQRPDFFilter filter(pdf);
        store.ExportToFilter(filter);
        std::printf("%s: %d page(s)\n", pdf.c_str(), store.PageCount());
        // With -singlefile the output is named exactly report-1.png, without a page suffix. The
        // time limit keeps a hanging converter from blocking the run, and a timeout gives a
        // non-zero status like other failures.
        std::string command = "timeout 60 pdftoppm -png -r 100 -f 1 -l 1 -singlefile " + ShellQuote(pdf) + " " +
                              ShellQuote(folder + "/report-1") + " </dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "pdftoppm failed (is poppler-utils installed?)\n");
            return 1;
        }
        std::printf("%s/report-1.png\n", folder.c_str());
        report::QRPreview preview;
        preview.SetQRPrinter(&store);
        std::string shown = folder + "/preview-1.png";
        if (!preview.PageImage().save(QString::fromStdString(shown), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", shown.c_str());
            return 1;
        }
        std::printf("%s\n", shown.c_str());
    } catch (const std::exception& e) {
        // A failure while preparing or exporting ends here with its message and exit code 1.
        std::fprintf(stderr, "report_shots: %s\n", e.what());
        return 1;
    }
    return 0;
}
