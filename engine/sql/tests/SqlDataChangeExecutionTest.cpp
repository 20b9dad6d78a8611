// INSERT, UPDATE and DELETE execution: what a failure half-way leaves, the
// commit interval, joined changes, and the transaction statements.
#include <algorithm>

#include "engine/core/engine/EngineErrors.h"
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

using Strings = std::vector<std::string>;

// Gives each test two small tables to change: items, keyed on id, and incoming, which has no key
// and whose rows are fed into items or into a table like it. The tests run SQL text, read the
// tables back as strings and ask folder whether a transaction is still open, so both the data and
// the transaction state after a statement are pinned down.
class DataChangeExecution : public TSqlExecutionTest {
protected:
    DataChangeExecution() {
        Run("CREATE TABLE items (id INTEGER, label VARCHAR(10), PRIMARY KEY (id))");
        Run("CREATE TABLE incoming (id INTEGER, label VARCHAR(10))");
        // The ids matter to the tests below: 1 to 4 times 10 give 10, 20, 30 and 40, so an
        // existing 30 stops such an update at its third record. Many expected counts and lists
        // also rest on these five rows.
        for (int id : {1, 2, 3, 4, 30}) Run("INSERT INTO items VALUES (" + std::to_string(id) + ", 'old')");
        // The third incoming row repeats a key of items.
        for (int id : {6, 7, 3, 8}) Run("INSERT INTO incoming VALUES (" + std::to_string(id) + ", 'new')");
    }
    // Sorted by key, so the expected lists do not depend on the order in which records were stored
    // or changed.
    Strings Ids() { return Rows("SELECT id FROM items ORDER BY id"); }
};

// A failing statement loses what it wrote since its last commit. With incoming read as 6, 7, 3, 8
// the insert fails at 3: without an interval 6 and 7 go as well, with an interval of 1 both are
// already committed and stay. Row 8 is not reached in either case.
TEST_F(DataChangeExecution, AKeyViolationHalfWayRollsBackTheOwnTransactionButKeepsCommittedIntervals) {
    struct Case {
        const char* Text;
        Strings After;
    } cases[] = {
        {"INSERT INTO fresh SELECT id, label FROM incoming", {"1", "2", "3", "4", "30"}},
        {"INSERT INTO fresh SELECT id, label FROM incoming COMMIT INTERVAL 1", {"1", "2", "3", "4", "6", "7", "30"}},
        // An interval below one row commits after every row.
        {"INSERT INTO fresh SELECT id, label FROM incoming COMMIT INTERVAL 0", {"1", "2", "3", "4", "6", "7", "30"}},
        // 1 -> 10 and 2 -> 20 go through, 3 -> 30 meets the existing 30.
        {"UPDATE fresh SET id = id * 10", {"1", "2", "3", "4", "30"}},
        {"UPDATE fresh SET id = id * 10 COMMIT INTERVAL 2", {"3", "4", "10", "20", "30"}},
        {"UPDATE fresh SET id = id * 10 COMMIT INTERVAL 1", {"3", "4", "10", "20", "30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // A new table each time, so that its records are walked in the order written.
        Run("CREATE TABLE fresh (id INTEGER, label VARCHAR(10), PRIMARY KEY (id))");
        // The rows go in by ascending id, so the update meets 1, 2 and 3 in that order. An
        // interval of 2 has then committed 10 and 20 together before 3 fails, which is why it ends
        // like an interval of 1.
        for (int id : {1, 2, 3, 4, 30}) Run("INSERT INTO fresh VALUES (" + std::to_string(id) + ", 'old')");
        auto failure = RunFailure(c.Text);
        // This has to be an ASSERT, since the next line reads through the optional and needs a
        // value in it.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, 9729);
        EXPECT_EQ(Rows("SELECT id FROM fresh ORDER BY id"), c.After);
        // The statement opened this transaction itself, so it must also close it on failure.
        EXPECT_FALSE(folder->InTransaction());
        Run("DROP TABLE fresh");
    }
}

TEST_F(DataChangeExecution, AStatementInsideATransactionLeavesItOpenAndARollbackUndoesIt) {
    Run("START TRANSACTION");
    EXPECT_EQ(Affected("DELETE FROM items WHERE id > 2"), 3);
    EXPECT_EQ(Affected("UPDATE items SET label = 'x' WHERE id = 1"), 1);
    // Neither statement may commit the caller's transaction: the rollback has to bring back three
    // deleted records (3, 4 and 30) and one label.
    EXPECT_TRUE(folder->InTransaction());
    Run("ROLLBACK");
    EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4", "30"}));
    EXPECT_EQ(Rows("SELECT label FROM items WHERE id = 1"), (Strings{"old"}));
    Run("START TRANSACTION");
    Run("DELETE FROM items WHERE id = 30");
    Run("COMMIT");
    EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4"}));
    // The COMMIT above ended the transaction, so neither statement has anything left to end and
    // both must be refused.
    for (const char* text : {"COMMIT", "ROLLBACK"}) {
        auto failure = RunFailure(text);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, 11950);
        EXPECT_NE(failure->Message.find("No transaction in progress for "), std::string::npos) << failure->Message;
    }
    Run("START TRANSACTION");
    auto twice = RunFailure("START TRANSACTION");
    ASSERT_TRUE(twice.has_value());
    EXPECT_NE(twice->Message.find("Transaction already in progress for "), std::string::npos);
    // The refused second start leaves the first transaction open; otherwise this ROLLBACK would
    // fail for want of one.
    Run("ROLLBACK");
}

TEST_F(DataChangeExecution, ResultTablesMadeInsideATransactionNeverCommitIt) {
    // A canned result or an INTO table is a result of its own: making,
    // filling, replacing or dropping it leaves the user's transaction open,
    // whether the result lands in the database's own folder or apart.
    testsupport::TempDir apart;
    // This table exists beforehand with a single column, so INTO copy has to replace a table in
    // both passes, while copied is created by the first pass and replaced by the second.
    Run("CREATE TABLE copy (id INTEGER)");
    const char* texts[] = {"SELECT id FROM items", "SELECT label, COUNT(*) FROM items GROUP BY label",
                           "SELECT id, label INTO copy FROM items", "SELECT id INTO copied FROM items ORDER BY id",
                           "SELECT @@IDENTITY"};
    for (bool privateApart : {false, true}) {
        session->SetPrivateDirectory(privateApart ? apart.Path() : dir.Path());
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(text) + (privateApart ? " (private folder apart)" : ""));
            Run("START TRANSACTION");
            Run("INSERT INTO items VALUES (50, 'new')");
            auto handle = Prepare(text, false);
            // Checked between preparing and executing, so that a commit made by either step can be
            // told apart.
            EXPECT_TRUE(folder->InTransaction());
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(folder->InTransaction());
            // Read while row 50 is still in items. A result that includes it must keep it after
            // the rollback, although items loses it.
            const Strings rows = CursorRows(*result);
            // A commit hidden in the query would show here too, since ROLLBACK fails when no
            // transaction is in progress.
            EXPECT_FALSE(FailureOf([&] { Run("ROLLBACK"); }).has_value());
            EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4", "30"}));
            // The result is still there and unchanged after the rollback.
            EXPECT_EQ(CursorRows(*result), rows);
            // The handle is let go only after the last read through result.
            handle.reset();
            EXPECT_FALSE(folder->InTransaction());
        }
    }
    // The INTO tables stay: they were never part of the transaction.
    EXPECT_EQ(Rows("SELECT id FROM copied ORDER BY id"), (Strings{"1", "2", "3", "4", "30", "50"}));
    // Six, not five: the last run read items inside the transaction, with row 50 in it.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM copy"), (Strings{"6"}));
}

// Records each percentage in the vector passed as clientData and asks for a stop from 50 on. The
// request travels through the abort reference; the return value is true either way.
bool AbortAtHalf(void* clientData, uint16_t percent, bool& abort) {
    static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
    abort = percent >= 50;
    return true;
}

bool NeverAbort(void* clientData, uint16_t percent, bool&) {
    static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
    return true;
}

TEST_F(DataChangeExecution, InsertSelectReportsProgressOverTheSelectedRowsAndCanBeStopped) {
    // Rows 6 and 7 come before the key violation at 3; an abort at half way
    // stops after the first of them.
    struct Case {
        const char* Text;
        bool InTransaction;
        Strings After;
    } cases[] = {
        // The statement's own transaction rolls back.
        {"INSERT INTO items SELECT id, label FROM incoming", false, {"1", "2", "3", "4", "30"}},
        {"INSERT INTO items SELECT id, label FROM incoming ORDER BY id DESC", false, {"1", "2", "3", "4", "30"}},
        // An interval keeps what it committed.
        {"INSERT INTO items SELECT id, label FROM incoming COMMIT INTERVAL 1", false, {"1", "2", "3", "4", "6", "30"}},
        // Inside the caller's transaction the row stays, until its rollback.
        {"INSERT INTO items SELECT id, label FROM incoming", true, {"1", "2", "3", "4", "6", "30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + (c.InTransaction ? " (in a transaction)" : ""));
        if (c.InTransaction) Run("START TRANSACTION");
        auto handle = Prepare(c.Text, false);
        std::vector<uint16_t> reports;
        // The callback writes to reports through a bare pointer, so the vector has to live as long
        // as the statement can run.
        handle->SetAbortProgressCallback(&reports, AbortAtHalf);
        TDataCursor* result = nullptr;
        // A stop makes ExecuteQuery return false instead of raising an error, and no report may
        // follow the one that asked for it, so the last is 50.
        EXPECT_FALSE(handle->DataQuery()->ExecuteQuery(result));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 50);
        EXPECT_EQ(folder->InTransaction(), c.InTransaction);
        EXPECT_EQ(Ids(), c.After);
        handle.reset();
        if (c.InTransaction) Run("ROLLBACK");
        // Removes the 6 that the interval case committed. Without this the next case would fail on
        // a duplicate key instead of being stopped by the callback. After the other cases there is
        // no 6 left and nothing is deleted.
        Run("DELETE FROM items WHERE id = 6");
    }
    // Without an abort the reports climb to 100 over the selected rows.
    Run("DELETE FROM incoming WHERE id = 3");
    // With 3 gone, incoming holds 6, 7 and 8, none of them in items, so no key violation ends the
    // insert early.
    auto handle = Prepare("INSERT INTO items SELECT id, label FROM incoming", false);
    std::vector<uint16_t> reports;
    handle->SetAbortProgressCallback(&reports, NeverAbort);
    TDataCursor* result = nullptr;
    EXPECT_TRUE(handle->DataQuery()->ExecuteQuery(result));
    EXPECT_EQ(handle->DataQuery()->RowsAffected(), 3);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4", "6", "7", "8", "30"}));
}

TEST_F(DataChangeExecution, ChangesMeetEachRecordOnceAndJoinedChangesFollowTheJoin) {
    // Every record moves up the index it is walked in; none is changed twice.
    EXPECT_EQ(Affected("UPDATE items SET id = id + 100"), 5);
    // In key order 101 lies beyond all the old ids, so a walk that took it for a record not yet
    // met would turn it into 201.
    EXPECT_EQ(Ids(), (Strings{"101", "102", "103", "104", "130"}));
    Run("CREATE TABLE tags (item INTEGER, tag VARCHAR(10))");
    Run("INSERT INTO tags VALUES (101, 'a')");
    Run("INSERT INTO tags VALUES (101, 'b')");
    Run("INSERT INTO tags VALUES (103, 'c')");
    // Joined: the item is changed once per joined row; the last row's value stays.
    EXPECT_EQ(Affected("UPDATE items SET label = t.tag FROM items INNER JOIN tags t ON items.id = t.item"), 3);
    // Item 101 joins two tags and 103 joins one, which makes three changes on two records; 101 is
    // set to 'a' and then to 'b'.
    EXPECT_EQ(Rows("SELECT id, label FROM items WHERE label <> 'old' ORDER BY id"), (Strings{"101|b", "103|c"}));
    // A joined DELETE deletes each record once.
    EXPECT_EQ(Affected("DELETE FROM items INNER JOIN tags t ON items.id = t.item"), 2);
    // The same join gives three rows again, but the count is of the records removed, 101 and 103.
    EXPECT_EQ(Ids(), (Strings{"102", "104", "130"}));
    // A sub-select of the target itself reads the rows as they were before.
    EXPECT_EQ(Affected("INSERT INTO items SELECT id + 1000, label FROM items"), 3);
    // An insert that also read its own new rows would go on from 1102 to 2102.
    EXPECT_EQ(Ids(), (Strings{"102", "104", "130", "1102", "1104", "1130"}));
    EXPECT_EQ(Affected("DELETE FROM items WHERE id > 1000"), 3);
    // A live sub-select hands over only the rows its WHERE leaves.
    EXPECT_EQ(Affected("INSERT INTO items SELECT id, label FROM incoming WHERE id > 6"), 2);
    EXPECT_EQ(Rows("SELECT id, label FROM items WHERE label = 'new' ORDER BY id"), (Strings{"7|new", "8|new"}));
    EXPECT_EQ(Affected("INSERT INTO items (id) VALUES (5)"), 1);
    EXPECT_EQ(Rows("SELECT id, label FROM items WHERE id = 5"), (Strings{"5|NULL"}));
}

TEST_F(DataChangeExecution, DefinitionStatementsWithIfExistsDoNothingWhenThereIsNothing) {
    Run("DROP TABLE IF EXISTS nothing");
    // The column list differs from that of items. The existing table must be left as it is; a
    // replaced one would be empty, and the count below expects five rows.
    Run("CREATE TABLE IF NOT EXISTS items (x INTEGER)");
    Run("DROP INDEX IF EXISTS items.NoSuchIndex");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM items"), (Strings{"5"}));
    Run("CREATE INDEX ByLabel ON items (label)");
    Run("DROP INDEX items.ByLabel");
    Run("RENAME TABLE incoming TO arrivals");
    EXPECT_FALSE(folder->DataTableExists("incoming", false, false));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM arrivals"), (Strings{"4"}));
    Run("DROP TABLE arrivals");
    EXPECT_FALSE(folder->DataTableExists("arrivals", false, false));
}

// A maintenance statement inside a transaction first commits what the
// transaction wrote; the table stays whole and opens in a fresh session.
TEST_F(DataChangeExecution, EmptyTableInsideATransactionThatWroteTheTableLeavesItWhole) {
    for (bool restricted : {false, true}) {
        SCOPED_TRACE(restricted);
        Run(restricted ? "START TRANSACTION WITH items" : "START TRANSACTION");
        Run("INSERT INTO items VALUES (40, 'new')");
        Run("UPDATE items SET label = 'changed' WHERE id = 1");
        auto failure = RunFailure("EMPTY TABLE items");
        // The streamed operands are evaluated only when the expectation fails, so failure is read
        // only when it holds a value.
        EXPECT_FALSE(failure.has_value()) << failure->Code << " " << failure->Message;
        EXPECT_FALSE(folder->InTransaction());
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM items"), (Strings{"0"}));
        Run("INSERT INTO items VALUES (5, 'after')");
        EXPECT_EQ(Ids(), (Strings{"5"}));
        Run("VERIFY TABLE items");
        {
            // A second session on the same folder must find the one row inserted after the
            // emptying. The block ends the cursor before the first session writes to the table
            // again.
            TDataSession* other = instance.Engine().StartDataSession();
            TDataDirectory& second = other->OpenDataDirectory("Other", dir.Path(), false);
            TDataCursor cursor(second);
            cursor.SetTableName("items");
            cursor.OpenCursor();
            EXPECT_EQ(cursor.RecordCount(), 1);
            cursor.CloseCursor();
        }
        // Puts the five starting rows back, so that the second pass begins like the first.
        Run("DELETE FROM items");
        for (int id : {1, 2, 3, 4, 30}) Run("INSERT INTO items VALUES (" + std::to_string(id) + ", 'old')");
    }
}

TEST_F(DataChangeExecution, RenameOntoAnExistingTableNamesItAndChangesNothing) {
    // The second spelling differs in case only. It must be recognised as the same table, and the
    // error must give the name as the statement wrote it.
    for (const char* target : {"incoming", "INCOMING"}) {
        try {
            Run(std::string("RENAME TABLE items TO ") + target);
            ADD_FAILURE() << "renamed onto " << target;
        } catch (const EQuarryEngineError& e) {
            EXPECT_EQ(e.ErrorCode, QUARRY_TABLEEXISTS);
            EXPECT_EQ(e.ErrorTableName, target);
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4", "30"}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM incoming"), (Strings{"4"}));
}

bool CollectLog(void* clientData, const std::string& line) {
    static_cast<Strings*>(clientData)->push_back(line);
    return true;
}

TEST_F(DataChangeExecution, MaintenanceStatementsHandTheirTableToTheTableOperations) {
    EXPECT_EQ(Affected("OPTIMIZE TABLE items"), 5);
    EXPECT_EQ(Ids(), (Strings{"1", "2", "3", "4", "30"}));
    // Both statements append to this one list, so its first line comes from VERIFY, which runs
    // first.
    Strings log;
    for (const char* text : {"VERIFY TABLE items", "REPAIR TABLE items"}) {
        auto handle = Prepare(text);
        handle->SetLogCallback(&log, CollectLog);
        Execute(*handle);
    }
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("Verification of table"), std::string::npos) << log.front();
    Run("ALTER TABLE items ADD note VARCHAR(20), REDEFINE label VARCHAR(30)");
    Run("UPDATE items SET note = 'kept ' + label WHERE id = 1");
    // Record 1 gets 'kept ' + 'old'; record 2 shows that a column added by ALTER TABLE starts as
    // NULL.
    EXPECT_EQ(Rows("SELECT id, label, note FROM items WHERE id <= 2 ORDER BY id"),
              (Strings{"1|old|kept old", "2|old|NULL"}));
    const std::string file = dir.Path() + "/items.txt";
    EXPECT_EQ(Affected("EXPORT TABLE items TO \"" + file + "\" COLUMNS (id, label)"), 5);
    Run("CREATE TABLE copies (id INTEGER, label VARCHAR(10))");
    EXPECT_EQ(Affected("IMPORT TABLE copies FROM \"" + file + "\" COLUMNS (id, label)"), 5);
    EXPECT_EQ(Rows("SELECT id, label FROM copies ORDER BY id"),
              (Strings{"1|old", "2|old", "3|old", "4|old", "30|old"}));
    EXPECT_EQ(Affected("EMPTY TABLE incoming"), 4);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM incoming"), (Strings{"0"}));
    Run("EMPTY TABLE IF EXISTS nothing");
}

}  // namespace

}  // namespace quarry::sqltest
