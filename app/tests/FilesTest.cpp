// The file list and the file dialog under offscreen Qt: balances by the one
// balance rule stored per file and totalled in the footers, new files that
// always get a name, date and balance, a list that never lets the user end up
// without a file, and deletes that take everything of the file, or nothing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "app/rules/RegisterFiles.h"
#include "app/rules/Settings.h"
#include "app/forms/frmFilesu.h"
#include "app/tests/DialogDriver.h"
#include "app/tests/DialogTestSupport.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"

namespace penwick {
namespace {

// Tests the file list and the file dialog by typing and clicking in them, then reading the file
// table back by SQL. LogIn comes before a form is built, because the forms work for the user the
// user table stands on. Steps for a modal dialog are wrapped by Then, which cancels a dialog the
// steps leave open, so empty steps mean Cancel. A TModalLimit is set up before the call that opens
// such a dialog, and TakeBoxes hands over the message texts since the last call.
class FilesTest : public apptest::TDialogTest {
protected:
    // Opens the tables on the first call only; later calls refresh, so that a user added since
    // then is found. The test with an empty list depends on this, as it logs in a new user for
    // each case.
    void LogIn(const std::string& userID) {
        if (!data.tblUser.Active()) data.OpenTables();
        data.tblUser.Refresh();
        ASSERT_TRUE(data.tblUser.Locate("UserID", rtl::Variant(userID), {}));
    }
    std::string Footer(TfrmFiles& list, const char* field) { return list.gridFiles->ColumnByName(field)->FooterValue; }
    // Sorted by name, and a null name shows as "<null>", so it cannot be taken for an empty one.
    std::vector<std::string> FileNames(const std::string& userID) {
        std::vector<std::string> names;
        for (const auto& row : SelectSql(data.PWDB, "SELECT FileName FROM \"file\" WHERE UserID = " +
                                                        SqlQuoted(userID) + " ORDER BY FileName"))
            names.push_back(row[0].value_or("<null>"));
        return names;
    }
    // Reads the Balance column as it is stored, without any calculation. The file's row must
    // exist; a null balance comes back as an empty string.
    std::string StoredBalance(const std::string& fileID) {
        return SelectSql(data.PWDB, "SELECT Balance FROM \"file\" WHERE FileID = " + SqlQuoted(fileID))[0][0].value_or("");
    }
    // The table name is put between double quotes as given; the id is the part that gets quoted as
    // a value.
    size_t Count(const char* table, const std::string& fileID) {
        return SelectSql(data.PWDB, std::string("SELECT * FROM \"") + table + "\" WHERE FileID = " + SqlQuoted(fileID))
            .size();
    }
    // Replaces the text by keystrokes, as a user would: select everything, delete, type. With an
    // empty text the field is left blank. It is static so that steps without captures can call it.
    static void Retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.isEmpty()) QTest::keyClicks(edit, text);
    }
    // Reads the beginning balance (BeginBal), unlike StoredBalance, which reads Balance.
    std::string StoredBalanceOf(const std::string& fileID) {
        return SelectSql(data.PWDB, "SELECT BeginBal FROM \"file\" WHERE FileID = " + SqlQuoted(fileID))[0][0].value_or("");
    }
    // False when the file has no row or no date, so it also proves that a date was filled in.
    bool IsToday(const std::string& fileID) {
        const auto rows = SelectSql(data.PWDB, "SELECT FileDate FROM \"file\" WHERE FileID = " + SqlQuoted(fileID));
        // The engine counts days from 0001-01-01, the program's dates from 1899-12-30.
        return !rows.empty() && rows[0][0] && std::stod(*rows[0][0]) == rtl::Date() + 693594;
    }
};

TEST_F(FilesTest, BalancesFollowTheOneRuleAndAreStoredPerFile) {
    const std::string ann = AddUser("Ann");
    const std::string home = AddFile(ann, "Home", "100.00");
    const std::string club = AddFile(ann, "Club", "25.50");
    AddFile(AddUser("Bob"), "Not Ann's", "1000");
    LogIn(ann);
    {
        TfrmFiles list(host);
        EXPECT_EQ(list.windowTitle(), "Files for Ann");
        ASSERT_TRUE(list.LocateFile(club));
        // 100.00 and 25.50 make 125.50; Bob's 1000 must not be counted. Without transactions the
        // balance comes to the same sum.
        EXPECT_EQ(list.SumBeginBal(), rtl::StrToCurr("125.50"));
        EXPECT_EQ(list.GetBalance(), rtl::StrToCurr("125.50"));
        // Both sums take in every file of the user, yet the current row has to be Club afterwards,
        // as before.
        EXPECT_EQ(list.FileID(), club) << "the list stays on its file";
        EXPECT_NE(Footer(list, "BeginBal").find("125.50"), std::string::npos) << Footer(list, "BeginBal");
        // Home's balance is in the table now, although no user action saved it.
        EXPECT_EQ(rtl::StrToCurr(StoredBalance(home)), rtl::StrToCurr("100"));
    }
    AddTransaction(home, "2026-02-01", "50", false);                     // income
    AddTransaction(home, "2026-02-02", "30", true, PayTypeID("Void"));   // a void expense counts 0
    AddTransaction(home, "2026-02-03", "20", true);                      // an expense without a pay type
    AddTransaction(club, "2026-02-03", "5.25", true, PayTypeID("Check"));
    TfrmFiles list(host);
    list.show();  // showing fills both footers
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // Home: 100 + 50 income - 0 for the void - 20 gives 130.
    EXPECT_EQ(rtl::StrToCurr(StoredBalance(home)), rtl::StrToCurr("130"));
    // Club: 25.50 - 5.25 gives 20.25, so the footer's total is 130 + 20.25 = 150.25.
    EXPECT_EQ(rtl::StrToCurr(StoredBalance(club)), rtl::StrToCurr("20.25"));
    EXPECT_NE(Footer(list, "Balance").find("150.25"), std::string::npos) << Footer(list, "Balance");
    EXPECT_NE(Footer(list, "BeginBal").find("125.50"), std::string::npos) << Footer(list, "BeginBal");
    list.close();
}

TEST_F(FilesTest, TheFileDialogLeavesNothingEmpty) {
    const std::string ann = AddUser("Ann");
    LogIn(ann);
    apptest::TModalLimit limit;
    // The call returns after the dialog has closed, with the new file's id, or an empty string
    // when no file was made.
    const std::string key = RunNewFile(host, nullptr, false, Then<TfrmFile>([](TfrmFile& dialog) {
        EXPECT_EQ(dialog.edtFileName->text(), "Untitled");
        // Spaces alone count as no name, so "Untitled" comes back. The blank balance becomes 0 and
        // the blank date becomes today.
        Retype(dialog.edtFileName, "   ");
        Retype(dialog.edtBeginBal, "");
        Retype(dialog.dtpFileDate->Edit(), "");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    }));
    ASSERT_FALSE(key.empty());
    const auto rows = SelectSql(data.PWDB, "SELECT FileName, BeginBal, UserID FROM \"file\" WHERE FileID = " + SqlQuoted(key));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::optional<std::string>("Untitled"));
    ASSERT_TRUE(rows[0][1]);
    EXPECT_EQ(rtl::StrToCurr(*rows[0][1]), rtl::Currency(0));
    EXPECT_EQ(rows[0][2], std::optional<std::string>(ann)) << "a new file belongs to the current user";
    EXPECT_TRUE(IsToday(key));
    EXPECT_EQ(data.FileID(), key) << "the new file became the main window's file";
    EXPECT_EQ(host.CaptionCalls, 1);
    EXPECT_EQ(host.ActualCalls, 1);

    // Cancel of the New command drops the row.
    const std::string none = RunNewFile(host, nullptr, false, Then<TfrmFile>([](TfrmFile&) {}));
    // The steps did nothing, so Then cancelled the dialog.
    EXPECT_EQ(none, "");
    EXPECT_EQ(FileNames(ann), std::vector<std::string>{"Untitled"});

    // At the start of a user without files, Cancel still makes one.
    const std::string started = RunNewFile(host, nullptr, true, Then<TfrmFile>([](TfrmFile& dialog) {
        Retype(dialog.edtFileName, "Typed, then cancelled");
        Retype(dialog.edtBeginBal, "12");
    }));
    ASSERT_FALSE(started.empty());
    // What was typed before Cancel is thrown away: the second file is "Untitled" too, with 0 and
    // not 12 as its beginning balance.
    EXPECT_EQ(FileNames(ann), (std::vector<std::string>{"Untitled", "Untitled"}));
    EXPECT_EQ(rtl::StrToCurr(SelectSql(data.PWDB, "SELECT BeginBal FROM \"file\" WHERE FileID = " + SqlQuoted(started))[0][0].value_or("")),
              rtl::Currency(0));
    EXPECT_EQ(data.FileID(), started);
}

// Tab walks the dialog's controls in the order they are shown: the date's
// button is the mouse's, Tab goes on from the date to the beginning balance.
TEST_F(FilesTest, TabWalksTheFileDialogInItsOrder) {
    LogIn(AddUser("Ann"));
    apptest::TModalLimit limit;
    RunNewFile(host, nullptr, false, Then<TfrmFile>([](TfrmFile& dialog) {
        // Focus moves depend on the dialog being the active window.
        dialog.activateWindow();
        dialog.edtFileName->setFocus(Qt::TabFocusReason);
        // The last entry is the field the walk starts from, so the order is also checked to close
        // into a circle.
        const std::vector<QWidget*> order = {dialog.dtpFileDate->Edit(), dialog.edtBeginBal, dialog.btnOk,
                                             dialog.btnCancel, dialog.edtFileName};
        for (QWidget* next : order) {
            QWidget* from = dialog.focusWidget();
            // A failed ASSERT leaves only these steps; Then still cancels the dialog, so
            // RunNewFile can return.
            ASSERT_NE(from, nullptr);
            // The key goes to whichever control has the focus now, as it would from a keyboard.
            // After a wrong step the walk continues from where the focus really went.
            QTest::keyClick(from, Qt::Key_Tab);
            QWidget* at = dialog.focusWidget();
            EXPECT_EQ(at, next) << "Tab from " << from->objectName().toStdString() << " reached "
                                << (at ? at->objectName().toStdString() + " (" + at->metaObject()->className() + ")"
                                       : std::string("nothing"));
        }
        // Cancels the new file, as the test is about the focus alone.
        dialog.reject();
    }));
}

// A new file that cannot be written on a full disk is said in words, not as
// the engine's number; the dialog comes again with what was typed.
TEST_F(FilesTest, AFailedSaveOnAFullDiskSaysWhyAndKeepsWhatWasTyped) {
    const std::string ann = AddUser("Ann");
    LogIn(ann);
    apptest::TModalLimit limit;
    bool shownAgain = false;
    std::string key;
    {
        // The faulty file system lasts for this block only; the checks after it read the tables
        // normally.
        os::TFaultFileSystemScope fs;
        key = RunNewFile(host, nullptr, false, Then<TfrmFile>([&](TfrmFile& dialog) {
            Retype(dialog.edtFileName, "Savings");
            Retype(dialog.edtBeginBal, "250");
            // The disk fills up only after the dialog has opened, so it is the save on Ok that
            // fails.
            fs->SetDiskFull(true);
            // Queued before the click on Ok, because the dialog comes up a second time while
            // RunNewFile is still running. The steps free the disk again, so the second Ok
            // succeeds with the same text.
            apptest::OnModal<TfrmFile>([&](TfrmFile& again) {
                shownAgain = true;
                EXPECT_EQ(again.edtFileName->text(), "Savings") << "what was typed is kept";
                fs->SetDiskFull(false);
                QTest::mouseClick(again.btnOk, Qt::LeftButton);
            });
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        }));
    }
    EXPECT_TRUE(shownAgain);
    const std::vector<std::string> said = TakeBoxes();
    ASSERT_FALSE(said.empty());
    // rfind with start 0 matches at the very beginning, so this checks how the message starts; the
    // next check looks for the reason in it.
    EXPECT_EQ(said[0].rfind("The file was not saved: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("disk"), std::string::npos) << said[0];
    ASSERT_FALSE(key.empty());
    // One file in spite of two attempts: the failed save left no row behind.
    EXPECT_EQ(FileNames(ann), std::vector<std::string>{"Savings"});
    // This Currency is built from scaled units, so 250 is written as 250 times the scale.
    EXPECT_EQ(rtl::StrToCurr(StoredBalanceOf(key)), rtl::Currency(250 * rtl::CurrencyScale));
}

TEST_F(FilesTest, ChooseFileStartsOnTheRememberedFile) {
    const std::string ann = AddUser("Ann");
    const std::string first = AddFile(ann, "A first");
    const std::string remembered = AddFile(ann, "B remembered");
    AddFile(ann, "C third");
    LogIn(ann);
    struct Case {
        std::string remembered;
        // Whether the list is closed with Ok; otherwise with Cancel.
        bool ok;
        std::string shownOn, currentAfter;
    } cases[] = {
        {remembered, true, remembered, remembered},
        {"zGone001", true, first, first},
        {remembered, false, remembered, first},  // Cancel: the main window's file stays
    };
    for (const Case& c : cases) {
        // Puts the main window's file back to the first one, since an earlier case moved it.
        // Without this, the Cancel case could not show that the file stays.
        ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(first), {}));
        std::string shownOn;
        // Has to be queued before ChooseFile, which does not return until the list is closed.
        QTimer::singleShot(0, [&] {
            auto* list = qobject_cast<TfrmFiles*>(QApplication::activeModalWidget());
            // If another window is on top, shownOn stays empty and the check below fails; the
            // limit then closes the window.
            if (!list) return;
            shownOn = list->FileID();
            QTest::mouseClick(c.ok ? list->btnOk : list->btnCancel, Qt::LeftButton);
        });
        apptest::TModalLimit limit;
        EXPECT_EQ(ChooseFile(host, nullptr, c.remembered), c.ok);
        EXPECT_EQ(shownOn, c.shownOn);
        EXPECT_EQ(data.FileID(), c.currentAfter);
    }
}

TEST_F(FilesTest, AnEmptyListAlwaysEndsWithAFile) {
    struct Case {
        const char* name;
        bool pressOk;        // Ok (else Cancel) on the list
        int dialogsCancelled;  // file dialogs cancelled before one is confirmed (Ok only)
        std::vector<std::string> files;
    } cases[] = {
        {"Ok, dialog named", true, 0, {"Savings"}},
        {"Ok, dialog cancelled", true, 1, {"Untitled"}},
        {"Cancel", false, 0, {"Untitled"}},
    };
    for (const Case& c : cases) {
        // A new user for each case, so that the list is empty every time.
        const std::string user = AddUser(c.name);
        LogIn(user);
        TfrmFiles list(host);
        int shown = 0;
        // The list calls this with each file dialog it opens. With dialogsCancelled at 1 the first
        // dialog is left alone, so Then cancels it; with 0 the first one is named and confirmed.
        list.OnShowFileDialog = Then<TfrmFile>([&](TfrmFile& dialog) {
            ++shown;
            if (shown > c.dialogsCancelled) {
                Retype(dialog.edtFileName, "Savings");
                QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            }
        });
        apptest::TModalLimit limit;
        QTest::mouseClick(c.pressOk ? list.btnOk : list.btnCancel, Qt::LeftButton);
        EXPECT_EQ(list.ModalResult(), c.pressOk ? ui::mrOk : ui::mrCancel) << c.name;
        EXPECT_EQ(FileNames(user), c.files) << c.name;
        // Ok opens the file dialog once, and a cancelled dialog is not offered again: the file is
        // made as "Untitled". Cancel on the list makes the file without a dialog.
        EXPECT_EQ(shown, c.pressOk ? 1 : 0) << c.name;
        const std::string only = SelectSql(data.PWDB, "SELECT FileID FROM \"file\" WHERE UserID = " + SqlQuoted(user))[0][0].value_or("");
        EXPECT_TRUE(IsToday(only)) << c.name;
        if (c.pressOk) {
            // After Ok the caller takes the list's current file, so the list must stand on the one
            // just made.
            EXPECT_EQ(list.FileID(), only) << c.name;
        }
    }
}

// Cancel on an empty list makes "Untitled"; on a full disk that is said in
// words (no engine number) and the list ends without a file.
TEST_F(FilesTest, CancelOnAnEmptyListOnAFullDiskSaysWhy) {
    const std::string user = AddUser("Ann");
    LogIn(user);
    TfrmFiles list(host);
    apptest::TModalLimit limit;
    {
        os::TFaultFileSystemScope fs;
        // Full before the click, so the insert of "Untitled" itself fails.
        fs->SetDiskFull(true);
        QTest::mouseClick(list.btnCancel, Qt::LeftButton);
    }
    // The failure does not keep the list open: Cancel still ends it as Cancel.
    EXPECT_EQ(list.ModalResult(), ui::mrCancel);
    const std::vector<std::string> said = TakeBoxes();
    // Exactly one message, so the failure is not reported a second time on the way out.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The file \"Untitled\" was not saved: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("disk"), std::string::npos) << said[0];
    EXPECT_TRUE(FileNames(user).empty());
    EXPECT_FALSE(db::IsEditMode(data.tblFile.State())) << "the insert is not left open";
}

TEST_F(FilesTest, DeleteTakesEverythingOfTheFile) {
    const std::string ann = AddUser("Ann");
    const std::string home = AddFile(ann, "Home", "10");
    const std::string club = AddFile(ann, "Club", "1");
    AddTransaction(home, "2026-01-01", "4", false);
    AddTransaction(club, "2026-01-01", "2", false);
    // Rows in the due and recurring tables, so that the delete has something of this file to take
    // from each table.
    ExecSql(data.PWDB, "INSERT INTO \"due\" (DueID, UserID, FileID) VALUES ('zd000001', " + SqlQuoted(ann) + ", " + SqlQuoted(home) + ")");
    ExecSql(data.PWDB, "INSERT INTO \"reoccur\" (ReoccurID, UserID, FileID) VALUES ('zr000001', " + SqlQuoted(ann) + ", " + SqlQuoted(home) + ")");
    LogIn(ann);
    ASSERT_TRUE(data.tblFile.Locate("FileID", rtl::Variant(home), {})) << "the open file may be deleted too";
    TfrmFiles list(host);
    list.show();
    ASSERT_TRUE(list.LocateFile(home));
    dialogs->Answer(ui::mrNo);
    QTest::mouseClick(list.btnDelete, Qt::LeftButton);
    // TakeBoxes also forgets the box, so the same comparison after the second attempt sees just
    // the new one.
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{ConfirmDeleteFileMessage});
    EXPECT_EQ(Count("register", home), 1u);

    dialogs->Answer(ui::mrYes);
    // The first attempt used the button, this one the menu action; both must ask the same
    // question.
    list.Delete1->trigger();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{ConfirmDeleteFileMessage});
    for (const char* table : {"register", "due", "reoccur", "file"}) EXPECT_EQ(Count(table, home), 0u) << table;
    // The other file's transaction must survive, so the delete goes by file and not by user.
    EXPECT_EQ(Count("register", club), 1u);
    EXPECT_EQ(list.tblFiles.RecordCount(), 1);
    EXPECT_NE(Footer(list, "BeginBal").find("1.00"), std::string::npos) << Footer(list, "BeginBal");
    // Club alone is left: 1 + 2 income gives 3.00.
    EXPECT_NE(Footer(list, "Balance").find("3.00"), std::string::npos) << Footer(list, "Balance");
    list.close();
}

TEST_F(FilesTest, AFailedDeleteLeavesTheFileWhole) {
    const std::string ann = AddUser("Ann");
    const std::string home = AddFile(ann, "Home");
    AddTransaction(home, "2026-01-01", "4", false);
    ExecSql(data.PWDB, "INSERT INTO \"due\" (DueID, UserID, FileID) VALUES ('zd000001', " + SqlQuoted(ann) + ", " + SqlQuoted(home) + ")");
    {
        // Another program holds the recurring table: the delete cannot finish.
        quarry::TQuarrySession& otherSession = OtherSession("Other");
        // The second session needs the table password of its own before it can open the tables.
        otherSession.AddPassword(install.TablePassword);
        auto& other = Open(places.DataFolder, otherSession.SessionName());
        // The lock is held until the end of this block, so the second delete below can succeed.
        auto holder = HoldExclusively(other, "reoccur");
        EXPECT_ANY_THROW(DeleteRegisterFile(data.PWDB, home));
    }
    // The three tables that were not locked must be unchanged as well: what the delete had done
    // before it reached the locked table is taken back.
    EXPECT_EQ(Count("register", home), 1u);
    EXPECT_EQ(Count("due", home), 1u);
    EXPECT_EQ(Count("file", home), 1u);
    // The same call now goes through, so the failed one left nothing behind that blocks a retry.
    DeleteRegisterFile(data.PWDB, home);
    EXPECT_EQ(Count("register", home) + Count("due", home) + Count("file", home), 0u);
}

TEST_F(FilesTest, EditChangesTheFileAndTheFooters) {
    const std::string ann = AddUser("Ann");
    const std::string home = AddFile(ann, "Home", "10");
    LogIn(ann);
    TfrmFiles list(host);
    list.show();
    list.OnShowFileDialog = Then<TfrmFile>([](TfrmFile& dialog) {
        EXPECT_EQ(dialog.edtFileName->text(), "Home");
        Retype(dialog.edtFileName, "House");
        Retype(dialog.edtBeginBal, "75");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    apptest::TModalLimit limit;
    QTest::mouseClick(list.btnEdit, Qt::LeftButton);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(FileNames(ann), std::vector<std::string>{"House"});
    // The same id under the new name: the row was changed, not replaced.
    EXPECT_EQ(list.FileID(), home);
    EXPECT_NE(Footer(list, "BeginBal").find("75.00"), std::string::npos) << Footer(list, "BeginBal");
    // The file has no transactions, so its balance equals the new beginning balance.
    EXPECT_NE(Footer(list, "Balance").find("75.00"), std::string::npos) << Footer(list, "Balance");
    // Cancel leaves the row as it was.
    list.OnShowFileDialog = Then<TfrmFile>([](TfrmFile& dialog) { Retype(dialog.edtFileName, "Shed"); });
    // The steps type "Shed" and leave the dialog open, so Then cancels it.
    QTest::mouseClick(list.btnEdit, Qt::LeftButton);
    EXPECT_EQ(FileNames(ann), std::vector<std::string>{"House"});
    list.close();
    // Read through a newly opened store, so the size must really have been written.
    EXPECT_EQ(ReadWindowSize(*OpenSettingsStore(), "Files").Width, list.width()) << "the size is kept at close";
}

TEST_F(FilesTest, TheListShowsEveryColumnUntilTheUserSizesIt) {
    const std::string ann = AddUser("Ann");
    AddFile(ann, "Home", "100.00");
    LogIn(ann);
    int shown = 0;
    {
        TfrmFiles list(host);
        QTableView* view = list.gridFiles->View();
        int columns = 0;
        // Adds up the column widths, so the check follows the grid's real columns and not a fixed
        // number.
        for (int i = 0; i < view->model()->columnCount(); ++i) columns += view->columnWidth(i);
        EXPECT_GE(list.width(), std::max(600, columns)) << "the balances are never cut off at first";
        shown = list.width();
        // Smaller than the least width of 600 at first, so the second list can have 500 only from
        // the stored size.
        list.resize(500, 300);
        // Called directly because this list was never shown.
        list.FormClose();  // closing writes the size
    }
    TfrmFiles again(host);
    EXPECT_EQ(again.width(), 500) << "the size left at close is kept (first " << shown << ")";
    EXPECT_EQ(again.height(), 300);
}

}  // namespace
}  // namespace penwick
