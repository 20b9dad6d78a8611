/*
 * Turns expression text into a tree of TExpToken nodes by recursive descent, with one token of
 * lookahead. SetExpression stores the text, NextToken marks the next token in it by offsets, and
 * the Level methods test that token, descending from the loosest operator, OR, to single operands
 * in Primary. A node takes its text and position from the saved token, so MarkSaveToken comes
 * before GetNewExpToken. Errors leave through Raise, which is why partial trees sit in
 * TExpTreeHolder objects that free them. Custom functions, parameter markers and sub-selects are
 * asked of the owner through FNames.
 */
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionText.h"

#include <cctype>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/expr/ExpFunctionTable.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace quarry {

namespace {

using F = TFunctionForm;

// The order matters: ParseFunction adds the index of the matched word to eoEXTRACTYEAR, so DAY, at
// index 3, gives eoEXTRACTYEAR + 3. A new part needs its enumerator at the same distance, and the
// loop there counts to 10 by hand.
const char* const ExtractParts[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR",
                                    "HOUR", "MINUTE", "SECOND", "MSECOND"};

struct DataTypeName {
    const char* Name;
    uint8_t Type;
    int SubType;  // -1 unchanged
    // What may follow the type name: None reads no parentheses, Optional2 takes either nothing or
    // two sizes, Required1 insists on one size.
    enum Size : uint8_t { None, Optional2, Required1 } Sizes;
};
// Several names map to one type. The -1 of INTEGER and INT also matters to IDENTITY, which
// ParseDataTypeExpression accepts only after an integer type whose subtype is unset; AUTOINC
// already has one.
const DataTypeName DataTypes[] = {
    {"SMALLINT", ftSmallInt, -1, DataTypeName::None},
    {"WORD", ftWord, -1, DataTypeName::None},
    {"INTEGER", ftInteger, -1, DataTypeName::None},
    {"INT", ftInteger, -1, DataTypeName::None},
    {"LARGEINT", ftLargeInt, -1, DataTypeName::None},
    {"AUTOINC", ftInteger, fstAutoInc, DataTypeName::None},
    {"DECIMAL", ftBCD, -1, DataTypeName::Optional2},
    {"NUMERIC", ftBCD, -1, DataTypeName::Optional2},
    {"FLOAT", ftFloat, -1, DataTypeName::Optional2},
    {"MONEY", ftFloat, fstMoney, DataTypeName::None},
    {"CHARACTER", ftString, fstFixedChar, DataTypeName::Required1},
    {"CHAR", ftString, fstFixedChar, DataTypeName::Required1},
    {"VARCHAR", ftString, fstNone, DataTypeName::Required1},
    {"WIDECHAR", ftString, fstWideChar, DataTypeName::Required1},
    {"GUID", ftString, fstGUID, DataTypeName::None},
    {"BYTES", ftBytes, -1, DataTypeName::Required1},
    {"BINARY", ftBytes, -1, DataTypeName::Required1},
    {"VARBYTES", ftVarBytes, -1, DataTypeName::Required1},
    {"VARBINARY", ftVarBytes, -1, DataTypeName::Required1},
    {"DATE", ftDate, -1, DataTypeName::None},
    {"TIME", ftTime, -1, DataTypeName::None},
    {"TIMESTAMP", ftTimestamp, -1, DataTypeName::None},
    {"BOOLEAN", ftBoolean, -1, DataTypeName::None},
    {"BOOL", ftBoolean, -1, DataTypeName::None},
    {"BIT", ftBoolean, -1, DataTypeName::None},
    {"BLOB", ftBlob, fstNone, DataTypeName::None},
    {"LONGVARBINARY", ftBlob, fstNone, DataTypeName::None},
    {"LONGVARCHAR", ftBlob, fstMemo, DataTypeName::None},
    {"MEMO", ftBlob, fstMemo, DataTypeName::None},
    {"GRAPHIC", ftBlob, fstGraphic, DataTypeName::None},
};

// Takes away the right to a bare "*". Only the first operand of a level keeps the caller's option,
// so "a + *" is refused while parsing the right side, and "* + a" is caught by
// ErrorIfAllFieldsToken once the operator shows up.
constexpr TParseOptions NoAll(TParseOptions o) { return o.Without(pmAllowAllFields); }

// Hands both operands over to the node. The holders are empty afterwards, so a later error frees
// the operands once, through the node's own holder.
void Link(TExpToken* node, TExpTreeHolder& left, TExpTreeHolder& right) {
    node->FLeftExpToken = left.Release();
    node->FRightExpToken = right.Release();
}

}  // namespace

std::string EchoedTokenText(const std::string& literal) {
    if (literal.size() <= MaxEchoedTokenLength) return literal;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back over them puts the cut
    // at the start of a character, so the message does not end in half of one.
    size_t cut = MaxEchoedTokenLength;
    while (cut > 0 && (static_cast<unsigned char>(literal[cut]) & 0xC0) == 0x80) --cut;
    return literal.substr(0, cut) + "...";
}

// Without an interface from the caller the parser's own default one is used, so FNames is called
// below with no null test.
TExpressionParser::TExpressionParser(TExpObject* owner, TExpressionNames* names)
    : FOwner(owner), FNames(names ? names : &FDefaultNames) {}

// Text and tokens.

void TExpressionParser::ClearExpression() {
    FExpression.clear();
    FPtr = FTokenPtr = FSaveTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = FLinePtr =
        FSaveLinePtr = 0;
    // Until NextToken has run the current token is tkEnd, the same as at the end of the text.
    FToken = tkEnd;
    FCurLine = FCurSaveTokenLine = 0;
    FNesting = 0;
}

// Copies the text, so the caller's buffer need not outlive the call. The two offsets say where the
// text begins inside a larger one, so that errors can be placed there. No token is read yet: call
// NextToken before any parse method.
void TExpressionParser::SetExpression(std::string_view text, int32_t lineOffset, int32_t columnOffset) {
    ClearExpression();
    // The whole text: a NUL is a blank like every other control character.
    FExpression.assign(text);
    FCurLine = FCurSaveTokenLine = lineOffset;
    FColumnOffset = FSaveColumnOffset = columnOffset;
}

void TExpressionParser::NextLine(size_t& p) {
    // CR LF counts as one line break; a lone CR or a lone LF counts as one too.
    if (At(p) == '\r' && At(p + 1) == '\n')
        p += 2;
    else
        ++p;
    ++FCurLine;
    // The column offset given to SetExpression holds for the first line only; later lines start at
    // column 1, counted from FLinePtr.
    FColumnOffset = 1;
    FLinePtr = p;
}

// Moves p past blanks and keeps the line count right on the way. A NUL inside the text is skipped
// as a blank, so the end is told by the size of the text and not by the character found.
void TExpressionParser::SkipBlanks(size_t& p) {
    for (;;) {
        char c = At(p);
        if (c == '\r' || c == '\n') {
            NextLine(p);
        } else if (p < FExpression.size() && static_cast<unsigned char>(c) <= 32) {
            ++p;
        } else {
            return;
        }
    }
}

// Blanks and comments may follow each other in any number, so the loop starts over after each
// comment. FPtr moves only once a token or the end is reached.
void TExpressionParser::SkipComments() {
    size_t p = FPtr;
    for (;;) {
        SkipBlanks(p);
        // Two minus signs open a comment wherever a token could start: "5--3" reads as 5, and the
        // subtraction has to be written "5 - -3".
        if (At(p) == '-' && At(p + 1) == '-') {
            while (p < FExpression.size() && At(p) != '\r' && At(p) != '\n') ++p;
            continue;
        }
        if (At(p) == '/' && At(p + 1) == '*') {
            // Kept for the error below: a comment without an end is reported against the line
            // where it opens, not against the last line of the text.
            int32_t line = FCurLine, offset = FColumnOffset;
            size_t lineStart = FLinePtr;
            p += 2;
            for (;;) {
                if (p >= FExpression.size()) {
                    FCurLine = line;
                    FColumnOffset = offset;
                    FLinePtr = lineStart;
                    ExpectedTokenError('/');
                }
                if (At(p) == '*' && At(p + 1) == '/') {
                    p += 2;
                    break;
                }
                // Line breaks inside a comment go through NextLine as well, or the positions of
                // all later tokens would be off.
                if (At(p) == '\r' || At(p) == '\n')
                    NextLine(p);
                else
                    ++p;
            }
            continue;
        }
        break;
    }
    FPtr = p;
}

uint8_t TExpressionParser::NextToken() {
    // The end of the previous token, taken before blanks and comments are skipped.
    // StatementAsString and ExpressionAsString stop here, so their text leaves out the lookahead
    // token and the gap before it.
    FLastPtr = FPtr;
    SkipComments();
    FTokenPtr = FPtr;
    size_t p = FPtr;
    char c = At(p);
    auto uc = static_cast<unsigned char>(c);
    if (IsIdentStartChar(c)) {
        ++p;
        while (IsIdentChar(At(p)) || IsIdentSymbolChar(At(p))) ++p;
        FToken = tkIdentifier;
    } else if (c == '#') {
        // Takes the digits only; Primary checks that there are some and that the code is in range.
        ++p;
        while (IsDigitChar(At(p))) ++p;
        FToken = tkCharCode;
    } else if (c == '\'' || c == '"' || c == '[') {
        char close = c == '[' ? ']' : c;
        ++p;
        for (;;) {
            char d = At(p);
            // A quoted text or name has to close on the line where it opens. The size is tested
            // apart from the character because a NUL may be part of the text.
            if (p >= FExpression.size() || d == '\r' || d == '\n') {
                // The token is the opening delimiter up to the last character before the line end.
                FToken = c == '\'' ? tkString : c == '"' ? tkQuotedName : tkBracketName;
                FPtr = p - 1 > FTokenPtr ? p - 1 : FTokenPtr;
                ExpectedTokenError(close);
            }
            if (d == close) {
                // A doubled quote stays inside the token: in 'it''s' the scan meets the quote
                // after "it", sees another behind it and jumps over both. Brackets have no such
                // form, so the first "]" ends the name.
                if (close != ']' && At(p + 1) == close) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
        // One past the closing delimiter; TokenAsString finds the end of the content from it.
        FStringPtr = p;
        FToken = c == '\'' ? tkString : c == '"' ? tkQuotedName : tkBracketName;
    } else if (IsDigitChar(c)) {
        while (IsDigitChar(At(p))) ++p;
        FToken = tkInteger;
        // A point or an exponent letter turns the integer into a number. The scan is generous and
        // takes "1.2.3" as one token; ParseNumber decides whether the text is valid.
        if (At(p) == '.' || At(p) == 'E' || At(p) == 'e') {
            FToken = tkNumber;
            for (;;) {
                char d = At(p);
                if (IsDigitChar(d) || d == '.' || d == 'E' || d == 'e') {
                    ++p;
                } else if ((d == '+' || d == '-') && (At(p - 1) == 'E' || At(p - 1) == 'e')) {
                    // A sign belongs to the number only right after the exponent letter: "1E-5" is
                    // one token, while "1.5-2" is three.
                    ++p;
                } else {
                    break;
                }
            }
        }
    } else if (c == '.' && IsDigitChar(At(p + 1))) {
        // A number may start with its point, as in ".5". A point with no digit behind it is an
        // ordinary token, which ParseColumn uses between table and column.
        ++p;
        FToken = tkNumber;
        for (;;) {
            char d = At(p);
            if (IsDigitChar(d) || d == 'E' || d == 'e') {
                ++p;
            } else if ((d == '+' || d == '-') && (At(p - 1) == 'E' || At(p - 1) == 'e')) {
                ++p;
            } else {
                break;
            }
        }
    } else if (p >= FExpression.size()) {
        // The offsets do not move past the end, so further calls keep giving tkEnd.
        FToken = tkEnd;
    } else {
        (void)uc;
        ++p;
        // Other characters are tokens by their own value, so CheckToken('+') works without a named
        // constant. Operators of two characters arrive as two tokens and are joined in Level4 and
        // Level5.
        FToken = static_cast<uint8_t>(c);
    }
    FPtr = p;
    return FToken;
}

std::string TExpressionParser::TokenLiteralString() const {
    return FPtr > FTokenPtr ? FExpression.substr(FTokenPtr, FPtr - FTokenPtr) : std::string();
}

// The text from the saved token's start to the current token's end, so it can span several tokens:
// with "t" saved and "name" current it gives "t.name". Called one NextToken too late, it would
// take in the token that follows.
std::string TExpressionParser::SaveTokenLiteralString() const {
    return FPtr > FSaveTokenPtr ? FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr) : std::string();
}

std::string TExpressionParser::TokenAsString() const {
    if (FToken == tkString || FToken == tkBracketName || FToken == tkQuotedName) {
        // FStringPtr - 1 is the closing delimiter. For 'abc' at offset 0, FStringPtr is 5 and end
        // is 4, so three characters are taken from offset 1.
        size_t end = FStringPtr > FTokenPtr + 1 ? FStringPtr - 1 : FTokenPtr + 1;
        std::string inner = FExpression.substr(FTokenPtr + 1, end - (FTokenPtr + 1));
        return UndoubleQuotes(inner, FToken == tkString ? '\'' : '\0');
    }
    return UndoubleQuotes(TokenLiteralString(), '\0');
}

bool TExpressionParser::CheckTokenSymbol(std::string_view value) const {
    // Quoted and bracketed names have other token types, so "OR" in double quotes or [OR] is a
    // name and does not match the keyword.
    if (FToken != tkIdentifier) return false;
    // The parser asks this of nearly every word against keyword after keyword:
    // the word is compared in place (an identifier holds no quotes, so its
    // text is the token's) and only a word that could be the keyword reaches
    // the collator.
    const std::string_view text =
        FPtr > FTokenPtr ? std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr) : std::string_view();
    return os::SameNames(text, value);
}

bool TExpressionParser::CheckTokenString(std::string_view value) const {
    return FToken == tkString && os::CompareNames(TokenAsString(), value) == 0;
}

void TExpressionParser::ErrorIfNotToken(uint8_t value) {
    if (FToken != value) ExpectedTokenError(static_cast<char>(value));
}

void TExpressionParser::ErrorIfNotSymbol(std::string_view value) {
    if (!CheckTokenSymbol(value)) ExpectedExpressionError(std::string(value));
}

// Moves on only when the token matches, which suits optional punctuation; ErrorIfNotSkipToken is
// the form for punctuation that must be there.
bool TExpressionParser::SkipToken(uint8_t value) {
    if (FToken != value) return false;
    NextToken();
    return true;
}

void TExpressionParser::ErrorIfNotSkipToken(uint8_t value) {
    ErrorIfNotToken(value);
    NextToken();
}

std::string TExpressionParser::StatementAsString() const {
    return FLastPtr > FStatementPtr ? FExpression.substr(FStatementPtr, FLastPtr - FStatementPtr) : std::string();
}

std::string TExpressionParser::ExpressionAsString() const {
    // The text may run over several lines, so its line breaks are taken out.
    return RemoveLineBreaks(FLastPtr > FExpressionPtr ? FExpression.substr(FExpressionPtr, FLastPtr - FExpressionPtr)
                                                      : std::string());
}

// Remembers the start and the line data of the current token. Call it while the token that should
// mark the new node is current; nodes and errors made later refer back to it after the parser has
// read on.
void TExpressionParser::MarkSaveToken() {
    FSaveTokenPtr = FTokenPtr;
    FCurSaveTokenLine = FCurLine;
    FSaveLinePtr = FLinePtr;
    FSaveColumnOffset = FColumnOffset;
}

// The caller owns the node and should put it into a holder or a parent before the next call that
// can raise. Its literal runs from the saved token to the end of the current one, so the moment of
// the call decides how much text it covers.
TExpToken* TExpressionParser::GetNewExpToken() const {
    auto* token = new TExpToken;
    token->FTokenLiteral = SaveTokenLiteralString();
    token->FLine = CurSaveTokenLine();
    token->FColumn = CurSaveTokenColumn();
    token->FSourceObject = ObjectContext;
    return token;
}

// Errors.

void TExpressionParser::Raise(const std::string& message, int32_t line, int32_t column) const {
    // The public error fields ErrorCode, ErrorTableName and ErrorDBName are read at the moment of
    // the error, so the caller sets them before parsing.
    TErrorContext context;
    context.Message = message;
    context.Line = line;
    context.Column = column;
    context.TableName = ErrorTableName;
    context.DatabaseName = ErrorDBName;
    // The methods above and below count on this not returning: ExpectedTokenError, for one, has no
    // return after its first Raise. A current engine is required here.
    CurrentDataEngine()->RaiseError(ErrorCode, context);
}

void TExpressionParser::ExpectedTokenError(char expectedToken) const {
    char first = At(FTokenPtr);
    std::string what(1, expectedToken);
    // At the end of the text or of a line there is no token to quote, so the message says what is
    // missing instead of what was found.
    if (FTokenPtr >= FExpression.size() || first == '\r' || first == '\n')
        Raise("Missing " + what + " in " + ErrorContext, CurLine(), CurColumn());
    Raise("Expected " + what + " but instead found " + EchoedTokenText(TokenLiteralString()) + " in " + ErrorContext,
          CurLine(), CurColumn());
}

// With saved set, the error shows the saved token's position and the text from there on. It serves
// checks made after the parser has read past the start of the construct.
void TExpressionParser::ExpectedExpressionError(const std::string& expectedExpression, bool saved) const {
    int32_t line = saved ? CurSaveTokenLine() : CurLine();
    int32_t column = saved ? CurSaveTokenColumn() : CurColumn();
    if (FToken == tkEnd) Raise("Missing " + expectedExpression + " in " + ErrorContext, line, column);
    std::string literal = EchoedTokenText(saved ? SaveTokenLiteralString() : TokenLiteralString());
    Raise("Expected " + expectedExpression + " but instead found " + literal + " in " + ErrorContext, line, column);
}

void TExpressionParser::InvalidExpressionError(bool saved) const {
    int32_t line = saved ? CurSaveTokenLine() : CurLine();
    int32_t column = saved ? CurSaveTokenColumn() : CurColumn();
    std::string literal = EchoedTokenText(saved ? SaveTokenLiteralString() : TokenLiteralString());
    Raise("Invalid expression " + literal + " found " + " in " + ErrorContext, line, column);
}

void TExpressionParser::GeneralError(const std::string& message) const {
    Raise(message + " in " + ErrorContext, CurLine(), CurColumn());
}

// Refuses "*" and "t.*" as the left operand of an operator. It uses the node's own text and
// position, since the operator is the current token by now.
void TExpressionParser::ErrorIfAllFieldsToken(const TExpToken* token) const {
    if (token && token->FTokenType == etFIELD && token->FFieldName == "*") {
        Raise("Invalid expression " + EchoedTokenText(token->FTokenLiteral) + " found " + " in " + ErrorContext,
              token->FLine, token->FColumn);
    }
}

// Levels.

TExpToken* TExpressionParser::Checked(TExpToken* tree) {
    // The depth is measured on the finished tree because a long chain such as "a + a + a" adds a
    // level for each operator without any nesting in the text, which the count in Level8 does not
    // see. The tree is freed first, as no holder has it here.
    if (ExpressionDepth(tree) > MaxExpTreeDepth) {
        FreeExpression(tree);
        GeneralError("Expression is nested too deeply");
    }
    return tree;
}

// Entry for a whole condition. The first token must be current already; on return the first token
// behind the expression is current, and the caller owns the tree.
TExpToken* TExpressionParser::ParseExpression1(TParseOptions options) { return Checked(Level1(options)); }
// Entry for a value without comparisons or logical operators at its top level; inside parentheses
// they are still read.
TExpToken* TExpressionParser::ParseExpression5(TParseOptions options) { return Checked(Level5(options)); }
// Entry for a single operand, without a sign.
TExpToken* TExpressionParser::ParseExpression8(TParseOptions options) { return Checked(Level8(options)); }

// Loops instead of recursing, so operators group from the left: "a OR b OR c" becomes (a OR b) OR
// c. The levels for AND, sums and products work in the same way.
TExpToken* TExpressionParser::Level1(TParseOptions o) {
    TExpTreeHolder left(Level2(o));
    while (CheckTokenSymbol("OR")) {
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        // Made while OR is still current, so that the node carries the operator's text and
        // position and not those of the right operand.
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = eoOR;
        node.Tree->FDataType = ftBoolean;
        NextToken();
        TExpTreeHolder right(Level2(NoAll(o)));
        Link(node.Tree, left, right);
        // Link has emptied left, so this assignment drops no tree. The finished node becomes the
        // left operand of the next round.
        left.Tree = node.Release();
    }
    return left.Release();
}

// AND binds tighter than OR because Level1 asks this level for its operands: "a OR b AND c"
// becomes a OR (b AND c).
TExpToken* TExpressionParser::Level2(TParseOptions o) {
    TExpTreeHolder left(Level3(o));
    while (CheckTokenSymbol("AND")) {
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = eoAND;
        node.Tree->FDataType = ftBoolean;
        NextToken();
        TExpTreeHolder right(Level3(NoAll(o)));
        Link(node.Tree, left, right);
        left.Tree = node.Release();
    }
    return left.Release();
}

// The operand of NOT is a whole comparison but no AND: "NOT a = b AND c" reads as (NOT (a = b))
// AND c.
TExpToken* TExpressionParser::Level3(TParseOptions o) {
    if (!CheckTokenSymbol("NOT")) return Level4(o);
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    node.Tree->FTokenType = etUNARY;
    node.Tree->FTokenOperator = eoNOT;
    node.Tree->FDataType = ftBoolean;
    NextToken();
    node.Tree->FLeftExpToken = Level4(NoAll(o));
    return node.Release();
}

TExpToken* TExpressionParser::ParseInList(TParseOptions o, TExpToken* node) {
    // node holds argument 0; the current token follows IN.
    ErrorIfNotSkipToken('(');
    if (CheckTokenSymbol("SELECT")) {
        if (!o.Has(pmAllowSubSelects)) InvalidExpressionError();
        MarkSaveToken();
        TExpTreeHolder operand(GetNewExpToken());
        operand.Tree->FTokenType = etFIELD;
        // ParseSubSelect makes the sub-query the ObjectContext, which new nodes take as their
        // source object. It is put back on success and on error alike, or the rest of the outer
        // expression would belong to the sub-query.
        TExpObject* saved = ObjectContext;
        bool parsed;
        {
            rtl::TFinally restore{[&] { ObjectContext = saved; }};
            parsed = FNames->ParseSubSelect(*this, *operand.Tree);
        }
        if (!parsed) InvalidExpressionError(true);
        // The operator tells the two kinds of IN apart: a sub-select has one operand at argument
        // 1, a list has its values from argument 1 on.
        node->FTokenOperator = node->FTokenOperator == eoIN ? eoSUBIN : eoNOTSUBIN;
        node->FArgumentExpTokens.push_back(operand.Release());
    } else {
        // "x IN (1, 2, 3)" ends with four arguments: x, 1, 2 and 3. An empty list is refused,
        // because Level5 needs an operand.
        node->FArgumentExpTokens.push_back(Level5(NoAll(o)));
        while (SkipToken(',')) node->FArgumentExpTokens.push_back(Level5(NoAll(o)));
    }
    ErrorIfNotSkipToken(')');
    return node;
}

// Reads at most one comparison or predicate. There is no loop, so in "a = b = c" the second "=" is
// left as the current token for the caller.
TExpToken* TExpressionParser::Level4(TParseOptions o) {
    TExpTreeHolder left(Level5(o));
    // Takes over the node made. The operator's last character must be current, as the first step
    // is to read past it.
    auto binary = [&](TExpOperator op, TExpToken* made) {
        TExpTreeHolder node(made);
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = op;
        node.Tree->FDataType = ftBoolean;
        NextToken();
        TExpTreeHolder right(Level5(NoAll(o)));
        Link(node.Tree, left, right);
        return node.Release();
    };
    // Builds LIKE, BETWEEN and IN with the tested value as argument 0. The keyword is current on
    // entry; for the negated forms the saved token is NOT, so the literal covers both words.
    auto extended = [&](TExpOperator op) {
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etEXTBINARY;
        node.Tree->FTokenOperator = op;
        node.Tree->FDataType = ftBoolean;
        node.Tree->FArgumentExpTokens.push_back(left.Release());
        NextToken();
        switch (op) {
            case eoLIKE:
            case eoNOTLIKE:
                node.Tree->FArgumentExpTokens.push_back(Level5(NoAll(o)));
                // The escape character becomes argument 2, present only when it was written.
                if (CheckTokenSymbol("ESCAPE")) {
                    NextToken();
                    node.Tree->FArgumentExpTokens.push_back(Level8(NoAll(o)));
                }
                break;
            case eoBETWEEN:
            case eoNOTBETWEEN:
                node.Tree->FArgumentExpTokens.push_back(Level5(NoAll(o)));
                // The bounds are read by Level5, which stops at AND. In "x BETWEEN 1 AND 5 AND y"
                // the first AND is taken here and the second is left to Level2.
                if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND");
                NextToken();
                node.Tree->FArgumentExpTokens.push_back(Level5(NoAll(o)));
                break;
            default:
                ParseInList(o, node.Tree);
                break;
        }
        return node.Release();
    };
    if (CheckToken('=')) {
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        return binary(eoEQ, GetNewExpToken());
    }
    if (CheckToken('<') || CheckToken('>')) {
        ErrorIfAllFieldsToken(left.Tree);
        // Noted now, because the next NextToken replaces the character.
        bool less = CheckToken('<');
        MarkSaveToken();
        TExpTreeHolder node(GetNewExpToken());
        NextToken();
        TExpOperator op = less ? eoLT : eoGT;
        // The two characters are separate tokens, so blanks between them are accepted. Both "<>"
        // and "><" give eoNE.
        if (CheckToken('=')) {
            op = less ? eoLE : eoGE;
        } else if (CheckToken(less ? '>' : '<')) {
            op = eoNE;
        } else {
            // the operator alone: the token already read is the right operand's first
            node.Tree->FTokenType = etBINARY;
            // The helper binary cannot be used here: it would read past the first token of the
            // right operand.
            node.Tree->FTokenOperator = op;
            node.Tree->FDataType = ftBoolean;
            TExpTreeHolder right(Level5(NoAll(o)));
            Link(node.Tree, left, right);
            return node.Release();
        }
        // The node was made when only the first character had been read; now the literal covers
        // the whole operator, as in "<=".
        node.Tree->FTokenLiteral = SaveTokenLiteralString();
        return binary(op, node.Release());
    }
    if (CheckTokenSymbol("IS")) {
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        NextToken();
        // IS NULL becomes eoEQ and IS NOT NULL becomes eoNE, each with a NULL constant as the
        // right operand; there is no operator of its own for them.
        TExpOperator op = eoEQ;
        if (CheckTokenSymbol("NOT")) {
            NextToken();
            if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL");
            op = eoNE;
        } else if (!CheckTokenSymbol("NULL")) {
            ExpectedExpressionError("NULL or NOT");
        }
        // Checked once the whole predicate has been read, so the error goes back to the saved IS.
        if (!o.Has(pmAllowExtPredicates)) InvalidExpressionError(true);
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = op;
        node.Tree->FDataType = ftBoolean;
        auto* nullConstant = new TExpToken;
        nullConstant->FTokenType = etCONST;
        nullConstant->FIsNull = true;
        nullConstant->FLine = node.Tree->FLine;
        nullConstant->FColumn = node.Tree->FColumn;
        nullConstant->FSourceObject = ObjectContext;
        node.Tree->FLeftExpToken = left.Release();
        node.Tree->FRightExpToken = nullConstant;
        // Comes last because it may raise; by now the node owns both operands.
        NextToken();
        return node.Release();
    }
    if (CheckTokenSymbol("NOT")) {
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        NextToken();
        // A NOT behind an operand can only belong to LIKE, BETWEEN or IN. The NOT in front of a
        // condition is handled in Level3.
        TExpOperator op = eoNOTLIKE;
        if (CheckTokenSymbol("LIKE"))
            op = eoNOTLIKE;
        else if (CheckTokenSymbol("BETWEEN"))
            op = eoNOTBETWEEN;
        else if (CheckTokenSymbol("IN"))
            op = eoNOTIN;
        else
            ExpectedExpressionError("expression");
        if (!o.Has(pmAllowExtPredicates)) InvalidExpressionError(true);
        return extended(op);
    }
    for (auto [word, op] : {std::pair{"LIKE", eoLIKE}, std::pair{"BETWEEN", eoBETWEEN}, std::pair{"IN", eoIN}}) {
        if (CheckTokenSymbol(word)) {
            ErrorIfAllFieldsToken(left.Tree);
            if (!o.Has(pmAllowExtPredicates)) InvalidExpressionError();
            MarkSaveToken();
            return extended(op);
        }
    }
    return left.Release();
}

TExpToken* TExpressionParser::Level5(TParseOptions o) {
    TExpTreeHolder left(Level6(o));
    for (;;) {
        TExpOperator op;
        if (CheckToken('+'))
            op = eoADD;
        else if (CheckToken('-'))
            op = eoSUB;
        else if (CheckToken('|'))
            op = eoADD;
        else
            break;
        ErrorIfAllFieldsToken(left.Tree);
        // Noted before reading on: "|" adds like "+", but it has to be doubled, so the second one
        // is demanded after NextToken. A single "|" is an error.
        bool bar = CheckToken('|');
        MarkSaveToken();
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = op;
        // The type comes from the left operand alone, so "1 + 2.5" is marked ftInteger at this
        // stage; the right operand has not been read yet.
        node.Tree->FDataType = left.Tree->FDataType;
        NextToken();
        if (bar) ErrorIfNotSkipToken('|');
        TExpTreeHolder right(Level6(NoAll(o)));
        Link(node.Tree, left, right);
        left.Tree = node.Release();
    }
    return left.Release();
}

// Here "*" follows a complete operand and so means multiplication; where an operand is expected,
// Primary takes the same character as all fields. In "2 + 3 * 4" the product is built first and
// becomes the right operand of the sum.
TExpToken* TExpressionParser::Level6(TParseOptions o) {
    TExpTreeHolder left(Level7(o));
    for (;;) {
        TExpOperator op;
        if (CheckToken('*'))
            op = eoMUL;
        else if (CheckToken('/'))
            op = eoDIV;
        else if (CheckTokenSymbol("MOD"))
            op = eoMOD;
        else
            break;
        ErrorIfAllFieldsToken(left.Tree);
        MarkSaveToken();
        TExpTreeHolder node(GetNewExpToken());
        node.Tree->FTokenType = etBINARY;
        node.Tree->FTokenOperator = op;
        node.Tree->FDataType = left.Tree->FDataType;
        NextToken();
        TExpTreeHolder right(Level7(NoAll(o)));
        Link(node.Tree, left, right);
        left.Tree = node.Release();
    }
    return left.Release();
}

// A sign applies to one operand, so "-5 * 2" is (-5) * 2. Only one sign is read: "- -5" fails in
// Primary, while "-(-5)" is accepted.
TExpToken* TExpressionParser::Level7(TParseOptions o) {
    if (!CheckToken('+') && !CheckToken('-')) return Level8(o);
    bool minus = CheckToken('-');
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    node.Tree->FTokenType = etUNARY;
    node.Tree->FTokenOperator = minus ? eoMINUS : eoPLUS;
    NextToken();
    TExpToken* operand = Level8(NoAll(o));
    node.Tree->FLeftExpToken = operand;
    // The literal is put together from sign and operand, so "- 5" with a blank also becomes "-5".
    node.Tree->FTokenLiteral = std::string(minus ? "-" : "+") + operand->FTokenLiteral;
    node.Tree->FDataType = operand->FDataType;
    return node.Release();
}

TExpToken* TExpressionParser::Level8(TParseOptions o) {
    // Nested parentheses, function arguments and CASE parts come through here again, so this
    // bounds the recursion before the stack grows further. Raising before the increment leaves the
    // count balanced.
    if (FNesting >= MaxParseNesting) GeneralError("Expression is nested too deeply");
    ++FNesting;
    // Takes the level back on errors too, so a failed parse does not use up nesting for the next
    // one.
    rtl::TFinally nesting{[this] { --FNesting; }};
    return Primary(o);
}

TExpToken* TExpressionParser::ParseColumn(TParseOptions o) {
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    node.Tree->FTokenType = etFIELD;
    // Holds the column name for now; if a point follows, this turns out to be the table and moves
    // to the alias.
    node.Tree->FFieldName = TrimStr(TokenAsString());
    NextToken();
    if (CheckToken('.')) {
        if (!o.Has(pmAllowTableQualifier)) InvalidExpressionError();
        std::string qualifier = node.Tree->FFieldName;
        NextToken();
        if (TokenIsSymbol()) {
            node.Tree->FFieldName = TrimStr(TokenAsString());
        } else if (CheckToken('*')) {
            if (!o.Has(pmAllowAllFields)) InvalidExpressionError();
            // For "t.*" the field name is "*", the mark that ErrorIfAllFieldsToken looks for,
            // while the alias still names the table.
            node.Tree->FFieldName = "*";
        } else {
            ExpectedExpressionError("identifier");
        }
        TDataEngine* engine = CurrentDataEngine();
        // The qualifier goes through ExtractBaseFileName with the engine's data extension; without
        // a current engine ".dat" is used.
        node.Tree->FSourceAlias = ExtractBaseFileName(qualifier, engine ? engine->DataExtension() : ".dat");
        // Has to come before NextToken: now the text from the saved token on is "t.name", later it
        // would include the next token.
        node.Tree->FTokenLiteral = SaveTokenLiteralString();
        NextToken();
    }
    return node.Release();
}

TExpToken* TExpressionParser::ParseNumber() {
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    TExpToken& t = *node.Tree;
    t.FTokenType = etCONST;
    std::string text = TokenLiteralString();
    int64_t value;
    if (FToken == tkInteger && TryStrToInt64A(text, value)) {
        // The smallest fitting type is chosen: 2147483647 is ftInteger, 2147483648 is ftLargeInt.
        // The sign is a node of its own, so "-2147483648" is also built from an ftLargeInt
        // constant.
        if (value >= INT32_MIN && value <= INT32_MAX) {
            t.FDataType = ftInteger;
            t.SetDataSize(4);
            t.Set<int32_t>(int32_t(value));
        } else {
            t.FDataType = ftLargeInt;
            t.SetDataSize(8);
            t.Set<int64_t>(value);
        }
    } else if (IsValidAnsiFloatStr(text)) {
        // Besides numbers with a point or exponent, integers too long for 64 bits end up here and
        // become floating point.
        t.FDataType = ftFloat;
        t.SetDataSize(8);
        t.Set<double>(AnsiStrToFloat(text));
    } else {
        ExpectedExpressionError("numeric expression");
    }
    NextToken();
    return node.Release();
}

// Reads one operand and leaves the token behind it as the current one. Errors about the operand
// itself are raised before NextToken, so that they show the right text.
TExpToken* TExpressionParser::Primary(TParseOptions o) {
    switch (FToken) {
        case tkIdentifier: {
            std::string name = TokenAsString();
            // The order decides who owns a name: built-in functions come first, then TRUE, FALSE
            // and NULL, then the owner's custom functions, and a column last. A column with one of
            // those names has to be quoted, as in [NULL], which goes straight to ParseColumn.
            if (const TFunctionDescriptor* f = FindFunctionByName(name)) return ParseFunction(o, *f);
            if (rtl::SameText(name, "TRUE") || rtl::SameText(name, "FALSE")) {
                MarkSaveToken();
                TExpTreeHolder holder(GetNewExpToken());
                TExpToken* t = holder.Tree;
                t->FTokenType = etCONST;
                t->FDataType = ftBoolean;
                // A boolean is held as a two-byte integer, 1 or 0.
                t->SetDataSize(2);
                t->Set<uint16_t>(rtl::SameText(name, "TRUE") ? 1 : 0);
                NextToken();  // may raise: the holder frees the node
                return holder.Release();
            }
            if (rtl::SameText(name, "NULL")) {
                MarkSaveToken();
                TExpTreeHolder holder(GetNewExpToken());
                TExpToken* t = holder.Tree;
                t->FTokenType = etCONST;
                // NULL is a constant with no data type set here; only the flag says what it is.
                t->FIsNull = true;
                NextToken();  // may raise: the holder frees the node
                return holder.Release();
            }
            if (const TFunctionDefinition* definition = FNames->FindFunction(name))
                return ParseCustomFunction(o, definition);
            return ParseColumn(o);
        }
        case tkBracketName:
        case tkQuotedName:
            return ParseColumn(o);
        case tkString: {
            MarkSaveToken();
            TExpTreeHolder holder(GetNewExpToken());
                TExpToken* t = holder.Tree;
            t->FTokenType = etCONST;
            t->FDataType = ftString;
            std::string value = TokenAsString();
            // A text of exactly MaxExpValueSize bytes is refused already.
            if (int64_t(value.size()) >= MaxExpValueSize) GeneralError("String constant too long");
            t->SetText(value);
            // A text is read up to its first zero byte: a constant that
            // begins with one is the empty text, which is NULL.
            t->FIsNull = value.empty() || value[0] == '\0';
            NextToken();  // may raise: the holder frees the node
            return holder.Release();
        }
        case tkCharCode: {
            std::string digits = TokenLiteralString().substr(1);
            int64_t code = -1;
            // "#" without digits, more than ten digits and codes above 255 are refused, since the
            // code becomes one byte. Leading zeros are allowed: "#0065" is the letter A.
            if (digits.empty() || digits.size() > 10 || !TryStrToInt64A(digits, code) || code < 0 || code > 255)
                ExpectedExpressionError("character constant");
            MarkSaveToken();
            TExpTreeHolder holder(GetNewExpToken());
                TExpToken* t = holder.Tree;
            t->FTokenType = etCONST;
            t->FDataType = ftString;
            t->SetText(std::string(1, static_cast<char>(code)));
            t->FDataSize = 2;
            NextToken();  // may raise: the holder frees the node
            return holder.Release();
        }
        case tkInteger:
        case tkNumber:
            return ParseNumber();
        case '(': {
            NextToken();
            // Parentheses leave no node; the inner tree is returned as it is and the grouping
            // lives in its shape. "(*)" is refused, because the option is taken away.
            TExpTreeHolder inner(Level1(NoAll(o)));
            ErrorIfNotSkipToken(')');
            return inner.Release();
        }
        case '*': {
            if (!o.Has(pmAllowAllFields)) InvalidExpressionError();
            MarkSaveToken();
            TExpTreeHolder holder(GetNewExpToken());
                TExpToken* t = holder.Tree;
            t->FTokenType = etFIELD;
            t->FFieldName = "*";
            NextToken();  // may raise: the holder frees the node
            return holder.Release();
        }
        case '?': {
            if (!o.Has(pmAllowParameters)) InvalidExpressionError();
            MarkSaveToken();
            TExpTreeHolder t(GetNewExpToken());
            t.Tree->FTokenType = etCONST;
            // Until the owner sets a value, a marker is a NULL constant without a type.
            t.Tree->FIsNull = true;
            // Markers are passed on in the order in which the parser meets them, from left to
            // right.
            FNames->AddParameter(t.Tree);
            NextToken();
            return t.Release();
        }
        default:
            ExpectedExpressionError("expression");
    }
}

// Lets both styles through: "s FROM 2 FOR 3" and "s, 2, 3" give the same arguments. The second
// parameter is only the wording for the error.
void TExpressionParser::Separator(const char* keyword, const char* text) {
    if (CheckTokenSymbol(keyword) || CheckToken(',')) {
        NextToken();
        return;
    }
    ExpectedExpressionError(text);
}

TExpToken* TExpressionParser::ParseCustomFunction(TParseOptions o, const TFunctionDefinition* definition) {
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    TExpToken& t = *node.Tree;
    t.FTokenType = etFUNC;
    t.FTokenOperator = eoCUSTOMFUNC;
    t.FDataType = definition->ResultType;
    t.FSubType = definition->ResultSubType;
    t.SetDataSize(GetResultDataSize(definition->ResultType, definition->ResultSubType));
    NextToken();
    ErrorIfNotSkipToken('(');
    // Exactly as many arguments are demanded as the definition declares, up to MaxFunctionParams.
    // A function without parameters still needs its empty parentheses.
    for (int i = 0; i < definition->ParamCount && i < MaxFunctionParams; ++i) {
        if (i > 0) ErrorIfNotSkipToken(',');
        t.FArgumentExpTokens.push_back(Level1(NoAll(o)));
    }
    ErrorIfNotSkipToken(')');
    return node.Release();
}

// Builds a node with two children, the conditions and the results. "CASE x WHEN 1 THEN 'a' ELSE
// 'b' END" gives the condition x = 1 and the results 'a' and 'b'. Results are always one longer
// than conditions, the last being the ELSE value.
TExpToken* TExpressionParser::ParseCase(TParseOptions o) {
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    node.Tree->FTokenType = etFUNC;
    node.Tree->FTokenOperator = eoCASE;
    // The raw pointer stays usable after push_back: the node owns the child, and both live until
    // the method ends.
    auto* options = GetNewExpToken();
    options->FTokenType = etFUNC;
    options->FTokenOperator = eoCASEOPTION;
    node.Tree->FArgumentExpTokens.push_back(options);
    auto* results = GetNewExpToken();
    results->FTokenType = etFUNC;
    results->FTokenOperator = eoCASERESULT;
    node.Tree->FArgumentExpTokens.push_back(results);
    NextToken();
    // Keeps the value between CASE and the first WHEN, if there is one. It is a pattern only: it
    // is copied for each WHEN and freed by the holder at the end.
    TExpTreeHolder operand;
    if (!CheckTokenSymbol("WHEN")) {
        operand.Tree = Level1(NoAll(o));
        if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN");
    }
    while (CheckTokenSymbol("WHEN")) {
        NextToken();
        TExpTreeHolder condition(Level1(NoAll(o)));
        if (operand.Tree) {
            auto* equal = new TExpToken;
            equal->FTokenLiteral = "=";
            equal->FTokenType = etBINARY;
            equal->FTokenOperator = eoEQ;
            equal->FDataType = ftBoolean;
            // Taken before Release empties the condition holder.
            equal->FLine = condition.Tree->FLine;
            equal->FColumn = condition.Tree->FColumn;
            equal->FSourceObject = ObjectContext;
            equal->FRightExpToken = condition.Release();
            // The holder has the new node before the copy is made, so an error in CopyExpression
            // would free the comparison together with its right operand.
            condition.Tree = equal;
            equal->FLeftExpToken = CopyExpression(operand.Tree);
        }
        options->FArgumentExpTokens.push_back(condition.Release());
        if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN");
        NextToken();
        results->FArgumentExpTokens.push_back(Level1(NoAll(o)));
    }
    if (CheckTokenSymbol("ELSE")) {
        NextToken();
        results->FArgumentExpTokens.push_back(Level1(NoAll(o)));
    } else {
        // A missing ELSE is stored as a NULL result, which keeps the list of results one longer
        // than the conditions.
        auto* none = new TExpToken;
        none->FTokenLiteral = "NULL";
        none->FTokenType = etCONST;
        none->FIsNull = true;
        none->FLine = CurLine();
        none->FColumn = CurColumn();
        none->FSourceObject = ObjectContext;
        results->FArgumentExpTokens.push_back(none);
    }
    if (!CheckTokenSymbol("END")) ExpectedExpressionError("END");
    NextToken();
    return node.Release();
}

TExpToken* TExpressionParser::ParseFunction(TParseOptions o, const TFunctionDescriptor& f) {
    // Goes first because ParseCase marks the token and builds its nodes itself.
    if (f.Form == F::Case) return ParseCase(o);
    if (f.Form == F::Aggregate && !o.Has(pmAllowAggregates)) InvalidExpressionError();
    MarkSaveToken();
    TExpTreeHolder node(GetNewExpToken());
    TExpToken& t = *node.Tree;
    t.FTokenType = etFUNC;
    t.FTokenOperator = f.Operator;
    // A zero type in the table leaves the node's type unset at this point.
    if (f.ParsedType) {
        t.FDataType = f.ParsedType;
        if (f.ParsedSize) t.SetDataSize(f.ParsedSize);
    }
    NextToken();
    auto& args = t.FArgumentExpTokens;
    const TParseOptions a = NoAll(o);
    // Accepts the function name alone or with empty parentheses.
    auto optionalParens = [&] {
        if (SkipToken('(')) ErrorIfNotSkipToken(')');
    };
    switch (f.Form) {
        case F::Pi:
        case F::Current:
            optionalParens();
            return node.Release();
        case F::Rand:
            // Four forms are read: no parentheses, empty ones, "(10)" and "(RANGE 10)". The word
            // RANGE changes nothing in the tree.
            if (SkipToken('(')) {
                if (!CheckToken(')')) {
                    if (CheckTokenSymbol("RANGE")) NextToken();
                    args.push_back(Level5(a));
                }
                ErrorIfNotSkipToken(')');
            }
            return node.Release();
        default:
            break;
    }
    ErrorIfNotSkipToken('(');
    switch (f.Form) {
        case F::Aggregate:
            // COUNT gets the all-fields option back even where the surrounding expression has lost
            // it, so "1 + COUNT(*)" is accepted. Other aggregates refuse "*".
            args.push_back(Level5(f.Operator == eoCOUNT ? o.With(pmAllowAllFields) : a));
            if (f.Operator == eoLIST && SkipToken(',')) args.push_back(Level5(a));
            break;
        case F::OneString:
        case F::Length:
        case F::FromMSecs:
        case F::Abs:
        case F::Math1:
        case F::Ceiling:
        case F::Sign:
            args.push_back(Level5(a));
            break;
        case F::StringCount:
            args.push_back(Level5(a));
            Separator("FOR", "FOR or ,");
            args.push_back(Level5(a));
            break;
        case F::Concat:
            args.push_back(Level5(a));
            Separator("WITH", "WITH or ,");
            args.push_back(Level5(a));
            break;
        case F::Substring:
            args.push_back(Level5(a));
            Separator("FROM", "FROM or ,");
            args.push_back(Level5(a));
            // The length is optional, so the node has two or three arguments.
            if (CheckTokenSymbol("FOR") || CheckToken(',')) {
                NextToken();
                args.push_back(Level5(a));
            }
            break;
        case F::Replace:
            args.push_back(Level5(a));
            Separator("WITH", "WITH or ,");
            args.push_back(Level5(a));
            Separator("IN", "IN or ,");
            args.push_back(Level5(a));
            break;
        case F::FindIn:
            // Has to be Level5: a higher level would take the IN that follows for the IN predicate
            // and swallow the separator. The same holds for the other forms separated by IN.
            args.push_back(Level5(a));
            Separator("IN", "IN or ,");
            args.push_back(Level5(a));
            break;
        case F::Cast:
            // The value must be argument 0 before the type is read, since the sizes go to
            // arguments 1 and 2: a cast of x to DECIMAL(10, 2) ends with x, 10 and 2.
            args.push_back(Level1(a));
            Separator("AS", "AS or ,");
            ParseDataTypeExpression(t, o, false);
            break;
        case F::Trim: {
            if (CheckTokenSymbol("LEADING"))
                t.FTokenOperator = eoTRIMLEADING;
            else if (CheckTokenSymbol("TRAILING"))
                t.FTokenOperator = eoTRIMTRAILING;
            else if (CheckTokenSymbol("BOTH"))
                t.FTokenOperator = eoTRIMBOTH;
            else
                ExpectedExpressionError("LEADING, TRAILING, or BOTH");
            NextToken();
            // The characters to trim come first and the text second, the order that the short form
            // below follows.
            args.push_back(Level8(a));
            Separator("FROM", "FROM or ,");
            args.push_back(Level5(a));
            break;
        }
        case F::TrimShort: {
            // The short form names no character, so a blank is supplied as argument 0 and the text
            // still ends up as argument 1. Marking the token gives the blank the position of the
            // text.
            MarkSaveToken();
            TExpToken* blank = GetNewExpToken();
            blank->FTokenLiteral = " ";
            blank->FTokenType = etCONST;
            blank->FDataType = ftString;
            blank->SetText(" ");
            args.push_back(blank);
            args.push_back(Level5(a));
            break;
        }
        case F::Extract: {
            int part = -1;
            for (int i = 0; i < 10; ++i)
                if (CheckTokenSymbol(ExtractParts[i])) part = i;
            // No part matched, so the error lists the accepted words; past this point the index is
            // valid.
            if (part < 0)
                ExpectedExpressionError(
                    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
            t.FTokenOperator = TExpOperator(eoEXTRACTYEAR + part);
            NextToken();
            Separator("FROM", "FROM or ,");
            args.push_back(Level5(a));
            break;
        }
        case F::RoundTrunc:
            args.push_back(Level5(a));
            if (CheckTokenSymbol("TO") || CheckToken(',')) {
                NextToken();
                // Level8 takes no sign, so a negative number of places has to be written in
                // parentheses.
                args.push_back(Level8(a));
            }
            break;
        case F::TwoComma:
            args.push_back(Level5(a));
            ErrorIfNotSkipToken(',');
            args.push_back(Level5(a));
            break;
        case F::Power:
            args.push_back(Level5(a));
            Separator("TO", "TO or ,");
            args.push_back(Level5(a));
            break;
        case F::If: {
            // IS NULL, LIKE, BETWEEN and IN are allowed inside this function even where the
            // surrounding expression may not use them.
            TParseOptions c = o.With(pmAllowExtPredicates);
            args.push_back(Level1(c));
            Separator("THEN", "THEN or ,");
            args.push_back(Level1(c));
            Separator("ELSE", "ELSE or ,");
            args.push_back(Level1(c));
            break;
        }
        case F::IfNull:
            args.push_back(Level1(a));
            Separator("THEN", "THEN or ,");
            args.push_back(Level1(a));
            Separator("ELSE", "ELSE or ,");
            args.push_back(Level1(a));
            break;
        case F::NullIf:
            args.push_back(Level1(a));
            if (!CheckToken(',')) ExpectedExpressionError(",");
            NextToken();
            args.push_back(Level1(a));
            break;
        case F::Coalesce:
            // One argument is enough; any number may follow after commas.
            args.push_back(Level1(a));
            while (SkipToken(',')) args.push_back(Level1(a));
            break;
        case F::TextSearch:
            args.push_back(Level5(a));
            Separator("IN", "IN or ,");
            args.push_back(Level8(a));
            break;
        case F::TableInfo:
            args.push_back(Level8(a));
            break;
        default:
            break;
    }
    ErrorIfNotSkipToken(')');
    return node.Release();
}

// Reads a type name and its sizes into the given node. Argument 0 of that node is left alone; the
// sizes, if any, become arguments 1 and 2.
bool TExpressionParser::ParseDataTypeExpression(TExpToken& fieldToken, TParseOptions options, bool ignoreMissing) {
    const DataTypeName* found = nullptr;
    if (FToken == tkIdentifier) {
        std::string name = TokenAsString();
        for (const auto& d : DataTypes)
            if (rtl::SameText(name, d.Name)) {
                found = &d;
                break;
            }
    }
    if (!found) {
        // Nothing has been read or changed at this point, so the caller can go on with the same
        // token.
        if (ignoreMissing) return false;
        ExpectedExpressionError("SQL data type");
    }
    fieldToken.FDataType = found->Type;
    if (found->SubType >= 0) fieldToken.FSubType = uint8_t(found->SubType);
    NextToken();
    TParseOptions a = NoAll(options);
    if (found->Type == ftInteger && found->SubType < 0 && CheckTokenSymbol("IDENTITY")) {
        fieldToken.FSubType = fstAutoInc;
        NextToken();
    }
    if (found->Sizes == DataTypeName::Required1) {
        ErrorIfNotSkipToken('(');
        // The size is any single operand; whether it makes sense for the type is not checked here.
        fieldToken.SetArgumentExpToken(1, Level8(a));
        ErrorIfNotSkipToken(')');
    } else if (found->Sizes == DataTypeName::Optional2 && SkipToken('(')) {
        // Once the parenthesis is open both sizes are needed: DECIMAL and DECIMAL(10, 2) are
        // accepted, DECIMAL(10) fails at the missing comma.
        fieldToken.SetArgumentExpToken(1, Level8(a));
        ErrorIfNotSkipToken(',');
        fieldToken.SetArgumentExpToken(2, Level8(a));
        ErrorIfNotSkipToken(')');
    }
    return true;
}

}  // namespace quarry
