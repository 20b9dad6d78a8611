// Preparation of statements over a small database: what the handle reports,
// the preparation errors, and the result set definition of SELECT.
#include "engine/sql/tests/SqlStatementFixture.h"

namespace quarry::sqltest {

namespace {

// A statement and what its handle must report once prepared. Nothing in this table is executed.
struct PreparedCase {
    const char* Text;
    uint8_t Type;
    // Empty for SELECT and for the transaction statements, even for START TRANSACTION, which lists
    // a table.
    const char* TableName;
    // Checked against both IsLiveResult and InPlaceResult, which must agree in these cases.
    bool Live;
    // True for a lone * only: "SELECT *, id" also returns the whole table but does not count.
    bool AllColumns;
    // The number of ? marks in the whole text, those inside a sub-select included.
    size_t Parameters;
};

// The live rows read one table without DISTINCT, TOP, a sub-select or a computed column, and are
// unordered or ordered by name, which the index ByName serves. ORDER BY id DESC has no index in
// that direction and gives a canned result. The table name is reported without its extension:
// "payees.dat" becomes payees.
const PreparedCase PreparedCases[] = {
    {"SELECT * FROM accounts", 1, "", true, true, 0},
    {"SELECT *, id FROM accounts", 1, "", true, false, 0},
    {"SELECT name FROM accounts WHERE balance > ? ORDER BY name", 1, "", true, false, 1},
    {"SELECT name, id FROM accounts ORDER BY id DESC", 1, "", false, false, 0},
    {"SELECT id, UPPER(name) FROM accounts ORDER BY 2", 1, "", false, false, 0},
    {"SELECT DISTINCT name FROM accounts", 1, "", false, false, 0},
    {"SELECT id FROM accounts TOP 3", 1, "", false, false, 0},
    {"SELECT a.id, p.payee FROM accounts a JOIN payees p ON a.id = p.account WHERE a.balance > ?", 1, "", false,
     false, 1},
    {"SELECT id FROM accounts WHERE id IN (SELECT account FROM payees WHERE payee = ?)", 1, "", false, false, 1},
    {"SELECT id FROM accounts UNION SELECT account FROM payees", 1, "", false, false, 0},
    {"INSERT INTO accounts (id, name) VALUES (?, ?)", 2, "accounts", false, false, 2},
    {"INSERT INTO payees SELECT id, id, name FROM accounts", 2, "payees", false, false, 0},
    {"UPDATE accounts SET balance = ?, opened = '2024-01-31' WHERE id = ?", 3, "accounts", false, false, 2},
    {"DELETE FROM payees WHERE account = ?", 4, "payees", false, false, 1},
    {"CREATE TABLE fresh (a INTEGER)", 5, "fresh", false, false, 0},
    {"ALTER TABLE accounts ADD memo2 VARCHAR(10)", 6, "accounts", false, false, 0},
    {"EMPTY TABLE payees", 7, "payees", false, false, 0},
    {"OPTIMIZE TABLE accounts ON ByName", 8, "accounts", false, false, 0},
    {"EXPORT TABLE accounts TO \"out.txt\"", 9, "accounts", false, false, 0},
    {"VERIFY TABLE accounts", 11, "accounts", false, false, 0},
    {"DROP TABLE \"payees.dat\"", 14, "payees", false, false, 0},
    {"RENAME TABLE payees TO payers", 15, "payees", false, false, 0},
    {"CREATE INDEX ByBalance ON accounts (balance DESC)", 16, "accounts", false, false, 0},
    {"DROP INDEX accounts.ByName", 17, "accounts", false, false, 0},
    {"START TRANSACTION WITH accounts", 18, "", false, false, 0},
    {"ROLLBACK", 19, "", false, false, 0},
    {"COMMIT WORK", 20, "", false, false, 0},
};

TEST_F(TSqlStatementTest, PreparesEveryStatementKindOverTheFixture) {
    // One set of tables serves the whole loop. The statements are just prepared, so the DROP TABLE
    // and RENAME TABLE rows leave payees in place for the rows after them.
    MakeFixtureTables();
    for (const PreparedCase& c : PreparedCases) {
        SCOPED_TRACE(c.Text);
        // Declared outside the macro below, since the handle is still needed after the assignment
        // made inside it.
        std::unique_ptr<TSqlQueryStatement> handle;
        // The part after << is evaluated on failure alone. It prepares the statement a second time
        // to obtain the message of the error.
        ASSERT_NO_THROW(handle = Prepare(c.Text)) << PrepareFailure(c.Text)->Message;
        EXPECT_EQ(handle->StatementType(), c.Type);
        EXPECT_EQ(handle->TableName(), c.TableName);
        EXPECT_EQ(handle->IsLiveResult(), c.Live);
        EXPECT_EQ(handle->InPlaceResult(), c.Live);
        EXPECT_EQ(handle->SelectAllColumns(), c.AllColumns);
        EXPECT_EQ(handle->ParametersCount(), c.Parameters);
        // The result table is required of SELECT here; nothing is claimed about the other kinds.
        if (c.Type == 1) {
            EXPECT_NE(handle->ResultTable(), nullptr);
        }
    }
}

TEST_F(TSqlStatementTest, ALiveWishIsNeededForALiveResult) {
    MakeFixtureTables();
    // The same statement is live in PreparedCases, where the wish is left at its default; the
    // false given here is the whole difference. The second statement keeps the default wish and is
    // canned because of INTO.
    EXPECT_FALSE(Prepare("SELECT * FROM accounts", false)->IsLiveResult());
    EXPECT_FALSE(Prepare("SELECT id INTO copy FROM accounts")->IsLiveResult());
}

// A statement that must fail to prepare, with the error expected from it. The join test below uses
// the same type for its own list.
struct ErrorCase {
    const char* Text;
    uint16_t Code;
    const char* Message;  // a part of the message
    int32_t Line, Column;
};

// The position is that of the element at fault, not of the clause. Where column counts differ it
// is a column of the list: in "SELECT id, name ... UNION SELECT id" column 12 is name, which has
// no partner. For a doubled correlation name it is the first of the two tables, column 16. A
// column that exists in the table can still be refused: ORDER BY balance fails because balance is
// not selected.
const ErrorCase ErrorCases[] = {
    {"SELECT nosuch FROM accounts", 11949, "Expected column name but instead found nosuch", 1, 8},
    {"SELECT name FROM accounts ORDER BY balance", 11949, "Expected column name but instead found balance", 1, 36},
    {"SELECT id, name FROM accounts ORDER BY 3", 11949, "Expected column number but instead found 3", 1, 40},
    {"SELECT notes FROM accounts ORDER BY 1", 11949, "Invalid ORDER BY BLOB column number", 1, 37},
    {"SELECT COUNT(*), name FROM accounts", 11949,
     "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", 1, 8},
    {"SELECT id FROM accounts HAVING id > 1", 11949,
     "A GROUP BY clause must exist in order to use the HAVING clause", 1, 32},
    {"SELECT SUM(AVG(balance)) FROM accounts", 11949, "Invalid nesting of aggregate functions", 1, 8},
    {"SELECT name, SUM(balance) FROM accounts GROUP BY name HAVING COUNT(*) > 1", 11949,
     "Expression in HAVING clause not found in source columns", 1, 62},
    {"SELECT SUM(balance) + id FROM accounts", 11949, "Invalid use of non-aggregated column in expression", 1, 23},
    {"SELECT * AS everything FROM accounts", 11949, "Invalid use of column correlation name everything", 1, 8},
    {"SELECT id FROM accounts, payees accounts", 11949, "Duplicate table or table correlation name accounts", 1,
     16},
    {"SELECT id FROM accounts WHERE id IN (SELECT id, account FROM payees)", 11949,
     "The number of columns in an IN sub-query cannot be more than 1", 1, 49},
    {"SELECT id, name FROM accounts UNION SELECT id FROM payees", 11949,
     "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 1, 12},
    {"SELECT x.id FROM accounts a", 11949, "Expected column name but instead found x.id", 1, 8},
    {"SELECT id FROM accounts WHERE name", 11949, "Expected", 1, 31},
    {"INSERT INTO accounts (id, name) VALUES (1)", 11949,
     "The number of columns must match match the number of values", 1, 27},
    {"INSERT INTO accounts (id) VALUES (1, 2)", 11949,
     "The number of columns must match match the number of values", 1, 23},
    {"INSERT INTO accounts (id) VALUES (name)", 11949, "Expected column name but instead found name", 1, 35},
    {"INSERT INTO accounts (nosuch) VALUES (1)", 11949, "Expected column name but instead found nosuch", 1, 23},
    {"UPDATE accounts SET p.payee = 'x' FROM accounts, payees p", 11949,
     "Only columns from the table being updated can be assigned a value", 1, 21},
    {"UPDATE accounts SET opened = 5", 11949, "Expected", 1, 30},
    {"ALTER TABLE accounts ADD name INTEGER", 11949, "Duplicate name column not allowed", 1, 26},
    {"ALTER TABLE accounts DROP nosuch", 11949, "Expected column name but instead found nosuch", 1, 27},
    {"ALTER TABLE accounts ADD PRIMARY KEY (name)", 11949,
     "Cannot REDEFINE an existing primary index using the ADD keyword", 1, 26},
    {"CREATE INDEX x ON accounts (nosuch)", 11949, "Expected column name but instead found nosuch", 1, 29},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (b))", 11949, "Expected column name but instead found b", 1, 41},
};

TEST_F(TSqlStatementTest, PreparationErrorsNameTheElementWithItsPosition) {
    MakeFixtureTables();
    for (const ErrorCase& c : ErrorCases) {
        SCOPED_TRACE(c.Text);
        auto failure = PrepareFailure(c.Text);
        // PrepareFailure returns an empty optional when the statement prepares, so this must hold
        // before failure is dereferenced. Being an ASSERT, it also ends the test, and the rows
        // after a failing one are not tried.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, c.Code);
        // A search, not a comparison, because the table may give just a part of the message, such
        // as "Expected". The whole message is printed if the part is missing.
        EXPECT_NE(failure->Message.find(c.Message), std::string::npos) << failure->Message;
        EXPECT_EQ(failure->Line, c.Line);
        EXPECT_EQ(failure->Column, c.Column);
    }
}

TEST_F(TSqlStatementTest, AJoinClauseMustJoinItsTableToOneNamedBeforeIt) {
    MakeFixtureTables();
    // The fixture has accounts and payees only; a third table is needed to have one named later
    // than the join being checked.
    Run("CREATE TABLE memos (id INTEGER, payee INTEGER)");
    // Each column is the start of the ON expression of the failing join. In the first text "SELECT
    // a.id FROM accounts a INNER JOIN payees p ON " takes 51 characters, so the expression starts
    // at 52; LEFT OUTER in place of INNER moves it to 57.
    const ErrorCase refused[] = {
        // Nothing links payees to an earlier table.
        {"SELECT a.id FROM accounts a INNER JOIN payees p ON p.account = 5", 11949,
         "JOIN clause expression for table p is invalid", 1, 52},
        {"SELECT a.id FROM accounts a INNER JOIN payees p ON 1 = 1", 11949,
         "JOIN clause expression for table p is invalid", 1, 52},
        {"DELETE FROM accounts INNER JOIN payees p ON 1 = 1", 11949, "JOIN clause expression for table p is invalid",
         1, 45},
        // The table found is not an earlier one, or a column comes from a later one.
        {"SELECT a.id FROM accounts a INNER JOIN payees p ON p.account = m.payee INNER JOIN memos m ON m.id = a.id",
         11949, "Table correlation name m in JOIN clause expression is invalid", 1, 52},
        {"SELECT a.id FROM accounts a LEFT OUTER JOIN payees p ON p.id = p.account", 11949,
         "Table correlation name p in JOIN clause expression is invalid", 1, 57},
        {"SELECT a.id FROM accounts a INNER JOIN payees p ON a.id = p.account AND m.id = 1 "
         "INNER JOIN memos m ON m.payee = p.id",
         11949, "Table correlation name a in JOIN clause expression is invalid", 1, 52},
    };
    for (const ErrorCase& c : refused) {
        SCOPED_TRACE(c.Text);
        auto failure = PrepareFailure(c.Text);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, c.Code);
        EXPECT_NE(failure->Message.find(c.Message), std::string::npos) << failure->Message;
        EXPECT_EQ(failure->Line, c.Line);
        EXPECT_EQ(failure->Column, c.Column);
    }
    // The link to an earlier table need not be an equality: LIKE and a condition with OR will do.
    // UPPER(a.name) = 'BANK' passes without naming p at all, while p.account = 5 was refused
    // above, so a column of an earlier table is what counts. In the DELETE the table has no
    // correlation name and is referred to by its own.
    for (const char* accepted : {
             "SELECT a.id FROM accounts a INNER JOIN payees p ON a.id = p.account",
             "SELECT a.id FROM accounts a INNER JOIN payees p ON p.account = a.id AND p.payee = 'rent'",
             "SELECT a.id FROM accounts a INNER JOIN payees p ON p.payee LIKE a.name",
             "SELECT a.id FROM accounts a INNER JOIN payees p ON UPPER(a.name) = 'BANK'",
             "SELECT a.id FROM accounts a RIGHT OUTER JOIN payees p ON a.id = p.account OR p.account = 0",
             "SELECT a.id FROM accounts a INNER JOIN payees p ON p.account = a.id INNER JOIN memos m ON m.payee = p.id",
             "DELETE FROM accounts INNER JOIN payees p ON p.account = accounts.id",
         }) {
        SCOPED_TRACE(accepted);
        auto failure = PrepareFailure(accepted);
        // The message is read only if the expectation fails, that is, when failure holds a value.
        EXPECT_FALSE(failure.has_value()) << failure->Message;
    }
}

TEST_F(TSqlStatementTest, ErrorPositionsCountFromTheCallersOffsets) {
    MakeFixtureTables();
    auto failure = FailureOf([&] { Prepare("SELECT id\nFROM accounts\nWHERE nosuch = 1", true, 10, 5); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11949);
    EXPECT_EQ(failure->Line, 12);
    EXPECT_EQ(failure->Column, 7);
    failure = FailureOf([&] { Prepare("SELECT nosuch FROM accounts", true, 3, 20); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Line, 3);
    // Here the error is on the first line, so the column is shifted too: column 8 of the text
    // becomes 20 + 7 = 27.
    EXPECT_EQ(failure->Column, 27);
}

TEST_F(TSqlStatementTest, AMissingTableIsTheTableLayersError) {
    MakeFixtureTables();
    auto failure = PrepareFailure("SELECT * FROM missing");
    ASSERT_TRUE(failure.has_value());
    // 11949 is the code of the statement's own errors. A table that cannot be opened keeps the
    // code of the layer that failed, so callers can tell the two apart.
    EXPECT_NE(failure->Code, 11949);
    EXPECT_NE(failure->Code, 0);
}

// ---- the result set definition ----

struct ColumnExpectation {
    // Compared with its case, so the spelling of an alias must survive.
    const char* Name;
    uint8_t Type, SubType;
    uint16_t Length;
    bool Hidden;
};

// Compares the fields of a result table with the list, in order and including the hidden ones.
// Hidden fields therefore have to be listed too, or the count does not match.
void ExpectColumns(const TDataCursor& result, std::initializer_list<ColumnExpectation> columns) {
    // Ends this helper but not the calling test. It keeps pos within the cursor's fields in the
    // loop below.
    ASSERT_EQ(result.FieldCount(), columns.size());
    uint16_t pos = 1;
    for (const ColumnExpectation& c : columns) {
        // Field positions of a cursor start at 1; pos moves on here, so the checks below must use
        // f.
        const TFieldDefinition& f = result.FieldDefinition(pos++);
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(f.FieldName.Get(), c.Name);
        EXPECT_EQ(f.DataType, c.Type);
        EXPECT_EQ(f.SubType, c.SubType);
        EXPECT_EQ(f.Length, c.Length);
        EXPECT_EQ(bool(f.Hidden), c.Hidden);
    }
}

TEST_F(TSqlStatementTest, CannedResultTableCarriesTheTypedAndNamedColumns) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT name, UPPER(name) AS Big, balance * 2, id + 1, 'x' || name, opened, "
                          "name Name2 FROM accounts ORDER BY 2");
    TDataCursor* result = handle->ResultTable();
    ASSERT_NE(result, nullptr);
    // The result table is already made and open after preparation, before any execution.
    ASSERT_TRUE(result->IsOpen());
    // Types and lengths are derived from the operands: UPPER keeps the 30 of name, 'x' || name
    // needs 1 + 30 = 31, and balance * 2 is still money. Computed columns without an alias are all
    // called Expression, with a suffix from the second one on.
    ExpectColumns(*result, {{"name", ftString, 0, 30, false},
                            {"Big", ftString, 0, 30, false},
                            {"Expression", ftFloat, fstMoney, 0, false},
                            {"Expression_1", ftInteger, 0, 0, false},
                            {"Expression_2", ftString, 0, 31, false},
                            {"opened", ftDate, 0, 0, false},
                            {"Name2", ftString, 0, 30, false}});
    // The ORDER BY column leads the primary key, the record ID ends it.
    const TIndexDefinition& primary = *result->DataTable()->GetIndexDefinition(0);
    ASSERT_EQ(primary.KeyFieldCount, 2);
    // ORDER BY 2 means the second result column, Big. Key fields are numbers in the result table,
    // not in accounts.
    EXPECT_EQ(uint16_t(primary.KeyFields[0]), 2);
    EXPECT_EQ(uint16_t(primary.KeyFields[1]), RecordIDFieldNum);
}

TEST_F(TSqlStatementTest, AggregatesGetTheirNamesAndHiddenCompanions) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT AVG(balance), STDDEV(balance), COUNT(*), MIN(name) FROM accounts");
    TDataQuery& query = *handle->DataQuery();
    // Aggregates without GROUP BY give one row. It is still no simple function result, as there
    // are several of them.
    EXPECT_TRUE(query.SingleRowResult());
    EXPECT_FALSE(query.SimpleFunctionResult());
    // The four columns of the statement come first, then the hidden ones: a count for AVG at 5, a
    // count and a sum for STDDEV at 6 and 7. The number at the end of such a name is the field's
    // position in the result. AVG keeps the money subtype and STDDEV drops it.
    ExpectColumns(*handle->ResultTable(), {{"Average Of balance", ftFloat, fstMoney, 0, false},
                                           {"StdDev Of balance", ftFloat, 0, 0, false},
                                           {"Count Of *", ftInteger, 0, 0, false},
                                           {"Min Of name", ftString, 0, 30, false},
                                           {"Sys__Avg__Count5", ftInteger, 0, 0, true},
                                           {"Sys__StdDev__Count6", ftInteger, 0, 0, true},
                                           {"Sys__StdDev__Sum7", ftFloat, 0, 0, true}});
    // CountNum and SumNum are positions from 1, while ResultFields is indexed from 0: the 5 means
    // ResultFields()[4], the column Sys__Avg__Count5.
    EXPECT_EQ(query.ResultFields()[0]->CountNum, 5);
    EXPECT_EQ(query.ResultFields()[1]->SumNum, 7);
    EXPECT_TRUE(query.ResultFields()[2]->CountAll);
}

TEST_F(TSqlStatementTest, ResultNamesAreUniqueWithoutRegardToCase) {
    MakeFixtureTables();
    // A name taken in another case, a suffix already taken by an alias, and
    // the names of the two pseudo-fields.
    auto handle = Prepare("SELECT id, ID, id AS id_1, name AS RecordID, balance AS recordhash, id FROM accounts");
    const auto& fields = handle->DataQuery()->ResultFields();
    // Traced from left to right: ID meets id and becomes ID_1; the alias id_1 then meets ID_1 and
    // gets a suffix of its own, id_1_1; RecordID and recordhash meet the pseudo-fields; the last
    // id finds id_1 taken and moves on to id_2. An alias is thus no guarantee that a column keeps
    // exactly that name.
    const char* const expected[] = {"id", "ID_1", "id_1_1", "RecordID_1", "recordhash_1", "id_2"};
    // Stops before the loop would read past the end of expected.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i]->ResultName, expected[i]) << i;
}

TEST_F(TSqlStatementTest, AnAggregateExpressionComputesItsCallsInHiddenColumns) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT SUM(balance) * 2 AS Twice, COUNT(id) + 1 FROM accounts");
    TDataQuery& query = *handle->DataQuery();
    // Two columns written in the statement plus one hidden column for each aggregate call inside
    // them. The hidden ones follow the visible ones, so SUM is at index 2 and COUNT at index 3.
    ASSERT_EQ(query.ResultFields().size(), 4u);
    EXPECT_EQ(query.VisibleResultCount(), 2u);
    const TResultColumn& sum = *query.ResultFields()[2];
    EXPECT_TRUE(sum.IsHidden);
    EXPECT_EQ(sum.Calculation, rcSum);
    // Named as a SUM(balance) column without an alias would be, not with the Sys__ prefix of the
    // companions of AVG and STDDEV.
    EXPECT_EQ(sum.ResultName, "Sum Of balance");
    EXPECT_EQ(query.ResultFields()[3]->Calculation, rcCount);
    ExpectColumns(*handle->ResultTable(), {{"Twice", ftFloat, fstMoney, 0, false},
                                           {"Expression", ftInteger, 0, 0, false},
                                           {"Sum Of balance", ftFloat, fstMoney, 0, true},
                                           {"Count Of id", ftInteger, 0, 0, true}});
}

TEST_F(TSqlStatementTest, SingleRowAndSimpleFunctionResults) {
    MakeFixtureTables();
    // The simple cases read one table and either count its rows or take MIN or MAX of an indexed
    // column: id is the primary key and name has ByName. MIN(balance) has no such index, and a
    // second table rules it out even for COUNT(*). With GROUP BY there can be a row for each name,
    // so not even SingleRow holds.
    struct Case {
        const char* Text;
        bool SingleRow, Simple;
    } cases[] = {
        {"SELECT COUNT(*) FROM accounts", true, true},
        {"SELECT MAX(id) FROM accounts", true, true},
        {"SELECT MIN(name) FROM accounts", true, true},
        {"SELECT MIN(balance) FROM accounts", true, false},
        {"SELECT COUNT(*) FROM accounts a, payees p", true, false},
        {"SELECT name, COUNT(*) FROM accounts GROUP BY name", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepare(c.Text);
        EXPECT_EQ(handle->DataQuery()->SingleRowResult(), c.SingleRow);
        EXPECT_EQ(handle->DataQuery()->SimpleFunctionResult(), c.Simple);
        EXPECT_FALSE(handle->IsLiveResult());
    }
}

TEST_F(TSqlStatementTest, GroupedAndDistinctResultsGetTheirIndexes) {
    MakeFixtureTables();
    auto grouped = Prepare("SELECT name, COUNT(*) FROM accounts GROUP BY name");
    // Refers into the table held by the handle, so grouped must stay alive as long as groupTable
    // is used.
    TDataTable& groupTable = *grouped->ResultTable()->DataTable();
    // The primary index is not counted, so this is the GroupBy index alone, found in slot 1.
    ASSERT_EQ(grouped->ResultTable()->IndexCount(), 1);
    const TIndexDefinition& group = *groupTable.GetIndexDefinition(1);
    EXPECT_EQ(group.IndexName.Get(), "GroupBy");
    ASSERT_EQ(group.KeyFieldCount, 1);
    EXPECT_EQ(uint16_t(group.KeyFields[0]), 1);
    const TIndexDefinition& primary = *groupTable.GetIndexDefinition(0);
    ASSERT_EQ(primary.KeyFieldCount, 2);
    // The record ID closes the primary key here as well, after the one column in front of it.
    EXPECT_EQ(uint16_t(primary.KeyFields[1]), RecordIDFieldNum);

    auto distinct = Prepare("SELECT DISTINCT name FROM accounts");
    const TIndexDefinition& d = *distinct->ResultTable()->DataTable()->GetIndexDefinition(1);
    EXPECT_EQ(d.IndexName.Get(), "Distinct");
    // DISTINCT is keyed on the hash of the record instead of on a list of the selected columns.
    EXPECT_EQ(uint16_t(d.KeyFields[0]), RecordHashFieldNum);
    EXPECT_EQ(d.KeyCompressionType, icDuplicateByte);

    // Without ORDER BY the driver's primary key columns that the result carries order it.
    auto keyed = Prepare("SELECT name, id FROM accounts TOP 5");
    const TIndexDefinition& k = *keyed->ResultTable()->DataTable()->GetIndexDefinition(0);
    ASSERT_EQ(k.KeyFieldCount, 2);
    // TOP keeps the result from being live, so it has a key of its own. The primary key of
    // accounts is id, which is column 2 of this result, and the record ID follows it.
    EXPECT_EQ(uint16_t(k.KeyFields[0]), 2);
    EXPECT_EQ(uint16_t(k.KeyFields[1]), RecordIDFieldNum);
}

TEST_F(TSqlStatementTest, ALiveResultIsTheDriversCursorOnTheOrderByIndex) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT id, name FROM accounts ORDER BY name");
    ASSERT_TRUE(handle->IsLiveResult());
    TDataQuery& query = *handle->DataQuery();
    // The same object, not an equal one: a live result hands out the source table's cursor, and
    // moving one moves the other.
    EXPECT_EQ(handle->ResultTable(), query.MasterSourceTable()->Cursor.get());
    EXPECT_TRUE(query.OrderByExistingIndex());
    // The cursor is left on the index chosen for the ORDER BY, so reading it gives the rows in
    // order without a sort.
    EXPECT_EQ(handle->ResultTable()->IndexPos(), query.OrderByIndexPos());
    EXPECT_EQ(handle->ResultTable()->IndexName(), "ByName");
    // An expression in the ORDER BY makes it canned.
    EXPECT_FALSE(Prepare("SELECT id, name || 'x' FROM accounts ORDER BY 2")->IsLiveResult());
}

TEST_F(TSqlStatementTest, ACannedResultTableIsTemporaryAndAnIntoTableWaitsForExecution) {
    MakeFixtureTables();
    // Kept outside the block, because the name is needed after the handle and its cursor are gone.
    std::string temporary;
    {
        // ORDER BY id DESC is there to force a canned result; a live one would have no table of
        // its own to look for.
        auto handle = Prepare("SELECT id FROM accounts ORDER BY id DESC");
        temporary = handle->ResultTable()->TableName();
        EXPECT_TRUE(folder->DataTableExists(temporary, false, true));
    }
    // Freeing the handle removes the temporary table, so nobody may hold on to its name beyond the
    // statement.
    EXPECT_FALSE(folder->DataTableExists(temporary, false, true));
    // The INTO table is made by the execution only.
    { auto handle = Prepare("SELECT id, name INTO copy FROM accounts"); }
    EXPECT_FALSE(folder->DataTableExists("copy", false, false));
}

TEST_F(TSqlStatementTest, TheIdentityQueryHasOneIntegerColumn) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT @@IDENTITY");
    // The statement has no FROM clause, yet it gets a result table like any other SELECT, with a
    // fixed column name.
    ExpectColumns(*handle->ResultTable(), {{"Identity", ftInteger, 0, 0, false}});
}

TEST_F(TSqlStatementTest, AnInsertSelectIsLiveUnlessItReadsTheTargetTable) {
    MakeFixtureTables();
    auto other = Prepare("INSERT INTO payees SELECT id, id, name FROM accounts");
    // SubQueries()[0] is the SELECT that feeds the INSERT. It reads accounts while rows go into
    // payees, so it can work on the source directly.
    EXPECT_TRUE(other->DataQuery()->SubQueries()[0]->IsLiveResult());
    auto same = Prepare("INSERT INTO accounts SELECT * FROM accounts");
    // A live read of the table being filled could come across the rows just inserted, so the
    // source is put into a canned result first.
    EXPECT_FALSE(same->DataQuery()->SubQueries()[0]->IsLiveResult());
    // The * is expanded into one value for each of the five columns of accounts.
    EXPECT_EQ(same->DataQuery()->TargetValues().size(), 5u);
}

TEST_F(TSqlStatementTest, InsertAndUpdateTargetsAreTypedFromTheTable) {
    MakeFixtureTables();
    auto insert = Prepare("INSERT INTO payees VALUES (1, 2, 'Grocer')");
    const auto& targets = insert->DataQuery()->TargetColumns();
    // Without a column list the targets are the three columns of payees in table order; the ASSERT
    // guards the index 2 below.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[2]->FFieldName, "payee");
    EXPECT_EQ(targets[2]->FDataType, ftString);
    auto update = Prepare("UPDATE accounts SET notes = 'long text' WHERE id = 1");
    // The literal is an ordinary string; the flag comes from the target column notes, which is a
    // BLOB.
    EXPECT_TRUE(update->DataQuery()->HasBlobFields());
    // One assignment gives one value; the 1 in the WHERE clause is not among them.
    ASSERT_EQ(update->DataQuery()->TargetValues().size(), 1u);
}

}  // namespace

}  // namespace quarry::sqltest
