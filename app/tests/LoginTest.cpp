// The login and user dialogs under offscreen Qt, driven through their
// controls with the message boxes answered by script: the cases of an empty
// user table, empty, plain and hashed passwords, names that differ only in
// letter case, deleting users with and without data, and the remembered user.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/rules/Settings.h"
#include "app/rules/UserAccounts.h"
#include "app/forms/frmLoginu.h"
#include "app/forms/frmUseru.h"
#include "app/tests/DialogTestSupport.h"
#include "platform/rtl/PasswordHash.h"

namespace penwick {
namespace {

// Drives the login and user forms without running the login form modally: a case puts rows in the
// user table, constructs the form, sets its controls and clicks. The outcome is then read from
// ModalResult, from the boxes TakeBoxes hands over and from the table itself. Taking the boxes
// also empties the collection, so each check sees just what came since the last one. Handlers and
// scripted answers must be set before the click or trigger that opens a dialog, because the dialog
// is over by the time that call returns.
class LoginTest : public apptest::TDialogTest {
protected:
    // Picks the entry of the name and types the password, then presses Ok.
    static void LogIn(TfrmLogin& login, const std::string& name, const std::string& password) {
        // findText matches exactly and with letter case, and gives -1 for a name that is not
        // listed, which clears the selection instead of failing here.
        login.cboUser->setCurrentIndex(login.cboUser->findText(QString::fromStdString(name)));
        login.edtPassword->setText(QString::fromStdString(password));
        // The click is handled before mouseClick returns, so callers can read ModalResult and the
        // boxes at once.
        QTest::mouseClick(login.btnOk, Qt::LeftButton);
    }
    // FindUser's result is dereferenced unchecked, so userID must belong to an existing row. The
    // optional returned tells only whether that row has a password.
    std::optional<std::string> StoredPassword(const std::string& userID) { return FindUser(data.PWDB, userID)->Password; }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // names.
    std::vector<std::string> Names(TfrmLogin& login) {
        std::vector<std::string> names;
        for (int i = 0; i < login.cboUser->count(); ++i) names.push_back(login.cboUser->itemText(i).toStdString());
        return names;
    }
    // Add User with the user dialog filled and confirmed.
    void AddUserThroughDialog(TfrmLogin& login, const std::string& name, const std::string& password,
                              const std::string& retype) {
        // Has to stay in scope until the click on Add User returns, since the user dialog is open
        // during that click.
        apptest::TModalLimit limit;
        // Captures by copy because the handler is stored in the form and may outlive this call's
        // arguments. Each call replaces the handler of the call before.
        login.OnShowUserDialog = Then<TfrmUser>([=](TfrmUser& dialog) {
            EXPECT_FALSE(dialog.EditMode());
            dialog.edtUser->setText(QString::fromStdString(name));
            dialog.edtPassword->setText(QString::fromStdString(password));
            dialog.edtRetype->setText(QString::fromStdString(retype));
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        });
        QTest::mouseClick(login.btnAddUser, Qt::LeftButton);
    }
};

// Takes a single form from an empty table to a login: Ok without a selection leaves ModalResult at
// mrNone, two refused entries add no row, and then Ann is added and logs in.
TEST_F(LoginTest, NoUsersThenTheFirstUserIsAddedAndLogsIn) {
    TfrmLogin login(host);
    EXPECT_EQ(login.windowTitle().toStdString(), LoginCaption);
    EXPECT_EQ(login.cboUser->count(), 0);
    QTest::mouseClick(login.btnOk, Qt::LeftButton);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{SelectUserMessage});
    EXPECT_EQ(login.ModalResult(), ui::mrNone);

    // The user dialog refuses a blank name and two different passwords first.
    AddUserThroughDialog(login, "   ", "", "");
    AddUserThroughDialog(login, "Ann", "one", "two");
    // Both refusals are taken together, so their order counts too: three spaces are reported as a
    // blank name, then "one" against "two" as a mismatch.
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{BlankUserMessage, PasswordMismatchMessage}));
    EXPECT_EQ(login.cboUser->count(), 0);

    // An empty password is allowed as long as the retyped one is empty too.
    AddUserThroughDialog(login, "Ann", "", "");
    EXPECT_EQ(Names(login), std::vector<std::string>{"Ann"});
    EXPECT_EQ(login.cboUser->currentIndex(), -1) << "the list is refilled with nothing selected";
    const auto rows = SelectSql(data.PWDB, "SELECT UserID, Password FROM \"user\"");
    ASSERT_EQ(rows.size(), 1u);
    // Stops the test here if UserID is null, because the lines below dereference it.
    ASSERT_TRUE(rows[0][0]);
    EXPECT_EQ(rows[0][0]->size(), 8u);
    // Passes for a null column as well as for an empty string; either means that the account has
    // no password.
    EXPECT_FALSE(rows[0][1] && !rows[0][1]->empty()) << "no password stored for an empty one";

    LogIn(login, "Ann", "");
    EXPECT_EQ(login.ModalResult(), ui::mrOk);
    EXPECT_EQ(login.UserID(), *rows[0][0]);
    // A successful login stores the name, not the UserID. This is the entry from which a later
    // form picks its selected user.
    EXPECT_EQ(OpenSettingsStore()->ReadString("General", "User", ""), "Ann");
}

TEST_F(LoginTest, PasswordsEmptyPlainAndHashed) {
    const std::string open = AddUser("Open");
    const std::string plain = AddUser("Plain", "Secret");
    const std::string hashText = rtl::HashPassword("pa55", 1000);
    const std::string hashed = AddUser("Hashed", hashText);
    // Passwords are compared with their letter case, so "secret" fails for "Secret" and "PA55" for
    // "pa55". An account without a password takes just the empty entry: "x" is refused for Open.
    // The order matters for Plain, whose refusals run while its password is still stored as plain
    // text; the accepted login after them rewrites it.
    struct Case {
        std::string user, typed;
        bool accepted;
    } cases[] = {
        {"Open", "x", false},    {"Open", "", true},        {"Plain", "secret", false}, {"Plain", "", false},
        {"Plain", "Secret", true}, {"Hashed", "PA55", false}, {"Hashed", "pa55", true},
    };
    for (const Case& c : cases) {
        // A new form for each case, so that no ModalResult or typed password carries over from the
        // one before.
        TfrmLogin login(host);
        LogIn(login, c.user, c.typed);
        EXPECT_EQ(login.ModalResult() == ui::mrOk, c.accepted) << c.user << " / " << c.typed;
        // A refusal shows exactly one box and an accepted login none.
        EXPECT_EQ(TakeBoxes(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{InvalidPasswordMessage})
            << c.user << " / " << c.typed;
        if (c.accepted) {
            EXPECT_EQ(login.UserID(), c.user == "Open" ? open : c.user == "Plain" ? plain : hashed);
        }
    }
    // The plain password became a hash at its login and still opens the account.
    const auto stored = StoredPassword(plain);
    // Guards the dereferences that follow; a null password here would mean that the login had
    // wiped it.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(rtl::IsPasswordHash(*stored)) << *stored;
    EXPECT_TRUE(rtl::VerifyPassword("Secret", *stored));
    TfrmLogin again(host);
    LogIn(again, "Plain", "Secret");
    EXPECT_EQ(again.ModalResult(), ui::mrOk);
    EXPECT_EQ(StoredPassword(hashed), std::optional<std::string>(hashText)) << "a hash is kept as it is";
}

TEST_F(LoginTest, F2AddsAUser) {
    TfrmLogin login(host);
    // Qt matches shortcuts against the active window, so the form is shown and activated before
    // the key is sent. The button clicks in the other cases do without this.
    login.show();
    QApplication::setActiveWindow(&login);
    apptest::TModalLimit limit;
    bool shown = false;
    // Capturing by reference is fine here, because the key press that runs the handler comes while
    // shown is still in scope. Both password fields stay empty, which the dialog accepts.
    login.OnShowUserDialog = Then<TfrmUser>([&](TfrmUser& dialog) {
        shown = true;
        dialog.edtUser->setText("Zoe");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    QTest::keyClick(&login, Qt::Key_F2);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Names(login), std::vector<std::string>{"Zoe"});
    login.close();
}

// While user.Password is too narrow for a hash (its widening failed), plain
// passwords stay plain and no new password is written, so none is ever cut.
TEST_F(LoginTest, ANarrowPasswordColumnNeverGetsACutHash) {
    const std::string plain = AddUser("Plain", "Secret");
    // Narrowed after the row is stored: "Secret" has six characters and fits into 30, so the old
    // value survives the change.
    ExecSql(data.PWDB, "ALTER TABLE \"user\" REDEFINE COLUMN Password VARCHAR(30)");
    {
        TfrmLogin login(host);
        LogIn(login, "Plain", "Secret");
        // The login succeeds even though the password cannot be turned into a hash; only the
        // rewriting is left out.
        EXPECT_EQ(login.ModalResult(), ui::mrOk);
    }
    EXPECT_EQ(StoredPassword(plain), std::optional<std::string>("Secret"));
    TfrmLogin login(host);
    AddUserThroughDialog(login, "New", "pw", "pw");
    // An assertion rather than an expectation, since Errors[0] is read next and must exist.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("too narrow"), std::string::npos) << Errors[0];
    // The refused user left no row behind, not even one without a password.
    EXPECT_EQ(Names(login), std::vector<std::string>{"Plain"});
}

TEST_F(LoginTest, TheChosenUserIsTakenByKeyNotByPlaceInTheList) {
    AddUser("Bob", "bob");
    const std::string carl = AddUser("Carl", "carl");
    TfrmLogin login(host);
    // The selection is made before the table changes, so the form logs in from a list that is out
    // of date by then.
    login.cboUser->setCurrentIndex(login.cboUser->findText("Carl"));
    // Another program adds a user who sorts before Carl, and removes Bob.
    AddUser("Aaron", "carl");
    ExecSql(data.PWDB, "DELETE FROM \"user\" WHERE \"User\" = 'Bob'");
    login.edtPassword->setText("carl");
    QTest::mouseClick(login.btnOk, Qt::LeftButton);
    EXPECT_EQ(login.ModalResult(), ui::mrOk);
    // Aaron was given Carl's password, so mrOk alone would not tell whose account was opened; the
    // UserID does.
    EXPECT_EQ(login.UserID(), carl);
}

TEST_F(LoginTest, TheRememberedUserIsSelectedWhileThereIsOne) {
    AddUser("Ann");
    AddUser("Bob");
    for (const auto& [remembered, selected] : std::vector<std::pair<std::string, std::string>>{
             {"Bob", "Bob"}, {"Gone", ""}, {"", ""}}) {
        // Written before the form is constructed, because construction is when the remembered name
        // is looked up and selected.
        OpenSettingsStore()->WriteString("General", "User", remembered);
        TfrmLogin login(host);
        EXPECT_EQ(Names(login), (std::vector<std::string>{"Ann", "Bob"}));
        // An empty text stands for no selection. A remembered name that has left the table, such
        // as "Gone", and an empty one both end there, with the list still complete.
        EXPECT_EQ(login.cboUser->currentText().toStdString(), selected) << remembered;
    }
}

TEST_F(LoginTest, NamesDifferingOnlyInCaseAreOneName) {
    const std::string ann = AddUser("Ann", "a");
    const std::string bob = AddUser("Bob");
    {
        TfrmLogin login(host);
        // Equals "Ann" only once the spaces are trimmed and the case is folded, so this one entry
        // needs both steps to be refused.
        AddUserThroughDialog(login, " aNN ", "", "");
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{UserExistsMessage});
        EXPECT_EQ(Names(login), (std::vector<std::string>{"Ann", "Bob"}));
    }
    // The cases run in turn on the same rows. Bob cannot become "ANN" while Ann's row holds that
    // name, but Ann can, because her own row does not count against her. The last case shows that
    // Bob is still free to take an unused name after the refusal.
    struct Case {
        std::string userID, newName;
        bool accepted;
    } cases[] = {{bob, "ANN", false}, {ann, "ANN", true}, {bob, "Robert", true}};
    for (const Case& c : cases) {
        TfrmUser dialog(host);
        ASSERT_TRUE(dialog.EditUser(c.userID));
        // The stored password is not shown in the dialog, and Ann has one. An empty field on Ok
        // therefore means "keep it", which the check after the loop relies on.
        EXPECT_TRUE(dialog.edtPassword->text().isEmpty());
        dialog.edtUser->setText(QString::fromStdString(c.newName));
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        EXPECT_EQ(dialog.ModalResult() == ui::mrOk, c.accepted) << c.newName;
        EXPECT_EQ(TakeBoxes(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{UserExistsMessage});
        // The refused case is Bob's first one, so the unchanged name to expect is always "Bob".
        EXPECT_EQ(FindUser(data.PWDB, c.userID)->User, c.accepted ? c.newName : std::string("Bob"));
    }
    // Renaming without a password kept Ann's.
    EXPECT_EQ(StoredPassword(ann), std::optional<std::string>("a"));
}

// A name is taken whatever the case of its letters, accented ones included,
// and whatever white space (Unicode's too) stands around the typed name; other
// letters and inner differences keep names apart.
TEST_F(LoginTest, NamesCompareWithTheirLettersFoldedAndTheirSpacesTrimmed) {
    const std::string juergen = AddUser("J\u00fcrgen");
    AddUser("\u00d8rsted");
    const struct {
        const char* typed;
        bool taken;
    } cases[] = {{"J\u00dcRGEN", true}, {"\u00a0j\u00fcrgen\u2003", true}, {"\t\u00f8RSTED \n", true},
                 {"Jurgen", false},     {"J\u00fcr gen", false},           {"\u00d8rsted2", false}};
    // The last argument is the UserID whose row is left out of the comparison; empty, as for a new
    // user, it leaves out none.
    for (const auto& c : cases) EXPECT_EQ(UserNameTaken(data.PWDB, c.typed, ""), c.taken) << c.typed;
    // The user's own row does not count against a new name for it.
    EXPECT_FALSE(UserNameTaken(data.PWDB, "J\u00dcRGEN", juergen));
}

TEST_F(LoginTest, EditModeChangesThePasswordAndTheMainWindowFollows) {
    const std::string ann = AddUser("Ann", "old");
    AddUser("Bob");
    data.OpenTables();
    // Puts the table on Ann's record first: data.UserID() feeds the dialog from it, and the final
    // checks read the same record.
    ASSERT_TRUE(data.tblUser.Locate("UserID", rtl::Variant(ann), {}));
    TfrmUser dialog(host);
    ASSERT_TRUE(dialog.EditUser(data.UserID()));
    EXPECT_EQ(dialog.edtUser->text(), "Ann");
    dialog.edtUser->setText("Annie");
    dialog.edtPassword->setText("new");
    dialog.edtRetype->setText("new");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.ModalResult(), ui::mrOk);
    const auto stored = StoredPassword(ann);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(rtl::VerifyPassword("new", *stored));
    // The table still stands on Ann after the dialog has saved, and it shows the new name without
    // the test reopening or moving it.
    EXPECT_EQ(data.UserID(), ann);
    EXPECT_EQ(data.tblUser.FieldByName("User")->AsString(), "Annie");
}

TEST_F(LoginTest, DeleteUser) {
    const std::string empty = AddUser("Empty");
    const std::string emptyFile = AddFile(empty, "Nothing yet");
    const std::string busy = AddUser("Busy");
    AddFile(busy, "Still empty");
    // A single transaction in one of Busy's two files is enough to block the deletion. Files
    // without transactions do not block it, as Empty shows below.
    AddTransaction(AddFile(busy, "Used"), "2026-01-02", "5", false);
    const std::string locked = AddUser("Locked", "key");
    // What belongs to the user beside the files.
    ExecSql(data.PWDB, "INSERT INTO \"reoccur\" (ReoccurID, UserID, FileID) VALUES ('zr000001', " + SqlQuoted(empty) +
                           ", " + SqlQuoted(emptyFile) + ")");
    ExecSql(data.PWDB, "INSERT INTO \"due\" (DueID, UserID, FileID) VALUES ('zd000001', " + SqlQuoted(empty) + ", " +
                           SqlQuoted(emptyFile) + ")");
    ExecSql(data.PWDB, "INSERT INTO \"lookup\" (LookupID, UserID, PayeeID) VALUES ('zl000001', " + SqlQuoted(empty) +
                           ", 'zp000001')");

    TfrmLogin login(host);
    // No name is remembered in this case, so the new form has nothing selected.
    login.DeleteUser1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{NoUserSelectedMessage});

    login.cboUser->setCurrentIndex(login.cboUser->findText("Busy"));
    login.DeleteUser1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{UserHasDataMessage});

    // A user with a password: only that password deletes it.
    login.cboUser->setCurrentIndex(login.cboUser->findText("Locked"));
    // The answer is queued before the trigger, because the password prompt opens and closes inside
    // it.
    dialogs->AnswerText("wrong");
    login.DeleteUser1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{InvalidPasswordMessage});
    dialogs->AnswerText("key");
    // Two answers are queued for one deletion: the password first, then No to the confirmation.
    // The right password alone must not delete the user.
    dialogs->Answer(ui::mrNo);
    login.DeleteUser1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{ConfirmDeleteUserMessage});
    EXPECT_TRUE(FindUser(data.PWDB, locked));

    login.cboUser->setCurrentIndex(login.cboUser->findText("Empty"));
    // Empty has no password, so only the confirmation needs an answer; a queued text would be left
    // over.
    dialogs->Answer(ui::mrYes);
    login.DeleteUser1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{ConfirmDeleteUserMessage});
    EXPECT_EQ(Names(login), (std::vector<std::string>{"Busy", "Locked"}));
    EXPECT_FALSE(FindUser(data.PWDB, empty));
    // Each of these tables held one row of Empty's before, so an empty result shows that the row
    // was removed with the user.
    for (const char* table : {"file", "reoccur", "due", "lookup"})
        EXPECT_TRUE(SelectSql(data.PWDB, std::string("SELECT * FROM \"") + table + "\" WHERE UserID = " + SqlQuoted(empty))
                        .empty())
            << table;
    EXPECT_EQ(SelectSql(data.PWDB, "SELECT * FROM \"file\"").size(), 2u) << "Busy's files stay";
}

}  // namespace
}  // namespace penwick
