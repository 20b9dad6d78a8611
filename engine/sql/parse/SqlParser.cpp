/*
 * Finds out from the leading keywords which statement is being read, then hands the token stream
 * to the method for that family. Parse resets the shared state and starts the lexer; ParseQuery
 * does the recognising and is entered again for sub-selects, set-operation members and the SELECT
 * of an INSERT. These calls advance one lexer, so each must stop exactly at the token its caller
 * expects next. FTop stays on the outermost statement and collects parameters, while FCurrent and
 * FDepth follow the query being read.
 */
#include "engine/sql/parse/SqlParser.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/sql/parse/SqlTextMasking.h"

namespace quarry {

namespace {

// Keeps the parser's nesting count and current statement for one ParseQuery.
struct TQueryScope {
    int32_t& Depth;
    TSqlStatement*& Current;
    TSqlStatement* Saved;
    // Saved takes the old pointer before the body overwrites Current. The destructor puts both
    // back even when parsing throws, so an outer query finds itself current again once a nested
    // one ends.
    TQueryScope(int32_t& depth, TSqlStatement*& current, TSqlStatement* query)
        : Depth(depth), Current(current), Saved(current) {
        ++Depth;
        Current = query;
    }
    ~TQueryScope() {
        --Depth;
        Current = Saved;
    }
};

}  // namespace

TSqlParser::TSqlParser() : FLexer(this) {}

// The state is set afresh on entry because a parse that threw never reached the reset of FTop
// below. The tree is owned by the local pointer throughout, so an exception frees it together with
// all queries attached so far.
std::unique_ptr<TSqlStatement> TSqlParser::Parse(std::string_view text, int32_t lineOffset, int32_t columnOffset) {
    auto statement = std::make_unique<TSqlStatement>();
    FTop = statement.get();
    FCurrent = nullptr;
    FDepth = 0;
    // Clears the context of the previous statement, which errors raised before the new keywords
    // are recognised would otherwise quote.
    FLexer.SetContext("");
    FLexer.Parser().ObjectContext = statement.get();
    FLexer.Start(text, lineOffset, columnOffset);
    ParseQuery(*statement, nullptr);
    FTop = nullptr;
    return statement;
}

// The expression parser and the verifier each hold their own copy for their errors, so both must
// be set together.
void TSqlParser::SetErrorDatabaseName(const std::string& name) {
    FLexer.Parser().ErrorDBName = name;
    FLexer.Verifier().ErrorDBName = name;
}

// Accepts one optional semicolon; a second one is already an unexpected token.
void TSqlParser::RequireEndOfStatement() {
    FLexer.SkipChar(';');
    if (!FLexer.AtEnd()) FLexer.Expected("end of statement");
}

void TSqlParser::ParseQuery(TSqlStatement& query, TSqlStatement* calling) {
    // Tested before the scope raises the count: the outermost query enters at 0 and the 64th level
    // at 63, so a 65th is refused.
    if (FDepth >= MaxQueryNesting) FLexer.Fail("Statement is nested too deeply");
    TQueryScope scope(FDepth, FCurrent, &query);
    query.FParentQuery = calling;
    TSqlLexer& L = FLexer;
    // Only a SELECT may stand in parentheses. ParseSelect consumes the closing one when
    // FUsingParentheses is set.
    if (L.SkipChar('(')) {
        if (!L.IsWord("SELECT")) L.Expected("SELECT");
        query.FUsingParentheses = true;
    }
    size_t start = L.Offset();
    // Checks the second keyword but leaves it as the current token, as the other branches do with
    // their last keyword. The single Next after the chain then consumes it for all of them.
    auto second = [&](std::string_view word, std::string_view expected, TSqlStatementType type) {
        L.Next();
        if (!L.IsWord(word)) L.Expected(std::string(expected));
        query.FQueryType = type;
    };
    if (L.IsWord("SELECT")) query.FQueryType = sqSelect;
    else if (L.IsWord("INSERT")) query.FQueryType = sqInsert;
    else if (L.IsWord("UPDATE")) query.FQueryType = sqUpdate;
    else if (L.IsWord("DELETE")) query.FQueryType = sqDelete;
    else if (L.IsWord("CREATE")) {
        L.Next();
        if (L.IsWord("TABLE")) query.FQueryType = sqCreateTable;
        else if (L.IsAnyWord({"INDEX", "UNIQUE", "NOCASE"})) {
            query.FQueryType = sqCreateIndex;
            // The word INDEX is not consumed after UNIQUE or NOCASE, so ParseCreateIndex starts
            // right behind the first of these words.
            query.FUniqueIndex = L.IsWord("UNIQUE");
            query.FNoCaseIndex = L.IsWord("NOCASE");
        }
        else L.Expected("TABLE, INDEX, UNIQUE, or NOCASE");
    } else if (L.IsWord("ALTER")) second("TABLE", "TABLE", sqAlterTable);
    else if (L.IsWord("EMPTY")) second("TABLE", "TABLE", sqEmptyTable);
    else if (L.IsWord("OPTIMIZE")) second("TABLE", "TABLE", sqOptimizeTable);
    else if (L.IsWord("EXPORT")) second("TABLE", "TABLE", sqExportTable);
    else if (L.IsWord("IMPORT")) second("TABLE", "TABLE", sqImportTable);
    else if (L.IsWord("VERIFY")) second("TABLE", "TABLE", sqVerifyTable);
    else if (L.IsWord("REPAIR")) second("TABLE", "TABLE", sqRepairTable);
    else if (L.IsWord("UPGRADE")) second("TABLE", "TABLE", sqUpgradeTable);
    else if (L.IsWord("RENAME")) second("TABLE", "TABLE", sqRenameTable);
    else if (L.IsWord("DROP")) {
        L.Next();
        if (L.IsWord("TABLE")) query.FQueryType = sqDropTable;
        else if (L.IsWord("INDEX")) query.FQueryType = sqDropIndex;
        else L.Expected("TABLE or INDEX");
    } else if (L.IsWord("START")) second("TRANSACTION", "TRANSACTION", sqStartTransaction);
    else if (L.IsWord("ROLLBACK")) query.FQueryType = sqRollback;
    else if (L.IsWord("COMMIT")) query.FQueryType = sqCommit;
    else
        L.Expected("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
                   "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
    L.Next();
    // The keywords just read, such as CREATE TABLE, become the context that errors name. The query
    // keeps its own copy because a nested query sets the shared context again.
    L.SetContext(L.Since(start, true));
    query.FErrorContext = L.Parser().ErrorContext;

    switch (query.FQueryType) {
        case sqSelect: ParseSelect(query, calling); break;
        case sqInsert: ParseInsert(query); break;
        case sqUpdate: ParseUpdate(query); break;
        case sqDelete: ParseDelete(query); break;
        case sqCreateTable: ParseCreateTable(query); break;
        case sqCreateIndex: ParseCreateIndex(query); break;
        case sqAlterTable: ParseAlterTable(query); break;
        case sqExportTable:
        case sqImportTable: ParseImportExport(query); break;
        case sqStartTransaction: ParseStartTransaction(query); break;
        case sqRollback:
            L.SkipWord("WORK");
            RequireEndOfStatement();
            break;
        case sqCommit:
            L.SkipWord("WORK");
            query.FCommitFlush = L.SkipWord("FLUSH");
            RequireEndOfStatement();
            break;
        // Takes the remaining types: EMPTY, OPTIMIZE, VERIFY, REPAIR, UPGRADE, RENAME and both
        // forms of DROP.
        default: ParseTableStatement(query); break;
    }
    query.FStatementText = L.Since(start, false);
}

// Markers inside nested queries also go to the outermost statement, giving one list for the whole
// text.
void TSqlParser::AddParameter(TExpToken* marker) {
    if (FTop) FTop->FParameters.push_back(marker);
}

bool TSqlParser::ParseSubSelect(TExpressionParser& parser, TExpToken& operand) {
    if (!FCurrent) return false;
    auto sub = std::make_unique<TSqlStatement>();
    sub->FWantLiveResult = true;
    sub->FSubSelectType = stSubSelect;
    TSqlStatement* query = sub.get();
    // Attached to its parent before it is parsed, so a failure frees it with the tree. The raw
    // pointer stays good when the vector grows, since only the owning pointers move.
    FCurrent->FSubQueries.push_back(std::move(sub));
    parser.ObjectContext = query;
    ParseQuery(*query, FCurrent);
    operand.FSourceObject = query;
    // The operand's text shows in errors about it: never a password in the clear.
    operand.FTokenLiteral = MaskStatementSecrets(query->FStatementText);
    return true;
}

TExpTree TSqlParser::ParseExpression(TParseOptions options, std::string* literal) {
    size_t start = FLexer.Offset();
    TExpTree tree(FLexer.Parser().ParseExpression1(options));
    if (literal) *literal = FLexer.Since(start, true);
    return tree;
}

// The tree has an owner before the verifier looks at it, so a rejected primary is freed.
TExpTree TSqlParser::ParseColumnName(TParseOptions options, std::string* literal) {
    size_t start = FLexer.Offset();
    TExpTree tree(FLexer.Parser().ParseExpression8(options));
    FLexer.Verifier().CheckFieldTokenType(tree.get());
    if (literal) *literal = FLexer.Since(start, true);
    return tree;
}

void TSqlParser::ParseLocale(TSqlStatement& query) {
    if (!FLexer.SkipWord("LOCALE")) return;
    TDataEngine* engine = CurrentDataEngine();
    if (FLexer.SkipWord("CODE")) {
        if (!FLexer.IsInteger()) FLexer.Expected("locale code");
        std::string digits = FLexer.Text();
        // Nine digits at most reach 999999999, which fits int32_t, so stoi cannot overflow. Longer
        // input becomes -1 and is refused as an invalid code.
        int32_t id = digits.size() <= 9 ? std::stoi(digits) : -1;
        if (id < 0 || !engine || !engine->IsValidLocale(id)) FLexer.Expected("locale code");
        FLexer.Next();
        query.FLocaleID = id;
    } else {
        if (!FLexer.IsName()) FLexer.Expected("locale constant");
        std::string name = FLexer.Text();
        if (!engine || !engine->IsValidLocaleConstant(name)) FLexer.Expected("locale constant");
        FLexer.Next();
        query.FLocaleID = engine->ConvertLocaleConstantToID(name);
    }
    query.FLocaleIDSet = true;
}

void TSqlParser::ParseEncryption(TSqlStatement& query) {
    if (!FLexer.IsWord("ENCRYPTED")) return;
    // The tokens after ENCRYPTED may be the password, misquoted, misplaced or
    // unterminated: an error about them shows **** in its place.
    auto masked = [&](const std::string& expected) {
        // At the end of the text there is no token to hide, so the ordinary error is used.
        if (FLexer.AtEnd()) FLexer.Expected(expected);
        FLexer.ExpectedAt(expected, "****", FLexer.Line(), FLexer.Column());
    };
    try {
        // Next can raise an error itself, for instance on an unterminated string, and that message
        // would quote the password. The handler below covers this case.
        FLexer.Next();
        if (!FLexer.IsWord("WITH")) masked("WITH");
        FLexer.Next();
        if (!FLexer.IsString()) masked("String");
    } catch (const EQuarryEngineError& e) {
        const std::string found = " but instead found ";
        const std::string suffix = " in " + FLexer.Parser().ErrorContext;
        const std::string& message = e.ErrorMessage;
        // Everything between the first match and the context suffix is replaced, even if the
        // password contains the same phrase. With context SELECT, "but instead found 'abc in
        // SELECT" becomes "but instead found **** in SELECT". Errors of another code or shape, or
        // already masked, pass on unchanged.
        size_t at = message.find(found);
        if (e.ErrorCode != SqlParseErrorCode || at == std::string::npos || message.size() < suffix.size() ||
            message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            message.compare(at + found.size(), 4, "****") == 0)
            throw;
        TErrorContext context;
        context.Message = message.substr(0, at + found.size()) + "****" + suffix;
        context.Line = e.ErrorLine;
        context.Column = e.ErrorColumn;
        context.TableName = e.ErrorTableName;
        context.DatabaseName = e.ErrorDatabaseName;
        CurrentDataEngine()->RaiseError(SqlParseErrorCode, context);
    }
    query.FEncryptionPassword = FLexer.Text();
    FLexer.Next();
    // An empty password still counts as a clause that was given: FEncryptedSet becomes true while
    // FEncrypted stays false.
    query.FEncrypted = !query.FEncryptionPassword.empty();
    query.FEncryptedSet = true;
}

}  // namespace quarry
