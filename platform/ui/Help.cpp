/*
 * Turns a help file name and a context number into a page on disk and opens it as a local file
 * URL. Opening goes through one replaceable function shared by the whole program; while none is
 * set, the desktop services do it.
 */
#include "platform/ui/Help.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/ui/Dialogs.h"

namespace ui {

namespace {
TUrlOpener& CurrentOpener() {
    static TUrlOpener opener;
    return opener;
}
}  // namespace

std::string HelpFolder(const std::string& helpFile) {
    size_t slash = helpFile.rfind('/');
    size_t dot = helpFile.rfind('.');
    // A dot counts as an extension only after the last slash: "a.b/penwick" becomes
    // "a.b/penwick.help".
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? helpFile.substr(0, dot)
                                                                                                 : helpFile;
    return stem + ".help";
}

std::string HelpPage(const std::string& helpFile, int32_t context) {
    const std::string folder = HelpFolder(helpFile);
    if (helpFile.empty() || !QFileInfo(QString::fromStdString(folder)).isDir()) return "";
    if (context > 0) {
        std::string page = folder + "/" + std::to_string(context) + ".html";
        if (QFileInfo(QString::fromStdString(page)).isFile()) return page;
    }
    // Returned without a check that it exists; only the folder was tested.
    return folder + "/index.html";
}

void ShowHelpContext(const std::string& helpFile, int32_t context) {
    std::string page = HelpPage(helpFile, context);
    if (page.empty()) {
        MessageDlg("The help file " + helpFile + " cannot be opened.", mtError, Btn(mbOK));
        return;
    }
    OpenUrl(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
}

TUrlOpener SetUrlOpener(TUrlOpener opener) {
    // Handing back the previous opener lets a caller restore it afterwards.
    TUrlOpener old = CurrentOpener();
    CurrentOpener() = std::move(opener);
    return old;
}

bool OpenUrl(const std::string& url) {
    if (CurrentOpener()) return CurrentOpener()(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace ui
