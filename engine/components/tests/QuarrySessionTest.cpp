/*
 * Checks how sessions and the databases attached to them behave, from settings through opening to
 * teardown. A session is configured while closed, and Open creates the engine session reached
 * through Handle. Databases find their session by name, and one opened by folder path is temporary
 * and counted by its users. Refusals are compared by message text through DatabaseErrorOf, so the
 * wording of those errors is part of what is pinned here. The tests work in the fixture's dir and
 * on the shared DefaultSession.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QuarryTable.h"
#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/engine/DataSession.h"

namespace quarry::componenttest {

using SessionTest = ComponentsTest;

TEST_F(SessionTest, SettingsAreClampedAndLiveOrLocked) {
    TQuarrySession session;
    session.SetSessionName("Work");
    session.SetProgressSteps(40);
    // An out-of-range step count is dropped and the earlier 40 stays; it is not cut to a limit.
    // The remote settings below behave differently: they are raised to a floor, 10 to 60 and 5 to
    // 30.
    session.SetProgressSteps(150);
    EXPECT_EQ(session.ProgressSteps(), 40);
    session.SetRemoteTimeout(10);
    EXPECT_EQ(session.RemoteTimeout(), 60);
    session.SetRemotePingInterval(5);
    EXPECT_EQ(session.RemotePingInterval(), 30);
    // Set before Open, so the value has to be carried to the engine session when that is made. The
    // buffer flush further down takes the other path and must reach a handle that already exists.
    session.SetStrictChangeDetection(true);
    session.Open();
    EXPECT_TRUE(session.Handle().StrictChangeDetection());
    session.SetForceBufferFlush(true);  // live
    EXPECT_TRUE(session.Handle().ForceBufferFlush());
    const std::string active = "Cannot perform this operation on an active session";
    EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("Other"); }), active);
    EXPECT_EQ(DatabaseErrorOf([&] { session.SetRemoteHost("server"); }), active);
    session.SetRemoteHost("");  // unchanged: accepted
}

TEST_F(SessionTest, PasswordsNeedAnActiveSession) {
    TQuarrySession session;
    session.SetSessionName("Work");
    EXPECT_EQ(DatabaseErrorOf([&] { session.AddPassword("pw"); }),
              "Cannot perform this operation on an inactive session");
    session.Open();
    session.AddPassword("pw");
    // Adding the same password twice keeps one entry, so a single RemovePassword brings the count
    // back to 0.
    session.AddPassword("pw");
    EXPECT_EQ(session.Handle().PasswordCount(), 1u);
    session.RemovePassword("pw");
    EXPECT_EQ(session.Handle().PasswordCount(), 0u);
    // Without a handler the engine's request is answered no.
    EXPECT_FALSE(session.GetPassword());
}

TEST_F(SessionTest, StartRefusals) {
    TQuarrySession unnamed;
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "Session name is missing");
    // A refused Open must leave the session inactive, so a caller can correct the setting and try
    // again.
    EXPECT_FALSE(unnamed.Active());

    TQuarrySession remote;
    remote.SetSessionName("Far");
    remote.SetSessionType(TSessionType::stRemote);
    remote.SetRemotePort(1);  // nobody serves it: the connection is refused
    // The wording of a refused connection is not pinned, just that some error is raised.
    EXPECT_NE(DatabaseErrorOf([&] { remote.Open(); }), "");
    EXPECT_FALSE(remote.Active());
}

TEST_F(SessionTest, AutomaticNames) {
    rtl::TComponent form;
    // Made with new and given the form as owner, as a form's components are; the test deletes none
    // of them itself.
    auto* session = new TQuarrySession(&form);
    session->SetName("Sess1");
    session->SetAutoSessionName(true);
    // The automatic name is the component name, an underscore and the session number plus one. The
    // engine handle appends the plain number again: with session number 0 the names are "Sess1_1"
    // and "Sess1_1_0".
    EXPECT_EQ(session->SessionName(), "Sess1_" + std::to_string(session->SessionNumber() + 1));
    auto* database = new TQuarryDatabase(&form);
    // Sharing the owner is enough for the database to take the automatic session's name; nothing
    // assigns it here.
    EXPECT_EQ(database->SessionName(), session->SessionName());
    EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("Manual"); }),
              "Cannot perform this operation on the active auto-session");
    // The refusal comes from the constructor, so no second session is left on the form.
    EXPECT_EQ(DatabaseErrorOf([&] { new TQuarrySession(&form); }), "This auto-session already exists");
    session->Open();
    EXPECT_EQ(session->Handle().Name(), session->SessionName() + "_" + std::to_string(session->SessionNumber()));
}

TEST_F(SessionTest, TemporaryDatabasesFollowTheirUsers) {
    const std::string folder = dir.Path();
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        // With false the second CloseDatabase, which takes the count from 2 to 0, removes the
        // database. With true it stays connected at 0 until DropConnections. The pointer is
        // therefore not followed after the closes unless keep is set.
        DefaultSession()->SetKeepConnections(keep);
        TQuarryDatabase* first = DefaultSession()->OpenDatabase(folder);
        ASSERT_TRUE(first->Temporary());
        EXPECT_EQ(first->Directory(), folder);
        EXPECT_TRUE(first->Connected());
        TQuarryDatabase* again = DefaultSession()->OpenDatabase(folder);
        EXPECT_EQ(again, first);
        EXPECT_EQ(first->RefCount(), 2);
        DefaultSession()->CloseDatabase(first);
        DefaultSession()->CloseDatabase(first);
        if (keep) {
            EXPECT_EQ(DefaultSession()->FindDatabase(folder), first);
            EXPECT_TRUE(first->Connected());
            DefaultSession()->DropConnections();
        }
        EXPECT_EQ(DefaultSession()->FindDatabase(folder), nullptr);
    }
}

TEST_F(SessionTest, GetTableNamesOfAFolder) {
    TQuarryDatabase ledger;
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(dir.Path());
    ledger.Execute("CREATE TABLE b_payee (id INTEGER)");
    ledger.Execute("CREATE TABLE a_memo (id INTEGER)");
    rtl::TStringList names;
    names.Add("left over");
    // The list is replaced, not added to, so "left over" has to go. The names come back sorted:
    // a_memo leads although b_payee was created first. A folder path and a database name are both
    // accepted.
    DefaultSession()->GetTableNames(dir.Path(), names);
    EXPECT_EQ(names.ToVector(), (std::vector<std::string>{"a_memo", "b_payee"}));
    DefaultSession()->GetTableNames("Ledger", names);
    EXPECT_EQ(names.Count(), 2);
    rtl::TStringList databases;
    // Looking up a folder just before must leave no extra name in this list.
    DefaultSession()->GetDatabaseNames(databases);
    EXPECT_EQ(databases.ToVector(), std::vector<std::string>{"Ledger"});
}

TEST_F(SessionTest, DatabaseNamesAndTransactions) {
    TQuarryDatabase ledger;
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.SetDatabaseName("/home/somebody/data"); }),
              "Database name '/home/somebody/data' is not valid");
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.Open(); }), "Database name is missing");
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory("C:\\x\\y\\");
    // Backslashes become slashes and the trailing separator is dropped.
    EXPECT_EQ(ledger.Directory(), "C:/x/y");
    ledger.SetDirectory(dir.Path());
    TQuarryDatabase twin;
    // Names are compared without regard to case, so LEDGER collides with the Ledger that still
    // exists.
    EXPECT_EQ(DatabaseErrorOf([&] { twin.SetDatabaseName("LEDGER"); }), "Database name 'LEDGER' already exists");

    std::string order;
    // A "!" marks a handler that runs while the transaction is active. The final "SRSC" has none,
    // so the start event comes before the transaction begins and the other two after it has ended.
    // The refused calls add no letter either.
    ledger.OnStartTransaction = [&](TQuarryDatabase* db) { order += db->InTransaction() ? "S!" : "S"; };
    ledger.OnCommit = [&](TQuarryDatabase* db) { order += db->InTransaction() ? "C!" : "C"; };
    ledger.OnRollback = [&](TQuarryDatabase* db) { order += db->InTransaction() ? "R!" : "R"; };
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.StartTransaction(); }), "Cannot perform this operation on a closed database");
    // Execute opens the database by itself, which is why the Commit below is refused for lack of a
    // transaction and not for a closed database.
    ledger.Execute("CREATE TABLE payee (id INTEGER)");
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.Commit(); }), "Database 'Ledger' has no active transaction");
    ledger.StartTransaction();
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.StartTransaction(); }), "Database 'Ledger' already has an active transaction");
    ledger.Execute("INSERT INTO payee VALUES (1)");
    ledger.Rollback();
    // Execute returns a SELECT's row count: 0 once the insert is rolled back, 1 after the
    // committed one.
    EXPECT_EQ(ledger.Execute("SELECT * FROM payee"), 0);
    ledger.StartTransaction();
    ledger.Execute("INSERT INTO payee VALUES (2)");
    ledger.Commit();
    EXPECT_EQ(ledger.Execute("SELECT * FROM payee"), 1);
    EXPECT_EQ(order, "SRSC");
    EXPECT_EQ(DatabaseErrorOf([&] { ledger.SetDirectory("/elsewhere"); }),
              "Cannot perform this operation on an open database");
}

// Freeing a session closes the datasets of its databases before its engine
// session goes; a dataset left open would keep a cursor on freed engine
// objects. The database then belongs to the default session and opens again.
TEST_F(SessionTest, FreeingASessionClosesTheDatasetsOfItsDatabases) {
    // Held by pointer so the test can free the session while the database and the table, both on
    // the stack, live on.
    auto session = std::make_unique<TQuarrySession>();
    session->SetSessionName("Five");
    TQuarryDatabase ledger;
    ledger.SetSessionName("Five");
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(dir.Path());
    ledger.Execute("CREATE TABLE payee (id INTEGER, PRIMARY KEY (id))");
    ledger.Execute("INSERT INTO payee VALUES (1)");
    TQuarryTable payees;
    payees.SetSessionName("Five");
    payees.SetDatabaseName("Ledger");
    payees.SetTableName("payee");
    payees.Open();
    // Without this link the checks after the reset would prove nothing, so the test stops here if
    // it is missing.
    ASSERT_EQ(ledger.Session(), session.get());

    session.reset();
    EXPECT_FALSE(payees.Active());
    EXPECT_FALSE(ledger.Connected());
    EXPECT_EQ(ledger.Session(), DefaultSession());
    EXPECT_EQ(ledger.SessionName(), "");
    EXPECT_EQ(ledger.Execute("SELECT * FROM payee"), 1);
}

}  // namespace quarry::componenttest
