#pragma once
// TExpressionParser: the tokenizer of filter, default-value and SQL text, and
// the recursive-descent parser of expressions with eight precedence levels
// (1 OR, 2 AND, 3 NOT, 4 comparisons and predicates, 5 + - ||, 6 * / MOD,
// 7 signs, 8 primaries). The SQL parser drives the tokenizer itself and calls
// ParseExpression1, 5 and 8 where it wants an expression.
//
// Errors: every syntax error raises the engine error ErrorCode (11949 for
// SQL, 10051 for filters) with "Expected X but instead found Y in <context>",
// "Missing X in <context>" or "Invalid expression Y found  in <context>", the
// line and column of the token concerned and the error table and database
// names; a failed parse frees what it built. Nesting deeper than
// MaxParseNesting primaries (parentheses, function arguments, CASE) or a tree
// deeper than MaxExpTreeDepth is refused the same way ("Expression is nested
// too deeply").
//
// One parser belongs to one statement or cursor and is used by one thread at
// a time. The trees it makes do not refer to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionNames.h"

namespace quarry {

struct TFunctionDescriptor;

constexpr int32_t MaxParseNesting = 256;

// Token kinds of NextToken; every other kind is a single symbol character.
enum : uint8_t {
    tkEnd = 0, tkIdentifier = 1, tkBracketName = 2, tkString = 3, tkQuotedName = 4, tkCharCode = 5,
    tkInteger = 6, tkNumber = 7
};

class TExpressionParser {
public:
    explicit TExpressionParser(TExpObject* owner = nullptr, TExpressionNames* names = nullptr);

    // Text and tokens.
    void SetExpression(std::string_view text, int32_t lineOffset = 1, int32_t columnOffset = 1);
    void ClearExpression();
    const std::string& Expression() const { return FExpression; }
    void GetExpression(std::string& text) const { text = FExpression; }
    uint8_t NextToken();
    uint8_t Token() const { return FToken; }
    std::string TokenLiteralString() const;
    std::string SaveTokenLiteralString() const;
    std::string TokenAsString() const;
    bool TokenIsSymbol() const { return FToken == tkIdentifier || FToken == tkBracketName || FToken == tkQuotedName; }
    bool TokenIsString() const { return FToken == tkString; }
    bool CheckTokenSymbol(std::string_view value) const;
    bool CheckTokenString(std::string_view value) const;
    bool CheckToken(uint8_t value) const { return FToken == value; }
    void ErrorIfNotToken(uint8_t value);
    void ErrorIfNotSymbol(std::string_view value);
    bool SkipToken(uint8_t value);
    void ErrorIfNotSkipToken(uint8_t value);
    void MarkStatement() { FStatementPtr = FTokenPtr; }
    void MarkExpression() { FExpressionPtr = FTokenPtr; }
    std::string StatementAsString() const;
    std::string ExpressionAsString() const;
    // Byte offsets into the text: the current token's start, and the end of
    // the token read before it (for callers that nest marks of their own).
    size_t TokenOffset() const { return FTokenPtr; }
    size_t LastTokenEnd() const { return FLastPtr; }
    void MarkSaveToken();
    TExpToken* GetNewExpToken() const;

    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const { return int32_t(FTokenPtr - FLinePtr) + FColumnOffset; }
    int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
    int32_t CurSaveTokenColumn() const { return int32_t(FSaveTokenPtr - FSaveLinePtr) + FSaveColumnOffset; }

    // Errors (never return).
    [[noreturn]] void ExpectedTokenError(char expectedToken) const;
    [[noreturn]] void ExpectedExpressionError(const std::string& expectedExpression, bool saved = false) const;
    [[noreturn]] void InvalidExpressionError(bool saved = false) const;
    [[noreturn]] void GeneralError(const std::string& message) const;

    // Parsing from the current token; each leaves the first token it cannot
    // use as the current token. The caller owns the tree.
    TExpToken* ParseExpression1(TParseOptions options);
    TExpToken* ParseExpression5(TParseOptions options);
    TExpToken* ParseExpression8(TParseOptions options);
    // A data type name at the current token into fieldToken (type, sub-type,
    // size arguments 1 and 2); false for another token when ignoreMissing.
    bool ParseDataTypeExpression(TExpToken& fieldToken, TParseOptions options, bool ignoreMissing);

    uint16_t ErrorCode = 0;
    std::string ErrorDBName, ErrorTableName, ErrorContext;
    TExpObject* ObjectContext = nullptr;
    TExpObject* Owner() const { return FOwner; }
    TExpressionNames* Names() const { return FNames; }

private:
    char At(size_t i) const { return i < FExpression.size() ? FExpression[i] : '\0'; }
    void NextLine(size_t& p);
    void SkipBlanks(size_t& p);
    void SkipComments();
    [[noreturn]] void Raise(const std::string& message, int32_t line, int32_t column) const;
    void ErrorIfAllFieldsToken(const TExpToken* token) const;
    TExpToken* Checked(TExpToken* tree);

    TExpToken* Level1(TParseOptions o);
    TExpToken* Level2(TParseOptions o);
    TExpToken* Level3(TParseOptions o);
    TExpToken* Level4(TParseOptions o);
    TExpToken* Level5(TParseOptions o);
    TExpToken* Level6(TParseOptions o);
    TExpToken* Level7(TParseOptions o);
    TExpToken* Level8(TParseOptions o);
    TExpToken* Primary(TParseOptions o);
    TExpToken* ParseColumn(TParseOptions o);
    TExpToken* ParseNumber();
    TExpToken* ParseFunction(TParseOptions o, const TFunctionDescriptor& function);
    TExpToken* ParseCustomFunction(TParseOptions o, const TFunctionDefinition* definition);
    TExpToken* ParseCase(TParseOptions o);
    TExpToken* ParseInList(TParseOptions o, TExpToken* node);
    void Separator(const char* keyword, const char* text);

    TExpObject* FOwner;
    TExpressionNames* FNames;
    TExpressionNames FDefaultNames;
    std::string FExpression;
    size_t FPtr = 0, FTokenPtr = 0, FSaveTokenPtr = 0, FStringPtr = 0, FStatementPtr = 0, FExpressionPtr = 0,
           FLastPtr = 0, FLinePtr = 0, FSaveLinePtr = 0;
    uint8_t FToken = tkEnd;
    int32_t FCurLine = 0, FCurSaveTokenLine = 0, FColumnOffset = 1, FSaveColumnOffset = 1;
    int32_t FNesting = 0;
};

}  // namespace quarry
