#pragma once
// Shared by the register's tests: a fresh PENWICK_HOME with a new data folder
// (the installation's table password, the stock pay types), a TRegisterData
// connected to it, and quick ways to put users, files and transactions in by
// SQL with keys from the folder's key sequence.
#include <string>
#include <vector>

#include "app/rules/AppSql.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/tests/AppTestSupport.h"

namespace penwick::apptest {

class TRegisterTest : public TEngineTest {
protected:
    TRegisterTest()
        : places(CurrentPlaces()), install(TInstallSettings("", places.UserInstallFile).Load()),
          keys(places.DataFolder) {
        PrepareDataFolder(*session, places.DataFolder, install.TablePassword);
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
    }

    // Rows put in by SQL; each returns the new row's key.
    std::string AddUser(const std::string& name, const std::string& password = "") {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO \"user\" (UserID, \"User\", Password) VALUES (" + SqlQuoted(id) + ", " +
                               SqlQuoted(name) + ", " + (password.empty() ? "NULL" : SqlQuoted(password)) + ")");
        return id;
    }
    std::string AddFile(const std::string& userID, const std::string& name, const std::string& beginBal = "0") {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO \"file\" (FileID, FileName, FileDate, BeginBal, UserID) VALUES (" +
                               SqlQuoted(id) + ", " + SqlQuoted(name) + ", CURRENT_DATE, " + beginBal + ", " +
                               SqlQuoted(userID) + ")");
        return id;
    }
    // The key of the pay type of that name ("Check" and "Void" are there).
    std::string PayTypeID(const std::string& name) {
        const auto rows = SelectSql(data.PWDB, "SELECT PayTypeID FROM PayType WHERE PayType = " + SqlQuoted(name));
        return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
    }
    // A transaction; date as 'YYYY-MM-DD', amount as plain decimal.
    std::string AddTransaction(const std::string& fileID, const std::string& date, const std::string& amount,
                               bool expense, const std::string& payTypeID = "", const std::string& clearDate = "") {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB,
                "INSERT INTO \"register\" (RegisterID, FileID, TransDate, ClearDate, PayTypeID, Expense, Amount, "
                "\"Print\", \"Select\", Tax) VALUES (" +
                    SqlQuoted(id) + ", " + SqlQuoted(fileID) + ", " + SqlQuoted(date) + ", " +
                    (clearDate.empty() ? "NULL" : SqlQuoted(clearDate)) + ", " +
                    (payTypeID.empty() ? "NULL" : SqlQuoted(payTypeID)) + ", " + (expense ? "TRUE" : "FALSE") +
                    ", " + amount + ", FALSE, FALSE, FALSE)");
        return id;
    }

    THomeFolder home;
    TPlaces places;
    TInstallValues install;
    TRecordKeys keys;
    TRegisterData data;
};

}  // namespace penwick::apptest

#include "app/rules/BalanceRule.h"
#include "app/forms/RegisterHost.h"

namespace penwick::apptest {

// A host that records what the dialogs asked of it.
class TTestHost : public IRegisterHost {
public:
    explicit TTestHost(TRegisterData& data) : data_(data) {}
    TRegisterData& Data() override { return data_; }
    QWidget* Window() override { return nullptr; }
    rtl::Currency CalcActualBalance() override {
        ++ActualCalls;
        return FileBalance(data_.PWDB, data_.FileID(), false);
    }
    rtl::Currency CalcBankBalance() override {
        ++BankCalls;
        return FileBalance(data_.PWDB, data_.FileID(), true);
    }
    void UpdateCaption() override { ++CaptionCalls; }
    void StopTimer() override { TimerRunning = false; }
    void StartTimer() override { TimerRunning = true; }
    quarry::TQuarryQuery* RegisterQuery() override { return Query; }
    void ApplySortOrder(const std::string& spec) override { SortSpecs.push_back(spec); }

    int ActualCalls = 0, BankCalls = 0, CaptionCalls = 0;
    bool TimerRunning = true;
    quarry::TQuarryQuery* Query = nullptr;  // a test sets one where a dialog needs it
    std::vector<std::string> SortSpecs;

private:
    TRegisterData& data_;
};

}  // namespace penwick::apptest
