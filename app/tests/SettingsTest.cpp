// The settings store (defaults, the forms of its values, read and written by
// Python's configparser) and the settings dialog under offscreen Qt: OK
// applies and stores every page, Cancel applies nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "app/forms/ColorBox.h"
#include "app/rules/RegisterColumns.h"
#include "app/rules/Settings.h"
#include "app/forms/frmSettingsu.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace penwick {
namespace {

// Gives the whole file as one string, every byte kept, so that two snapshots compare equal only if
// nothing was written differently in between.
std::string FileText(const std::string& path) {
    const auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SettingsStoreTest, AnEmptyStoreGivesTheDefaults) {
    testsupport::TempDir dir;
    ui::TIniFile store(dir.File("penwick.ini"));
    // The last two arguments are the size of the screen. They matter only where no usable place is
    // stored, because the window is then centred on them.
    const TMainSettings s = ReadMainSettings(store, 1920, 1080);
    EXPECT_FALSE(s.Maximized);
    EXPECT_EQ(s.Width, 1000);
    EXPECT_EQ(s.Height, 700);
    // Centred from the default size: (1920 - 1000) / 2 = 460 across and (1080 - 700) / 2 = 190
    // down.
    EXPECT_EQ(s.Left, 460);
    EXPECT_EQ(s.Top, 190);
    EXPECT_EQ(s.Timer, 5000);
    EXPECT_EQ(s.Sort, "Register.RegisterID= ASC");
    EXPECT_EQ(s.Colors, TGridColors{});
    EXPECT_EQ(s.Colors.Select, ui::clMoneyGreen);
    EXPECT_EQ(s.Columns, DefaultRegisterColumns());
    EXPECT_EQ(s.MainGridFont.Name, "Tahoma");
    EXPECT_EQ(s.MainGridFont.Height(), -13);
    // The second argument is the answer for a prompt the store does not hold, so the same empty
    // store gives true here and false on the next line.
    EXPECT_TRUE(ReadNewItemPrompts(store, true).Payee);
    EXPECT_FALSE(ReadNewItemPrompts(store, false).Payee);
    EXPECT_EQ(ReadWindowSize(store, "Memos").Width, 650);
    EXPECT_EQ(ReadWindowSize(store, "Due").Height, 450);
    const TPlaces places = PlacesFor("/p", "", "", "", "");
    EXPECT_EQ(ReadDataFolder(store, places), "/p/data/");
    EXPECT_EQ(ReadBackupFolder(store, places), "/p/backup/");
    // One folder is stored without its closing slash and one with it. Both must come back with
    // exactly one, since callers append file names to the result.
    store.WriteString("General", "Data", "/srv/ledger");
    store.WriteString("General", "Backup", "/mnt/usb/");
    EXPECT_EQ(ReadDataFolder(store, places), "/srv/ledger/");
    EXPECT_EQ(ReadBackupFolder(store, places), "/mnt/usb/");

    // Unreadable values give their defaults; a negative place is centred.
    testsupport::WriteFileText(store.FileName(),
                               "[Main]\nLeft=-20\nTop=x\nMaximized=2\n[Main Grid Color]\nFocus=nonsense\n"
                               "Income=$00123456\nSelect=clred\n");
    // The file was replaced behind the back of a store that had already read and written it. The
    // same object must pick up the new text, or the old values would show here.
    const TMainSettings odd = ReadMainSettings(store, 1920, 1080);
    EXPECT_EQ(odd.Left, 460);
    EXPECT_EQ(odd.Top, 190);
    // Any stored number other than 0 counts as true, here 2.
    EXPECT_TRUE(odd.Maximized);
    EXPECT_EQ(odd.Colors.Focus, ui::clWhite);
    EXPECT_EQ(odd.Colors.Income, 0x123456);
    // Colour names are matched without regard to case: the file says clred.
    EXPECT_EQ(odd.Colors.Select, ui::clRed);
    // The current row shows: a focus colour that is the rows' own gives way
    // to the platform's highlight.
    TGridColors focus;
    // Three cases follow. Focus and row colour are both clDefault, so the highlight pair is used.
    // With cream rows the default focus resolves to white with black text, which differs from
    // cream and may stay. Navy is used as it stands.
    focus.Focus = ui::clDefault;
    focus.Color = ui::clDefault;
    EXPECT_EQ(GridFocusColor(focus), ui::clHighlight);
    EXPECT_EQ(GridFocusTextColor(focus), ui::clHighlightText);
    focus.Color = ui::clCream;
    EXPECT_EQ(GridFocusColor(focus), ui::clWhite);
    EXPECT_EQ(GridFocusTextColor(focus), ui::clBlack);
    focus.Focus = ui::clNavy;
    EXPECT_EQ(GridFocusColor(focus), ui::clNavy);
    // The second argument stands for the colour the row is really painted in. It equals the navy
    // focus here, so the highlight steps in although the grid's general colour is still cream.
    EXPECT_EQ(GridFocusColor(focus, ui::clNavy), ui::clHighlight);
}

// Closing the main window writes its some fifty values as one replacement
// of the file, read back whole.
TEST(SettingsStoreTest, TheMainWindowsSettingsAreWrittenAtOnce) {
    testsupport::TempDir dir;
    ui::TIniFile store(dir.File("penwick.ini"));
    // Starting from the defaults fills every field, so the three changes below can be told apart
    // from values that merely passed through.
    TMainSettings s = ReadMainSettings(store, 1920, 1080);
    s.Width = 1234;
    s.Colors.Expense = ui::clRed;
    s.MainGridTitleFont.Name = "Serif";
    {
        // The scope covers the write alone and ends before the file is read back, so both counts
        // belong to WriteMainSettings. Writing value by value would give one rename and one sync
        // for each value instead of one in all.
        os::TFaultFileSystemScope fs;
        WriteMainSettings(store, s);
        EXPECT_EQ(fs->Calls(os::TFaultOp::Rename), 1);
        EXPECT_EQ(fs->Calls(os::TFaultOp::Sync), 1);
    }
    // A new store object on the same path has to take its values from the disk, so nothing
    // remembered by the first store can make these checks pass.
    const TMainSettings back = ReadMainSettings(ui::TIniFile(dir.File("penwick.ini")), 1920, 1080);
    EXPECT_EQ(back.Width, 1234);
    EXPECT_EQ(back.Colors.Expense, ui::clRed);
    EXPECT_EQ(back.MainGridTitleFont.Name, "Serif");
    EXPECT_EQ(back.Columns, DefaultRegisterColumns());
}

// Goes both ways through one file: the store writes and Python prints what it understood, then
// Python rewrites the file and the store reads it again. Comparing only the store with itself
// would miss a form that no other reader accepts.
TEST(SettingsStoreTest, PythonsConfigparserReadsAndWritesTheFile) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir dir;
    ui::TIniFile store(dir.File("penwick.ini"));
    TMainSettings s = ReadMainSettings(store, 1000, 800);
    s.Maximized = true;
    // The quotes are part of the value, and so is the equals sign. A reader that strips outer
    // quotes or splits at the last equals sign would not return this text.
    s.Sort = "\"Register.TransDate= DESC\"";
    s.Colors.Negative = 0x00ABCDEF;
    // Each column is one string of four parts parted by tabs: field, width, title and a flag. The
    // list is stored as quoted items with commas between them, so a title may contain a space.
    s.Columns = {"TransDate\t10\tDate\tF", "Payee2\t15\tPayee 2\tF"};
    s.MainGridFont.Style.Bold = true;
    WriteMainSettings(store, s);

    const std::string script = dir.File("check.py");
    // The parser is set up to match the store: only "=" parts key and value, percent signs are
    // left alone, and optionxform keeps the case of keys, which configparser would otherwise turn
    // to lower case. Writing without spaces around "=" keeps the store's own form.
    testsupport::WriteFileText(script, R"py(import configparser, sys
c = configparser.ConfigParser(interpolation=None, delimiters=("=",))
c.optionxform = str
c.read(sys.argv[1], encoding="utf-8")
for section, key in [("Main", "Maximized"), ("General", "Sort"), ("General", "Automatic Backup Prompt"),
                     ("Main Grid Color", "Negative"), ("Main Grid Color", "Select"),
                     ("Register Grid", "Columns"), ("Main Grid Font", "Bold"), ("Main Grid Font", "Name")]:
    print(section + "/" + key + "=" + repr(c[section][key]))
c["General"]["Timer"] = "250"
c["Main Grid Color"]["Income"] = "clNavy"
c["Prompts"] = {"Extra": "value with = inside"}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    c.write(f, space_around_delimiters=False)
)py");
    const auto r = testsupport::RunCommand("python3 " + testsupport::ShellQuote(script) + " " +
                                           testsupport::ShellQuote(store.FileName()));
    // Stops here with Python's own message when the script fails, since everything below depends
    // on the file it rewrites.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Python's repr shows a real tab as \t, so the doubled backslashes below mean tabs in the file
    // and not escape sequences. Colours with a name are stored by name, others as $ and eight hex
    // digits, and booleans as 1 or 0.
    EXPECT_EQ(r.output,
              "Main/Maximized='1'\n"
              "General/Sort='\"Register.TransDate= DESC\"'\n"
              "General/Automatic Backup Prompt='0'\n"
              "Main Grid Color/Negative='$00ABCDEF'\n"
              "Main Grid Color/Select='clMoneyGreen'\n"
              "Register Grid/Columns='\"TransDate\\t10\\tDate\\tF\",\"Payee2\\t15\\tPayee 2\\tF\"'\n"
              "Main Grid Font/Bold='1'\n"
              "Main Grid Font/Name='Tahoma'\n");

    // The store object is the one that wrote the file before Python changed it, so its reads must
    // reflect the rewritten file.
    const TMainSettings back = ReadMainSettings(store, 1000, 800);
    EXPECT_EQ(back.Timer, 250);
    EXPECT_EQ(back.Colors.Income, ui::clNavy);
    EXPECT_EQ(back.Colors.Negative, 0x00ABCDEF);
    EXPECT_EQ(back.Sort, s.Sort);
    EXPECT_EQ(back.Columns, s.Columns);
    EXPECT_TRUE(back.MainGridFont.Style.Bold);
    // A line is split at its first equals sign only; the second one belongs to the value.
    EXPECT_EQ(store.ReadString("Prompts", "Extra", ""), "value with = inside");
}

TEST(RegisterColumnsTest, TheDialogsListAndTheChosenColumns) {
    const std::vector<std::string> grid = {"Memo\t40\tMemo\tF", "TransDate\t12\tDate\tF"};
    // The grid's own columns come first, ticked and in the grid's order, so Memo stands before
    // Date here. The remaining known columns follow unticked, which makes 20 in all.
    const auto choices = ColumnChoices(grid);
    ASSERT_EQ(choices.size(), 20u);
    EXPECT_EQ(choices[0], (TColumnChoice{"Memo", true}));
    EXPECT_EQ(choices[1], (TColumnChoice{"Date", true}));
    EXPECT_EQ(choices[2], (TColumnChoice{"Pay Type", false}));
    EXPECT_EQ(choices.back(), (TColumnChoice{"Select", false}));

    auto ticked = choices;
    // The entries are changed by position, so the indexes rely on the order that ColumnChoices has
    // just given.
    ticked[0].Ticked = false;                       // Memo goes
    ticked[5].Ticked = true;                        // "Payee 2"
    ticked[2].Ticked = true;                        // "Pay Type" gets 20, not the default list's 15
    ticked.push_back({"Unknown", true});            // skipped
    // Titles are turned back into grid columns in the order of the list. A column already in the
    // grid keeps its width, as Date keeps 12, while newly ticked ones get a width of their own, 20
    // for Pay Type and 15 for Payee 2.
    EXPECT_EQ(ChosenColumns(ticked, grid), (std::vector<std::string>{"TransDate\t12\tDate\tF",
                                                                     "PayType\t20\tPay Type\tF",
                                                                     "Payee2\t15\tPayee 2\tF"}));
}

// Runs the dialog; steps act on it while it is shown modally. A dialog left
// open is closed after a time limit so that no test hangs.
class SettingsDialogTest : public ::testing::Test {
protected:
    SettingsDialogTest() {
        // Qt needs its application object before the first widget is made, and the tests create
        // the dialog only after this constructor.
        uitest::App();
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        // The scripted dialogs take the place of the shared ones, so message boxes are recorded
        // and do not wait for a user. The former object is kept for the destructor, so that later
        // tests do not see this script.
        previous = ui::SetDialogs(dialogs);
        state.GridColumns = DefaultRegisterColumns();
        state.DefaultPrinterName = "Office";
        store.WriteString("Main", "Printer", "Laser");
    }
    ~SettingsDialogTest() override { ui::SetDialogs(previous); }

    // ShowSettingsDialog blocks in its own event loop, so the steps are queued beforehand and run
    // from inside that loop. They must end by closing the dialog; otherwise the call returns only
    // when the time limit closes it.
    ui::TModalResult Run(const std::function<void(TfrmSettings&)>& steps) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
            // Without a settings dialog on top the steps are not run and ran stays false, which is
            // reported after the call. A test whose steps never ran would otherwise pass
            // unnoticed.
            if (form == nullptr) return;
            ran = true;
            steps(*form);
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        // Ten seconds, counted by the dialog's event loop. The timer is a local object, so it is
        // gone once Run returns and cannot close the dialog of a later run.
        limit.start(10000);
        const ui::TModalResult result = ShowSettingsDialog(state, store, nullptr, {"Inkjet", "Laser"});
        EXPECT_TRUE(ran) << "the dialog was not shown";
        return result;
    }

    // Changes something on every page.
    static void ChangeEveryPage(TfrmSettings& f) {
        // The click goes to the viewport because visualItemRect gives viewport coordinates. Node 2
        // is the backup page, which the next check confirms.
        QTest::mouseClick(f.TreeView1->viewport(), Qt::LeftButton, {},
                          f.TreeView1->visualItemRect(f.TreeView1->topLevelItem(2)).center());
        EXPECT_EQ(f.PageControl1->currentWidget(), f.tabBackup);
        // The controls of hidden pages are changed directly, without turning to their page.
        f.cboNegativeColor->SetColor(ui::clPurple);
        f.cboBackgroundColor->SetColor(0x00102030);
        // An exact match keeps "Payee" and "Payee 2" apart. The title must be in the list, as
        // front() of an empty result is undefined.
        f.lbRegisterColumns->findItems("Payee 2", Qt::MatchExactly).front()->setCheckState(Qt::Checked);
        f.lbRegisterColumns->findItems("Memo", Qt::MatchExactly).front()->setCheckState(Qt::Unchecked);
        f.chkAutomaticBackup->setChecked(true);
        f.chkPromptNewPayee->setChecked(true);
        f.chkPromptAutomaticBackup->setChecked(true);
        f.lbPrinters->setCurrentRow(1);  // Inkjet
    }

    testsupport::TempDir dir;
    // Must stay below dir, since members are built in order and the path comes from dir. On
    // destruction the store goes first, while its folder still exists.
    ui::TIniFile store{dir.File("penwick.ini")};
    TSettingsState state;
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::shared_ptr<ui::IDialogs> previous;
};

TEST_F(SettingsDialogTest, TheDialogShowsTheStateAndItsPages) {
    state.Colors.Income = ui::clNavy;
    state.AutoBackupPrompt = true;
    store.WriteBool("General", "New Memo", true);
    Run([](TfrmSettings& f) {
        EXPECT_EQ(f.windowTitle(), "Settings");
        EXPECT_EQ(f.PageControl1->currentWidget(), f.tabColor);
        EXPECT_EQ(f.cboIncomeColor->Color(), ui::clNavy);
        EXPECT_EQ(f.cboIncomeColor->currentText(), "Navy");
        EXPECT_EQ(f.cboSelectColor->currentText(), "Money Green");
        EXPECT_TRUE(f.chkPromptNewMemo->isChecked());
        EXPECT_FALSE(f.chkPromptNewPayee->isChecked());
        EXPECT_TRUE(f.chkPromptAutomaticBackup->isChecked());
        EXPECT_EQ(f.lblDefaultPrinter->text(), "Default Printer: Office");
        // Laser is the value the constructor stored. Row 0 is the entry for the default printer,
        // so Inkjet is row 1 and Laser row 2.
        EXPECT_EQ(f.lbPrinters->currentItem()->text(), "Laser");
        EXPECT_EQ(f.lbPrinters->item(0)->text(), "Use Default Printer");
        EXPECT_EQ(f.lbRegisterColumns->count(), 20);
        EXPECT_EQ(f.ColumnList()[0], (TColumnChoice{"Date", true}));
        // The nine default columns fill rows 0 to 8, so row 9 is the first unticked one.
        EXPECT_EQ(f.ColumnList()[9], (TColumnChoice{"Payee 2", false}));
        // Tree nodes and pages share one order, node n showing page n. A page added or moved on
        // one side only would break this.
        for (int node = 0; node < 5; ++node) {
            f.TreeView1->setCurrentItem(f.TreeView1->topLevelItem(node));
            EXPECT_EQ(f.PageControl1->currentIndex(), node);
        }
        QTest::keyClick(&f, Qt::Key_Escape);
    });
}

// Every colour's label shows whole and stands clear of its box.
TEST_F(SettingsDialogTest, TheColourLabelsStandClearOfTheirBoxes) {
    Run([](TfrmSettings& f) {
        // The required gap scales with the font, two average characters, so the check holds for
        // whatever font the platform supplies.
        const int gap = 2 * f.fontMetrics().averageCharWidth();
        int labels = 0;
        for (QLabel* label : f.tabColor->findChildren<QLabel*>()) {
            const QRect text = label->geometry();
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_GE(text.width(), needed) << label->text().toStdString() << " is cut";
            for (TColorBox* box : f.tabColor->findChildren<TColorBox*>()) {
                // Boxes that do not overlap the label in height belong to other rows. What is left
                // is the box beside the label.
                if (box->geometry().top() > text.bottom() || box->geometry().bottom() < text.top()) continue;
                ++labels;
                // Measured from the end of the text and not from the label's right edge, since a
                // label may be wider than its words.
                EXPECT_GE(box->geometry().left() - (text.left() + needed), gap) << label->text().toStdString();
            }
        }
        // Guards the loops themselves: if no label met a box, the checks above would never run and
        // the test would pass empty.
        EXPECT_EQ(labels, 8);
        QTest::keyClick(&f, Qt::Key_Escape);
    });
}

TEST_F(SettingsDialogTest, OkAppliesAndStoresEveryPage) {
    const ui::TModalResult result = Run([](TfrmSettings& f) {
        ChangeEveryPage(f);
        QTest::mouseClick(f.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(result, ui::mrOk);
    EXPECT_EQ(state.Colors.Negative, ui::clPurple);
    EXPECT_EQ(state.Colors.Color, 0x00102030);
    EXPECT_TRUE(state.AutoBackup);
    EXPECT_TRUE(state.AutoBackupPrompt);
    // Worked out by hand: nine defaults, less Memo at index 4, plus Payee 2. Payee 2 stood at row
    // 9, behind all the defaults, so it ends up last.
    std::vector<std::string> expected = DefaultRegisterColumns();
    expected.erase(expected.begin() + 4);           // Memo
    expected.push_back("Payee2\t15\tPayee 2\tF");  // at the place of its title, after the ticked ones
    EXPECT_EQ(state.GridColumns, expected);

    // Every page reached the store.
    const TMainSettings stored = ReadMainSettings(store, 1000, 800);
    EXPECT_EQ(stored.Colors, state.Colors);
    EXPECT_EQ(stored.Columns, expected);
    EXPECT_TRUE(stored.AutomaticBackup);
    EXPECT_TRUE(stored.AutomaticBackupPrompt);
    EXPECT_TRUE(ReadNewItemPrompts(store, false).Payee);
    EXPECT_FALSE(ReadNewItemPrompts(store, false).PayType);
    EXPECT_EQ(store.ReadString("Main", "Printer", "?"), "Inkjet");
}

TEST_F(SettingsDialogTest, CancelAppliesNothing) {
    // Both copies are taken once and hold for both rounds. The second round starts from what the
    // first left behind, so a change that slipped through would still be noticed.
    const TSettingsState before = state;
    const std::string storeBefore = FileText(store.FileName());
    for (bool escape : {false, true}) {
        const ui::TModalResult result = Run([escape](TfrmSettings& f) {
            ChangeEveryPage(f);
            // Defaults1Click acts on the page in front, so the columns page has to be chosen first
            // to reach the reset of the columns.
            f.PageControl1->setCurrentWidget(f.tabColumns);
            f.Defaults1Click();  // ResetColumns would be set by OK only
            if (escape) QTest::keyClick(&f, Qt::Key_Escape);
            else QTest::mouseClick(f.btnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(result, ui::mrCancel);
        EXPECT_EQ(state.Colors, before.Colors);
        EXPECT_EQ(state.GridColumns, before.GridColumns);
        EXPECT_FALSE(state.AutoBackup);
        EXPECT_FALSE(state.AutoBackupPrompt);
        EXPECT_FALSE(state.ResetColumns);
        // Compares the raw text, so even a rewrite that leaves the known settings alike but
        // changes the file is caught.
        EXPECT_EQ(FileText(store.FileName()), storeBefore);
    }
}

TEST_F(SettingsDialogTest, DefaultResetsTheColoursOrTheColumns) {
    state.Colors.Focus = ui::clBlack;
    Run([](TfrmSettings& f) {
        // The dialog opens on the colour page, so this first call resets the colour boxes. The
        // state itself takes the new colours only with OK.
        f.Defaults1Click();  // colour page
        EXPECT_EQ(f.ColorBoxes(), TGridColors{});
        f.PageControl1->setCurrentWidget(f.tabColumns);
        f.lbRegisterColumns->findItems("Tax", Qt::MatchExactly).front()->setCheckState(Qt::Checked);
        f.Defaults1Click();
        QTest::mouseClick(f.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(state.Colors, TGridColors{});
    // One box for two resets: the colours are reset without a message and only the columns
    // announce theirs.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, ResetColumnsMessage);
    EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtInformation);
    // The columns stay for this run; the next start reads the nine defaults.
    EXPECT_TRUE(state.ResetColumns);
    // Tax was ticked before the reset, yet it is missing here: the reset wins over ticks made in
    // the same dialog.
    EXPECT_EQ(state.GridColumns, DefaultRegisterColumns());
    EXPECT_EQ(ReadRegisterColumns(store), DefaultRegisterColumns());
}

TEST_F(SettingsDialogTest, ColumnsMoveByButtonsAndByDragging) {
    Run([](TfrmSettings& f) {
        // Node 1 is the columns page. It must be in front for the clicks and item positions below
        // to be real.
        f.TreeView1->setCurrentItem(f.TreeView1->topLevelItem(1));
        QListWidget* list = f.lbRegisterColumns;
        list->setCurrentRow(0);
        QTest::mouseClick(f.btnColumnUp, Qt::LeftButton);  // the first stays first
        EXPECT_EQ(f.ColumnList()[0].Title, "Date");
        QTest::mouseClick(f.btnColumnDown, Qt::LeftButton);
        EXPECT_EQ(f.ColumnList()[1], (TColumnChoice{"Date", true}));
        // The selection moves along with the row, so pressing the button again carries the same
        // column further.
        EXPECT_EQ(list->currentRow(), 1);
        list->setCurrentRow(19);
        QTest::mouseClick(f.btnColumnDown, Qt::LeftButton);  // the last stays last
        EXPECT_EQ(f.ColumnList()[19].Title, "Select");

        // Drag "Select" (unticked) onto "Pay Type": it lands there and keeps its tick.
        list->scrollToItem(list->item(19));
        const QPoint from = list->visualItemRect(list->item(19)).center();
        const int target = 0;
        list->scrollToItem(list->item(target));
        const QPoint to = list->visualItemRect(list->item(target)).center();
        QWidget* viewport = list->viewport();
        // The position of row 19 is worked out afresh, because scrolling back to the top may have
        // shifted it since from was taken.
        QTest::mousePress(viewport, Qt::LeftButton, {}, list->visualItemRect(list->item(19)).center());
        // During a drag Qt reports a move with no button as its cause but the left one as held.
        // The event is built by hand to say exactly that, and sendEvent delivers it before the
        // release.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        (void)from;
        // Moving Date down had put Pay Type in row 0. Select is inserted there and pushes Pay Type
        // to row 1.
        EXPECT_EQ(f.ColumnList()[target], (TColumnChoice{"Select", false}));
        EXPECT_EQ(f.ColumnList()[target + 1].Title, "Pay Type");
        // Programmatic drops follow the platform's rule: one less when moving down.
        f.lbRegisterColumnsMouseDown(0);
        f.lbRegisterColumnsDragOver(5);
        f.lbRegisterColumnsEndDrag(5);
        EXPECT_EQ(f.ColumnList()[4].Title, "Select");
        f.lbRegisterColumnsMouseDown(4);
        f.lbRegisterColumnsDragOver(-1);
        f.lbRegisterColumnsEndDrag(-1);  // below the last item: to the end
        EXPECT_EQ(f.ColumnList()[19].Title, "Select");
        QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    });
}

TEST(ColorBoxTest, NamesCustomColoursAndTheColourDialog) {
    uitest::App();
    auto dialogs = std::make_shared<ui::TScriptedDialogs>();
    // This test has no fixture, so it swaps the dialogs itself and puts the former ones back at
    // its end.
    auto previous = ui::SetDialogs(dialogs);
    TColorBox box;
    // System colours go by the theme colour they paint with, once each.
    EXPECT_EQ(TColorBox::ReadableName("cl3DDkShadow").toStdString(), "Theme Window");
    EXPECT_EQ(TColorBox::ReadableName("clBtnFace").toStdString(), "Theme Button");
    EXPECT_EQ(TColorBox::ReadableName("clHighlight").toStdString(), "Theme Selection");
    EXPECT_EQ(TColorBox::ReadableName("clMoneyGreen").toStdString(), "Money Green");
    EXPECT_EQ(TColorBox::ReadableName("clNone").toStdString(), "none");
    EXPECT_EQ(TColorBox::ReadableName("clDefault").toStdString(), "default");
    int themeButtons = 0;
    // Several system colours paint as a button; going through all entries shows that they share a
    // single one.
    for (int i = 0; i < box.count(); ++i) themeButtons += box.itemText(i) == "Theme Button";
    EXPECT_EQ(themeButtons, 1);
    const ui::TColor menuBar = ui::SystemColor(30);
    box.SetColor(menuBar);  // painted as a button: that entry, the colour kept
    EXPECT_EQ(box.currentText(), "Theme Button");
    // The box shows a shared entry but returns the very colour it was given, so opening and
    // accepting a dialog does not turn one system colour into another.
    EXPECT_EQ(box.Color(), menuBar);
    box.SetColor(ui::clDefault);
    EXPECT_EQ(box.currentText(), "default");
    // A colour without an entry is shown by the custom one, which carries its value as eight hex
    // digits.
    box.SetColor(0x00010203);
    EXPECT_EQ(box.Color(), 0x00010203);
    EXPECT_EQ(box.currentText(), "Custom $00010203");
    // Sets a known starting point: the colour dialog must be opened with red, as the recorded call
    // below shows.
    box.SetColor(ui::clRed);
    // Choosing the custom entry asks the colour dialog; its answer becomes the colour.
    dialogs->Answers.push_back({ui::mrOk, 0, "", {}, 0x00445566, {}});
    // The signal is emitted directly, as if a user had picked the last entry, which is the custom
    // one.
    emit box.activated(box.count() - 1);
    EXPECT_EQ(box.Color(), 0x00445566);
    emit box.activated(box.count() - 1);  // cancelled: the colour before stays
    EXPECT_EQ(box.Color(), 0x00445566);
    ASSERT_EQ(dialogs->Calls.size(), 2u);
    EXPECT_EQ(dialogs->Calls[0], "ColorDialog clRed");
    ui::SetDialogs(previous);
}

}  // namespace
}  // namespace penwick
