/*
 * Expands the masks into a flat list of files first, then copies them one by one into the target
 * folder. Each copy is written under a temporary name and renamed onto its target at the end. A
 * file that fails is noted in the result and the loop goes on with the next; Cancel is what ends
 * it early.
 */
#include "platform/ui/ShellCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include "platform/os/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace ui {

bool ShellCopyFiles(QWidget* owner, const std::string& source, const std::string& dest, bool renameOnCollision,
                    bool confirm) {
    // Several sources may be given separated by ";".
    QStringList files;
    for (const QString& one : QString::fromStdString(source).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QFileInfo info(one);
        const QString mask = info.fileName().isEmpty() ? QStringLiteral("*") : info.fileName();
        for (const QString& name : info.dir().entryList({mask}, QDir::Files | QDir::Hidden, QDir::Name)) {
            files << info.dir().filePath(name);
        }
    }
    const QDir target(QString::fromStdString(dest));
    // The null QString leaves out the cancel button.
    QProgressDialog progress(QStringLiteral("Copying..."), QString(), 0, static_cast<int>(files.size()), owner);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    bool all = true, yesToAll = false;
    int done = 0;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        progress.setLabelText(name);
        // Counts files begun: with three files the bar shows 0, 1 and 2, and the call after the
        // loop brings it to 3.
        progress.setValue(done++);
        Application().ProcessMessages();
        QString to = target.filePath(name);
        if (QFileInfo::exists(to)) {
            // Renaming goes before confirm, so no question is asked then; with neither flag the
            // target is replaced without asking.
            if (renameOnCollision) {
                to = target.filePath(QStringLiteral("Copy of ") + name);
            } else if (confirm && !yesToAll) {
                TModalResult r = MessageDlg("Replace \"" + to.toStdString() + "\"?", mtConfirmation,
                                            mbYes | mbNo | mbYesToAll | mbCancel);
                // Files copied before this point stay in the target folder.
                if (r == mrCancel) return false;
                if (r == mrNo) continue;  // skipped by the user's choice, not aborted
                if (r == mrYesToAll) yesToAll = true;
            }
        }
        const QString temporary = to + QStringLiteral(".copying");
        // QFile::copy refuses to overwrite, so a leftover from an interrupted run would make the
        // copy fail.
        QFile::remove(temporary);
        if (!QFile::copy(file, temporary)) {
            QFile::remove(temporary);
            all = false;
            continue;
        }
        // The copy takes the target's place in one step: until then the
        // target keeps its old content, and a failed rename leaves it so.
        if (!os::FileSystem().Rename(temporary.toStdString(), to.toStdString(), true)) {
            QFile::remove(temporary);
            all = false;
        }
    }
    progress.setValue(static_cast<int>(files.size()));
    return all;
}

}  // namespace ui
