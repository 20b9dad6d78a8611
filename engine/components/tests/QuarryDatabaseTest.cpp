#include <gtest/gtest.h>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/components/QuarryParams.h"
#include "engine/core/database/DataDirectory.h"

namespace quarry::componenttest {

using DatabaseTest = ComponentsTest;

TEST_F(DatabaseTest, ConnectsToAFolderAndRunsSql) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path() + "/");
    EXPECT_EQ(database.Directory(), dir.Path());
    database.Open();
    ASSERT_TRUE(database.Connected());
    EXPECT_TRUE(DefaultEngine()->Active());
    EXPECT_TRUE(DefaultSession()->Active());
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
    params.CreateParam(db::ftString, "name")->SetValue(rtl::Variant("x'); DROP TABLE p--"));
    EXPECT_EQ(database.Execute("INSERT INTO payee VALUES (:id, :name)", &params), 1);
    TQuarryParams byName;
    byName.CreateParam(db::ftString, "name")->SetValue(rtl::Variant("x'); DROP TABLE p--"));
    EXPECT_EQ(database.Execute("SELECT * FROM payee WHERE name = :name", &byName), 1);
    EXPECT_EQ(database.Execute("SELECT * FROM payee"), 1);
    // A marker without a value is refused before anything runs.
    EXPECT_EQ(DatabaseErrorOf([&] { database.Execute("SELECT * FROM payee WHERE id = :id"); }),
              "No parameter type for parameter 'id'");
}

TEST_F(DatabaseTest, TransactionTriggersReachTheirEvents) {
    TQuarryDatabase database;
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path());
    database.Execute("CREATE TABLE payee (id INTEGER)");
    std::string order;
    TQuarryEngineEvents& events = DefaultEngine()->Events();
    events.StartTransactionTrigger = [&](TQuarryComponentInstance*, TQuarrySession* session, TQuarryDatabase* db,
                                         const std::vector<std::string>* tables) {
        EXPECT_EQ(session, DefaultSession());
        EXPECT_EQ(db, &database);
        order += tables ? " start(" + tables->front() + ")" : "start";
    };
    events.CommitTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*) { order += " commit"; };
    events.RollbackTrigger = [&](TQuarryComponentInstance*, TQuarrySession*, TQuarryDatabase*) {
        order += " rollback";
        throw rtl::Exception("the rollback handler failed");
    };
    database.StartTransaction();
    database.Commit();
    rtl::TStringList tables;
    tables.Add("payee");
    database.StartTransaction(&tables);
    try {
        database.Rollback();
        ADD_FAILURE() << "the handler's failure was lost";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11315);
        EXPECT_EQ(e.ErrorMessage, "the rollback handler failed");
    }
    EXPECT_EQ(order, "start commit start(payee) rollback");
}

}  // namespace quarry::componenttest
