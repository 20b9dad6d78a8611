// transaction_shots <folder>: fills a scratch register (its own PENWICK_HOME
// under the folder) and writes the transaction dialog, the pay type, payee
// and memo lists with an editor, the sort dialog and the search window as
// PNG files into the folder, so that a person can look at them. Run under
// xvfb-run (or the offscreen platform); exits non-zero when a picture could
// not be made.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QRadioButton>
#include <QTimer>

#include "app/rules/AppSql.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/ListRules.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/Settings.h"
#include "app/forms/frmListu.h"
#include "app/forms/frmSearchu.h"
#include "app/forms/frmSortu.h"
#include "app/forms/frmTransactionu.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/PlainControls.h"

namespace {

using namespace penwick;

// Gives the forms their data and little else: balances are fixed at zero, there is no window or
// register query, and the remaining calls do nothing. It holds a reference, so the register data
// has to outlive it.
class THost : public IRegisterHost {
public:
    explicit THost(TRegisterData& data) : data_(data) {}
    TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    rtl::Currency CalcActualBalance() override { return 0; }
    rtl::Currency CalcBankBalance() override { return 0; }
    void UpdateCaption() override {}
    void StopTimer() override {}
    void StartTimer() override {}
    quarry::TQuarryQuery* RegisterQuery() override { return nullptr; }
    void ApplySortOrder(const std::string&) override {}

private:
    TRegisterData& data_;
};

// Counted here because Save also runs inside timer callbacks, where a return value would reach
// nobody. main turns the count into the exit code.
int failures = 0;

// Leaves the window shown; closing or hiding it is up to the caller.
void Save(QWidget& w, const QString& file) {
    w.show();
    // Handling one event can queue others, such as a layout change followed by a repaint, so
    // several rounds are run before the picture is taken.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const QPixmap shot = w.grab();
    // A picture under 50 pixels in width or height counts as a failure. The save comes last in the
    // chain, so such a picture is not written.
    if (shot.isNull() || shot.width() < 50 || shot.height() < 50 || !shot.save(file, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
        ++failures;
    }
}

// Shows a modal form and photographs it while open, then closes it.
void SaveModal(ui::TForm& form, const QString& file, const std::function<void()>& before = {}) {
    // Queued before ShowModal because that call does not return until the form closes; the timer
    // then fires in the form's own event loop. The references captured here stay valid because
    // this function is still waiting in ShowModal at that time.
    QTimer::singleShot(50, [&] {
        // Runs with the form already open, so what it sets is not overwritten by the form's own
        // preparation for showing.
        if (before) before();
        Save(form, file);
        // Ends ShowModal. Without it the run would wait for a person to close the form.
        form.SetModalResult(ui::mrCancel);
    });
    form.ShowModal();
}

// Makes a new key, stores the row under it and returns the key for use in rows that refer to it.
// The key column has to come first in columns and be left out of values. The values are raw SQL,
// so callers quote their own text.
std::string Insert(TRegisterData& d, const std::string& table, const std::string& columns, const std::string& values) {
    const std::string id = NewID();
    ExecSql(d.PWDB, "INSERT INTO " + SqlName(table) + " (" + columns + ") VALUES (" + SqlQuoted(id) + ", " + values + ")");
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: transaction_shots <folder>\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out + "/home");
    // Clears what an earlier run left, because the inserts below are unconditional and would
    // otherwise pile up. Just the home folder goes; pictures beside it stay until they are
    // overwritten.
    QDir(out + "/home").removeRecursively();
    QDir().mkpath(out + "/home");
    setenv("PENWICK_HOME", (out + "/home").toLocal8Bit().constData(), 1);
    ui::TGuardedApplication app(argc, argv);
    ui::ApplySlateStyle();

    const TPlaces places = CurrentPlaces();
    const TInstallValues install = TInstallSettings("", places.UserInstallFile).Load();
    PrepareDataFolder(*quarry::DefaultSession(), places.DataFolder, install.TablePassword);
    SetRecordKeyFolder(places.DataFolder);
    TRegisterData data;
    data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    {
        // A focus colour of the register's own, so that the pictures show the
        // lists and the search painting their current row in it.
        ui::TIniFile store(places.SettingsFile);
        // Reads the whole set first, so that writing it back changes the focus colour and keeps
        // the others.
        TGridColors colors = ReadGridColors(store);
        colors.Focus = ui::clSkyBlue;
        WriteGridColors(store, colors);
    }

    // Parents go in before the rows that point to them: the file needs this key, and the
    // transactions need the file, payee and memo keys.
    const std::string user = Insert(data, "user", "UserID, \"User\"", "'Pat'");
    const std::string file = Insert(data, "file", "FileID, FileName, FileDate, BeginBal, UserID",
                                    "'Household', CURRENT_DATE, 250, " + SqlQuoted(user));
    Insert(data, "paytype", "PayTypeID, PayType, \"Default\", Cleared", "'ATM Withdraw', FALSE, TRUE");
    Insert(data, "paytype", "PayTypeID, PayType, \"Default\", Cleared", "'Debit Card', FALSE, FALSE");
    const std::string grocer = Insert(data, "payee", "PayeeID, Payee, Expense, Payee2, Payee3",
                                      "'Corner Grocer', TRUE, '12 Market Street', 'Springfield'");
    const std::string power = Insert(data, "payee", "PayeeID, Payee, Expense, Payee2", "'Electric Company', TRUE, 'PO Box 40'");
    const std::string employer = Insert(data, "payee", "PayeeID, Payee, Expense", "'Employer', FALSE");
    const std::string food = Insert(data, "memo", "MemoID, Memo, Expense, Description1", "'Food', TRUE, 'Weekly shopping'");
    Insert(data, "memo", "MemoID, Memo, Expense, Description1", "'Utilities', TRUE, 'Monthly'");
    // This pay type is not among the rows inserted above, so its key is looked up by name in the
    // prepared table.
    const std::string check = LookupFieldValue(data.PWDB, "paytype", "PayType", "Check", "PayTypeID");
    // Date, check number, payee tag, memo tag, expense flag and amount. The tags are words for the
    // code below, not stored names, and an empty string stands for no value.
    const char* rows[][6] = {
        {"2026-03-02", "1041", "grocer", "food", "TRUE", "54.20"},
        {"2026-03-05", "1042", "power", "", "TRUE", "81.00"},
        {"2026-03-05", "", "employer", "", "FALSE", "1500"},
        {"2026-03-09", "1043", "grocer", "food", "TRUE", "12.50"},
    };
    for (const auto& r : rows) {
        // A tag other than grocer or power falls through to the employer, so a new payee needs its
        // own test here.
        const std::string payee = std::string(r[2]) == "grocer" ? grocer : std::string(r[2]) == "power" ? power : employer;
        // The values follow this column list exactly. An empty check number also leaves out the
        // pay type: the third row gets NULL for CheckNo, PayTypeID and MemoID, then FALSE and
        // 1500.
        Insert(data, "register",
               "RegisterID, FileID, TransDate, CheckNo, PayTypeID, PayeeID, MemoID, Expense, Amount, \"Print\", \"Select\", Tax",
               SqlQuoted(file) + ", '" + r[0] + "', " + (*r[1] ? r[1] : "NULL") + ", " +
                   (*r[1] ? SqlQuoted(check) : "NULL") + ", " + SqlQuoted(payee) + ", " +
                   (*r[3] ? SqlQuoted(food) : "NULL") + ", " + r[4] + ", " + r[5] + ", FALSE, FALSE, FALSE");
    }
    data.OpenTables();
    THost host(data);

    {
        TfrmTransaction dlg(host);
        // Starts a new record in the dialog's own table; the field assignments below need it.
        dlg.tblRegister.Insert();
        dlg.tblRegister.FieldByName("TransDate")->SetAsDateTime(rtl::EncodeDate(2026, 3, 12));
        dlg.tblRegister.FieldByName("PayTypeID")->SetAsString(check);
        dlg.rbExpense->setChecked(true);
        // Asked for instead of fixed, so that it follows the sample rows, whose highest number is
        // 1043.
        dlg.tblRegister.FieldByName("CheckNo")->SetAsInteger(NextCheckNo(data.PWDB, file));
        dlg.tblRegister.FieldByName("PayeeID")->SetAsString(grocer);
        dlg.tblRegister.FieldByName("MemoID")->SetAsString(food);
        dlg.tblRegister.FieldByName("Amount")->SetAsString("23.75");
        dlg.edtCleared->SetDate(rtl::EncodeDate(2026, 3, 12));
        SaveModal(dlg, out + "/transaction-add.png");
        // Drops the record that was started for the picture, so the register keeps its four sample
        // transactions.
        dlg.tblRegister.Cancel();
    }
    {
        TfrmTransaction dlg(host);
        dlg.tblRegister.Insert();
        dlg.tblRegister.FieldByName("TransDate")->SetAsDateTime(rtl::EncodeDate(2026, 3, 12));
        dlg.rbIncome->setChecked(true);
        dlg.tblRegister.FieldByName("PayeeID")->SetAsString(employer);
        dlg.tblRegister.FieldByName("Amount")->SetAsString("1500");
        // Puts the dialog in edit mode over a record that is still a new insert, so no stored
        // transaction is touched for this picture.
        dlg.SetEditMode();
        SaveModal(dlg, out + "/transaction-income.png");
        dlg.tblRegister.Cancel();
    }
    for (const auto& [kind, name] : {std::pair{TListKind::PayType, "paytypes"}, {TListKind::Payee, "payees"},
                                     {TListKind::Memo, "memos"}}) {
        TfrmList list(kind, data);
        list.Open();
        // Payee and memo rows carry an Expense flag and pay types do not, so this is set for those
        // two lists alone.
        if (kind != TListKind::PayType) list.SetExpense(true);
        SaveModal(list, out + "/list-" + name + ".png");
    }
    // The editors as Edit shows them: a payee, and "Check" with its name locked.
    for (const auto& [kind, key, name] : {std::tuple{TListKind::Payee, grocer, "payee"},
                                          std::tuple{TListKind::PayType, check, "paytype"}}) {
        TfrmList list(kind, data);
        list.Open();
        if (kind == TListKind::Payee) list.SetExpense(true);
        // The list has to be open and on the wanted row before the edit button is used, as the
        // editor works on the row chosen here.
        list.LocateKey(key);
        list.show();
        // Queued before btnEditClick, which opens the editor, so that the callback finds it open.
        // The name is copied by an explicit capture because a lambda cannot capture a structured
        // binding directly in C++17.
        QTimer::singleShot(50, [&, name = name] {
            if (TfrmListEditor* e = list.Editor()) {
                Save(*e, out + "/editor-" + name + ".png");
                e->SetModalResult(ui::mrCancel);
            }
        });
        list.btnEditClick();
        list.hide();
    }
    {
        ui::TIniFile store(places.SettingsFile);
        // The sort order is a list of quoted entries separated by semicolons, each a table and
        // field with its direction: here the latest date first, then payees ascending.
        TfrmSort dlg(host, "\"Register.TransDate= DESC\";\"Payee.Payee= ASC\"", store);
        SaveModal(dlg, out + "/sort.png", [&] { dlg.lbAvailable->setCurrentRow(0); });
    }
    {
        TfrmSearch dlg(host);
        dlg.Start({});
        // The text is entered once the window is open. It is part of "Corner Grocer", the payee of
        // the first and last sample rows.
        SaveModal(dlg, out + "/find.png", [&] { dlg.edtSearch->setText("groc"); });
    }
    // Closed by hand because data lives until the end of main, which is after the engine has been
    // finalized on the next line.
    data.Disconnect();
    quarry::FinalizeQuarryComponents();
    std::printf("%d pictures could not be made\n", failures);
    return failures == 0 ? 0 : 1;
}
