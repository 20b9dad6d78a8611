// The import wizard under offscreen Qt, driven by clicks: each file kind from
// Browse to Finish, Back and Next, Select All and Unselect All, a cancelled
// and a failing import, the password of an enciphered file, the command.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/rules/Settings.h"
#include "app/forms/frmProgressu.h"
#include "app/output/Encryp.h"
#include "app/output/frmImportPasswordu.h"
#include "app/output/frmImportu.h"
#include "app/output/tests/ImportTestSupport.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

using namespace importtest;

// A test works on one user with one file in an otherwise empty program, and talks to the wizard
// through scripted dialogs: answers are queued before the click that asks for them, and the boxes
// shown pile up in dialogs->Boxes for the whole test. Results are read from two places, the
// wizard's Staging before Finish and the database after it.
class ImportWizardTest : public apptest::TRegisterTest {
protected:
    // The data object comes from the base class, so it exists before host is built over it. The
    // application object is made ahead of any widget, which Qt requires, and the tables are opened
    // once the user and the file are in place.
    ImportWizardTest() : host(data) {
        uitest::App();
        os::ForceFolders(places.PrivateFolder);
        os::ForceFolders(places.ConfigFolder);
        SetRecordKeyFolder(places.DataFolder);
        user = AddUser("ann");
        file = AddFile(user, "Checking");
        data.OpenTables();
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        ui::SetDialogs(dialogs);
    }
    // The installed dialogs are shared by the whole process, so they are taken out again before
    // the next test puts in its own.
    ~ImportWizardTest() override { ui::SetDialogs(nullptr); }

    // Returns the full path, so that a call can stand directly inside Pick.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir.File(name);
        testsupport::WriteFileText(path, text);
        return path;
    }
    static void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // The answer is queued first because the click runs the Browse handler before it returns. The
    // path need not exist: a missing file is picked this way too.
    void Pick(TfrmImport& w, const std::string& path) {
        dialogs->AnswerText(path);
        Click(w.btnBrowse);
    }
    // Counts in the database, not in the wizard's rows, so it shows what was really posted.
    // COUNT(*) gives one row with a number even for an empty table, so the first cell can be read
    // unchecked.
    size_t Registered() { return std::stoul(*SelectSql(data.PWDB, "SELECT COUNT(*) FROM \"register\"")[0][0]); }
    // Payees of the posted rows in order of date, so that a test can list them in the order of its
    // file.
    std::vector<std::string> Payees() {
        std::vector<std::string> out;
        std::vector<std::pair<std::string, std::string>> rows;
        // The inner join leaves out a register row whose PayeeID matches no payee; such a row
        // would show up as a missing name.
        for (const auto& r : SelectSql(data.PWDB,
                                       "SELECT r.TransDate, p.Payee FROM \"register\" r, payee p WHERE r.PayeeID = "
                                       "p.PayeeID"))
            rows.emplace_back(r[0].value_or(""), r[1].value_or(""));
        // The query asks for no order, so the pairs are sorted here by date text, then by payee.
        // Grocer of 1 March thus comes before Employer of 2 March, where sorting by name alone
        // would turn them round.
        std::sort(rows.begin(), rows.end());
        for (const auto& r : rows) out.push_back(r.second);
        return out;
    }

    testsupport::TempDir dir;
    apptest::TTestHost host;
    // Held here as well as by the installed dialogs, so that a test can queue answers and look at
    // the boxes while the wizard uses the same object.
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::string user, file;
};

// Two transactions, each closed by "^". The second has no number line, and its amount carries a
// thousand separator, which fits the "," that TUsFormats sets.
const char* const QifText = "!Type:Bank\nD03/01/2024\nT-12.50\nN101\nPGrocer\n^\nD03/02/2024\nT1,000.00\nPEmployer\n^\n";

// Takes one small file of each kind through a new wizard and compares the payees that reach the
// register. The widths of the grid are measured on the way, while the select page is open.
TEST_F(ImportWizardTest, EachFileKindFromBrowseToFinish) {
    TUsFormats us;
    // Kept as a string of its own because a hex escape takes in the hex digits after it: written
    // in one literal, "\x07" followed by "12" or "C" would be read as a single, different
    // character.
    const std::string bel = "\x07";
    struct Case {
        std::string name, text;
        std::vector<std::string> payees;
    } cases[] = {
        {"Bank.QIF", QifText, {"Grocer", "Employer"}},
        {"stmt.ofx",
         "OFXHEADER:100\n<OFX>\n<STMTTRN>\n<DTPOSTED>20240301\n<TRNAMT>-5.00\n<NAME>Cafe\n</STMTTRN>\n</OFX>\n",
         {"Cafe"}},
        {"stmt.qfx",
         "<?xml version=\"1.0\"?><OFX><STMTTRN><DTPOSTED>20240301</DTPOSTED><TRNAMT>-5.00</TRNAMT>"
         "<CHECKNUM>7</CHECKNUM><NAME>Baker</NAME></STMTTRN></OFX>",
         {"Baker"}},
        {"money.ofc", "<OFC>\n<STMTTRN>\n<DTPOSTED>20240301\n<TRNAMT>2\n<NAME>Refund\n</OFC>\n", {"Refund"}},
        {"mac.pwk",
         "Date" + bel + "Num" + bel + "Payee" + bel + "Memo" + bel + "Deposit" + bel + "Withdraw" + bel + "Bal" + bel +
             "C" + bel + "\n03/01/2024" + bel + "12" + bel + "Landlord" + bel + bel + bel + "500.00" + bel + bel + "o" +
             bel + "\n",
         {"Landlord"}},
        {"old.pw3",
         "h\n03/01/2024" + bel + "Check" + bel + "9" + bel + "Plumber" + bel + bel + "80.00" + bel + "0" + bel + bel +
             "\n",
         {"Plumber"}},
        {"a.csv", "h\n03/01/2024,,,\"Shop, Inc\",,,4.00,\n03/02/2024,,,Pay,,9.00,,\n", {"Shop, Inc", "Pay"}},
        {"a.txt", "h\n03/01/2024,Transfer,,Bank,,,4.00,\n", {"Bank"}},
    };
    // The register is emptied before each file, so Payees() sees only the rows of this case. Names
    // left in the payee table do no harm, as the query returns only those a register row points
    // to.
    for (const Case& c : cases) {
        ExecSql(data.PWDB, "DELETE FROM \"register\"");
        TfrmImport w(host);
        w.show();
        Pick(w, Write(c.name, c.text));
        EXPECT_EQ(w.FileName(), dir.File(c.name));  // the path as chosen, capitals and all
        // Only the label's copy is in lower case. Bank.QIF has capitals in its name, so it tells
        // the two forms apart.
        EXPECT_EQ(w.lblPath->Path(), QString::fromStdString(dir.File(c.name)).toLower().toStdString());
        Click(w.btnNext);
        // The last box's text goes into the failure message, so a refused file gives its reason.
        // The test for an empty list is needed because back() on an empty vector is undefined.
        ASSERT_TRUE(w.OnSelectPage()) << c.name << " " << (dialogs->Boxes.empty() ? "" : dialogs->Boxes.back().Text);
        EXPECT_TRUE(w.btnFinish->isVisible());
        EXPECT_FALSE(w.btnNext->isVisible());
        EXPECT_EQ(w.Staging.Rows().size(), c.payees.size()) << c.name;
        // At the window's size every column is in view, its title whole.
        const QTableView* view = w.gridSelect->View();
        const QHeaderView* header = view->horizontalHeader();
        int total = 0;
        for (int i = 0; i < header->count(); ++i) {
            // A hidden column takes no room and needs no readable title, so it counts neither in
            // the total nor in the checks.
            if (header->isSectionHidden(i)) continue;
            total += header->sectionSize(i);
            const QString title = view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_GE(header->sectionSize(i), QFontMetrics(header->font()).horizontalAdvance(title)) << c.name;
            // A date shows whole: the user's form of a date fits the cell.
            if (title == "Date" || title == "Cleared") {
                // The sample date has two digits in both day and month, so it fills the whole
                // form: "12/28/2024", ten characters. The cell's margins are added because the
                // font measures the bare text only.
                EXPECT_GE(header->sectionSize(i),
                          QFontMetrics(view->font()).horizontalAdvance(QString::fromStdString(
                              rtl::DateToStr(rtl::EncodeDate(2024, 12, 28), rtl::GetFormatSettings()))) +
                              w.gridSelect->CellMargins())
                    << c.name;
            }
        }
        // The visible columns together must not be wider than the area they are drawn in, or some
        // would need scrolling sideways.
        EXPECT_LE(total, view->viewport()->width()) << c.name;
        Click(w.btnFinish);
        EXPECT_FALSE(w.isVisible()) << c.name;
        EXPECT_EQ(Payees(), c.payees) << c.name;
        // The wizard is closed but still alive on the stack, so its staging can be asked whether
        // it has gone.
        EXPECT_FALSE(w.Staging.Exists());
    }
    // One host serves all the wizards of the loop, so its count covers the eight files together.
    EXPECT_GE(host.ActualCalls, 8);
    auto store = OpenSettingsStore();
    // The folder of the picked files is remembered, not the file, and it is stored with its
    // closing slash.
    EXPECT_EQ(store->ReadString("Import", "Default", ""), dir.Path() + "/");
}

TEST_F(ImportWizardTest, TheSelectPageNeedsNoScrollBarsWhereTheRowsFit) {
    TUsFormats us;
    // A window of 900 pixels, as the user left it: every column of a CSV file
    // with notes and descriptions is in view, none scrolled sideways.
    OpenSettingsStore()->WriteInteger("Import", "Width", 900);
    // One row that reaches the note and description fields at the end of a CSV line.
    const std::string wide =
        "h\n03/01/2024,Transfer,,Savings Account,Monthly saving,,50.00,03/02/2024,"
        "First note,Second note,Third note,One,Two,Three\n";
    std::string many = "!Type:Bank\n";
    // Two transactions on each of 28 days make 56 rows, more than the page can show at once, so
    // this file is the one expected to bring up the vertical bar.
    for (int day = 1; day <= 28; ++day)
        for (int i = 0; i < 2; ++i) many += "D03/" + std::to_string(day) + "/2024\nT-1.00\nPShop\n^\n";
    struct Case {
        const char* name;
        std::string text;
        bool verticalBar;
    } cases[] = {{"wide.csv", wide, false}, {"few.qif", QifText, false}, {"many.qif", many, true}};
    for (const Case& c : cases) {
        TfrmImport w(host);
        w.show();
        // Proves that the stored width was taken up. At another width the measurements below would
        // say nothing about 900 pixels.
        ASSERT_EQ(w.width(), 900);
        Pick(w, Write(c.name, c.text));
        Click(w.btnNext);
        ASSERT_TRUE(w.OnSelectPage()) << c.name;
        // Lets the pending layout and resize events through, so that the sizes below are the
        // settled ones.
        QApplication::processEvents();
        const QTableView* view = w.gridSelect->View();
        const QHeaderView* header = view->horizontalHeader();
        int shown = 0;
        for (int i = 0; i < header->count(); ++i) shown += header->isSectionHidden(i) ? 0 : 1;
        // The count is pinned for the wide file because the width checks below would also pass if
        // columns were simply hidden to make room.
        if (std::string(c.name) == "wide.csv") { EXPECT_EQ(shown, 14); }
        EXPECT_LE(header->length(), view->viewport()->width()) << c.name;
        // A maximum of 0 means there is nowhere to scroll to, whether or not a bar is drawn.
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << c.name;
        // The vertical bar belongs to the grid control, while the horizontal one above is the
        // inner view's own.
        EXPECT_EQ(w.gridSelect->ScrollBar()->isVisible(), c.verticalBar) << c.name;
        w.close();
    }
}

// In the wizard's first size the payee and memo columns show ten
// characters of their texts, not a few letters and an ellipsis.
TEST_F(ImportWizardTest, ThePayeeAndMemoColumnsStayReadableInTheFirstSize) {
    TUsFormats us;
    TfrmImport w(host);
    w.show();
    // The checks below hold for this width, so a different first size stops the test here.
    ASSERT_EQ(w.width(), 600);
    // Payee and memo are both longer than ten characters, so the parts measured below are "Zero
    // Balan" and "OFX statem".
    Pick(w, Write("names.qif", "!Type:Bank\nD03/01/2024\nT-1.00\nPZero Balance Transfer Fee\nMOFX statement line\n^\n"));
    Click(w.btnNext);
    ASSERT_TRUE(w.OnSelectPage());
    QApplication::processEvents();
    const QTableView* view = w.gridSelect->View();
    // Columns 3 and 4 show the payee and the memo; the texts are taken from the grid's model, as
    // the user sees them.
    for (int column : {3, 4}) {
        const QString text = view->model()->index(0, column).data().toString();
        EXPECT_GE(view->columnWidth(column), view->fontMetrics().horizontalAdvance(text.left(10)))
            << text.toStdString();
    }
}

// The fonts and colours the user gave the register grid since the start,
// which the settings store gets only at the close.
TEST_F(ImportWizardTest, TheGridTakesTheRegisterGridsLooksAsTheyStand) {
    // A host that hands out looks set by the test. GridLooks returns a copy, so Looks must be
    // filled in before the wizard is built.
    struct TRestyledHost : apptest::TTestHost {
        using apptest::TTestHost::TTestHost;
        std::optional<TGridLooks> GridLooks() override { return Looks; }
        TGridLooks Looks;
    } restyled(data);
    // The two sizes differ, and so do the two colours, so looks that landed on the wrong property
    // would fail the checks.
    restyled.Looks.Font.SetSize(15);
    restyled.Looks.TitleFont.SetSize(13);
    restyled.Looks.TitleFont.Style.Bold = true;
    restyled.Looks.Colors.Alternate = ui::clYellow;
    restyled.Looks.Colors.Color = ui::clAqua;
    // Never shown: the grid must have its looks as soon as the constructor is done.
    TfrmImport w(restyled);
    EXPECT_EQ(w.gridSelect->Font, ui::ToQFont(restyled.Looks.Font));
    EXPECT_EQ(w.gridSelect->TitleFont, ui::ToQFont(restyled.Looks.TitleFont));
    EXPECT_EQ(w.gridSelect->AlternatingRowColor, ui::clYellow);
    EXPECT_EQ(w.gridSelect->Color, ui::clAqua);
}

TEST_F(ImportWizardTest, TheChosenDateFormatReadsTheQifDates) {
    // The user's own short dates are day first; the bank writes month first.
    TUsFormats dayFirst("dd/mm/yyyy");
    // Four spellings of one date: with slashes, run together, year first, and with a padded day
    // and a two-digit year. The day and month are both 12 or less, so the digits alone cannot
    // settle which comes first.
    const std::string path = Write("bank.qif",
                                   "!Type:Bank\nD05/03/2024\nT-1.00\nPSlash\n^\nD05032024\nT-2.00\nPRunTogether\n^\n"
                                   "D2024-05-03\nT-3.00\nPYearFirst\n^\nD5/ 3'24\nT-4.00\nPShortYear\n^\n");
    // The same "05/03" is 3 May when read month first and 5 March when read day first. The second
    // choice equals the user's own format, the first goes against it.
    const struct {
        const char* chosen;
        int month, day;
    } cases[] = {{"mm/dd/yyyy", 5, 3}, {"dd/mm/yyyy", 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        TfrmImport w(host);
        w.show();
        // Chosen before Next, because the file is read on that click. A text that is not in the
        // list would give index -1 and leave the box with no choice.
        w.cboDateFormat->setCurrentIndex(w.cboDateFormat->findText(c.chosen));
        Pick(w, path);
        Click(w.btnNext);
        ASSERT_TRUE(w.OnSelectPage()) << (dialogs->Boxes.empty() ? "" : dialogs->Boxes.back().Text);
        const auto& rows = w.Staging.Rows();
        ASSERT_EQ(rows.size(), 4u);
        for (size_t i = 0; i < rows.size(); ++i) {
            // A date that begins with its year is read year first whatever the choice.
            const bool yearFirst = rows[i].Payee == "YearFirst";
            // The YearFirst row is 3 May 2024 under both choices; the other three follow the
            // chosen order.
            EXPECT_EQ(rows[i].Date, rtl::EncodeDate(2024, yearFirst ? 5 : c.month, yearFirst ? 3 : c.day))
                << rows[i].Payee;
        }
        w.close();
    }
}

// One wizard goes through all the steps, so each starts from what the last one left, and
// dialogs->Boxes keeps the earlier boxes.
TEST_F(ImportWizardTest, BackNextSelectionAndUnsupportedFiles) {
    TUsFormats us;
    TfrmImport w(host);
    w.show();
    // A file that is not there: Next does nothing.
    Pick(w, dir.File("missing.qif"));
    Click(w.btnNext);
    EXPECT_FALSE(w.OnSelectPage());
    // A missing file is passed over silently, unlike the unsupported one below, which brings up a
    // box.
    EXPECT_TRUE(dialogs->Boxes.empty());
    // Another extension: "File Not Supported", first page.
    Pick(w, Write("notes.doc", "x"));
    Click(w.btnNext);
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "File Not Supported");
    EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtError);
    EXPECT_FALSE(w.OnSelectPage());
    // A file, Back, another file: the rows are replaced.
    Pick(w, Write("one.qif", QifText));
    Click(w.btnNext);
    ASSERT_TRUE(w.OnSelectPage());
    EXPECT_EQ(w.Staging.Rows().size(), 2u);
    Click(w.btnBack);
    EXPECT_FALSE(w.OnSelectPage());
    EXPECT_TRUE(w.btnNext->isVisible());
    Pick(w, Write("two.csv", "h\n03/01/2024,,,Solo,,1.00,,\n"));
    Click(w.btnNext);
    // One row, not three: reading the second file replaces the two rows of the first.
    ASSERT_EQ(w.Staging.Rows().size(), 1u);
    EXPECT_EQ(w.Staging.Rows()[0].Payee, "Solo");
    // Unselect All, then one row ticked again by Ctrl+click, then Select All.
    w.UnselectAll1->trigger();
    EXPECT_EQ(w.Staging.SelectedCount(), 0u);
    w.gridSelectMouseDown(Qt::LeftButton, Qt::NoModifier);  // no Ctrl: nothing
    EXPECT_EQ(w.Staging.SelectedCount(), 0u);
    // The "File Not Supported" box is still in the list, so only boxes added after this point are
    // reported. Their text in the failure tells more than a wrong count would.
    const size_t boxes = dialogs->Boxes.size();
    ui::Guard([&] { w.gridSelectMouseDown(Qt::LeftButton, Qt::ControlModifier); });
    for (size_t i = boxes; i < dialogs->Boxes.size(); ++i) ADD_FAILURE() << dialogs->Boxes[i].Text;
    EXPECT_EQ(w.Staging.SelectedCount(), 1u);
    w.UnselectAll1->trigger();
    // A click on a tick box of the grid unticks its row.
    Click(w.btnBack);
    Pick(w, Write("three.qif", QifText));
    Click(w.btnNext);
    // A file just read has its rows ticked, even though those of the file before it were all
    // unticked.
    ASSERT_EQ(w.Staging.SelectedCount(), 2u);
    QTableView* view = w.gridSelect->View();
    const size_t before = dialogs->Boxes.size();
    // The click goes to the viewport, since that is the widget that takes the mouse in a table
    // view and visualRect is given in its coordinates. Row 1, column 0 is the tick box of the
    // second transaction.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    for (size_t i = before; i < dialogs->Boxes.size(); ++i) ADD_FAILURE() << dialogs->Boxes[i].Text;
    EXPECT_EQ(w.Staging.SelectedCount(), 1u);
    EXPECT_FALSE(w.Staging.Rows()[1].Select);
    // Unticks the row that is left, so that Finish below has nothing to post.
    w.UnselectAll1->trigger();
    // Finish with nothing ticked closes and imports nothing.
    Click(w.btnFinish);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Registered(), 0u);
}

// Leaves by Cancel, then by Escape, then lets a posting fail. The count is taken from the register
// each time, as an import must post the whole selection or nothing.
TEST_F(ImportWizardTest, CancelledAndFailingImportsPostNothing) {
    TUsFormats us;
    {
        TfrmImport w(host);
        w.show();
        Pick(w, Write("a.qif", QifText));
        Click(w.btnNext);
        ASSERT_TRUE(w.OnSelectPage());
        Click(w.btnCancel);
        EXPECT_FALSE(w.isVisible());
        // Cancel also drops the staged rows, not just the window.
        EXPECT_FALSE(w.Staging.Exists());
    }
    {
        TfrmImport w(host);
        w.show();
        Pick(w, Write("a.qif", QifText));
        Click(w.btnNext);
        QTest::keyClick(&w, Qt::Key_Escape);  // Escape closes without importing
        EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(Registered(), 0u);
    TfrmImport w(host);
    w.show();
    // The bad row stands between two good ones: A could be posted before the error is met, so an
    // empty register shows that it was not kept.
    Pick(w, Write("bad.csv", "h\n03/01/2024,,,A,,,1.00,\n03/02/2024,Void x,,B,,,2.00,\n03/03/2024,,,C,,,3.00,\n"));
    Click(w.btnNext);
    ASSERT_TRUE(w.OnSelectPage());
    Click(w.btnFinish);
    ASSERT_FALSE(dialogs->Boxes.empty());
    // Only the telling part of the message is compared, so words around it may change.
    EXPECT_NE(dialogs->Boxes.back().Text.find("'Void x' is not a check number"), std::string::npos);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.OnSelectPage());
    EXPECT_EQ(Registered(), 0u);  // not even the row before it
    // After a failure the wizard stays on its select page with Finish usable, so the user can
    // change the selection and try again.
    EXPECT_TRUE(w.btnFinish->isEnabled());
}

// Reading and posting show the program's progress window; while they run the
// wizard cannot be closed under them (Escape waits until they are done).
TEST_F(ImportWizardTest, ReadingAndPostingShowTheProgressWindowAndHoldTheWizardOpen) {
    TUsFormats us;
    TfrmImport w(host);
    w.show();
    Pick(w, Write("a.qif", QifText));
    std::vector<std::string> seen;
    // Click does not return until the reading or posting is done, so the look at the progress
    // window is put on a timer first. It fires when the wizard lets events through during its
    // work. A timer fires once, so watch() is called anew before each click.
    auto watch = [&] {
        QTimer::singleShot(0, &w, [&] {
            // The progress window is looked for among the wizard's children; its status text is
            // noted only while it is visible.
            for (TfrmProgress* p : w.findChildren<TfrmProgress*>())
                if (p->isVisible()) seen.push_back(p->lblStatus->text().toStdString());
            // Pressed in the middle of the work. Were it obeyed, the wizard would be gone when the
            // checks after the click look at it.
            QTest::keyClick(&w, Qt::Key_Escape);
        });
    };
    watch();
    Click(w.btnNext);
    // Exactly one entry: none would mean that the window was not up or that no events ran during
    // the reading.
    ASSERT_EQ(seen.size(), 1u);
    // rfind with position 0 matches at the start only, so this checks the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(seen[0].rfind("Reading ", 0), 0u) << seen[0];
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(w.OnSelectPage());
    ASSERT_TRUE(w.Staging.Exists());
    EXPECT_EQ(w.Staging.Rows().size(), 2u);
    watch();
    Click(w.btnFinish);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rfind("Importing ", 0), 0u) << seen[1];
    EXPECT_EQ(Registered(), 2u);
    EXPECT_FALSE(w.isVisible());
    // Objects given to deleteLater wait for an event loop to return to, and none runs here.
    // Sending the deferred deletes by hand lets the next check see whether the progress windows
    // are really gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.findChildren<TfrmProgress*>().empty());
}

TEST_F(ImportWizardTest, EncipheredFilesAskForThePassword) {
    TUsFormats us;
    std::string text;
    // Each field is enciphered by itself and the separator after it stays in the clear. The header
    // fields pass 9 as the last argument and the row's pass 3, so the file mixes the two.
    for (const char* h : {"Date", "Num", "Payee", "Memo", "Dep", "Withdraw", "Bal", "C"})
        text += TQuillEncryption::Encipher(h, "key", 9) + "\x07";
    text += "\n";
    for (const char* v : {"03/01/2024", "5", "Secret", "", "", "1.00", "", "o"})
        text += TQuillEncryption::Encipher(v, "key", 3) + "\x07";
    const std::string path = Write("locked.pwk", text + "\n");
    TfrmImport w(host);
    w.show();
    std::string answer = "nope";
    // Stands in for the password dialog, so no modal window opens. True means that a key was
    // given, false that the user closed the dialog.
    w.PasswordPrompt = [&](std::string& key) {
        key = answer;
        return true;
    };
    Pick(w, path);
    Click(w.btnNext);
    // A wrong key leads to one box and leaves the wizard on its first page. The path is kept, so
    // the next tries need only Next and no new Browse.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "Incorrect Password.  Try again.");
    EXPECT_FALSE(w.OnSelectPage());
    w.PasswordPrompt = [](std::string&) { return false; };  // closed: silent
    Click(w.btnNext);
    // Still the one box from the wrong key: closing the prompt adds none.
    EXPECT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_FALSE(w.OnSelectPage());
    answer = "key";
    w.PasswordPrompt = [&](std::string& key) {
        key = answer;
        return true;
    };
    Click(w.btnNext);
    ASSERT_TRUE(w.OnSelectPage());
    // The header line is not counted as a transaction.
    ASSERT_EQ(w.Staging.Rows().size(), 1u);
    EXPECT_EQ(w.Staging.Rows()[0].Payee, "Secret");
}

TEST_F(ImportWizardTest, ThePasswordDialogAndTheCommand) {
    // The dialog: typed text, OK; the close box gives no password.
    QTimer::singleShot(0, [] {
        // Queued before AskImportPassword, which returns only when its dialog is closed; the timer
        // fires inside the dialog's own event loop.
        auto* d = qobject_cast<TfrmImportPassword*>(QApplication::activeModalWidget());
        if (!d) return;
        // The field says what it asks for.
        EXPECT_EQ(d->lblPassword->text().toStdString(), "Enter Import File &Password:");
        // The "&" in the label gives it a shortcut key, and it is the buddy link that sends the
        // focus from there to the field.
        EXPECT_EQ(d->lblPassword->buddy(), d->edtPassword);
        EXPECT_TRUE(d->lblPassword->isVisible());
        QTest::keyClicks(d->edtPassword, "s3cret");
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
    std::string password;
    EXPECT_TRUE(AskImportPassword(nullptr, password));
    EXPECT_EQ(password, "s3cret");
    QTimer::singleShot(0, [] {
        if (QWidget* d = QApplication::activeModalWidget()) d->close();
    });
    EXPECT_FALSE(AskImportPassword(nullptr, password));

    // The command: the timer stops while the wizard is open and runs again after.
    bool sawStopped = false;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TfrmImport*>(QApplication::activeModalWidget());
        if (!w) return;
        // Looked at from inside the open wizard, the one moment when the timer should be standing
        // still. The flag also proves that the wizard did open, since it stays false otherwise.
        sawStopped = !host.TimerRunning;
        // A size set here is looked up in the settings at the end; it must be saved although the
        // wizard is left by Cancel.
        w->resize(640, 420);
        Click(w->btnCancel);
    });
    // A way out if the step above does not close the wizard: after ten seconds the open modal
    // window is closed, so the test fails instead of hanging.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    limit.start(10000);
    ShowImportWizard(host);
    EXPECT_TRUE(sawStopped);
    EXPECT_TRUE(host.TimerRunning);
    auto store = OpenSettingsStore();
    EXPECT_EQ(store->ReadInteger("Import", "Width", 0), 640);
    EXPECT_EQ(store->ReadInteger("Import", "Height", 0), 420);
}

// Next on a file without transactions says so and stays on the first page;
// a file of two accounts asks which one, and Cancel stages nothing.
TEST_F(ImportWizardTest, NoTransactionsAreSaidAndSeveralAccountsAsked) {
    TUsFormats us;
    TfrmImport w(host);
    w.show();
    std::string binary(64, '\0');
    // Neighbouring bytes differ by 37, modulo 256, so a tag such as <STMTTRN>, with its double T,
    // cannot turn up by chance.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 37 + 11);
    Pick(w, Write("statement.ofx", binary));
    Click(w.btnNext);
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, NoTransactionsText);
    EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtInformation);
    EXPECT_FALSE(w.OnSelectPage());
    // Two accounts with one transaction each, A in Checking and B in Savings, so the staged payee
    // tells which account was read.
    const std::string two = Write("two.qif",
                                  "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD03/01/2024\nT-1.00\nPA\n^\n"
                                  "!Account\nNSavings\nTBank\n^\n!Type:Bank\nD03/02/2024\nT2.00\nPB\n^\n");
    Pick(w, two);
    // Queued after the path and before Next, as the question about the account comes up while the
    // file is read.
    dialogs->Answer(ui::mrCancel);
    Click(w.btnNext);
    EXPECT_FALSE(w.OnSelectPage());
    Pick(w, two);
    // Choices count from 0, so 1 is Savings, and the only staged row must be B.
    dialogs->AnswerChoice(1);
    Click(w.btnNext);
    ASSERT_TRUE(w.OnSelectPage());
    ASSERT_EQ(w.Staging.Rows().size(), 1u);
    EXPECT_EQ(w.Staging.Rows()[0].Payee, "B");
    bool asked = false;
    // The question is searched for among all the calls of the test. Its choices must be the
    // accounts in file order, with Cancel last.
    for (const std::string& call : dialogs->Calls)
        asked = asked || call == std::string("Choose Import Wizard|") + ChooseAccountText + "|Checking,Savings,Cancel";
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace penwick
