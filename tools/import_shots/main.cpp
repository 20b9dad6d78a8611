// import_shots <folder>: opens the import wizard on a scratch register and
// writes each of its pages as a PNG into the folder (start.png, select.png,
// select-csv.png with the note and description columns, password.png), so
// that a person can look at them. Run it under Xvfb (xvfb-run) for the
// desktop's look, or on the offscreen platform.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/rules/BalanceRule.h"
#include "app/rules/DataFolder.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/AppSql.h"
#include "app/output/frmImportPasswordu.h"
#include "app/output/frmImportu.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/os/FileSystem.h"
#include "platform/os/WholeFiles.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/ScriptedDialogs.h"

namespace {

// Stands in for the register window: the wizard gets the open register's data and balances, while
// the window and query come back null and the other calls do nothing. It keeps a reference, so the
// register data must outlive it, as main's order of declaration ensures.
class TShotHost : public penwick::IRegisterHost {
public:
    explicit TShotHost(penwick::TRegisterData& data) : data_(data) {}
    penwick::TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    rtl::Currency CalcActualBalance() override { return penwick::FileBalance(data_.PWDB, data_.FileID(), false); }
    rtl::Currency CalcBankBalance() override { return penwick::FileBalance(data_.PWDB, data_.FileID(), true); }
    void UpdateCaption() override {}
    void StopTimer() override {}
    void StartTimer() override {}
    quarry::TQuarryQuery* RegisterQuery() override { return nullptr; }
    void ApplySortOrder(const std::string&) override {}

private:
    penwick::TRegisterData& data_;
};

// Pending events are handled first, as no event loop runs, so the picture shows the page after the
// last click. Failure is printed and returned, not thrown, which lets main go on to the remaining
// pages.
bool Save(QWidget& w, const std::string& path) {
    QApplication::processEvents();
    const bool ok = w.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_shots <folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    // The last argument 0 keeps a platform that is already set, and the call must come before
    // QApplication, which reads it.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    char pattern[] = "/tmp/importshotsXXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("PENWICK_HOME", home.c_str(), 1);
    const std::string data = home + "/data/", cache = home + "/cache/";
    os::ForceFolders(out);
    os::ForceFolders(data);
    os::ForceFolders(cache);
    os::ForceFolders(home + "/config/penwick");
    // Fixes month-first dates with slashes, the form used in the sample statements below, whatever
    // the machine's locale.
    rtl::TFormatSettings f = rtl::GetFormatSettings();
    f.ShortDateFormat = "mm/dd/yyyy";
    f.DateSeparator = '/';
    rtl::SetFormatSettings(f);
    quarry::DefaultSession()->SetPrivateDir(cache);
    penwick::PrepareDataFolder(*quarry::DefaultSession(), data, "shots");
    penwick::SetRecordKeyFolder(data);
    int failures = 0;
    {
        // The enclosing block ends the lives of the register, host and wizard before
        // FinalizeQuarryComponents is called.
        penwick::TRegisterData pw;
        pw.Connect(data, "shots", cache);
        // The file row refers to the user row by its key, zU000001, so the two must agree. Both
        // rows are in place before OpenTables.
        penwick::ExecSql(pw.PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES ('zU000001', 'ann')");
        penwick::ExecSql(pw.PWDB, "INSERT INTO \"file\" (FileID, FileName, BeginBal, UserID) VALUES ('zF000001', "
                                  "'Checking', 0, 'zU000001')");
        pw.OpenTables();
        TShotHost host(pw);
        auto dialogs = std::make_shared<ui::TScriptedDialogs>();
        ui::SetDialogs(dialogs);
        const std::string qif = home + "/Statements/March Bank Statement.QIF";
        os::ForceFolders(home + "/Statements");
        // Four entries, each closed by ^, that differ in the N line: numbers 101 and 102, the word
        // EFT, and none for the salary.
        os::ReplaceWholeFile(qif, "!Type:Bank\nD03/01/2024\nT-12.50\nN101\nPGrocer\nMWeekly food\n^\n"
                                  "D03/02/2024\nT1,000.00\nPEmployer\nMSalary March\n^\n"
                                  "D03/03/2024\nT-45.99\nNEFT\nPPower Company\nMElectricity\n^\n"
                                  "D03/05/2024\nT-800.00\nN102\nPLandlord\nMRent\n^\n");
        const std::string csv = home + "/Statements/export.csv";
        // One heading line, then a row of 14 fields, three of them empty.
        os::ReplaceWholeFile(csv, "h\n03/01/2024,Transfer,,Savings,Monthly,,50.00,,First,Second,Third,a,b,c\n");
        {
            penwick::TfrmImport wizard(host);
            wizard.show();
            // The path is laid ready first: the scripted dialogs supply it when the Browse click
            // asks for a file.
            dialogs->AnswerText(qif);
            wizard.btnBrowseClick();
            failures += !Save(wizard, out + "/start.png");
            wizard.btnNextClick();
            failures += !Save(wizard, out + "/select.png");
            // The same wizard goes back a page and is given the CSV file; it is widened before the
            // next page is shown, to make room for the extra columns.
            wizard.btnBackClick();
            dialogs->AnswerText(csv);
            wizard.btnBrowseClick();
            wizard.resize(900, 400);
            wizard.btnNextClick();
            failures += !Save(wizard, out + "/select-csv.png");
            wizard.close();
        }
        penwick::TfrmImportPassword password;
        password.show();
        failures += !Save(password, out + "/password.png");
        ui::SetDialogs(nullptr);
    }
    quarry::FinalizeQuarryComponents();
    // One failed picture or all four give the same exit status 1.
    return failures ? 1 : 0;
}
