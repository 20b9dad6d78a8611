/*
 * Cuts import text into tokens without copying it: SetExpression aims the scan at the text, and
 * each NextToken leaves a kind in FToken and the token's extent between FTokenPtr and FPtr. The
 * text and check methods, and the error messages, read that extent, so they describe the current
 * token until the next NextToken.
 */
#include "engine/expr/ImportParser.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/routines/StringRoutines.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {
const char EmptyText[1] = {'\0'};
}

// Null text becomes EmptyText. All pointers start together, so the first character is column 1.
void TImportParser::SetExpression(const char* text) {
    FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = text ? text : EmptyText;
    FToken = 0;
    FCurLine = 1;
}

uint8_t TImportParser::NextToken() {
    // A scan begun before SetExpression reads the empty text and returns 0.
    if (!FPtr) SetExpression(nullptr);
    while (*FPtr == ' ') ++FPtr;
    FTokenPtr = FPtr;
    FQuoted = false;
    char c = *FPtr;
    // This test precedes IsStop, so a quote set as FieldDelimiter still opens a quoted value here.
    if (c == '\'' || c == '"') {
        const char* p = FPtr + 1;
        for (;;) {
            if (*p == '\0' || *p == '\r' || *p == '\n') {
                FToken = c == '\'' ? 3 : 4;
                FPtr = p - 1 > FTokenPtr ? p - 1 : FTokenPtr;
                ExpectedTokenError(c);
            }
            if (*p == c) {
                // A doubled quote is stepped over as a pair: 'it''s' ends at its last quote, not
                // after it.
                if (p[1] == c) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
        FStringPtr = p;
        FPtr = p;
        FToken = c == '\'' ? 3 : 4;
        FQuoted = true;
    } else if (IsStop(c)) {
        FToken = static_cast<uint8_t>(c);
        // The end is not stepped over, so further calls keep returning 0.
        if (c != '\0') ++FPtr;
    } else {
        // The first character is no stop, so this value is never empty; a,,b gives 1, 44, 44, 1.
        const char* p = FPtr;
        while (!IsStop(*p)) ++p;
        FPtr = p;
        FToken = 1;
    }
    return FToken;
}

// Call this right after consuming the line end, when FPtr is the new line's first character; a
// later call shifts every column.
void TImportParser::IncLine() {
    ++FCurLine;
    FLinePtr = FPtr;
}

std::string TImportParser::TokenLiteralString() const {
    return FTokenPtr && FPtr > FTokenPtr ? std::string(FTokenPtr, size_t(FPtr - FTokenPtr)) : std::string();
}

std::string TImportParser::TokenAsString() const {
    // A delimiter whose code is 3 or 4 has the kind of a quoted value: only a
    // token that began with a quote has quotes to strip.
    if (FQuoted) {
        const char* end = FStringPtr - 1;
        std::string inner(FTokenPtr + 1, size_t(end - (FTokenPtr + 1)));
        return UndoubleQuotes(inner, FToken == 3 ? '\'' : '"');
    }
    return UndoubleQuotes(TokenLiteralString(), '\0');
}

bool TImportParser::CheckTokenSymbol(std::string_view value) const {
    return FToken == 1 && os::CompareNames(TokenAsString(), value) == 0;
}

bool TImportParser::CheckTokenString(std::string_view value) const {
    return FQuoted && os::CompareNames(TokenAsString(), value) == 0;
}

void TImportParser::Raise(const std::string& message) const {
    TErrorContext context;
    context.Message = message;
    context.Line = CurLine();
    context.Column = FTokenPtr ? CurColumn() : 0;
    context.TableName = ErrorTableName;
    context.DatabaseName = ErrorDBName;
    CurrentDataEngine()->RaiseError(ErrorCode, context);
}

void TImportParser::ExpectedTokenError(char expectedToken) const {
    char first = FTokenPtr ? *FTokenPtr : '\0';
    std::string what(1, expectedToken);
    // Raise does not return, so the next line runs only for a token that has text to show.
    if (first == '\0' || first == '\r' || first == '\n') Raise("Missing " + what + " in " + ErrorContext);
    Raise("Expected " + what + " but instead found " + TokenLiteralString() + " in " + ErrorContext);
}

void TImportParser::ExpectedExpressionError(const std::string& expectedExpression) const {
    if (FToken == 0) Raise("Missing " + expectedExpression + " in " + ErrorContext);
    Raise("Expected " + expectedExpression + " but instead found " + TokenLiteralString() + " in " + ErrorContext);
}

void TImportParser::InvalidExpressionError() const {
    Raise("Invalid expression " + TokenLiteralString() + " found " + " in " + ErrorContext);
}

void TImportParser::InvalidError(const std::string& invalidMessage) const {
    Raise(invalidMessage + " in " + ErrorContext);
}

}  // namespace quarry
