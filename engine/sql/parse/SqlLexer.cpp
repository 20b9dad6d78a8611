/*
 * Turns the expression tokenizer into a keyword-and-name reader for the statement parsers. The
 * tokenizer always holds one current token: the Is tests look at it, the Skip forms advance only
 * on a match, and the Require forms either advance or raise an error. Parser and verifier are
 * given the same names, error code and context, so an error reads alike whichever of them raises
 * it. Start must run before any token is tested.
 */
#include "engine/sql/parse/SqlLexer.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include "engine/core/engine/DataEngine.h"
#include "engine/expr/ExpressionText.h"

namespace quarry {

TSqlLexer::TSqlLexer(TExpressionNames* names) : FParser(nullptr, names), FVerifier(nullptr, names) {
    FParser.ErrorCode = SqlParseErrorCode;
    FVerifier.ErrorCode = SqlParseErrorCode;
    SetContext("");
}

void TSqlLexer::Start(std::string_view text, int32_t lineOffset, int32_t columnOffset) {
    if (text.size() > MaxSqlTextLength) {
        // An empty text is loaded first so that the error has a current token and position to
        // report, without the long text being read.
        FParser.SetExpression("", lineOffset, columnOffset);
        FParser.NextToken();
        Fail("Statement text longer than " + std::to_string(MaxSqlTextLength) + " bytes");
    }
    FParser.SetExpression(text, lineOffset, columnOffset);
    FParser.NextToken();
}

void TSqlLexer::SetContext(const std::string& keywords) {
    std::string context;
    // Line breaks are dropped, not replaced by blanks. An empty argument leaves just "SQL
    // statement".
    for (char c : keywords)
        if (c != '\r' && c != '\n') context += char(std::toupper(static_cast<unsigned char>(c)));
    context += context.empty() ? "SQL statement" : " SQL statement";
    FParser.ErrorContext = context;
    FVerifier.ErrorContext = context;
}

bool TSqlLexer::IsAnyWord(std::initializer_list<std::string_view> words) const {
    for (auto w : words)
        if (IsWord(w)) return true;
    return false;
}

bool TSqlLexer::SkipWord(std::string_view word) {
    if (!IsWord(word)) return false;
    Next();
    return true;
}

void TSqlLexer::RequireWord(std::string_view word, std::string_view expected) {
    if (!SkipWord(word)) Expected(std::string(expected.empty() ? word : expected));
}

std::string TSqlLexer::RequireName(const std::string& expected) {
    if (!IsName()) Expected(expected);
    std::string name = Text();
    Next();
    return name;
}

std::string TSqlLexer::RequireTableName() {
    std::string name = RequireName("table name");
    // One qualifier at most: db\accounts is returned joined by the backslash.
    if (SkipChar('\\')) name += "\\" + RequireName("table name");
    return name;
}

std::string TSqlLexer::RequireString(const std::string& expected) {
    if (!IsString()) Expected(expected);
    std::string value = Text();
    Next();
    return value;
}

int32_t TSqlLexer::RequireInteger(const std::string& expected) {
    if (!IsInteger()) Expected(expected);
    std::string digits = Text();
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is. 2147483647 passes and 2147483648 is refused, with the token still current for the
        // error's position.
        if (value > std::numeric_limits<int32_t>::max()) Expected(expected);
    }
    Next();
    return int32_t(value);
}

void TSqlLexer::ExpectedAt(const std::string& what, const std::string& found, int32_t line,
                           int32_t column) const {
    // The token's text is cut to a bound, as the tokenizer's own errors cut it.
    constexpr size_t maxEchoed = 64;
    // The cut steps back over UTF-8 continuation bytes so no character is split: with a three-byte
    // character at offsets 63 to 65, it moves from 64 to 63 and drops the character whole.
    size_t cut = maxEchoed;
    while (cut < found.size() && cut > 0 && (static_cast<unsigned char>(found[cut]) & 0xC0) == 0x80) --cut;
    const std::string shown = found.size() <= maxEchoed ? found : found.substr(0, cut) + "...";
    RaiseAt("Expected " + what + " but instead found " + shown + " in " + FParser.ErrorContext, line, column);
}

void TSqlLexer::Invalid() const {
    // One blank before "in": the statement's wording, unlike the expression
    // parser's own form of this error.
    RaiseAt("Invalid expression " + EchoedTokenText(FParser.TokenLiteralString()) + " found in " +
                FParser.ErrorContext,
            Line(), Column());
}

void TSqlLexer::RaiseAt(const std::string& message, int32_t line, int32_t column) const {
    TErrorContext context;
    context.Message = message;
    context.Line = line;
    context.Column = column;
    context.TableName = FParser.ErrorTableName;
    context.DatabaseName = FParser.ErrorDBName;
    CurrentDataEngine()->RaiseError(SqlParseErrorCode, context);
}

std::string TSqlLexer::Since(size_t start, bool removeLineBreaks) const {
    const std::string& text = FParser.Expression();
    size_t end = FParser.LastTokenEnd();
    // Nothing read since `start` gives an empty text. The test also keeps the unsigned subtraction
    // from wrapping and substr from throwing.
    if (end <= start || start >= text.size()) return {};
    std::string part = text.substr(start, end - start);
    if (!removeLineBreaks) return part;
    std::string out;
    for (char c : part)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace quarry
