// The engine's SQL through a remote session gives what it gives locally: one
// table of steps run on both session kinds, each outcome held against the
// table's and the two kinds against each other. Then what only the remote
// side has: the backup files a client may name, the rights tested before a
// request acts, and a client killed inside its transaction.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/engine/EngineErrors.h"
#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using RemoteSqlParityTest = TRemoteSqlTest;

// The outcomes of steps run one after the other, joined by blanks.
std::string Sequence(const std::vector<std::function<std::string()>>& steps) {
    std::string out;
    // A step finishes before the next one starts, so it sees what the earlier ones changed. The
    // blank is added only once there is text: "affected=0" and then "1" give "affected=0 1". An
    // engine error caught inside a step is just another outcome, and the steps after it still run.
    for (const auto& step : steps) out += (out.empty() ? "" : " ") + step();
    return out;
}

// One row of the parity table: Run acts on whichever side it is handed, and Expected is the text
// that both sides must give.
struct TStep {
    const char* Name;
    std::function<std::string(TSqlSide&)> Run;
    const char* Expected;
};

const std::vector<TStep>& Steps() {
    // The steps form one script on one register table, so their order matters: a later expectation
    // counts on the rows and amounts that earlier steps left. A step added, moved or removed can
    // change the expected texts below it. Being static, the vector is built once and the returned
    // reference stays valid.
    static const std::vector<TStep> steps = {
        {"create", [](TSqlSide& s) {
             return s.Run("CREATE TABLE register (id INTEGER, payee VARCHAR(20), amount INTEGER, memo MEMO, "
                          "PRIMARY KEY (id))");
         }, "affected=0"},
        {"index", [](TSqlSide& s) { return s.Run("CREATE INDEX ByPayee ON register (payee)"); }, "affected=0"},
        {"insert with parameters", [](TSqlSide& s) {
             std::string out;
             const struct { int id; const char* payee; int amount; const char* memo; } rows[] = {
                 {1, "Grocer", -40, "weekly"}, {2, "Salary", 2500, ""}, {3, "Grocer", -35, "bread and milk"},
                 {4, "Rent", -900, "march"}};
             for (const auto& r : rows) {
                 // A fresh TSqlParams for each row, because its methods only append: a reused one
                 // would hold eight values at the second row for four question marks.
                 TSqlParams p;
                 p.Integer(r.id).Text(r.payee).Integer(r.amount).Memo(r.memo);
                 // The blank is added after each outcome, the last one included, which is why the
                 // expected text ends with a blank.
                 out += s.Run("INSERT INTO register (id, payee, amount, memo) VALUES (?, ?, ?, ?)", p) + " ";
             }
             return out;
         }, "affected=1 affected=1 affected=1 affected=1 "},
        {"duplicate key", [](TSqlSide& s) {
             // Id 2 is already taken by Salary, so the primary key refuses the row. The table
             // stays at four rows, which the counts in later steps rely on.
             return s.Run("INSERT INTO register (id, payee, amount) VALUES (2, 'Again', 1)");
         }, "error=9729"},
        {"canned select with a parameter", [](TSqlSide& s) {
             TSqlParams p;
             // With 0 as the limit the three negative amounts qualify, and in ascending order they
             // are -900, -40 and -35.
             p.Integer(0);
             return s.Select("SELECT id, payee, amount, memo FROM register WHERE amount < ? ORDER BY amount", false, p);
         }, "canned count=3 rows=4|Rent|-900|march;1|Grocer|-40|weekly;3|Grocer|-35|bread and milk"},
        {"live select", [](TSqlSide& s) {
             return s.Select("SELECT * FROM register WHERE payee = 'Grocer'", true);
         }, "live count=2 rows=1|Grocer|-40|weekly;3|Grocer|-35|bread and milk"},
        {"live select of some columns", [](TSqlSide& s) {
             return s.Select("SELECT payee, id FROM register WHERE id < 3", true);
         }, "live count=2 rows=Grocer|1;Salary|2"},
        {"live select with a calculated column", [](TSqlSide& s) {
             // The doubled amounts are worked out for ids 1 and 2: -40 gives -80 and 2500 gives
             // 5000.
             return s.Select("SELECT id, amount * 2 AS twice FROM register WHERE id < 3", true);
         }, "live count=2 rows=1|-80;2|5000"},
        {"empty results", [](TSqlSide& s) {
             TSqlParams p;
             // No amount is above 100000, the largest being 2500, so the result has no rows and
             // nothing follows "rows=".
             p.Integer(100000);
             return Sequence({[&] { return s.Select("SELECT id, memo FROM register WHERE amount > ?", false, p); },
                              [&] { return s.Select("SELECT * FROM register WHERE payee = 'Nobody'", true); }});
         }, "canned count=0 rows= live count=0 rows="},
        {"running balance", [](TSqlSide& s) {
             // Grocer has two rows, -40 and -35, which add up to -75; the other payees have one
             // row each.
             return s.Select("SELECT payee, SUM(amount) AS total FROM register GROUP BY payee ORDER BY payee", false);
         }, "canned count=3 rows=Grocer|-75;Rent|-900;Salary|2500"},
        {"written through a live result", [](TSqlSide& s) {
             // The second statement reads the row afresh, so -950 shows that the write reached the
             // table and not just the record buffer of the live result.
             return Sequence({[&] { return s.WriteFirstLive("SELECT * FROM register WHERE id = 4", "amount", -950); },
                              [&] { return s.Select("SELECT payee, amount FROM register WHERE id = 4", false); }});
         }, "written canned count=1 rows=Rent|-950"},
        {"saved result", [](TSqlSide& s) {
             // The saved rows are read back by a local cursor on the side's folder, so for the
             // remote side this shows the table was written where the server keeps Main. The table
             // savedspent stays there, and the step that lists tables has to leave it out.
             return s.SaveSelect("SELECT id, payee FROM register WHERE amount < 0 ORDER BY id", "savedspent");
         }, "saved rows=1|Grocer;3|Grocer;4|Rent"},
        {"update with parameters", [](TSqlSide& s) {
             TSqlParams p;
             // Parameters are matched by position: 5 goes to the subtraction and "Grocer" to the
             // WHERE clause. Both Grocer rows change, from -40 to -45 and from -35 to -40.
             p.Integer(5).Text("Grocer");
             return s.Run("UPDATE register SET amount = amount - ? WHERE payee = ?", p);
         }, "affected=2"},
        {"rolled back by SQL", [](TSqlSide& s) {
             // The DELETE takes the three rows with negative amounts and reports them, and the
             // rollback brings them back. In the last outcome "count=1" is the one row of the
             // result, and "rows=4" is the number it holds.
             return Sequence({[&] { return s.Run("START TRANSACTION"); },
                              [&] { return s.Run("DELETE FROM register WHERE amount < 0"); },
                              [&] { return s.Run("ROLLBACK"); },
                              [&] { return std::to_string(s.Database().InTransaction()); },
                              [&] { return s.Select("SELECT COUNT(*) FROM register", false); }});
         }, "affected=0 affected=3 affected=0 0 canned count=1 rows=4"},
        {"committed by SQL", [](TSqlSide& s) {
             // InTransaction is asked on both sides of the COMMIT and must go from 1 to 0,
             // although the transaction is started and ended by SQL text. Row 4 is gone for good
             // after this, so later steps expect ids 1, 2 and 3.
             return Sequence({[&] { return s.Run("START TRANSACTION WITH register"); },
                              [&] { return std::to_string(s.Database().InTransaction()); },
                              [&] { return s.Run("DELETE FROM register WHERE id = 4"); },
                              [&] { return s.Run("COMMIT"); },
                              [&] { return std::to_string(s.Database().InTransaction()); },
                              [&] { return s.Select("SELECT COUNT(*) FROM register", false); }});
         }, "affected=0 1 affected=1 affected=0 0 canned count=1 rows=3"},
        {"rolled back through the database", [](TSqlSide& s) {
             // Here the database object starts and ends the transaction, while the change inside
             // it is made by SQL. The INSERT must therefore join the transaction already open, or
             // row 9 would outlive the rollback.
             s.Database().StartTransaction(false, nullptr);
             const std::string inside = s.Run("INSERT INTO register (id, payee, amount) VALUES (9, 'Gone', 1)");
             s.Database().RollbackTransaction();
             const std::string after = s.Select("SELECT id FROM register ORDER BY id", false);
             return inside + " " + after;
         }, "affected=1 canned count=3 rows=1;2;3"},
        {"committed through the database", [](TSqlSide& s) {
             // The transaction is limited to the listed table, the counterpart of START
             // TRANSACTION WITH register. Row 7 stays, which gives the backup step its four rows.
             std::vector<std::string> tables{"register"};
             s.Database().StartTransaction(false, &tables);
             const std::string inside = s.Run("INSERT INTO register (id, payee, amount) VALUES (7, 'Kept', 7)");
             s.Database().CommitTransaction(false, true);
             const std::string after = s.Select("SELECT id FROM register ORDER BY id", false);
             return inside + " " + after;
         }, "affected=1 canned count=4 rows=1;2;3;7"},
        {"parse error", [](TSqlSide& s) { return s.Run("SELECT FROM WHERE"); }, "error=11949"},
        {"missing table", [](TSqlSide& s) { return s.Run("DELETE FROM nowhere"); }, "error=11010"},
        {"tables and their test", [](TSqlSide& s) {
             // The list starts with a name that is no table, so the step fails if ListTableNames
             // adds to the vector instead of replacing what it holds.
             std::vector<std::string> names{"stale"};
             s.Database().ListTableNames(names);
             std::vector<std::string> kept;
             for (const std::string& n : names)
                 if (n.rfind("saved", 0) != 0) kept.push_back(n);
             const bool there = s.Database().DataTableExists("register", false, false);
             const bool missing = s.Database().DataTableExists("nowhere", false, false);
             return Joined(kept, ",") + " " + std::to_string(there) + std::to_string(missing);
         }, "register 10"},
        {"backup, change, restore", [](TSqlSide& s) {
             // File puts the folder in front for the local side and nothing for the remote one,
             // which sends the bare file name.
             const std::string file = s.File("register.bkp");
             const bool backedUp = s.Database().Backup(file, "before the purge", 6, {"register"}, false, false);
             std::string description;
             // The value received here is left out of the outcome, which has to match a fixed
             // text.
             double when = 0;
             std::vector<std::string> inBackup;
             const bool info = s.Database().BackupInfo(file, description, when, inBackup);
             // The purge has to come after the backup and before the restore: it reports four rows
             // deleted, so the ids read at the end can only have come from the file.
             const std::string purge = s.Run("DELETE FROM register");
             const bool restored = s.Database().Restore(file, {"register"}, false, false);
             const std::string after = s.Select("SELECT id FROM register ORDER BY id", false);
             // The leading "11" is two flags side by side, the backup's result and then that of
             // reading its description.
             return std::to_string(backedUp) + std::to_string(info) + " " + description + " " + Joined(inBackup) +
                    " " + purge + " " + std::to_string(restored) + " " + after;
         }, "11 before the purge register affected=4 1 canned count=4 rows=1;2;3;7"},
    };
    return steps;
}

// Plays the whole script on two databases in separate folders, so neither side sees the other's
// tables. Checks are EXPECT, so the script goes on after a mismatch, but later steps may then fail
// merely because the table differs from what they count on.
TEST_F(RemoteSqlParityTest, EveryStepGivesTheSameThroughBothSessionKinds) {
    StartWithBob();
    // The local side names its save target by folder and the remote side by the database name
    // "Main".
    TSqlSide local(Engine(), LocalMain(), dir.File("local"), dir.File("local"), dir.File("local") + "/");
    TSqlSide remote(Engine(), RemoteMain(), dir.File("main"), "Main");
    // Without this the test could compare two local sessions and still pass.
    ASSERT_TRUE(remote.Database().IsRemote());
    for (const TStep& step : Steps()) {
        SCOPED_TRACE(step.Name);
        const std::string here = step.Run(local);
        const std::string there = step.Run(remote);
        EXPECT_EQ(here, step.Expected);
        // The remote outcome is held against the local one, not the table's. If both kinds agree
        // on a text that differs from Expected, only the check above fails.
        EXPECT_EQ(there, here);
    }
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

TEST_F(RemoteSqlParityTest, TwoRemoteClientsAndALocalSessionSeeEachOthersChangesAndLocks) {
    // A refused table lock is reported after a few tries, not after minutes.
    for (auto set : {&TDataEngine::SetWriteLockRetries, &TDataEngine::SetTransLockRetries}) (Engine().*set)(20);
    StartWithBob();
    // All three sessions work on the files of one folder: a and b through the server, and local
    // directly from this process.
    TSqlSide a(Engine(), RemoteMain(), dir.File("main"), "Main");
    TDataSession& bSession = Client("bob", "bob-pw");
    // Few retries and a short wait let b's refused INSERT come back quickly while a holds its
    // transaction. The local session gets the same values below.
    bSession.SetLockRetries(2);
    bSession.SetLockWait(10);
    bSession.Remote().Login();
    TSqlSide b(Engine(), bSession.OpenDataDirectory("Main", "", false), dir.File("main"), "Main");
    TDataDirectory& localMain = LocalOn(dir.File("main"));
    localMain.DataSession().SetLockRetries(2);
    localMain.DataSession().SetLockWait(10);
    TSqlSide local(Engine(), localMain, dir.File("main"), dir.File("main"));
    const auto count = [](TSqlSide& side) { return side.Select("SELECT COUNT(*) FROM t", false); };

    ASSERT_EQ(a.Run("CREATE TABLE t (id INTEGER, PRIMARY KEY (id))"), "affected=0");
    // The transaction stays open until a's COMMIT, so the reads and refused writes in between all
    // run against it.
    ASSERT_EQ(a.Run("START TRANSACTION WITH t"), "affected=0");
    ASSERT_EQ(a.Run("INSERT INTO t (id) VALUES (1)"), "affected=1");
    // Inside A's transaction: nobody else sees the row, and nobody else writes.
    EXPECT_EQ(count(b), "canned count=1 rows=0");
    EXPECT_EQ(count(local), "canned count=1 rows=0");
    // Only the start of the text is checked: a write must fail with an engine error, whichever
    // code it carries.
    EXPECT_EQ(b.Run("INSERT INTO t (id) VALUES (2)").rfind("error=", 0), 0u);
    EXPECT_EQ(local.Run("INSERT INTO t (id) VALUES (3)").rfind("error=", 0), 0u);
    ASSERT_EQ(a.Run("COMMIT"), "affected=0");
    EXPECT_EQ(count(b), "canned count=1 rows=1");
    EXPECT_EQ(count(local), "canned count=1 rows=1");
    // The same two INSERTs as before now succeed. Had a refused attempt left its row behind, the
    // primary key would turn it down here.
    EXPECT_EQ(b.Run("INSERT INTO t (id) VALUES (2)"), "affected=1");
    EXPECT_EQ(local.Run("INSERT INTO t (id) VALUES (3)"), "affected=1");
    EXPECT_EQ(a.Select("SELECT id FROM t ORDER BY id", false), "canned count=3 rows=1;2;3");
}

}  // namespace
}  // namespace quarry::server

namespace quarry::server {
namespace {

using namespace quarry::server::testing;

// The statement's result cursor is the client's to read and write under the
// statement's rights, but its statement opens and frees it, and its handle
// goes with the statement.
TEST_F(RemoteSqlParityTest, AResultCursorLivesAndGoesWithItsStatement) {
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, amount INTEGER, PRIMARY KEY (id))"), "affected=0");
    ASSERT_EQ(bob.Run("INSERT INTO t (id, amount) VALUES (1, 10)"), "affected=1");
    TRemoteConnection& connection = bob.Database().DataSession().Remote();
    TRemoteCursorCallbacks callbacks;
    TRemoteResultSetInfo freed;
    int32_t recordSize = 0;
    {
        TSqlQueryStatement statement(bob.Database());
        statement.SetWantLiveResult(true);
        statement.PrepareStatement("SELECT * FROM t");
        TDataCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(statement.RemoteResultCursor(), nullptr);
        EXPECT_TRUE(statement.RemoteResultCursor()->IsResultSet());
        // Copied out of the block because the statement, and its result with it, is gone by the
        // time the stale cursor is built from this.
        freed = statement.RemoteResult().Cursor;
        recordSize = ResultRecordSize(statement.RemoteResult());
        EXPECT_EQ(TSqlSide::RemoteRows(statement), std::vector<std::string>{"1|10"});
        // Reopening or freeing it by its handle is refused, and it reads on.
        TRemoteCursor plain(connection, callbacks, recordSize, 4);
        // A plain cursor given the result's handle sends its requests as an ordinary table cursor
        // would, so the refusals below do not depend on the client knowing that the handle belongs
        // to a result.
        plain.SetRemoteID(freed.RemoteID);
        uint8_t indexPos = 0;
        EXPECT_EQ(CodeOf([&] { plain.OpenCursor("t", false, false, false, nullptr, indexPos); }),
                  QUARRY_REMOTEINVREQUEST);
        EXPECT_EQ(CodeOf([&] { plain.DeleteTable("t"); }), QUARRY_REMOTEINVREQUEST);
        // No code is checked for this call; the read that follows shows that the handle still
        // works.
        plain.FreeCursor();
        EXPECT_EQ(TSqlSide::RemoteRows(statement), std::vector<std::string>{"1|10"});
        // The result's own cursor never sends a close or a free.
        statement.RemoteResultCursor()->FreeCursor();
        EXPECT_EQ(TSqlSide::RemoteRows(statement), std::vector<std::string>{"1|10"});
    }
    {
        // A live result's calculated column comes with its expression, unpacked on arrival.
        TSqlQueryStatement statement(bob.Database());
        statement.SetWantLiveResult(true);
        statement.PrepareStatement("SELECT id, amount + 1 AS next FROM t");
        // The statement is prepared but not executed here: the fields and expressions looked at
        // below are already known after PrepareStatement.
        const TRemoteResultSet& result = statement.RemoteResult();
        ASSERT_TRUE(statement.IsLiveResult());
        ASSERT_TRUE(result.HasFields);
        ASSERT_EQ(result.Fields.size(), 2u);
        // Expressions runs parallel to Fields: the plain column id has a null entry, and the
        // calculated column next has one with a tree.
        EXPECT_EQ(result.Expressions[0], nullptr);
        ASSERT_NE(result.Expressions[1], nullptr);
        EXPECT_NE(result.Expressions[1]->Tree, nullptr);
    }
    {
        // A live result of a table this client holds open already comes
        // without the table's description: the shared table gives it.
        TDataCursor open(bob.Database());
        // This cursor has to stay open to the end of the block, as it is what keeps the table open
        // on the client while both SELECTs run.
        open.SetTableName("t");
        open.OpenCursor();
        EXPECT_EQ(bob.Select("SELECT * FROM t", true), "live count=1 rows=1|10");
        TSqlQueryStatement statement(bob.Database());
        statement.SetWantLiveResult(true);
        statement.PrepareStatement("SELECT * FROM t");
        EXPECT_EQ(ResultRecordSize(statement.RemoteResult()), open.RecordSize());
    }
    TRemoteCursor stale(connection, callbacks, freed, recordSize, 4);
    // The statement that owned this handle was destroyed at the end of its block, so the server
    // must no longer accept it.
    EXPECT_EQ(CodeOf([&] { stale.SetToBegin(); }), QUARRY_REMOTEINVREQUEST);

    // alice reads and inserts on Main: her live result reads, but a change
    // through it is refused before anything is written.
    TSqlSide alice(Engine(), RemoteMain("alice", "alice-pw"), dir.File("main"), "Main");
    EXPECT_EQ(alice.Select("SELECT * FROM t", true), "live count=1 rows=1|10");
    EXPECT_EQ(alice.WriteFirstLive("SELECT * FROM t", "amount", 99), "error=11288");
    // Read back by bob in a new statement: the amount is still 10, so alice's 99 left no trace.
    EXPECT_EQ(bob.Select("SELECT amount FROM t", false), "canned count=1 rows=10");

    // A canned result is walked both ways and stood on by its record number.
    ASSERT_EQ(bob.Run("INSERT INTO t (id, amount) VALUES (2, 20)"), "affected=1");
    ASSERT_EQ(bob.Run("INSERT INTO t (id, amount) VALUES (3, 30)"), "affected=1");
    TSqlQueryStatement statement(bob.Database());
    statement.SetMaxNumOfRows(-1);
    statement.PrepareStatement("SELECT amount FROM t ORDER BY amount");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    // The statement provides this cursor, so it must stay alive for as long as the reference is
    // used, here to the end of the test.
    TRemoteCursor& cursor = *statement.RemoteResultCursor();
    const uint16_t amountOffset = TSqlSide::RemoteFields(statement).at(0).Offset;
    const auto amount = [&](const TRemoteRecord& read) {
        int32_t value = 0;
        // The byte at the field's offset tells whether there is a value, so the four bytes of the
        // integer start one further on.
        std::memcpy(&value, read.Record.data() + amountOffset + 1, 4);
        return value;
    };
    EXPECT_EQ(TSqlSide::RemoteRows(statement), (std::vector<std::string>{"10", "20", "30"}));
    const TRemoteCursorInfo end = cursor.SetToEnd();
    std::vector<int32_t> backwards;
    // Five records are asked for where only three exist, so entries with a nonzero result code are
    // skipped and not decoded.
    for (const TRemoteRecord& read : cursor.GetRecords(false, end.Bookmark, end.Bof, end.Eof, 5))
        if (read.ResultCode == 0) backwards.push_back(amount(read));
    EXPECT_EQ(backwards, (std::vector<int32_t>{30, 20, 10}));
    // Record numbers count from 1 in the order of the result, so number 2 is the row with amount
    // 20.
    const TRemoteCursorInfo second = cursor.SetToRecordNumber(2);
    EXPECT_EQ(second.CurRecordNumber, 2);
    const TRemoteRecord current =
        cursor.GetCurrentRecord(second.Bookmark, second.Bof, second.Eof, std::vector<uint8_t>(), false);
    EXPECT_EQ(current.ResultCode, 0);
    EXPECT_EQ(amount(current), 20);
}

}  // namespace
}  // namespace quarry::server
