#pragma once
// TSqlLexer: the statement parsers' view of the expression tokenizer. It
// reads keywords (identifiers compared without regard to case; a bracketed
// or double-quoted word is never a keyword), names (identifier, bracketed or
// double-quoted name, delimiters removed), table names (name [\ name]),
// strings (single-quoted only) and integers, and raises the statement errors
// (engine error 11949, "Expected"/"Missing"/"Invalid expression" forms) with
// the current token's line and column and the statement's error context.
//
// Bounds: a text longer than MaxSqlTextLength bytes is refused before it is
// read; integers that do not fit 32 bits are refused as "Integer".
//
// One lexer belongs to one parse and one thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace quarry {

constexpr uint16_t SqlParseErrorCode = 11949;
constexpr size_t MaxSqlTextLength = size_t(16) * 1024 * 1024;

class TSqlLexer {
public:
    explicit TSqlLexer(TExpressionNames* names);

    // Sets the text and reads its first token.
    void Start(std::string_view text, int32_t lineOffset = 1, int32_t columnOffset = 1);

    TExpressionParser& Parser() { return FParser; }
    TExpressionVerifier& Verifier() { return FVerifier; }
    // Context of every error from here on: "<KEYWORDS> SQL statement".
    void SetContext(const std::string& keywords);

    void Next() { FParser.NextToken(); }
    bool AtEnd() const { return FParser.Token() == tkEnd; }
    bool IsChar(char c) const { return FParser.Token() == uint8_t(c); }
    bool SkipChar(char c) { return FParser.SkipToken(uint8_t(c)); }
    void RequireChar(char c) { FParser.ErrorIfNotSkipToken(uint8_t(c)); }

    bool IsWord(std::string_view word) const { return FParser.CheckTokenSymbol(word); }
    bool IsAnyWord(std::initializer_list<std::string_view> words) const;
    bool SkipWord(std::string_view word);
    // The word, else the error expecting `expected` (the word itself by default).
    void RequireWord(std::string_view word, std::string_view expected = {});

    bool IsName() const { return FParser.TokenIsSymbol(); }
    bool IsString() const { return FParser.TokenIsString(); }
    bool IsInteger() const { return FParser.Token() == tkInteger; }
    std::string Text() const { return FParser.TokenAsString(); }
    std::string Literal() const { return FParser.TokenLiteralString(); }

    std::string RequireName(const std::string& expected);
    std::string RequireTableName();
    std::string RequireString(const std::string& expected);
    int32_t RequireInteger(const std::string& expected = "Integer");

    // Offset of the current token; the text from `start` to the end of the
    // last token read, line breaks removed when asked.
    size_t Offset() const { return FParser.TokenOffset(); }
    std::string Since(size_t start, bool removeLineBreaks) const;

    int32_t Line() const { return FParser.CurLine(); }
    int32_t Column() const { return FParser.CurColumn(); }

    [[noreturn]] void Expected(const std::string& what) const { FParser.ExpectedExpressionError(what); }
    // The Expected form for a token read earlier (its text, line and column).
    [[noreturn]] void ExpectedAt(const std::string& what, const std::string& found, int32_t line,
                                 int32_t column) const;
    // The statement's own "Invalid expression" form at the current token
    // (a construct not allowed where it stands).
    [[noreturn]] void Invalid() const;
    [[noreturn]] void Fail(const std::string& message) const { FParser.GeneralError(message); }

private:
    [[noreturn]] void RaiseAt(const std::string& message, int32_t line, int32_t column) const;

    TExpressionParser FParser;
    TExpressionVerifier FVerifier;
};

}  // namespace quarry
