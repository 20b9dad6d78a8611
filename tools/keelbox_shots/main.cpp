// keelbox_shots <folder>: builds a scratch register folder and writes the
// maintenance dialog as PNG files into the folder (at rest, during a command
// with its progress, and the archive listing it keeps out of sight after a
// backup), so that a person can look at them. Runs on the display it is given
// (for example under Xvfb), else on the offscreen platform.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QProgressBar>
#include <QTreeWidget>

#include "app/rules/DataBackup.h"
#include "app/rules/DataFolder.h"
#include "app/rules/Places.h"
#include "engine/components/QuarryEngine.h"
#include "engine/components/QuarrySession.h"
#include "keelbox/MaintenanceRules.h"
#include "keelbox/frmMainu.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuardedApplication.h"

namespace {

void Save(QWidget& widget, const std::string& file) {
    widget.show();
    QApplication::processEvents();
    widget.grab().save(QString::fromStdString(file));
    std::printf("%s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: keelbox_shots <folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    std::filesystem::create_directories(out);
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "keelbox-shots-home";
    std::filesystem::remove_all(home);
    setenv("PENWICK_HOME", home.c_str(), 1);
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Initialize();
    ui::Application().Title = "Keelbox";
    const penwick::TPlaces places = penwick::CurrentPlaces();
    std::filesystem::create_directories(places.PrivateFolder);
    const std::string password = "shots table password";
    penwick::PrepareDataFolder(*quarry::DefaultSession(), places.DataFolder, password);
    {
        keelbox::TMaintenanceSetup setup;
        setup.Places.AppFolder = home.string() + "/app/";
        setup.Places.DataFolder = places.DataFolder;
        setup.Places.BackupFolder = places.BackupFolder;
        setup.Places.PrivateFolder = places.PrivateFolder;
        setup.Places.UserIniFile = places.ConfigFolder + "keelbox.ini";
        setup.TablePassword = password;
        setup.RegisterProgram = "keelbox-shots-no-such-program";
        keelbox::TfrmMain form(setup);
        form.FormCreate();
        Save(form, out + "/keelbox-dialog.png");
        form.ProgressBar1->setValue(60);
        Save(form, out + "/keelbox-progress.png");
        form.ProgressBar1->setValue(0);

        std::filesystem::create_directories(places.BackupFolder);
        const std::string archive = keelbox::KeelboxBackupName(places.BackupFolder, rtl::Date());
        penwick::WriteBackup(places.DataFolder, archive);
        form.Archiver.FileName = archive;
        form.RefreshArchiveList();
        form.ListView->setParent(nullptr);
        form.ListView->resize(800, 280);
        form.ListView->setWindowTitle("Archive listing");
        Save(*form.ListView, out + "/keelbox-listing.png");
        form.ListView->hide();
    }
    quarry::FinalizeQuarryComponents();
    std::filesystem::remove_all(home);
    return 0;
}
