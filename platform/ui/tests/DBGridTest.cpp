/*
 * Drives a grid through its Qt view and compares what it shows with the position and contents of
 * the dataset behind it. The fixture opens a six-row dataset, ties it to a data source and
 * collects reported errors; a test then builds its grid with MakeGrid, on its own, or inside a
 * form where focus matters. Input goes to the view, and the checks read the dataset's record
 * number, the model's cells or a grabbed image. Pending Qt events are run where a check depends on
 * layout or painting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <memory>

#include "QtTestApp.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/SortTitleImages.h"
#include "tests/support/TestSupport.h"

using namespace ui;
using db::testing::TVectorDataSet;

namespace {

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        Application().OnException = [this](const std::string& m) { errors.push_back(m); };
        ds.FieldDefs().Add("Payee", db::ftString, 20);
        ds.FieldDefs().Add("Amount", db::ftFloat);
        ds.FieldDefs().Add("Tax", db::ftBoolean);
        ds.FieldDefs().Add("Hidden", db::ftInteger);
        ds.Open();
        // Hidden gets no column of its own, but holds the fixture row's index from 0, so a test
        // can read from it which record is current.
        ds.FieldByName("Hidden")->Visible = false;
        const char* payees[] = {"Acme", "Bolt \"B\"", "Crux, Inc", "Dart", "Echo", "Fern"};
        // Row i gets the amount 10 * (i + 1) and a true Tax when i is even: row 0 is Acme, 10,
        // true and row 1 is Bolt, 20, false.
        for (int i = 0; i < 6; ++i) ds.AddRow({std::string(payees[i]), 10.0 * (i + 1), i % 2 == 0, int32_t(i)});
        ds.First();
        source.SetDataSet(&ds);
    }
    // The grid goes first, while the source, the dataset and the error list it may still use are
    // alive; the handler that fills the list goes after it.
    void TearDown() override {
        grid.reset();
        Application().OnException = nullptr;
    }
    // Showing the grid and running the pending events settles the layout, so that row count and
    // cell rectangles already match the height when the caller reads them. A call replaces the
    // grid of an earlier one.
    DBGrid& MakeGrid(int height = 400) {
        grid = std::make_unique<DBGrid>();
        grid->resize(500, height);
        grid->SetDataSource(&source);
        grid->show();
        QCoreApplication::processEvents();
        return *grid;
    }
    // Reads through the model, so nothing has to be painted. The row counts from the top of the
    // rows shown, not from the dataset's first record.
    QString Cell(int row, int column, int role = Qt::DisplayRole) {
        return grid->Model()->data(grid->Model()->index(row, column), role).toString();
    }
    // Clicks the middle of a cell. The row must be among those shown, for an index outside the
    // model has no rectangle.
    void ClickRow(int row, int column = 0) {
        QTableView* v = grid->View();
        QRect r = v->visualRect(grid->Model()->index(row, column));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }

    TVectorDataSet ds;
    db::TDataSource source;
    std::unique_ptr<DBGrid> grid;
    std::vector<std::string> errors;
};

}  // namespace

// Without a list the visible fields make the columns, in field order. An entry of Selected holds
// field name, width in characters, title and a T or F for read-only, parted by tabs.
TEST_F(GridTest, ColumnsFromSelectedAndFromTheFields) {
    DBGrid& g = MakeGrid();
    std::vector<std::string> names;
    for (const TDBGridColumn& c : g.Columns()) names.push_back(c.FieldName);
    EXPECT_EQ(names, (std::vector<std::string>{"Payee", "Amount", "Tax"}));  // Hidden is not visible

    g.Selected = {"Amount\t8\tHow much\tF", "Nosuch\t5\tX\tF", "Hidden\t3\tH\tF", "Payee\t12\tTo\tT"};
    g.ApplySelected();
    // An unknown field and an invisible one give no column, so four entries leave two, in the
    // list's order: Amount, then Payee.
    ASSERT_EQ(g.Columns().size(), 2u);
    EXPECT_EQ(g.Columns()[0].Title, "How much");
    EXPECT_EQ(g.Columns()[1].FieldName, "Payee");
    EXPECT_TRUE(g.Columns()[1].ReadOnly);
    EXPECT_EQ(g.Selected.size(), 4u);  // entries not shown stay in the list
    EXPECT_EQ(g.Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "How much");
    EXPECT_EQ(Cell(0, 0), "10");
    EXPECT_EQ(Cell(0, 1), "Acme");
}

// A width of n characters holds n of the widest digit beside the cell's
// margins, so the register's dates and amounts show whole; a dragged width is
// rounded up to whole characters.
TEST_F(GridTest, ColumnWidthsHoldTheirCountOfDigits) {
    DBGrid& g = MakeGrid();
    QFontMetrics m(g.Font);
    int widest = 0;
    for (char d = '0'; d <= '9'; ++d) widest = std::max(widest, m.horizontalAdvance(QChar(d)));
    EXPECT_EQ(g.DigitWidth(), widest);
    EXPECT_GT(g.CellMargins(), 0);
    g.Selected = {"Amount	8	How much	F"};
    g.ApplySelected();
    // The margins count once for a column, not for each character: with digits 7 pixels wide and
    // margins of 6, eight characters take 8 * 7 + 6 = 62 pixels.
    EXPECT_EQ(g.View()->columnWidth(0), 8 * widest + g.CellMargins());
    struct TCase { int chars; const char* text; };
    const TCase cases[] = {{10, "12/31/2026"}, {10, "10/28/2026"}, {9, "$1,888.88"}, {12, "$88,888.80"}};
    for (const TCase& c : cases)
        EXPECT_LE(m.horizontalAdvance(QString::fromLatin1(c.text)), g.CharsToPixels(c.chars) - g.CellMargins()) << c.text;
    struct TBack { int pixels; int chars; };
    // Going back rounds up: one pixel more than twelve characters needs 13, one pixel less still
    // needs 12, and the bare margins hold none.
    const TBack backs[] = {{g.CharsToPixels(12), 12}, {g.CharsToPixels(12) + 1, 13}, {g.CharsToPixels(12) - 1, 12},
                           {g.CellMargins(), 0}};
    for (const TBack& b : backs) EXPECT_EQ(g.PixelsToChars(b.pixels), b.chars) << b.pixels;
}

TEST_F(GridTest, AWidthTheUserSetIsKeptWhenTheDatasetIsReopened) {
    DBGrid& g = MakeGrid();
    g.Selected = {"Payee	10	Payee	F", "Amount	8	Amount	F"};
    g.ApplySelected();
    // The header sends the same signal for this call as for a drag with the mouse, so it stands in
    // for the user.
    g.View()->horizontalHeader()->resizeSection(0, g.CharsToPixels(17));
    ds.Close();
    ds.Open();
    // The dragged 17 must win over the 10 in the list, while the second column, never dragged,
    // stays at 8.
    ASSERT_EQ(g.Columns().size(), 2u);
    EXPECT_EQ(g.Columns()[0].Width, 17);
    EXPECT_EQ(g.View()->columnWidth(0), g.CharsToPixels(17));
    EXPECT_EQ(g.View()->columnWidth(1), g.CharsToPixels(8));
    // A new list brings its own widths.
    g.Selected = {"Payee	6	Payee	F"};
    g.ApplySelected();
    EXPECT_EQ(g.Columns()[0].Width, 6);
}

// Tab and typed letters never move the highlight away from the current
// record; Tab leaves the grid.
TEST_F(GridTest, TheHighlightIsTheDatasetsRowAndTabLeaves) {
    QWidget form;
    auto* before = new QLineEdit(&form);
    grid = std::make_unique<DBGrid>(&form);
    grid->SetDataSource(&source);
    // Qt's tab chain follows the order in which widgets are created, so this edit is the next stop
    // after the grid.
    auto* after = new QLineEdit(&form);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(before);
    layout->addWidget(grid.get());
    layout->addWidget(after);
    form.resize(500, 400);
    form.show();
    // Without an active window no widget has the keyboard focus, and the hasFocus check at the end
    // could not hold.
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    DBGrid& g = *grid;
    g.View()->setFocus();
    QTest::keyClick(g.View(), Qt::Key_Down);
    ASSERT_EQ(ds.RecNo(), 2);
    QTest::keyClicks(g.View(), "e");  // the view's own search would pick "Echo"
    EXPECT_EQ(g.View()->currentIndex().row(), g.CurrentRow());
    EXPECT_EQ(g.View()->selectionModel()->selectedRows().size(), 1);
    QTest::keyClick(g.View(), Qt::Key_Tab);
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(g.View()->currentIndex().row(), g.CurrentRow());
    EXPECT_TRUE(after->hasFocus());

    // The form is the grid's parent and would delete it too; resetting the pointer here takes it
    // off the form first, so that it is deleted once.
    grid.reset();
}

// The wheel scrolls the rows shown by the desktop's lines per step; the
// current record stays where it is while it is among them and is carried
// along at the window's edge when it would leave it.
TEST_F(GridTest, TheWheelScrollsTheRowsAndCarriesTheCurrentRecordOnlyAtTheEdge) {
    for (int i = 7; i <= 30; ++i) ds.AddRow({"P" + std::to_string(i), 1.0 * i, false, int32_t(i)});
    ds.First();
    DBGrid& g = MakeGrid(180);
    const int shown = g.Model()->rowCount();
    const int lines = QApplication::wheelScrollLines();
    ASSERT_GT(shown, lines) << "the grid must show more rows than a step scrolls";
    // The long scroll further down moves at most shown + 2 * lines - 1 lines, so its new top row
    // still lies among the 30 records.
    ASSERT_LT(shown + 2 * lines, 30);
    auto wheel = [&](int delta) {
        const QPoint at = g.View()->viewport()->rect().center();
        // One notch of a wheel is an angle delta of 120; a negative one turns towards the user and
        // scrolls down.
        QWheelEvent e(at, g.View()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g.View()->viewport(), &e);
        QCoreApplication::processEvents();
    };
    auto firstShown = [&] { return Cell(0, 0).toStdString(); };
    auto payee = [](int recNo) {
        const char* first[] = {"Acme", "Bolt \"B\"", "Crux, Inc", "Dart", "Echo", "Fern"};
        return recNo <= 6 ? std::string(first[recNo - 1]) : "P" + std::to_string(recNo);
    };
    ds.MoveBy(shown - 1);  // the last row shown
    const int current = ds.RecNo();
    ASSERT_EQ(current, shown);

    // Take six rows and three lines a step: record 4 comes to the top and record 6, still current,
    // moves from row 5 to row 2.
    wheel(-120);
    EXPECT_EQ(ds.RecNo(), current) << "a step down keeps the current record";
    EXPECT_EQ(firstShown(), payee(1 + lines));
    EXPECT_EQ(g.View()->currentIndex().row(), g.CurrentRow());
    EXPECT_EQ(g.CurrentRow(), shown - 1 - lines);
    wheel(120);
    EXPECT_EQ(ds.RecNo(), current) << "and a step up brings the rows back";
    EXPECT_EQ(firstShown(), payee(1));
    wheel(120);
    EXPECT_EQ(firstShown(), payee(1)) << "nothing above the first row";
    EXPECT_EQ(ds.RecNo(), current);

    // Far enough down the current record is carried at the top row.
    const int steps = (shown + lines - 1) / lines + 1;
    // The count is the window's height in wheel steps, rounded up, plus one. With six rows and
    // three lines it is (6 + 2) / 3 + 1 = 3, so nine lines go by: record 10 is on top, and as
    // record 6 has left the window, record 10 becomes current.
    wheel(-120 * steps);
    EXPECT_EQ(firstShown(), payee(1 + steps * lines));
    EXPECT_EQ(ds.RecNo(), 1 + steps * lines);
    EXPECT_EQ(g.CurrentRow(), 0);
    // and the other way at the bottom row.
    ds.Last();
    QCoreApplication::processEvents();
    // In the same example, nine lines up from record 30 leave record 21 in the bottom row, and it
    // becomes current.
    wheel(120 * steps);
    EXPECT_EQ(g.CurrentRow(), shown - 1);
    EXPECT_EQ(ds.RecNo(), 30 - steps * lines);
    EXPECT_EQ(g.View()->currentIndex().row(), g.CurrentRow());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GridTest, TheCurrentRowShowsAFocusFrameWhileTheGridHasTheFocus) {
    QWidget form;
    auto* other = new QLineEdit(&form);
    grid = std::make_unique<DBGrid>(&form);
    grid->SetDataSource(&source);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(other);
    layout->addWidget(grid.get());
    form.resize(500, 300);
    form.show();
    QApplication::setActiveWindow(&form);
    other->setFocus();
    QCoreApplication::processEvents();
    const QRect row = grid->View()->visualRect(grid->Model()->index(0, 1));
    const QImage unfocused = grid->View()->viewport()->grab(row).toImage();
    grid->View()->setFocus();
    QCoreApplication::processEvents();
    // Had the window refused the focus, equal images would say nothing about the frame.
    ASSERT_TRUE(grid->View()->hasFocus());
    const QImage focused = grid->View()->viewport()->grab(row).toImage();
    EXPECT_NE(focused, unfocused);
    grid.reset();
}

// A value that cannot be read draws an empty cell and one error, after the
// paint, however often the grid paints.
TEST_F(GridTest, AnUnreadableCellIsDrawnEmptyAndReportedOnce) {
    auto unreadable = [](db::TField*, std::string&, bool) { throw rtl::Exception("the value cannot be read"); };
    ds.FieldByName("Payee")->OnGetText = unreadable;
    DBGrid& g = MakeGrid();
    EXPECT_EQ(Cell(0, 0), "");
    for (int i = 0; i < 3; ++i) {
        g.grab();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(errors, std::vector<std::string>{"the value cannot be read"});
    ds.Close();
    ds.Open();  // a new opening reports again
    ds.FieldByName("Payee")->OnGetText = unreadable;
    g.Invalidate();
    g.grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 2u);
    ds.FieldByName("Payee")->OnGetText = nullptr;
}

TEST_F(GridTest, TitleImagesOfTheSortOrder) {
    const std::vector<QPixmap> images = SortOrderTitleImages(16, Qt::black);
    ASSERT_EQ(images.size(), size_t(kSortTitleImageCount));
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].height(), 16) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(images[i].toImage(), images[j].toImage()) << i << " " << j;
    }
    DBGrid& g = MakeGrid();
    g.TitleImageList = images;
    std::vector<std::string> asked;
    g.OnCalcTitleImage = [&](DBGrid&, db::TField* f, TTitleImageAttributes& a) {
        asked.push_back(f->FieldName());
        if (f->FieldName() == "Amount") a.ImageIndex = 1;
    };
    const QImage with = g.View()->horizontalHeader()->grab().toImage();
    EXPECT_EQ(g.TitleImageOf(1).ImageIndex, 1);
    EXPECT_EQ(g.TitleImageOf(1).Margin, 2);
    EXPECT_EQ(g.TitleImageOf(0).ImageIndex, -1);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Payee"), asked.end());
    // Without the handler the header must look different, which shows that the image was really
    // drawn. It also ends the handler's use of asked, a local the grid outlives.
    g.OnCalcTitleImage = nullptr;
    EXPECT_NE(g.View()->horizontalHeader()->grab().toImage(), with);
}

TEST_F(GridTest, RowsAreTheLinkWindowAndKeysAndClicksMoveTheDataset) {
    DBGrid& g = MakeGrid(120);  // a few rows only
    const int rows = g.Model()->rowCount();
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 6);
    g.View()->setFocus();
    QTest::keyClick(g.View(), Qt::Key_Down);
    EXPECT_EQ(ds.RecNo(), 2);
    // The scroll bar counts records, not pixels or rows shown: its value is the record number from
    // 1 and its maximum the record count.
    EXPECT_EQ(g.ScrollBar()->value(), 2);
    EXPECT_EQ(g.ScrollBar()->maximum(), 6);
    QTest::keyClick(g.View(), Qt::Key_End);
    EXPECT_EQ(ds.RecNo(), 6);
    EXPECT_EQ(Cell(g.CurrentRow(), 0), "Fern");
    QTest::keyClick(g.View(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(ds.RecNo(), 1);
    ClickRow(rows - 1);
    EXPECT_EQ(ds.RecNo(), rows);
    g.ScrollBar()->setSliderPosition(5);
    // A drag by the user raises this action; setting the value alone would not raise it.
    g.ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(ds.RecNo(), 5);
    // The selection follows the dataset.
    EXPECT_EQ(g.View()->currentIndex().row(), g.CurrentRow());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GridTest, CheckBoxCellsToggleAndPostOnlyWhenEditing) {
    DBGrid& g = MakeGrid();
    g.SetCheckBox("Tax", "True", "False");
    EXPECT_EQ(g.Model()->data(g.Model()->index(0, 2), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(Cell(0, 2), "");
    ClickRow(0, 2);
    EXPECT_TRUE(ds.FieldByName("Tax")->AsBoolean());  // Editing off: no change

    g.Options.Editing = true;
    ClickRow(1, 2);
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.State(), db::dsBrowse);  // posted at once
    EXPECT_TRUE(ds.FieldByName("Tax")->AsBoolean());

    // An EAbort from OnMouseDown cancels the toggle.
    g.OnMouseDown = [](DBGrid&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { rtl::Abort(); };
    // The value is still true from the click before; a second toggle would have turned it off.
    // Abort is silent, so no error is reported either.
    ClickRow(1, 2);
    EXPECT_TRUE(ds.FieldByName("Tax")->AsBoolean());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GridTest, CellColoursSeeThePaintedRow) {
    DBGrid& g = MakeGrid();
    g.AlternatingRowColor = clMoneyGreen;
    std::vector<std::string> seen;
    g.OnCalcCellColors = [&](DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush, QColor&) {
        // While a cell is worked out the dataset gives the values of that cell's row, so a handler
        // can read other fields than its own.
        seen.push_back(ds.FieldByName("Payee")->AsString() + (highlight ? "*" : ""));
        if (ds.FieldByName("Amount")->AsFloat() > 25) brush = QBrush(Qt::red);
    };
    // Row 0 is asked for last, out of order, to show that each call sees its own row. Row 1 gets
    // the alternating colour, row 2 holds 30, above 25, and turns red, and row 0 is the
    // highlighted one.
    QBrush row1 = g.Model()->data(g.Model()->index(1, 0), Qt::BackgroundRole).value<QBrush>();
    QBrush row2 = g.Model()->data(g.Model()->index(2, 0), Qt::BackgroundRole).value<QBrush>();
    QBrush row0 = g.Model()->data(g.Model()->index(0, 0), Qt::BackgroundRole).value<QBrush>();
    EXPECT_EQ(row1.color(), QColor(0xC0, 0xDC, 0xC0));
    EXPECT_EQ(row2.color(), QColor(Qt::red));
    EXPECT_EQ(row0.color(), g.palette().highlight().color());
    EXPECT_EQ(seen, (std::vector<std::string>{"Bolt \"B\"", "Crux, Inc", "Acme*"}));
    EXPECT_EQ(ds.RecNo(), 1);  // the current record is back
}

// The colours OnCalcCellColors gives the current row are the ones painted,
// not the style's selection colours, with and without the focus.
TEST_F(GridTest, TheCurrentRowIsPaintedInTheColoursTheHandlerSets) {
    QWidget form;
    auto* other = new QLineEdit(&form);
    grid = std::make_unique<DBGrid>(&form);
    grid->SetDataSource(&source);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(other);
    layout->addWidget(grid.get());
    form.resize(500, 300);
    form.show();
    QApplication::setActiveWindow(&form);
    const QColor focusColour(0x20, 0xA0, 0x40);
    grid->OnCalcCellColors = [&](DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush, QColor& text) {
        text = Qt::black;
        if (highlight) brush = QBrush(focusColour);
    };
    ds.First();
    ds.Next();
    QCoreApplication::processEvents();
    // The amount column: no text at the cell's left edge (numbers sit right).
    const auto colourAt = [&](int row) {
        const QRect r = grid->View()->visualRect(grid->Model()->index(row, 1));
        return grid->View()->viewport()->grab(r).toImage().pixelColor(4, r.height() / 2);
    };
    for (const bool focused : {false, true}) {
        if (focused) grid->View()->setFocus();
        else other->setFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(colourAt(1), focusColour) << "current row, focus in the grid: " << focused;
        EXPECT_NE(colourAt(0), focusColour) << "another row, focus in the grid: " << focused;
    }
    // The handler refers to focusColour and the form is the grid's parent, so the grid goes before
    // both.
    grid.reset();
}

TEST_F(GridTest, ExportWritesTheShownColumnsAndReturnsToTheRecord) {
    DBGrid& g = MakeGrid();
    g.Selected = {"Payee\t10\tPayee\tF", "Amount\t8\tAmount \"$\"\tF", "Tax\t4\tTax\tF"};
    g.ApplySelected();
    g.OnExportField = [](DBGrid&, db::TField* f, bool& accept) { accept = f->FieldName() != "Tax"; };
    ds.MoveBy(2);
    std::string text = g.ExportText();
    // The text is cut before the fourth row, leaving the header and three rows. A quote inside a
    // field is written twice: Bolt "B" becomes "Bolt ""B""".
    EXPECT_EQ(text.substr(0, text.find("\"Dart\"")),
              "\"Payee\",\"Amount \"\"$\"\"\"\r\n\"Acme\",\"10\"\r\n\"Bolt \"\"B\"\"\",\"20\"\r\n\"Crux, Inc\",\"30\"\r\n");
    EXPECT_EQ(ds.RecNo(), 3);
    g.ExportOptions.DoubleQuoteFields = false;
    g.ExportOptions.ShowHeader = false;
    g.ExportOptions.Delimiter = ";";
    EXPECT_EQ(g.ExportText().substr(0, 9), "Acme;10\r\n");
    testsupport::TempDir t;
    g.ExportOptions.FileName = t.File("out.csv");
    g.Export();
    EXPECT_EQ(testsupport::ReadFileBytes(t.File("out.csv"))[0], 0xEF);
}

TEST_F(GridTest, LayoutIsReadAtFirstShowAndWrittenWithTheUsersWidths) {
    testsupport::TempDir t;
    TIniFile store(t.File("penwick.ini"));
    // The double semicolon parts the entries of the stored list and tabs part an entry's fields;
    // the grid below is told the same delimiter.
    store.WriteString("Template Grid", "Selected", "Amount\t6\tAmt\tF;;Payee\t9\tTo\tF");
    {
        auto g = std::make_unique<DBGrid>();
        g->Selected = {"Payee\t20\tPayee\tF"};
        g->IniAttributes = {true, &store, "Template Grid", ";;"};
        g->SetDataSource(&source);
        g->show();
        QCoreApplication::processEvents();
        ASSERT_EQ(g->Columns().size(), 2u);
        EXPECT_EQ(g->Columns()[0].Title, "Amt");
        g->View()->horizontalHeader()->resizeSection(1, g->CharsToPixels(15));
    }
    // The grid wrote its layout by the time it was destroyed. Against what was read, Payee's width
    // alone differs, 15 for 9.
    EXPECT_EQ(store.ReadString("Template Grid", "Selected", ""), "Amount\t6\tAmt\tF;;Payee\t15\tTo\tF");
}

TEST_F(GridTest, FooterShowsEachColumnsValue) {
    DBGrid& g = MakeGrid();
    g.Options.ShowFooter = true;
    g.ApplyOptions();
    ASSERT_NE(g.ColumnByName("amount"), nullptr);
    g.ColumnByName("Amount")->FooterValue = "210.00";
    g.Invalidate();
    QImage shot = g.grab().toImage();  // paints the footer under the rows
    EXPECT_FALSE(shot.isNull());
    g.ApplySelected();
    EXPECT_EQ(g.ColumnByName("Amount")->FooterValue, "210.00");  // kept across a rebuild of the columns
}

// Columns widened past the view bring in the horizontal scroll bar, which
// takes height from the rows without resizing the grid: the window of rows
// shrinks with it, so that the current row at the end stays in view.
TEST_F(GridTest, TheLastRowStaysInViewWhenTheHorizontalScrollBarComesAndGoes) {
    for (int i = 6; i < 60; ++i) ds.AddRow({"p" + std::to_string(i), double(i), false, int32_t(i)});
    DBGrid& g = MakeGrid(400);
    QTableView* v = g.View();
    for (const char* width : {"120", "10", "120"}) {
        SCOPED_TRACE(width);
        g.Selected = {std::string("Payee\t") + width + "\tPayee\tF", "Amount\t10\tAmount\tF"};
        g.ApplySelected();
        QCoreApplication::processEvents();
        ds.Last();
        QCoreApplication::processEvents();
        EXPECT_EQ(v->horizontalScrollBar()->isVisible(), std::string(width) == "120");
        const int rowHeight = v->verticalHeader()->defaultSectionSize();
        // Whole rows count, rounded down: a viewport of 370 pixels with rows of 20 shows 18.
        EXPECT_EQ(g.Model()->rowCount(), v->viewport()->height() / rowHeight);
        const QRect last = v->visualRect(g.Model()->index(g.CurrentRow(), 1));
        EXPECT_EQ(ds.FieldByName("Hidden")->AsInteger(), 59);
        EXPECT_LE(last.bottom(), v->viewport()->height());
    }
}
