/*
 * Walks an expression tree from the leaves up, checks operand and argument types, and stores the
 * resulting type, sub-type, size and decimals on the nodes. VerifyExpression starts VerifyToken,
 * which verifies the children of a node before the node itself and sends functions to
 * VerifyFunction. On the way, string constants beside dates are converted in place, and bare
 * Boolean or integer nodes may be rewritten as comparisons with TRUE. Type errors go through Raise
 * with the position of the token concerned. The order matters: a node's type may be read only
 * after its children have theirs.
 */
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/ExpressionText.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/routines/TextForms.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpFunctionTable.h"
#include "engine/expr/ExpValues.h"

namespace quarry {

namespace {

using Set = TDataTypeSet;
// Shorthand for the many literal sets below, which hold either data type codes or sub-type codes.
Set S(std::initializer_list<int> codes) { return MakeTypeSet(codes); }

// These pairs of type and sub-type sets are passed together to CheckTypes. ftUnknown is in none of
// them, so an untyped token passes only where the caller allows it.
const Set kNumeric = S({ftSmallInt, ftInteger, ftFloat, ftBCD, ftWord, ftLargeInt});
const Set kNumericSub = S({fstNone, fstMoney, fstAutoInc});
const Set kInteger = S({ftSmallInt, ftInteger, ftWord, ftLargeInt});
const Set kIntegerSub = S({fstNone, fstAutoInc});
const Set kSub0 = S({fstNone});
const Set kAllTypes = S({ftString, ftDate, ftBlob, ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBCD, ftBytes, ftTime,
                         ftTimestamp, ftWord, ftVarBytes, ftLargeInt});
const Set kAllSubs = S({fstNone, fstMoney, fstMemo, fstGraphic, fstAutoInc, fstFixedChar, fstGUID});
const Set kStringSub = S({fstNone, fstFixedChar, fstGUID});

// LARGEINT is left out on purpose of the rules: the result tables give INTEGER for two of these
// types but LARGEINT as soon as one side is LARGEINT.
bool IsInt(uint8_t t) { return t == ftSmallInt || t == ftInteger || t == ftWord; }
bool IsIntOrLarge(uint8_t t) { return IsInt(t) || t == ftLargeInt; }
bool IsNumeric(uint8_t t) { return IsIntOrLarge(t) || t == ftFloat || t == ftBCD; }
bool IsStringOrBlob(uint8_t t) { return t == ftString || t == ftBlob; }

// Result type for the operands in the order given, or ftUnknown when the pair is not listed.
// BinaryResultDataType tries the swapped order after that. For example, SMALLINT + WORD gives
// INTEGER, INTEGER + LARGEINT gives LARGEINT and BCD + FLOAT gives FLOAT.
uint8_t LookupResult(TExpOperator op, uint8_t l, uint8_t r) {
    switch (op) {
        case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: case eoAND: case eoOR:
            return ftBoolean;
        case eoADD:
            if (l == ftString && r == ftString) return ftString;
            if (l == ftString && r == ftBlob) return ftBlob;
            if (l == ftBlob && (r == ftString || r == ftBlob)) return ftBlob;
            if (l == ftDate && IsIntOrLarge(r)) return ftDate;
            if (l == ftTime && IsIntOrLarge(r)) return ftTime;
            if (l == ftTimestamp && IsIntOrLarge(r)) return ftTimestamp;
            if (IsInt(l) && IsInt(r)) return ftInteger;
            if ((IsInt(l) && r == ftLargeInt) || (l == ftLargeInt && IsIntOrLarge(r))) return ftLargeInt;
            if (IsIntOrLarge(l)) {
                if (r == ftFloat) return ftFloat;
                if (r == ftBCD) return ftBCD;
                if (r == ftDate) return ftDate;
                if (r == ftTime) return ftTime;
                if (r == ftTimestamp) return ftTimestamp;
            }
            if (l == ftFloat && IsNumeric(r)) return ftFloat;
            if (l == ftBCD && (IsIntOrLarge(r) || r == ftBCD)) return ftBCD;
            if (l == ftBCD && r == ftFloat) return ftFloat;
            return ftUnknown;
        case eoSUB:
            // The difference of two dates or two times is a number and not a date, whereas a date
            // less an integer remains a date. A TIMESTAMP less another date or time value gives
            // FLOAT.
            if (l == ftDate && r == ftDate) return ftInteger;
            if (l == ftDate && IsIntOrLarge(r)) return ftDate;
            if (l == ftTime && r == ftTime) return ftInteger;
            if (l == ftTime && IsIntOrLarge(r)) return ftTime;
            if (l == ftTimestamp && (r == ftDate || r == ftTime || r == ftTimestamp)) return ftFloat;
            if (l == ftTimestamp && IsIntOrLarge(r)) return ftTimestamp;
            // What remains is plain arithmetic, which follows the same table as multiplication:
            // FLOAT - INTEGER gives FLOAT. The date cases must come before this point, as the
            // multiplication table does not know them.
            [[fallthrough]];
        case eoMUL:
            if (IsInt(l) && IsInt(r)) return ftInteger;
            if ((IsInt(l) && r == ftLargeInt) || (l == ftLargeInt && IsIntOrLarge(r))) return ftLargeInt;
            if (IsIntOrLarge(l) && r == ftFloat) return ftFloat;
            if (IsIntOrLarge(l) && r == ftBCD) return ftBCD;
            if (l == ftFloat && IsNumeric(r)) return ftFloat;
            if (l == ftBCD && (IsIntOrLarge(r) || r == ftBCD)) return ftBCD;
            if (l == ftBCD && r == ftFloat) return ftFloat;
            return ftUnknown;
        case eoDIV:
            // Dividing two integers gives FLOAT, unlike the other arithmetic operators, so the
            // type can hold the 3.5 of 7 / 2.
            if (IsIntOrLarge(l) && (IsIntOrLarge(r) || r == ftFloat)) return ftFloat;
            if (IsIntOrLarge(l) && r == ftBCD) return ftBCD;
            if (l == ftFloat && IsNumeric(r)) return ftFloat;
            if (l == ftBCD && (IsIntOrLarge(r) || r == ftBCD)) return ftBCD;
            if (l == ftBCD && r == ftFloat) return ftFloat;
            return ftUnknown;
        case eoMOD:
            if (IsInt(l) && IsInt(r)) return ftInteger;
            if ((IsInt(l) && r == ftLargeInt) || (l == ftLargeInt && IsIntOrLarge(r))) return ftLargeInt;
            return ftUnknown;
        default:
            return ftUnknown;
    }
}

// Storage size of the fixed-size types. Strings, byte types and ftUnknown give -1, which tells
// VerifyToken to leave the size of the node alone.
int32_t SizeOfType(uint8_t type) {
    switch (type) {
        case ftDate: case ftInteger: case ftTime: return 4;
        case ftBlob: case ftFloat: case ftTimestamp: case ftLargeInt: return 8;
        case ftBoolean: case ftSmallInt: case ftWord: return 2;
        case ftBCD: return 34;
        default: return -1;
    }
}

// Gives a string function the type and size of its argument. A BLOB argument makes the result a
// memo whatever its own sub-type, and the decimals are cleared because text has none.
void StringRule(TExpToken* node, const TExpToken* a) {
    node->FDataType = a->FDataType;
    node->FSubType = a->FDataType == ftBlob ? uint8_t(fstMemo) : a->FSubType;
    node->SetDataSize(a->FDataSize);
    node->FDataDecimals = 0;
}

void SetResult(TExpToken* node, uint8_t type, uint8_t sub, int32_t size, uint8_t decimals) {
    node->FDataType = type;
    node->FSubType = sub;
    node->SetDataSize(size);
    node->FDataDecimals = decimals;
}

void TakeType(TExpToken* node, const TExpToken* a) {
    SetResult(node, a->FDataType, a->FSubType, a->FDataSize, a->FDataDecimals);
}

}  // namespace

// Without a names object the verifier uses its own FDefaultNames, so FNames can be used without a
// null test. A names object that is passed in is kept by pointer and must outlive the verifier.
TExpressionVerifier::TExpressionVerifier(TExpObject* owner, TExpressionNames* names)
    : FOwner(owner), FNames(names ? names : &FDefaultNames) {}

// Errors.

void TExpressionVerifier::Raise(const std::string& message, int32_t line, int32_t column) const {
    // Every error of this class ends here, with the table and database names the caller has set.
    // The checks go on to use the token they have just tested, so they count on RaiseError not
    // returning.
    TErrorContext context;
    context.Message = message;
    context.Line = line;
    context.Column = column;
    context.TableName = ErrorTableName;
    context.DatabaseName = ErrorDBName;
    CurrentDataEngine()->RaiseError(ErrorCode, context);
}

// Builds the list of accepted types for an error message. An entry is named when both its type and
// its sub-type are in the sets, in the order of the table. Since the text starts with "NULL", a
// single match reads "NULL, Memo expression".
std::string TExpressionVerifier::DataTypesText(const TDataTypeSet& types, const TSubTypeSet& subTypes) {
    struct Name { int Type, Sub; const char* Text; };
    static const Name names[] = {{ftString, fstFixedChar, "FixedChar"},
                                 {ftString, fstGUID, "GUID"},
                                 {ftString, fstNone, "String"},
                                 {ftBytes, fstNone, "Bytes"},
                                 {ftVarBytes, fstNone, "VarBytes"},
                                 {ftBoolean, fstNone, "Boolean"},
                                 {ftSmallInt, fstNone, "SmallInt"},
                                 {ftWord, fstNone, "Word"},
                                 {ftInteger, fstAutoInc, "AutoInc"},
                                 {ftInteger, fstNone, "Integer"},
                                 {ftLargeInt, fstNone, "LargeInt"},
                                 {ftFloat, fstMoney, "Currency"},
                                 {ftFloat, fstNone, "Float"},
                                 {ftBCD, fstNone, "BCD"},
                                 {ftDate, fstNone, "Date"},
                                 {ftTime, fstNone, "Time"},
                                 {ftTimestamp, fstNone, "Timestamp"},
                                 {ftBlob, fstMemo, "Memo"},
                                 {ftBlob, fstGraphic, "Graphic"},
                                 {ftBlob, fstNone, "BLOB"}};
    std::string text = "NULL";
    int count = 0;
    size_t lastComma = 0;
    for (const auto& n : names) {
        if (types[size_t(n.Type)] && subTypes[size_t(n.Sub)]) {
            lastComma = text.size();
            text += ", ";
            text += n.Text;
            ++count;
        }
    }
    // Replaces the last ", " by ", or ". With DATE and TIME accepted, "NULL, Date, Time" becomes
    // "NULL, Date, or Time". One match is left alone, so the comma after NULL is not changed.
    if (count > 1) text.replace(lastComma, 2, ", or ");
    return text + " expression";
}

// Same joining as in DataTypesText, but without a leading NULL, so the first name gets no comma.
// Fields and constants together give "column name, or constant value", and a single kind gives
// just its name.
std::string TExpressionVerifier::TokenTypesText(const TExpTokenTypeSet& kinds) {
    struct Name { TExpTokenType Kind; const char* Text; };
    static const Name names[] = {{etUNARY, "unary operator"}, {etBINARY, "binary operator"},
                                 {etCOMPARE, "compare operator"}, {etEXTBINARY, "extended binary operator"},
                                 {etFIELD, "column name"}, {etCONST, "constant value"}, {etFUNC, "function name"}};
    std::string text;
    int count = 0;
    size_t lastComma = 0;
    for (const auto& n : names) {
        if (!kinds[n.Kind]) continue;
        if (count > 0) {
            // Remembers where the separator starts, before it is added, so that the replacement
            // below can find it again.
            lastComma = text.size();
            text += ", ";
        }
        text += n.Text;
        ++count;
    }
    if (count > 1) text.replace(lastComma, 2, ", or ");
    return text;
}

void TExpressionVerifier::ExpectedTypesError(const TExpToken* token, const TDataTypeSet& types,
                                             const TSubTypeSet& subTypes) const {
    Raise("Expected " + DataTypesText(types, subTypes) + " but instead found " + EchoedTokenText(token->FTokenLiteral) +
              " in " + ErrorContext,
          token->FLine, token->FColumn);
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* token, const std::string& expected) const {
    Raise(
        "Expected " + expected + " but instead found " + EchoedTokenText(token->FTokenLiteral) + " in " + ErrorContext,
        token->FLine, token->FColumn);
}

void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* token, const TExpTokenTypeSet& kinds) const {
    Raise("Expected " + TokenTypesText(kinds) + " but instead found " + EchoedTokenText(token->FTokenLiteral) + " in " +
              ErrorContext,
          token->FLine, token->FColumn);
}

void TExpressionVerifier::GeneralError(int32_t line, int32_t column, const std::string& message) const {
    Raise(message + " in " + ErrorContext, line, column);
}

// Takes the position from LastPositionToken and not from the token itself, unlike the errors above
// that name an unexpected token.
void TExpressionVerifier::GeneralError(const TExpToken* token, const std::string& message) const {
    const TExpToken* at = LastPositionToken(token);
    GeneralError(at->FLine, at->FColumn, message);
}

// Checks.

void TExpressionVerifier::CheckTypes(TExpToken* token, const TDataTypeSet& types, const TSubTypeSet& subTypes,
                                     bool allowUnknown) {
    // This test comes first because the sets do not contain ftUnknown. With allowUnknown false, an
    // untyped token therefore ends in the error below.
    if (allowUnknown && token->FDataType == ftUnknown) return;
    // Type and sub-type are tested separately, so each listed type is accepted with each listed
    // sub-type. A rule that ties a sub-type to one type needs a call of its own, as in
    // CheckStringTypes.
    if (types[token->FDataType] && subTypes[token->FSubType]) return;
    ExpectedTypesError(token, types, subTypes);
}

// Split in two so that a BLOB passes only as a memo. One joint set would also let a BLOB with
// fstNone through, since strings need that sub-type. The split also decides which types the error
// message names.
void TExpressionVerifier::CheckStringTypes(TExpToken* token, bool allowUnknown) {
    if (token->FDataType == ftString)
        CheckTypes(token, S({ftString}), kStringSub, allowUnknown);
    else
        CheckTypes(token, S({ftBlob}), S({fstMemo}), allowUnknown);
}
void TExpressionVerifier::CheckBlobTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, S({ftBlob}), S({fstNone, fstMemo, fstGraphic}), allowUnknown);
}
void TExpressionVerifier::CheckStringNumericDateTimeTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token,
               S({ftString, ftDate, ftSmallInt, ftInteger, ftFloat, ftBCD, ftTime, ftTimestamp, ftWord, ftLargeInt}),
               S({fstNone, fstMoney, fstAutoInc, fstFixedChar, fstGUID}), allowUnknown);
}
// Integers count as conditions here, so an integer can be the first argument of IF without being
// rewritten as a comparison. AND, OR and NOT are stricter and take ftBoolean alone.
void TExpressionVerifier::CheckBooleanTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, S({ftBoolean, ftSmallInt, ftInteger, ftWord, ftLargeInt}), kIntegerSub, allowUnknown);
}
void TExpressionVerifier::CheckNumericTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, kNumeric, kNumericSub, allowUnknown);
}
void TExpressionVerifier::CheckNumericDateTimeTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, S({ftDate, ftSmallInt, ftInteger, ftFloat, ftBCD, ftTime, ftTimestamp, ftWord, ftLargeInt}),
               kNumericSub, allowUnknown);
}
void TExpressionVerifier::CheckIntegerTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, kInteger, kIntegerSub, allowUnknown);
}
void TExpressionVerifier::CheckDateTimeTypes(TExpToken* token, bool allowUnknown) {
    CheckTypes(token, S({ftDate, ftTime, ftTimestamp}), kSub0, allowUnknown);
}

// NOT wants a true Boolean. An integer operand passes only if TransformBoolean has already turned
// it into a comparison, which is why the operand is verified before this check. Operators other
// than NOT and the signs are not checked.
void TExpressionVerifier::CheckUnaryTypes(TExpOperator op, TExpToken* left, bool allowUnknown) {
    if (op == eoNOT)
        CheckTypes(left, S({ftBoolean}), kSub0, allowUnknown);
    else if (op == eoMINUS || op == eoPLUS)
        CheckNumericTypes(left, allowUnknown);
}

// The left operand is checked against what the operator takes at all, and then its type decides
// what the right one may be. If the left type is unknown and allowed, no branch applies and the
// right operand goes unchecked. Date literals must be converted beforehand, or a string constant
// beside a DATE would be refused.
void TExpressionVerifier::CheckBinaryTypes(TExpOperator op, TExpToken* left, TExpToken* right, bool allowUnknown) {
    const uint8_t lt = left->FDataType;
    const bool memo = lt == ftBlob && left->FSubType == fstMemo;
    // Right side of a string or memo. When it is already a string, only its sub-type can be at
    // fault, so the accepted set is narrowed to strings. Otherwise strings and BLOBs are both
    // offered.
    auto stringRight = [&] {
        if (right->FDataType == ftString)
            CheckRight(right, S({ftString}), kStringSub, allowUnknown);
        else
            CheckRight(right, S({ftString, ftBlob}), S({fstNone, fstMemo, fstFixedChar, fstGUID}), allowUnknown);
    };
    // Empty set used as the accepted types beside a BLOB that is not a memo: no type code is a
    // member of it.
    const Set nothing;
    switch (op) {
        case eoEQ:
        case eoNE:
            CheckTypes(left, kAllTypes, kAllSubs, allowUnknown);
            // DATE and TIMESTAMP can be compared with each other, but TIME only with TIME.
            if (lt == ftDate || lt == ftTimestamp) CheckRight(right, S({ftDate, ftTimestamp}), kSub0, allowUnknown);
            else if (lt == ftBlob && !memo) CheckRight(right, nothing, nothing, allowUnknown);
            else if (lt == ftString || memo) stringRight();
            else if (lt == ftBoolean)
                CheckRight(right, S({ftBoolean, ftSmallInt, ftInteger, ftWord, ftLargeInt}), kIntegerSub, allowUnknown);
            else if (IsIntOrLarge(lt))
                CheckRight(right, S({ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBCD, ftWord, ftLargeInt}),
                           kNumericSub, allowUnknown);
            else if (lt == ftFloat || lt == ftBCD) CheckNumericTypes(right, allowUnknown);
            else if (lt == ftBytes || lt == ftVarBytes)
                CheckRight(right, S({ftBytes, ftVarBytes}), kSub0, allowUnknown);
            else if (lt == ftTime) CheckRight(right, S({ftTime}), kSub0, allowUnknown);
            break;
        // Ordering leaves out Booleans on the left, which equality accepts. A numeric left side
        // wants a numeric right side here, while equality also lets an integer meet a Boolean.
        case eoGT: case eoLT: case eoGE: case eoLE:
            CheckTypes(left,
                       S({ftString, ftDate, ftBlob, ftSmallInt, ftInteger, ftFloat, ftBCD, ftBytes, ftTime, ftTimestamp,
                          ftWord, ftVarBytes, ftLargeInt}),
                       S({fstNone, fstMoney, fstMemo, fstAutoInc, fstFixedChar, fstGUID}), allowUnknown);
            if (lt == ftDate || lt == ftTimestamp) CheckRight(right, S({ftDate, ftTimestamp}), kSub0, allowUnknown);
            else if (lt == ftBlob && !memo) CheckRight(right, nothing, nothing, allowUnknown);
            else if (lt == ftString || memo) stringRight();
            else if (IsNumeric(lt)) CheckNumericTypes(right, allowUnknown);
            else if (lt == ftTime) CheckRight(right, S({ftTime}), kSub0, allowUnknown);
            break;
        // Both sides must be ftBoolean exactly. With transformBooleans set, integer columns
        // directly below AND or OR already arrive here as comparisons with TRUE.
        case eoAND: case eoOR:
            CheckTypes(left, S({ftBoolean}), kSub0, allowUnknown);
            if (lt == ftBoolean) CheckRight(right, S({ftBoolean}), kSub0, allowUnknown);
            break;
        case eoADD:
            CheckTypes(left,
                       S({ftString, ftDate, ftBlob, ftSmallInt, ftInteger, ftFloat, ftBCD, ftTime, ftTimestamp, ftWord,
                          ftLargeInt}),
                       S({fstNone, fstMoney, fstMemo, fstAutoInc, fstFixedChar, fstGUID}), allowUnknown);
            // A date, time or timestamp can only be moved by an integer. The opposite order, an
            // integer plus a date, is allowed by the integer branch below.
            if (lt == ftDate || lt == ftTime || lt == ftTimestamp) CheckIntegerTypes(right, allowUnknown);
            else if (lt == ftBlob && !memo) CheckRight(right, nothing, nothing, allowUnknown);
            else if (lt == ftString || memo) stringRight();
            else if (IsIntOrLarge(lt))
                CheckRight(right,
                           S({ftDate, ftSmallInt, ftInteger, ftFloat, ftBCD, ftTime, ftTimestamp, ftWord, ftLargeInt}),
                           kNumericSub, allowUnknown);
            else if (lt == ftFloat || lt == ftBCD) CheckNumericTypes(right, allowUnknown);
            break;
        case eoSUB:
            CheckTypes(left,
                       S({ftDate, ftSmallInt, ftInteger, ftFloat, ftBCD, ftTime, ftTimestamp, ftWord, ftLargeInt}),
                       kNumericSub, allowUnknown);
            // A date may be subtracted from a date, but not from a number: an integer left side
            // sends the right one to the numeric check, which has no date types. So 5 + DateCol
            // passes and 5 - DateCol is refused.
            if (lt == ftDate)
                CheckRight(right, S({ftDate, ftSmallInt, ftInteger, ftWord, ftLargeInt}), kIntegerSub, allowUnknown);
            else if (IsNumeric(lt)) CheckNumericTypes(right, allowUnknown);
            else if (lt == ftTime)
                CheckRight(right, S({ftSmallInt, ftInteger, ftTime, ftWord, ftLargeInt}), kIntegerSub, allowUnknown);
            else if (lt == ftTimestamp)
                CheckRight(right, S({ftDate, ftSmallInt, ftInteger, ftTime, ftTimestamp, ftWord, ftLargeInt}),
                           kIntegerSub, allowUnknown);
            break;
        case eoMUL: case eoDIV:
            CheckNumericTypes(left, allowUnknown);
            if (IsNumeric(lt)) CheckNumericTypes(right, allowUnknown);
            break;
        case eoMOD:
            CheckIntegerTypes(left, allowUnknown);
            if (IsIntOrLarge(lt)) CheckIntegerTypes(right, allowUnknown);
            break;
        default:
            break;
    }
}

// Tells whether two values can share one result type; ResolveCommonType uses it on neighbours and
// custom functions on a parameter and its argument. It is close to the equality rules, but a BLOB
// that is not a memo may stand beside another BLOB. With an unknown left type that is allowed, the
// right side is not checked.
void TExpressionVerifier::CheckArgumentTypes(TExpToken* left, TExpToken* right, bool allowUnknown) {
    CheckTypes(left, kAllTypes, kAllSubs, allowUnknown);
    const uint8_t lt = left->FDataType;
    const bool memo = lt == ftBlob && left->FSubType == fstMemo;
    if (lt == ftString) {
        if (right->FDataType == ftString) CheckTypes(right, S({ftString}), kStringSub, allowUnknown);
        else CheckTypes(right, S({ftString, ftBlob}), S({fstNone, fstMemo, fstFixedChar, fstGUID}), allowUnknown);
    } else if (lt == ftDate || lt == ftTimestamp) {
        CheckTypes(right, S({ftDate, ftTimestamp}), kSub0, allowUnknown);
    } else if (lt == ftBlob && !memo) {
        CheckBlobTypes(right, allowUnknown);
    } else if (memo) {
        if (right->FDataType == ftString) CheckTypes(right, S({ftString}), kStringSub, allowUnknown);
        else CheckTypes(right, S({ftBlob}), S({fstMemo}), allowUnknown);
    } else if (lt == ftBoolean) {
        CheckTypes(right, S({ftBoolean, ftSmallInt, ftInteger, ftWord, ftLargeInt}), kIntegerSub, allowUnknown);
    } else if (IsIntOrLarge(lt)) {
        CheckTypes(right, S({ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBCD, ftWord, ftLargeInt}), kNumericSub,
                   allowUnknown);
    } else if (lt == ftFloat || lt == ftBCD) {
        CheckNumericTypes(right, allowUnknown);
    } else if (lt == ftBytes || lt == ftVarBytes) {
        CheckTypes(right, S({ftBytes, ftVarBytes}), kSub0, allowUnknown);
    } else if (lt == ftTime) {
        CheckTypes(right, S({ftTime}), kSub0, allowUnknown);
    }
}

void TExpressionVerifier::CheckCastTypes(TExpToken* source, TExpToken* dest, bool allowUnknown) {
    // WIDECHAR is a type CAST can name, so the target may carry its sub-type.
    static const Set castSubs =
        S({fstNone, fstMoney, fstMemo, fstGraphic, fstAutoInc, fstFixedChar, fstWideChar, fstGUID});
    CheckTypes(dest, kAllTypes, castSubs, allowUnknown);
    // The target decides what the source may be. Strings, BLOBs and byte types have no case, so
    // they take a source of any type. The sub-type sets below leave out fstGUID, so a GUID string
    // cannot be cast to a date or a number.
    switch (dest->FDataType) {
        case ftDate:
            CheckTypes(source, S({ftString, ftDate, ftBytes, ftTimestamp, ftVarBytes}), S({fstNone, fstFixedChar}),
                       allowUnknown);
            break;
        case ftBoolean: case ftSmallInt: case ftInteger: case ftFloat: case ftBCD: case ftWord: case ftLargeInt:
            CheckTypes(source,
                       S({ftString, ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBCD, ftBytes, ftWord, ftVarBytes,
                          ftLargeInt}),
                       S({fstNone, fstMoney, fstAutoInc, fstFixedChar}), allowUnknown);
            break;
        case ftTime:
            CheckTypes(source, S({ftString, ftBytes, ftTime, ftTimestamp, ftVarBytes}), S({fstNone, fstFixedChar}),
                       allowUnknown);
            break;
        case ftTimestamp:
            CheckTypes(source, S({ftString, ftDate, ftBytes, ftTime, ftTimestamp, ftVarBytes}),
                       S({fstNone, fstFixedChar}), allowUnknown);
            break;
        default: break;
    }
}

void TExpressionVerifier::CheckFieldTokenType(TExpToken* token) {
    if (token->FTokenType != etFIELD) ExpectedTokenTypesError(token, TExpTokenTypeSet().set(etFIELD));
}
void TExpressionVerifier::CheckConstantTokenType(TExpToken* token) {
    if (token->FTokenType != etCONST) ExpectedTokenTypesError(token, TExpTokenTypeSet().set(etCONST));
}
void TExpressionVerifier::CheckFieldConstantTokenType(TExpToken* token) {
    if (token->FTokenType != etFIELD && token->FTokenType != etCONST)
        ExpectedTokenTypesError(token, TExpTokenTypeSet().set(etFIELD).set(etCONST));
}

// Result types.

uint8_t TExpressionVerifier::BinaryResultDataType(TExpOperator op, uint8_t leftType, uint8_t rightType) {
    uint8_t result = LookupResult(op, leftType, rightType);
    if (result == ftUnknown) result = LookupResult(op, rightType, leftType);
    return result;
}

// The parameters alternate: left type, right sub-type, right type, left sub-type. All four are
// uint8_t, so the compiler does not notice a swapped pair, and callers must keep this order.
uint8_t TExpressionVerifier::BinaryResultSubType(TExpOperator op, uint8_t leftType, uint8_t rightSubType,
                                                 uint8_t rightType, uint8_t leftSubType) {
    if (op == eoADD && (leftType == ftBlob || (leftType == ftString && rightType == ftBlob))) return fstMemo;
    // Money on either side makes the result money, as long as the right operand is numeric. A
    // money column times an INTEGER stays money, while MOD falls through to fstNone.
    if ((op == eoADD || op == eoSUB || op == eoMUL || op == eoDIV) &&
        (leftSubType == fstMoney || rightSubType == fstMoney) && IsNumeric(rightType))
        return fstMoney;
    return fstNone;
}

// Literals, data types, common types, Boolean transformation.

void TExpressionVerifier::VerifyDateTimeLiteral(TExpToken* leftToken, TExpToken* rightToken) {
    // Works in one direction only: the left token supplies the date type and the right one is the
    // string constant. Callers therefore call it twice with the tokens swapped. Once one side is
    // converted the other call returns at once, and two strings are left as they are.
    uint8_t lt = leftToken->FDataType;
    if ((lt != ftDate && lt != ftTime && lt != ftTimestamp) || rightToken->FTokenType != etCONST ||
        rightToken->FDataType != ftString)
        return;
    // The conversion is done in the constant's own buffer, which may be only as long as the text,
    // so it is first grown to at least 64 bytes.
    if (rightToken->ValueBufferSize() < 64) rightToken->SetValueBufferSize(64);
    if (!ConvertDateTimeLiteral(rightToken->Value(), lt))
        ExpectedTypesError(rightToken, S({ftDate, ftTime, ftTimestamp}), kSub0);
    // The buffer now holds a date value, so type, size and decimals must change with it. Otherwise
    // later steps would read the bytes as text.
    rightToken->FDataType = lt;
    rightToken->SetDataSize(leftToken->FDataSize);
    rightToken->FDataDecimals = leftToken->FDataDecimals;
}

// Settles the size of a CAST target. The type is on the token, argument 0 is the source, argument
// 1 the length and argument 2 the scale; missing arguments fall back to defaults.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* token) {
    TExpToken* a0 = token->GetArgumentExpToken(0);
    TExpToken* a1 = token->GetArgumentExpToken(1);
    TExpToken* a2 = token->GetArgumentExpToken(2);
    int32_t sourceSize = a0 ? a0->FDataSize : 10;
    int64_t length = 0;
    if (a1) {
        CheckIntegerTypes(a1, false);
        length = LargeIntegerValue(a1->FDataType, a1->Value());
    }
    const std::string lengthError = "Length argument must be greater than 0 and less than or equal to 512";
    switch (token->FDataType) {
        case ftString:
            if (token->FSubType == fstGUID) {
                token->SetDataSize(39);
            } else if (a1) {
                // The limit is 512 bytes and a wide character counts as two, so a length of 256
                // passes (2 * 256 = 512) and 257 does not. Other strings may be up to 512 long.
                if (token->FSubType == fstWideChar ? !(length > 0 && 2 * length <= 512)
                                                   : !(length >= 1 && length <= 512))
                    GeneralError(token, lengthError);
                // String sizes include one byte beyond the characters, so a length of 20 gives a
                // data size of 21. The size sums for concatenation and REPEAT rely on this.
                token->SetDataSize(int32_t(length + 1));
            } else {
                token->SetDataSize(sourceSize);
            }
            break;
        case ftDate: case ftTime: case ftInteger: token->SetDataSize(4); break;
        case ftBlob: if (a0) token->SetDataSize(a0->FDataSize); break;
        case ftBoolean: case ftSmallInt: case ftWord: token->SetDataSize(2); break;
        case ftFloat: case ftTimestamp: case ftLargeInt: token->SetDataSize(8); break;
        case ftBCD:
            token->SetDataSize(34);
            // The scale is read only when both numbers are given; a type with arguments 10 and 2
            // gets two decimals. With fewer arguments the decimals of the token stay as they are.
            if (a1 && a2) {
                CheckIntegerTypes(a2, false);
                int64_t scale = LargeIntegerValue(a2->FDataType, a2->Value());
                if (scale < 0 || scale > 4)
                    GeneralError(a2, "Scale argument must be an integer less than or equal to 4 but greater than or "
                                     "equal to 0");
                token->FDataDecimals = uint8_t(scale);
            }
            break;
        case ftBytes: case ftVarBytes: {
            // Without a length the size of the source is used, and it has to pass the same 1 to
            // 512 range. Unlike strings, byte types get no extra byte.
            int64_t size = a1 ? length : sourceSize;
            if (size < 1 || size > 512) GeneralError(token, lengthError);
            token->SetDataSize(int32_t(size));
            break;
        }
        default: break;
    }
}

// Rewrites a bare Boolean or integer value as "value = TRUE" where a condition stands: at the root
// or directly below NOT, AND or OR. Below other operators or functions it does nothing. It needs
// the final type of the token and its parent link, so both must be set before the call.
void TExpressionVerifier::TransformBoolean(TExpToken* token, bool transformBooleans) {
    if (!transformBooleans) return;
    uint8_t t = token->FDataType;
    if (t != ftBoolean && t != ftSmallInt && t != ftInteger && t != ftWord && t != ftLargeInt) return;
    TExpToken* parent = token->FUpperExpToken;
    if (parent && parent->FTokenOperator != eoNOT && parent->FTokenOperator != eoAND &&
        parent->FTokenOperator != eoOR)
        return;
    // The original moves into a new node and the token itself becomes the comparison. That way the
    // parent, or the caller holding the root, keeps a valid pointer and need not be told of the
    // change.
    auto* copy = new TExpToken;
    copy->Copy(*token);
    copy->FLine = token->FLine;
    copy->FColumn = token->FColumn;
    copy->FFunctionDefinition = token->FFunctionDefinition;
    copy->FUpperExpToken = token;
    // The children must name the copy as their parent, since the token they pointed to is now one
    // level further up.
    for (TExpToken* c : {copy->FLeftExpToken, copy->FRightExpToken})
        if (c) c->FUpperExpToken = copy;
    for (TExpToken* c : copy->FArgumentExpTokens)
        if (c) c->FUpperExpToken = copy;
    auto* truth = new TExpToken;
    truth->FTokenLiteral = "TRUE";
    truth->FTokenType = etCONST;
    truth->FDataType = ftBoolean;
    truth->SetDataSize(2);
    // A Boolean value takes two bytes, with 1 for TRUE, which matches the data size of 2 set
    // above.
    truth->Set<uint16_t>(1);
    truth->FLine = token->FLine;
    truth->FColumn = token->FColumn;
    truth->FUpperExpToken = token;
    token->FTokenLiteral = "=";
    token->FTokenType = etBINARY;
    token->FTokenOperator = eoEQ;
    token->FDataType = ftBoolean;
    token->SetDataSize(2);
    // The arguments now hang below the copy, so the comparison must not list them as well. It has
    // just a left and a right operand.
    token->FArgumentExpTokens.clear();
    token->FLeftExpToken = copy;
    token->FRightExpToken = truth;
}

// Finds one type for the arguments from index on and stores it on the function node. The arguments
// are used without a null test after the first loop, so callers verify them beforehand. An empty
// range raises an error through Arg.
void TExpressionVerifier::ResolveCommonType(const std::string& name, size_t index, TExpToken* token,
                                            bool transformBooleans) {
    auto& args = token->FArgumentExpTokens;
    bool anyValue = false;
    for (size_t i = index; i < args.size(); ++i)
        if (args[i] && !args[i]->FIsNull) anyValue = true;
    if (!anyValue) {
        GeneralError(Arg(token, index), "At least one of the " + name + " expression " +
                                            "arguments must be a non-NULL value");
    }
    // Compares neighbours only, not every pair. Literals are converted in both directions first,
    // so a string constant next to a date column becomes a date before the check. Unknown types
    // pass here whatever the caller's own setting.
    for (size_t k = index; k + 1 < args.size(); ++k) {
        VerifyDateTimeLiteral(args[k], args[k + 1]);
        VerifyDateTimeLiteral(args[k + 1], args[k]);
        CheckArgumentTypes(args[k], args[k + 1], true);
    }
    // Starts with the first argument and moves to a later one that is larger or has more decimals.
    // SMALLINT, INTEGER, SMALLINT have sizes 2, 4, 2, so INTEGER wins. With equal size and
    // decimals the earlier argument stays.
    TakeType(token, args[index]);
    for (size_t i = index; i < args.size(); ++i)
        if (args[i]->FDataSize > token->FDataSize || args[i]->FDataDecimals > token->FDataDecimals)
            TakeType(token, args[i]);
    // Last, because the rewrite copies the common type just found and reads it to decide whether
    // to act.
    TransformBoolean(token, transformBooleans);
}

// The walk.

TExpToken* TExpressionVerifier::Arg(TExpToken* token, size_t index) const {
    // Returns an argument or raises an error, so callers can use the result without a null test of
    // their own.
    TExpToken* a = token->GetArgumentExpToken(index);
    if (!a) ExpectedExpressionError(token, "an argument");
    return a;
}

// An absent expression counts as valid. The root has no parent, so with transformBooleans set, a
// bare Boolean or integer root becomes a comparison with TRUE.
void TExpressionVerifier::VerifyExpression(TExpToken* expression, bool transformBooleans, bool allowUnknownTypes) {
    if (!expression) return;
    VerifyToken(expression, nullptr, allowUnknownTypes, transformBooleans, 1);
}

// Verifies one node after its children. The depth limit protects the stack and counts the function
// arguments as well, since VerifyFunction passes the depth on.
void TExpressionVerifier::VerifyToken(TExpToken* token, TExpToken* parent, bool allowUnknown, bool transformBooleans,
                                      int depth) {
    if (depth > MaxExpTreeDepth) GeneralError(token->FLine, token->FColumn, "Expression is nested too deeply");
    // Set before anything else, as TransformBoolean looks at the parent to decide whether the node
    // stands as a condition.
    token->FUpperExpToken = parent;
    auto verify = [&](TExpToken* child) {
        if (!child) ExpectedExpressionError(token, "an operand");
        VerifyToken(child, token, allowUnknown, transformBooleans, depth + 1);
    };
    switch (token->FTokenType) {
        case etUNARY: {
            verify(token->FLeftExpToken);
            // The child may have been rewritten while it was verified, but in place, so this
            // pointer still leads to the operand. NOT IntCol has become NOT (IntCol = TRUE) by now
            // if transformBooleans is set.
            TExpToken* l = token->FLeftExpToken;
            CheckUnaryTypes(token->FTokenOperator, l, allowUnknown);
            bool sign = token->FTokenOperator == eoMINUS || token->FTokenOperator == eoPLUS;
            // A sign keeps the type and sub-type of its operand, so a negated money value stays
            // money. NOT gives a Boolean.
            token->FDataType = token->FTokenOperator == eoNOT ? uint8_t(ftBoolean)
                               : sign                         ? l->FDataType
                                                              : uint8_t(ftUnknown);
            token->FSubType = sign ? l->FSubType : uint8_t(fstNone);
            token->SetDataSize(l->FDataSize);
            token->FDataDecimals = l->FDataDecimals;
            break;
        }
        case etBINARY: {
            verify(token->FLeftExpToken);
            verify(token->FRightExpToken);
            TExpToken* l = token->FLeftExpToken;
            TExpToken* r = token->FRightExpToken;
            // Before the type check, so that a string constant on either side of a date column is
            // already a date when the operands are compared.
            VerifyDateTimeLiteral(l, r);
            VerifyDateTimeLiteral(r, l);
            CheckBinaryTypes(token->FTokenOperator, l, r, allowUnknown);
            token->FDataType = BinaryResultDataType(token->FTokenOperator, l->FDataType, r->FDataType);
            token->FSubType =
                BinaryResultSubType(token->FTokenOperator, l->FDataType, r->FSubType, r->FDataType, l->FSubType);
            if (token->FTokenOperator == eoADD && IsStringOrBlob(l->FDataType) && IsStringOrBlob(r->FDataType)) {
                // Each size includes the one extra byte, and the result needs it once: sizes 11
                // and 6, for 10 and 5 characters, give 11 + 6 - 1 = 16. The sum is 64-bit, so it
                // cannot overflow before the limit is tested.
                int64_t size = int64_t(l->FDataSize) + r->FDataSize - 1;
                if (size > MaxExpValueSize) GeneralError(token, "String result too large");
                token->SetDataSize(int32_t(size));
                token->FDataDecimals = 0;
            } else {
                int32_t size = SizeOfType(token->FDataType);
                // Types without a fixed size give -1 and leave size and decimals untouched. For
                // BCD the larger number of decimals is kept, so 2 and 4 decimals give 4; the other
                // fixed types have none.
                if (size > 0) {
                    token->SetDataSize(size);
                    token->FDataDecimals = token->FDataType == ftBCD ? std::max(l->FDataDecimals, r->FDataDecimals) : 0;
                }
            }
            break;
        }
        case etEXTBINARY: {
            auto op = token->FTokenOperator;
            if (op == eoLIKE || op == eoNOTLIKE) {
                // Two operands are required and a missing one raises an error through Arg. A third
                // is verified and checked like the others when it is there.
                const size_t count = token->ArgumentCount() >= 3 ? 3 : 2;
                for (size_t i = 0; i < count; ++i) verify(Arg(token, i));
                for (size_t i = 0; i < count; ++i) CheckStringTypes(token->FArgumentExpTokens[i], allowUnknown);
            } else if (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN || op == eoSUBIN ||
                       op == eoNOTSUBIN) {
                TExpToken* a0 = Arg(token, 0);
                verify(a0);
                // Each value is held against the first by the equality rules, for BETWEEN too. A
                // string constant in first place turns into a date when it meets a date column,
                // and string constants after that are then converted as well, because the first
                // operand now has a date type.
                for (size_t i = 1; i < token->ArgumentCount(); ++i) {
                    TExpToken* a = Arg(token, i);
                    if (op == eoSUBIN || op == eoNOTSUBIN) {
                        // the sub-select operand is typed by its query
                        if (i > 1) break;
                    }
                    verify(a);
                    VerifyDateTimeLiteral(a0, a);
                    VerifyDateTimeLiteral(a, a0);
                    CheckBinaryTypes(eoEQ, a0, a, allowUnknown);
                }
            }
            // Whatever the operands were, a predicate yields a Boolean. It is therefore not sent
            // through TransformBoolean.
            SetResult(token, ftBoolean, fstNone, 2, 0);
            break;
        }
        case etFIELD:
            // The name "*" stands for no single column, so the callback is not asked. For other
            // names a false answer raises the error. TransformBoolean follows the callback because
            // it depends on the type of the field.
            if (token->FFieldName != "*") {
                bool known = true;
                if (FFieldCallback) known = FFieldCallback(FFieldClientData, *token);
                if (!known) ExpectedTokenTypesError(token, TExpTokenTypeSet().set(etFIELD));
            }
            TransformBoolean(token, transformBooleans);
            break;
        case etCONST:
            TransformBoolean(token, transformBooleans);
            break;
        case etFUNC:
            VerifyFunction(token, allowUnknown, transformBooleans, depth);
            break;
        default:
            break;
    }
}

// Works in two stages. The switch verifies the arguments, checks their types and sets the results
// that need a calculation; then the function table supplies the results that follow a simple rule.
// A new function needs a case here for its arguments even if the table gives its type.
void TExpressionVerifier::VerifyFunction(TExpToken* token, bool allowUnknown, bool transformBooleans, int depth) {
    auto verify = [&](size_t i) {
        TExpToken* a = Arg(token, i);
        VerifyToken(a, token, allowUnknown, transformBooleans, depth + 1);
        return a;
    };
    // For arguments that may be left out: an absent one gives null instead of an error, and the
    // caller tests for that.
    auto verifyOptional = [&](size_t i) -> TExpToken* {
        if (!token->GetArgumentExpToken(i)) return nullptr;
        return verify(i);
    };
    // Copied before the switch, because TransformBoolean can change the operator of the token to
    // eoEQ. The table lookup at the end still needs that of the function.
    const auto op = token->FTokenOperator;
    switch (op) {
        case eoSUM: case eoRUNSUM: case eoAVG: {
            TExpToken* a0 = verify(0);
            if (op == eoAVG)
                CheckNumericDateTimeTypes(a0, allowUnknown);
            else
                CheckNumericTypes(a0, allowUnknown);
            // Integer totals get the next larger type, since a total outgrows its items: two
            // SMALLINT values of 32767 add up to 65534, beyond two signed bytes. Types other than
            // the small and normal integers are kept, and an unknown one becomes FLOAT.
            uint8_t t = a0->FDataType;
            if (t == ftSmallInt || t == ftWord) SetResult(token, ftInteger, fstNone, 4, 0);
            else if (t == ftInteger) SetResult(token, ftLargeInt, fstNone, 8, 0);
            else if (t != ftUnknown) TakeType(token, a0);
            else SetResult(token, ftFloat, fstNone, 8, 0);
            break;
        }
        case eoCOUNT:
            // The argument is walked but its type does not matter. A "*" passes through the field
            // case without a column lookup.
            verify(0);
            break;
        case eoMIN: case eoMAX: {
            TExpToken* a0 = verify(0);
            CheckStringNumericDateTimeTypes(a0, allowUnknown);
            if (a0->FDataType == ftUnknown) {
                SetResult(token, ftFloat, fstNone, 8, 0);
            } else {
                TakeType(token, a0);
                // The largest or smallest value of an AutoInc column is an ordinary integer and no
                // longer a counter.
                if (token->FSubType == fstAutoInc) token->FSubType = fstNone;
            }
            break;
        }
        case eoSTDDEV:
            CheckNumericTypes(verify(0), allowUnknown);
            break;
        case eoLIST: {
            CheckStringTypes(verify(0), allowUnknown);
            if (TExpToken* a1 = verifyOptional(1)) CheckStringTypes(a1, allowUnknown);
            // A list can grow with the number of rows, so the result is a memo and not a string
            // with a fixed maximum.
            token->FDataType = ftBlob;
            token->FSubType = fstMemo;
            break;
        }
        case eoUPPER: case eoLOWER: {
            TExpToken* a0 = verify(0);
            // This case and the similar ones below check the arguments only; a result type, where
            // the table has a rule, is set after the switch.
            CheckStringTypes(a0, allowUnknown);
            break;
        }
        case eoSUBSTRING: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            TExpToken* a2 = verifyOptional(2);
            CheckStringTypes(a0, allowUnknown);
            CheckIntegerTypes(a1, allowUnknown);
            if (a2) CheckIntegerTypes(a2, allowUnknown);
            break;
        }
        case eoREPLACE: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            TExpToken* a2 = verify(2);
            for (TExpToken* a : {a0, a1, a2}) CheckStringTypes(a, allowUnknown);
            break;
        }
        case eoPOS: case eoOCCURS: case eoLENGTH: {
            CheckStringTypes(verify(0), allowUnknown);
            // LENGTH has one argument, and POS and OCCURS need a second, which is not even looked
            // for with LENGTH.
            if (op != eoLENGTH) CheckStringTypes(verify(1), allowUnknown);
            break;
        }
        case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckStringTypes(a0, allowUnknown);
            CheckStringTypes(a1, allowUnknown);
            break;
        }
        case eoLEFT: case eoRIGHT: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckStringTypes(a0, allowUnknown);
            CheckIntegerTypes(a1, allowUnknown);
            break;
        }
        case eoREPEAT: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckStringTypes(a0, allowUnknown);
            CheckIntegerTypes(a1, allowUnknown);
            StringRule(token, a0);
            if (a1->FTokenType == etCONST) {
                // 64-bit: the product of a large count never wraps into a small size.
                int64_t count = SmallIntegerValue(a1->FDataType, a1->Value());
                // Repeats the characters without their extra byte and adds it once at the end:
                // size 11 repeated 3 times gives 10 * 3 + 1 = 31. A negative count is treated as 0
                // and gives size 1, the empty string.
                int64_t size = int64_t(a0->FDataSize - 1) * std::max<int64_t>(count, 0) + 1;
                if (size > MaxExpValueSize) GeneralError(token, "REPEAT result too large");
                token->SetDataSize(int32_t(std::max<int64_t>(size, 1)));
            }
            break;
        }
        case eoCONCAT: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckStringTypes(a0, allowUnknown);
            CheckStringTypes(a1, allowUnknown);
            // Follows the same type and size rules as the + operator on strings, so both forms of
            // joining text agree. Two sizes of 0 would give -1, hence the lower limit of 1.
            token->FDataType = BinaryResultDataType(eoADD, a0->FDataType, a1->FDataType);
            token->FSubType = BinaryResultSubType(eoADD, a0->FDataType, a1->FSubType, a1->FDataType, a0->FSubType);
            int64_t size = int64_t(a0->FDataSize) + a1->FDataSize - 1;
            if (size > MaxExpValueSize) GeneralError(token, "String result too large");
            token->SetDataSize(int32_t(std::max<int64_t>(size, 1)));
            token->FDataDecimals = 0;
            break;
        }
        case eoCAST: {
            TExpToken* a0 = verify(0);
            // A NULL constant can be cast to any type, so its own type is not checked. The token
            // is both the function and the target, as it carries the type named in the CAST.
            if (!(a0->FTokenType == etCONST && a0->FIsNull)) CheckCastTypes(a0, token, allowUnknown);
            // Before the rewrite below, because it reads the source, length and scale from the
            // arguments, which TransformBoolean moves to another node.
            VerifyDataTypeToken(token);
            TransformBoolean(token, transformBooleans);
            break;
        }
        case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND: {
            TExpToken* a0 = verify(0);
            if (a0->FDataType == ftString) {
                std::string text = a0->Text();
                bool converted = false;
                // A text argument is tried as a date, then a time, then a timestamp, and the first
                // that converts decides the type.
                for (auto [type, size] : {std::pair{ftDate, 4}, std::pair{ftTime, 4}, std::pair{ftTimestamp, 8}}) {
                    // Each try starts again from the saved text, since the conversion works in the
                    // buffer and a failed one may have changed it. The buffer is enlarged after
                    // the text is set, not before.
                    a0->SetText(text);
                    if (a0->ValueBufferSize() < 64) a0->SetValueBufferSize(64);
                    if (ConvertDateTimeLiteral(a0->Value(), uint8_t(type))) {
                        a0->FDataType = uint8_t(type);
                        a0->SetDataSize(size);
                        a0->FDataDecimals = 0;
                        converted = true;
                        break;
                    }
                }
                if (!converted) {
                    a0->SetText(text);
                    ExpectedTypesError(a0, S({ftDate, ftTime, ftTimestamp}), kSub0);
                }
            }
            CheckDateTimeTypes(a0, allowUnknown);
            break;
        }
        case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
        case eoMSECSMSECS:
            CheckNumericTypes(verify(0), allowUnknown);
            break;
        case eoIF:
            CheckBooleanTypes(verify(0), allowUnknown);
            verify(1);
            verify(2);
            // The common type is sought from argument 1 on, as argument 0 is the condition and has
            // no part in the result.
            ResolveCommonType("IF", 1, token, transformBooleans);
            break;
        case eoCOALESCE:
            for (size_t i = 0; i < token->ArgumentCount(); ++i) verify(i);
            ResolveCommonType("COALESCE", 0, token, transformBooleans);
            break;
        case eoIFNULL:
            // The tested value may have any type; only arguments 1 and 2 can become the result and
            // have to agree.
            verify(0);
            verify(1);
            verify(2);
            ResolveCommonType("IFNULL", 1, token, transformBooleans);
            break;
        case eoNULLIF: {
            verify(0);
            verify(1);
            // ResolveCommonType looks at the arguments from 0 on: only the two values.
            TExpToken* work = token->GetArgumentExpToken(2);
            // Slot 2 may hold the helper node that this case adds below, for instance when a tree
            // is verified a second time. Shrinking the list only drops the pointer, so the node
            // has to be freed separately.
            if (work) {
                token->FArgumentExpTokens.resize(2);
                FreeExpression(work);
            }
            ResolveCommonType("NULLIF", 0, token, transformBooleans);
            // Adds a Boolean helper node as the third argument. It does not pass through
            // VerifyToken, so its type, size and parent are set by hand.
            work = new TExpToken;
            work->FTokenType = etCONST;
            work->FDataType = ftBoolean;
            work->SetDataSize(2);
            work->FUpperExpToken = token;
            token->SetArgumentExpToken(2, work);
            break;
        }
        case eoABS: {
            TExpToken* a0 = verify(0);
            CheckNumericTypes(a0, allowUnknown);
            break;
        }
        case eoROUND: case eoTRUNCATE: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verifyOptional(1);
            CheckNumericTypes(a0, allowUnknown);
            if (a1) CheckIntegerTypes(a1, allowUnknown);
            break;
        }
        case eoMOD: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckIntegerTypes(a0, allowUnknown);
            CheckIntegerTypes(a1, allowUnknown);
            // Uses the rule of the MOD operator: SMALLINT and INTEGER give INTEGER with 4 bytes,
            // and a LARGEINT on either side gives 8. If the type stays unknown, the size already
            // on the token is kept.
            uint8_t t = BinaryResultDataType(eoMOD, a0->FDataType, a1->FDataType);
            int32_t size = t == ftSmallInt || t == ftWord ? 2
                           : t == ftInteger               ? 4
                           : t == ftLargeInt              ? 8
                                                          : token->FDataSize;
            SetResult(token, t, 0, size, 0);
            break;
        }
        case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoLOG:
        case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
            CheckNumericTypes(verify(0), allowUnknown);
            break;
        case eoATAN2: case eoPOWER:
            CheckNumericTypes(verify(0), allowUnknown);
            CheckNumericTypes(verify(1), allowUnknown);
            break;
        case eoCEILING: case eoFLOOR: case eoSIGN:
            CheckNumericTypes(verify(0), allowUnknown);
            break;
        case eoPI:
            break;
        case eoRAND:
            // The argument is optional, and RAND without one needs no check at all.
            if (TExpToken* a0 = verifyOptional(0)) CheckIntegerTypes(a0, allowUnknown);
            break;
        case eoTEXTSEARCH: case eoTEXTOCCURS: {
            TExpToken* a0 = verify(0);
            TExpToken* a1 = verify(1);
            CheckStringTypes(a0, allowUnknown);
            CheckStringTypes(a1, allowUnknown);
            // The second argument must be a column itself. A constant or a calculated string is
            // refused even though its type would pass.
            CheckFieldTokenType(a1);
            if (op == eoTEXTSEARCH) {
                TransformBoolean(token, transformBooleans);
                // After a rewrite the token is the comparison and the function sits on its left,
                // so the Boolean result goes to whichever node now holds the function.
                if (token->FTokenType == etFUNC) SetResult(token, ftBoolean, fstNone, 2, 0);
                else if (token->FLeftExpToken) SetResult(token->FLeftExpToken, ftBoolean, fstNone, 2, 0);
            }
            break;
        }
        case eoLASTAUTOINC: case eoIDENTCURRENT: {
            TExpToken* a0 = verify(0);
            CheckStringTypes(a0, allowUnknown);
            CheckConstantTokenType(a0);
            // The table name must be a constant, because it is looked up here and not for each
            // row. The test of FDataSource keeps a second verification from adding the table
            // again.
            if (!token->FDataSource) token->FDataSource = FNames->AddExtraTable(a0->Text());
            break;
        }
        case eoCUSTOMFUNC: {
            const TFunctionDefinition* definition = FNames->FindFunction(token->FTokenLiteral);
            if (definition) {
                token->FFunctionDefinition = definition;
                // Bounded by the declared count and by MaxFunctionParams, whichever is smaller. A
                // declared parameter that the call leaves out raises an error through Arg.
                for (size_t i = 0; i < definition->ParamCount && i < MaxFunctionParams; ++i) {
                    TExpToken* a = verify(i);
                    // A temporary token plays the declared parameter, so the general argument
                    // check can be reused. It borrows the literal and position of the argument, so
                    // an error about it points at the text the user wrote.
                    TExpToken scratch;
                    scratch.FTokenLiteral = a->FTokenLiteral;
                    scratch.FDataType = definition->ParamDefinitions[i][0];
                    scratch.FSubType = definition->ParamDefinitions[i][1];
                    scratch.FLine = a->FLine;
                    scratch.FColumn = a->FColumn;
                    CheckArgumentTypes(&scratch, a, allowUnknown);
                }
                TransformBoolean(token, transformBooleans);
            }
            break;
        }
        case eoCASE:
            // Only walks the two arguments. The conditions and the results are checked in the
            // eoCASEOPTION and eoCASERESULT cases below.
            verify(0);
            verify(1);
            break;
        case eoCASEOPTION:
            // Each condition may be a Boolean or an integer, as with IF.
            for (size_t i = 0; i < token->ArgumentCount(); ++i) CheckBooleanTypes(verify(i), allowUnknown);
            break;
        case eoCASERESULT:
            for (size_t i = 0; i < token->ArgumentCount(); ++i) verify(i);
            // The results have to share one type, found in the same way as for COALESCE, and at
            // least one of them must not be NULL.
            ResolveCommonType("CASE..THEN", 0, token, transformBooleans);
            break;
        default:
            break;
    }
    // The result of the functions the table types.
    const TFunctionDescriptor* function = FindFunctionByOperator(op);
    if (!function) return;
    // Runs after the arguments are verified, since two of the rules copy a type from one of them.
    // Such a rule does not fit a function that TransformBoolean may have rewritten, because the
    // token has no arguments left then; Own leaves the result of the switch in place.
    switch (function->Result) {
        case TResultRule::Fixed:
            SetResult(token, function->ResultType, fstNone, function->ResultSize, 0);
            break;
        case TResultRule::StringOfArgument:
            StringRule(token, Arg(token, function->ResultArgument));
            break;
        case TResultRule::TypeOfArgument:
            TakeType(token, Arg(token, function->ResultArgument));
            break;
        case TResultRule::Own:
            break;
    }
}

}  // namespace quarry
