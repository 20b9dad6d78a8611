// The comparisons mirror the evaluator's (ExpOperators.cpp): a NULL field
// against a constant passes only <>; integers compare as 64-bit integers, any
// float side as extended reals (a NaN compares equal, as there), dates and
// times as their 32-bit counts, timestamps as doubles. Every other pairing is
// left to the evaluator, so the answers cannot differ.
#include "engine/cursor/filters/CompiledFilter.h"

#include <cstring>

#include "engine/expr/ExpValueAccess.h"

namespace quarry {

namespace {

// Deeper trees are rare in filters; the evaluator takes them.
constexpr int MaxCompiledDepth = 64;

bool ReadFor(uint8_t type, uint16_t size, uint8_t& read) {
    // 0 Int16, 1 Word, 2 Int32, 3 Int64, 4 Double: as IntOf / Get<double> read the node.
    switch (type) {
        case ftSmallInt: read = 0; return size == 2;
        case ftWord: read = 1; return size == 2;
        case ftInteger:
        case ftDate:
        case ftTime: read = 2; return size == 4;
        case ftLargeInt: read = 3; return size == 8;
        case ftFloat:
        case ftTimestamp: read = 4; return size == 8;
        default: return false;
    }
}

// How the evaluator compares a left node of type lt with a right one of type
// rt, when both are non-NULL: false when it is not one of the plain cases.
bool PlainComparison(uint8_t lt, uint8_t rt, bool& real) {
    using detail::IsIntType;
    if (lt == ftDate || lt == ftTime || rt == ftDate || rt == ftTime) {
        real = false;
        return lt == rt;
    }
    if (lt == ftTimestamp || rt == ftTimestamp) {
        real = true;
        return lt == rt;
    }
    if (IsIntType(lt) && IsIntType(rt)) {
        real = false;
        return true;
    }
    real = true;
    return (IsIntType(lt) || lt == ftFloat) && (IsIntType(rt) || rt == ftFloat);
}

template <typename T>
T Load(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename T>
int SignOf(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

bool TCompiledFilter::Compile(const TExpToken* expression, const TFieldResolver& resolve, size_t imageSize) {
    FNodes.clear();
    FRoot = expression ? Add(expression, resolve, imageSize, 1) : -1;
    if (FRoot < 0) FNodes.clear();
    return FRoot >= 0;
}

int32_t TCompiledFilter::Add(const TExpToken* token, const TFieldResolver& resolve, size_t imageSize, int depth) {
    if (!token || depth > MaxCompiledDepth) return -1;
    const TExpOperator op = token->FTokenOperator;
    const bool comparison = op == eoEQ || op == eoNE || op == eoGT || op == eoLT || op == eoGE || op == eoLE;
    // The parser makes a comparison a binary node, folding may make it a
    // compare node; off texts the evaluator treats both alike.
    if ((token->FTokenType == etBINARY || token->FTokenType == etCOMPARE) && comparison)
        return AddComparison(token, resolve, imageSize);
    TNode node;
    if (token->FTokenType == etBINARY && (op == eoAND || op == eoOR)) {
        node.Kind = op == eoAND ? TKind::And : TKind::Or;
        node.Left = Add(token->FLeftExpToken, resolve, imageSize, depth + 1);
        if (node.Left < 0) return -1;
        node.Right = Add(token->FRightExpToken, resolve, imageSize, depth + 1);
        if (node.Right < 0) return -1;
    } else if (token->FTokenType == etUNARY && op == eoNOT) {
        node.Kind = TKind::Not;
        node.Left = Add(token->FLeftExpToken, resolve, imageSize, depth + 1);
        if (node.Left < 0) return -1;
    } else {
        return -1;
    }
    FNodes.push_back(node);
    return int32_t(FNodes.size() - 1);
}

int32_t TCompiledFilter::AddComparison(const TExpToken* token, const TFieldResolver& resolve, size_t imageSize) {
    const TExpOperator op = token->FTokenOperator;
    if (op != eoEQ && op != eoNE && op != eoGT && op != eoLT && op != eoGE && op != eoLE) return -1;
    const TExpToken* left = token->FLeftExpToken;
    const TExpToken* right = token->FRightExpToken;
    if (!left || !right) return -1;
    TNode node;
    node.Kind = TKind::Compare;
    node.Operator = op;
    node.FieldOnLeft = left->FTokenType == etFIELD;
    const TExpToken* field = node.FieldOnLeft ? left : right;
    const TExpToken* constant = node.FieldOnLeft ? right : left;
    if (field->FTokenType != etFIELD || constant->FTokenType != etCONST || constant->FIsNull) return -1;
    if (!PlainComparison(left->FDataType, right->FDataType, node.Real)) return -1;
    if (field->FFieldNumber == 0 || field->FFieldNumber == RecordIDFieldNum ||
        field->FFieldNumber == RecordHashFieldNum)
        return -1;
    const TFieldDefinition* definition = resolve(field->FFieldNumber);
    uint8_t read = 0;
    if (!definition || definition->DataType != field->FDataType ||
        !ReadFor(definition->DataType, definition->DataSize, read))
        return -1;
    if (size_t(definition->Offset) + 1u + definition->DataSize > imageSize) return -1;
    node.Read = TRead(read);
    node.Offset = definition->Offset;
    if (node.Real)
        node.RealConstant = detail::NumberOf(constant);
    else
        node.IntConstant = detail::IntOf(constant);
    FNodes.push_back(node);
    return int32_t(FNodes.size() - 1);
}

bool TCompiledFilter::Passes(const uint8_t* record, int32_t index) const {
    const TNode& node = FNodes[size_t(index)];
    switch (node.Kind) {
        case TKind::And: return Passes(record, node.Left) && Passes(record, node.Right);
        case TKind::Or: return Passes(record, node.Left) || Passes(record, node.Right);
        case TKind::Not: return !Passes(record, node.Left);
        case TKind::Compare: break;
    }
    const uint8_t* at = record + node.Offset;
    if (at[0] == 0) return node.Operator == eoNE;
    int c = 0;
    if (node.Real) {
        long double value = 0;
        switch (node.Read) {
            case TRead::Int16: value = (long double)Load<int16_t>(at + 1); break;
            case TRead::Word: value = (long double)Load<uint16_t>(at + 1); break;
            case TRead::Int32: value = (long double)Load<int32_t>(at + 1); break;
            case TRead::Int64: value = (long double)Load<int64_t>(at + 1); break;
            case TRead::Double: value = Load<double>(at + 1); break;
        }
        c = node.FieldOnLeft ? SignOf(value, node.RealConstant) : SignOf(node.RealConstant, value);
    } else {
        int64_t value = 0;
        switch (node.Read) {
            case TRead::Int16: value = Load<int16_t>(at + 1); break;
            case TRead::Word: value = Load<uint16_t>(at + 1); break;
            case TRead::Int32: value = Load<int32_t>(at + 1); break;
            case TRead::Int64: value = Load<int64_t>(at + 1); break;
            case TRead::Double: return false;  // never compiled so
        }
        c = node.FieldOnLeft ? SignOf(value, node.IntConstant) : SignOf(node.IntConstant, value);
    }
    return detail::ComparisonHolds(node.Operator, c);
}

}  // namespace quarry
