/*
 * Checks the parser against two tables: statements paired with the printed form of their tree, and
 * broken statements paired with the position and message of their error. One test walks each
 * table, so a new case needs only a new row. The comparisons are exact, so a change to the tree
 * printer or to the wording of an error breaks rows here even when the grammar is unchanged.
 */
#include "engine/sql/tests/SqlTestSupport.h"

#include <string>

namespace quarry::test {

namespace {

// One good statement and its expected print. Rows are filled by position, so the order of the two
// fields matters.
struct TreeCase {
    // Also streamed into the failure message, which is how a failing row is found, as rows have no
    // names.
    const char* Text;
    // The whole print, blanks included. Source tables carry their line and column: in the first
    // row FROM fills columns 51 to 54, so t is printed as @1:56. Nested queries follow in braces,
    // merged ones with their set operation. A password shows only as the word encrypted, never as
    // its text.
    const char* Tree;
};

// Some rows pin down where a clause ends up. ORDER BY and TOP after a UNION chain belong to the
// first SELECT, not to the last member. A number in ORDER BY or GROUP BY is an item position,
// printed as #2. A sub-select under IN gets auto-order=[#1] unless it has its own ORDER BY, and
// the source of an INSERT gets none. An UPDATE target repeated in FROM is listed once, at its
// first position. A table after a comma joins the from list but adds no join entry. IMPORT without
// options prints its default formats.
const TreeCase TreeCases[] = {
    {"SELECT a, t.b AS x, SUM(c), COUNT(*) + 1, a * 2 y FROM t",
     "SELECT items=[a :column a, t.b :column t.b AS x, SUM(c) :aggregate, COUNT(*) + 1 :aggexpr, a * 2 :expr AS y] from=[t @1:56]"},
    {"select * from t;",
     "SELECT all-columns items=[* :column *] from=[t @1:15]"},
    {"SELECT @@IDENTITY",
     "SELECT @@IDENTITY"},
    {"SELECT DISTINCT a INTO r FROM [my table] AS m EXCLUSIVE WHERE a > ? ORDER BY a DESC, 2 NOCASE TOP 10",
     "SELECT DISTINCT items=[a :column a] into=r from=[my table AS m EXCLUSIVE @1:31] where=(a > ?) order=[a DESC, #2] NOCASE top=10 parameters=1"},
    {"SELECT a FROM t GROUP BY a, 1 HAVING SUM(b) > 3",
     "SELECT items=[a :column a] from=[t @1:15] group=[a, #1] having=(SUM(b) > 3)"},
    {"SELECT t.a FROM t LEFT OUTER JOIN u ON t.a = u.a INNER JOIN v x ON x.b = ?, w",
     "SELECT items=[t.a :column t.a] from=[t @1:17, u @1:35, v AS x @1:61, w @1:77] joins=[LEFT u ON t.a = u.a, INNER v ON x.b = ?] joined parameters=1"},
    {"SELECT a FROM ((t JOIN u ON t.a = u.a) JOIN v ON v.a = t.a)",
     "SELECT items=[a :column a] from=[t @1:17, u @1:24, v @1:45] joins=[INNER u ON t.a = u.a, INNER v ON v.a = t.a] joined"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
     "SELECT items=[a :column a] from=[t @1:15] where=(a IN (SELECT b FROM u)) sub={SELECT items=[b :column b] from=[u @1:43] auto-order=[#1]}"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b DESC)",
     "SELECT items=[a :column a] from=[t @1:15] where=(a IN (SELECT b FROM u ORDER BY b DESC)) sub={SELECT items=[b :column b] from=[u @1:43] order=[b DESC]}"},
    {"SELECT a FROM t UNION SELECT b FROM u INTERSECT ALL (SELECT c FROM v) ORDER BY 1 TOP 5",
     "SELECT items=[a :column a] from=[t @1:15] order=[#1] top=5 {SELECT merge=UNION items=[b :column b] from=[u @1:37]} {SELECT merge=INTERSECT ALL parenthesised items=[c :column c] from=[v @1:68]}"},
    {"SELECT a FROM t LOCALE CODE 0 ENCRYPTED WITH 'secret' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
     "SELECT items=[a :column a] from=[t @1:15] locale=0 NOJOINOPTIMIZE JOINOPTIMIZECOSTS encrypted"},
    {"SELECT a FROM \"Memory\\tmp\"",
     "SELECT items=[a :column a] from=[Memory\\tmp @1:15]"},
    {"INSERT INTO t VALUES (1, 'x', ?)",
     "INSERT from=[t @1:13] columns=[*] values=[1, 'x', ?] parameters=1"},
    {"INSERT INTO t (a, b) SELECT c, d FROM u COMMIT INTERVAL 100 FLUSH",
     "INSERT from=[t @1:13] columns=[a, b] commit-interval=100 commit-flush sub={SELECT items=[c :column c, d :column d] from=[u @1:39]}"},
    {"INSERT INTO t (SELECT * FROM u)",
     "INSERT from=[t @1:13] columns=[*] sub={SELECT all-columns items=[* :column *] from=[u @1:30]}"},
    {"UPDATE t SET a = a + 1, b = ? WHERE c = 2 COMMIT FLUSH",
     "UPDATE from=[t @1:8] where=(c = 2) columns=[a, b] values=[a + 1, ?] commit-flush parameters=1"},
    {"UPDATE t x SET a = u.b FROM t x JOIN u ON u.k = x.k NOJOINOPTIMIZE",
     "UPDATE from=[t AS x @1:8, u @1:38] joins=[INNER u ON u.k = x.k] joined NOJOINOPTIMIZE columns=[a] values=[u.b]"},
    {"DELETE FROM t WHERE a IS NULL JOINOPTIMIZECOSTS",
     "DELETE from=[t @1:13] where=(a IS NULL) JOINOPTIMIZECOSTS"},
    {"CREATE TABLE IF NOT EXISTS t (id INTEGER IDENTITY PRIMARY KEY, name VARCHAR(20) DESCRIPTION 'Name' NOT NULL DEFAULT 'abc' CHARCASE UPPER, amt DECIMAL(10,2) DEFAULT -5 MIN 0 MAX 1000, d DATE DEFAULT CURRENT_DATE, DESCRIPTION 'Accounts' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 7)",
     "CREATE TABLE IF NOT EXISTS table=t fields=[id type=6/29, name type=1/0 len=20 DESCRIPTION 'Name' NOT NULL DEFAULT abc CHARCASE UPPER, amt type=8/0 dec=2 DEFAULT -5 MIN 0 MAX 1000, d type=2/0 DEFAULT CURRENT_DATE] indexes=[PRIMARY (id)] description='Accounts' index-page-size=8192 blob-block-size=1024 major=2 minor=3 last-autoinc=7"},
    {"CREATE TABLE t (a INT, b CHAR(4), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a, b DESC) COMPRESS FULL NOKEYSTATS)",
     "CREATE TABLE table=t fields=[a type=6/0, b type=1/31 len=4] indexes=[PRIMARY UNIQUE NOCASE (a, b DESC) COMPRESS FULL NOKEYSTATS]"},
    {"CREATE TABLE t (m MEMO COMPRESS 6, TEXT INDEX (m) STOP WORDS 'a the' SPACE CHARS '-,' ENCRYPTED WITH '')",
     "CREATE TABLE table=t fields=[m type=3/22 COMPRESS 6] text-index=TEXT (m) stop-words=[a the] space-chars=',-' not-encrypted"},
    {"CREATE TABLE t (m MEMO, TEXT INDEX ())",
     "CREATE TABLE table=t fields=[m type=3/22] text-index=TEXT ()"},
    {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix ON t (a, b DESC) COMPRESS DUPBYTE",
     "CREATE INDEX IF NOT EXISTS UNIQUE NOCASE table=t indexes=[ix UNIQUE NOCASE (a, b DESC) COMPRESS DUPBYTE]"},
    {"CREATE NOCASE UNIQUE INDEX ix ON t (a)",
     "CREATE INDEX UNIQUE NOCASE table=t indexes=[ix UNIQUE NOCASE (a)]"},
    {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c SMALLINT AT 2 NOT NULL, REDEFINE b newb VARCHAR(30), DROP IF EXISTS d, ADD PRIMARY KEY (a), DROP CONSTRAINT pk PRIMARY KEY, NOBACKUP",
     "ALTER TABLE IF EXISTS table=t fields=[ADD IF NOT EXISTS c type=5/0 AT 2 NOT NULL, REDEFINE b -> newb type=1/0 len=30, DROP IF EXISTS d] indexes=[ADD PRIMARY (a), DROP PRIMARY ()] NOBACKUP"},
    {"ALTER TABLE t REDEFINE b DEFAULT 3",
     "ALTER TABLE table=t fields=[REDEFINE b DEFAULT 3]"},
    {"DROP TABLE IF EXISTS t",
     "DROP TABLE IF EXISTS table=t"},
    {"DROP INDEX t.ix",
     "DROP INDEX table=t index=ix"},
    {"DROP INDEX t",
     "DROP INDEX table=t"},
    {"EMPTY TABLE t",
     "EMPTY TABLE table=t"},
    {"VERIFY TABLE t",
     "VERIFY TABLE table=t"},
    {"REPAIR TABLE t FORCEINDEXREBUILD",
     "REPAIR TABLE table=t FORCEINDEXREBUILD"},
    {"UPGRADE TABLE t",
     "UPGRADE TABLE table=t"},
    {"OPTIMIZE TABLE t ON ix NOBACKUP",
     "OPTIMIZE TABLE table=t index=ix NOBACKUP"},
    {"RENAME TABLE t TO u",
     "RENAME TABLE table=t new-name=u"},
    {"EXPORT TABLE t EXCLUSIVE TO \"/tmp/t.csv\" DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','",
     "EXPORT TABLE table=t EXCLUSIVE file=/tmp/t.csv delimiter=';' HEADERS columns=[a, b] date='dd.mm.yyyy' time='hh:mm' decimal=','"},
    {"IMPORT TABLE t FROM [t.txt]",
     "IMPORT TABLE table=t file=t.txt delimiter=',' date='yyyy-mm-dd' time='hh:mm:ss.zzz ampm' decimal='.'"},
    {"START TRANSACTION WITH t, \"Memory\\u\"",
     "START TRANSACTION tables=[t, Memory\\u]"},
    {"START TRANSACTION",
     "START TRANSACTION"},
    {"ROLLBACK WORK",
     "ROLLBACK"},
    {"COMMIT FLUSH",
     "COMMIT FLUSH"},
};

// One broken statement with the place and text of its error. The error code is not stored, because
// it is the same for every row.
struct ErrorCase {
    // Kept to one statement where possible; a second one after a semicolon is itself an error,
    // reported at its first word.
    const char* Text;
    int32_t Line, Column;
    // Missing is used when the text has run out, and Expected when another token stands in the
    // way. The end of the message names the statement kind as far as it is known by then: an
    // unknown first word gives just SQL statement, while CREATE UNIQUE followed by a wrong word
    // gives CREATE UNIQUE SQL statement. In an INSERT fed by a SELECT, an error in the trailing
    // COMMIT clause is reported under SELECT, although the clause itself is stored with the
    // INSERT.
    const char* Message;
};

// Many rows fix the order of clauses, so a looser grammar would fail here. ORDER BY may not follow
// TOP or come before UNION, and NOT NULL may not follow DEFAULT. In ALTER TABLE each change needs
// its own verb, so b INT after a comma is refused. After a comma in CREATE TABLE, INDEX is read as
// a column name, which is why PAGE is reported as a bad data type. Numbers are checked for range
// as well: 99999999999 does not fit in 32 bits and is refused as an Integer instead of wrapping
// round.
const ErrorCase ErrorCases[] = {
    {"", 1, 1,
     "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement"},
    {"SELEC a FROM t", 1, 1,
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found SELEC in SQL statement"},
    {"SELECT a", 1, 9,
     "Missing FROM in SELECT SQL statement"},
    {"SELECT a FROM t; SELECT b FROM u", 1, 18,
     "Expected end of statement but instead found SELECT in SELECT SQL statement"},
    {"SELECT a FROM t TOP 10 ORDER BY a", 1, 24,
     "Expected end of statement but instead found ORDER in SELECT SQL statement"},
    {"SELECT a FROM t RANGE 1 TO 5", 1, 17,
     "Expected end of statement but instead found RANGE in SELECT SQL statement"},
    {"SELECT a 'x' FROM t", 1, 10,
     "Expected FROM but instead found 'x' in SELECT SQL statement"},
    {"SELECT ? FROM t", 1, 8,
     "Invalid expression ? found  in SELECT SQL statement"},
    {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", 1, 28,
     "Expected end of statement but instead found UNION in SELECT SQL statement"},
    {"SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u)", 1, 38,
     "Invalid expression INTO found in SELECT SQL statement"},
    {"SELECT a FROM t JOIN u ON t.a = u.a FULL JOIN v ON v.a = t.a", 1, 37,
     "Invalid expression FULL found in SELECT SQL statement"},
    {"SELECT a FROM (t JOIN u ON t.a = u.a", 1, 37,
     "Missing ) in SELECT SQL statement"},
    {"SELECT a FROM (t)", 1, 17,
     "Expected ) but instead found ) in SELECT SQL statement"},
    {"SELECT a FROM t TOP x", 1, 21,
     "Expected Integer but instead found x in SELECT SQL statement"},
    {"SELECT a FROM t TOP 99999999999", 1, 21,
     "Expected Integer but instead found 99999999999 in SELECT SQL statement"},
    {"SELECT a FROM t /* open", 1, 15,
     "Expected / but instead found t in SELECT SQL statement"},
    {"SELECT 'abc FROM t", 1, 8,
     "Expected ' but instead found 'abc FROM  in SQL statement"},
    {"SELECT a FROM [t", 1, 15,
     "Expected ] but instead found [ in SELECT SQL statement"},
    {"CREATE\nTABLE", 2, 6,
     "Missing table name in CREATETABLE SQL statement"},
    {"DROP VIEW v", 1, 6,
     "Expected TABLE or INDEX but instead found VIEW in SQL statement"},
    {"START WORK", 1, 7,
     "Expected TRANSACTION but instead found WORK in SQL statement"},
    {"INSERT INTO t DEFAULT VALUES", 1, 29,
     "Missing ( in INSERT SQL statement"},
    {"INSERT INTO t (a) SELECT * FROM u COMMIT NOW", 1, 42,
     "Expected INTERVAL and/or FLUSH but instead found NOW in SELECT SQL statement"},
    {"UPDATE t SET a = 1 FROM u", 1, 25,
     "Expected UPDATE table name but instead found u in UPDATE SQL statement"},
    {"UPDATE t x SET a = 1 FROM t y", 1, 27,
     "Expected UPDATE table correlation name but instead found t in UPDATE SQL statement"},
    {"DELETE t", 1, 8,
     "Expected FROM but instead found t in DELETE SQL statement"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a), DESCRIPTION 'x')", 1, 39,
     "Expected ) but instead found , in CREATE TABLE SQL statement"},
    {"CREATE TABLE t (a INT, INDEX PAGE SIZE 8192)", 1, 30,
     "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement"},
    {"CREATE TABLE t (a INT DEFAULT 1 NOT NULL)", 1, 33,
     "Expected ) but instead found NOT in CREATE TABLE SQL statement"},
    {"CREATE TABLE t (a INT CHARCASE SIDEWAYS)", 1, 32,
     "Expected UPPER, LOWER, or NOCHANGE but instead found SIDEWAYS in CREATE TABLE SQL statement"},
    {"CREATE TABLE t (a)", 1, 18,
     "Expected SQL data type but instead found ) in CREATE TABLE SQL statement"},
    {"CREATE UNIQUE ix ON t (a)", 1, 15,
     "Expected INDEX but instead found ix in CREATE UNIQUE SQL statement"},
    {"CREATE INDEX ix t (a)", 1, 17,
     "Expected ON but instead found t in CREATE INDEX SQL statement"},
    {"CREATE INDEX ix ON t (a) COMPRESS SOME", 1, 35,
     "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE INDEX SQL statement"},
    {"ALTER TABLE t ADD a INT, b INT", 1, 26,
     "Expected end of statement but instead found b in ALTER TABLE SQL statement"},
    {"ALTER TABLE t REDEFINE a 5", 1, 26,
     "Expected column name but instead found 5 in ALTER TABLE SQL statement"},
    {"ALTER TABLE t USER PATCH VERSION 1", 1, 20,
     "Expected MAJOR or MINOR but instead found PATCH in ALTER TABLE SQL statement"},
    {"EXPORT TABLE t TO 'file.csv'", 1, 19,
     "Expected file name but instead found 'file.csv' in EXPORT TABLE SQL statement"},
    {"IMPORT TABLE t FROM [f] DATE 5", 1, 30,
     "Expected date format string but instead found 5 in IMPORT TABLE SQL statement"},
    {"RENAME TABLE t u", 1, 16,
     "Expected TO but instead found u in RENAME TABLE SQL statement"},
    {"SELECT a FROM t LOCALE CODE 999999", 1, 29,
     "Expected locale code but instead found 999999 in SELECT SQL statement"},
    {"SELECT a FROM t LOCALE Klingon", 1, 24,
     "Expected locale constant but instead found Klingon in SELECT SQL statement"},
};

}  // namespace

TEST_F(SqlParserTest, StatementsParseToTheirTrees) {
    // EXPECT lets the loop go on after a mismatch, so one run shows every row that a grammar
    // change affects. A statement that fails to parse prints as a text starting with error:, so it
    // shows up as an ordinary mismatch.
    for (const auto& c : TreeCases) EXPECT_EQ(Tree(c.Text), c.Tree) << c.Text;
}

TEST_F(SqlParserTest, BrokenStatementsReportCodeLineAndColumn) {
    for (const auto& c : ErrorCases) {
        auto f = Failure(c.Text);
        // This has to stop the test, because the checks below read through f and an empty result
        // has nothing to read. The rows after a statement that wrongly parses are therefore not
        // run until that one is put right.
        ASSERT_TRUE(f.has_value()) << c.Text;
        EXPECT_EQ(f->Code, SqlParseErrorCode) << c.Text;
        // Place and message are checked apart, so a failure shows whether the parser stopped at
        // the wrong token or only worded the error differently.
        EXPECT_EQ(f->Line, c.Line) << c.Text;
        EXPECT_EQ(f->Column, c.Column) << c.Text;
        EXPECT_EQ(f->Message, c.Message) << c.Text;
    }
}

}  // namespace quarry::test
