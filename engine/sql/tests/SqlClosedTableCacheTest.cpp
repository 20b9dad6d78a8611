// A closed table keeps its cached blocks for its next open only while its
// files are unchanged: a change by another session or another process, and a
// table dropped and made anew under the same name, are seen by the next
// statement, never hidden behind the blocks kept from before.
#include <cstdlib>
#include <functional>

#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

const char* const SelectAll = "SELECT id, name, balance FROM accounts ORDER BY id";

class ClosedTableCache : public TSqlExecutionTest {
protected:
    ClosedTableCache() {
        Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, PRIMARY KEY (id))");
        for (int i = 1; i <= 40; ++i)
            Run("INSERT INTO accounts VALUES (" + std::to_string(i) + ", 'name " + std::to_string(i) + "', " +
                std::to_string(i * 10) + ")");
    }

    // A second session of this process on the same folder.
    void InOtherSession(const std::function<void(TDataDirectory&)>& work) {
        TDataSession* other = instance.Engine().StartDataSession();
        other->SetLockRetries(50);
        other->SetLockWait(5);
        other->SetPrivateDirectory(dir.Path());
        work(other->OpenDataDirectory("Other", dir.Path(), false));
    }
};

void RunIn(TDataDirectory& folder, const std::string& text) {
    TSqlQueryStatement handle(folder);
    handle.PrepareStatement(text);
    TDataCursor* result = nullptr;
    std::string plan;
    handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
}

// The child of the two-process case: changes one row in place.
TEST(TClosedTableCacheChild, DISABLED_ChangeOneBalance) {
    if (Env("CACHE_CHILD_FOLDER").empty()) GTEST_SKIP();
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetLockRetries(50);
    session->SetLockWait(5);
    session->SetPrivateDirectory(Env("CACHE_CHILD_FOLDER"));
    TDataDirectory& folder = session->OpenDataDirectory("Child", Env("CACHE_CHILD_FOLDER"), false);
    RunIn(folder, "UPDATE accounts SET balance = 7777 WHERE id = 7");
}

TEST_F(ClosedTableCache, UnchangedTableIsServedFromTheKeptBlocksWithTheSameRows) {
    const std::vector<std::string> first = Rows(SelectAll);
    ASSERT_EQ(first.size(), 40u);
    ASSERT_EQ(folder->KeptTableCount(), 1u);
    // The kept blocks serve the next open: it must see exactly what a fresh one does.
    const std::vector<std::string> again = Rows(SelectAll);
    EXPECT_EQ(again, first);
    EXPECT_EQ(Rows("SELECT name FROM accounts WHERE id = 12"), std::vector<std::string>{"name 12"});
}

TEST_F(ClosedTableCache, ChangeByAnotherSessionOrProcessIsSeen) {
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        std::string Expected;
    };
    const TCase cases[] = {
        {"another session",
         [&] { InOtherSession([](TDataDirectory& other) { RunIn(other, "UPDATE accounts SET balance = 5555 WHERE id = 7"); }); },
         "7|name 7|5555.0000"},
        {"another process",
         [&] {
             testsupport::TChildProcess child;
             ASSERT_TRUE(child.Start("TClosedTableCacheChild.DISABLED_ChangeOneBalance",
                                     {{"CACHE_CHILD_FOLDER", dir.Path()}}));
             ASSERT_EQ(child.Wait(60), 0) << child.Output();
         },
         "7|name 7|7777.0000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Warm: the table's blocks, row 7's among them, are kept after the statement.
        ASSERT_EQ(Rows(SelectAll).size(), 40u);
        ASSERT_EQ(folder->KeptTableCount(), 1u);
        c.Change();
        EXPECT_EQ(Rows("SELECT id, name, balance FROM accounts WHERE id = 7"), std::vector<std::string>{c.Expected});
        EXPECT_EQ(Rows(SelectAll)[6], c.Expected);
    }
}

TEST_F(ClosedTableCache, TableMadeAnewUnderTheSameNameIsReadFresh) {
    ASSERT_EQ(Rows(SelectAll).size(), 40u);
    ASSERT_EQ(folder->KeptTableCount(), 1u);
    // Dropped and made again, with other columns and rows, by a session whose
    // database knows nothing of the blocks kept here.
    InOtherSession([](TDataDirectory& other) {
        RunIn(other, "DROP TABLE accounts");
        RunIn(other, "CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, extra INTEGER, "
                     "PRIMARY KEY (id))");
        RunIn(other, "INSERT INTO accounts VALUES (3, 'new three', 1, 9)");
    });
    EXPECT_EQ(Rows(SelectAll), std::vector<std::string>{"3|new three|1.0000"});
    EXPECT_EQ(Rows("SELECT extra FROM accounts"), std::vector<std::string>{"9"});

    // Restructured in place: the new column is seen, the rows keep their values.
    ASSERT_EQ(folder->KeptTableCount(), 1u);
    InOtherSession([](TDataDirectory& other) { RunIn(other, "ALTER TABLE accounts ADD COLUMN more INTEGER"); });
    EXPECT_EQ(Rows("SELECT id, extra, more FROM accounts"), std::vector<std::string>{"3|9|NULL"});
}

TEST_F(ClosedTableCache, TableDroppedHereIsNotKept) {
    ASSERT_EQ(Rows(SelectAll).size(), 40u);
    ASSERT_EQ(folder->KeptTableCount(), 1u);
    Run("DROP TABLE accounts");
    EXPECT_EQ(folder->KeptTableCount(), 0u);
    Run("CREATE TABLE accounts (id INTEGER, name VARCHAR(30), balance MONEY, PRIMARY KEY (id))");
    EXPECT_TRUE(Rows(SelectAll).empty());
}

}  // namespace

}  // namespace quarry::sqltest
