// Preparation that must leave existing tables whole, keep table paths inside
// the statement's database, refuse definitions that cannot execute, keep
// passwords out of errors and stay near-linear in the statement's size.
#include "engine/sql/tests/SqlStatementFixture.h"

#include <filesystem>

#include "engine/sql/parse/SqlParser.h"

namespace quarry::sqltest {

namespace {

std::vector<std::string> FieldNamesOf(TDataDirectory& folder, const std::string& table) {
    TDataCursor cursor(folder);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> names;
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) names.push_back(cursor.FieldDefinition(pos).FieldName.Get());
    cursor.CloseCursor(false);
    return names;
}

}  // namespace

TEST_F(TSqlStatementTest, SelectIntoReplacesTheTargetOnlyWhenPutInPlace) {
    MakeFixtureTables();
    const std::vector<std::string> before = {"id", "account", "payee"};
    // Prepared and freed: the existing target is whole, nothing is left behind.
    { auto handle = Prepare("SELECT id, name INTO payees FROM accounts"); }
    EXPECT_EQ(FieldNamesOf(*folder, "payees"), before);
    { auto handle = Prepare("SELECT id INTO fresh FROM accounts"); }
    EXPECT_FALSE(folder->DataTableExists("fresh", false, false));
    size_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".dat") ++tables;
    EXPECT_EQ(tables, 2u);  // accounts and payees only
    // A failed preparation after the target was checked leaves it whole too.
    EXPECT_TRUE(PrepareFailure("SELECT id, nothing INTO payees FROM accounts"));
    EXPECT_EQ(FieldNamesOf(*folder, "payees"), before);

    // Put in place, the result takes the target's name and stays.
    {
        auto handle = Prepare("SELECT id, name INTO payees FROM accounts");
        TDataQuery& query = *handle->DataQuery();
        EXPECT_EQ(query.PendingIntoTableName(), "payees");
        EXPECT_NE(handle->ResultTable()->TableName(), "payees");
        EXPECT_EQ(FieldNamesOf(*folder, "payees"), before);
        query.PutResultInPlaceOfIntoTable();
        EXPECT_TRUE(query.PendingIntoTableName().empty());
        EXPECT_EQ(handle->ResultTable()->TableName(), "payees");
        EXPECT_TRUE(handle->ResultTable()->IsOpen());
        query.PutResultInPlaceOfIntoTable();  // once only
    }
    EXPECT_EQ(FieldNamesOf(*folder, "payees"), (std::vector<std::string>{"id", "name"}));

    // A target that cannot be replaced (here it is the query's own source)
    // fails the last step and stays whole.
    {
        auto handle = Prepare("SELECT id INTO accounts FROM accounts");
        auto f = FailureOf([&] { handle->DataQuery()->PutResultInPlaceOfIntoTable(); });
        EXPECT_TRUE(f);
    }
    EXPECT_EQ(FieldNamesOf(*folder, "accounts").size(), 5u);
}

TEST_F(TSqlStatementTest, ARelativeFolderInATableNameBelongsToTheDatabase) {
    namespace fs = std::filesystem;
    const fs::path root = dir.Path();
    fs::create_directories(root / "db");
    fs::create_directories(root / "side");
    fs::create_directories(root / "db" / "down");
    TDataDirectory& db = session->OpenDataDirectory("Inner", (root / "db").string(), false);
    for (const char* text : {"CREATE TABLE [..\\side\\up1] (a INTEGER)", "CREATE TABLE [down/low1] (a INTEGER)"}) {
        SCOPED_TRACE(text);
        TSqlQueryStatement handle(db);
        handle.PrepareStatement(text, 1, 1);
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    }
    EXPECT_TRUE(fs::exists(root / "side" / "up1.dat"));
    EXPECT_TRUE(fs::exists(root / "db" / "down" / "low1.dat"));
    EXPECT_FALSE(fs::exists(fs::current_path() / ".." / "side" / "up1.dat"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "down" / "low1.dat"));
}

TEST_F(TSqlStatementTest, DefinitionsThatCouldNotExecuteAreMendedOrRefused) {
    MakeFixtureTables();
    // A primary key clause after a UNIQUE column is a secondary index and gets a name.
    struct Case {
        const char* Text;
        const char* SecondaryName;
    };
    const Case named[] = {
        {"CREATE TABLE k1 (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))", "b"},
        {"CREATE TABLE k2 (a INTEGER UNIQUE, b INTEGER UNIQUE, PRIMARY KEY (b))", "b_1"},
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepare(c.Text);
        const auto& slots = handle->DataQuery()->IndexDefinitions();
        EXPECT_EQ(slots[0].IndexName.Get(), "a");
        const uint8_t last = handle->DataQuery()->IndexCount();
        EXPECT_EQ(slots[last].IndexName.Get(), c.SecondaryName);
        ASSERT_NO_THROW(Execute(*handle));
    }
    // Refused at preparation, with the element's position.
    struct ErrorCase {
        const char* Text;
        const char* Message;
        int32_t Column;
    };
    const ErrorCase errors[] = {
        {"CREATE TABLE k3 (a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY)",
         "A table can have only one PRIMARY KEY in CREATE TABLE SQL statement", 51},
        {"CREATE TABLE k4 (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))",
         "A table can have only one PRIMARY KEY in CREATE TABLE SQL statement", 52},
        {"ALTER TABLE accounts REDEFINE id name INTEGER", "Duplicate name column not allowed in ALTER TABLE SQL statement",
         31},
        {"ALTER TABLE accounts REDEFINE balance ID MONEY", "Duplicate ID column not allowed in ALTER TABLE SQL statement",
         31},
    };
    for (const ErrorCase& c : errors) {
        SCOPED_TRACE(c.Text);
        auto f = PrepareFailure(c.Text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Code, SqlParseErrorCode);
        EXPECT_EQ(f->Message, c.Message);
        EXPECT_EQ(f->Line, 1);
        EXPECT_EQ(f->Column, c.Column);
    }
    // Renaming a column to its own name (in another case) is no duplicate.
    EXPECT_FALSE(PrepareFailure("ALTER TABLE accounts REDEFINE name NAME VARCHAR(40)"));

    std::string keys;
    for (int i = 0; i < 200; ++i) keys += i ? ",c" : "c";
    auto f = PrepareFailure("CREATE TABLE w (c VARCHAR(5),\n  TEXT INDEX (" + keys + "))");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Line, 2);
    EXPECT_EQ(f->Column, 3);
}

TEST_F(TSqlStatementTest, ASubSelectsPasswordStaysOutOfTheVerifiersError) {
    MakeFixtureTables();
    auto f = PrepareFailure("SELECT id FROM accounts WHERE id IN (SELECT name FROM accounts ENCRYPTED WITH 'secret14')");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Message.find("secret14"), std::string::npos) << f->Message;
    EXPECT_NE(f->Message.find("****"), std::string::npos) << f->Message;
}

TEST_F(TSqlStatementTest, WideAndLongStatementsPrepareQuickly) {
    MakeFixtureTables();
    // 1024 columns of one name get unique names without retrying every suffix.
    std::string columns = "SELECT id";
    for (int i = 1; i < 1024; ++i) columns += ", id";
    auto wide = Prepare(columns + " FROM accounts", false);
    const auto& fields = wide->DataQuery()->ResultFields();
    ASSERT_EQ(fields.size(), 1024u);
    EXPECT_EQ(fields[0]->ResultName, "id");
    EXPECT_EQ(fields[1]->ResultName, "id_1");
    EXPECT_EQ(fields[1023]->ResultName, "id_1023");
    // A long UNION chain: each member's result table gets a free name at once.
    std::string chain = "SELECT id FROM accounts";
    for (size_t i = 1; i < MaxMergeMembers; ++i) chain += " UNION SELECT id FROM accounts";
    auto merged = Prepare(chain);
    EXPECT_EQ(merged->DataQuery()->MergeQueries().size(), MaxMergeMembers - 1);
}

}  // namespace quarry::sqltest
