// The column layouts of the recurring list and the due list: what the store
// keeps is read back whatever it holds, and a width the user gave a column is
// there again when the window opens the next time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <functional>

#include "app/forms/ListLayout.h"
#include "app/rules/Settings.h"
#include "app/forms/frmDueu.h"
#include "app/forms/frmReoccuru.h"
#include "app/tests/RegisterFixture.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick {
namespace {

const std::vector<TListColumn> Columns = {{"Date", 10, "Date"}, {"Payee", 20, "Payee"}, {"Amount", 10, "Amount"}};

std::vector<int> VisualOrder(const QTableWidget& grid) {
    std::vector<int> order;
    for (int v = 0; v < grid.horizontalHeader()->count(); ++v)
        order.push_back(grid.horizontalHeader()->logicalIndex(v));
    return order;
}

class ListLayoutTest : public apptest::TRegisterTest {
protected:
    ListLayoutTest() : store(OpenSettingsStore()) {
        uitest::App();
        SetRecordKeyFolder(places.DataFolder);
        old_ = ui::SetDialogs(std::make_shared<ui::TScriptedDialogs>());
        AddFile(AddUser("Ann"), "Household");
        data.OpenTables();
    }
    ~ListLayoutTest() override {
        ui::SetDialogs(old_);
        SetRecordKeyFolder("");
    }

    std::unique_ptr<ui::TIniFile> store;
    apptest::TTestHost host{data};

private:
    std::shared_ptr<ui::IDialogs> old_;
};

TEST_F(ListLayoutTest, AStoredLayoutGivesOrderAndWidthsAndNothingElse) {
    struct Case {
        const char* name;
        std::string stored;
        std::vector<int> order;  // logical columns in display order
        std::vector<int> chars;  // widths of the logical columns
    } cases[] = {
        {"nothing stored", "", {0, 1, 2}, {10, 20, 10}},
        {"widths and order", "Amount\t12\tAmount\tF;;Date\t9\tDate\tF;;Payee\t30\tPayee\tF", {2, 0, 1}, {9, 30, 12}},
        {"a column the list lacks, one the store lacks, any case",
         "Gone\t5\tGone\tF;;PAYEE\t25\tPayee\tF",
         {1, 0, 2},
         {10, 25, 10}},
        {"unreadable and missing widths keep the defaults",
         "Payee\tx\tPayee\tF;;Date;;Amount\t-3\tAmount\tF",
         {1, 0, 2},
         {10, 20, 10}},
        {"a column named twice: the first holds",
         "Amount\t11\tAmount\tF;;Amount\t40\tAmount\tF",
         {2, 0, 1},
         {10, 20, 11}},
    };
    for (const Case& c : cases) {
        QTableWidget grid(0, 3);
        TListLayout layout(grid, Columns);
        store->EraseSection("Test Grid");
        if (!c.stored.empty()) store->WriteString("Test Grid", "Selected", c.stored);
        layout.Load(*store, "Test Grid");
        EXPECT_EQ(VisualOrder(grid), c.order) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(grid.columnWidth(i), layout.CharsToPixels(c.chars[static_cast<size_t>(i)])) << c.name << " " << i;
        // What is written back reads as the same layout.
        layout.Save(*store, "Test Grid");
        QTableWidget again(0, 3);
        TListLayout reread(again, Columns);
        reread.Load(*store, "Test Grid");
        EXPECT_EQ(VisualOrder(again), c.order) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(again.columnWidth(i), grid.columnWidth(i)) << c.name << " " << i;
    }
}

// Opens the window, widens one column as a drag on its title's edge does,
// closes it with its Close button or with Escape and opens it again.
template <class Form>
void ExpectWidthKept(const std::string& name, const std::function<std::unique_ptr<Form>()>& open,
                     QTableWidget* Form::*grid, int column, bool escape) {
    int widened = 0, other = 0;
    {
        std::unique_ptr<Form> form = open();
        form->show();
        QHeaderView* header = (form.get()->*grid)->horizontalHeader();
        other = header->sectionSize(0);
        header->resizeSection(column, header->sectionSize(column) + 57);
        widened = header->sectionSize(column);
        if (escape) {
            QApplication::setActiveWindow(form.get());
            (form.get()->*grid)->setFocus();
            QTest::keyClick(form.get()->*grid, Qt::Key_Escape);
        } else {
            QTest::mouseClick(form->btnClose, Qt::LeftButton);
        }
        EXPECT_FALSE(form->isVisible()) << name;
    }
    std::unique_ptr<Form> form = open();
    form->show();
    const QHeaderView* header = (form.get()->*grid)->horizontalHeader();
    // Kept in whole characters, so the width may grow by less than one digit.
    EXPECT_GE(header->sectionSize(column), widened) << name;
    EXPECT_LT(header->sectionSize(column), widened + header->fontMetrics().horizontalAdvance("0000")) << name;
    EXPECT_EQ(header->sectionSize(0), other) << name;
}

TEST_F(ListLayoutTest, TheRecurringAndDueListsKeepAWidenedColumn) {
    for (bool escape : {false, true}) {
        const std::string how = escape ? ", closed by Escape" : ", closed by Close";
        store->EraseSection("Reoccur Grid");
        store->EraseSection("Due Grid");
        ExpectWidthKept<TfrmReoccur>(
            "recurring list" + how, [&] { return std::make_unique<TfrmReoccur>(host, *store); },
            &TfrmReoccur::gridReoccur, 5, escape);
        EXPECT_NE(store->ReadString("Reoccur Grid", "Selected", "").find("Payee\t"), std::string::npos);
        ExpectWidthKept<TfrmDue>(
            "due list" + how, [&] { return std::make_unique<TfrmDue>(host, *store); }, &TfrmDue::grdDue, 3, escape);
        EXPECT_NE(store->ReadString("Due Grid", "Selected", "").find("Payee\t"), std::string::npos);
    }
}

// Every column in view at the window's first size, each title whole.
template <class Form>
void ExpectFitted(const char* name, Form& form, QTableWidget* grid) {
    form.show();
    const QHeaderView* header = grid->horizontalHeader();
    EXPECT_LE(header->length(), grid->viewport()->width()) << name;
    for (int i = 0; i < header->count(); ++i)
        EXPECT_GE(header->sectionSize(i),
                  header->fontMetrics().horizontalAdvance(grid->horizontalHeaderItem(i)->text()))
            << name << " " << i;
}

TEST_F(ListLayoutTest, AtTheirFirstOpeningTheListsFitTheirWindows) {
    TfrmReoccur list(host, *store);
    list.OpenQuery();
    ExpectFitted("recurring list", list, list.gridReoccur);
    TfrmDue due(host, *store);
    ExpectFitted("due list", due, due.grdDue);
}

// A host whose register grid the user gave other fonts and colours since the
// program started: the settings store still holds the ones read at start.
class TRestyledHost : public apptest::TTestHost {
public:
    using apptest::TTestHost::TTestHost;
    std::optional<TGridLooks> GridLooks() override { return Looks; }
    TGridLooks Looks;
};

TEST_F(ListLayoutTest, TheListsTakeTheRegisterGridsFontsAndColoursAsTheyStand) {
    ui::TFontValue stored;
    stored.SetSize(9);
    ui::WriteFontSection(*store, "Main Grid Font", stored);
    ui::WriteFontSection(*store, "Main Grid Title Font", stored);
    TRestyledHost restyled(data);
    restyled.Looks.Font.Name = "DejaVu Serif";
    restyled.Looks.Font.SetSize(15);
    restyled.Looks.TitleFont.SetSize(13);
    restyled.Looks.TitleFont.Style.Italic = true;
    restyled.Looks.Colors.Color = ui::clAqua;
    restyled.Looks.Colors.Alternate = ui::clYellow;
    auto check = [&](const char* name, QTableWidget* grid) {
        EXPECT_EQ(grid->font(), ui::ToQFont(restyled.Looks.Font)) << name;
        EXPECT_EQ(grid->horizontalHeader()->font(), ui::ToQFont(restyled.Looks.TitleFont)) << name;
        EXPECT_NE(grid->styleSheet().indexOf(ui::ToQColor(ui::clAqua, QPalette(), Qt::white).name()), -1) << name;
        EXPECT_NE(grid->styleSheet().indexOf(ui::ToQColor(ui::clYellow, QPalette(), Qt::white).name()), -1) << name;
    };
    TfrmReoccur list(restyled, *store);
    check("recurring list", list.gridReoccur);
    TfrmDue due(restyled, *store);
    check("due list", due.grdDue);
    // A host without the grid: the lists read the store.
    TfrmDue plain(host, *store);
    EXPECT_EQ(plain.grdDue->font(), ui::ToQFont(stored));
}

}  // namespace
}  // namespace penwick
