// The designer driven by mouse and key events: insertion, moving and resizing
// on the grid, keyboard steps, undo and redo, cut and paste, selection of
// several elements and alignment, and saving with the backup rule.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/db/testing/VectorDataSet.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/report/DataSetDialog.h"
#include "platform/report/ElementDialog.h"
#include "platform/rtl/Exceptions.h"
#include "platform/report/QRepDesigner.h"
#include "platform/report/ReportOptionsDialog.h"
#include "platform/report/TemplateStream.h"

namespace report {
namespace {

// About 0.2646 mm, which is one pixel at 96 dpi. The tests count on a pixel of mouse travel being
// one unit in a new designer.
constexpr double kUnit = 25.4 / 96;  // mm per designer unit
// The grid has a line every 4 units, about 1.06 mm.
constexpr double kGridMm = 4 * kUnit;

// Elements hold millimetres; going back to units lets the tests expect whole numbers.
double InUnits(double mm) { return mm / kUnit; }

// Shows a designer in a window of its own for each test and drives it by events. The helpers take
// pixel positions, and edited notes the elements whose properties the designer asked to open, in
// order.
class Designer : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler just records the name, so a test can go on without a dialog to answer.
        designer.OnEditProperties = [this](TQRepDesigner&, TQRPrintable& e) { edited.push_back(e.Name); };
        designer.resize(900, 600);
        designer.show();
        // Events are sent only once the window is really on the screen; a failed wait ends the
        // test here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&designer));
    }
    // Relies on the detail band being the first band of a new template.
    TQRBand& Detail() { return *designer.Template().Report().Bands.front(); }
    // Inserts a label by a click at a point of the detail band (in pixels from its corner).
    TQRPrintable& InsertLabel(QPoint inBand) {
        // The tool has to be chosen for each label, because a click that inserts switches back to
        // Select.
        designer.SetTool(TDesignTool::Label);
        QTest::mouseClick(&designer, Qt::LeftButton, {}, designer.BandRect(Detail()).topLeft() + inBand);
        // The new element is the last of its band. The reference holds until the element is cut or
        // an undo replaces it.
        return *Detail().Elements.back();
    }
    // Moves in two steps, by way of the midpoint, so the designer sees the mouse travel with the
    // button down before it reaches the end.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(&designer, Qt::LeftButton, mods, from);
        QTest::mouseMove(&designer, (from + to) / 2);
        QTest::mouseMove(&designer, to);
        QTest::mouseRelease(&designer, Qt::LeftButton, mods, to);
    }
    TQRepDesigner designer;
    std::vector<std::string> edited;
};

TEST_F(Designer, InsertsAnElementOnTheGridAndOpensItsProperties) {
    TQRPrintable& e = InsertLabel(QPoint(21, 10));
    EXPECT_EQ(e.Kind(), TElementKind::Label);
    EXPECT_EQ(e.Name, "QRLabel1");
    EXPECT_DOUBLE_EQ(InUnits(e.Left), 20);  // 21 px snaps to 20 units
    EXPECT_DOUBLE_EQ(InUnits(e.Top), 12);
    EXPECT_EQ(edited, std::vector<std::string>{"QRLabel1"});
    EXPECT_EQ(designer.Selection(), std::vector<TQRPrintable*>{&e});
    EXPECT_TRUE(designer.Changed());
    EXPECT_EQ(designer.Tool(), TDesignTool::Select);  // one click places one element
    // The number in the name goes up, as QRLabel1 is taken.
    EXPECT_EQ(InsertLabel(QPoint(100, 40)).Name, "QRLabel2");
}

TEST_F(Designer, MouseMovesAndResizesOnTheGrid) {
    TQRPrintable& e = InsertLabel(QPoint(8, 8));
    const QRect r = designer.ElementRect(e);
    // Dragging from the middle moves the element; dragging from the lower right corner, as below,
    // resizes it.
    Drag(r.center(), r.center() + QPoint(13, 6));
    EXPECT_DOUBLE_EQ(InUnits(e.Left), 20);  // 8 + 13 = 21 -> 20
    EXPECT_DOUBLE_EQ(InUnits(e.Top), 16);   // 8 + 6 = 14 -> 16
    const double width = InUnits(e.Width);
    // The rectangle is read again, since the first drag has moved the corner.
    const QRect moved = designer.ElementRect(e);
    Drag(moved.bottomRight(), moved.bottomRight() + QPoint(9, 3));
    EXPECT_NEAR(InUnits(e.Width), width + 8, 1e-9);  // the right edge snaps to the grid
    // The small addition keeps a sum just under a grid line, such as 59.9999999999, from leaving a
    // remainder near 4 instead of near 0.
    EXPECT_NEAR(std::fmod(InUnits(e.Left + e.Width) + 1e-9, 4), 0, 1e-6);
    EXPECT_NEAR(std::fmod(InUnits(e.Top + e.Height) + 1e-9, 4), 0, 1e-6);
}

TEST_F(Designer, ArrowKeysMoveAndResizeByOneUnit) {
    TQRPrintable& e = InsertLabel(QPoint(40, 40));
    const double left = e.Left, top = e.Top, width = e.Width, height = e.Height;
    // The label starts on the grid at 40, 40, and a key moves it by a single unit, so the keys do
    // not snap to the grid.
    QTest::keyClick(&designer, Qt::Key_Right);
    QTest::keyClick(&designer, Qt::Key_Down);
    QTest::keyClick(&designer, Qt::Key_Down);
    EXPECT_NEAR(e.Left, left + kUnit, 1e-9);
    EXPECT_NEAR(e.Top, top + 2 * kUnit, 1e-9);
    // With Shift the arrows change the size instead: Right widens the element, Up makes it lower.
    QTest::keyClick(&designer, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&designer, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_NEAR(e.Width, width + kUnit, 1e-9);
    EXPECT_NEAR(e.Height, height - kUnit, 1e-9);
}

TEST_F(Designer, UndoesAndRedoesTenLevels) {
    InsertLabel(QPoint(40, 40));
    // Looks the element up by name at each call, because an undo makes the elements anew and a
    // kept reference would dangle.
    auto left = [&] { return InUnits(designer.Template().Report().Element("QRLabel1")->Left); };
    const double start = left();
    // With the insertion this makes 13 steps. Ten of them are kept, so undoing ends at start + 2.
    for (int i = 0; i < 12; ++i) QTest::keyClick(&designer, Qt::Key_Right);
    EXPECT_NEAR(left(), start + 12, 1e-9);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(designer.CanUndo()) << i;
        QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier);
    }
    EXPECT_NEAR(left(), start + 2, 1e-9);  // the two oldest steps (and the insertion) are gone
    EXPECT_FALSE(designer.CanUndo());
    // An undo with nothing left to undo must change nothing.
    QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NEAR(left(), start + 2, 1e-9);
    for (int i = 0; i < 10; ++i) QTest::keyClick(&designer, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_NEAR(left(), start + 12, 1e-9);
    EXPECT_FALSE(designer.CanRedo());
    // A new change after an undo drops what could be redone.
    QTest::keyClick(&designer, Qt::Key_Z, Qt::ControlModifier);
    // One step could be redone at this point; the new move takes its place.
    QTest::keyClick(&designer, Qt::Key_Left);
    EXPECT_FALSE(designer.CanRedo());
}

TEST_F(Designer, UndoRestoresAnInsertionAndADeletion) {
    InsertLabel(QPoint(40, 40));
    QTest::keyClick(&designer, Qt::Key_Delete);
    EXPECT_TRUE(Detail().Elements.empty());
    // The first undo takes back the deletion, the second the insertion.
    designer.Undo();
    ASSERT_EQ(Detail().Elements.size(), 1u);
    // The element that came back is selected, too.
    EXPECT_EQ(designer.Selection().size(), 1u);
    designer.Undo();
    EXPECT_TRUE(Detail().Elements.empty());
}

TEST_F(Designer, CutAndPasteWithinAndBetweenTemplates) {
    TQRPrintable& e = InsertLabel(QPoint(40, 40));
    // The caption is set on the element directly, so the cut has to carry the current state of the
    // element and not the one at insertion.
    static_cast<TQRLabel&>(e).Caption = "Pay";
    // Copied before the cut, which removes e from its band.
    const double left = e.Left;
    QTest::keyClick(&designer, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(Detail().Elements.empty());
    QTest::keyClick(&designer, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Detail().Elements.size(), 1u);
    // The cut has freed the name and the place, so the pasted element takes both back unchanged.
    EXPECT_EQ(Detail().Elements[0]->Name, "QRLabel1");
    EXPECT_EQ(Detail().Elements[0]->Left, left);
    // A second paste beside the first gets a new name one grid step away.
    QTest::keyClick(&designer, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Detail().Elements.size(), 2u);
    EXPECT_EQ(Detail().Elements[1]->Name, "QRLabel2");
    EXPECT_NEAR(Detail().Elements[1]->Left, left + kGridMm, 1e-9);
    EXPECT_EQ(static_cast<TQRLabel&>(*Detail().Elements[1]).Caption, "Pay");

    // Another designer gets the element through the clipboard. Its template has no QRLabel1 yet,
    // so the name stays.
    TQRepDesigner other;
    other.Paste();
    ASSERT_EQ(other.Template().Report().Bands.front()->Elements.size(), 1u);
    EXPECT_EQ(other.Template().Report().Bands.front()->Elements[0]->Name, "QRLabel1");
    // Text on the clipboard is not ours and pastes nothing.
    QGuiApplication::clipboard()->setText("not elements");
    other.Paste();
    EXPECT_EQ(other.Template().Report().Bands.front()->Elements.size(), 1u);
}

TEST_F(Designer, SelectsSeveralAndAlignsThem) {
    TQRPrintable& a = InsertLabel(QPoint(20, 8));
    TQRPrintable& b = InsertLabel(QPoint(60, 40));
    TQRPrintable& c = InsertLabel(QPoint(100, 72));
    // A plain click starts a new selection, dropping the label inserted last; the Shift clicks add
    // to it. The order of the clicks is the order of the selection.
    QTest::mouseClick(&designer, Qt::LeftButton, {}, designer.ElementRect(a).center());
    QTest::mouseClick(&designer, Qt::LeftButton, Qt::ShiftModifier, designer.ElementRect(b).center());
    QTest::mouseClick(&designer, Qt::LeftButton, Qt::ShiftModifier, designer.ElementRect(c).center());
    EXPECT_EQ(designer.Selection(), (std::vector<TQRPrintable*>{&a, &b, &c}));
    // The first selected element stays where it is and the others take its left edge. Here it is
    // the leftmost as well.
    designer.Align(TDesignAlign::Lefts);
    EXPECT_EQ(b.Left, a.Left);
    EXPECT_EQ(c.Left, a.Left);
    // Moving the selection moves all, keeping their distances.
    const double dy = c.Top - a.Top;
    // Dragging one selected element takes the others along; 8 px are two grid steps, from 20 to
    // 28.
    Drag(designer.ElementRect(a).center(), designer.ElementRect(a).center() + QPoint(8, 0));
    EXPECT_NEAR(c.Left, a.Left, 1e-9);
    EXPECT_NEAR(c.Top - a.Top, dy, 1e-9);
    // Shift-click takes one out again; a rubber band over empty paper selects what it touches.
    QTest::mouseClick(&designer, Qt::LeftButton, Qt::ShiftModifier, designer.ElementRect(b).center());
    EXPECT_EQ(designer.Selection(), (std::vector<TQRPrintable*>{&a, &c}));
    const QRect band = designer.BandRect(Detail());
    // The band is drawn from the lower right corner upwards to the middle of b. It touches b and c
    // but ends below a, and it replaces the old selection.
    Drag(band.bottomRight() - QPoint(2, 2), designer.ElementRect(b).center());
    EXPECT_EQ(designer.Selection(), (std::vector<TQRPrintable*>{&b, &c}));
    designer.Undo();  // the whole move is one step; undo makes the elements anew
    // The undo goes back from 28 to 20 but keeps the alignment, which is a step of its own:
    // QRLabel3 was inserted at 100 and stays at 20. The elements are found by name, as a, b and c
    // no longer refer to living ones.
    EXPECT_NEAR(InUnits(designer.Template().Report().Element("QRLabel1")->Left), 20, 1e-9);
    EXPECT_NEAR(InUnits(designer.Template().Report().Element("QRLabel3")->Left), 20, 1e-9);
}

TEST_F(Designer, LoadsOnlyTemplatesAndSavesWithABackup) {
    InsertLabel(QPoint(40, 40));
    // Well-formed JSON with another format name must be refused without touching the current
    // template.
    EXPECT_FALSE(designer.LoadFromStream("{\"format\": \"other\"}"));
    EXPECT_EQ(Detail().Elements.size(), 1u);  // the layout stays

    QTemporaryDir dir;
    const std::string name = dir.filePath("check.ctf").toStdString();
    // The backup has the name of the template with the extension replaced.
    const std::string backup = dir.filePath("check.BAK").toStdString();
    // An older backup is put in place first, to show when a save replaces it and when it does not.
    QFile old(QString::fromStdString(backup));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older backup");
    old.close();
    auto read = [](const std::string& n) {
        QFile f(QString::fromStdString(n));
        // The marker makes a file that cannot be opened differ from an empty one in the
        // comparisons.
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
    };
    designer.SaveToFile(name);
    EXPECT_FALSE(designer.Changed());
    const std::string first = read(name);
    EXPECT_EQ(read(backup), "older backup");  // nothing to back up yet
    // A move makes the second save differ from the first, so the two files can be told apart.
    QTest::keyClick(&designer, Qt::Key_Right);
    EXPECT_TRUE(designer.Changed());
    designer.SaveToFile(name);
    EXPECT_EQ(read(backup), first);  // the older backup gave way to the saved file
    EXPECT_EQ(read(name), designer.SaveToStream());
    // A save that fails (here the rename of the new file) keeps the file.
    const std::string saved = read(name);
    QTest::keyClick(&designer, Qt::Key_Right);
    {
        os::TFaultFileSystemScope fs;
        // Lets the second rename of the save fail. The fault lasts as long as this block, so the
        // save further down succeeds.
        fs->FailNth(os::TFaultOp::Rename, 2);
        EXPECT_THROW(designer.SaveToFile(name), rtl::Exception);
    }
    EXPECT_EQ(read(name), saved);
    // The failed save must not clear the mark, or the change could be lost on closing.
    EXPECT_TRUE(designer.Changed());
    designer.SaveToFile(name);
    TQRepDesigner other;
    ASSERT_TRUE(other.LoadFromFile(name));
    // Equal streams mean that the layout came back in full; loading must not count as a change.
    EXPECT_EQ(other.SaveToStream(), designer.SaveToStream());
    EXPECT_FALSE(other.Changed());
    // A missing file is reported by the result, not by an exception.
    EXPECT_FALSE(other.LoadFromFile(dir.filePath("missing.ctf").toStdString()));
}

TEST(DataSetDialog, ShowsTheSqlReadOnlyAndEditsCalculatedFields) {
    // The dialog starts with one data field, Payee, and no calculated field.
    TTemplateDataSet d{"Data", "PW", {"SELECT *", "FROM register"}, {{"Payee", "string", 40}}, {}};
    TDataSetDialog dialog(d);
    EXPECT_TRUE(dialog.SqlView()->isReadOnly());
    EXPECT_EQ(dialog.SqlView()->toPlainText().toStdString(), "SELECT *\nFROM register");
    EXPECT_TRUE(dialog.AddCalcField("AmountInWords", "string", 255));
    EXPECT_TRUE(dialog.AddCalcField("Due", "date", 0));
    // Names are compared without regard to case, against the data fields as well as the calculated
    // ones.
    EXPECT_FALSE(dialog.AddCalcField("payee", "string", 10));        // a data field's name
    EXPECT_FALSE(dialog.AddCalcField("amountinwords", "number", 0)); // already there
    // Refuses a type it does not know and, below, an empty name.
    EXPECT_FALSE(dialog.AddCalcField("X", "blob", 0));
    EXPECT_FALSE(dialog.AddCalcField("", "string", 1));
    // Index 1 is "Due". Index 5 is out of range and must be ignored.
    dialog.RemoveCalcField(1);
    dialog.RemoveCalcField(5);
    EXPECT_EQ(dialog.Result().CalcFields, (std::vector<TTemplateField>{{"AmountInWords", "string", 255}}));
    // The SQL passes through the dialog unchanged.
    EXPECT_EQ(dialog.Result().SQL, d.SQL);
}

}  // namespace
}  // namespace report

namespace report {
namespace {

TEST(DesignerBlob, SavesIntoAnEditedBlobAndLoadsFromIt) {
    db::testing::TVectorDataSet table;
    table.FieldDefs().Add("Check", db::ftBlob);
    table.Open();
    // The row starts with a null blob, so what is loaded later can come only from the save.
    table.AddRow({rtl::Variant()});
    TQRepDesigner designer;
    // The caption gives the template content that an empty one lacks, so the comparison at the end
    // means something.
    designer.Template().Report().Bands.front()->Add<TQRLabel>("lblOne").Caption = "one";
    // Outside an edit the field refuses to be written, and the save passes this on as an
    // exception.
    EXPECT_THROW(designer.SaveToBlob(*table.FieldByName("Check")), rtl::Exception);  // browsing
    table.Edit();
    designer.SaveToBlob(*table.FieldByName("Check"));
    // The row is posted before the other designer loads from it.
    table.Post();
    TQRepDesigner other;
    ASSERT_TRUE(other.LoadFromBlob(*table.FieldByName("Check")));
    EXPECT_EQ(other.SaveToStream(), designer.SaveToStream());
}

}  // namespace
}  // namespace report

namespace report {
namespace {

TEST(ReportOptionsDialog, WritesWhatItShows) {
    TQuickRep rep;
    rep.Page.PaperSize = TQRPaperSize::A4;
    // Set but not edited below, to show that a value the user leaves alone is carried over.
    rep.FirstLabel = 2;
    TReportOptionsDialog dialog(rep);
    EXPECT_EQ(dialog.Paper()->currentText(), "A4");
    EXPECT_EQ(dialog.FirstLabel()->value(), 2);
    dialog.Paper()->setCurrentIndex(dialog.Paper()->findText("Legal"));
    // The second entry is landscape.
    dialog.Orientation()->setCurrentIndex(1);
    // Margin 1 is the top margin; the left one is not edited and keeps its 12.7 mm.
    dialog.Margin(1)->setValue(6.35);
    dialog.Columns()->setValue(3);
    dialog.Title()->setText("Checks");
    // The values go into a fresh report, not the one shown, so paper size and first label can have
    // come only through the dialog.
    TQuickRep out;
    dialog.Apply(out);
    EXPECT_EQ(out.Page.PaperSize, TQRPaperSize::Legal);
    EXPECT_EQ(out.Page.Orientation, TPrinterOrientation::poLandscape);
    EXPECT_DOUBLE_EQ(out.Page.TopMargin, 6.35);
    EXPECT_DOUBLE_EQ(out.Page.LeftMargin, 12.7);
    EXPECT_EQ(out.Page.Columns, 3);
    EXPECT_EQ(out.FirstLabel, 2);
    EXPECT_EQ(out.ReportTitle, "Checks");
}

TEST(DesignerZoom, StepsOfTenNeverBelowTen) {
    TQRepDesigner designer;
    const int width = designer.sizeHint().width();
    designer.ZoomIn();
    EXPECT_EQ(designer.Zoom(), 110);
    // The preferred size follows the zoom, so the larger page asks for more room.
    EXPECT_GT(designer.sizeHint().width(), width);
    // From 110, ten steps reach 10; the other ten must have no effect.
    for (int i = 0; i < 20; ++i) designer.ZoomOut();
    EXPECT_EQ(designer.Zoom(), 10);
}

}  // namespace
}  // namespace report

namespace report {
namespace {

TEST(ElementDialog, AppliesTheEditedValuesByKind) {
    TQRMemo memo;
    memo.Name = "mm";
    memo.Font.Height = -12;  // 9 points
    TElementDialog dialog(memo);
    dialog.TextEdit()->setPlainText("one\ntwo");
    // Blanks alone count as an empty name.
    dialog.NameEdit()->setText("  ");  // an empty name keeps the old one
    dialog.Apply(memo);
    // The text is split at its line breaks, one entry for each line.
    EXPECT_EQ(memo.Lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(memo.Name, "mm");
    EXPECT_EQ(memo.Font.Height, -12);  // an unchanged size keeps the pixel height

    TQRShape shape;
    TElementDialog shapeDialog(shape);
    // A shape has no text, so the text field is switched off for it.
    EXPECT_FALSE(shapeDialog.TextEdit()->isEnabled());
}

}  // namespace
}  // namespace report
