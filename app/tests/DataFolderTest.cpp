// The initial data folder: a fresh home gets the ten tables, encrypted with
// the installation's password, sound by the engine's verify; a folder holding
// some of them is refused untouched; a killed set-up is finished or undone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "app/rules/AppSql.h"
#include "app/rules/DataFolder.h"
#include "app/rules/InstallSettings.h"
#include "app/rules/Places.h"
#include "app/rules/SchemaScript.h"
#include "app/rules/SchemaUpgrade.h"
#include "app/tests/AppTestSupport.h"
#include "platform/os/FileSystem.h"

namespace penwick {
namespace {

using apptest::TEngineTest;
using apptest::THomeFolder;

class DataFolderTest : public TEngineTest {
protected:
    THomeFolder home;
    TPlaces places = CurrentPlaces();
};

TEST_F(DataFolderTest, AFreshHomeGetsEncryptedSoundTables) {
    TInstallSettings install("", places.UserInstallFile);
    const TInstallValues values = install.Load();
    ASSERT_TRUE(PrepareDataFolder(*session, places.DataFolder, values.TablePassword));
    EXPECT_EQ(places.DataFolder, home.Path() + "/data/");
    EXPECT_TRUE(InspectDataFolder(places.DataFolder).Complete());
    EXPECT_FALSE(os::FolderExists(places.DataFolder + StagingFolderName));

    // A second session without the password cannot read the tables ...
    OtherSession("Other");
    EXPECT_ANY_THROW(SelectSql(Open(places.DataFolder, "Other"), "SELECT * FROM PayType"));
    // ... one with the installation's password reads and verifies each of them.
    quarry::TQuarryDatabase& db = Open(places.DataFolder);
    for (const char* table : ApplicationTables) {
        SCOPED_TRACE(table);
        EXPECT_NO_THROW(SelectSql(db, std::string("SELECT * FROM ") + SqlName(table)));
        EXPECT_EQ(VerifyFindings(db, table), "");
    }
    const auto rows = SelectSql(db, "SELECT PayType, \"Default\", Cleared FROM PayType ORDER BY PayType");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][0], "Check");
    EXPECT_EQ(*rows[0][1], "1");
    EXPECT_EQ(*rows[1][0], "Void");
    EXPECT_EQ(*rows[1][1], "0");
    EXPECT_EQ(SelectSql(db, "SELECT * FROM \"check\"").size(), 3u);  // the stock check templates

    // A new folder is up to date: the upgrade at start finds nothing to do.
    EXPECT_TRUE(HashedPasswordFits(db));
    db.Close();
    const auto before = testsupport::ReadFileBytes(places.DataFolder + "payee.dat");
    const auto registerBefore = testsupport::ReadFileBytes(places.DataFolder + "register.dat");
    EXPECT_EQ(UpgradeSchema(Open(places.DataFolder)).FailedGroups, std::vector<int>{});
    EXPECT_TRUE(testsupport::ReadFileBytes(places.DataFolder + "payee.dat") == before);
    EXPECT_TRUE(testsupport::ReadFileBytes(places.DataFolder + "register.dat") == registerBefore);

    // A complete folder is left as it is.
    EXPECT_FALSE(PrepareDataFolder(*session, places.DataFolder, values.TablePassword));
}

TEST_F(DataFolderTest, AFolderWithSomeTablesIsRefusedUntouched) {
    ASSERT_TRUE(os::ForceFolders(places.DataFolder));
    quarry::TQuarryDatabase& db = Open(places.DataFolder);
    ExecSql(db, "CREATE TABLE \"user\" (UserID VARCHAR(8), \"User\" VARCHAR(30), Password VARCHAR(30))");
    ExecSql(db, "CREATE TABLE \"file\" (FileID VARCHAR(8), FileName VARCHAR(30))");
    db.Close();
    std::vector<os::TFolderEntry> before;
    os::FileSystem().ListFolder(places.DataFolder, before);

    try {
        PrepareDataFolder(*session, places.DataFolder, "secret");
        FAIL() << "a partial folder was accepted";
    } catch (const rtl::Exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("holds only some of the tables"), std::string::npos) << text;
        EXPECT_NE(text.find("register"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
    std::vector<os::TFolderEntry> after;
    os::FileSystem().ListFolder(places.DataFolder, after);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(InspectDataFolder(places.DataFolder).Present, (std::vector<std::string>{"user", "file"}));

    // A folder left with only an index of a table holds no table, yet the new
    // tables would collide with that file: refused before anything is made.
    testsupport::TempDir other;
    const std::string strayFolder = other.Path() + "/";
    testsupport::WriteFileText(strayFolder + "Register.idx", "left behind");
    testsupport::WriteFileText(strayFolder + "notes.txt", "the user's own");
    try {
        PrepareDataFolder(*session, strayFolder, "secret");
        FAIL() << "a folder with a stray table file was filled";
    } catch (const rtl::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("register.idx"), std::string::npos) << e.what();
    }
    std::vector<os::TFolderEntry> strayAfter;
    os::FileSystem().ListFolder(strayFolder, strayAfter);
    std::vector<std::string> names;
    for (const auto& e : strayAfter) names.push_back(e.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Register.idx", "notes.txt"}));
}

TEST_F(DataFolderTest, AnUnfinishedStagingFolderIsUndoneAndAFinishedOneMovedIn) {
    const std::string staging = places.DataFolder + StagingFolderName + "/";
    // Killed while making the tables: no marker, so the staged files go.
    ASSERT_TRUE(os::ForceFolders(staging));
    testsupport::WriteFileText(staging + "user.dat", "half made");
    ASSERT_TRUE(PrepareDataFolder(*session, places.DataFolder, "pw1"));
    EXPECT_TRUE(InspectDataFolder(places.DataFolder).Complete());
    EXPECT_FALSE(os::FolderExists(staging));

    // Killed while moving a complete set: the next start moves the rest.
    testsupport::TempDir other;
    const std::string otherData = other.Path() + "/data/";
    ASSERT_TRUE(PrepareDataFolder(*session, otherData, "pw1"));
    const std::string staging2 = otherData + StagingFolderName + "/";
    ASSERT_TRUE(os::ForceFolders(staging2));
    for (const char* table : {"memo", "lookup"}) {
        for (const char* ext : {".dat", ".idx"}) {
            const std::string name = std::string(table) + ext;
            if (os::FileExists(otherData + name)) {
                ASSERT_TRUE(os::FileSystem().Rename(otherData + name, staging2 + name, false));
            }
        }
    }
    testsupport::WriteFileText(staging2 + "complete", "");
    EXPECT_FALSE(InspectDataFolder(otherData).Complete());
    EXPECT_FALSE(PrepareDataFolder(*session, otherData, "pw1"));
    EXPECT_TRUE(InspectDataFolder(otherData).Complete());
    EXPECT_FALSE(os::FolderExists(staging2));
    EXPECT_EQ(VerifyFindings(Open(otherData), "memo"), "");
}

}  // namespace
}  // namespace penwick
