#pragma once
// Shared by the maintenance dialog's tests: a fresh register folder (the
// register's own fixture) with a user, a register file and a transaction, the
// dialog built on it with scripted boxes, and ways to look at the folder's
// rows and files.
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/rules/AppSql.h"
#include "app/tests/DialogTestSupport.h"
#include "keelbox/frmMainu.h"
#include "tests/support/TestSupport.h"

namespace keelbox::test {

namespace fs = std::filesystem;

class TMaintenanceTest : public penwick::apptest::TDialogTest {
protected:
    TMaintenanceTest() {
        ann = AddUser("Ann");
        annFile = AddFile(ann, "Household", "100");
        AddTransaction(annFile, "2026-03-01", "25.50", true);
        data.Disconnect();
        setup.Places.AppFolder = home.Path() + "/app/";
        setup.Places.DataFolder = places.DataFolder;
        setup.Places.BackupFolder = places.BackupFolder;
        setup.Places.PrivateFolder = places.PrivateFolder;
        setup.Places.UserIniFile = places.ConfigFolder + "keelbox.ini";
        setup.Places.FallbackIniFile = setup.Places.AppFolder + "keelbox.ini";
        setup.TablePassword = install.TablePassword;
        // A name no other process of the machine carries.
        setup.RegisterProgram = "penwick-kbtest-" + std::to_string(getpid());
    }

    TfrmMain& Form() {
        if (!form) {
            form = std::make_unique<TfrmMain>(setup);
            form->FormCreate();
            QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged,
                             [this](int value) { Progress.push_back(value); });
        }
        return *form;
    }

    // The user names of the data folder, by SQL on a connection of its own.
    std::vector<std::string> UserNames(const std::string& folder = "") {
        quarry::TQuarryDatabase& db = Open(folder.empty() ? places.DataFolder : folder);
        std::vector<std::string> names;
        for (const auto& row : penwick::SelectSql(db, "SELECT \"User\" FROM \"user\" ORDER BY \"User\""))
            names.push_back(row[0] ? *row[0] : "");
        db.Close();
        return names;
    }
    void AddUserNow(const std::string& name) {
        data.Connect(places.DataFolder, install.TablePassword, places.PrivateFolder);
        AddUser(name);
        data.Disconnect();
    }

    std::vector<std::string> FilesIn(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The folders beside the data folder: nothing of a restore may stay.
    std::vector<std::string> SideFolders() const {
        std::vector<std::string> names;
        const fs::path data = fs::path(places.DataFolder).parent_path();
        for (const auto& entry : fs::directory_iterator(data.parent_path()))
            if (entry.path().filename().string().starts_with(data.filename().string() + "."))
                names.push_back(entry.path().filename().string());
        return names;
    }
    std::string BackupIni() {
        return ui::TIniFile(setup.Places.UserIniFile).ReadString("General", "Backup", "<none>");
    }
    // A backup made by the dialog into folder; its full name.
    std::string MakeBackup(const std::string& folder) {
        fs::create_directories(folder);
        dialogs->AnswerText(folder);
        Form().btnBackupClick();
        for (const std::string& call : dialogs->Calls)
            if (call.starts_with("FolderDialog ")) FolderStart = call.substr(call.find('|') + 1);
        const std::vector<std::string> boxes = TakeBoxes();
        const std::string prefix = "Finished backing up ";
        if (boxes.empty() || !boxes.back().starts_with(prefix)) return "";
        return boxes.back().substr(prefix.size());
    }

    TMaintenanceSetup setup;
    std::unique_ptr<TfrmMain> form;
    std::string ann, annFile;
    std::vector<int> Progress;
    std::string FolderStart;  // where the last backup's folder dialog opened
};

}  // namespace keelbox::test
