// main_shots <folder>: starts the register's main window on a scratch home in
// the folder with a register of 200 transactions of every kind (income,
// checks, voided checks, other expenses; cleared and not, selected, taxed)
// and writes main-1000x700.png and main-maximized.png, so that a person can
// look at what the window shows. Run under xvfb-run (or offscreen).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QPixmap>

#include "app/AppSql.h"
#include "app/RecordKeys.h"
#include "app/main/frmMainu.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"

namespace {

using namespace penwick;

void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

bool Save(QWidget& w, const std::string& file) {
    Settle();
    QPixmap shot = w.grab();
    return !shot.isNull() && shot.save(QString::fromStdString(file), "PNG");
}

std::string Id() { return SqlQuoted(NewID()); }

void FillRegister(TRegisterData& data) {
    quarry::TQuarryDatabase& db = data.PWDB;
    const std::string file = SqlQuoted(data.FileID());
    ExecSql(db, "UPDATE \"file\" SET FileName = 'Household Checking', BeginBal = 1250.00 WHERE FileID = " + file);
    auto payType = [&](const char* name) {
        auto rows = SelectSql(db, std::string("SELECT PayTypeID FROM PayType WHERE PayType = '") + name + "'");
        if (!rows.empty()) return SqlQuoted(*rows[0][0]);
        const std::string id = Id();
        ExecSql(db, "INSERT INTO PayType (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + id + ", '" + name +
                        "', FALSE, FALSE)");
        return id;
    };
    const std::string check = payType("Check"), voided = payType("Void"), atm = payType("ATM Withdraw"),
                      card = payType("Debit Card");
    const char* payees[] = {"Green Grocer", "City Power & Light", "Landlord Properties", "Employer Inc.",
                            "Corner Pharmacy", "Fuel Station 24", "Water Works", "Book Nook"};
    const char* memos[] = {"Groceries", "Electricity", "Rent", "Salary", "Prescriptions", "Fuel", "Water bill", "Books"};
    std::string payeeIds[8], memoIds[8];
    for (int i = 0; i < 8; ++i) {
        payeeIds[i] = Id();
        memoIds[i] = Id();
        ExecSql(db, "INSERT INTO Payee (PayeeID, Payee, Expense) VALUES (" + payeeIds[i] + ", " + SqlQuoted(payees[i]) +
                        ", " + (i == 3 ? "FALSE" : "TRUE") + ")");
        ExecSql(db, "INSERT INTO Memo (MemoID, Memo, Expense) VALUES (" + memoIds[i] + ", " + SqlQuoted(memos[i]) +
                        ", " + (i == 3 ? "FALSE" : "TRUE") + ")");
    }
    int checkNo = 1001;
    for (int i = 0; i < 200; ++i) {
        const int kind = i % 8;
        const bool income = kind == 3;
        const char* pt = "NULL";
        std::string payTypeId = "NULL";
        if (!income) payTypeId = kind == 5 ? atm : kind == 6 ? card : (i % 23 == 0 ? voided : check);
        (void)pt;
        const bool isCheck = payTypeId == check || payTypeId == voided;
        const int day = i / 2;
        char date[16], cleared[16];
        std::snprintf(date, sizeof date, "'2024-%02d-%02d'", 1 + day / 28, 1 + day % 28);
        std::snprintf(cleared, sizeof cleared, "'2024-%02d-%02d'", 1 + day / 28, 1 + (day % 28 < 27 ? day % 28 + 1 : 27));
        const double amount = income ? 2150.00 : 12.5 + (i * 37 % 400) + (i % 7) * 0.25;
        ExecSql(db, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, ClearDate, PayTypeID, PayeeID, "
                    "MemoID, Expense, Amount, \"Print\", \"Select\", Tax) VALUES (" +
                        Id() + ", " + file + ", " + date + ", " + (isCheck ? std::to_string(checkNo++) : "NULL") +
                        ", " + (i < 170 ? cleared : "NULL") + ", " + payTypeId + ", " + payeeIds[kind] + ", " +
                        memoIds[kind] + ", " + (income ? "FALSE" : "TRUE") + ", " + std::to_string(amount) + ", " +
                        (isCheck ? "TRUE" : "FALSE") + ", " + (i % 17 == 0 ? "TRUE" : "FALSE") + ", " +
                        (kind == 4 ? "TRUE" : "FALSE") + ")");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: main_shots <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    setenv("PENWICK_HOME", (folder + "/home").c_str(), 1);
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::ApplySlateStyle();
    ui::Application().Title = "Penwick";
    bool failed = false;
    ui::Application().OnException = [&](const std::string& m) {
        std::fprintf(stderr, "main_shots: %s\n", m.c_str());
        failed = true;
    };

    TMainOptions options;
    options.Dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        auto rows = SelectSql(host.Data().PWDB, "SELECT UserID FROM \"user\"");
        if (!rows.empty()) return *rows[0][0];
        const std::string id = NewID();
        ExecSql(host.Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", 'ann')");
        return id;
    };
    options.Dialogs.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
    options.Dialogs.NewFile = [](IRegisterHost&) { return false; };
    TfrmMain w(std::move(options));
    w.FormCreate();
    if (failed || !w.Started()) return 1;
    if (w.View().qryRegister.RecordCount() == 0) {
        FillRegister(w.Data());
        w.Data().tblFile.Refresh();
        w.CalcActualBalance();
        w.CalcBankBalance();
        w.UpdateCaption();
    }
    w.setWindowState(Qt::WindowNoState);
    w.resize(1000, 700);
    bool ok = Save(w, folder + "/main-1000x700.png");
    w.showMaximized();
    Settle();
    if (w.width() <= 1000) w.resize(1600, 1000);  // a platform without a window manager does not maximise
    ok = Save(w, folder + "/main-maximized.png") && ok;
    std::printf("%s\n", ok ? "written" : "failed");
    return ok && !failed ? 0 : 1;
}
