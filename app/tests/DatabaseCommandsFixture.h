#pragma once
// Shared by the tests of the backup, restore and repair commands: a fresh
// register with a user, a file and a number of transactions put in by one
// transaction, scripted dialogs, and ways to look at a data folder and an
// archive from outside.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "app/rules/DataBackup.h"
#include "app/forms/DatabaseCommands.h"
#include "app/tests/RegisterFixture.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick::apptest {

class TDatabaseCommandsTest : public TRegisterTest {
protected:
    TDatabaseCommandsTest() : dialogs(std::make_shared<ui::TScriptedDialogs>()) {
        uitest::App();
        // One key sequence with the fixture's, as the program has.
        SetRecordKeyFolder(places.DataFolder);
        old_ = ui::SetDialogs(dialogs);
        user = AddUser("Ann");
        file = AddFile(user, "Household", "100");
    }
    ~TDatabaseCommandsTest() override {
        ui::SetDialogs(old_);
        SetRecordKeyFolder("");
    }

    // count transactions of the file, in one transaction of the database.
    void AddTransactions(int count, const std::string& prefix = "T") {
        data.PWDB.StartTransaction();
        for (int i = 0; i < count; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%s%07d", prefix.c_str(), i);
            ExecSql(data.PWDB, "INSERT INTO \"register\" (RegisterID, FileID, TransDate, Expense, Amount, \"Print\", "
                               "\"Select\", Tax, Note1) VALUES (" +
                                   SqlQuoted(key) + ", " + SqlQuoted(file) + ", '2026-03-" +
                                   std::to_string(1 + i % 28) + "', " + (i % 3 ? "TRUE" : "FALSE") + ", " +
                                   std::to_string(1 + i % 500) + ".25, FALSE, FALSE, FALSE, 'note " +
                                   std::to_string(i) + "')");
        }
        data.PWDB.Commit();
    }
    int TransactionCount() {
        return std::stoi(*SelectSql(data.PWDB, "SELECT COUNT(*) FROM \"register\"")[0][0]);
    }
    void OpenOnFile() {
        data.OpenTables();
        ASSERT_TRUE(data.tblUser.Locate("UserID", db::Variant(user), {}));
        ASSERT_TRUE(data.tblFile.Locate("FileID", db::Variant(file), {}));
    }

    // Name and bytes of every regular file of the folder.
    static std::map<std::string, std::string> FolderFiles(const std::string& folder) {
        std::map<std::string, std::string> files;
        std::vector<os::TFolderEntry> entries;
        os::FileSystem().ListFolder(folder, entries);
        for (const auto& entry : entries) {
            if (entry.Stat.Kind != os::TFileKind::Regular) continue;
            const auto bytes = testsupport::ReadFileBytes(folder + "/" + entry.Name);
            files[entry.Name] = std::string(bytes.begin(), bytes.end());
        }
        return files;
    }
    static std::set<std::string> TableFiles(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& [name, bytes] : FolderFiles(folder))
            if (IsTableFileName(name)) names.insert(name);
        return names;
    }
    // The names an archive holds, as Python's zipfile reads them.
    static std::set<std::string> ZipNames(const std::string& archive) {
        const auto r = testsupport::RunCommand(
            "python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
            testsupport::ShellQuote(archive));
        std::set<std::string> names;
        size_t start = 0;
        while (start < r.output.size()) {
            size_t end = r.output.find('\n', start);
            if (end == std::string::npos) end = r.output.size();
            if (end > start) names.insert(r.output.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }
    static void Python(const std::string& script) {
        const auto r = testsupport::RunCommand("python3 -c " + testsupport::ShellQuote(script));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    std::string Folder() const { return places.DataFolder.substr(0, places.DataFolder.size() - 1); }

    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::string user, file;

private:
    std::shared_ptr<ui::IDialogs> old_;
};

}  // namespace penwick::apptest
