#pragma once
// How the register program runs its SQL on database "PW": one statement text
// (or a script of several) through the database component, and the rows of a
// SELECT as text. Every SQL text of the program goes through these few
// functions, so that the way they reach the engine is chosen in one place:
// statements run through TQuarryDatabase::Execute; SELECT rows and a table's
// layout are read through the engine's statement handle and cursor on the
// component's engine database until the query and table components are there.
// The database is connected first when it is not.
//
// Texts are UTF-8 (converted to and from the engine's ANSI code page);
// integers and booleans in decimal ("1"/"0"), dates as day numbers, money and
// floats in plain decimal; a NULL is nullopt.
// Errors: the engine's (EQuarryEngineError: 11949 for a text that does not
// parse, 11950 for one that fails when run), the component's for misuse.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarry {
class TQuarryDatabase;
class TQuarryParam;
class TQuarryQuery;
}

namespace penwick {

using TSqlRow = std::vector<std::optional<std::string>>;

struct TSqlColumn {
    std::string Name;
    uint8_t DataType = 0;  // the engine's field type
    uint16_t Length = 0;   // characters of a string column
};

// Runs one statement (anything but a SELECT that should give rows).
void ExecSql(quarry::TQuarryDatabase& database, const std::string& text);
// Runs a script: statements ended by ";", each through the component in turn.
void ExecSqlScript(quarry::TQuarryDatabase& database, const std::string& text);
// Runs a SELECT; its rows in the result's order, and its visible columns when asked.
std::vector<TSqlRow> SelectSql(quarry::TQuarryDatabase& database, const std::string& text,
                               std::vector<TSqlColumn>* columns = nullptr);

// One statement with parameters (":name"), prepared once and run as often as
// needed with new values: a loop that writes many rows parses its statement
// once instead of once per row. Parameters keep their values between runs.
// Ownership: owns its query component; the database is the caller's and
// outlives it. Errors: the engine's, from the constructor (a text that does
// not prepare) and from Run. Main thread.
class TPreparedSql {
public:
    TPreparedSql(quarry::TQuarryDatabase& database, const std::string& text);
    ~TPreparedSql();
    TPreparedSql(const TPreparedSql&) = delete;
    TPreparedSql& operator=(const TPreparedSql&) = delete;

    // The parameter of that name (without the colon); throws when missing.
    quarry::TQuarryParam& Param(const std::string& name);
    // Runs the statement with the parameters as they stand.
    void Run();

private:
    std::unique_ptr<quarry::TQuarryQuery> query_;
};

// What the upgrade needs to know of a table: its user version and columns.
// Errors: the engine's when the table is missing or cannot be opened.
struct TTableLayout {
    uint16_t UserMajorVersion = 0, UserMinorVersion = 0;
    std::vector<TSqlColumn> Columns;
    // The column of that name (letter case ignored), or nullptr.
    const TSqlColumn* Column(const std::string& name) const;
};
TTableLayout DescribeTable(quarry::TQuarryDatabase& database, const std::string& tableName);

// A text as an SQL string literal: in single quotes, quotes inside doubled.
std::string SqlQuoted(const std::string& text);
// A table or column name as an SQL name: in double quotes, quotes inside doubled.
std::string SqlName(const std::string& name);

}  // namespace penwick
