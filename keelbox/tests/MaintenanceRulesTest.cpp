// The rules of keelbox's commands without the window: backup names, the data
// folder, the grouping of table files and the listing's number form.
#include <gtest/gtest.h>

#include <filesystem>

#include "keelbox/KeelboxPlaces.h"
#include "keelbox/MaintenanceRules.h"
#include "tests/support/TestSupport.h"

namespace keelbox {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFileText;

// The date part is month, day and year with leading zeros, so 7 March 2026 becomes 03072026. The
// number after it is the lowest one from 1 whose name the folder does not hold yet.
TEST(KeelboxBackupName, CountsUpPastEveryTakenNameOfTheDay) {
    TempDir dir;
    const rtl::TDateTime day = rtl::EncodeDate(2026, 3, 7);
    EXPECT_EQ(KeelboxBackupName(dir.Path(), day), dir.Path() + "/data03072026_1.zip");
    WriteFileText(dir.Path() + "/data03072026_1.zip", "x");
    // The folder now ends in a slash, and the result must still hold just one there.
    EXPECT_EQ(KeelboxBackupName(dir.Path() + "/", day), dir.Path() + "/data03072026_2.zip");
    // A dangling link takes its number too; a gap is filled.
    fs::create_symlink(dir.Path() + "/nowhere", dir.Path() + "/data03072026_2.zip");
    // With 1, 2 and 4 taken the answer is 3; counting on from the highest number would give 5.
    WriteFileText(dir.Path() + "/data03072026_4.zip", "x");
    EXPECT_EQ(KeelboxBackupName(dir.Path(), day), dir.Path() + "/data03072026_3.zip");
    // Another day starts again at 1.
    EXPECT_EQ(KeelboxBackupName(dir.Path(), rtl::EncodeDate(2026, 12, 31)), dir.Path() + "/data12312026_1.zip");
}

TEST(ResolveDataFolder, ArgumentThenIniThenTheRegistersFolder) {
    TempDir dir;
    ui::TIniFile ini(dir.Path() + "/keelbox.ini");
    // As typed, case kept, one delimiter appended.
    EXPECT_EQ(ResolveDataFolder({"/Home/Ann/Data"}, ini, "/reg/data/"), "/Home/Ann/Data/");
    EXPECT_EQ(ResolveDataFolder({"/Home/Ann/Data/"}, ini, "/reg/data/"), "/Home/Ann/Data/");
    // The ini has no Data entry until the write below, so this call falls through to the last
    // source, which also gets its missing delimiter.
    EXPECT_EQ(ResolveDataFolder({}, ini, "/reg/data"), "/reg/data/");
    ini.WriteString("General", "Data", "/Srv/Books");
    EXPECT_EQ(ResolveDataFolder({}, ini, "/reg/data/"), "/Srv/Books/");
    // The ini still names /Srv/Books here, which shows that an argument outranks it.
    EXPECT_EQ(ResolveDataFolder({"/x"}, ini, "/reg/data/"), "/x/");
}

TEST(KeelboxIni, PresetInTheProgramFolderReadUntilTheUserWrites) {
    TempDir dir;
    TKeelboxPlaces places;
    places.UserIniFile = dir.Path() + "/user/keelbox.ini";
    places.FallbackIniFile = dir.Path() + "/keelbox.ini";
    WriteFileText(places.FallbackIniFile, "[General]\nData=/preset/data\n");
    // Neither the user's file nor its folder exists yet, so the value can only come from the
    // fallback file.
    EXPECT_EQ(OpenKeelboxIni(places)->ReadString("General", "Data", ""), "/preset/data");
    OpenKeelboxIni(places)->WriteString("General", "Backup", "/b");
    auto ini = OpenKeelboxIni(places);
    // The first write of Backup creates the user's file, and that must not hide the preset's Data,
    // which the user never set.
    EXPECT_EQ(ini->ReadString("General", "Data", ""), "/preset/data");
    EXPECT_EQ(ini->ReadString("General", "Backup", ""), "/b");
    EXPECT_TRUE(fs::exists(places.UserIniFile));
}

TEST(TableFilesIn, WholeTablesOfBareRegularTableFilesOnly) {
    TempDir dir;
    // payee.DAT checks that the extension's case does not matter. The last three must be left out:
    // two have other extensions, and .dat has no table name before the dot.
    for (const char* name : {"payee.idx", "payee.DAT", "payee.blb", "memo.dat", "notes.txt", ".dat", "lock.lck"})
        WriteFileText(dir.Path() + "/" + name, "x");
    // A folder and a link are skipped although both names end in .dat, even when the link leads to
    // a real table file.
    fs::create_directory(dir.Path() + "/sub.dat");
    fs::create_symlink(dir.Path() + "/memo.dat", dir.Path() + "/linked.dat");
    const std::vector<TTableFiles> tables = TableFilesIn(dir.Path());
    ASSERT_EQ(tables.size(), 2u);
    // Tables come back sorted by name, whatever order the directory is read in.
    EXPECT_EQ(tables[0].Table, "memo");
    EXPECT_EQ(tables[1].Table, "payee");
    // Within a table the order is data, index, blob; an alphabetical sort would put payee.blb
    // before payee.idx.
    EXPECT_EQ(tables[1].Files, (std::vector<std::string>{"payee.DAT", "payee.idx", "payee.blb"}));
    EXPECT_TRUE(tables[1].HasDataFile());
    EXPECT_TRUE(TableFilesIn(dir.Path() + "/missing").empty());
}

TEST(GroupedNumber, DigitsInThreesWithBlanksAndNothingForZero) {
    // Groups are counted from the right, so 1234567 splits as 1, 234, 567. The last value does not
    // fit in 32 bits.
    const std::pair<int64_t, const char*> cases[] = {
        {0, ""}, {7, "7"}, {999, "999"}, {1000, "1 000"}, {1234567, "1 234 567"}, {123456789012LL, "123 456 789 012"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(GroupedNumber(value), text) << value;
}

TEST(MaintenanceTexts, AsTheBoxesShowThem) {
    EXPECT_EQ(MissingTablesText("/d/"),
              "The data files in \n\n/d/\n\nare missing.  Reinstall  the program or \r\nRestore the data from a backup "
              "and try again.");
    EXPECT_EQ(CopyFinished("/src", "/d/"), "Finished copying files from \n\n/src\n\n to \n\n/d/");
    EXPECT_EQ(QuotedList({"a.dat", "a.idx", "a.blb"}), "\"a.dat\", \"a.idx\" and \"a.blb\"");
    EXPECT_TRUE(AboutText().starts_with("Keelbox for Penwick\rVersion 3.2.4.0"));
}

}  // namespace
}  // namespace keelbox
