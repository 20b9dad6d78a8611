/*
 * Checks the dialog layer from two sides: its components and free functions against a scripted
 * double that records calls and gives queued answers, and its Qt implementation against real
 * dialogs. ScriptedScope puts the double in place for a test. A real dialog blocks its caller in
 * an event loop of its own, so a test queues a timer callback first and then opens the dialog; the
 * callback finds the window among the top-level widgets, inspects it and answers it, after which
 * the call returns and its result is checked.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "QtTestApp.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Help.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

using namespace ui;

namespace {

// Installs a scripted double for one test and restores the previous one.
struct ScriptedScope {
    std::shared_ptr<TScriptedDialogs> dialogs = std::make_shared<TScriptedDialogs>();
    // Holding the earlier dialogs here keeps them alive while they are replaced and ready to be
    // set back.
    std::shared_ptr<IDialogs> previous;
    ScriptedScope() { previous = SetDialogs(dialogs); }
    ~ScriptedScope() { SetDialogs(previous); }
};

// Runs action on the message box once it is shown (the next event loop turn).
void OnNextBox(std::function<void(QMessageBox&)> action) {
    // The timer fires once an event loop runs, which is the one the box starts, so this must be
    // called before the box is opened. The action is copied, as the caller's temporary is gone by
    // then; what it refers to must live until the box closes.
    QTimer::singleShot(0, [action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                action(*box);
                return;
            }
        }
        ADD_FAILURE() << "no message box shown";
    });
}

}  // namespace

TEST(FileFilter, EntriesAndDefaultExtensions) {
    struct Case {
        const char* filter;
        std::vector<std::string> entries;
    };
    // Bars part names and patterns in turn, and a semicolon parts the patterns of one name:
    // B|*.b;*.c becomes B (*.b *.c). A name that already shows its pattern in brackets does not
    // get it twice, and a name without a pattern gets empty brackets.
    const Case cases[] = {
        {"A|*.a|B|*.b;*.c", {"A (*.a)", "B (*.b *.c)"}},
        {"Zip files (*.zip)|*.zip|All files|*.*", {"Zip files (*.zip)", "All files (*.*)"}},
        {"Backup|*.001", {"Backup (*.001)"}},
        {"", {}},
        {"Odd|", {"Odd ()"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertFileFilter(c.filter), c.entries) << c.filter;

    struct Ext {
        const char* name;
        const char* ext;
        const char* result;
    };
    // The extension may come bare, with a point or with a star and point, and is added to a name
    // that has none. In /t.d/a the point belongs to the folder, so .zip is added; a.qif keeps its
    // own, and an empty extension adds nothing.
    const Ext exts[] = {{"/t/backup", "zip", "/t/backup.zip"}, {"/t/a", "*.pw3", "/t/a.pw3"},
                        {"/t/a", ".001", "/t/a.001"},         {"/t/a.qif", "zip", "/t/a.qif"},
                        {"/t.d/a", "zip", "/t.d/a.zip"},      {"/t/a", "", "/t/a"}};
    for (const Ext& e : exts) EXPECT_EQ(ApplyDefaultExt(e.name, e.ext), e.result) << e.name << " " << e.ext;
    // Letters become sets of both cases, z giving [zZ]; the star and the point stay as they are.
    EXPECT_EQ(CaseInsensitivePattern("*.zip"), "*.[zZ][iI][pP]");
    EXPECT_EQ(FolderWithoutDelimiter("/home/x/"), "/home/x");
    EXPECT_EQ(FolderWithoutDelimiter("/"), "/");
}

TEST(FileDialogs, ShowTheFilterAsGivenAndMatchItWithoutRegardToCase) {
    uitest::App();
    testsupport::TempDir dir;
    testsupport::WriteFileText(dir.File("OLD.ZIP"), "");
    testsupport::WriteFileText(dir.File("notes.txt"), "");
    QStringList shown;
    // Starts as true, so a dialog that is never found fails the last check as well.
    bool caseSensitive = true;
    QTimer::singleShot(0, [&] {
        // Looks up to 400 times with 25 ms between, about ten seconds, as the dialog may not be
        // visible at the first turn. qWait runs the events meanwhile, so the dialog can go on
        // opening.
        for (int tries = 0; tries < 400; ++tries) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    shown = dialog->nameFilters();
                    caseSensitive = (dialog->filter() & QDir::CaseSensitive) != 0;
                    dialog->reject();
                    return;
                }
            }
            QTest::qWait(25);
        }
    });
    TQtDialogs dialogs;
    TFileDialogRequest request;
    request.Title = "Restore Database From File";
    request.InitialDir = dir.Path();
    request.Filter = "Zip Archive Files (*.zip)|*.zip";
    EXPECT_FALSE(dialogs.FileDialog(request));
    EXPECT_EQ(shown, QStringList{"Zip Archive Files (*.zip)"});
    EXPECT_FALSE(caseSensitive) << "OLD.ZIP is offered as a zip archive";
}

TEST(MessageBoxes, CaptionsButtonsAndEscapeResults) {
    // The caption of custom boxes and of ShowMessage comes from this title; the other types bring
    // their own.
    Application().Title = "Penwick";
    ScriptedScope s;
    EXPECT_EQ(MessageDlg("Delete?", mtConfirmation, mbYes | mbNo), mrNo);  // unanswered: closed
    s.dialogs->Answer(mrYes);
    EXPECT_EQ(MessageDlg("Delete?", mtConfirmation, mbYes | mbNo), mrYes);
    MessageDlg("x", mtError, Btn(mbOK));
    MessageDlg("x", mtWarning, mbYes | mbNo);
    MessageDlg("x", mtInformation, Btn(mbOK));
    MessageDlg("x", mtCustom, Btn(mbOK));
    ShowMessage("plain");
    EXPECT_EQ(s.dialogs->Calls, (std::vector<std::string>{
                                    "MessageBox Confirm|Delete?|&Yes,&No",
                                    "MessageBox Confirm|Delete?|&Yes,&No",
                                    "MessageBox Error|x|OK",
                                    "MessageBox Warning|x|&Yes,&No",
                                    "MessageBox Information|x|OK",
                                    "MessageBox Penwick|x|OK",
                                    "MessageBox Penwick|plain|OK",
                                }));
    struct Case {
        TMsgDlgButtons buttons;
        TModalResult escape;
    };
    // Escape picks Cancel when the box has it, else No, else OK. Abort, Retry and Ignore give
    // mrCancel, though the box has no such button.
    const Case cases[] = {{mbYes | mbNo, mrNo},
                          {mbOK | mbCancel, mrCancel},
                          {Btn(mbOK), mrOk},
                          {mbYes | mbNo | mbNoToAll | mbYesToAll, mrNo},
                          {mbAbort | mbRetry | mbIgnore, mrCancel},
                          {mbYes | mbNo | mbCancel, mrCancel}};
    for (const Case& c : cases) EXPECT_EQ(EscapeResult(c.buttons), c.escape);
}

// A prompt longer than the password dialog is wide is shown whole, on
// several lines; the typed value comes back.
TEST(PasswordDialog, ALongPromptIsShownWholeAndTheValueReturned) {
    uitest::App();
    TQtDialogs qt;
    const std::string prompt =
        "The tables of this backup do not open with this installation's password. Password of the tables:";
    bool whole = false, found = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dialog == nullptr && w->isVisible() && w->findChild<QLineEdit*>() != nullptr) dialog = w;
        if (dialog == nullptr) return;
        QLabel* label = dialog->findChild<QLabel*>();
        QLineEdit* edit = dialog->findChild<QLineEdit*>();
        if (label == nullptr || edit == nullptr) return;
        found = true;
        // The whole text fits in the label as it is laid out.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                                               label->wordWrap() ? int(Qt::TextWordWrap) : 0,
                                                               label->text());
        // The needed size is measured in the label's own width with next to no limit on height. A
        // label that does not wrap fails on the width, and one laid out with too few lines fails
        // on the height.
        whole = label->text().toStdString() == prompt && needed.width() <= label->contentsRect().width() &&
                needed.height() <= label->contentsRect().height();
        edit->setText("secret");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
    });
    std::string value;
    const bool accepted = qt.PasswordQuery("Table Password", prompt, value, 255);
    ASSERT_TRUE(found) << "no password dialog shown";
    EXPECT_TRUE(whole);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(value, "secret");
}

TEST(MessageBoxes, QtBoxKeepsTextDefaultsToFirstButtonAndEscapes) {
    uitest::App();
    TQtDialogs qt;
    TMessageBoxRequest r;
    r.Caption = "Confirm";
    // A CR LF pair and a lone CR must both come out as one line feed, while the two blanks in the
    // second line are kept.
    r.Text = "Line one\r\nLine  two\rthree";
    r.Type = mtConfirmation;
    r.Buttons = mbYes | mbNo | mbNoToAll | mbYesToAll;
    std::vector<std::string> texts;
    std::string shown, defaultText, title;
    OnNextBox([&](QMessageBox& box) {
        shown = box.text().toStdString();
        title = box.windowTitle().toStdString();
        for (QAbstractButton* b : box.buttons()) texts.push_back(b->text().toStdString());
        if (box.defaultButton() != nullptr) defaultText = box.defaultButton()->text().toStdString();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &esc);
    });
    EXPECT_EQ(qt.MessageBox(r), mrNo);
    EXPECT_EQ(shown, "Line one\nLine  two\nthree");
    EXPECT_EQ(title, "Confirm");
    EXPECT_EQ(defaultText, "&Yes");
    // The style of the platform decides the order of the buttons, so the captions are compared
    // sorted.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"&No", "&Yes", "N&o to All", "Yes to &All"}));

    // Abort, Retry and Ignore: Escape answers as the test double does, with
    // the escape result, not with Abort.
    r.Buttons = mbAbort | mbRetry | mbIgnore;
    OnNextBox([](QMessageBox& box) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &esc);
    });
    EXPECT_EQ(qt.MessageBox(r), EscapeResult(r.Buttons));
    // A double without a queued answer must give what the real box gives, so that tests with one
    // hold for the other.
    TScriptedDialogs unanswered;
    EXPECT_EQ(unanswered.MessageBox(r), EscapeResult(r.Buttons));

    // A click answers with the button's result.
    r.Buttons = mbOK | mbCancel;
    OnNextBox([](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons()) {
            if (b->text() == "OK") b->click();
        }
    });
    EXPECT_EQ(qt.MessageBox(r), mrOk);

    // Help opens the context's page and leaves the box up.
    std::vector<std::string> opened;
    // The opener takes the address instead of passing it to the desktop, and true reports success.
    // It refers to opened, a local, so the former opener has to be back before the test ends.
    TUrlOpener previous = SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    testsupport::TempDir t;
    std::filesystem::create_directories(t.File("penwick.help"));
    testsupport::WriteFileText(t.File("penwick.help/index.html"), "<html/>");
    testsupport::WriteFileText(t.File("penwick.help/25.html"), "<html/>");
    // The pages lie in a folder named after the help file, penwick.chm giving penwick.help, with a
    // page named by its context number.
    Application().HelpFile = t.File("penwick.chm");
    r.Buttons = mbOK | mbHelp;
    r.HelpContext = 25;
    // Runs in two turns. The first clicks Help, which must not close the box, and queues the
    // second; that one finds the same box still up and closes it with Escape. With the box gone it
    // would report a failure.
    OnNextBox([](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons()) {
            if (b->text() == "&Help") b->click();
        }
        OnNextBox([](QMessageBox& again) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&again, &esc);
        });
    });
    EXPECT_EQ(qt.MessageBox(r), mrOk);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("penwick.help/25.html"), std::string::npos);
    SetUrlOpener(previous);
}

TEST(Help, PagePerContextIndexAndMissingFolder) {
    testsupport::TempDir t;
    std::filesystem::create_directories(t.File("penwick.help"));
    testsupport::WriteFileText(t.File("penwick.help/index.html"), "<html/>");
    testsupport::WriteFileText(t.File("penwick.help/25.html"), "<html/>");
    const std::string file = t.File("penwick.chm");
    EXPECT_EQ(HelpFolder(file), t.File("penwick.help"));
    EXPECT_EQ(HelpFolder("/opt/pw.d/penwick"), "/opt/pw.d/penwick.help");
    EXPECT_EQ(HelpPage(file, 25), t.File("penwick.help/25.html"));
    // A context without a page of its own, and context 0, lead to the index; a missing folder
    // gives an empty path.
    EXPECT_EQ(HelpPage(file, 90001), t.File("penwick.help/index.html"));
    EXPECT_EQ(HelpPage(file, 0), t.File("penwick.help/index.html"));
    EXPECT_EQ(HelpPage(t.File("other.chm"), 1), "");

    ScriptedScope s;
    std::vector<std::string> opened;
    TUrlOpener previous = SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ShowHelpContext(file, 25);
    // Without a help folder no page is opened; an error box names the file instead.
    ShowHelpContext(t.File("other.chm"), 1);
    SetUrlOpener(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + t.File("penwick.help/25.html"));
    EXPECT_EQ(s.dialogs->Calls,
              (std::vector<std::string>{"MessageBox Error|The help file " + t.File("other.chm") + " cannot be opened.|OK"}));
}

TEST(Guard, AbortIsSilentOtherErrorsShowTheirMessageAndStopTheHandler) {
    ScriptedScope s;
    std::vector<std::string> steps;
    // Guard tells whether the handler ran to its end. An exception stops the handler and goes no
    // further than Guard.
    EXPECT_FALSE(Guard([&] {
        steps.push_back("first");
        rtl::Abort();
        steps.push_back("never");
    }));
    EXPECT_FALSE(Guard([&] {
        steps.push_back("second");
        throw rtl::EDatabaseError("Field 'X' not found");
    }));
    EXPECT_FALSE(Guard([] { throw std::runtime_error("plain"); }));
    EXPECT_TRUE(Guard([&] { steps.push_back("third"); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(s.dialogs->Calls,
              (std::vector<std::string>{"MessageBox Error|Field 'X' not found|OK", "MessageBox Error|plain|OK"}));
}

TEST(Hints, ShortAndLongParts) {
    EXPECT_EQ(GetShortHint("New|Adds a transaction"), "New");
    EXPECT_EQ(GetLongHint("New|Adds a transaction"), "Adds a transaction");
    EXPECT_EQ(GetShortHint("Plain"), "Plain");
    EXPECT_EQ(GetLongHint("Plain"), "Plain");
    // The first bar alone divides the hint; later ones belong to the long part.
    EXPECT_EQ(GetLongHint("a|b|c"), "b|c");
    int fired = 0;
    Application().OnHint = [&] { ++fired; };
    Application().SetHint("x|Long one");
    // Shares its long part with the hint before, so OnHint is not fired: three calls, two firings.
    Application().SetHint("y|Long one");
    Application().SetHint("Other");
    Application().OnHint = nullptr;
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(Application().Hint, "Other");
}

TEST(StandardDialogs, ComponentsTakeTheAnswers) {
    ScriptedScope s;
    TSaveDialog save;
    save.Title = "Backup";
    save.DefaultExt = "zip";
    save.Filter = "Zip|*.zip";
    save.FileName = "*.zip";
    s.dialogs->AnswerText("/tmp/backup");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/tmp/backup.zip");
    EXPECT_TRUE(s.dialogs->FileRequests.back().Save);
    // The one queued answer is used up, so the double acts as if the dialog was cancelled.
    EXPECT_FALSE(save.Execute());  // cancelled: nothing changes
    EXPECT_EQ(save.FileName, "/tmp/backup.zip");

    TFolderDialog folder;
    // A folder that does not exist is not handed to the dialog as its starting place, as the
    // recorded call shows.
    folder.Directory = "/no/such/folder";
    s.dialogs->AnswerText("/tmp/");
    ASSERT_TRUE(folder.Execute());
    EXPECT_EQ(folder.Directory, "/tmp");
    EXPECT_EQ(s.dialogs->Calls.back().rfind("FolderDialog Browse For Folder|", 0), 0u);
    EXPECT_EQ(s.dialogs->Calls.back().find("/no/such"), std::string::npos);

    // Without effects, colour, underline and strike-out keep their values.
    TFontDialog font;
    font.Effects = false;
    font.Font.Color = clRed;
    TScriptedDialogs::TAnswer a;
    // Stands in for the user's changes. With effects off, the name and bold come through, while
    // the colour stays clRed and the underline stays off.
    a.Font = [](TFontValue& f) {
        f.Name = "Arial";
        f.Color = clBlue;
        f.Style.Underline = true;
        f.Style.Bold = true;
    };
    s.dialogs->Answers.push_back(a);
    ASSERT_TRUE(font.Execute());
    EXPECT_EQ(font.Font.Name, "Arial");
    EXPECT_TRUE(font.Font.Style.Bold);
    EXPECT_EQ(font.Font.Color, clRed);
    EXPECT_FALSE(font.Font.Style.Underline);

    TColorDialog colour;
    TScriptedDialogs::TAnswer c;
    c.Color = clMoneyGreen;
    s.dialogs->Answers.push_back(c);
    ASSERT_TRUE(colour.Execute());
    EXPECT_EQ(colour.Color, clMoneyGreen);
}

// The real print dialog, accepted as it opens: "All" gives every page, a page
// range its pages, and the printer the caller handed in keeps what was set
// up on it (here its PDF output file), so the job prints where the user chose.
TEST(StandardDialogs, PrintDialogGivesEveryPageForAllAndSetsUpTheCallersPrinter) {
    struct TCase { bool range; int from, to; int wantFrom, wantTo; };
    // In order: whether a range is chosen, the range, and the pages expected. All pages of a
    // document of five must come back as 1 to 5, not as 0 to 0; pages 2 to 3 come back as they
    // are.
    const TCase cases[] = {{false, 0, 0, 1, 5}, {true, 2, 3, 2, 3}};
    uitest::App();
    TQtDialogs qt;
    testsupport::TempDir dir;
    for (const TCase& c : cases) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString file = QString::fromStdString(dir.File("out.pdf"));
        printer.setOutputFileName(file);
        TPrintDialogRequest r;
        r.MinPage = 1;
        r.MaxPage = 5;
        r.FromPage = 1;
        r.ToPage = 5;
        r.PageNumbers = true;
        r.Printer = &printer;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QPrintDialog*>(w); d != nullptr && d->isVisible()) {
                    seen = true;
                    if (c.range) {
                        d->printer()->setPrintRange(QPrinter::PageRange);
                        d->printer()->setFromTo(c.from, c.to);
                    }
                    d->done(QDialog::Accepted);
                    return;
                }
            }
        });
        // Belongs to one pass of the loop, so its end stops the timer before the next dialog
        // opens.
        QTimer guard;  // a dialog that was not found is closed, not waited for
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        guard.start(20000);
        ASSERT_TRUE(qt.PrintDialog(r));
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.FromPage, c.wantFrom);
        EXPECT_EQ(r.ToPage, c.wantTo);
        EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
        EXPECT_EQ(printer.outputFileName(), file);
    }
}
