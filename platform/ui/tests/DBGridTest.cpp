#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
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
        ds.FieldByName("Hidden")->Visible = false;
        const char* payees[] = {"Acme", "Bolt \"B\"", "Crux, Inc", "Dart", "Echo", "Fern"};
        for (int i = 0; i < 6; ++i) ds.AddRow({std::string(payees[i]), 10.0 * (i + 1), i % 2 == 0, int32_t(i)});
        ds.First();
        source.SetDataSet(&ds);
    }
    void TearDown() override {
        grid.reset();
        Application().OnException = nullptr;
    }
    DBGrid& MakeGrid(int height = 400) {
        grid = std::make_unique<DBGrid>();
        grid->resize(500, height);
        grid->SetDataSource(&source);
        grid->show();
        QCoreApplication::processEvents();
        return *grid;
    }
    QString Cell(int row, int column, int role = Qt::DisplayRole) {
        return grid->Model()->data(grid->Model()->index(row, column), role).toString();
    }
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

TEST_F(GridTest, ColumnsFromSelectedAndFromTheFields) {
    DBGrid& g = MakeGrid();
    std::vector<std::string> names;
    for (const TDBGridColumn& c : g.Columns()) names.push_back(c.FieldName);
    EXPECT_EQ(names, (std::vector<std::string>{"Payee", "Amount", "Tax"}));  // Hidden is not visible

    g.Selected = {"Amount\t8\tHow much\tF", "Nosuch\t5\tX\tF", "Hidden\t3\tH\tF", "Payee\t12\tTo\tT"};
    g.ApplySelected();
    ASSERT_EQ(g.Columns().size(), 2u);
    EXPECT_EQ(g.Columns()[0].Title, "How much");
    EXPECT_EQ(g.Columns()[1].FieldName, "Payee");
    EXPECT_TRUE(g.Columns()[1].ReadOnly);
    EXPECT_EQ(g.Selected.size(), 4u);  // entries not shown stay in the list
    EXPECT_EQ(g.Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "How much");
    EXPECT_EQ(Cell(0, 0), "10");
    EXPECT_EQ(Cell(0, 1), "Acme");
    const int average = QFontMetrics(g.Font).averageCharWidth();
    EXPECT_EQ(g.View()->columnWidth(0), 8 * average + 4);
    EXPECT_EQ(g.CharsToPixels(12), 12 * average + 4);
    EXPECT_EQ(g.PixelsToChars(12 * average + 4 + average / 3), 12);
}

TEST_F(GridTest, RowsAreTheLinkWindowAndKeysAndClicksMoveTheDataset) {
    DBGrid& g = MakeGrid(120);  // a few rows only
    const int rows = g.Model()->rowCount();
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 6);
    g.View()->setFocus();
    QTest::keyClick(g.View(), Qt::Key_Down);
    EXPECT_EQ(ds.RecNo(), 2);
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
    ClickRow(1, 2);
    EXPECT_TRUE(ds.FieldByName("Tax")->AsBoolean());
    EXPECT_TRUE(errors.empty());
}

TEST_F(GridTest, CellColoursSeeThePaintedRow) {
    DBGrid& g = MakeGrid();
    g.AlternatingRowColor = clMoneyGreen;
    std::vector<std::string> seen;
    g.OnCalcCellColors = [&](DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush, QColor&) {
        seen.push_back(ds.FieldByName("Payee")->AsString() + (highlight ? "*" : ""));
        if (ds.FieldByName("Amount")->AsFloat() > 25) brush = QBrush(Qt::red);
    };
    QBrush row1 = g.Model()->data(g.Model()->index(1, 0), Qt::BackgroundRole).value<QBrush>();
    QBrush row2 = g.Model()->data(g.Model()->index(2, 0), Qt::BackgroundRole).value<QBrush>();
    QBrush row0 = g.Model()->data(g.Model()->index(0, 0), Qt::BackgroundRole).value<QBrush>();
    EXPECT_EQ(row1.color(), QColor(0xC0, 0xDC, 0xC0));
    EXPECT_EQ(row2.color(), QColor(Qt::red));
    EXPECT_EQ(row0.color(), g.palette().highlight().color());
    EXPECT_EQ(seen, (std::vector<std::string>{"Bolt \"B\"", "Crux, Inc", "Acme*"}));
    EXPECT_EQ(ds.RecNo(), 1);  // the current record is back
}

TEST_F(GridTest, ExportWritesTheShownColumnsAndReturnsToTheRecord) {
    DBGrid& g = MakeGrid();
    g.Selected = {"Payee\t10\tPayee\tF", "Amount\t8\tAmount \"$\"\tF", "Tax\t4\tTax\tF"};
    g.ApplySelected();
    g.OnExportField = [](DBGrid&, db::TField* f, bool& accept) { accept = f->FieldName() != "Tax"; };
    ds.MoveBy(2);
    std::string text = g.ExportText();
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
