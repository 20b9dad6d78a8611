// The about box and the progress window: the texts the callers give, the
// version of this build, and both windows freeing themselves when closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/forms/frmAboutu.h"
#include "app/forms/frmProgressu.h"
#include "app/tests/DialogTestSupport.h"
#include "platform/ui/ProgramVersion.h"

namespace penwick {
namespace {

// Opens both windows and reads what their labels show. The about box blocks its caller until it is
// closed, so a timer queued beforehand reads and closes it from inside; the progress window does
// not block and is driven directly. In both tests a QPointer, which turns null when its object is
// deleted, shows whether the window freed itself.
TEST(AboutProgressTest, TheAboutBoxNamesTheBuildAndTheDataFolderAndFreesItself) {
    uitest::App();
    QPointer<TfrmAbout> shown;
    std::string version, folder;
    // Has to be queued before ShowAbout, which returns only after the click. The texts are copied
    // into strings here because the labels are deleted along with the box.
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
        if (!shown) return;
        version = shown->lblVersion->text().toStdString();
        folder = shown->lblData->text().toStdString();
        QTest::mouseClick(shown->btnClose, Qt::LeftButton);
    });
    apptest::TModalLimit limit;
    ShowAbout(nullptr, "/home/ann/.local/share/penwick/data/");
    ASSERT_FALSE(shown.isNull()) << "the box was not shown";
    EXPECT_EQ(version, "Version " + ui::ProgramVersion() + " 64-bit");
    EXPECT_EQ(folder, "Data: /home/ann/.local/share/penwick/data/");
    // A deferred delete waits for an event loop, and none runs in the test body, so it is sent by
    // hand. The assertion above needs the box still alive at that point; only after this line may
    // the pointer be null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull()) << "closed and freed";
}

TEST(AboutProgressTest, TheProgressWindowShowsItsStepsWithoutAModalLoopAndFreesItself) {
    uitest::App();
    QPointer<TfrmProgress> progress = new TfrmProgress;
    progress->show();
    EXPECT_FALSE(progress->isModal());
    EXPECT_TRUE(progress->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(progress->windowTitle().isEmpty());
    for (const auto& [status, position, shownPosition] :
         std::vector<std::tuple<std::string, int, int>>{{"Saving 10%", 10, 10}, {"Saving 100%", 130, 100}}) {
        // The second pair goes past the end: position 130 must show as 100, while the status text
        // appears as given.
        progress->Advance(status, position);
        EXPECT_EQ(progress->lblStatus->text().toStdString(), status);
        EXPECT_EQ(progress->ProgressBar->value(), shownPosition);
    }
    // The test never deletes the window itself, so Close has to bring about the delete that is
    // sent next.
    progress->Close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(progress.isNull());
}

}  // namespace
}  // namespace penwick
