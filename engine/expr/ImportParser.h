#pragma once
// TImportParser: splits delimited import text into values, field delimiters
// and line ends. It reads the caller's zero-terminated text in place (no
// copy; the text must outlive the scan) and never counts lines itself: the
// caller consumes a line end and calls IncLine.
//
// Tokens: 0 end of text, 1 an unquoted value (up to the next delimiter, CR,
// LF or end; inner quotes are plain characters, trailing blanks belong to
// it), 3 a value in single quotes, 4 a value in double quotes (a doubled
// quote stands for one), 10 LF, 13 CR, and the delimiter's own code. Only the
// space character is skipped before a token.
//
// Errors raise engine error ErrorCode (the import sets 11309) with the
// parser's message forms and the current line and token column; a quoted
// value not closed before the line end is the only error found here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"

namespace quarry {

class TImportParser {
public:
    explicit TImportParser(TExpObject* owner = nullptr) : FOwner(owner) {}

    void SetExpression(const char* text);
    uint8_t NextToken();
    void IncLine();
    std::string TokenLiteralString() const;
    std::string TokenAsString() const;
    bool CheckToken(uint8_t value) const { return FToken == value; }
    bool CheckTokenSymbol(std::string_view value) const;
    bool CheckTokenString(std::string_view value) const;
    uint8_t Token() const { return FToken; }

    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const { return int32_t(FTokenPtr - FLinePtr) + 1; }
    const char* TokenPtr() const { return FTokenPtr; }

    [[noreturn]] void ExpectedTokenError(char expectedToken) const;
    [[noreturn]] void ExpectedExpressionError(const std::string& expectedExpression) const;
    [[noreturn]] void InvalidExpressionError() const;
    [[noreturn]] void InvalidError(const std::string& invalidMessage) const;

    char FieldDelimiter = ',';
    uint16_t ErrorCode = 0;
    std::string ErrorDBName, ErrorTableName, ErrorContext;
    TExpObject* Owner() const { return FOwner; }

private:
    [[noreturn]] void Raise(const std::string& message) const;
    bool IsStop(char c) const { return c == '\0' || c == '\n' || c == '\r' || c == FieldDelimiter; }

    TExpObject* FOwner;
    const char* FExpression = nullptr;
    const char* FPtr = nullptr;
    const char* FTokenPtr = nullptr;
    const char* FStringPtr = nullptr;
    const char* FLinePtr = nullptr;
    uint8_t FToken = 0;
    bool FQuoted = false;  // the current token is a quoted value
    int32_t FCurLine = 0;
};

}  // namespace quarry
