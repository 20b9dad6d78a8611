// output_shots <folder>: makes a register with a few checks in a scratch home
// under the folder, runs the check printing dialog on every stock template
// (and on the three-per-page one moved to A4) in the six languages of the
// amount in words, and the nine register reports; for each run it writes the
// preview window as a PNG, the run exported to PDF, and its first page turned
// into a PNG by pdftoppm, so that a person can look at the checks and reports.
// It also shows the check printing dialog and the template editor.
// Runs without a display (the offscreen platform unless one is set).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QRadioButton>

#include "app/rules/AppSql.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/output/NumWords.h"
#include "app/output/PrintChecks.h"
#include "app/output/QRStandardPreview.h"
#include "app/output/RegisterReports.h"
#include "app/output/ReportDesignerForm.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/DateTimeFormat.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarryQuery.h"
#include "engine/components/QuarrySession.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/TemplateStream.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"

namespace {

using namespace penwick;

// The least host on which the check dialog and the reports can run: it has no window and no
// register query, and the notifications do nothing. It keeps only a reference, so the data must
// outlive it.
class THost : public IRegisterHost {
public:
    explicit THost(TRegisterData& data) : data_(data) {}
    TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    // The two balances come from the same rule over the current file and differ only in the last
    // argument.
    rtl::Currency CalcActualBalance() override { return FileBalance(data_.PWDB, data_.FileID(), false); }
    rtl::Currency CalcBankBalance() override { return FileBalance(data_.PWDB, data_.FileID(), true); }
    void UpdateCaption() override {}
    void StopTimer() override {}
    void StartTimer() override {}
    quarry::TQuarryQuery* RegisterQuery() override { return nullptr; }
    void ApplySortOrder(const std::string&) override {}

private:
    TRegisterData& data_;
};

// The shell takes everything between single quotes literally, except a single quote itself. That
// one is written by closing the quotes, adding an escaped quote and opening them again: it's
// becomes 'it'\''s'. Needed because the folder comes from the command line.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Grabs the preview window and exports the run to PDF.
class TShotPreviews : public report::TQRPreviewInterface {
public:
    // The path without an extension from which the names of the picture and the PDF are made. It
    // must be set before each run, or the run overwrites the files of the one before.
    std::string Stem;
    // Must be the same object that is installed with ui::SetDialogs, since the answer queued here
    // is the one the export has to find.
    std::shared_ptr<ui::TScriptedDialogs> Dialogs;
    // The returned object deletes itself at the end of Show, so it is good for one Show and must
    // not be used or deleted afterwards.
    report::TQRPreviewWindow* CreatePreview(QWidget* owner, report::TQRPrinter& store) override {
        return new TWindow(*this, new TQRStandardPreview(owner, store));
    }

private:
    // Stands between the report and the real preview window, so that showing the preview takes the
    // picture, exports and closes without a person.
    struct TWindow : report::TQRPreviewWindow {
        TWindow(TShotPreviews& o, TQRStandardPreview* w) : owner(o), window(w) {}
        void Show() override {
            window->resize(900, 700);
            window->show();
            QApplication::processEvents();
            window->UpdateInfo();
            window->grab().save(QString::fromStdString(owner.Stem + "-preview.png"));
            // The file name is queued before the click, because the export asks for it while the
            // click is being handled.
            owner.Dialogs->AnswerText(owner.Stem + ".pdf");
            window->btnExportClick();
            window->Close();
            // The window goes first and the wrapper last; nothing after this may touch a member.
            delete window;
            delete this;
        }
        TShotPreviews& owner;
        TQRStandardPreview* window;
    };
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: output_shots <folder>\n");
        return 2;
    }
    // Must come before the application object, which picks the platform when it is built. A value
    // that is already set is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The slash is added here because the file names below are appended directly.
    const std::string out = std::string(argv[1]) + "/";
    setenv("PENWICK_HOME", (out + "home").c_str(), 1);
    QApplication app(argc, argv);
    // Turns to 1 when a PDF could not be made into a picture and is never set back; the remaining
    // runs still go on.
    int status = 0;
    {
        const TPlaces places = CurrentPlaces();
        const TInstallValues install = TInstallSettings("", places.UserInstallFile).Load();
        // The tables are prepared and then opened with the same password, so both calls take it
        // from the same loaded settings.
        PrepareDataFolder(*quarry::DefaultSession(), places.DataFolder, install.TablePassword);
        TRecordKeys keys(places.DataFolder);
        TRegisterData data;
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        auto& db = data.PWDB;
        // Leaves Ann, inserted next, as the only user.
        ExecSql(db, "DELETE FROM \"user\"");
        const std::string user = keys.NewID(), file = keys.NewID();
        ExecSql(db, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(user) + ", 'Ann')");
        ExecSql(db, "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" + SqlQuoted(file) +
                        ", 'Checking', CURRENT_DATE, 1000, " + SqlQuoted(user) + ")");
        // The first row is used without a test further down, so the prepared folder must contain a
        // pay type named Check.
        const auto check = SelectSql(db, "SELECT PayTypeID FROM PayType WHERE PayType = 'Check'");
        // The amount is text because it is spliced into the statement as a number; it keeps its
        // exact cents and never passes through floating point.
        struct TRow { int no; const char* date; const char* amount; const char* payee; const char* memo; };
        // The amounts give the wording different cases: a small one with cents, one with
        // thousands, a whole one without cents, and 2001.01 with zeros inside.
        const TRow rows[] = {{1041, "2024-05-02", "12.50", "Riverside Water Board", "April water"},
                             {1042, "2024-05-03", "1234.56", "Maple Street Apartments", "Rent May"},
                             {1043, "2024-05-06", "87", "Northern Gas & Power", "Account 5512"},
                             {1044, "2024-05-09", "2001.01", "Dr. Evelyn Okafor", "Checkup"}};
        // Every check gets a payee and a memo of its own, inserted first because the register row
        // refers to their keys. Print and Select stay FALSE; the check runs below do their own
        // marking.
        for (const TRow& r : rows) {
            const std::string payee = keys.NewID(), memo = keys.NewID(), id = keys.NewID();
            ExecSql(db, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(payee) + ", " +
                            SqlQuoted(r.payee) + ", TRUE)");
            ExecSql(db, "INSERT INTO memo (MemoID, Memo, Expense) VALUES (" + SqlQuoted(memo) + ", " + SqlQuoted(r.memo) +
                            ", TRUE)");
            ExecSql(db, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, PayTypeID, PayeeID, MemoID, "
                        "Expense, Amount, \"Print\", \"Select\", Tax) VALUES (" +
                            SqlQuoted(id) + ", " + SqlQuoted(file) + ", " + SqlQuoted(r.date) + ", " +
                            std::to_string(r.no) + ", " + SqlQuoted(*check[0][0]) + ", " + SqlQuoted(payee) + ", " +
                            SqlQuoted(memo) + ", TRUE, " + r.amount + ", FALSE, FALSE, FALSE)");
        }
        // The three-per-page template on A4 as well.
        {
            // The stock template is decoded, changed in memory and stored as a new row under
            // another name, so the stock row stays as it was for the Letter-named runs of the list
            // below.
            const auto stock = SelectSql(db, "SELECT \"Check\" FROM \"check\" WHERE CheckName = 'Business 3 Per Pg Laser'");
            report::TReportTemplate t;
            report::DecodeTemplate(*stock[0][0], t);
            t.Report().Page.PaperSize = report::TQRPaperSize::A4;
            // The template is binary data, so it goes in as a parameter and not as part of the
            // statement text. The query finds its database by name, which needs the connection
            // made above.
            quarry::TQuarryQuery insert;
            insert.SetDatabaseName(TRegisterData::DatabaseName);
            insert.SetSQL("INSERT INTO \"check\" (CheckID, CheckName, \"Check\") VALUES (:id, 'Business 3 Per Pg A4', :c)");
            insert.ParamByName("id")->SetAsString(keys.NewID());
            insert.ParamByName("c")->SetAsBlob(report::EncodeTemplate(t));
            insert.ExecSQL();
        }
        // Opened after the inserts, so that the tables start out with the new rows.
        data.OpenTables();
        THost host(data);
        auto dialogs = std::make_shared<ui::TScriptedDialogs>();
        ui::SetDialogs(dialogs);
        TShotPreviews previews;
        previews.Dialogs = dialogs;
        // This hands over the address of a local object, which is why it is reset to null before
        // the block ends.
        report::SetPreviewInterface(&previews);

        // The dialog and the editor as they show.
        {
            TfrmPrintChecks dialog(host);
            dialog.rbAll->click();
            dialog.show();
            QApplication::processEvents();
            dialog.grab().save(QString::fromStdString(out + "print-checks.png"));
            // The editor works on the dialog's check table. Being declared after the dialog, it is
            // destroyed before it.
            TReportDesignerForm editor(dialog.tblCheck, {}, &dialog);
            editor.QRepDesigner1->LoadFromBlob(*dialog.tblCheck.FieldByName("Check"));
            editor.setWindowTitle("Check Template Editor - Business 3 Per Pg Laser");
            editor.resize(1000, 700);
            editor.show();
            QApplication::processEvents();
            editor.grab().save(QString::fromStdString(out + "template-editor.png"));
            editor.hide();
        }
        // The two numbers always go to SelectLocale as a pair; the tag names the files and decides
        // the code page.
        struct TLanguage { int country, language; const char* tag; };
        const TLanguage languages[] = {{1, 9, "en"}, {49, 7, "de"}, {34, 10, "es"}, {33, 12, "fr"}, {39, 16, "it"}, {90, 31, "tr"}};
        const char* templates[] = {"Business 3 Per Pg Laser", "Personal Check Top 2 Stubs", "Business Check Middle",
                                   "Business 3 Per Pg A4"};
        for (const TLanguage& l : languages) {
            GlobalNumWords.SelectLocale(l.country, l.language);
            // The engine keeps 8-bit text: a Turkish installation runs on the
            // Turkish code page, in which the words' letters exist.
            os::SetAnsiCodePage(std::string(l.tag) == "tr" ? "windows-1254" : "windows-1252");
            for (const char* name : templates) {
                // English runs on all four templates and each other language on the first only,
                // which makes 4 + 5 = 9 check runs.
                if (std::string(l.tag) != "en" && std::string(name) != "Business 3 Per Pg Laser") continue;
                TfrmPrintChecks dialog(host);
                // The global points to a dialog that lives for one turn of the loop, so it is
                // cleared again before the dialog is destroyed.
                frmPrintChecks = &dialog;
                dialog.rbAll->click();
                dialog.MarkAllSelected1Click();
                dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string(name)), {});
                // The name shows language and template, for example
                // checks-en-Business-3-Per-Pg-Laser.
                std::string stem = out + "checks-" + l.tag + "-" + name;
                for (char& c : stem) if (c == ' ') c = '-';
                previews.Stem = stem;
                ui::Guard([&] { dialog.btnPrintClick(); });
                frmPrintChecks = nullptr;
                // Only the first page is drawn, at 60 dots per inch, and pdftoppm adds the page
                // number to the name it is given. The time limit ends a hanging conversion, which
                // then counts as failed.
                const std::string command = "timeout 60 pdftoppm -png -r 60 -f 1 -l 1 " + ShellQuote(stem + ".pdf") + " " +
                                            ShellQuote(stem) + " </dev/null";
                // Any result other than zero counts, so a PDF that was not written or a missing
                // pdftoppm shows up here too.
                if (std::system(command.c_str()) != 0) status = 1;
                std::printf("%s.pdf\n", stem.c_str());
            }
        }
        // The nine reports over the same register.
        GlobalNumWords.SelectLocale(1, 9);
        // The language loop ends on Turkish, and both settings are global, so locale and code page
        // are put back for the English reports.
        os::SetAnsiCodePage("windows-1252");
        data.tblFile.Close();
        data.tblFile.Open();
        const TRegisterReportKind kinds[] = {
            TRegisterReportKind::CheckbookRegister, TRegisterReportKind::PayeeExpenseOpen,
            TRegisterReportKind::PayeeExpenseAll,   TRegisterReportKind::PayeeIncomeOpen,
            TRegisterReportKind::PayeeIncomeAll,    TRegisterReportKind::MemoExpenseOpen,
            TRegisterReportKind::MemoExpenseAll,    TRegisterReportKind::MemoIncomeOpen,
            TRegisterReportKind::MemoIncomeAll};
        // The four checks are all expenses. Without this deposit the income reports would have no
        // row to show. It is given no check number, payee or memo.
        const std::string deposit = keys.NewID();
        ExecSql(db, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + SqlQuoted(deposit) +
                        ", 'Deposit', FALSE, FALSE)");
        ExecSql(db, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, PayTypeID, Expense, Amount, Tax, ClearDate) "
                    "VALUES (" + SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", '2024-05-01', " +
                        SqlQuoted(deposit) + ", FALSE, 3200, TRUE, '2024-05-02')");
        for (TRegisterReportKind kind : kinds) {
            std::string stem = out + "report-" + TRegisterReport::Title(kind);
            for (char& c : stem) if (c == ' ') c = '-';
            previews.Stem = stem;
            ui::Guard([&] {
                // The report lives only inside this call, so it is gone before the PDF is read
                // below.
                TRegisterReport report(kind, host);
                if (kind == TRegisterReportKind::CheckbookRegister) {
                    report.PrepareCheckbook({});
                } else {
                    TReportRange range;
                    // The range covers the whole of 2024, and all rows inserted above are dated in
                    // May of that year.
                    range.Begin = rtl::EncodeDate(2024, 1, 1);
                    range.End = rtl::EncodeDate(2024, 12, 31);
                    report.PrepareSummary(range);
                }
                report.Preview();
            });
            const std::string command = "timeout 60 pdftoppm -png -r 60 -f 1 -l 1 " + ShellQuote(stem + ".pdf") + " " +
                                        ShellQuote(stem) + " </dev/null";
            if (std::system(command.c_str()) != 0) status = 1;
            std::printf("%s.pdf\n", stem.c_str());
        }
        // Both globals are cleared while previews and dialogs still exist, so neither is left
        // pointing to a destroyed object.
        report::SetPreviewInterface(nullptr);
        ui::SetDialogs(nullptr);
        data.Disconnect();
    }
    // The block has closed by now, so the tables, queries and host are destroyed before the engine
    // shuts down.
    quarry::FinalizeQuarryComponents();
    return status;
}
