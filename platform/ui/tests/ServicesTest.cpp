/*
 * Checks the window-side services: modal forms, file copying with questions, hints, date edits,
 * the application's main loop and the wait cursor. Dialogs are answered from a script and file
 * faults are injected, so no user is needed. Where a call blocks in its own event loop, the test
 * queues a timer beforehand that acts from inside that loop. Format settings, dialogs and cursor
 * are shared by the whole program, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "QtTestApp.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/os/OSError.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/PlainControls.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/ShellCopy.h"
#include "tests/support/TestSupport.h"

using namespace ui;

namespace {

// Puts scripted dialogs in place for its lifetime. The destructor restores the previous ones, also
// when a failed ASSERT leaves the test early.
struct ScriptedScope {
    std::shared_ptr<TScriptedDialogs> dialogs = std::make_shared<TScriptedDialogs>();
    std::shared_ptr<IDialogs> previous;
    ScriptedScope() { previous = SetDialogs(dialogs); }
    ~ScriptedScope() { SetDialogs(previous); }
};

// Reads in binary mode so that line ends stay as written. A missing file gives an empty string,
// which fails a comparison with expected content.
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
    // ShowModal blocks, so the steps are queued first and run once its loop has started.
    QTimer::singleShot(0, [&] {
        QApplication::setActiveWindow(&form);
        first->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the focus can be read on the next line.
        QApplication::sendEvent(first, &enter);
        focusAfterEnter = QApplication::focusWidget();
        ok->click();
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(focusAfterEnter, second);  // Enter moved on; the default button did not answer

    // The same form is shown again: closing it must give mrCancel and not the mrOk left from the
    // first run.
    QTimer::singleShot(0, [&] { form.close(); });
    EXPECT_EQ(form.ShowModal(), mrCancel);

    QTimer::singleShot(0, [&] { form.SetModalResult(mrYes); });
    EXPECT_EQ(form.ShowModal(), mrYes);
}

TEST(ShellCopy, ConfirmRenameAndCancel) {
    uitest::App();
    ScriptedScope s;
    testsupport::TempDir t;
    // A folder whose name fits the *.dat mask, to show that matching folders are skipped.
    std::filesystem::create_directories(t.File("from/sub.dat"));
    std::filesystem::create_directories(t.File("to"));
    testsupport::WriteFileText(t.File("from/a.dat"), "new a");
    testsupport::WriteFileText(t.File("from/b.dat"), "new b");
    testsupport::WriteFileText(t.File("from/c.idx"), "new c");
    testsupport::WriteFileText(t.File("to/a.dat"), "old a");
    testsupport::WriteFileText(t.File("to/b.dat"), "old b");

    // No keeps a, Yes replaces b; folders are not copied; ";" lists several masks.
    s.dialogs->Answer(mrNo);
    // Answers are used in the order of the questions: No for a.dat, Yes for b.dat. c.idx has no
    // counterpart in the target folder and raises no question, hence the two calls expected below.
    s.dialogs->Answer(mrYes);
    // The last two arguments are rename on collision and confirm, as the later calls show by
    // switching them.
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

    // A copy that cannot take the target's place leaves the target as it was.
    testsupport::WriteFileText(t.File("to/a.dat"), "old a");
    {
        os::TFaultFileSystemScope faults;
        // The first rename inside this block fails with access denied. The new content is written
        // under a ".copying" name and renamed over the target as the last step, so a failure there
        // leaves "old a" in place, and the temporary file must be gone too.
        faults->FailNth(os::TFaultOp::Rename, 1, os::OS_ERROR_ACCESS_DENIED);
        EXPECT_FALSE(ShellCopyFiles(nullptr, t.File("from/a.dat"), t.File("to"), false, false));
    }
    EXPECT_EQ(ReadAll(t.File("to/a.dat")), "old a");
    EXPECT_FALSE(std::filesystem::exists(t.File("to/a.dat.copying")));
}

TEST(Hints, ControlsShowTheShortPartAndReportTheLongPart) {
    uitest::App();
    DBEdit edit;
    // The part before the bar becomes the tooltip; the part after it goes to Application().Hint
    // when the mouse enters the control.
    SetControlHint(&edit, "Payee|The payee of the transaction");
    EXPECT_EQ(edit.toolTip(), "Payee");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_EQ(Application().Hint, "The payee of the transaction");
    // Without a bar the whole text serves as both parts. The application's hint follows at the
    // next enter event, which is why it is sent again.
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
    // Setting an impossible date is accepted as text; the error comes when Date reads it.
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
    // The arguments are the dragged item's index, the index it is dropped at and the item count.
    // Taking item 1 out moves the later ones up, so 4 becomes 3; moving up from 4 to 1 shifts
    // nothing before the target. -1 means below the list and gives 6 - 1 = 5.
    EXPECT_EQ(DropTargetIndex(1, 4, 6), 3);  // moving down: one less
    EXPECT_EQ(DropTargetIndex(4, 1, 6), 1);
    EXPECT_EQ(DropTargetIndex(2, -1, 6), 5);  // below the last item: the end
    rtl::SetFormatSettings(saved);
}

// Picks day in the calendar the edit's button opens; returns the day the
// calendar opened on (null when none was selected). A popup still open after
// ten seconds is closed.
QDate PickInCalendar(TDateEdit& edit, const QDate& day) {
    QDate opened;
    bool seen = false;
    // Queued before the click because the popup runs its own loop inside click(); seen is tested
    // as soon as that returns. With the edit as context, the timer dies with it.
    QTimer::singleShot(0, &edit, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        auto* calendar = popup ? popup->findChild<QCalendarWidget*>() : nullptr;
        if (calendar == nullptr) {
            if (popup) popup->close();
            return;
        }
        seen = true;
        opened = calendar->selectedDate();
        calendar->setSelectedDate(day);
        // setSelectedDate does not emit clicked, so the signal is raised by hand as a mouse click
        // would.
        emit calendar->clicked(day);
    });
    // Keeps a popup that did not react from blocking the test for good. Tied to the edit, it
    // cannot close a popup of a later test once the edit is gone.
    QTimer::singleShot(10000, &edit, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    edit.CalendarButton()->click();
    EXPECT_TRUE(seen) << "no calendar opened";
    return opened;
}

// Under a two-digit-year format a date set by the program or picked in the
// calendar reads back with its century; a text set or typed is read by
// StrToDate (the format's century window), even one equal to the date's text.
TEST(DateEdit, KeepsTheDateItShowsUntilItsTextChanges) {
    uitest::App();
    const rtl::TFormatSettings saved = rtl::GetFormatSettings();
    rtl::TFormatSettings twoDigits = saved;
    twoDigits.DateSeparator = '/';
    twoDigits.ShortDateFormat = "m/d/yy";
    rtl::SetFormatSettings(twoDigits);
    // A destructor restores the settings, because the ASSERT below can leave the test early.
    struct TRestore {
        rtl::TFormatSettings settings;
        ~TRestore() { rtl::SetFormatSettings(settings); }
    } restore{saved};
    const rtl::TDateTime set = rtl::EncodeDate(1931, 6, 15);
    const rtl::TDateTime typed = rtl::StrToDate("6/15/31", twoDigits);
    // Both dates show as "6/15/31". If they were equal, the cases could not tell a kept date from
    // one read back from the text.
    ASSERT_NE(typed, set);  // the window reads "31" in this century
    struct TCase {
        const char* name;
        std::function<void(TDateEdit&)> change;
        rtl::TDateTime expected;
    };
    // Each case starts from an edit showing the 1931 date. The picked case also checks that the
    // calendar opens on 1931 and not on the year the text alone would give.
    const TCase cases[] = {
        {"set", [](TDateEdit&) {}, set},
        {"set twice", [&](TDateEdit& e) { e.SetDate(set + 1); e.SetDate(set); }, set},
        {"text set", [](TDateEdit& e) { e.SetText("6/15/31"); }, typed},
        {"retyped", [](TDateEdit& e) {
             // Deletes the last digit and types it again: the text ends up the same, yet it now
             // counts as typed and is read through the century window.
             e.Edit()->end(false);
             QTest::keyClick(e.Edit(), Qt::Key_Backspace);
             QTest::keyClicks(e.Edit(), "1");
         }, typed},
        {"set after typing", [&](TDateEdit& e) { QTest::keyClicks(e.Edit(), "x"); e.SetDate(set); }, set},
        {"picked", [](TDateEdit& e) { EXPECT_EQ(PickInCalendar(e, QDate(1931, 7, 4)), QDate(1931, 6, 15)); },
         rtl::EncodeDate(1931, 7, 4)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDateEdit edit;
        edit.show();
        edit.SetDate(set);
        EXPECT_EQ(edit.Text(), "6/15/31");
        c.change(edit);
        EXPECT_EQ(edit.Date(), c.expected);
    }
    // The box is never ticked here, and the date still comes back with its century.
    TTickDateEdit tick;
    tick.SetDate(set);
    EXPECT_EQ(tick.Date(), set);
}

TEST(ApplicationObject, TerminateBeforeRunReturnsWithoutShowing) {
    uitest::App();
    // An own object instead of the shared Application(), so that its terminated state does not
    // reach other tests.
    TApplication app;
    QWidget main;
    app.Terminate();
    app.Run(&main);
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(app.Terminated());
}

TEST(ApplicationObject, RunEndsWhenTheMainFormIsClosedAndNotWhenTheCloseIsRefused) {
    uitest::App();
    TApplication app;
    class TRefusing : public QWidget {
    public:
        bool Refuse = true;
        int Asked = 0;

    protected:
        void closeEvent(QCloseEvent* e) override {
            ++Asked;
            if (Refuse) e->ignore();
            else e->accept();
        }
    } main;
    // A refused close keeps the loop running; the next one ends it.
    QTimer::singleShot(10, &main, [&main] { main.close(); });
    // Comes after the first close at 10 ms, which was refused; the window must still be visible
    // before the second close is allowed.
    QTimer::singleShot(100, &main, [&main] {
        EXPECT_TRUE(main.isVisible());
        main.Refuse = false;
        main.close();
    });
    bool ended = false;
    // A watchdog: if Run hangs, the test fails after five seconds instead of blocking the program.
    // The window as context cancels it when the test ends sooner.
    QTimer::singleShot(5000, &main, [&ended] {
        if (!ended) ADD_FAILURE() << "Run did not end";
        QCoreApplication::exit(1);
    });
    app.Run(&main);
    ended = true;
    // One refused and one accepted close; ending the loop must not ask again.
    EXPECT_EQ(main.Asked, 2);
    EXPECT_FALSE(main.isVisible());
}

TEST(WaitCursorTest, PutsBackTheCursorItFoundHoweverTheWorkEnds) {
    uitest::App();
    ASSERT_EQ(Screen().Cursor(), crDefault);
    {
        TWaitCursor outer;
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
        // overrideCursor() is null when no cursor is set; the arrow stands in, so the check fails
        // instead of reading through null.
        EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::WaitCursor);
        // The exception leaves the inner block early, so its cursor is given back by the
        // destructor during unwinding.
        try {
            TWaitCursor inner;
            throw std::runtime_error("engine failure");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(Screen().Cursor(), crHourGlass) << "the inner one gives back the outer one's cursor";
    }
    EXPECT_EQ(Screen().Cursor(), crDefault);
    // Qt keeps override cursors on a stack; null shows that each one set was also taken off.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
