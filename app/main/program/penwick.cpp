// penwick: the checkbook register. Usage: penwick [data folder] [-r]
// (--version and --help print and exit). Needs a display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main/frmMainu.h"
#include "app/output/QRStandardPreview.h"
#include "platform/rtl/LocaleFormats.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/ui/ProgramVersion.h"

namespace {

// Answers a lone --version or --help as plain text, refuses to start without a display, then sets
// up the application object before the main window. The arguments go to the window unparsed;
// FormCreate does the start, and its outcome decides whether the event loop runs.
constexpr const char* kUsage =
    "Usage: penwick [DATA-FOLDER] [-r]\n"
    "The checkbook register.\n"
    "  DATA-FOLDER  the folder of the register's tables (default: the data folder of the settings)\n"
    "  -r           repair every table before the register opens\n"
    "  --version    print the version and exit\n"
    "  --help       print this text and exit\n"
    "PENWICK_HOME moves the data, backup, cache and settings folders under one folder.\n";

// An empty variable counts as unset. Naming a Qt platform is enough, so QT_QPA_PLATFORM=offscreen
// passes with no display server.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && *platform;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("penwick %s\n", ui::ProgramVersion().c_str());
        return 0;
    }
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Checked before the application object exists, because Qt aborts the process when it cannot
    // connect to a display.
    if (!HasDisplay()) {
        std::fputs("penwick: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the register needs one.\n",
                   stderr);
        return 1;
    }
    // The user's number, money and date formats, before anything formats text.
    rtl::CaptureUserFormatSettings();
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::ApplySlateStyle();
    // Checks and reports show their pages in the program's preview window.
    penwick::RegisterStandardPreview();
    ui::Application().Title = "Penwick";
    QApplication::setApplicationName("Penwick");
    QApplication::setDesktopFileName("penwick");

    penwick::TMainOptions options;
    options.Arguments = args;
    // Declared after app, so it is destroyed first; widgets must not outlive the QApplication.
    penwick::TfrmMain frmMain(std::move(options));
    frmMain.FormCreate();
    // Tested before Terminated(), since a failed start also terminates the application and would
    // otherwise exit with 0. A cancelled login exits with 0 below.
    if (frmMain.StartFailed()) return 1;
    if (ui::Application().Terminated()) return 0;
    ui::Application().Run(&frmMain);
    return 0;
}
