// register_shots <folder>: builds a scratch register (PENWICK_HOME in a
// temporary folder below <folder>, two users, three files with some
// transactions) and writes the login, user, file list, file, select filter,
// about and progress windows as PNG files into the folder, so that a person
// can look at them. Runs without a display (the offscreen platform unless one
// is set).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>

#include "app/rules/AppSql.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/forms/frmAboutu.h"
#include "app/forms/frmFilesu.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmLoginu.h"
#include "app/forms/frmProgressu.h"
#include "app/forms/frmSelectFilteru.h"
#include "app/forms/frmUseru.h"
#include "engine/components/QuarrySession.h"
#include "platform/ui/Application.h"
#include "platform/ui/ProgramVersion.h"

namespace {

using namespace penwick;

// Gives the forms a host without a main window: data and balances are real, the window and
// register query are null, and the timer, caption and sort calls do nothing. It keeps a reference,
// so the TRegisterData passed in has to outlive it; main declares data before host for that.
class THost : public IRegisterHost {
public:
    explicit THost(TRegisterData& data) : data_(data) {}
    TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    // The two balances differ just in the last argument to FileBalance. Both ask data_ for its
    // file at the moment of the call, so they follow a change of the current file.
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

// Returns false when the PNG could not be written, after printing the path with FAILED. The window
// is hidden again either way, so it is not left open behind the next form.
bool Save(QWidget& window, const QString& folder, const char* name) {
    window.show();
    // Paint and layout work is queued by show, so it has to run before grab takes the picture.
    QApplication::processEvents();
    const QString file = folder + "/" + name;
    const bool ok = window.grab().save(file, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.toLocal8Bit().constData());
    window.hide();
    return ok;
}

std::string Key(TRecordKeys& keys) { return keys.NewID(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: register_shots <folder>\n");
        return 2;
    }
    // The last argument 0 keeps a platform the caller has already set. This has to come before
    // QApplication, which picks its platform plugin while it is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder + "/home");
    // Here the last argument is 1, so a PENWICK_HOME from the caller's environment is replaced and
    // the run stays in the scratch folder.
    setenv("PENWICK_HOME", (folder + "/home").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    ui::ApplySlateStyle();

    const TPlaces places = CurrentPlaces();
    const TInstallValues install = TInstallSettings("", places.UserInstallFile).Load();
    QDir().mkpath(QString::fromStdString(places.PrivateFolder));
    quarry::DefaultSession()->SetPrivateDir(places.PrivateFolder);
    PrepareDataFolder(*quarry::DefaultSession(), places.DataFolder, install.TablePassword);
    SetRecordKeyFolder(places.DataFolder);
    bool ok = true;
    {
        // Lives in an inner block so that the forms, the host and the data are destroyed before
        // the session is closed below.
        TRegisterData data;
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        THost host(data);
        // The home folder is not cleared at the start, so a second run into the same folder finds
        // the users and skips the inserts instead of doubling the rows.
        if (SelectSql(data.PWDB, "SELECT UserID FROM \"user\"").empty()) {
            TRecordKeys keys(places.DataFolder);
            const std::string ann = Key(keys);
            ExecSql(data.PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(ann) + ", 'Ann Sample')");
            ExecSql(data.PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(Key(keys)) + ", 'Bob')");
            // File name and beginning balance. The balance is text because it is spliced into the
            // SQL unquoted as a number, while the name goes through SqlQuoted.
            const char* files[][2] = {{"Household", "1250.00"}, {"Savings", "5000.00"}, {"Holiday Club", "0"}};
            for (const auto& f : files) {
                const std::string id = Key(keys);
                ExecSql(data.PWDB, "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" +
                                       SqlQuoted(id) + ", " + SqlQuoted(f[0]) + ", '2026-01-01', " + f[1] +
                                       ", " + SqlQuoted(ann) + ")");
                // Every sample file gets one expense of 84.37, tied to it by the id made above.
                ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount) VALUES (" +
                                       SqlQuoted(Key(keys)) + ", " + SqlQuoted(id) + ", '2026-02-01', TRUE, 84.37)");
            }
        }
        data.OpenTables();
        // The three sample files carry Ann's UserID and Bob has none, so the user table is placed
        // on her row before the forms are built. It needs the tables open.
        data.tblUser.Locate("User", rtl::Variant("Ann Sample"), {});

        {
            TfrmLogin login(host);
            login.cboUser->setCurrentIndex(0);
            login.edtPassword->setText("secret");
            // The &= operator does not short-circuit, so Save still runs when an earlier picture
            // failed. One false result is enough to make the exit code 1.
            ok &= Save(login, folder, "login.png");
        }
        {
            TfrmUser user(host);
            user.edtUser->setText("Carol");
            user.edtPassword->setText("pass");
            user.edtRetype->setText("pass");
            ok &= Save(user, folder, "user.png");
        }
        {
            TfrmFiles files(host);
            ok &= Save(files, folder, "files.png");
        }
        {
            TfrmFile file(host);
            // Loads the current file into the form for the picture; CancelFile below ends that
            // edit before the form is destroyed.
            file.EditFile(data.FileID());
            ok &= Save(file, folder, "file.png");
            file.CancelFile();
        }
        {
            TfrmSelectFilter select;
            select.SetNames({"Big checks", "Acme", "Uncleared this year"});
            // Rows count from 0, so this selects "Acme".
            select.FiltersBox->setCurrentRow(1);
            ok &= Save(select, folder, "select-filter.png");
        }
        {
            TfrmAbout about;
            about.CloseAction = ui::caNone;
            about.lblVersion->setText(QString::fromStdString(AboutVersionText()));
            about.lblData->setText(QString::fromStdString("Data: " + places.DataFolder));
            ok &= Save(about, folder, "about.png");
        }
        {
            TfrmProgress progress;
            progress.CloseAction = ui::caNone;
            // The percentage is given twice, as text and as a number, so the two have to be
            // changed together.
            progress.Advance("Saving 42%", 42);
            ok &= Save(progress, folder, "progress.png");
        }
    }
    quarry::DefaultSession()->Close();
    return ok ? 0 : 1;
}
