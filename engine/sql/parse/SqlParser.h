#pragma once
// TSqlParser: reads one statement of the dialect into a TSqlStatement. The
// statement is recognised by its first keywords; each family has its own
// file (queries and data changes, data definition and maintenance,
// transactions). Expressions are read by the expression parser, which calls
// back here for IN (SELECT ...) and for every "?" marker.
//
// Errors: engine error 11949 at the first offending token with its line and
// column; the partly built tree is freed. Bounds: the text's length (see
// TSqlLexer), expression nesting (the expression parser), sub-select
// nesting (MaxQueryNesting) and set-operation members (MaxMergeMembers).
//
// One parser is used by one thread at a time; the trees it returns do not
// refer to it.
#include <memory>
#include <string_view>

#include "engine/expr/ExpressionNames.h"
#include "engine/sql/parse/SqlLexer.h"
#include "engine/sql/parse/SqlTree.h"

namespace quarry {

constexpr int32_t MaxQueryNesting = 64;
// Members of one UNION, INTERSECT and EXCEPT chain, the first SELECT included.
constexpr size_t MaxMergeMembers = 256;

class TSqlParser : private TExpressionNames {
public:
    TSqlParser();
    std::unique_ptr<TSqlStatement> Parse(std::string_view text, int32_t lineOffset = 1, int32_t columnOffset = 1);
    // The database name that errors carry.
    void SetErrorDatabaseName(const std::string& name);

private:
    // Recognition and framing (SqlParser.cpp).
    void ParseQuery(TSqlStatement& query, TSqlStatement* calling);
    void RequireEndOfStatement();
    void AddParameter(TExpToken* marker) override;
    bool ParseSubSelect(TExpressionParser& parser, TExpToken& operand) override;
    void ParseLocale(TSqlStatement& query);
    void ParseEncryption(TSqlStatement& query);
    // A primary that must be a column name; its text.
    TExpTree ParseColumnName(TParseOptions options, std::string* literal);
    TExpTree ParseExpression(TParseOptions options, std::string* literal);

    // Queries and data changes (SqlQueryParser.cpp).
    void ParseSelect(TSqlStatement& query, TSqlStatement* calling);
    void ParseSelectItem(TSqlStatement& query);
    void ParseTableReferences(TSqlStatement& query, std::initializer_list<std::string_view> stopWords,
                              bool repeatsUpdateTable);
    size_t ParseSourceTable(TSqlStatement& query, std::initializer_list<std::string_view> stopWords);
    void ParseWhere(TSqlStatement& query);
    template <typename Item>
    void ParseColumnOrNumber(Item& item);
    void ParseOrderBy(TSqlStatement& query);
    void ParseSelectOptions(TSqlStatement& query);
    void ParseMerges(TSqlStatement& query);
    void ParseInsert(TSqlStatement& query);
    void ParseUpdate(TSqlStatement& query);
    void ParseDelete(TSqlStatement& query);
    void ParseCommitClause(TSqlStatement& query);
    void ParseJoinOptions(TSqlStatement& query);

    // Data definition, maintenance, transactions (SqlDefinitionParser.cpp).
    void ParseCreateTable(TSqlStatement& query);
    void ParseCreateIndex(TSqlStatement& query);
    void ParseAlterTable(TSqlStatement& query);
    void ParseTableStatement(TSqlStatement& query);
    void ParseImportExport(TSqlStatement& query);
    void ParseStartTransaction(TSqlStatement& query);
    void ParseIfExists(bool& onlyIfExists);
    void ParseIfNotExists(bool& onlyIfNotExists);
    void ParseColumnDefinition(TCreateField& field, bool typeRequired);
    void ParseColumnType(TCreateField& field, bool typeRequired);
    void ParseColumnAttributes(TSqlStatement& query, TCreateField& field);
    std::string ParseDefaultValue(const std::string& expected);
    void ParseIndexColumns(TCreateIndex& index, bool allowEmpty);
    void ParseIndexOptions(TCreateIndex& index);
    void ParsePrimaryKeyClause(TSqlStatement& query, TCreateIndex& index);
    void ParseTableOptions(TSqlStatement& query, bool alter);
    std::string ParseConstantString();

    TSqlLexer FLexer;
    TSqlStatement* FTop = nullptr;
    TSqlStatement* FCurrent = nullptr;
    int32_t FDepth = 0;
};

}  // namespace quarry
