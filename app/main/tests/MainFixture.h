#pragma once
// The main window started on a fresh PENWICK_HOME as user "ann" with one file,
// scripted message boxes, and quick ways to put rows in by SQL and read them
// back. Commands run as the user runs them: their menu item is triggered.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/rules/AppSql.h"
#include "app/rules/RecordKeys.h"
#include "app/main/frmMainu.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/DialogDriver.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick::maintest {

class TMainFixture : public apptest::TEngineTest {
protected:
    TMainFixture() {
        uitest::App();
        ui::Application().Initialize();
        ui::Application().OnException = [this](const std::string& m) { errors.push_back(m); };
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        previous = ui::SetDialogs(dialogs);
        TStartDialogs d;
        d.Login = [](IRegisterHost& host) -> std::optional<std::string> {
            const std::string id = NewID();
            ExecSql(host.Data().PWDB, "INSERT INTO \"user\" (UserID, \"User\") VALUES (" + SqlQuoted(id) + ", 'ann')");
            return id;
        };
        d.ChooseFile = [](IRegisterHost&, const std::string&) { return std::optional<std::string>(); };
        d.NewFile = [](IRegisterHost&) { return false; };
        TMainOptions options;
        options.Dialogs = std::move(d);
        window = std::make_unique<TfrmMain>(std::move(options));
        window->FormCreate();
        fileID = window->Data().FileID();
    }
    ~TMainFixture() override {
        window.reset();
        ui::Application().OnException = nullptr;
        ui::SetDialogs(previous);
    }

    TfrmMain& W() { return *window; }
    quarry::TQuarryDatabase& DB() { return window->Data().PWDB; }
    quarry::TQuarryQuery& Register() { return window->View().qryRegister; }

    // Triggers the command as its menu item does.
    void Run(const std::string& command) {
        QAction* action = window->Command(command);
        ASSERT_NE(action, nullptr) << command;
        ASSERT_TRUE(action->isEnabled()) << command;
        action->trigger();
    }

    std::string PayTypeID(const std::string& name) {
        const auto rows = SelectSql(DB(), "SELECT PayTypeID FROM PayType WHERE PayType = " + SqlQuoted(name));
        return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
    }
    std::string AddPayee(const std::string& name) {
        const std::string id = NewID();
        ExecSql(DB(), "INSERT INTO Payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(id) + ", " + SqlQuoted(name) +
                          ", TRUE)");
        return id;
    }
    // A transaction of the file; dates 'YYYY-MM-DD'.
    struct TRow {
        std::string Date = "2024-03-01";
        std::string Amount = "10";
        bool Expense = true;
        std::string PayType = "Check";  // "" for none
        std::string CheckNo{};          // "" for none
        std::string ClearDate{};        // "" for none
        bool Print = false;
        std::string File{};  // "" for the current file
    };
    std::string Add(const TRow& r) {
        const std::string id = NewID();
        const std::string payType = r.PayType.empty() ? "NULL" : SqlQuoted(PayTypeID(r.PayType));
        ExecSql(DB(),
                "INSERT INTO \"register\" (RegisterID, FileID, TransDate, ClearDate, PayTypeID, Expense, Amount, "
                "CheckNo, \"Print\", \"Select\", Tax) VALUES (" +
                    SqlQuoted(id) + ", " + SqlQuoted(r.File.empty() ? fileID : r.File) + ", " + SqlQuoted(r.Date) +
                    ", " + (r.ClearDate.empty() ? "NULL" : SqlQuoted(r.ClearDate)) + ", " + payType + ", " +
                    (r.Expense ? "TRUE" : "FALSE") + ", " + r.Amount + ", " + (r.CheckNo.empty() ? "NULL" : r.CheckNo) +
                    ", " + (r.Print ? "TRUE" : "FALSE") + ", FALSE, FALSE)");
        return id;
    }
    // The register shown again after rows were put in.
    void Refresh() {
        window->CalcActualBalance();
        window->CalcBankBalance();
    }
    // One column of one transaction as text (nullopt for NULL or no row).
    std::optional<std::string> Value(const std::string& registerID, const std::string& column) {
        const auto rows = SelectSql(
            DB(), "SELECT " + SqlName(column) + " FROM \"register\" WHERE RegisterID = " + SqlQuoted(registerID));
        if (rows.empty()) return std::nullopt;
        return rows[0][0];
    }
    int Count(const std::string& where = "") {
        const auto rows =
            SelectSql(DB(), "SELECT COUNT(*) FROM \"register\"" + (where.empty() ? "" : " WHERE " + where));
        return std::stoi(*rows[0][0]);
    }
    // Whether the transaction is there and the SQL condition holds for it.
    bool Is(const std::string& registerID, const std::string& condition) {
        return Count("RegisterID = " + SqlQuoted(registerID) + " AND (" + condition + ")") == 1;
    }
    std::string Text(QLabel* label) { return label->text().toStdString(); }

    // After every command: the timer is running and the register shows again.
    void ExpectSettled(const std::string& command) {
        EXPECT_TRUE(window->ThreadedTimer1.Enabled()) << "timer after " << command;
        EXPECT_FALSE(Register().ControlsDisabled()) << "register updates after " << command;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog left open by " << command;
    }

    apptest::THomeFolder home;
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::shared_ptr<ui::IDialogs> previous;
    std::unique_ptr<TfrmMain> window;
    std::vector<std::string> errors;
    std::string fileID;
};

}  // namespace penwick::maintest
