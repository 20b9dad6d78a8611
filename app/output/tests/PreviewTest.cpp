// The preview window on generated reports: the page handler, page moves by
// buttons and keys, zoom, the window size it keeps, printing through its own
// print dialog, and the export to each of the eight file types, every file
// read back by an outside reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPrinter>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/rules/Settings.h"
#include "app/output/QRStandardPreview.h"
#include "app/tests/AppTestSupport.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Printing.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/tests/MemoryDataSet.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

namespace penwick::outputtest {
namespace {

using reporttest::N;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// A report of one detail row per record, 40 rows to a Letter page.
struct TPagesReport {
    // Declared before rep, which keeps a pointer to it, so the data set is built first and
    // destroyed last.
    reporttest::TMemoryDataSet qry{"qry", {"Payee", "Amount"}};
    report::TQuickRep rep;
    // Builds and prepares the report in one go, so a test starts with finished pages. Row i + 1
    // shows the amount 10.25 + i: row 1 has 10.25 and row 50 has 59.25, the texts the export test
    // looks for. The print test puts row 43 at the top of page 2 and row 127 at the top of page 4,
    // which is 42 rows to a page.
    explicit TPagesReport(int rows) {
        for (int i = 0; i < rows; ++i) qry.AddRow({report::TReportValue::FromString("Payee " + std::to_string(i + 1)), N(10.25 + i)});
        rep.DataSet = &qry;
        rep.ReportTitle = "Register Report";
        auto& detail = rep.AddBand(report::TQRBandType::rbDetail, "Detail");
        detail.Height = 6;
        auto& payee = detail.Add<report::TQRDBText>("Payee");
        payee.DataField = "Payee";
        payee.Width = 80;
        auto& amount = detail.Add<report::TQRDBText>("Amount");
        amount.DataField = "Amount";
        amount.Left = 120;
        amount.Width = 40;
        amount.Mask = "0.00";
        amount.Alignment = report::TAlignment::taRightJustify;
        // Comes last because it runs the report: the data set, the title and the fields must be in
        // place before the pages are made.
        rep.Prepare();
    }
    // The window works on this very object, as its PreviewClosed flag shows after a close. The
    // report must therefore outlive the window, and each test declares it first.
    report::TQRPrinter& Store() { return *rep.QRPrinter(); }
};

// Lets a test choose the file type in the save dialog. The base class plays the scripted answer
// first, and the index is set afterwards so that it replaces whatever the base left there. A
// cancelled dialog keeps its request untouched.
class TScriptedExport : public ui::TScriptedDialogs {
public:
    // Counts from 1, in the order of the export test's table: 1 is PDF and 8 is RTF.
    int FilterIndex = 1;
    bool FileDialog(ui::TFileDialogRequest& request) override {
        const bool ok = ui::TScriptedDialogs::FileDialog(request);
        if (ok) request.FilterIndex = FilterIndex;
        return ok;
    }
};

// Puts the scripted dialogs in place before a test body runs, so that no real dialog can block it,
// and takes them out again afterwards. The current printer is cleared as well, because a test may
// have set it to a QPrinter on its own stack and the global pointer would outlive that object.
class Preview : public ::testing::Test {
protected:
    Preview() { dialogs = std::make_shared<TScriptedExport>(); ui::SetDialogs(dialogs); }
    ~Preview() override {
        ui::SetDialogs(nullptr);
        report::SetCurrentPrinter(nullptr);
    }
    // Panel 0 holds the zoom percentage and panel 1 the page text.
    std::string Panel(TQRStandardPreview& w, int i) { return w.StatusPanels[i]->text().toStdString(); }
    // Sends the key straight to the preview widget, so the result does not depend on which widget
    // has the focus.
    void Key(TQRStandardPreview& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w.QRPreview, static_cast<Qt::Key>(key), modifiers);
    }

    apptest::THomeFolder home;
    std::shared_ptr<TScriptedExport> dialogs;
};

TEST_F(Preview, PageHandlerButtonsAndKeysMoveThroughThePages) {
    // With 42 rows to a page, four pages take 168 rows, and rows 169 and 170 open the fifth.
    TPagesReport r(170);  // 5 pages
    ASSERT_EQ(r.Store().PageCount(), 5);
    TQRStandardPreview w(nullptr, r.Store());
    EXPECT_EQ(w.windowTitle().toStdString(), "Register Report");
    EXPECT_EQ(w.QRPreview->PageNumber(), 1);
    EXPECT_TRUE(w.btnPrint->isEnabled());
    EXPECT_TRUE(w.btnExport->isEnabled());
    EXPECT_FALSE(w.btnPrior->isEnabled());
    EXPECT_TRUE(w.btnNext->isEnabled());
    EXPECT_EQ(Panel(w, 1), "Page 1 of 5");
    EXPECT_EQ(Panel(w, 0), std::to_string(w.QRPreview->Zoom()) + "%");
    // The print dialog is set up with the whole report as its range before anybody opens it.
    EXPECT_EQ(w.PrintDialog1.ToPage, 5);

    w.btnNext->click();
    EXPECT_EQ(Panel(w, 1), "Page 2 of 5");
    EXPECT_EQ(Panel(w, 0), "");  // the buttons clear the zoom panel
    EXPECT_TRUE(w.btnPrior->isEnabled());
    w.btnLast->click();
    EXPECT_EQ(w.QRPreview->PageNumber(), 5);
    EXPECT_FALSE(w.btnNext->isEnabled());
    w.btnPrior->click();
    EXPECT_EQ(w.QRPreview->PageNumber(), 4);
    w.btnFirst->click();
    EXPECT_EQ(w.QRPreview->PageNumber(), 1);

    // Each case starts from a page set directly, so it does not depend on the one before. Ctrl
    // with PageUp or PageDown jumps to the first or last page, but with Shift added the key moves
    // a single page: from 2 it goes to 3, not to 5. PageUp on page 1 and PageDown on page 5 stay
    // where they are.
    struct TCase { int key; Qt::KeyboardModifiers modifiers; int from, expected; };
    const TCase keys[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 1, 2},   {Qt::Key_PageUp, Qt::NoModifier, 2, 1},
        {Qt::Key_PageUp, Qt::NoModifier, 1, 1},     {Qt::Key_PageDown, Qt::ControlModifier, 2, 5},
        {Qt::Key_PageUp, Qt::ControlModifier, 4, 1}, {Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier, 2, 3},
        {Qt::Key_End, Qt::NoModifier, 1, 5},        {Qt::Key_Home, Qt::NoModifier, 5, 1},
        {Qt::Key_PageDown, Qt::NoModifier, 5, 5},
    };
    for (const TCase& c : keys) {
        w.QRPreview->SetPageNumber(c.from);
        Key(w, c.key, c.modifiers);
        EXPECT_EQ(w.QRPreview->PageNumber(), c.expected) << c.key << " from " << c.from;
        EXPECT_EQ(Panel(w, 1), "Page " + std::to_string(c.expected) + " of 5");
    }
    // Keys leave the buttons as they were.
    w.btnFirst->click();
    // A click on the Last button switched Next off above. End reaches the same page 5, yet Next
    // must stay on, which tells the two ways apart.
    Key(w, Qt::Key_End);
    EXPECT_TRUE(w.btnNext->isEnabled());
    // Arrows scroll by one step.
    w.resize(400, 300);
    // The scroll bar needs a laid-out window and a page larger than the view. So the window is
    // small, shown, zoomed to 200 percent, and the event loop runs after each change before the
    // range is used.
    w.show();
    QApplication::processEvents();
    w.QRPreview->SetZoom(200);
    QApplication::processEvents();
    QScrollBar* v = w.QRPreview->VertScrollBar();
    v->setValue(0);
    Key(w, Qt::Key_Down);
    EXPECT_EQ(v->value(), v->singleStep());
    Key(w, Qt::Key_Up);
    EXPECT_EQ(v->value(), 0);
}

// A single page is first and last at once, so both direction buttons are off and PageDown has
// nowhere to go.
TEST_F(Preview, AOnePageReportHasNoPageMoves) {
    TPagesReport r(3);
    TQRStandardPreview w(nullptr, r.Store());
    EXPECT_FALSE(w.btnPrior->isEnabled());
    EXPECT_FALSE(w.btnNext->isEnabled());
    Key(w, Qt::Key_PageDown);
    EXPECT_EQ(w.QRPreview->PageNumber(), 1);
    EXPECT_EQ(Panel(w, 1), "Page 1 of 1");
}

TEST_F(Preview, ZoomStepsByTenAndStopsAtTen) {
    TPagesReport r(3);
    TQRStandardPreview w(nullptr, r.Store());
    // From 20 one step down reaches 10. The second step would give 0, so the zoom has to stay at
    // 10 while the panel still shows it.
    w.QRPreview->SetZoom(20);
    w.btnZoomOut->click();
    EXPECT_EQ(w.QRPreview->Zoom(), 10);
    w.btnZoomOut->click();
    EXPECT_EQ(w.QRPreview->Zoom(), 10);
    EXPECT_EQ(Panel(w, 0), "10%");
    w.QRPreview->SetZoom(100);
    w.btnZoomIn->click();
    EXPECT_EQ(w.QRPreview->Zoom(), 110);
    EXPECT_EQ(Panel(w, 0), "110%");
    // Once zoomed by hand, a new size keeps the zoom.
    w.resize(700, 500);
    EXPECT_EQ(w.QRPreview->Zoom(), 110);
}

// The first window must open at 900 by 700, so no size may have been saved before. It lives in its
// own block, closed and destroyed before the second one is built and takes up 640 by 480.
TEST_F(Preview, TheWindowKeepsItsSize) {
    TPagesReport r(3);
    {
        TQRStandardPreview w(nullptr, r.Store());
        EXPECT_EQ(w.width(), 900);
        EXPECT_EQ(w.height(), 700);
        w.show();
        w.resize(640, 480);
        w.Close();
        EXPECT_TRUE(r.Store().PreviewClosed());
    }
    TQRStandardPreview again(nullptr, r.Store());
    EXPECT_EQ(again.width(), 640);
    EXPECT_EQ(again.height(), 480);
}

TEST_F(Preview, PrintsTheChosenPagesAndResetsItsDialog) {
    if (!HaveProgram("pdfinfo") || !HaveProgram("pdftotext")) GTEST_SKIP() << "pdfinfo or pdftotext missing";
    TPagesReport r(170);
    testsupport::TempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File("out.pdf")));
    // From here on printing goes to this PDF file. The printer has to live until the print is
    // done, and the fixture's destructor clears the pointer.
    report::SetCurrentPrinter(&printer);
    TQRStandardPreview w(nullptr, r.Store());
    // The last member of the answer is a hook that sees the request as the window filled it. It
    // first checks the offered range, 1 to 5, and then changes it as a user would to pages 2 and
    // 3.
    dialogs->Answers.push_back({ui::mrOk, 0, "", {}, ui::clBlack, [](ui::TPrintDialogRequest& q) {
                                    EXPECT_EQ(q.MinPage, 1);
                                    EXPECT_EQ(q.MaxPage, 5);
                                    EXPECT_EQ(q.FromPage, 1);
                                    EXPECT_EQ(q.ToPage, 5);
                                    q.FromPage = 2;
                                    q.ToPage = 3;
                                }});
    w.btnPrintClick();
    // After the print the range falls back to a single page, so neither the chosen 2 to 3 nor the
    // old maximum of 5 stays in the dialog.
    EXPECT_EQ(w.PrintDialog1.MaxPage, 1);
    EXPECT_EQ(w.PrintDialog1.ToPage, 1);
    auto info = RunCommand("pdfinfo " + ShellQuote(dir.File("out.pdf")));
    const auto pages = info.output.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info.output;
    // Skips the six characters of "Pages:", and stoi passes over the blanks that follow.
    EXPECT_EQ(std::stoi(info.output.substr(pages + 6)), 2) << info.output;
    auto text = RunCommand("pdftotext -layout " + ShellQuote(dir.File("out.pdf")) + " -");
    // Page 2 starts with row 43, page 4 with row 127.
    EXPECT_NE(text.output.find("Payee 43 "), std::string::npos);
    // Pages 2 and 3 hold rows 43 to 126. The first and last of these must be in the file, and
    // their neighbours 42 and 127 must not.
    EXPECT_NE(text.output.find("Payee 126 "), std::string::npos);
    EXPECT_EQ(text.output.find("Payee 42 "), std::string::npos);
    EXPECT_EQ(text.output.find("Payee 127 "), std::string::npos);
}

// Takes the system interpreter by its full path when it is there, otherwise whatever the search
// path offers. The result may still be missing, so the caller tests for it before running a
// command.
std::string Python() { return HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Each file type written by the window and read by an outside reader, which
// prints the texts it found; every type must show the report's rows.
TEST_F(Preview, ExportsToEachOfTheEightFileTypes) {
    TPagesReport r(50);  // 2 pages
    TQRStandardPreview w(nullptr, r.Store());
    testsupport::TempDir dir;
    // The index picks the file type in the dialog, and the reader is a shell command in which %f
    // stands for the written file.
    struct TCase { int index; const char* name; std::string reader; };
    const std::string py = Python() + " -c ";
    const TCase cases[] = {
        {1, "r.pdf", "pdftotext -layout %f -"},
        {2, "r.xml", "xmllint --noout --schema " + ShellQuote(REPORT_SCHEMA_FILE) + " %f && xmllint --xpath '//text' %f"},
        {3, "r.xls", py + ShellQuote("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\ns = b.sheet_by_index(0)\n"
                                     "print('\\n'.join(str(c.value) for r in range(s.nrows) for c in s.row(r)))") + " %f"},
        {4, "r.pdf.htm", py + ShellQuote("import sys, html.parser\nclass P(html.parser.HTMLParser):\n"
                                         "    def handle_data(self, d): print(d)\nP().feed(open(sys.argv[1], encoding='utf-8').read())") + " %f"},
        {5, "r.wmf", "wmf2svg -o %f.svg %f && cat %f.svg"},
        {6, "r.csv", py + ShellQuote("import sys, csv\nfor row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                                     "    print('|'.join(row))") + " %f"},
        {7, "r.txt", py + ShellQuote("import sys\nprint(open(sys.argv[1], encoding='utf-8').read())") + " %f"},
        {8, "r.rtf", py + ShellQuote("import sys, re\nt = open(sys.argv[1]).read()\nassert t.startswith('{\\\\rtf1')\n"
                                     "print(re.sub(r'\\\\[a-z]+-?\\d* ?|[{}]', '', t))") + " %f"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name);
        dialogs->AnswerText(file);
        // The file name and the type must both be set before the click, because the dialog is
        // answered during it.
        dialogs->FilterIndex = c.index;
        w.btnExportClick();
        const auto& request = dialogs->FileRequests.back();
        EXPECT_EQ(request.Title, "Export Report");
        EXPECT_EQ(request.DefaultExt, "pdf");
        EXPECT_TRUE(request.OverwritePrompt);
        EXPECT_EQ(request.Filter, TQRStandardPreview::ExportFilterText);
        std::string command = c.reader;
        // Replaces each %f by the quoted path. In the metafile command %f.svg becomes the quoted
        // path followed by .svg, which the shell joins into one name.
        for (size_t at; (at = command.find("%f")) != std::string::npos;) command.replace(at, 2, ShellQuote(file));
        // Looking for the program would find just the interpreter, so the module is tested by
        // importing it. A missing reader skips the reading back alone: the export has run and its
        // dialog request has been checked by then.
        if (command.find("xlrd") != std::string::npos &&
            RunCommand(Python() + " -c 'import xlrd'").exitCode != 0) continue;
        const std::string tool = command.substr(0, command.find(' '));
        if (!HaveProgram(tool)) continue;
        // The command holds && and > signs, so it goes as one quoted argument to a shell of its
        // own.
        auto out = RunCommand("sh -c " + ShellQuote(command));
        ASSERT_EQ(out.exitCode, 0) << out.output;
        EXPECT_NE(out.output.find("Payee 1"), std::string::npos) << out.output.substr(0, 400);
        EXPECT_NE(out.output.find("10.25"), std::string::npos);
        // Row 50 is on page 2 and has the amount 10.25 + 49 = 59.25. The metafile type, index 5,
        // has that page in a second file, checked after the loop.
        if (c.index != 5) {  // page 2 is in the same file
            EXPECT_NE(out.output.find("Payee 50"), std::string::npos);
            EXPECT_NE(out.output.find("59.25"), std::string::npos);
        }
    }
    // The fourth type writes HTML whatever the name says.
    const auto bytes = testsupport::ReadFileBytes(dir.File("r.pdf.htm"));
    // A PDF file would start with these characters. The name contains .pdf on purpose, so the
    // check shows that the chosen type decides and not the name.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5).find("%PDF"), std::string::npos);
    // A second metafile holds page 2.
    EXPECT_FALSE(testsupport::ReadFileBytes(report::TQRWMFFilter::PageFileName(dir.File("r.wmf"), 2)).empty());
}

}  // namespace
}  // namespace penwick::outputtest
