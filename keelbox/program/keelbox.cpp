// keelbox: the data maintenance dialog of the checkbook register.
// Usage: keelbox [data folder] (--version and --help print and exit).
// Needs a display.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/rules/ArchiveDialogs.h"
#include "app/rules/InstallSettings.h"
#include "keelbox/KeelboxPlaces.h"
#include "keelbox/frmMainu.h"
#include "platform/rtl/LocaleFormats.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/ui/ProgramVersion.h"

namespace {

constexpr const char* kUsage =
    "Usage: keelbox [DATA-FOLDER]\n"
    "Backs up, restores, repairs and copies the checkbook register's tables.\n"
    "  DATA-FOLDER  the folder of the register's tables (default: General\\Data of keelbox.ini,\n"
    "               else the register's own data folder)\n"
    "  --version    print the version and exit\n"
    "  --help       print this text and exit\n"
    "PENWICK_HOME moves the data, backup, cache and settings folders under one folder.\n";

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only the first argument is read, here as everywhere: what follows it is left alone.
    if (!args.empty() && args[0] == "--version") {
        std::printf("keelbox %s\n", ui::ProgramVersion().c_str());
        return 0;
    }
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fputs("keelbox: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the dialog needs one.\n", stderr);
        return 1;
    }
    // The user's number, money and date formats, before anything formats text.
    rtl::CaptureUserFormatSettings();
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::Application().Title = "Keelbox";
    QApplication::setApplicationName("Keelbox");
    QApplication::setDesktopFileName("keelbox");
    penwick::BindArchiveDialogs();

    keelbox::TMaintenanceSetup setup;
    bool ready = ui::Guard([&setup, &args] {
        // Only the first argument is read.
        setup.Places = keelbox::CurrentKeelboxPlaces(args.empty() ? args : std::vector<std::string>{args[0]});
        penwick::TInstallSettings install = penwick::CurrentInstallSettings();
        setup.TablePassword = install.Load().TablePassword;
        setup.InstallFile = install.FileUsed();
    });
    if (!ready) return 1;
    keelbox::TfrmMain frmMain(std::move(setup));
    if (!ui::Guard([&frmMain] { frmMain.FormCreate(); })) return 1;
    ui::Application().Run(&frmMain);
    return 0;
}
