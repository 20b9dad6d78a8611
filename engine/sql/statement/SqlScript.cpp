/*
 * Cuts a script into statements with the SQL tokenizer, then prepares and executes them one by
 * one. The whole text is split before the first statement runs, so a text that cannot be tokenized
 * changes nothing in the database.
 */
#include "engine/sql/statement/SqlScript.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/sql/parse/SqlLexer.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry {

std::vector<TSqlScriptStatement> SplitSqlScript(std::string_view text, int32_t lineOffset, int32_t columnOffset) {
    TExpressionParser tokens;
    tokens.ErrorCode = SqlParseErrorCode;
    tokens.ErrorContext = "SQL statement";
    if (text.size() > MaxSqlTextLength) {
        // The tokenizer is started on an empty text only to give the error a position.
        tokens.SetExpression("", lineOffset, columnOffset);
        tokens.NextToken();
        tokens.GeneralError("Statement text longer than " + std::to_string(MaxSqlTextLength) + " bytes");
    }
    tokens.SetExpression(text, lineOffset, columnOffset);
    tokens.NextToken();
    std::vector<TSqlScriptStatement> statements;
    while (tokens.Token() != tkEnd) {
        if (tokens.Token() == uint8_t(';')) {  // an empty statement
            tokens.NextToken();
            continue;
        }
        TSqlScriptStatement statement;
        statement.Line = tokens.CurLine();
        statement.Column = tokens.CurColumn();
        // For "A; B" the first statement starts at 0. Stepping over the ";" makes B the current
        // token and 2 the last token's end, which gives "A;".
        const size_t start = tokens.TokenOffset();
        while (tokens.Token() != tkEnd && tokens.Token() != uint8_t(';')) tokens.NextToken();
        if (tokens.Token() == uint8_t(';')) tokens.NextToken();
        statement.Text = std::string(text.substr(start, tokens.LastTokenEnd() - start));
        statements.push_back(std::move(statement));
    }
    return statements;
}

size_t ExecuteSqlScript(TDataDirectory& directory, std::string_view text, int32_t lineOffset, int32_t columnOffset) {
    size_t run = 0;
    for (const TSqlScriptStatement& statement : SplitSqlScript(text, lineOffset, columnOffset)) {
        // Destroyed at the end of each pass, along with any result cursor, so a SELECT's rows are
        // discarded.
        TSqlQueryStatement handle(directory);
        handle.PrepareStatement(statement.Text, statement.Line, statement.Column);
        TDataCursor* resultSet = nullptr;
        std::string plan;
        handle.ExecuteStatement(resultSet, 0, nullptr, nullptr, 0, false, plan);
        ++run;
    }
    return run;
}

}  // namespace quarry
