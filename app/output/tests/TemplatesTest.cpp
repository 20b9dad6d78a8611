// The check template commands of the check printing dialog, driven with the
// real dialogs and the editor under the offscreen platform: new, edit,
// rename, delete, export to ".ctf" and import, and the name prompt.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/rules/Settings.h"
#include "app/rules/StockTemplates.h"
#include <cstdio>
#include <set>
#include "app/output/ReportDesignerForm.h"
#include "app/output/TemplateDialogs.h"
#include "app/output/tests/CheckFixture.h"
#include "platform/report/TemplateStream.h"

namespace penwick::outputtest {
namespace {

// Fixture for the template commands. Its helpers read the "check" table by SQL, so the tests
// compare what is stored with what the dialog shows. A command opens its dialogs modally, so each
// WhenModal handler and each scripted answer has to be set up before the click that needs it.
class Templates : public TCheckTest {
protected:
    std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        // Each row is key, name, layout, in that order. Sorting by CheckName lets tests address a
        // row by position, and a missing value is read as an empty string.
        for (const auto& r : SelectSql(data.PWDB, "SELECT CheckID, CheckName, \"Check\" FROM \"check\" ORDER BY CheckName"))
            rows.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or("")});
        return rows;
    }
    // The result is the stored layout text of the first row with this name. It is empty when no
    // row has the name, which the delete test relies on.
    std::string StreamOf(const std::string& name) {
        for (const auto& r : Rows())
            if (r[1] == name) return r[2];
        return {};
    }
    // The names keep the order of the combo box, so comparing the whole list checks the sorting as
    // well as the contents.
    std::vector<std::string> ListNames(TfrmPrintChecks& dialog) {
        std::vector<std::string> names;
        for (int i = 0; i < dialog.cbTemplate->count(); ++i) names.push_back(dialog.cbTemplate->itemText(i).toStdString());
        return names;
    }
    // Goes through the real button, so the prompt's own check of the name runs. A refused name
    // leaves the prompt open, and Name can be called again in the same handler.
    static void Name(TfrmTemplateName& prompt, const std::string& name) {
        prompt.edtTemplateName->setText(QString::fromStdString(name));
        prompt.btnClose->click();
    }
    // Moves the first element of the detail band by 4 mm, as a drag would.
    static void MoveAnElement(TReportDesignerForm& editor) {
        auto& d = *editor.QRepDesigner1;
        // The edit runs inside Change, so the designer counts it as a modification and closing the
        // editor leads to the save question.
        d.Change([&] {
            for (auto& band : d.Template().Report().Bands)
                if (!band->Elements.empty()) {
                    band->Elements.front()->Left += 4;
                    // Leaves the whole function passed to Change, not just the loop, so exactly
                    // one element moves even when several bands have elements.
                    return;
                }
        });
    }
};

TEST_F(Templates, NewCopiesThePickedTemplateUnderTheTypedName) {
    TfrmPrintChecks dialog(host);
    const std::string picked = StreamOf("Business Check Middle");
    WhenModal<TfrmTemplateFiles>([](TfrmTemplateFiles& picker) {
        EXPECT_EQ(picker.windowTitle().toStdString(), "Pick template for new check template");
        ASSERT_TRUE(picker.tblTemplates.Locate("CheckName", rtl::Variant(std::string("Business Check Middle")), {}));
        // The handlers are nested in the order the dialogs appear: picker, name prompt, editor.
        // Each is set up while the dialog before it is still open.
        WhenModal<TfrmTemplateName>([](TfrmTemplateName& prompt) {
            WhenModal<TReportDesignerForm>([](TReportDesignerForm& editor) {
                EXPECT_EQ(editor.windowTitle().toStdString(), "Check Template Editor - My Check");
                editor.close();  // unchanged: no question
            });
            Name(prompt, "My Check");
        });
        picker.SetModalResult(ui::mrOk);
    });
    dialog.btnNewClick();
    // The copied layout was closed unchanged, so no message or question may have appeared.
    EXPECT_TRUE(dialogs->Boxes.empty());
    const auto rows = Rows();
    // The fixture starts with three templates, and the new one makes four.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(StreamOf("My Check"), picked);
    // A set drops duplicates, so four entries from four rows prove that the copy got a key of its
    // own and did not reuse that of the picked template.
    std::set<std::string> keys;
    for (const auto& r : rows) keys.insert(r[0]);
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(ListNames(dialog), (std::vector<std::string>{"Business 3 Per Pg Laser", "Business Check Middle",
                                                           "My Check", "Personal Check Top 2 Stubs"}));
    // The new template also becomes the current choice, although it is sorted into the middle of
    // the list.
    EXPECT_EQ(dialog.cbTemplate->currentText().toStdString(), "My Check");
}

// Both name prompts cancelled: no template without a name is stored.
TEST_F(Templates, NewWithoutANameStoresNothing) {
    TfrmPrintChecks dialog(host);
    WhenModal<TfrmTemplateFiles>([](TfrmTemplateFiles& picker) {
        WhenModal<TfrmTemplateName>([](TfrmTemplateName& prompt) {
            // The editor is expected even though the first prompt is cancelled; the name is then
            // asked for a second time on closing.
            WhenModal<TReportDesignerForm>([](TReportDesignerForm& editor) {
                // The layout has to differ from the picked one, so that the editor has something
                // to store when it closes.
                MoveAnElement(editor);
                // Set up before editor.close(), because closing is what brings up the second
                // prompt.
                WhenModal<TfrmTemplateName>([](TfrmTemplateName& second) { second.close(); });
                editor.close();
            });
            prompt.close();
        });
        picker.SetModalResult(ui::mrOk);
    });
    dialog.btnNewClick();
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(ListNames(dialog).size(), 3u);
}

TEST_F(Templates, NewOnAnEmptyTableStartsAnUntitledLayout) {
    // With no rows there is nothing to pick from, so this test expects neither the picker nor a
    // name prompt and sets up a handler for the editor only.
    ExecSql(data.PWDB, "DELETE FROM \"check\"");
    TfrmPrintChecks dialog(host);
    WhenModal<TReportDesignerForm>([](TReportDesignerForm& editor) {
        EXPECT_EQ(editor.windowTitle().toStdString(), "Check Template Editor - Untitled");
        EXPECT_TRUE(editor.QRepDesigner1->Template().DataSets.empty());
        editor.close();
    });
    dialog.btnNewClick();
    const auto rows = Rows();
    // The row is stored although the editor was closed without a change, unlike the cancelled
    // case, where no row is added.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "Untitled");
}

TEST_F(Templates, EditSavesAChangedLayoutAfterYes) {
    TfrmPrintChecks dialog(host);
    // The edit command works on the current row of tblCheck, so the row is chosen by moving that
    // cursor.
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Business 3 Per Pg Laser")), {});
    const std::string before = StreamOf("Business 3 Per Pg Laser");
    // Unchanged: no question, nothing changes.
    WhenModal<TReportDesignerForm>([](TReportDesignerForm& editor) { editor.close(); });
    dialog.btnEditClick();
    EXPECT_TRUE(dialogs->Boxes.empty());
    EXPECT_EQ(StreamOf("Business 3 Per Pg Laser"), before);
    // Changed, answered No: nothing changes.
    dialogs->Answer(ui::mrNo);
    WhenModal<TReportDesignerForm>([](TReportDesignerForm& editor) {
        MoveAnElement(editor);
        // The size is set in the pass answered No and checked in the next one, which shows that it
        // is kept even when the layout change is dropped.
        editor.resize(1000, 700);
        editor.close();
    });
    dialog.btnEditClick();
    // Boxes keeps growing during a test. One entry here means that the unchanged pass added none
    // and this pass added one.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "Save changes?");
    EXPECT_EQ(StreamOf("Business 3 Per Pg Laser"), before);
    // Changed, answered Yes: the moved element is in check.Check.
    dialogs->Answer(ui::mrYes);
    // Shows that the handler ran at all. After the command returns the pointer is only compared
    // with null, as the editor may no longer exist; the width is copied inside the handler for the
    // same reason.
    TReportDesignerForm* seen = nullptr;
    int width = 0;
    WhenModal<TReportDesignerForm>([&](TReportDesignerForm& editor) {
        seen = &editor;
        width = editor.width();
        MoveAnElement(editor);
        editor.close();
    });
    dialog.btnEditClick();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(width, 1000);  // the editor reopened with its last size
    const std::string after = StreamOf("Business 3 Per Pg Laser");
    ASSERT_NE(after, before);
    // Here a is the layout after the edit and b the one before. Both are decoded so that the
    // position is compared as a number and not as text.
    report::TReportTemplate a, b;
    ASSERT_TRUE(report::DecodeTemplate(before, b));
    ASSERT_TRUE(report::DecodeTemplate(after, a));
    // A Left of 10 must come back as 14. This reads the first band directly, while MoveAnElement
    // skips empty bands, so the first band of this template has to hold an element.
    EXPECT_DOUBLE_EQ(a.Report().Bands.front()->Elements.front()->Left,
                     b.Report().Bands.front()->Elements.front()->Left + 4);
}

// The editor driven by the mouse and keys: a click selects an element and the
// property bar shows it, a size typed there and the arrow keys change it, and
// the answered question stores the change.
TEST_F(Templates, EditorMouseAndPropertyBarChangeAnElement) {
    TfrmPrintChecks dialog(host);
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Business Check Middle")), {});
    double left = 0, top = 0;
    std::string name;
    dialogs->Answer(ui::mrYes);
    WhenModal<TReportDesignerForm>([&](TReportDesignerForm& editor) {
        auto& d = *editor.QRepDesigner1;
        report::TQRPrintable* element = nullptr;
        // Takes the first label in band order; the test on element keeps later labels from
        // replacing it.
        for (auto& band : d.Template().Report().Bands)
            for (auto& e : band->Elements)
                if (!element && e->Kind() == report::TElementKind::Label) element = e.get();
        ASSERT_NE(element, nullptr);
        // Name and position are copied out, because the stored layout is compared with them after
        // the editor has closed.
        name = element->Name;
        left = element->Left;
        top = element->Top;
        // The centre of the element's rectangle is clicked, well away from its edges.
        QTest::mouseClick(&d, Qt::LeftButton, {}, d.ElementRect(*element).center());
        ASSERT_EQ(d.Selection().size(), 1u);
        EXPECT_EQ(editor.ElementsComboBox->currentText().toStdString(), name);
        EXPECT_EQ(editor.lblElementType->text().toStdString(), "Label");
        EXPECT_EQ(editor.cbFontSize->currentText().toDouble(), element->Font.PointSize());
        editor.cbFontSize->setFocus();
        // The old size is selected first so that the typed 13 replaces it instead of being added
        // to it; Return then commits the value.
        editor.cbFontSize->lineEdit()->selectAll();
        QTest::keyClicks(editor.cbFontSize->lineEdit(), "13");
        QTest::keyClick(editor.cbFontSize->lineEdit(), Qt::Key_Return);
        // The arrow keys are meant for the designer, so the focus has to leave the size box first.
        d.setFocus();
        QTest::keyClick(&d, Qt::Key_Right);
        QTest::keyClick(&d, Qt::Key_Down);
        // The colour dialog answers in 0x00BBGGRR: pure red.
        ui::TScriptedDialogs::TAnswer red;
        red.Color = ui::clRed;
        // The Yes for the save question is already queued, but the colour dialog opens earlier.
        // Its answer therefore goes to the front of the queue.
        dialogs->Answers.push_front(red);
        editor.btnFontColor->click();
        // A double click on the status line edits the selected element.
        int edited = 0;
        // Puts a counter in place of the designer's callback, so the test sees which element is
        // handed over and how often.
        d.OnEditProperties = [&](report::TQRepDesigner&, report::TQRPrintable& e) {
            EXPECT_EQ(e.Name, name);
            ++edited;
        };
        QTest::mouseDClick(editor.lblPosition, Qt::LeftButton);
        EXPECT_EQ(edited, 1);
        editor.close();
    });
    dialog.btnEditClick();
    // Only the save question counts as a box; the colour dialog leaves no entry here.
    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].Text, "Save changes?");
    report::TReportTemplate saved;
    ASSERT_TRUE(report::DecodeTemplate(StreamOf("Business Check Middle"), saved));
    // Searched by name in the layout decoded from the table, so the checks below cover what was
    // stored and not what the editor held in memory.
    const report::TQRPrintable* found = nullptr;
    for (auto& band : saved.Report().Bands)
        for (auto& e : band->Elements)
            if (e->Name == name) found = e.get();
    ASSERT_NE(found, nullptr);
    EXPECT_DOUBLE_EQ(found->Font.PointSize(), 13);
    // The font keeps colours as 0xRRGGBB. The dialog's red, 0x0000FF in its own byte order,
    // therefore comes back as 0xFF0000.
    EXPECT_EQ(found->Font.Color, 0xFF0000u);
    // Only the direction is checked, so the test does not depend on how far one arrow key press
    // moves an element.
    EXPECT_GT(found->Left, left);
    EXPECT_GT(found->Top, top);
}

// The editor's View button shows the data field list at the right of the
// page; a field double-clicked there is placed by the next click on a band;
// the element type list turns a label into an expression and back (one undo
// step); the element text box shows a field name whole.
TEST_F(Templates, EditorViewFieldListAndElementType) {
    TfrmPrintChecks dialog(host);
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Business Check Middle")), {});
    // The checks look at the open editor, so the answer is No and the stored template stays as it
    // was.
    dialogs->Answer(ui::mrNo);  // "Save changes?"
    WhenModal<TReportDesignerForm>([&](TReportDesignerForm& editor) {
        auto& d = *editor.QRepDesigner1;
        EXPECT_FALSE(editor.FieldList->isVisible());
        // The view options are caught as a plain QDialog, and the box is found by part of its
        // caption.
        WhenModal<QDialog>([](QDialog& view) {
            for (QCheckBox* box : view.findChildren<QCheckBox*>())
                if (box->text().contains("field list")) box->setChecked(true);
            view.accept();
        });
        editor.btnView->click();
        ASSERT_TRUE(editor.FieldList->isVisible());
        std::vector<std::string> fields;
        for (int i = 0; i < editor.FieldList->count(); ++i) fields.push_back(editor.FieldList->item(i)->text().toStdString());
        for (const char* want : {"Data.AmountInWords", "Data.Payee", "Data.Memo", "Data.CheckNo"})
            EXPECT_NE(std::find(fields.begin(), fields.end(), want), fields.end()) << want;
        // The order must ignore case. The comparison returns true only for strictly less, as
        // std::is_sorted requires.
        EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end(), [](const std::string& a, const std::string& b) {
            return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
        }));
        const QRect area = editor.PageArea->viewport()->geometry();
        // QRect::right() is left + width - 1 for both rectangles, so equal values mean that the
        // list ends on the last pixel column of the page area.
        EXPECT_EQ(editor.FieldList->geometry().right(), area.right());
        EXPECT_TRUE(area.contains(editor.FieldList->geometry()));
        // Placing a field from the list.
        editor.FieldListDblClick("Data.Memo");
        auto& band = *d.Template().Report().Bands.front();
        const size_t before = band.Elements.size();
        // An empty callback, so a request to edit the new element's properties has no effect on
        // the test.
        d.OnEditProperties = [](report::TQRepDesigner&, report::TQRPrintable&) {};
        // Three pixels in from the corner lies inside the band and not on its border.
        QTest::mouseClick(&d, Qt::LeftButton, {}, d.BandRect(band).topLeft() + QPoint(3, 3));
        ASSERT_EQ(band.Elements.size(), before + 1);
        // The kind is asserted before the static_cast below, because the cast itself checks
        // nothing.
        ASSERT_EQ(band.Elements.back()->Kind(), report::TElementKind::DBText);
        EXPECT_EQ(static_cast<report::TQRDBText&>(*band.Elements.back()).DataField, "Memo");
        EXPECT_EQ(static_cast<report::TQRDBText&>(*band.Elements.back()).DataSetName, "Data");
        EXPECT_GE(editor.edtElementText->width(), editor.edtElementText->fontMetrics().horizontalAdvance("AmountInCurrency"));
        // A label becomes an expression and back.
        std::string name;
        for (auto& e : band.Elements)
            if (name.empty() && e->Kind() == report::TElementKind::Label) name = e->Name;
        ASSERT_FALSE(name.empty());
        d.SelectElement(name);
        ASSERT_TRUE(editor.cbElementType->isEnabled());
        // Caption and position are copied, since a label and an expression are different classes
        // and the change of type puts another object in the element's place.
        const std::string caption = static_cast<report::TQRLabel&>(*d.Selection().front()).Caption;
        const double left = d.Selection().front()->Left;
        // The entry is looked up by its text, so the test does not depend on its position in the
        // list.
        editor.AllComboBoxChange(editor.cbElementType->findText("Expression"));
        ASSERT_EQ(d.Selection().size(), 1u);
        EXPECT_EQ(d.Selection().front()->Kind(), report::TElementKind::Expr);
        EXPECT_EQ(d.Selection().front()->Name, name);
        EXPECT_EQ(d.Selection().front()->Left, left);
        EXPECT_EQ(static_cast<report::TQRExpr&>(*d.Selection().front()).Expression, caption);
        d.Undo();
        // Undo can replace the element objects, so the label is selected again by name before it
        // is examined.
        d.SelectElement(name);
        ASSERT_EQ(d.Selection().size(), 1u);
        EXPECT_EQ(d.Selection().front()->Kind(), report::TElementKind::Label);
        // Undo took back only the change of type. The placed field is still an unsaved change, so
        // closing asks the question that the queued No answers.
        editor.close();
    });
    dialog.btnEditClick();
}

// The name prompt opens at the size its layout needs: the label reads whole,
// the edit takes a name and the button lies inside the window.
TEST_F(Templates, TheNamePromptShowsItsControlsWhole) {
    TfrmPrintChecks dialog(host);  // its owner, as the template commands make it
    TfrmTemplateName prompt(&dialog);
    prompt.show();
    // Lets the pending show and layout events run; the sizes read below are final only after that.
    QApplication::processEvents();
    auto* label = prompt.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());
    // Half the width of thirty capital Ms, so room for about fifteen: at 10 pixels each, at least
    // 150.
    EXPECT_GE(prompt.edtTemplateName->width(), prompt.edtTemplateName->fontMetrics().horizontalAdvance(QString(30, 'M')) / 2);
    // rect() starts at 0,0 in the prompt's own coordinates, which are also those of its child
    // widgets' geometry().
    const QRect inside = prompt.rect();
    for (QWidget* w : std::initializer_list<QWidget*>{label, prompt.edtTemplateName, prompt.btnClose})
        EXPECT_TRUE(inside.contains(w->geometry())) << w->metaObject()->className();
    EXPECT_GE(prompt.btnClose->width(), prompt.btnClose->sizeHint().width());
}

TEST_F(Templates, RenameDeleteAndTheNamePrompt) {
    TfrmPrintChecks dialog(host);
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Business Check Middle")), {});
    // Three blanks are refused; the prompt stays open until a name is given.
    WhenModal<TfrmTemplateName>([this](TfrmTemplateName& prompt) {
        EXPECT_EQ(prompt.TemplateName(), "Business Check Middle");
        // The click is refused with an error box and returns here with the prompt still open, so
        // the next Name call is a second try in the same prompt.
        Name(prompt, "   ");
        EXPECT_TRUE(prompt.isVisible());
        ASSERT_EQ(dialogs->Boxes.size(), 1u);
        EXPECT_EQ(dialogs->Boxes[0].Text, BlankTemplateNameText);
        EXPECT_EQ(dialogs->Boxes[0].Type, ui::mtError);
        Name(prompt, "Middle Check");
    });
    dialog.miEditTemplateDescriptionClick();
    // Index 1 is the second name in sort order: "Business 3 Per Pg Laser", "Middle Check",
    // "Personal Check Top 2 Stubs".
    EXPECT_EQ(Rows()[1][1], "Middle Check");
    EXPECT_EQ(dialog.cbTemplate->currentText().toStdString(), "Middle Check");
    // Delete answered No leaves the table; Yes removes the row.
    dialogs->Answer(ui::mrNo);
    dialog.btnDeleteClick();
    EXPECT_EQ(Rows().size(), 3u);
    // The last box is read because the refused blank name has already left one in the list.
    EXPECT_EQ(dialogs->Boxes.back().Text, "Delete Check Template?");
    dialogs->Answer(ui::mrYes);
    // Answering No left the current row in place, so the second click removes the same template.
    dialog.btnDeleteClick();
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(StreamOf("Middle Check"), "");
    EXPECT_EQ(ListNames(dialog).size(), 2u);
}

TEST_F(Templates, ExportAndImportMoveATemplateThroughACtfFile) {
    TfrmPrintChecks dialog(host);
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Personal Check Top 2 Stubs")), {});
    testsupport::TempDir dir;
    const std::string file = dir.File("a.ctf");
    // Queues the path that the file dialog will return; each export or import below uses up one
    // such answer.
    dialogs->AnswerText(file);
    dialog.miExportClick();
    EXPECT_EQ(dialogs->FileRequests.back().Title, "Export Check Template");
    EXPECT_EQ(dialogs->FileRequests.back().Filter, "Check Template Files (*.ctf)|*.ctf");
    EXPECT_TRUE(dialogs->FileRequests.back().OverwritePrompt);
    const auto first = testsupport::ReadFileBytes(file);
    // The file holds exactly the stored layout text, with nothing added or converted.
    EXPECT_EQ(std::string(first.begin(), first.end()), StreamOf("Personal Check Top 2 Stubs"));
    // Exporting over it keeps the older file as a.BAK.
    dialog.tblCheck.Locate("CheckName", rtl::Variant(std::string("Business Check Middle")), {});
    dialogs->AnswerText(file);
    dialog.miExportClick();
    // The backup must hold the first export, "Personal Check Top 2 Stubs", while a.ctf now holds
    // "Business Check Middle".
    const auto backup = testsupport::ReadFileBytes(dir.File("a.BAK"));
    EXPECT_EQ(backup, first);

    // Two imports in a row: two rows with their own keys and the file's layout.
    for (const char* name : {"Imported One", "Imported Two"}) {
        dialogs->AnswerText(file);
        WhenModal<TfrmTemplateName>([name](TfrmTemplateName& prompt) { Name(prompt, name); });
        dialog.miImportClick();
    }
    EXPECT_EQ(dialogs->FileRequests.back().Title, "Import Check Template");
    const auto rows = Rows();
    // Three templates from the fixture plus two imports.
    ASSERT_EQ(rows.size(), 5u);
    const auto bytes = testsupport::ReadFileBytes(file);
    EXPECT_EQ(StreamOf("Imported One"), std::string(bytes.begin(), bytes.end()));
    // The second export was the last to write the file, so both imports carry the layout of
    // "Business Check Middle".
    EXPECT_EQ(StreamOf("Imported Two"), StreamOf("Business Check Middle"));
    std::set<std::string> keys;
    for (const auto& r : rows) keys.insert(r[0]);
    EXPECT_EQ(keys.size(), 5u);
    // Cancelling the name prompt stores nothing.
    dialogs->AnswerText(file);
    // The file itself is valid here, so the cancelled prompt alone is what keeps the row from
    // being stored.
    WhenModal<TfrmTemplateName>([](TfrmTemplateName& prompt) { prompt.close(); });
    dialog.miImportClick();
    EXPECT_EQ(Rows().size(), 5u);
}

// A file that is not a template (not JSON, another format, a newer version,
// over a limit) is refused with a message; no row is stored for it.
TEST_F(Templates, ImportRefusesAFileThatIsNotATemplate) {
    testsupport::TempDir dir;
    const std::string newer = [] {
        std::string s = StockTemplates()[0].second;
        // Only the version number differs from a valid stock template. The text searched for is 12
        // characters long, matching the length passed, and it has to be present, since replace
        // throws when find returns npos.
        s.replace(s.find("\"version\": 1"), 12, "\"version\": 9");
        return s;
    }();
    // In order: an empty file, plain text, JSON with another format name, a newer version, and 11
    // * 1024 * 1024 = 11,534,336 blanks to go over the size limit.
    const std::string cases[] = {"", "not a template at all", "{\"format\": \"other\", \"version\": 1}", newer,
                                 std::string(11 * 1024 * 1024, ' ')};
    TfrmPrintChecks dialog(host);
    int n = 0;
    for (const std::string& bytes : cases) {
        const std::string file = dir.File("bad" + std::to_string(n++) + ".ctf");
        // Binary mode writes the bytes as they are, with no conversion of line ends.
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // Boxes grows with each case, so the count is taken anew and exactly one more is expected.
        // No name prompt handler is set up, as the refusal has to come before a name is asked for.
        const size_t boxes = dialogs->Boxes.size();
        dialogs->AnswerText(file);
        dialog.miImportClick();
        // n has already been increased, so a failure on bad0.ctf is reported as 1.
        ASSERT_EQ(dialogs->Boxes.size(), boxes + 1) << n;
        EXPECT_NE(dialogs->Boxes.back().Text.find("is not a check template"), std::string::npos);
        EXPECT_EQ(Rows().size(), 3u);
    }
}

}  // namespace
}  // namespace penwick::outputtest
