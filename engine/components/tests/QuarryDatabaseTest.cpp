/*
 * Runs the database component against real tables in the fixture's folder and checks what callers
 * get back: row counts, bound parameters, transaction events and the state of queries. Execute
 * connects the database on demand, so several tests skip Open and go straight to SQL. Queries find
 * their database by its name in the session, which is why a query can outlast a closed or freed
 * database and connect again later by name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/QuarryParams.h"
#include "engine/components/QuarryQuery.h"
#include "engine/core/database/DataDirectory.h"

namespace quarry::componenttest {

using DatabaseTest = ComponentsTest;

TEST_F(DatabaseTest, ConnectsToAFolderAndRunsSql) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    // The trailing slash is dropped when stored: a folder given as "x/" reads back as "x".
    database.SetDirectory(dir.Path() + "/");
    EXPECT_EQ(database.Directory(), dir.Path());
    database.Open();
    ASSERT_TRUE(database.Connected());
    // Opening the database has also started the engine and the default session, neither of which
    // the test opened itself.
    EXPECT_TRUE(DefaultEngine()->Active());
    EXPECT_TRUE(DefaultSession()->Active());
    // Execute answers with a row count: 0 for CREATE TABLE, 1 for a single-row INSERT, and for a
    // SELECT the rows found. Of ids 1 and 2, id > 1 keeps one.
    EXPECT_EQ(database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"), 0);
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (1, 'Grocer')"), 1);
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (2, 'Baker')"), 1);
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE id > 1"), 1);
    rtl::TStringList tables;
    DefaultSession()->GetTableNames("Ledger", tables);
    EXPECT_EQ(tables.ToVector(), std::vector<std::string>{"payee"});
    database.Close();
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, MemoryInAnyCaseIsTheInMemoryDatabase) {
    for (const char* name : {"Memory", "memory", "\\Memory\\", "/MEMORY/"}) {
        TQuarryDatabase memory;
        memory.SetTemporary(true);
        memory.SetDatabaseName(name);
        memory.Open();
        // ASSERT rather than EXPECT, because the next line dereferences the handle.
        ASSERT_NE(memory.Handle(), nullptr) << name;
        EXPECT_TRUE(memory.Handle()->InMemory()) << name;
        memory.Close();
    }
}

TEST_F(DatabaseTest, ExecuteBindsNamedParametersInOrder) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path());
    database.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20))");
    TQuarryParams params;
    params.CreateParam(db::ftInteger, "id")->SetAsInteger(5);
    // The quote and parenthesis would end the literal if this text were pasted into the SQL. Bound
    // as a value it stays one string, so the SELECT by the same text below finds the row.
    params.CreateParam(db::ftString, "name")->SetValue(rtl::Variant("x'); DROP TABLE p--"));
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (:id, :name)", &params), 1);
    // This statement has the single marker :name, so it gets a list of its own holding just that
    // parameter.
    TQuarryParams byName;
    byName.CreateParam(db::ftString, "name")->SetValue(rtl::Variant("x'); DROP TABLE p--"));
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE name = :name", &byName), 1);
    EXPECT_EQ(database.Execute("SELECT * FROM payee"), 1);
    // A marker without a value is refused before anything runs.
    EXPECT_EQ(DatabaseErrorOf([&] { database.Execute("SELECT * FROM payee WHERE id = :id"); }),
              "No parameter type for parameter 'id'");
}

TEST_F(DatabaseTest, ExecuteThroughAGivenQueryKeepsItsSettings) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path());
    database.Execute("CREATE TABLE payee (id INTEGER)");
    database.Execute("INSERT INTO payee VALUES (1)");
    TQuarryQuery query;
    TQuarryParams params;
    params.CreateParam(db::ftInteger, "id")->SetAsInteger(1);
    // With a query passed in, Execute runs the statement through it and leaves it open on the
    // result, so the caller can read the fields afterwards.
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE id = :id", &params, &query), 1);
    // The query was given no database or session name; the call filled in both from the database
    // it ran on.
    EXPECT_EQ(query.DatabaseName(), "Ledger");
    EXPECT_EQ(query.SessionName(), "Default");
    EXPECT_EQ(query.ParamByName("id")->Value().AsInteger(), 1);
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.FieldByName("id")->AsInteger(), 1);
    // Closing ends the result set but keeps the query prepared, so it still counts among the
    // database's datasets below.
    query.Close();
    // A failing statement leaves no query of the call behind and the database usable.
    const int clients = database.DataSetCount();  // the prepared query above
    EXPECT_THROW(database.Execute("SELECT * FROM nothere"), EQuarryEngineError);
    // The count is compared with the one taken before the failure, so a query made for the failed
    // call and left registered would show up as one more.
    EXPECT_EQ(database.DataSetCount(), clients);
    query.UnPrepare();
    // Unpreparing lets go of the database, which lowers the count by one although the query was
    // already closed.
    EXPECT_EQ(database.DataSetCount(), clients - 1);
    EXPECT_EQ(database.Execute("SELECT * FROM payee"), 1);
}

TEST_F(DatabaseTest, TransactionTriggersReachTheirEvents) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path());
    database.Execute("CREATE TABLE payee (id INTEGER)");
    // The handlers append to this text, so one comparison at the end checks which events ran, how
    // often and in what order.
    std::string order;
    TQuarryEngineEvents& events = DefaultEngine()->Events();
    // Assigned after the table is created, so the log starts with the explicit transactions. The
    // table list is null for a transaction over the whole database and is tested before use.
    events.StartTransactionTrigger = [&](TQuarryComponentInstance*, TQuarrySession* session, TQuarryDatabase* db,
                                         const std::vector<std::string>* tables) {
        EXPECT_EQ(session, DefaultSession());
        EXPECT_EQ(db, &database);
        order += tables ? " start(" + tables->front() + ")" : "start";
    };
    events.CommitTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*) { order += " commit"; };
    events.RollbackTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*) {
        order += " rollback";
        // Thrown after the event is logged, so the final order still shows that the rollback
        // handler was reached.
        throw rtl::Exception("the rollback handler failed");
    };
    database.StartTransaction();
    database.Commit();
    rtl::TStringList tables;
    tables.Add("payee");
    // This transaction names its tables, so the handler gets a list and logs " start(payee)"
    // instead of "start".
    database.StartTransaction(&tables);
    // A hand-written try lets the test read the exception's fields; ADD_FAILURE catches the case
    // where Rollback returns normally.
    try {
        database.Rollback();
        ADD_FAILURE() << "the handler's failure was lost";
    } catch (const EQuarryEngineError& e) {
        // The handler's own exception type doesn't reach the caller: it arrives as an engine error
        // with code 11315 and the handler's text in ErrorMessage.
        EXPECT_EQ(e.ErrorCode, 11315);
        EXPECT_EQ(e.ErrorMessage, "the rollback handler failed");
    }
    EXPECT_EQ(order, "start commit start(payee) rollback");
}

// Closing or freeing a database closes its queries and lets go of their
// prepared statements, which belong to its engine database; a query opened
// again prepares anew on the database it finds then.
TEST_F(DatabaseTest, ClosingTheDatabaseUnpreparesItsQueries) {
    TQuarryDatabase ledger;
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(dir.Path());
    ledger.Execute("CREATE TABLE payee (id INTEGER, PRIMARY KEY (id))");
    ledger.Execute("INSERT INTO payee VALUES (1)");
    TQuarryQuery query;
    query.SetDatabaseName("Ledger");
    query.SetSQL("SELECT * FROM payee");
    query.Prepare();
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1);

    // The query is still open and prepared here, so Close has to undo both before the engine
    // database goes away.
    ledger.Close();
    EXPECT_FALSE(query.Active());
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);
    // Open looks the database up by name, connects it again and prepares the statement anew; the
    // caller needn't do either first.
    query.Open();
    EXPECT_TRUE(ledger.Connected());
    EXPECT_EQ(query.RecordCount(), 1);

    // A folder of its own keeps Books apart from Ledger's tables.
    const std::string other = dir.Path() + "/other";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    // Held by pointer so that the test can destroy the database while a query on it is still open.
    auto books = std::make_unique<TQuarryDatabase>();
    books->SetDatabaseName("Books");
    books->SetDirectory(other);
    books->Execute("CREATE TABLE book (id INTEGER)");
    TQuarryQuery onBooks;
    onBooks.SetDatabaseName("Books");
    onBooks.SetSQL("SELECT * FROM book");
    onBooks.Prepare();
    onBooks.Open();
    // Destruction must detach the query just as Close does. A pointer kept in onBooks would dangle
    // from here on.
    books.reset();
    EXPECT_FALSE(onBooks.Active());
    EXPECT_FALSE(onBooks.Prepared());
    EXPECT_EQ(onBooks.Database(), nullptr);
}

}  // namespace quarry::componenttest
