#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "QtTestApp.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/ShellCopy.h"
#include "tests/support/TestSupport.h"

using namespace ui;

namespace {

struct ScriptedScope {
    std::shared_ptr<TScriptedDialogs> dialogs = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<IDialogs> previous;
    ScriptedScope() { previous = SetDialogs(dialogs); }
    ~ScriptedScope() { SetDialogs(previous); }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Forms, ModalResultsEnterRuleAndCloseBox) {
    uitest::App();
    TForm form;
    auto* layout = new QVBoxLayout(&form);
    auto* first = new QLineEdit(&form);
    auto* second = new QLineEdit(&form);
    auto* ok = new QPushButton("OK", &form);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(ok);
    ok->setDefault(true);
    form.SetButtonModalResult(ok, mrOk);
    form.EnterMovesFocus = true;

    QWidget* focusAfterEnter = nullptr;
    QTimer::singleShot(0, [&] {
        QApplication::setActiveWindow(&form);
        first->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(first, &enter);
        focusAfterEnter = QApplication::focusWidget();
        ok->click();
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(focusAfterEnter, second);  // Enter moved on; the default button did not answer

    QTimer::singleShot(0, [&] { form.close(); });
    EXPECT_EQ(form.ShowModal(), mrCancel);

    QTimer::singleShot(0, [&] { form.SetModalResult(mrYes); });
    EXPECT_EQ(form.ShowModal(), mrYes);
}

TEST(ShellCopy, ConfirmRenameAndCancel) {
    uitest::App();
    ScriptedScope s;
    testsupport::TempDir t;
    std::filesystem::create_directories(t.File("from/sub.dat"));
    std::filesystem::create_directories(t.File("to"));
    testsupport::WriteFileText(t.File("from/a.dat"), "new a");
    testsupport::WriteFileText(t.File("from/b.dat"), "new b");
    testsupport::WriteFileText(t.File("from/c.idx"), "new c");
    testsupport::WriteFileText(t.File("to/a.dat"), "old a");
    testsupport::WriteFileText(t.File("to/b.dat"), "old b");

    // No keeps a, Yes replaces b; folders are not copied; ";" lists several masks.
    s.dialogs->Answer(mrNo);
    s.dialogs->Answer(mrYes);
    EXPECT_TRUE(ShellCopyFiles(nullptr, t.File("from/*.dat") + ";" + t.File("from/*.idx"), t.File("to"), false, true));
    EXPECT_EQ(ReadAll(t.File("to/a.dat")), "old a");
    EXPECT_EQ(ReadAll(t.File("to/b.dat")), "new b");
    EXPECT_EQ(ReadAll(t.File("to/c.idx")), "new c");
    EXPECT_FALSE(std::filesystem::exists(t.File("to/sub.dat")));
    ASSERT_EQ(s.dialogs->Calls.size(), 2u);
    EXPECT_EQ(s.dialogs->Calls[0], "MessageBox Confirm|Replace \"" + t.File("to/a.dat") + "\"?|&Yes,&No,Cancel,Yes to &All");

    // Rename on collision keeps both.
    EXPECT_TRUE(ShellCopyFiles(nullptr, t.File("from/a.dat"), t.File("to"), true, true));
    EXPECT_EQ(ReadAll(t.File("to/Copy of a.dat")), "new a");
    EXPECT_EQ(ReadAll(t.File("to/a.dat")), "old a");

    // Cancel ends and counts as aborted.
    s.dialogs->Answer(mrCancel);
    EXPECT_FALSE(ShellCopyFiles(nullptr, t.File("from/*.dat"), t.File("to"), false, true));
    EXPECT_EQ(ReadAll(t.File("to/a.dat")), "old a");

    // Without confirm, replaced silently.
    EXPECT_TRUE(ShellCopyFiles(nullptr, t.File("from/*.dat"), t.File("to"), false, false));
    EXPECT_EQ(ReadAll(t.File("to/a.dat")), "new a");
}

TEST(Hints, ControlsShowTheShortPartAndReportTheLongPart) {
    uitest::App();
    DBEdit edit;
    SetControlHint(&edit, "Payee|The payee of the transaction");
    EXPECT_EQ(edit.toolTip(), "Payee");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_EQ(Application().Hint, "The payee of the transaction");
    SetControlHint(&edit, "Memo");
    QApplication::sendEvent(&edit, &enter);
    EXPECT_EQ(edit.toolTip(), "Memo");
    EXPECT_EQ(Application().Hint, "Memo");
}

TEST(DateEdit, DateReadsTheTextOrRaisesTheConversionError) {
    uitest::App();
    rtl::TFormatSettings saved = rtl::GetFormatSettings(), us = saved;
    us.DateSeparator = '/';
    us.ShortDateFormat = "m/d/yyyy";
    rtl::SetFormatSettings(us);
    TDateEdit edit;
    edit.SetDate(rtl::EncodeDate(2026, 12, 1));
    EXPECT_EQ(edit.Text(), "12/1/2026");
    EXPECT_EQ(edit.Date(), rtl::EncodeDate(2026, 12, 1));
    edit.SetText("31/31/2026");
    try {
        edit.Date();
        ADD_FAILURE() << "no error";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'31/31/2026' is not a valid date");
    }
    TTickDateEdit tick;
    EXPECT_FALSE(tick.Checked());
    EXPECT_FALSE(tick.DateEdit()->isEnabled());  // unticked shows the date greyed
    tick.SetChecked(true);
    EXPECT_TRUE(tick.DateEdit()->isEnabled());
    EXPECT_EQ(DropTargetIndex(1, 4, 6), 3);  // moving down: one less
    EXPECT_EQ(DropTargetIndex(4, 1, 6), 1);
    EXPECT_EQ(DropTargetIndex(2, -1, 6), 5);  // below the last item: the end
    rtl::SetFormatSettings(saved);
}

TEST(ApplicationObject, TerminateBeforeRunReturnsWithoutShowing) {
    uitest::App();
    TApplication app;
    QWidget main;
    app.Terminate();
    app.Run(&main);
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(app.Terminated());
}

TEST(WaitCursorTest, PutsBackTheCursorItFoundHoweverTheWorkEnds) {
    uitest::App();
    ASSERT_EQ(Screen().Cursor(), crDefault);
    {
        TWaitCursor outer;
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
        EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::WaitCursor);
        try {
            TWaitCursor inner;
            throw std::runtime_error("engine failure");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(Screen().Cursor(), crHourGlass) << "the inner one gives back the outer one's cursor";
    }
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
