// The register as a user meets it, on a fresh PENWICK_HOME under offscreen Qt
// and through the program's own windows: the first start asks for a login,
// the first user is added from the login's Add User, the new-file dialog
// makes the first register with a beginning balance; after each step the
// tables and the main window's footers are checked against what was typed.
// Every dialog is answered by a timer that finds it as the active modal
// window, with a time limit; message boxes come from a script.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "app/AppSql.h"
#include "app/Places.h"
#include "app/frmFileu.h"
#include "app/frmLoginu.h"
#include "app/frmUseru.h"
#include "app/main/RegisterView.h"
#include "app/main/frmMainu.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/DialogDriver.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/DBControls.h"
#include "platform/rtl/Currency.h"

namespace penwick {
namespace {

using apptest::OnModal;

// Replaces what a box holds with the text, typed key by key.
void Type(QLineEdit* box, const std::string& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QString::fromStdString(text));
}

void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

class ScenarioTest : public apptest::TEngineTest {
protected:
    ScenarioTest() { scope.Limit(60000); }
    ~ScenarioTest() override { window.reset(); }

    std::string Text(QLabel* label) { return label->text().toStdString(); }
    std::string Money(double amount) { return TRegisterView::MoneyText(static_cast<int64_t>(amount * rtl::CurrencyScale)); }

    // The first start: the login with Add User, then the new-file dialog.
    TfrmMain& FirstStart() {
        OnModal<TfrmLogin>([](TfrmLogin& login) {
            EXPECT_EQ(login.cboUser->count(), 0) << "a fresh folder has no user";
            OnModal<TfrmUser>([](TfrmUser& user) {
                Type(user.edtUser, "Ann Example");
                Type(user.edtPassword, "tulip7");
                Type(user.edtRetype, "tulip7");
                Click(user.btnOk);
            });
            Click(login.btnAddUser);
            const int index = login.cboUser->findText("Ann Example");
            ASSERT_GE(index, 0) << "Add User puts the new user in the list";
            login.cboUser->setCurrentIndex(index);
            Type(login.edtPassword, "tulip7");
            Click(login.btnOk);
        }, 20000);
        OnModal<TfrmFile>([](TfrmFile& file) {
            Type(file.edtFileName, "Household Checking");
            Type(file.edtBeginBal, "1250.00");
            Click(file.btnOk);
        }, 30000);
        window = std::make_unique<TfrmMain>(TMainOptions{});
        window->FormCreate();
        return *window;
    }

    apptest::THomeFolder home;
    apptest::TDialogScope scope;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(ScenarioTest, FirstStartMakesTheFirstUserAndRegister) {
    TfrmMain& w = FirstStart();
    ASSERT_TRUE(w.Started()) << "the start did not reach the register";
    EXPECT_TRUE(os::FileExists(CurrentPlaces().DataFolder + "register.dat")) << "the first start makes the data folder";

    quarry::TQuarryDatabase& db = w.Data().PWDB;
    const auto users = SelectSql(db, "SELECT UserID, \"User\", Password FROM \"user\"");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(*users[0][1], "Ann Example");
    ASSERT_TRUE(users[0][2].has_value());
    EXPECT_NE(*users[0][2], "tulip7") << "the password is kept as its hash";
    EXPECT_EQ(w.Data().UserID(), *users[0][0]);

    const auto files = SelectSql(db, "SELECT FileID, FileName, BeginBal, UserID FROM \"file\"");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(*files[0][1], "Household Checking");
    EXPECT_EQ(*files[0][3], *users[0][0]);
    EXPECT_EQ(w.Data().FileID(), *files[0][0]);
    EXPECT_EQ(SelectSql(db, "SELECT COUNT(*) FROM register")[0][0].value_or(""), "0");

    EXPECT_EQ(w.windowTitle().toStdString(), "Penwick - Household Checking");
    EXPECT_EQ(Text(w.StatPanel1), "User: Ann Example");
    EXPECT_EQ(Text(w.pnlBeginning), "Beginning " + Money(1250));
    EXPECT_EQ(Text(w.pnlActual), "Actual " + Money(1250));
    EXPECT_EQ(Text(w.pnlBank), "Bank " + Money(1250));

    // The stock check templates and the fixed pay types are there for the new user.
    EXPECT_GE(std::stoi(SelectSql(db, "SELECT COUNT(*) FROM \"check\"")[0][0].value_or("0")), 3);
    EXPECT_EQ(SelectSql(db, "SELECT PayType FROM PayType WHERE PayType = 'Check' OR PayType = 'Void'").size(), 2u);

    w.close();
    EXPECT_TRUE(os::FileExists(CurrentPlaces().SettingsFile));
    EXPECT_TRUE(scope.Exceptions.empty());
}

}  // namespace
}  // namespace penwick
