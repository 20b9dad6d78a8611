// A check run and a register report printed from the preview window through a
// real print system: the test starts cupsd of its own with a PDF queue, a
// second process of this program prints through Qt's print dialog with its
// default range ("All pages") onto that queue, and the PDF files that arrive
// are read back with pdftotext.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QPrintDialog>

#include "app/output/NumWords.h"
#include "app/output/RegisterReports.h"
#include "app/output/tests/CheckFixture.h"
#include "platform/ui/Printers.h"
#include "platform/ui/QtDialogs.h"
#include "tests/support/CupsServer.h"

namespace penwick::outputtest {
namespace {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// Accepts the next print dialog as the user would with its defaults.
void AcceptNextPrintDialog() {
    WhenModal<QPrintDialog>([](QPrintDialog& d) { d.accept(); });
}

class CupsChild : public TCheckTest {};

// Runs only in the second process, which the test below starts with the
// print system's socket and queue in its environment.
TEST_F(CupsChild, DISABLED_PrintsAChecksRunAndAReport) {
    const char* queue = std::getenv("PENWICK_TEST_QUEUE");
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(ui::Printers().SelectPrinter(queue)) << "the queue is not listed";
    ui::SetDialogs(std::make_shared<ui::TQtDialogs>());
    const std::string a = AddCheck(501, "2024-05-01", "125.50", "Harriet Quill");
    const std::string b = AddCheck(502, "2024-05-02", "1234.56", "Ignatius Vole");
    TfrmPrintChecks dialog(host);
    frmPrintChecks = &dialog;
    Tick(dialog, {a, b});
    int printed = 0;
    previews.OnShown = [&](TQRStandardPreview& w) {
        AcceptNextPrintDialog();
        w.btnPrintClick();
        ++printed;
    };
    GlobalNumWords.SelectLocale(1, 9);
    dialog.btnPrintClick();
    ASSERT_EQ(printed, 1);
    EXPECT_TRUE(Printed(a));
    EXPECT_TRUE(Printed(b));
    frmPrintChecks = nullptr;

    TRegisterReport report(TRegisterReportKind::CheckbookRegister, host);
    report.PrepareCheckbook({});
    ASSERT_TRUE(report.Preview());
    EXPECT_EQ(printed, 2);
}

// A queue that does not accept jobs: the print from the preview raises and
// the check dialog's list is not refilled (the tick stays).
TEST_F(CupsChild, DISABLED_PrintsOntoARejectingQueue) {
    const char* queue = std::getenv("PENWICK_TEST_QUEUE");
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(ui::Printers().SelectPrinter(queue)) << "the queue is not listed";
    ui::SetDialogs(std::make_shared<ui::TQtDialogs>());
    const std::string a = AddCheck(601, "2024-06-01", "10.00", "Refused Payee");
    TfrmPrintChecks dialog(host);
    frmPrintChecks = &dialog;
    Tick(dialog, {a});
    std::string error;
    previews.OnShown = [&](TQRStandardPreview& w) {
        AcceptNextPrintDialog();
        try {
            w.btnPrintClick();
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    GlobalNumWords.SelectLocale(1, 9);
    dialog.btnPrintClick();
    EXPECT_NE(error.find("did not take the print job"), std::string::npos) << error;
    dialog.PrintChecks.First();
    EXPECT_TRUE(dialog.PrintChecks.FieldByName("Select")->AsBoolean());
    frmPrintChecks = nullptr;
}

TEST(CupsPrinting, AQueueThatRejectsJobsIsAFailedPrint) {
    testsupport::TCupsServer cups;
    if (!cups.Start()) GTEST_SKIP() << cups.Reason();
    const auto rejected = RunCommand("CUPS_SERVER=" + ShellQuote(cups.Socket()) + " cupsreject " + cups.QueueName() + " 2>&1", 60);
    ASSERT_EQ(rejected.exitCode, 0) << rejected.output;
    const auto child = testsupport::RunSelf("CupsChild.DISABLED_PrintsOntoARejectingQueue",
                                            {{"CUPS_SERVER", cups.Socket()},
                                             {"PENWICK_TEST_QUEUE", cups.QueueName()},
                                             {"QT_QPA_PLATFORM", "offscreen"}},
                                            300);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    ASSERT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    EXPECT_TRUE(cups.Pdfs().empty());
}

TEST(CupsPrinting, AChecksRunAndAReportComeOutOfAPdfQueue) {
    if (!HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    testsupport::TCupsServer cups;
    if (!cups.Start()) GTEST_SKIP() << cups.Reason();
    const auto child = testsupport::RunSelf("CupsChild.DISABLED_PrintsAChecksRunAndAReport",
                                            {{"CUPS_SERVER", cups.Socket()},
                                             {"PENWICK_TEST_QUEUE", cups.QueueName()},
                                             {"QT_QPA_PLATFORM", "offscreen"}},
                                            300);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    ASSERT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    const auto pdfs = cups.WaitForPdfs(2, 120);
    ASSERT_EQ(pdfs.size(), 2u) << cups.ErrorLog();
    std::string all;
    for (const auto& pdf : pdfs) {
        const auto text = RunCommand("pdftotext -layout " + ShellQuote(pdf) + " -");
        EXPECT_EQ(text.exitCode, 0) << text.output;
        all += text.output;
    }
    for (const char* expected : {"Harriet Quill", "Ignatius Vole", "One Hundred and Twenty Five Dollars and Fifty Cents",
                                 "Checkbook Register Report", "1,234.56"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
}

}  // namespace
}  // namespace penwick::outputtest
