// The start-up upgrade on a data folder of an older release: values kept,
// columns renamed and widened, a second start changing nothing; a password
// column that could not be widened keeps hashes out.
#include <gtest/gtest.h>

#include <map>

#include "app/rules/AppSql.h"
#include "app/rules/SchemaUpgrade.h"
#include "app/tests/AppTestSupport.h"
#include "platform/os/FileSystem.h"

namespace penwick {
namespace {

// The older layout: Tag and Memo2-Memo4, a 30-character password, narrower
// payee and memo names, no FileID, Balance, Payee2-4, Tax or notes.
constexpr const char* kOlderFolder = R"sql(
CREATE TABLE "user" (UserID VARCHAR(8), "User" VARCHAR(30), Password VARCHAR(30), PRIMARY KEY (UserID));
CREATE TABLE "file" (FileID VARCHAR(8), FileName VARCHAR(30), FileDate DATE, BeginBal MONEY, UserID VARCHAR(8),
                     PRIMARY KEY (FileID));
CREATE TABLE "register" (RegisterID VARCHAR(8), FileID VARCHAR(8), TransDate DATE, CheckNo INTEGER,
                         ClearDate DATE, PayTypeID VARCHAR(8), PayeeID VARCHAR(8), MemoID VARCHAR(8),
                         Expense BOOL, Amount MONEY, "Print" BOOL, Tag BOOL, PRIMARY KEY (RegisterID));
CREATE TABLE "paytype" (PayTypeID VARCHAR(8), PayType VARCHAR(30), "Default" BOOL, Cleared BOOL,
                        PRIMARY KEY (PayTypeID));
CREATE TABLE "payee" (PayeeID VARCHAR(8), Payee VARCHAR(40), Expense BOOL, PRIMARY KEY (PayeeID));
CREATE TABLE "memo" (MemoID VARCHAR(8), Memo VARCHAR(40), Expense BOOL, Memo2 VARCHAR(50), Memo3 VARCHAR(50),
                     Memo4 VARCHAR(50), PRIMARY KEY (MemoID));
CREATE TABLE "lookup" (LookupID VARCHAR(8), UserID VARCHAR(8), PayeeID VARCHAR(8), MemoID VARCHAR(8),
                       Amount MONEY, PRIMARY KEY (LookupID));
INSERT INTO "user" VALUES ('zaOVc22q', 'anna', 'plain-password');
INSERT INTO "file" VALUES ('zaOVc22r', 'Household', '2014-01-01', 100.25, 'zaOVc22q');
INSERT INTO "register" VALUES ('zaOVc22s', 'zaOVc22r', '2014-01-02', 101, NULL, 'p1', 'e1', 'm1',
                               TRUE, 12.5, FALSE, TRUE);
INSERT INTO "register" VALUES ('zaOVc22t', 'zaOVc22r', '2014-01-03', NULL, NULL, NULL, 'e2', 'm1',
                               FALSE, 40, FALSE, FALSE);
INSERT INTO "payee" VALUES ('e1', 'A payee name that is thirty-nine long..', TRUE);
INSERT INTO "payee" VALUES ('e2', NULL, FALSE);
INSERT INTO "memo" VALUES ('m1', 'Groceries', TRUE, 'first', 'second', 'third');
INSERT INTO "lookup" VALUES ('l1', 'zaOVc22q', 'e1', 'm1', 12.5);
INSERT INTO "lookup" VALUES ('l2', 'zaOVc22q', 'e2', 'm1', 40);
INSERT INTO "lookup" VALUES ('l3', 'zaOVc22q', 'e2', 'm1', 41);
)sql";

std::string Rows(quarry::TQuarryDatabase& db, const std::string& select) {
    std::string out;
    for (const TSqlRow& row : SelectSql(db, select)) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + (row[i] ? *row[i] : "NULL");
        out += "\n";
    }
    return out;
}

// Name and length of every column of a table, in order.
std::string Layout(quarry::TQuarryDatabase& db, const std::string& table) {
    std::vector<TSqlColumn> columns;
    SelectSql(db, "SELECT * FROM " + SqlName(table) + " WHERE FALSE", &columns);
    std::string out;
    for (const TSqlColumn& c : columns) out += c.Name + ":" + std::to_string(c.Length) + " ";
    return out;
}

// The bytes of every table file of the folder, by name.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
    std::vector<os::TFolderEntry> entries;
    os::FileSystem().ListFolder(folder, entries);
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : entries)
        if (e.Stat.Kind == os::TFileKind::Regular && e.Name.find(".lck") == std::string::npos)
            files[e.Name] = testsupport::ReadFileBytes(folder + "/" + e.Name);
    return files;
}

class SchemaUpgradeTest : public apptest::TEngineTest {
protected:
    testsupport::TempDir data;
};

TEST_F(SchemaUpgradeTest, AnOlderFolderIsBroughtUpToDateAndASecondStartChangesNothing) {
    quarry::TQuarryDatabase& db = Open(data.Path());
    ExecSqlScript(db, kOlderFolder);
    EXPECT_FALSE(HashedPasswordFits(db));

    const TUpgradeResult first = UpgradeSchema(db);
    EXPECT_EQ(first.FailedGroups, (std::vector<int>{}));

    EXPECT_EQ(Rows(db, "SELECT RegisterID, \"Select\", Tax, Note1 FROM Register ORDER BY RegisterID"),
              "zaOVc22s|1|NULL|NULL\nzaOVc22t|0|NULL|NULL\n");
    EXPECT_EQ(Rows(db, "SELECT Memo, Description1, Description2, Description3 FROM Memo"),
              "Groceries|first|second|third\n");
    EXPECT_EQ(Rows(db, "SELECT Payee, Payee2 FROM Payee WHERE PayeeID = 'e1'"),
              "A payee name that is thirty-nine long..|NULL\n");
    EXPECT_EQ(Rows(db, "SELECT \"User\", Password, FileID FROM \"user\""), "anna|plain-password|NULL\n");
    EXPECT_EQ(Rows(db, "SELECT FileName, BeginBal, Balance FROM \"file\""), "Household|100.2500|NULL\n");
    // The payee without a name loses its look-up rows and stays itself.
    EXPECT_EQ(Rows(db, "SELECT LookupID FROM Lookup ORDER BY LookupID"), "l1\n");
    EXPECT_EQ(Rows(db, "SELECT PayeeID FROM Payee ORDER BY PayeeID"), "e1\ne2\n");

    EXPECT_EQ(ColumnLength(db, "payee", "Payee"), 100);
    EXPECT_EQ(ColumnLength(db, "memo", "Memo"), 100);
    EXPECT_EQ(ColumnLength(db, "user", "Password"), HashedPasswordWidth);
    EXPECT_TRUE(HashedPasswordFits(db));
    EXPECT_EQ(ColumnLength(db, "memo", "Memo2"), 0);
    EXPECT_EQ(ColumnLength(db, "register", "Tag"), 0);
    const std::string registerLayout = Layout(db, "register");
    for (const char* column : {"Select:", "Tax:", "Note1:50", "Note2:50", "Note3:50"})
        EXPECT_NE(registerLayout.find(column), std::string::npos) << column << " in " << registerLayout;

    std::map<std::string, std::string> layouts;
    for (const char* table : {"user", "file", "register", "paytype", "payee", "memo", "lookup"})
        layouts[table] = Layout(db, table);
    db.Close();
    const auto bytes = FolderBytes(data.Path());

    quarry::TQuarryDatabase& again = Open(data.Path());
    EXPECT_EQ(UpgradeSchema(again).FailedGroups, (std::vector<int>{}));
    for (const auto& [table, layout] : layouts) EXPECT_EQ(Layout(again, table), layout) << table;
    again.Close();
    const auto after = FolderBytes(data.Path());
    for (const auto& [name, content] : bytes) {
        auto it = after.find(name);
        ASSERT_NE(it, after.end()) << name;
        EXPECT_TRUE(it->second == content) << name << " changed at the second start";
    }
    EXPECT_EQ(after.size(), bytes.size());
}

// Missing tables fail their own groups only; a register whose Tax cannot be
// added gets no notes at that start.
TEST_F(SchemaUpgradeTest, EachGroupFailsOnItsOwn) {
    quarry::TQuarryDatabase& db = Open(data.Path());
    ExecSql(db, "CREATE TABLE \"register\" (RegisterID VARCHAR(8), Tag BOOL, Tax INTEGER)");
    ExecSql(db, "CREATE TABLE \"user\" (UserID VARCHAR(8), Password VARCHAR(30))");
    const TUpgradeResult r = UpgradeSchema(db);
    // file, payee, memo and lookup are missing; Tax exists with another type, so
    // ADD IF NOT EXISTS passes and the notes come.
    for (int group : {1, 3, 4, 7, 8, 9})
        EXPECT_NE(std::find(r.FailedGroups.begin(), r.FailedGroups.end(), group), r.FailedGroups.end()) << group;
    for (int group : {2, 5, 6, 10})
        EXPECT_EQ(std::find(r.FailedGroups.begin(), r.FailedGroups.end(), group), r.FailedGroups.end()) << group;
    EXPECT_EQ(ColumnLength(db, "user", "Password"), HashedPasswordWidth);
    EXPECT_NE(Layout(db, "register").find("Select:"), std::string::npos);
}

TEST_F(SchemaUpgradeTest, AFailingTaxSkipsTheNotes) {
    quarry::TQuarryDatabase& db = Open(data.Path());
    ExecSql(db, "CREATE TABLE \"register\" (RegisterID VARCHAR(8), Note1 VARCHAR(50))");
    // Note1 is there but Tax is not: make the add of Tax fail by locking the table.
    auto holder = HoldExclusively(db, "register");
    OtherSession("Other");
    quarry::TQuarryDatabase& otherDb = Open(data.Path(), "Other");
    const TUpgradeResult r = UpgradeSchema(otherDb);
    EXPECT_NE(std::find(r.FailedGroups.begin(), r.FailedGroups.end(), 6), r.FailedGroups.end());
    holder.reset();
    const std::string layout = Layout(db, "register");
    EXPECT_EQ(layout.find("Tax:"), std::string::npos) << layout;
    EXPECT_EQ(layout.find("Note2:"), std::string::npos) << layout;
}

// While user.Password cannot be widened (another program holds the table), it
// stays 30 wide and no hashed password may be written into it.
TEST_F(SchemaUpgradeTest, APasswordColumnLeftNarrowKeepsHashesOut) {
    quarry::TQuarryDatabase& db = Open(data.Path());
    ExecSql(db, "CREATE TABLE \"user\" (UserID VARCHAR(8), \"User\" VARCHAR(30), Password VARCHAR(30))");
    ExecSql(db, "INSERT INTO \"user\" VALUES ('u1', 'anna', 'plain')");
    auto holder = HoldExclusively(db, "user");
    OtherSession("Other");
    quarry::TQuarryDatabase& other = Open(data.Path(), "Other");
    const TUpgradeResult r = UpgradeSchema(other);
    EXPECT_NE(std::find(r.FailedGroups.begin(), r.FailedGroups.end(), 10), r.FailedGroups.end());
    EXPECT_FALSE(HashedPasswordFits(other));
    holder.reset();
    EXPECT_EQ(ColumnLength(db, "user", "Password"), 30);
    EXPECT_FALSE(HashedPasswordFits(db));
    UpgradeSchema(db);  // the next start widens it
    EXPECT_TRUE(HashedPasswordFits(db));
    EXPECT_EQ(Rows(db, "SELECT Password FROM \"user\""), "plain\n");
}

}  // namespace
}  // namespace penwick
