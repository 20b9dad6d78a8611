// The pay type, payee and memo lists driven through their windows under the
// offscreen platform: add, edit and delete under their rules, the one default
// pay type, the duplicate test within a kind, and the lookup rows that go
// with a deleted payee or memo.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "app/rules/ListRules.h"
#include "app/rules/utility.h"
#include "app/forms/frmMemosu.h"
#include "app/forms/frmPayTypesu.h"
#include "app/forms/frmPayeesu.h"
#include "app/tests/DialogDriver.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"

namespace penwick {
namespace {

// Tests the lists from both sides: rows are seeded by SQL past the editors' rules, a list window
// on the same database is clicked, and the outcome is read back by SQL. Message boxes go to the
// scripted dialogs in scope, where a test queues an answer before the click that asks for it and
// afterwards compares the recorded calls. An editor's steps are registered ahead of the click that
// opens it, and they have to close it again. Some tests call the list rules directly, where a lock
// or a returned count matters more than the window.
class ListsTest : public apptest::TRegisterTest {
protected:
    ListsTest() {
        SetRecordKeyFolder(places.DataFolder);  // the program's keys share the folder's sequence
        user = AddUser("Ann");
        other = AddUser("Bob");
        file = AddFile(user, "Household");
    }

    // Only the key and the value are quoted; table and column names go into the statement as they
    // stand, so pass literals. Nothing tests for duplicates here, which lets a test seed what an
    // editor would refuse.
    std::string AddNamed(const char* table, const char* key, const char* name, const std::string& value,
                         bool expense) {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, std::string("INSERT INTO ") + table + " (" + key + ", " + name + ", Expense) VALUES (" +
                               SqlQuoted(id) + ", " + SqlQuoted(value) + ", " + (expense ? "TRUE" : "FALSE") + ")");
        return id;
    }
    std::string AddPayee(const std::string& name, bool expense = true) {
        return AddNamed("payee", "PayeeID", "Payee", name, expense);
    }
    std::string AddMemo(const std::string& name, bool expense = true) {
        return AddNamed("memo", "MemoID", "Memo", name, expense);
    }
    // Setting isDefault does not take the flag from another pay type, so a test that needs a
    // single default clears the others first. The column name Default is quoted because it is an
    // SQL keyword.
    std::string AddPayType(const std::string& name, bool isDefault = false) {
        const std::string id = keys.NewID();
        ExecSql(data.PWDB, "INSERT INTO paytype (PayTypeID, PayType, \"Default\", Cleared) VALUES (" + SqlQuoted(id) +
                               ", " + SqlQuoted(name) + ", " + (isDefault ? "TRUE" : "FALSE") + ", FALSE)");
        return id;
    }
    // An empty key is stored as NULL, not as an empty string, so the row names no payee or no memo
    // at all.
    void AddLookup(const std::string& userID, const std::string& payeeID, const std::string& memoID = "") {
        ExecSql(data.PWDB, "INSERT INTO \"lookup\" (LookupID, UserID, PayeeID, MemoID, Amount) VALUES (" +
                               SqlQuoted(keys.NewID()) + ", " + SqlQuoted(userID) + ", " +
                               (payeeID.empty() ? "NULL" : SqlQuoted(payeeID)) + ", " +
                               (memoID.empty() ? "NULL" : SqlQuoted(memoID)) + ", 5)");
    }
    // A row of reoccur or due naming the key in the column.
    void UseIn(const std::string& table, const std::string& column, const std::string& key) {
        // Each table has its own key column; a table other than reoccur and due is taken to be
        // keyed by RegisterID.
        const std::string idColumn = table == "reoccur" ? "ReoccurID" : table == "due" ? "DueID" : "RegisterID";
        ExecSql(data.PWDB, "INSERT INTO " + SqlName(table) + " (" + idColumn + ", FileID, " + column + ") VALUES (" +
                               SqlQuoted(keys.NewID()) + ", " + SqlQuoted(file) + ", " + SqlQuoted(key) + ")");
    }
    // Reads the first field of the first row without checking that either exists, so pass only
    // statements such as SELECT COUNT(*), which give one row holding a number.
    int Count(const std::string& sql) { return std::stoi(*SelectSql(data.PWDB, sql)[0][0]); }
    // Returns names instead of a count, so comparing with a one-element vector proves both which
    // pay type is the default and that there is no second one. The rows come unsorted, so do not
    // rely on their order if several are expected.
    std::vector<std::string> Defaults() {
        std::vector<std::string> names;
        for (const auto& row : SelectSql(data.PWDB, "SELECT PayType FROM paytype WHERE \"Default\" = TRUE"))
            names.push_back(row[0].value_or(""));
        return names;
    }
    // Sorted by the column itself, so the expected lists in the tests are alphabetical whatever
    // order the rows were added in.
    std::vector<std::string> Names(const std::string& table, const std::string& column) {
        std::vector<std::string> names;
        for (const auto& row : SelectSql(data.PWDB, "SELECT " + column + " FROM " + table + " ORDER BY " + column))
            names.push_back(row[0].value_or(""));
        return names;
    }

    // Clicks the tool button; steps act on the editor it shows.
    void WithEditor(TfrmList&, QToolButton* button, std::function<void(TfrmListEditor&)> steps) {
        scope.Limit();
        // Must come before the click: the click returns only when the modal editor has closed, so
        // steps registered after it would never get to act on it. Steps that leave the editor open
        // would keep the click from returning.
        apptest::OnModal<TfrmListEditor>(std::move(steps));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Check boxes and radio buttons take clicks on their box and text only.
    static void Tick(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    // Sends real key presses, so the edit's length limit applies, which setText would bypass. Text
    // already there is not cleared; select it first to replace it.
    static void Type(QWidget* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    // As a member it outlives the windows a test body creates, so a box shown while one of them
    // closes still reaches the script.
    apptest::TDialogScope scope;
    std::string user, other, file;
};

// One list window goes through the whole sequence, so each step starts from the default the step
// before it left.
TEST_F(ListsTest, AddingAndEditingPayTypesKeepsExactlyOneDefault) {
    TfrmPayTypes list(data);
    list.Open();
    list.show();
    EXPECT_EQ(list.windowTitle(), "Pay Types");
    EXPECT_EQ(list.gridList->Columns().size(), 3u);

    WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
        EXPECT_EQ(e.windowTitle(), "Pay Type");
        Type(e.edtName, "ATM Withdraw");
        Tick(e.chkDefault);
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
    });
    // A single name here means that the new default also took the flag from any pay type that had
    // it.
    EXPECT_EQ(Defaults(), std::vector<std::string>{"ATM Withdraw"});
    EXPECT_EQ(list.qryList.FieldByName("PayType")->AsString(), "ATM Withdraw") << "the list stands on the new row";
    // The Cleared box was not touched, so the new row must hold FALSE, not NULL.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE PayType = 'ATM Withdraw' AND Cleared = FALSE"), 1);

    // Unticking the default keeps it the default.
    WithEditor(list, list.btnEdit, [&](TfrmListEditor& e) {
        EXPECT_TRUE(e.edtName->isEnabled());
        EXPECT_TRUE(e.chkDefault->isChecked());
        // The box can be unticked, but saving must not leave the table without a default; the flag
        // moves only when another pay type takes it.
        Tick(e.chkDefault);
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(Defaults(), std::vector<std::string>{"ATM Withdraw"});

    // "Void" cannot be renamed, but may become the default and default to cleared.
    ASSERT_TRUE(list.qryList.Locate("PayType", db::Variant("Void"), {}));
    // The name is locked while both boxes stay usable; ticking Default here must also take the
    // flag from "ATM Withdraw".
    WithEditor(list, list.btnEdit, [&](TfrmListEditor& e) {
        EXPECT_FALSE(e.edtName->isEnabled());
        EXPECT_TRUE(e.chkDefault->isEnabled());
        EXPECT_TRUE(e.chkCleared->isEnabled());
        Tick(e.chkDefault);
        Tick(e.chkCleared);
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(Defaults(), std::vector<std::string>{"Void"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE PayType = 'Void' AND Cleared = TRUE"), 1);

    // Cancel adds nothing.
    WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
        Type(e.edtName, "Card");
        QTest::mouseClick(e.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(Names("paytype", "PayType"), (std::vector<std::string>{"ATM Withdraw", "Check", "Void"}));
    // No call was cleared along the way, so this covers the whole test: neither saving, cancelling
    // nor the locked name brings up a message box.
    EXPECT_TRUE(scope.Dialogs->Calls.empty());
}

TEST_F(ListsTest, DeletingAPayTypeFollowsItsRules) {
    // One pay type for each table that can refer to it, and one that nothing uses. With the stock
    // "Check" and "Void" that makes the six rows counted below.
    const std::string inRegister = AddPayType("Card"), inReoccur = AddPayType("Standing order"),
                      inDue = AddPayType("Transfer"), unused = AddPayType("Cash");
    AddTransaction(file, "2026-02-01", "10", true, inRegister);
    UseIn("reoccur", "PayTypeID", inReoccur);
    UseIn("due", "PayTypeID", inDue);
    TfrmPayTypes list(data);
    list.Open();
    list.show();

    // The last entry is no refusal: an unused pay type gets as far as the question, which the loop
    // answers with No. The fixed names are refused with an Information box, the ones in use with
    // an Error box.
    const struct {
        std::string key;
        std::string message;
    } refusals[] = {
        {PayTypeID("Check"), "MessageBox Information|'Check' Pay Type cannot be deleted.|OK"},
        {PayTypeID("Void"), "MessageBox Information|'Void' Pay Type cannot be deleted.|OK"},
        {inRegister, "MessageBox Error|Cannot delete Pay Type.  Pay Type is already assigned to a Transaction.|OK"},
        {inReoccur,
         "MessageBox Error|Cannot delete Pay Type.  Pay Type is already assigned to a Reoccurring Transaction.|OK"},
        {inDue, "MessageBox Error|Cannot delete Pay Type.  Pay Type is already assigned to a Due Transaction.|OK"},
        {unused, "MessageBox Confirm|Are you sure you want to Delete the selected Pay Type?|&Yes,&No"},
    };
    for (const auto& r : refusals) {
        scope.Dialogs->Calls.clear();
        // Queued in every round, though only the last one asks a Yes/No question. Should a refusal
        // wrongly turn into that question, the No still protects the row for the rounds that
        // follow.
        scope.Dialogs->Answer(ui::mrNo);
        ASSERT_TRUE(list.LocateKey(r.key));
        QTest::mouseClick(list.btnDelete, Qt::LeftButton);
        // Comparing the whole vector shows that exactly one box came up, so a refused pay type is
        // never also asked about.
        EXPECT_EQ(scope.Dialogs->Calls, std::vector<std::string>{r.message});
        // Drops an answer that was not used up, so that it cannot answer a question in a later
        // round or the Yes case below.
        scope.Dialogs->Answers.clear();
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype"), 6) << "nothing was deleted";

    // The deleted default passes to "Check", and the user is told.
    ExecSql(data.PWDB, "UPDATE paytype SET \"Default\" = (PayTypeID = " + SqlQuoted(unused) + ")");
    scope.Dialogs->Calls.clear();
    scope.Dialogs->Answer(ui::mrYes);
    ASSERT_TRUE(list.LocateKey(unused));
    QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    EXPECT_FALSE(RecordExists(data.PWDB, "paytype", "PayTypeID", unused));
    EXPECT_EQ(Defaults(), std::vector<std::string>{"Check"});
    // Two boxes are expected, the question and then the notice. The check is an ASSERT because the
    // next line indexes the second call.
    ASSERT_EQ(scope.Dialogs->Calls.size(), 2u);
    EXPECT_EQ(scope.Dialogs->Calls[1], "MessageBox Information|'Check' is now the default Pay Type.|OK");
    EXPECT_EQ(list.qryList.RecordCount(), 5) << "the list was reopened";
}

TEST_F(ListsTest, APayeeNameIsUniqueWithinItsKindOnly) {
    AddPayee("Grocer");
    TfrmPayees list(data);
    list.Open();
    list.SetExpense(true);
    list.show();
    // The expense choice works as a filter on the open query; the rows of the other kind stay in
    // the table but out of the list.
    EXPECT_EQ(list.qryList.Filter(), "Expense = TRUE");

    // The same name in another letter case is refused; the editor stays open.
    WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
        Type(e.edtName, "GROCER");
        // The refusal comes up during this click, and the editor is still open after it. Cancel is
        // then what ends the modal editor, and the count of 1 below shows that nothing was
        // written.
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
        EXPECT_TRUE(e.isVisible());
        EXPECT_EQ(scope.Dialogs->Calls, std::vector<std::string>{"MessageBox Error|Payee already exists.  Try again.|OK"});
        QTest::mouseClick(e.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee"), 1);

    // As an income payee it is new.
    Tick(list.rbIncome);
    EXPECT_EQ(list.qryList.Filter(), "Expense = FALSE");
    // The steps never state the kind: the row gets Expense = FALSE from the list's current choice.
    // The duplicate test has to look at that same kind, or the expense "Grocer" would block this
    // one.
    WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
        Type(e.edtName, "Grocer");
        Type(e.edtLine2, "Main Street 4");
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee WHERE Payee = 'Grocer' AND Expense = FALSE AND Payee2 = 'Main Street 4'"),
              1);
    // The table now holds two payees called "Grocer"; the filter leaves the income one.
    EXPECT_EQ(list.qryList.RecordCount(), 1) << "the income list shows only the income payee";
    EXPECT_EQ(list.qryList.FieldByName("Payee2")->AsString(), "Main Street 4");
}

// A name edited onto another entry's name of the same kind, in any letter
// case, is refused as an added one is; the entry's own name in another case
// and a name of the other kind are not.
TEST_F(ListsTest, ANameEditedOntoAnotherEntrysNameIsRefused) {
    AddPayee("Grocer");
    const std::string baker = AddPayee("Baker");
    AddPayee("Miller", false);
    TfrmPayees list(data);
    list.Open();
    list.SetExpense(true);
    list.show();
    // Each name is typed over "Baker". "BAKER" matches only the edited row itself, so the
    // duplicate test must leave that row out; "Miller" exists only as an income payee, so it does
    // not clash with an expense one.
    const struct {
        const char* typed;
        bool refused;
    } cases[] = {{"grocer", true}, {"GROCER", true}, {"BAKER", false}, {"Miller", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        scope.Dialogs->Calls.clear();
        ASSERT_TRUE(list.LocateKey(baker));
        // Noted inside the steps because the editor must not be touched once WithEditor has
        // returned. Cancel is clicked only if OK left the editor open.
        bool stayedOpen = false;
        WithEditor(list, list.btnEdit, [&](TfrmListEditor& e) {
            e.edtName->setFocus();
            // Without this the keys would be added to the old name instead of replacing it.
            e.edtName->selectAll();
            QTest::keyClicks(e.edtName, c.typed);
            QTest::mouseClick(e.btnOk, Qt::LeftButton);
            stayedOpen = e.isVisible();
            if (stayedOpen) QTest::mouseClick(e.btnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(stayedOpen, c.refused);
        EXPECT_EQ(scope.Dialogs->Calls,
                  c.refused ? std::vector<std::string>{"MessageBox Error|Payee already exists.  Try again.|OK"}
                            : std::vector<std::string>{});
        EXPECT_EQ(Names("payee", "Payee").size(), 3u);
        // An accepted name is stored as typed, so "BAKER" replaces "Baker" although the two count
        // as the same name in the duplicate test.
        EXPECT_EQ(*SelectSql(data.PWDB, "SELECT Payee FROM payee WHERE PayeeID = " + SqlQuoted(baker))[0][0],
                  c.refused ? "Baker" : c.typed);
        // Undoes an accepted rename so that the next case starts from "Baker" again. The update
        // goes past the list's query, which is therefore closed and opened to read the row anew.
        ExecSql(data.PWDB, "UPDATE payee SET Payee = 'Baker' WHERE PayeeID = " + SqlQuoted(baker));
        list.qryList.Close();
        list.qryList.Open();
    }

    // A pay type renamed onto a fixed one.
    const std::string cash = AddPayType("Cash");
    TfrmPayTypes types(data);
    types.Open();
    types.show();
    ASSERT_TRUE(types.LocateKey(cash));
    scope.Dialogs->Calls.clear();
    WithEditor(types, types.btnEdit, [&](TfrmListEditor& e) {
        e.edtName->setFocus();
        e.edtName->selectAll();
        QTest::keyClicks(e.edtName, "void");
        QTest::mouseClick(e.btnOk, Qt::LeftButton);
        if (e.isVisible()) QTest::mouseClick(e.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(scope.Dialogs->Calls, std::vector<std::string>{"MessageBox Error|Pay Type already exists.  Try again.|OK"});
    // Compared in upper case, so a "void" saved beside the stock "Void" would make this 2.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM paytype WHERE UPPER(PayType) = 'VOID'"), 1);
}

// Every lookup row of a deleted payee or memo goes with it, whoever made it.
// A write that fails on a full disk is said in words, not as the engine's
// number, and the editor comes again with what was typed.
TEST_F(ListsTest, AFailedSaveOnAFullDiskSaysWhyAndKeepsWhatWasTyped) {
    TfrmPayees list(data);
    list.Open();
    list.SetExpense(true);
    list.show();
    bool shownAgain = false;
    {
        // Limits the simulated file system to this block; the checks after it run without it.
        os::TFaultFileSystemScope fs;
        WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
            // Set only once the editor is open, so opening the list and the editor succeeds and
            // the fault first meets the save.
            fs->SetDiskFull(true);
            // The second editor appears while the OK click below is still running, so its steps
            // have to be registered before that click. They free the disk and click OK, which lets
            // the save succeed and ends the click.
            apptest::OnModal<TfrmListEditor>([&](TfrmListEditor& again) {
                shownAgain = true;
                EXPECT_EQ(again.edtName->text(), "Grocer") << "what was typed is kept";
                fs->SetDiskFull(false);
                QTest::mouseClick(again.btnOk, Qt::LeftButton);
            });
            Type(e.edtName, "Grocer");
            QTest::mouseClick(e.btnOk, Qt::LeftButton);
        });
    }
    EXPECT_TRUE(shownAgain);
    ASSERT_FALSE(scope.Dialogs->Boxes.empty());
    const std::string& said = scope.Dialogs->Boxes[0].Text;
    // rfind with position 0 matches at the start only, so this tests for a prefix. The reason
    // after it is checked only for the word "disk".
    EXPECT_EQ(said.rfind("The Payee was not saved: ", 0), 0u) << said;
    EXPECT_NE(said.find("disk"), std::string::npos) << said;
    // Exactly one row: the failed attempt left none behind, and the second one saved the kept
    // text.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee WHERE Payee = 'Grocer'"), 1);
}

TEST_F(ListsTest, TheEditorsTakeAtMostWhatTheirFieldsHold) {
    TfrmMemos list(data);
    list.Open();
    list.show();
    // The -1 start values make the checks at the end fail if the steps never ran or the editor has
    // no second line.
    int nameLength = -1, descriptionLength = -1;
    WithEditor(list, list.btnAdd, [&](TfrmListEditor& e) {
        nameLength = e.edtName->maxLength();
        // Types 50 characters more than fit, to see that the limit stops real typing as well as
        // being set on the edit.
        Type(e.edtName, QString(150, QChar('m')));
        descriptionLength = e.edtLine2 ? e.edtLine2->maxLength() : -1;
        EXPECT_EQ(e.edtName->text().size(), 100);
        QTest::mouseClick(e.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(nameLength, 100);
    EXPECT_EQ(descriptionLength, 50);
}

TEST_F(ListsTest, DeletingAPayeeOrMemoRemovesEveryLookupRowNamingIt) {
    const std::string payee = AddPayee("Grocer"), keptPayee = AddPayee("Baker");
    const std::string memo = AddMemo("Food"), keptMemo = AddMemo("Bread");
    // Four rows, crossed so that each names one entry to be deleted and one to be kept, and made
    // by two users. Deleting the payee removes the first two, deleting the memo the other two,
    // while "Baker" and "Bread" themselves remain.
    AddLookup(user, payee, keptMemo);
    AddLookup(other, payee, keptMemo);
    AddLookup(user, keptPayee, memo);
    AddLookup(other, keptPayee, memo);
    {
        TfrmPayees list(data);
        list.Open();
        list.show();
        ASSERT_TRUE(list.LocateKey(payee));
        scope.Dialogs->Answer(ui::mrYes);
        QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    }
    EXPECT_EQ(Names("payee", "Payee"), std::vector<std::string>{"Baker"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE PayeeID = " + SqlQuoted(payee)), 0);
    {
        TfrmMemos list(data);
        list.Open();
        list.show();
        EXPECT_EQ(list.windowTitle(), "Memos");
        ASSERT_TRUE(list.LocateKey(memo));
        scope.Dialogs->Answer(ui::mrYes);
        QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    }
    EXPECT_EQ(Names("memo", "Memo"), std::vector<std::string>{"Bread"});
    // The payee rows stay: only the memo went, and its lookup rows with it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 0);
    EXPECT_EQ(scope.Dialogs->Calls,
              (std::vector<std::string>{"MessageBox Confirm|Are you sure you want to Delete the selected Payee?|&Yes,&No",
                                        "MessageBox Confirm|Are you sure you want to Delete the selected Memo?|&Yes,&No"}));
}

// The lookup rows go in the same transaction as the entry: when the entry
// cannot be deleted (another program is editing it), they stay.
TEST_F(ListsTest, AFailedDeleteKeepsTheLookupRows) {
    const std::string payee = AddPayee("Grocer");
    AddLookup(user, payee);
    AddLookup(other, payee);
    // A second session on the same folder plays the other program. It has its own connection to
    // the tables and so needs the table password too.
    quarry::TQuarrySession& program = OtherSession("Other");
    program.AddPassword(install.TablePassword);
    auto editing = std::make_unique<quarry::TQuarryTable>();
    editing->SetSessionName("Other");
    editing->SetDatabaseName(Open(places.DataFolder, "Other").DatabaseName());
    editing->SetTableName("payee");
    editing->Open();
    ASSERT_TRUE(editing->Locate("PayeeID", db::Variant(payee), {}));
    // Holds the payee's record lock, which makes the delete from the test's own session fail.
    editing->Edit();
    EXPECT_ANY_THROW(DeleteListEntry(data.PWDB, TListKind::Payee, payee));
    // Destroying the table gives up the edit and its lock; without this the second delete below
    // would fail like the first.
    editing.reset();
    // The failed delete must have rolled its transaction back, not left it open. The two lookup
    // rows counted next show that their removal was undone with it.
    EXPECT_FALSE(data.PWDB.InTransaction());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\" WHERE PayeeID = " + SqlQuoted(payee)), 2);
    EXPECT_TRUE(DeleteListEntry(data.PWDB, TListKind::Payee, payee));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 0);
}

TEST_F(ListsTest, DeleteUnusedKeepsWhatIsUsedAndTakesLookupRowsAlong) {
    // A lookup row alone does not count as use, so "B lookup only" goes just like "C unused". A
    // register or due row does, which keeps "A used" and "D due".
    const std::string used = AddPayee("A used"), onlyLookup = AddPayee("B lookup only"), unused = AddPayee("C unused"),
                      dueOnly = AddPayee("D due");
    AddLookup(user, onlyLookup);
    AddLookup(other, onlyLookup);
    AddLookup(user, used);
    const std::string reg = AddTransaction(file, "2026-02-01", "10", true);
    ExecSql(data.PWDB, "UPDATE register SET PayeeID = " + SqlQuoted(used) + " WHERE RegisterID = " + SqlQuoted(reg));
    UseIn("due", "PayeeID", dueOnly);

    TfrmPayees list(data);
    list.Open();
    list.show();
    // Answering No first shows that the question guards the whole run: all four payees are still
    // there.
    scope.Dialogs->Answer(ui::mrNo);
    list.mnuDeleteUnused->trigger();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payee"), 4);
    scope.Dialogs->Answer(ui::mrYes);
    list.mnuDeleteUnused->trigger();
    EXPECT_EQ(Names("payee", "Payee"), (std::vector<std::string>{"A used", "D due"}));
    // Of the three lookup rows, the two for "B lookup only" went with it; the one for "A used"
    // stays.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM \"lookup\""), 1);
    EXPECT_EQ(list.qryList.RecordCount(), 2);
    EXPECT_EQ(scope.Dialogs->Calls.back(), "MessageBox Confirm|Are you sure you want to Delete All Unused Payees?|&Yes,&No");
}

TEST_F(ListsTest, DeleteUnusedPayTypesKeepsCheckVoidAndPassesOnTheDefault) {
    // Clears the flag everywhere so that "Zeta" is the only default. Being unused it is deleted,
    // and the default has to find a new holder.
    ExecSql(data.PWDB, "UPDATE paytype SET \"Default\" = FALSE");
    AddPayType("Zeta", true);
    const std::string card = AddPayType("Card");
    AddTransaction(file, "2026-02-01", "10", true, card);
    // Only "Zeta" counts: "Card" is in the register, and "Check" and "Void" are kept although
    // nothing uses them.
    EXPECT_EQ(DeleteUnusedEntries(data.PWDB, TListKind::PayType), 1);
    EXPECT_EQ(Names("paytype", "PayType"), (std::vector<std::string>{"Card", "Check", "Void"}));
    // The first in key order: the stock pay types were made first.
    EXPECT_EQ(Defaults(), std::vector<std::string>{"Check"});
    EXPECT_EQ(DefaultPayTypeID(data.PWDB), PayTypeID("Check"));
}

TEST_F(ListsTest, TheWindowKeepsItsSize) {
    {
        // The first window lives in its own block so that it is closed and destroyed before the
        // second one is made.
        TfrmMemos list(data);
        EXPECT_EQ(list.size(), QSize(650, 475));
        list.Open();
        list.show();
        list.resize(700, 500);
        QTest::mouseClick(list.btnClose, Qt::LeftButton);
    }
    TfrmMemos again(data);
    // Checked before Open or show, so the constructor itself must restore the size.
    EXPECT_EQ(again.size(), QSize(700, 500));
}

}  // namespace
}  // namespace penwick
