/*
 * Runs the query component against one small local table, from scripts of several statements to
 * edited, filtered and master-linked results. The fixture builds the table through a database
 * component and gives the query the same database name, which is how the two meet. Tests set the
 * SQL text, run or open the query and look at its rows. What really reached the table is checked
 * apart from the query, with statements run through the database component, whose Execute returns
 * the row count of a SELECT.
 */
#include <gtest/gtest.h>

#include "engine/components/QuarryQuery.h"
#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {

class QueryTest : public ComponentsTest {
protected:
    void SetUp() override {
        ledger.SetDatabaseName("Ledger");
        ledger.SetDirectory(dir.Path());
        ledger.Execute("CREATE TABLE entry (id INTEGER, fileid INTEGER, amount INTEGER, PRIMARY KEY (id))");
        // The rows are (1, 1, 10), (2, 0, 20), (3, 1, 30) and (4, 0, 40). A fileid of 1 therefore
        // selects ids 1 and 3, and 0 selects 2 and 4; the expected lists below rest on this.
        for (int i = 1; i <= 4; ++i)
            ledger.Execute("INSERT INTO entry VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2) + ", " +
                           std::to_string(10 * i) + ")");
        query.SetDatabaseName("Ledger");
    }
    // The current statement without the line breaks that follow it in the text.
    std::string Statement() {
        std::string text = query.Text();
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        return text;
    }
    // Starts from First, so the result does not depend on where the dataset stood, and leaves it
    // at the end. An active filter shows in the list, since the walk goes through the dataset.
    std::vector<int> Ids(db::TDataSet& ds) {
        std::vector<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("id")->AsInteger());
        return ids;
    }

    // Declared before the query, so it is destroyed after it: the query goes while its database
    // component still exists.
    TQuarryDatabase ledger;
    TQuarryQuery query;
};

TEST_F(QueryTest, AScriptRunsEveryStatementAndOpensOnTheLastSelect) {
    query.SetSQL("UPDATE entry SET amount = amount + 1 WHERE fileid = 1;\nSELECT * FROM entry WHERE amount > :least");
    EXPECT_EQ(Statement(), "UPDATE entry SET amount = amount + 1 WHERE fileid = 1");
    // Counts the parameters of the current statement, not of the whole text: :least belongs to the
    // second one and does not count yet.
    EXPECT_EQ(query.ParamCount(), 0);
    // The second statement's parameter is made when it is reached.
    query.OnGetParams = [](TQuarryQuery* sender) { sender->ParamByName("least")->SetAsInteger(30); };
    query.ExecSQL();
    ASSERT_TRUE(query.Active()) << "the SELECT's result";
    // The count adds up over the script. The update touches ids 1 and 3 and leaves amounts 11, 20,
    // 31 and 40; the SELECT above 30 then finds ids 3 and 4. Id 3 passes only because the update
    // ran first.
    EXPECT_EQ(query.RowsAffected(), 2 + 2) << "the update's rows and the select's";
    EXPECT_EQ(Ids(query), (std::vector<int>{3, 4}));
    query.Close();

    // After the run the first statement is current again.
    EXPECT_EQ(Statement(), "UPDATE entry SET amount = amount + 1 WHERE fileid = 1");
    // 10 + 1 and 30 + 1: the update ran exactly once, and reading or closing the result did not
    // run it again.
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE amount = 11 OR amount = 31"), 2);
}

TEST_F(QueryTest, ParametersAndStatementInformation) {
    query.SetSQL("SELECT * FROM entry WHERE fileid = :fileid AND amount >= :least");
    ASSERT_EQ(query.ParamCount(), 2);
    query.ParamByName("fileid")->SetAsInteger(0);
    // Of the two rows with fileid 0, amounts 20 and 40, the bound is inclusive and keeps just id
    // 4.
    query.ParamByName("least")->SetAsInteger(40);
    query.Open();
    EXPECT_EQ(Ids(query), std::vector<int>{4});
    EXPECT_EQ(query.SQLStatementType(), TSQLStatementType::stSelect);
    query.Close();
    // A change of the text keeps the values of parameters of the same name.
    query.SetSQL("SELECT * FROM entry WHERE fileid = :fileid");
    EXPECT_EQ(query.ParamByName("fileid")->Value().AsInteger(), 0);
    query.Open();
    EXPECT_EQ(Ids(query), (std::vector<int>{2, 4}));
}

TEST_F(QueryTest, OpenOfAStatementWithoutResultFailsAfterItRan) {
    query.SetSQL("INSERT INTO entry VALUES (9, 1, 90)");
    // ExecSQL accepts a statement without a result and leaves the query inactive.
    query.ExecSQL();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.RowsAffected(), 1);
    query.SetSQL("INSERT INTO entry VALUES (10, 1, 100)");
    // The insert runs before Open finds that there is no result to show. The error therefore does
    // not mean that nothing was written: rows 9 and 10 are both in the table afterwards.
    EXPECT_EQ(DatabaseErrorOf([&] { query.Open(); }), "Error creating table handle");
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id >= 9"), 2);
    query.SetSQL("");
    EXPECT_EQ(DatabaseErrorOf([&] { query.Open(); }), "No SQL statement available");
}

TEST_F(QueryTest, ErrorsCountLinesInTheWholeText) {
    query.SetSQL("UPDATE entry SET amount = 0 WHERE id = 1;\n\nSELECT * FROM entry WHERE = 2");
    try {
        query.ExecSQL();
        ADD_FAILURE() << "the bad statement ran";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11949);
        EXPECT_EQ(e.ErrorLine, 3) << e.Message;
    }
    EXPECT_EQ(Statement(), "UPDATE entry SET amount = 0 WHERE id = 1") << "a failed script starts over";
}

TEST_F(QueryTest, TheErrorEventContinuesRetriesOrAborts) {
    const std::string script =
        "INSERT INTO entry VALUES (5, 0, 50);\nINSERT INTO later VALUES (1);\nINSERT INTO entry VALUES (6, 0, 60)";
    query.SetSQL(script);
    // One answer for each error a run is expected to raise: the handler uses its running error
    // count as the index, so a script with more errors needs more entries here.
    std::vector<TAbortAction> answers = {TAbortAction::aaContinue};
    int errors = 0;
    query.OnQueryError = [&](TQuarryQuery*, const std::exception&, TAbortAction& action) {
        action = answers[size_t(errors++)];
        // A retry runs the same statement again, so the cause must be gone by then: the handler
        // creates the missing table before it returns.
        if (action == TAbortAction::aaRetry) ledger.Execute("CREATE TABLE later (n INTEGER)");
    };
    query.ExecSQL();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id >= 5"), 2) << "the third statement ran";

    // Rows 5 and 6 must go first, or the second run of the script would clash with their keys
    // instead of failing on the missing table.
    ledger.Execute("DELETE FROM entry WHERE id >= 5");
    answers = {TAbortAction::aaRetry};
    errors = 0;
    query.ExecSQL();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(ledger.Execute("SELECT * FROM later"), 1) << "the retried statement ran";

    // An abort raises nothing and rolls back the transaction the script began.
    ledger.Execute("DROP TABLE later");
    query.SetSQL("START TRANSACTION;\nINSERT INTO entry VALUES (7, 0, 70);\nINSERT INTO later VALUES (1);\nCOMMIT");
    answers = {TAbortAction::aaAbort};
    errors = 0;
    // The abort reaches the caller as EAbort in place of the engine's error. COMMIT is not
    // reached, so row 7, inserted before the failure, is gone with the rollback.
    EXPECT_THROW(query.ExecSQL(), rtl::EAbort);
    EXPECT_FALSE(ledger.InTransaction());
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id = 7"), 0);
}

TEST_F(QueryTest, AnEmptyStatementEndsTheRun) {
    query.SetSQL("UPDATE entry SET amount = 0 WHERE id = 1;;UPDATE entry SET amount = 0 WHERE id = 2");
    query.ExecSQL();
    // The two semicolons enclose an empty statement. The update of id 2 behind it does not run, so
    // one row has amount 0, not two.
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE amount = 0"), 1);
}

TEST_F(QueryTest, ADetailQueryFollowsItsMaster) {
    TQuarryQuery master;
    master.SetDatabaseName("Ledger");
    master.SetSQL("SELECT DISTINCT fileid FROM entry");
    db::TDataSource source;
    source.SetDataSet(&master);
    query.SetSQL("SELECT * FROM entry WHERE fileid = :fileid");
    query.SetDataSource(&source);
    master.Open();
    query.Open();
    master.First();
    // DISTINCT promises no order, so the test reads which fileid came first and derives both
    // expected lists from it.
    const int firstFile = master.FieldByName("fileid")->AsInteger();
    EXPECT_EQ(Ids(query), firstFile == 0 ? (std::vector<int>{2, 4}) : (std::vector<int>{1, 3}));
    master.Next();
    // Moving the master is enough: the detail is neither closed nor given a new parameter value by
    // the test.
    EXPECT_EQ(Ids(query), firstFile == 0 ? (std::vector<int>{1, 3}) : (std::vector<int>{2, 4}));

    db::TDataSource self;
    self.SetDataSet(&query);
    // The query already follows the master, so a link from the master back to the query would
    // close a ring.
    EXPECT_EQ(DatabaseErrorOf([&] { master.SetDataSource(&self); }), "Circular data links are not allowed");
    query.Close();
    query.SetSQL("SELECT * FROM entry WHERE fileid = :nosuchfield");
    // With a data source set, a parameter takes its value from the master's field of the same
    // name, and the master's result has just fileid.
    EXPECT_EQ(DatabaseErrorOf([&] { query.Open(); }), "Field 'nosuchfield' not found");
}

TEST_F(QueryTest, ACannedResultIsEditedInMemoryOnly) {
    query.SetSQL("SELECT id, amount FROM entry WHERE id = 2");
    query.Open();
    // No live result was asked for, so the edit below changes the query's own rows: 999 shows in
    // the query and in no row of the table.
    ASSERT_FALSE(query.ResultIsLive());
    query.Edit();
    query.FieldByName("amount")->SetAsInteger(999);
    query.Post();
    EXPECT_EQ(query.FieldByName("amount")->AsInteger(), 999);
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE amount = 999"), 0);
}

TEST_F(QueryTest, ALiveResultWritesTheTable) {
    query.SetRequestLive(true);
    query.SetSQL("SELECT * FROM entry WHERE id = 3");
    query.Open();
    // Makes sure the live path is really under test before the edit.
    ASSERT_TRUE(query.ResultIsLive());
    query.Edit();
    query.FieldByName("amount")->SetAsInteger(333);
    query.Post();
    query.Close();
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE amount = 333"), 1);
}

// A read-only live result refuses every change the way Edit does: a delete
// through it must leave the table's row alone.
TEST_F(QueryTest, AReadOnlyLiveResultRefusesDeleteAsEdit) {
    query.SetRequestLive(true);
    query.SetReadOnly(true);
    query.SetSQL("SELECT * FROM entry WHERE id = 3");
    query.Open();
    ASSERT_TRUE(query.ResultIsLive());
    // The unary plus turns each lambda into a plain function pointer. Without it the three have
    // different types and the braced list could not be deduced.
    for (auto change : {+[](TQuarryQuery& q) { q.Edit(); }, +[](TQuarryQuery& q) { q.Delete(); },
                        +[](TQuarryQuery& q) { q.Append(); }})
        EXPECT_EQ(DatabaseErrorOf([&] { change(query); }), "Cannot modify a read-only dataset");
    query.Close();
    EXPECT_EQ(ledger.Execute("SELECT * FROM entry WHERE id = 3"), 1) << "the row is still there";
}

TEST_F(QueryTest, AFilteredQueryReopensWithItsRows) {
    // A prepared query keeps its result cursor from one open to the next;
    // the filter of the last open must not stay behind on it.
    query.SetSQL("SELECT * FROM entry ORDER BY id");
    query.Open();
    query.SetFilter("fileid = 1");
    query.SetFilteredValue(true);
    EXPECT_EQ(Ids(query), (std::vector<int>{1, 3}));
    query.Close();
    query.Open();
    EXPECT_EQ(Ids(query), (std::vector<int>{1, 3})) << "reopened with the filter on";
    query.SetFilter("fileid = 0");
    // The new filter takes effect on the open result, without a reopen.
    EXPECT_EQ(Ids(query), (std::vector<int>{2, 4})) << "another filter on the reopened result";
    query.Close();
    query.SetFilteredValue(false);
    query.Open();
    EXPECT_EQ(Ids(query), (std::vector<int>{1, 2, 3, 4})) << "reopened without the filter";
    // The filter text stays set while filtering is off, so switching it on again brings back
    // "fileid = 0".
    query.SetFilteredValue(true);
    EXPECT_EQ(Ids(query), (std::vector<int>{2, 4}));
    // Rows added between two opens show in the next one.
    ledger.Execute("INSERT INTO entry VALUES (6, 0, 60)");
    query.Close();
    query.Open();
    EXPECT_EQ(Ids(query), (std::vector<int>{2, 4, 6}));
    // Still prepared after several closes, which is the state in which the cursor is carried over.
    EXPECT_TRUE(query.Prepared());
}

}  // namespace quarry::componenttest
