#pragma once
// Shared by the check tests: a fresh register (user "Ann", file "Checking")
// with payees, memos and check transactions put in by SQL, scripted dialogs
// that can also choose a file type, and a preview hook that makes the real
// preview window and hands it to the test instead of showing it.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/output/PrintChecks.h"
#include "app/output/QRStandardPreview.h"
#include "app/tests/RegisterFixture.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/Printing.h"
#include "platform/ui/ScriptedDialogs.h"

namespace penwick::outputtest {

// Scripted dialogs whose file dialogs also report a chosen file type.
class TTestDialogs : public ui::TScriptedDialogs {
public:
    std::deque<int> FilterIndexes;
    bool FileDialog(ui::TFileDialogRequest& request) override {
        const bool ok = ui::TScriptedDialogs::FileDialog(request);
        if (ok && !FilterIndexes.empty()) {
            request.FilterIndex = FilterIndexes.front();
            FilterIndexes.pop_front();
        }
        return ok;
    }
};

// Makes the program's preview window; instead of running it modal, hands it
// to OnShown and closes it afterwards.
class TTestPreviews : public report::TQRPreviewInterface {
public:
    std::function<void(TQRStandardPreview&)> OnShown;
    int Shown = 0;

    report::TQRPreviewWindow* CreatePreview(QWidget* owner, report::TQRPrinter& store) override {
        return new TWindow(*this, new TQRStandardPreview(owner, store));
    }

private:
    struct TWindow : report::TQRPreviewWindow {
        TWindow(TTestPreviews& o, TQRStandardPreview* w) : owner(o), window(w) {}
        void Show() override {
            ++owner.Shown;
            window->UpdateInfo();
            if (owner.OnShown) owner.OnShown(*window);
            window->Close();
            delete window;
            delete this;
        }
        TTestPreviews& owner;
        TQRStandardPreview* window;
    };
};

// Runs action on the first modal window of type T that shows within five
// seconds (a dialog the code under test opens with ShowModal).
template <class T>
void WhenModal(std::function<void(T&)> action) {
    auto* timer = new QTimer;
    auto started = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, started, action] {
        if (++*started > 500) {
            timer->deleteLater();
            ADD_FAILURE() << "no modal window of the expected type showed";
            return;
        }
        if (auto* w = dynamic_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(*w);
        }
    });
    timer->start();
}

class TCheckTest : public apptest::TRegisterTest {
protected:
    TCheckTest() : host(data) {
        SetRecordKeyFolder(places.DataFolder);  // as the program does at start
        dialogs = std::make_shared<TTestDialogs>();
        ui::SetDialogs(dialogs);
        report::SetPreviewInterface(&previews);
        user = AddUser("Ann");
        file = AddFile(user, "Checking", "1000");
        data.OpenTables();
        checkID = PayTypeID("Check");
    }
    ~TCheckTest() override {
        frmPrintChecks = nullptr;
        SetRecordKeyFolder("");
        report::SetPreviewInterface(nullptr);
        report::SetCurrentPrinter(nullptr);
        ui::SetDialogs(nullptr);
    }

    std::string AddPayee(const std::string& name) {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO payee (PayeeID, Payee, Expense) VALUES (" + SqlQuoted(id) + ", " +
                               SqlQuoted(name) + ", TRUE)");
        return id;
    }
    std::string AddMemo(const std::string& text) {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO memo (MemoID, Memo, Expense) VALUES (" + SqlQuoted(id) + ", " +
                               SqlQuoted(text) + ", TRUE)");
        return id;
    }
    // A transaction with a check number (0: none) and the pay type given.
    std::string AddCheck(int checkNo, const std::string& date, const std::string& amount, const std::string& payee,
                         const std::string& memo = "", bool printed = false, const std::string& payTypeID = "") {
        const std::string id = keys.NewID();
        const std::string payeeID = AddPayee(payee);
        const std::string memoID = memo.empty() ? std::string() : AddMemo(memo);
        ExecSql(data.PWDB,
                "INSERT INTO \"register\" (RegisterID, FileID, TransDate, CheckNo, PayTypeID, PayeeID, MemoID, Expense, "
                "Amount, \"Print\", \"Select\", Tax) VALUES (" +
                    SqlQuoted(id) + ", " + SqlQuoted(file) + ", " + SqlQuoted(date) + ", " +
                    (checkNo ? std::to_string(checkNo) : "NULL") + ", " +
                    SqlQuoted(payTypeID.empty() ? checkID : payTypeID) + ", " + SqlQuoted(payeeID) + ", " +
                    (memoID.empty() ? "NULL" : SqlQuoted(memoID)) + ", TRUE, " + amount + ", " +
                    (printed ? "TRUE" : "FALSE") + ", FALSE, FALSE)");
        return id;
    }
    // Replaces the stream of every template.
    void SetTemplateStreams(const std::string& bytes) {
        quarry::TQuarryQuery update;
        update.SetDatabaseName(TRegisterData::DatabaseName);
        update.SetSQL("UPDATE \"check\" SET \"Check\" = :Check");
        update.ParamByName("Check")->SetAsBlob(bytes);
        update.ExecSQL();
    }
    bool Printed(const std::string& registerID) {
        auto rows = SelectSql(data.PWDB, "SELECT \"Print\" FROM \"register\" WHERE RegisterID = " + SqlQuoted(registerID));
        return !rows.empty() && rows[0][0] && *rows[0][0] == "1";
    }
    // Ticks the rows of the listed keys (the rows the filter shows).
    void Tick(TfrmPrintChecks& dialog, const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            ASSERT_TRUE(dialog.PrintChecks.Locate("RegisterID", rtl::Variant(id), {})) << id;
            dialog.PrintChecks.Edit();
            dialog.PrintChecks.FieldByName("Select")->SetAsBoolean(true);
            dialog.PrintChecks.Post();
        }
    }
    std::vector<std::string> ListedKeys(TfrmPrintChecks& dialog) {
        std::vector<std::string> listed;
        for (dialog.PrintChecks.First(); !dialog.PrintChecks.Eof(); dialog.PrintChecks.Next())
            listed.push_back(dialog.PrintChecks.FieldByName("RegisterID")->AsString());
        return listed;
    }

    apptest::TTestHost host;
    std::shared_ptr<TTestDialogs> dialogs;
    TTestPreviews previews;
    std::string user, file, checkID;
};

}  // namespace penwick::outputtest
