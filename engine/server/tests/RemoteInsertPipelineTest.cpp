// A prepared INSERT run again inside a transaction goes without waiting for
// its reply: every row still arrives, in order, with its count; a failure
// among them is raised by the next request that waits (at the latest by the
// commit, which it stops until a rollback).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/remote/RemoteConnection.h"
#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server {
namespace {

using namespace quarry::server::testing;
using RemoteInsertPipelineTest = TRemoteSqlTest;

constexpr const char* InsertSql = "INSERT INTO t (id, name) VALUES (?, ?)";

// A prepared INSERT of the side, run with an id and a name.
struct TInsert {
    TSqlSide& Side;
    TSqlQueryStatement Statement;
    explicit TInsert(TSqlSide& side) : Side(side), Statement(side.Database()) {
        Statement.PrepareStatement(InsertSql);
    }
    void Run(int32_t id) {
        TSqlParams p;
        p.Integer(id).Text("n" + std::to_string(id));
        TDataCursor* result = nullptr;
        std::string plan;
        auto pointers = p.Pointers();
        Statement.ExecuteStatement(result, p.Count(), pointers.data(), p.Buffer().data(), p.Buffer().size(), false,
                                   plan);
    }
};

uint16_t ErrorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

TEST_F(RemoteInsertPipelineTest, EveryRowArrivesInOrderWithItsCount) {
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    TRemoteConnection& connection = bob.Database().DataSession().Remote();
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    const int32_t rows = 300;  // many times the replies allowed out and the frames of a batch
    {
        TInsert insert(bob);
        size_t mostOut = 0;
        for (int32_t id = 1; id <= rows; ++id) {
            insert.Run(id);
            mostOut = std::max(mostOut, connection.RepliesOutstanding());
        }
        EXPECT_GT(mostOut, 1u) << "the inserts went without waiting";
        EXPECT_LE(mostOut, TRemoteConnection::MaxRepliesOutstanding);
        EXPECT_EQ(insert.Statement.RowsAffected(), 1);
        EXPECT_EQ(connection.RepliesOutstanding(), 0u) << "the count waited for the replies";
    }
    ASSERT_EQ(bob.Run("COMMIT"), "affected=0");
    std::string expected;
    for (int32_t id = 1; id <= rows; ++id) expected += (id > 1 ? ";" : "") + std::to_string(id);
    EXPECT_EQ(bob.Select("SELECT id FROM t ORDER BY id", false),
              "canned count=" + std::to_string(rows) + " rows=" + expected);
    // Outside a transaction every insert waits for its reply.
    TInsert insert(bob);
    insert.Run(rows + 1);
    insert.Run(rows + 2);
    EXPECT_EQ(connection.RepliesOutstanding(), 0u);
    EXPECT_EQ(ErrorOf([&] { insert.Run(rows + 2); }), QUARRY_KEYVIOL) << "raised by the insert itself";
}

TEST_F(RemoteInsertPipelineTest, AFailedInsertIsRaisedBeforeTheCommitAndStopsItUntilARollback) {
    // After the failing insert (a key already there): what the caller does next.
    struct TCase {
        const char* Name;
        // What comes after the failed insert; returns the code it raised.
        std::function<uint16_t(TSqlSide&, std::unique_ptr<TInsert>&)> Next;
        uint16_t Raised;
    };
    const TCase cases[] = {
        {"the commit",
         [](TSqlSide& s, std::unique_ptr<TInsert>&) {
             return uint16_t(s.Run("COMMIT") == "error=9729" ? QUARRY_KEYVIOL : 0);
         },
         QUARRY_KEYVIOL},
        {"more inserts of the statement",
         [](TSqlSide&, std::unique_ptr<TInsert>& insert) {
             return ErrorOf([&] {
                 for (int32_t id = 100; id < 200; ++id) insert->Run(id);
             });
         },
         QUARRY_KEYVIOL},
        {"another statement's request",
         [](TSqlSide& s, std::unique_ptr<TInsert>&) {
             const std::string outcome = s.Select("SELECT COUNT(*) FROM t", false);
             return uint16_t(outcome == "error=9729" ? QUARRY_KEYVIOL : 0);
         },
         QUARRY_KEYVIOL},
        {"the statement freed (its free raises nothing)",
         [](TSqlSide&, std::unique_ptr<TInsert>& insert) { return ErrorOf([&] { insert.reset(); }); }, 0},
        {"the count read", [](TSqlSide&, std::unique_ptr<TInsert>& insert) {
             return ErrorOf([&] { insert->Statement.RowsAffected(); });
         }, 0},
        {"another statement prepared", [](TSqlSide& s, std::unique_ptr<TInsert>&) {
             return ErrorOf([&] {
                 TSqlQueryStatement statement(s.Database());
                 statement.PrepareStatement("SELECT COUNT(*) FROM t");
             });
         }, 0},
    };
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
        auto insert = std::make_unique<TInsert>(bob);
        insert->Run(1);
        insert->Run(2);
        insert->Run(3);
        EXPECT_EQ(ErrorOf([&] { insert->Run(2); }), 0) << "the failing insert itself does not wait";
        insert->Run(4);
        EXPECT_EQ(c.Next(bob, insert), c.Raised);
        // Whatever came before: the transaction is not committed while the
        // failure stands, every time it is asked.
        EXPECT_EQ(bob.Run("COMMIT"), "error=9729");
        EXPECT_EQ(bob.Run("COMMIT"), "error=9729");
        EXPECT_EQ(bob.Run("ROLLBACK"), "affected=0");
        insert.reset();
        EXPECT_EQ(bob.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=0");
    }
    // A rollback right after the failure is not refused (nor the preparing of it).
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    {
        TInsert insert(bob);
        insert.Run(1);
        insert.Run(1);
    }
    EXPECT_EQ(bob.Run("ROLLBACK"), "affected=0");
    EXPECT_EQ(bob.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=0");
    // After the rollback the session commits again.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    TInsert insert(bob);
    insert.Run(1);
    insert.Run(2);
    ASSERT_EQ(bob.Run("COMMIT"), "affected=0");
    EXPECT_EQ(bob.Select("SELECT id FROM t ORDER BY id", false), "canned count=2 rows=1;2");
}

TEST_F(RemoteInsertPipelineTest, TheDatabasesCommitStopsOnAFailureToo) {
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    bob.Database().StartTransaction(false, nullptr);
    TInsert insert(bob);
    insert.Run(1);
    insert.Run(1);
    EXPECT_EQ(ErrorOf([&] { bob.Database().CommitTransaction(false, true); }), QUARRY_KEYVIOL);
    EXPECT_TRUE(bob.Database().InTransaction());
    bob.Database().RollbackTransaction();
    EXPECT_EQ(bob.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=0");
}

TEST_F(RemoteInsertPipelineTest, AConnectionLostWithRepliesOutstandingFailsTheCommit) {
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    TRemoteConnection& connection = bob.Database().DataSession().Remote();
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    TInsert insert(bob);
    for (int32_t id = 1; id <= 5; ++id) insert.Run(id);
    ASSERT_GT(connection.RepliesOutstanding(), 0u);
    ASSERT_TRUE(server->DisconnectServerSession(connection.RemoteID()));
    EXPECT_EQ(bob.Run("COMMIT").rfind("error=", 0), 0u) << "the commit does not succeed";
    TSqlSide other(Engine(), RemoteMain(), dir.File("main"), "Main");
    EXPECT_EQ(other.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=0") << "nothing was committed";
}

TEST_F(RemoteInsertPipelineTest, TheCountIsTheLastRunsNotAnEarlierOnesWhenTheLastFailed) {
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    TRemoteConnection& connection = bob.Database().DataSession().Remote();
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    // The last run's reply an error: the count read raises nothing and is not
    // the earlier runs' 1.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    {
        TInsert insert(bob);
        for (int32_t id = 1; id <= 5; ++id) insert.Run(id);
        insert.Run(3);
        EXPECT_EQ(insert.Statement.RowsAffected(), 0);
        EXPECT_EQ(insert.Statement.ExecutionTime(), 0.0);
    }
    EXPECT_EQ(bob.Run("ROLLBACK"), "affected=0");
    // A failure before the last run does not hide the last run's own count.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    {
        TInsert insert(bob);
        insert.Run(1);
        insert.Run(1);
        insert.Run(2);
        EXPECT_EQ(insert.Statement.RowsAffected(), 1);
    }
    EXPECT_EQ(bob.Run("ROLLBACK"), "affected=0");
    // The last run's reply lost with the connection.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    TInsert insert(bob);
    for (int32_t id = 1; id <= 5; ++id) insert.Run(id);
    ASSERT_GT(connection.RepliesOutstanding(), 0u);
    ASSERT_TRUE(server->DisconnectServerSession(connection.RemoteID()));
    EXPECT_EQ(insert.Statement.RowsAffected(), 0) << "no reply told of the last row";
    EXPECT_EQ(bob.Run("COMMIT").rfind("error=", 0), 0u);
}

TEST_F(RemoteInsertPipelineTest, AStatementThatMayCommitTheTransactionIsRefusedAfterAFailureToo) {
    // Each of these commits an open transaction on the server before it runs
    // (or may): after a failure already raised once, it would commit the rows
    // sent after the failed one.
    const char* const statements[] = {"CREATE TABLE u (id INTEGER, PRIMARY KEY (id))",
                                      "ALTER TABLE t ADD COLUMN extra INTEGER", "CREATE INDEX NameIdx ON t (name)",
                                      "EMPTY TABLE t", "OPTIMIZE TABLE t"};
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    TSqlSide other(Engine(), RemoteMain(), dir.File("main"), "Main");
    for (const char* text : statements) {
        SCOPED_TRACE(text);
        ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
        {
            TInsert insert(bob);
            insert.Run(1);
            insert.Run(2);
            insert.Run(1);
            insert.Run(3);
        }
        EXPECT_EQ(bob.Select("SELECT COUNT(*) FROM t", false), "error=9729") << "raised once here";
        EXPECT_EQ(bob.Run(text), "error=9729");
        EXPECT_EQ(bob.Run("COMMIT"), "error=9729");
        EXPECT_EQ(bob.Run("ROLLBACK"), "affected=0");
        EXPECT_EQ(other.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=0") << "nothing committed";
    }
    // Outside a failed transaction they run as before.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    {
        TInsert insert(bob);
        insert.Run(1);
        insert.Run(2);
    }
    EXPECT_EQ(bob.Run("CREATE TABLE u (id INTEGER, PRIMARY KEY (id))"), "affected=0");
}

TEST_F(RemoteInsertPipelineTest, AfterADefinitionStatementInsideATransactionInsertsWaitUntilTheNextStart) {
    // The server commits the open transaction before it creates the table:
    // inserts sent without waiting after it would each be committed there,
    // and a failure among them read by nothing but the rollback.
    StartWithBob();
    TSqlSide bob(Engine(), RemoteMain(), dir.File("main"), "Main");
    TRemoteConnection& connection = bob.Database().DataSession().Remote();
    ASSERT_EQ(bob.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), "affected=0");
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    ASSERT_EQ(bob.Run("CREATE TABLE u (id INTEGER, PRIMARY KEY (id))"), "affected=0");
    {
        TInsert insert(bob);
        insert.Run(1);
        insert.Run(2);
        EXPECT_EQ(connection.RepliesOutstanding(), 0u);
        EXPECT_EQ(ErrorOf([&] { insert.Run(1); }), QUARRY_KEYVIOL) << "raised by the insert itself";
        insert.Run(3);
    }
    bob.Run("ROLLBACK");  // whatever the server says of a transaction it may have ended
    // The next transaction sends its inserts without waiting again.
    ASSERT_EQ(bob.Run("START TRANSACTION"), "affected=0");
    TInsert insert(bob);
    size_t mostOut = 0;
    for (int32_t id = 10; id < 20; ++id) {
        insert.Run(id);
        mostOut = std::max(mostOut, connection.RepliesOutstanding());
    }
    EXPECT_GT(mostOut, 0u);
    ASSERT_EQ(bob.Run("COMMIT"), "affected=0");
    EXPECT_EQ(bob.Select("SELECT COUNT(*) FROM t", false), "canned count=1 rows=13");
}

}  // namespace
}  // namespace quarry::server
