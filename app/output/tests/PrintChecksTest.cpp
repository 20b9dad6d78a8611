// The check printing dialog on a fixture register: the list, the filters, the
// marks, the limiting of the template query and check runs through the
// preview window, read back from PDF by pdftotext.
#include <gtest/gtest.h>

#include "app/rules/StockTemplates.h"
#include "app/output/CheckRestriction.h"
#include "app/output/NumWords.h"
#include "app/output/StockCheckTemplates.h"
#include "app/output/tests/CheckFixture.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/report/TemplateStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"
#include "app/rules/Settings.h"
#include <sstream>

#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QComboBox>

namespace penwick::outputtest {
namespace {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// The -layout option keeps texts that share a line on the page on one line of output, and the
// tests below search line by line for that reason. A failed run is reported here, but its output
// is still returned, so the caller's own checks go on.
std::string PdfText(const std::string& pdf) {
    auto r = RunCommand("pdftotext -layout " + ShellQuote(pdf) + " -");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// The template query is limited by position, not by parsing: the new lines go in after the fifth
// line and the rest moves down. With three keys the first leads and the other two follow in
// reverse, A, C, B. The bracket that closes the whole condition gets a line of its own. A quote
// inside a key is doubled, so O'K stays one SQL literal.
TEST(CheckRestriction, InsertsTheKeysAsTheListOrdersThem) {
    const std::vector<std::string> base = {"l0", "l1", "l2", "l3", "l4", "tail1", "tail2"};
    struct TCase { std::vector<std::string> keys; std::vector<std::string> inserted; };
    const TCase cases[] = {
        {{"A"}, {"WHERE ((Register.RegisterID = 'A')", ")"}},
        {{"A", "B"}, {"WHERE ((Register.RegisterID = 'A')", "OR (Register.RegisterID = 'B')", ")"}},
        {{"A", "B", "C"},
         {"WHERE ((Register.RegisterID = 'A')", "OR (Register.RegisterID = 'C')", "OR (Register.RegisterID = 'B')", ")"}},
        {{"O'K"}, {"WHERE ((Register.RegisterID = 'O''K')", ")"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> sql = base;
        RestrictCheckQuery(sql, c.keys);
        // Builds the expected query from the untouched first five lines, the inserted ones and the
        // two tail lines, so a shift of the insert position fails each row.
        std::vector<std::string> expected(base.begin(), base.begin() + 5);
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.insert(expected.end(), {"tail1", "tail2"});
        EXPECT_EQ(sql, expected);
    }
    // A query too short for the layout is refused and left as it was.
    std::vector<std::string> shortQuery = {"SELECT * FROM Register", "ORDER BY CheckNo"};
    EXPECT_THROW(RestrictCheckQuery(shortQuery, {"A"}), rtl::Exception);
    EXPECT_EQ(shortQuery.size(), 2u);
}

// Adds nothing to TCheckTest; it gives these tests their own suite name, and gtest builds a fresh
// fixture object for each of them.
class PrintChecks : public TCheckTest {};

TEST_F(PrintChecks, ANewDataFolderBringsTheStockTemplates) {
    // Check is a reserved word in SQL, so the table and the column stand in double quotes. The
    // sort order fixes which row each index below means.
    auto rows = SelectSql(data.PWDB, "SELECT CheckName, \"Check\" FROM \"check\" ORDER BY CheckName");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0][0], "Business 3 Per Pg Laser");
    EXPECT_EQ(*rows[1][0], "Business Check Middle");
    EXPECT_EQ(*rows[2][0], "Personal Check Top 2 Stubs");
    for (const auto& row : rows) {
        report::TReportTemplate t;
        std::string error;
        ASSERT_TRUE(report::DecodeTemplate(*row[1], t, &error)) << error;
        ASSERT_NE(t.FindDataSet("Data"), nullptr);
        // The restriction counts lines, so each shipped template must carry the stock query line
        // for line.
        EXPECT_EQ(t.FindDataSet("Data")->SQL, StockCheckQuery());
    }
    // The shipped files are what the code makes (run check_templates after a change).
    const auto made = MakeStockCheckTemplates();
    // Compares the stored templates with freshly made ones byte for byte. A name the code no
    // longer makes leaves found at false, so a renamed template fails as well as a changed one.
    for (const auto& [name, bytes] : StockTemplates()) {
        bool found = false;
        for (const auto& [madeName, madeBytes] : made)
            if (madeName == name) found = madeBytes == bytes;
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(PrintChecks, ListsTheChecksOfTheOpenFileAndFiltersThem) {
    // The later check is entered first, so a list in order of entry would fail the expectation
    // below. The true at the end marks it as printed already, which gives each of the two filters
    // exactly one check to show.
    const std::string c12 = AddCheck(12, "2024-03-02", "20", "Gas Co", "", true);
    const std::string c10 = AddCheck(10, "2024-03-01", "12.50", "Water Board");
    AddCheck(0, "2024-03-03", "5", "No Number");                                         // no check number
    AddCheck(11, "2024-03-04", "7", "Void One", "", false, PayTypeID("Void"));           // not a check
    const std::string other = AddFile(user, "Savings");
    ExecSql(data.PWDB, "UPDATE \"register\" SET FileID = FileID");  // nothing of the other file
    (void)other;
    TfrmPrintChecks dialog(host);
    // Unprinted is the default filter; the saved setting 0 shows all.
    EXPECT_TRUE(dialog.rbAll->isChecked());
    EXPECT_EQ(ListedKeys(dialog), (std::vector<std::string>{c10, c12}));
    dialog.rbUnprinted->click();
    EXPECT_EQ(ListedKeys(dialog), (std::vector<std::string>{c10}));
    dialog.rbPrinted->click();
    EXPECT_EQ(ListedKeys(dialog), (std::vector<std::string>{c12}));
    EXPECT_EQ(dialog.cbTemplate->currentText().toStdString(), "Business 3 Per Pg Laser");
}

TEST_F(PrintChecks, SettingsChooseTheFilterAndTemplate) {
    AddCheck(1, "2024-03-01", "1", "A");
    // The member pointer lets a row name its radio button before any dialog exists; it is applied
    // to the new dialog of each pass.
    struct TCase { int stored; QRadioButton* TfrmPrintChecks::*expected; };
    // 0, 1 and 2 stand for All, Unprinted and Printed. 5 is none of them and must fall back to
    // Unprinted.
    const TCase cases[] = {{0, &TfrmPrintChecks::rbAll}, {1, &TfrmPrintChecks::rbUnprinted},
                           {2, &TfrmPrintChecks::rbPrinted}, {5, &TfrmPrintChecks::rbUnprinted}};
    for (const TCase& c : cases) {
        {
            // The store gets its own block, so it is gone before the dialog is built and reads the
            // settings.
            auto store = OpenSettingsStore();
            store->WriteInteger("General", "PrintChecksFilter", c.stored);
            store->WriteString("General", "Template", "Business Check Middle");
        }
        TfrmPrintChecks dialog(host);
        EXPECT_TRUE((dialog.*c.expected)->isChecked()) << c.stored;
        EXPECT_EQ(dialog.cbTemplate->currentText().toStdString(), "Business Check Middle");
        // The table must stand on the record the combo box shows, since later tests choose the
        // template for a run by moving this table.
        EXPECT_EQ(dialog.tblCheck.FieldByName("CheckName")->AsString(), "Business Check Middle");
    }
    // Closing writes what is shown.
    {
        TfrmPrintChecks dialog(host);
        dialog.rbPrinted->click();
        // Even leaving through reject saves the filter. The block then ends the dialog before the
        // setting is read back.
        dialog.reject();
    }
    // The default of -1 is no filter number, so an entry that was never written cannot pass for a
    // saved one.
    EXPECT_EQ(OpenSettingsStore()->ReadInteger("General", "PrintChecksFilter", -1), 2);
}

TEST_F(PrintChecks, MarkCommandsAndSelectAll) {
    const std::string a = AddCheck(1, "2024-03-01", "1", "A");
    const std::string b = AddCheck(2, "2024-03-02", "2", "B");
    TfrmPrintChecks dialog(host);
    dialog.rbUnprinted->click();
    // The mark commands work on the ticked rows, so everything is ticked first.
    dialog.MarkAllSelected1Click();
    dialog.miMarkPrintedClick();
    EXPECT_TRUE(Printed(a));
    EXPECT_TRUE(Printed(b));
    EXPECT_TRUE(ListedKeys(dialog).empty());  // they moved to Printed
    dialog.rbPrinted->click();
    ASSERT_EQ(ListedKeys(dialog).size(), 2u);
    for (dialog.PrintChecks.First(); !dialog.PrintChecks.Eof(); dialog.PrintChecks.Next())
        EXPECT_FALSE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());  // the refill cleared the ticks
    // Ticks b alone; a must stay printed, which shows that the command leaves rows without a tick
    // as they are.
    Tick(dialog, {b});
    dialog.miMarkUnprintedClick();
    EXPECT_TRUE(Printed(a));
    EXPECT_FALSE(Printed(b));
    // Ctrl-click toggles the current row only with exactly Ctrl.
    dialog.rbAll->click();
    // The mouse handler is given a button and modifiers but no position, so it acts on the current
    // row, and that row has to be set first.
    dialog.PrintChecks.Locate("RegisterID", rtl::Variant(a), {});
    dialog.gridPrintChecksMouseDown(Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_FALSE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());
    dialog.gridPrintChecksMouseDown(Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());
}

TEST_F(PrintChecks, PreviewWithoutTicksShowsTheMessage) {
    AddCheck(1, "2024-03-01", "1", "A");
    TfrmPrintChecks dialog(host);
    dialog.btnPrintClick();
    // Must be an ASSERT: the next line reads the first box, which does not exist if no message was
    // shown.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, NoChecksSelectedText);
    EXPECT_EQ(previews.Shown, 0);
}

// Keys A, B, C in list order: the query holds them as the restriction puts them,
// and nothing is marked while the preview shows or after it closed unprinted.
TEST_F(PrintChecks, APreviewLimitsTheQueryAndMarksNothing) {
    const std::string a = AddCheck(101, "2024-03-01", "12.50", "Alpha");
    const std::string b = AddCheck(102, "2024-03-02", "20", "Beta");
    const std::string c = AddCheck(103, "2024-03-03", "30", "Gamma");
    const std::string printed = AddCheck(104, "2024-03-04", "40", "Delta", "", true);
    TfrmPrintChecks dialog(host);
    // The tests here that reach a preview point this global at their own dialog before they start
    // the run.
    frmPrintChecks = &dialog;
    dialog.rbAll->click();
    Tick(dialog, {a, b, c, printed});
    // The fourth check keeps its tick but is filtered out of the list. It must not get into the
    // query, so the run follows what is ticked and visible.
    dialog.rbUnprinted->click();  // hides the ticked printed check
    std::vector<std::string> sql;
    int pages = 0;
    // The query and the page count are picked up while the preview is open, and checked after the
    // run has returned.
    previews.OnShown = [&](TQRStandardPreview& w) {
        sql = dialog.ReportPrinterDialog1.Query("Data")->SQL();
        pages = w.FQRPrinter.PageCount();
        EXPECT_FALSE(Printed(a));
    };
    // Country 1 with language 9 gives English words and dollars. The setting is global, so it is
    // made before the run that prints the words.
    GlobalNumWords.SelectLocale(1, 9);
    dialog.btnPrintClick();
    ASSERT_EQ(previews.Shown, 1);
    // The stock query has seven lines. Three checks add three conditions and one closing bracket,
    // which makes 11, with the added lines at index 5 to 8.
    ASSERT_EQ(sql.size(), 11u);
    EXPECT_EQ(sql[5], "WHERE ((Register.RegisterID = " + SqlQuoted(a) + ")");
    EXPECT_EQ(sql[6], "OR (Register.RegisterID = " + SqlQuoted(c) + ")");
    EXPECT_EQ(sql[7], "OR (Register.RegisterID = " + SqlQuoted(b) + ")");
    EXPECT_EQ(sql[8], ")");
    EXPECT_EQ(pages, 1);  // three checks on one page
    for (const auto& id : {a, b, c}) EXPECT_FALSE(Printed(id));
    // The list still shows them unprinted, with their ticks.
    EXPECT_EQ(ListedKeys(dialog), (std::vector<std::string>{a, b, c}));
    // Nothing was printed, so the list was not refilled and the tick is still there for another
    // try.
    ASSERT_TRUE(dialog.PrintChecks.Locate("RegisterID", rtl::Variant(a), {}));
    EXPECT_TRUE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());
}

// Skip Check 3 on the three-per-page template puts the first check in the
// third place; printing page 2 of the run marks only the checks on page 2.
TEST_F(PrintChecks, PrintingAPageRangeMarksTheChecksOfThosePages) {
    std::vector<std::string> ids;
    // Five unprinted checks, numbered 200 to 204 and dated one day apart, so their order in the
    // list is the order of ids.
    for (int i = 0; i < 5; ++i) ids.push_back(AddCheck(200 + i, "2024-04-0" + std::to_string(i + 1), "10", "Payee " + std::to_string(i)));
    TfrmPrintChecks dialog(host);
    frmPrintChecks = &dialog;
    dialog.rbUnprinted->click();
    dialog.MarkAllSelected1Click();
    // Starting at the third place leaves two places of page 1 empty. Two empty places and five
    // checks fill seven places, which makes pages of 1, 3 and 1 checks.
    dialog.spnSkipCheck->setValue(3);
    testsupport::TempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File("printed.pdf")));
    report::SetCurrentPrinter(&printer);
    // The dialog offers all three pages and the answer narrows the print to page 2, the page with
    // ids 1 to 3.
    dialogs->Answers.push_back({ui::mrOk, 0, "", {}, ui::clBlack, [](ui::TPrintDialogRequest& r) {
                                    EXPECT_EQ(r.FromPage, 1);
                                    EXPECT_EQ(r.MaxPage, 3);
                                    r.FromPage = r.ToPage = 2;
                                }});
    std::map<int, std::vector<std::string>> pages;
    // Runs while the preview is open, where a user would press Print. The page map is copied here
    // and compared after the run.
    previews.OnShown = [&](TQRStandardPreview& w) {
        pages = dialog.RunPages();
        EXPECT_EQ(w.FQRPrinter.PageCount(), 3);  // 1 + 3 + 1 checks
        w.btnPrintClick();
        // The print dialog is reset afterwards.
        EXPECT_EQ(w.PrintDialog1.Copies, 1);
        EXPECT_EQ(w.PrintDialog1.FromPage, 1);
        EXPECT_EQ(w.PrintDialog1.ToPage, 1);
    };
    GlobalNumWords.SelectLocale(1, 9);
    dialog.btnPrintClick();
    ASSERT_EQ(previews.Shown, 1);
    EXPECT_EQ(pages[1], (std::vector<std::string>{ids[0]}));
    EXPECT_EQ(pages[2], (std::vector<std::string>{ids[1], ids[2], ids[3]}));
    EXPECT_EQ(pages[3], (std::vector<std::string>{ids[4]}));
    // The marks must follow the printed range: ids 1 to 3 were on page 2, while the first and the
    // last check stay unprinted and can be run again.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Printed(ids[i]), i >= 1 && i <= 3) << i;
    // The list was refilled: the printed ones left the Unprinted view, no ticks remain.
    EXPECT_EQ(ListedKeys(dialog), (std::vector<std::string>{ids[0], ids[4]}));
    for (dialog.PrintChecks.First(); !dialog.PrintChecks.Eof(); dialog.PrintChecks.Next())
        EXPECT_FALSE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());
    if (HaveProgram("pdftotext")) {
        // The file confirms the same from the other side: payees of page 2 are in it, and those of
        // pages 1 and 3 are not.
        const std::string text = PdfText(dir.File("printed.pdf"));
        EXPECT_NE(text.find("Payee 1"), std::string::npos) << text;
        EXPECT_NE(text.find("Payee 3"), std::string::npos);
        EXPECT_EQ(text.find("Payee 0"), std::string::npos);
        EXPECT_EQ(text.find("Payee 4"), std::string::npos);
    }
}

TEST_F(PrintChecks, CancellingThePrintDialogPrintsAndMarksNothing) {
    const std::string a = AddCheck(1, "2024-03-01", "1", "A");
    TfrmPrintChecks dialog(host);
    frmPrintChecks = &dialog;
    Tick(dialog, {a});
    // Queues the answer in advance; the print dialog takes it when the preview's Print button is
    // clicked below.
    dialogs->Answer(ui::mrCancel);
    previews.OnShown = [&](TQRStandardPreview& w) {
        w.btnPrintClick();
        // The dialog goes back to its starting values after a cancel too, not just after a print.
        EXPECT_EQ(w.PrintDialog1.Copies, 1);
        EXPECT_EQ(w.PrintDialog1.MaxPage, 1);
        EXPECT_FALSE(w.PrintDialog1.Collate);
    };
    GlobalNumWords.SelectLocale(1, 9);
    dialog.btnPrintClick();
    EXPECT_FALSE(Printed(a));
}

// A template whose query does not have the layout is refused with a clear
// message before anything runs; nothing is marked.
TEST_F(PrintChecks, ATemplateQueryWithoutTheLayoutIsRefused) {
    const std::string a = AddCheck(1, "2024-03-01", "1", "A");
    report::TReportTemplate t;
    ASSERT_TRUE(report::DecodeTemplate(StockTemplates()[0].second, t));
    struct TCase { std::vector<std::string> sql; };
    // Three ways to miss the layout. The first query is a single line. The second has the full
    // seven lines but a WHERE of its own, so a second one would be added behind it. The third has
    // seven lines as well but is no SELECT.
    const TCase cases[] = {
        {{"SELECT Register.RegisterID, Register.Amount FROM Register"}},
        {{"SELECT Register.RegisterID, Register.Amount", "FROM Register", "WHERE Register.Amount > 0", "", "",
          "ORDER BY Register.CheckNo,", "Register.RegisterID"}},
        {{"DELETE FROM Register", "", "", "", "", "", ""}},
    };
    for (const TCase& c : cases) {
        t.FindDataSet("Data")->SQL = c.sql;
        // The changed template is stored before the dialog is built, so that the dialog finds it
        // when it loads its templates.
        SetTemplateStreams(report::EncodeTemplate(t));
        TfrmPrintChecks dialog(host);
        Tick(dialog, {a});
        std::string error;
        ui::Application().OnException = [&](const std::string& message) { error = message; };
        // The refusal comes as an exception. Guard hands it to OnException, as it would for a
        // click in the running program, and the test keeps the message.
        ui::Guard([&] { dialog.btnPrintClick(); });
        // The handler holds a reference to the local error string, so it must be removed before
        // that string goes out of scope.
        ui::Application().OnException = nullptr;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(previews.Shown, 0);
        EXPECT_FALSE(Printed(a));
    }
    // The check is still in the register, so the DELETE in the third case never ran.
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT COUNT(*) FROM \"register\"")[0][0], "1");
}

// One check run per language exported to PDF: pdftotext shows payee, date,
// amount and the amount in words at their places; exporting marks the run.
std::string Squeezed(const std::string& text) {
    // Shrinks each run of blanks to one: a blank is copied unless the last copied character is a
    // blank too. Line breaks and other characters pass through. The empty test guards back(),
    // which needs at least one character.
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

TEST_F(PrintChecks, ACheckRunInEachLanguageExportsToPdf) {
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    struct TCase { int country, language; const char* expectedStart; };
    // Pairs of country and language. The first row has its words spelled out; for the others
    // nullptr means that the PDF is compared with what the words object itself returns for the
    // amount.
    const TCase cases[] = {{1, 9, "Twelve Dollars and Fifty Cents"}, {49, 7, nullptr}, {34, 10, nullptr},
                           {33, 12, nullptr},                        {39, 16, nullptr}, {90, 31, nullptr}};
    testsupport::TempDir dir;
    int n = 0;
    for (const TCase& c : cases) {
        const std::string id = AddCheck(300 + n, "2024-05-06", "12.50", "Payee Number " + std::to_string(n), "Rent");
        TfrmPrintChecks dialog(host);
        frmPrintChecks = &dialog;
        // Each pass leaves its check marked as printed, so the Unprinted view holds just the new
        // one.
        dialog.rbUnprinted->click();
        Tick(dialog, {id});
        GlobalNumWords.SelectLocale(c.country, c.language);
        // The engine keeps 8-bit text; a Turkish installation runs on the
        // Turkish code page, which holds the letters of the Turkish words.
        os::SetAnsiCodePage(c.country == 90 ? "windows-1254" : "windows-1252");
        // Taken after the locale and the code page are set, from the same global object the run
        // uses, so it is the text the PDF should hold.
        const std::string words = GlobalNumWords.EMoney(12.5);
        if (c.expectedStart) {
            EXPECT_EQ(words, c.expectedStart);
        }
        const std::string pdf = dir.File("run" + std::to_string(n) + ".pdf");
        dialogs->AnswerText(pdf);
        // Index 1 chooses the PDF type in the save dialog.
        dialogs->FilterIndexes.push_back(1);
        // Before the export the check is still unprinted, and after the run it is marked: an
        // export counts as a print.
        previews.OnShown = [&](TQRStandardPreview& w) {
            EXPECT_FALSE(Printed(id));
            w.btnExportClick();
        };
        dialog.btnPrintClick();
        EXPECT_TRUE(Printed(id));
        const std::string text = PdfText(pdf);
        std::string payeeLine, wordsLine;
        std::istringstream lines(text);
        // Finds the payee and the words by their text, wherever the template puts them. If nothing
        // matches, the line stays empty and the expectations below fail with the whole text.
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Payee Number " + std::to_string(n)) != std::string::npos) payeeLine = line;
            // The layout reader may widen or narrow a run of blanks.
            if (Squeezed(line).find(Squeezed(words)) != std::string::npos) wordsLine = line;
        }
        EXPECT_NE(payeeLine.find("Pay to the Order of"), std::string::npos) << text;
        // The amount must be on the payee's line, written in the money format of the current
        // settings.
        EXPECT_NE(payeeLine.find(rtl::Format("%m", {rtl::Variant(12.5)})), std::string::npos) << payeeLine;
        EXPECT_NE(wordsLine.find("* * *"), std::string::npos) << words << "\n" << text;
        EXPECT_NE(text.find(rtl::FormatDateTime(rtl::GetFormatSettings().ShortDateFormat, rtl::EncodeDate(2024, 5, 6),
                                                rtl::GetFormatSettings())),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Rent"), std::string::npos);
        ++n;
    }
    // The locale and the code page are shared by the whole process, so they are put back for the
    // tests that follow.
    GlobalNumWords.SelectLocale(1, 9);
    os::SetAnsiCodePage("windows-1252");
}

// The words of the largest amount a check can carry (and of the smallest) are
// printed whole on every stock template: a words line cut short would read as
// another amount ("... Dollars and Nine").
TEST_F(PrintChecks, TheAmountInWordsIsPrintedWholeOnEachStockTemplate) {
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    GlobalNumWords.SelectLocale(1, 9);
    // The longest words test the room on the line. The zero amount covers the other end and must
    // not be dropped from the run.
    const std::string big = AddCheck(501, "2024-02-29", "999999999.99", "Big Payee");
    const std::string zero = AddCheck(502, "2024-02-29", "0.00", "Zero Payee");
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& [name, bytes] : MakeStockCheckTemplates()) {
        TfrmPrintChecks dialog(host);
        frmPrintChecks = &dialog;
        // Each pass exports both checks and so marks them printed. With the Unprinted view the
        // second template would find nothing to tick.
        dialog.rbAll->click();
        // Moving the table to a record chooses the template for this run.
        ASSERT_TRUE(dialog.tblCheck.Locate("CheckName", rtl::Variant(name), {})) << name;
        Tick(dialog, {big, zero});
        const std::string pdf = dir.File("whole" + std::to_string(n++) + ".pdf");
        dialogs->AnswerText(pdf);
        dialogs->FilterIndexes.push_back(1);
        previews.OnShown = [&](TQRStandardPreview& w) { w.btnExportClick(); };
        dialog.btnPrintClick();
        std::string text = PdfText(pdf);
        // Long words may wrap onto a second line. Turning line breaks into blanks and then
        // squeezing the blanks lets the wrapped text match the unbroken words.
        for (char& c : text)
            if (c == '\n') c = ' ';
        text = Squeezed(text);
        for (double amount : {999999999.99, 0.0}) {
            const std::string words = Squeezed(GlobalNumWords.EMoney(amount));
            // The asterisk that fills the line must follow the last word directly. Without it a
            // text cut at the end of a longer phrase could still match.
            EXPECT_NE(text.find(words + "*"), std::string::npos) << name << ": " << words << "\n" << text;
        }
    }
}

// On every stock template the asterisks after the words fill the words line
// and stop there (no row of asterisks under the words), and nothing is drawn
// around the check.
TEST_F(PrintChecks, StockChecksFillTheWordsLineAndDrawNoFrame) {
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    GlobalNumWords.SelectLocale(1, 9);
    const std::string a = AddCheck(601, "2024-02-29", "125.50", "First Payee");
    const std::string b = AddCheck(602, "2024-02-29", "1234.56", "Second Payee");
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& [name, bytes] : MakeStockCheckTemplates()) {
        TfrmPrintChecks dialog(host);
        frmPrintChecks = &dialog;
        ASSERT_TRUE(dialog.tblCheck.Locate("CheckName", rtl::Variant(name), {})) << name;
        Tick(dialog, {a, b});
        const std::string pdf = dir.File("fill" + std::to_string(n++) + ".pdf");
        dialogs->AnswerText(pdf);
        dialogs->FilterIndexes.push_back(1);
        // Counts the dotted shapes among the drawn items of the pages; these would be a frame
        // around the check. It is done on the items in the preview, since the text read from the
        // PDF shows no lines.
        int dotted = 0;
        previews.OnShown = [&](TQRStandardPreview& w) {
            for (const auto& page : w.FQRPrinter.Pages())
                for (const auto& item : page.Items)
                    if (item.Kind == report::TItemKind::Shape && item.Pen.Style == report::TPenStyle::psDot) ++dotted;
            w.btnExportClick();
        };
        dialog.btnPrintClick();
        EXPECT_EQ(dotted, 0) << name;
        std::istringstream lines(PdfText(pdf));
        int wordLines = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Dollars and") != std::string::npos) {
                ++wordLines;
                // The fill has to begin right behind the words, on the same line.
                EXPECT_NE(line.find("Cents* * *"), std::string::npos) << name << ": " << line;
            }
            if (line.find('*') != std::string::npos) {
                // A line with an asterisk must also hold something else. Blanks do not count, nor
                // does the form feed that pdftotext writes between pages.
                EXPECT_NE(line.find_first_not_of("* \f"), std::string::npos) << name << ": a line of asterisks alone";
            }
        }
        // One line of words for each of the two checks. Without this count the loop would also
        // pass if no words were found at all.
        EXPECT_EQ(wordLines, 2) << name;
    }
}

}  // namespace
}  // namespace penwick::outputtest
