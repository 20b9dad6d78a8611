// recurring_shots <folder>: builds a scratch register with recurring
// transactions and due items and writes the recurring list, the recurring
// dialog, the due list and the progress window as PNG files into the folder,
// so that a person can look at them. Runs on the display it is given (for
// example under Xvfb), else on the offscreen platform.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>

#include "app/rules/AppSql.h"
#include "app/rules/DataFolder.h"
#include "app/rules/Places.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/Settings.h"
#include "app/forms/frmDueu.h"
#include "app/forms/frmProgressu.h"
#include "app/forms/frmReoccurDlgu.h"
#include "app/forms/frmReoccuru.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/ui/GuardedApplication.h"

namespace {

// A host that answers without doing anything: balances are zero, there is no window or register
// query, and notifications are ignored. Only the data is real, held by reference, so it must
// outlive the host.
class TShotHost : public penwick::IRegisterHost {
public:
    explicit TShotHost(penwick::TRegisterData& data) : data_(data) {}
    penwick::TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    rtl::Currency CalcActualBalance() override { return 0; }
    rtl::Currency CalcBankBalance() override { return 0; }
    void UpdateCaption() override {}
    void StopTimer() override {}
    void StartTimer() override {}
    quarry::TQuarryQuery* RegisterQuery() override { return nullptr; }
    void ApplySortOrder(const std::string&) override {}

private:
    penwick::TRegisterData& data_;
};

// The widget is left showing on return; it goes away when the caller hides or destroys it.
void Save(QWidget& widget, const std::string& file) {
    widget.show();
    QApplication::processEvents();
    widget.grab().save(QString::fromStdString(file));
    std::printf("%s\n", file.c_str());
}

// Uses fixed keys, so it expects tables without these rows and can run once per data folder. The
// rows refer to each other by these keys, for example R1 to payee P2.
void Fill(quarry::TQuarryDatabase& db) {
    using penwick::ExecSql;
    ExecSql(db, "INSERT INTO \"user\" (UserID, \"User\") VALUES ('U0000001', 'Ann')");
    ExecSql(db, "INSERT INTO \"file\" (FileID, FileName, BeginBal, UserID) VALUES ('F0000001', 'Household', 0, 'U0000001')");
    const char* payees[][3] = {{"P1", "City Power", "TRUE"}, {"P2", "Landlord", "TRUE"}, {"P3", "Employer", "FALSE"},
                               {"P4", "Water Works", "TRUE"}};
    for (auto& p : payees)
        ExecSql(db, std::string("INSERT INTO payee (PayeeID, Payee, Expense) VALUES ('") + p[0] + "', '" + p[1] + "', " +
                        p[2] + ")");
    ExecSql(db, "INSERT INTO memo (MemoID, Memo, Expense) VALUES ('M1', 'Monthly bill', TRUE)");
    // Dereferenced without a test: the prepared folder must already hold a pay type named Check.
    const std::string check = *penwick::SelectSql(db, "SELECT PayTypeID FROM PayType WHERE PayType = 'Check'")[0][0];
    // The columns are key, next date, repeat, payee, amount and expense. The last two are spliced
    // in without quotes, so they must be valid SQL literals.
    const char* rows[][6] = {{"R1", "2026-06-01", "Monthly", "P2", "950.00", "TRUE"},
                             {"R2", "2026-05-28", "Biweekly", "P3", "1820.55", "FALSE"},
                             {"R3", "2026-06-10", "Quarterly", "P4", "64.20", "TRUE"},
                             {"R4", "2026-05-31", "Monthly", "P1", "88.13", "TRUE"}};
    // Only expenses get the Check pay type; the income row R2 gets NULL. All four share the user,
    // file and memo, and have DaysBefore set to 3.
    for (auto& r : rows)
        ExecSql(db, std::string("INSERT INTO reoccur (ReoccurID, UserID, FileID, NextDate, \"Repeat\", PayTypeID, "
                                "PayeeID, MemoID, Amount, Expense, DaysBefore, Cleared) VALUES ('") +
                        r[0] + "', 'U0000001', 'F0000001', '" + r[1] + "', '" + r[2] + "', " +
                        (std::string(r[5]) == "TRUE" ? "'" + check + "'" : std::string("NULL")) + ", '" + r[3] +
                        "', 'M1', " + r[4] + ", " + r[5] + ", 3, FALSE)");
    // The last column is Reviewed. D4 is the only row that has it set, next to three that are
    // still open.
    const char* due[][5] = {{"D1", "2026-05-01", "P2", "950.00", "FALSE"}, {"D2", "2026-05-14", "P3", "1820.55", "FALSE"},
                            {"D3", "2026-05-15", "P1", "91.40", "FALSE"}, {"D4", "2026-04-01", "P2", "950.00", "TRUE"}};
    // Whether a due item is an expense is not in the table above but follows from the payee: P3,
    // the employer, makes D2 income.
    for (auto& d : due)
        ExecSql(db, std::string("INSERT INTO due (DueID, UserID, FileID, DueDate, PayTypeID, PayeeID, MemoID, Amount, "
                                "Expense, Cleared, Reviewed) VALUES ('") +
                        d[0] + "', 'U0000001', 'F0000001', '" + d[1] + "', '" + check + "', '" + d[2] + "', 'M1', " +
                        d[3] + ", " + (std::string(d[2]) == "P3" ? "FALSE" : "TRUE") + ", FALSE, " + d[4] + ")");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: recurring_shots <folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    std::filesystem::create_directories(out);
    // The folder has a fixed name, so remains of a run that broke off are removed first; otherwise
    // the fixed keys of Fill would meet their own rows.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "recurring-shots-home";
    std::filesystem::remove_all(home);
    // Set before CurrentPlaces is called, so that the places are worked out from the scratch home.
    setenv("PENWICK_HOME", home.c_str(), 1);
    // The last argument 0 keeps a platform that the caller has already chosen.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TGuardedApplication app(argc, argv);
    const penwick::TPlaces places = penwick::CurrentPlaces();
    std::filesystem::create_directories(places.PrivateFolder);
    const std::string password = "shots table password";
    {
        // The order matters: the tables are prepared, connected with the same password, filled,
        // and only then opened, so that they start out with the rows.
        penwick::PrepareDataFolder(*quarry::DefaultSession(), places.DataFolder, password);
        penwick::TRegisterData data;
        data.Connect(places.DataFolder, password, places.PrivateFolder);
        Fill(data.PWDB);
        data.OpenTables();
        // The list and the due window take the store by reference, so it is declared outside their
        // blocks and outlives both.
        auto store = penwick::OpenSettingsStore();
        TShotHost host(data);
        {
            penwick::TfrmReoccur list(host, *store);
            list.OpenQuery();
            list.gridReoccurTitleButtonClick(7);
            list.setWindowTitle(list.windowTitle() + " for Ann");
            Save(list, out + "/reoccur-list.png");
        }
        {
            penwick::TfrmReoccurDlg dialog(data, nullptr);
            dialog.setWindowTitle("Edit Reoccurring Transaction");
            // The dialog is placed on R4 by hand, and the two radio buttons are then set from that
            // row. R4 is an expense, so rbExpense ends up checked.
            dialog.tblReoccur.Locate("ReoccurID", rtl::Variant(std::string("R4")), {});
            dialog.rbExpense->setChecked(dialog.tblReoccur.FieldByName("Expense")->AsBoolean());
            dialog.rbIncome->setChecked(!dialog.tblReoccur.FieldByName("Expense")->AsBoolean());
            Save(dialog, out + "/reoccur-dialog.png");
        }
        {
            penwick::TfrmDue due(host, *store);
            // Index 0 needs a list that is not empty by now. The three calls pass through
            // selecting one, all and none, so the picture shows the state after unselecting.
            due.List().Items[0].Select = true;
            due.SelectAll1Click();
            due.UnselectAll1Click();
            due.setWindowTitle(due.windowTitle() + " in file: Household");
            Save(due, out + "/due-list.png");
            due.hide();
        }
        {
            penwick::TfrmProgress progress;
            progress.show();
            // Text and bar position are passed separately, so the two numbers have to be kept
            // equal by hand.
            progress.Advance("Repairing 42%", 42);
            Save(progress, out + "/progress.png");
        }
        data.Disconnect();
    }
    // Runs after the block, when the windows, store and data are destroyed; the home folder is
    // removed last, once the engine has shut down.
    quarry::FinalizeQuarryComponents();
    std::filesystem::remove_all(home);
    return 0;
}
