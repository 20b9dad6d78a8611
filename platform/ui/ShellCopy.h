#pragma once
// Copies the files (not folders) that match the masks of source ("dir/*.dat",
// several separated by ";") into the folder dest. With confirm, an existing
// target asks "Replace "%s"?" with Yes, No, Yes to All and Cancel (Cancel ends
// and counts as aborted); with renameOnCollision the copy is named "Copy of " +
// name instead. A progress window shows the file being copied. True when every
// file was done (a file the user chose not to replace counts as done) and
// nothing was aborted. Main thread only.
#include <string>

class QWidget;

namespace ui {

bool ShellCopyFiles(QWidget* owner, const std::string& source, const std::string& dest, bool renameOnCollision,
                    bool confirm);

}  // namespace ui
