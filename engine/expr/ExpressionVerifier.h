#pragma once
// TExpressionVerifier: runs once over a parsed tree before it is folded or
// evaluated. It links every node to its parent, resolves columns through the
// field callback, checks the operand types of every operator and function,
// sets every node's result DataType, SubType, DataSize and DataDecimals,
// converts date and time literals that meet a date or time operand, sizes
// CAST targets, and can turn a Boolean-valued leaf at the top of a condition
// into an explicit comparison with TRUE. The tree is changed in place.
//
// Errors raise engine error ErrorCode (11949 for SQL, 10051 for filters) at
// the offending node's line and column, with the caller's table and database
// names: "Expected <types> but instead found <literal> in <context>" and the
// node-kind, expected-expression and general forms. The tree is left as far
// as it was verified; the caller frees it.
//
// One verifier belongs to one statement or cursor, used by one thread at a time.
#include <cstdint>
#include <string>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionNames.h"

namespace quarry {

// Resolves a column reference (sets FieldNumber, DataType, SubType, DataSize,
// DataDecimals, DataSource); false when the column is unknown.
using pVerifyFieldCallback = bool (*)(void* clientData, TExpToken& fieldToken);

using TExpTokenTypeSet = std::bitset<16>;

class TExpressionVerifier {
public:
    explicit TExpressionVerifier(TExpObject* owner = nullptr, TExpressionNames* names = nullptr);

    void SetFieldCallback(void* clientData, pVerifyFieldCallback callback) {
        FFieldClientData = clientData;
        FFieldCallback = callback;
    }
    void VerifyExpression(TExpToken* expression, bool transformBooleans, bool allowUnknownTypes);
    void VerifyDataTypeToken(TExpToken* token);
    void VerifyDateTimeLiteral(TExpToken* leftToken, TExpToken* rightToken);

    // Single checks; each raises the type error unless the node passes.
    void CheckTypes(TExpToken* token, const TDataTypeSet& types, const TSubTypeSet& subTypes, bool allowUnknown);
    void CheckStringTypes(TExpToken* token, bool allowUnknown);
    void CheckBlobTypes(TExpToken* token, bool allowUnknown);
    void CheckStringNumericDateTimeTypes(TExpToken* token, bool allowUnknown);
    void CheckBooleanTypes(TExpToken* token, bool allowUnknown);
    void CheckNumericTypes(TExpToken* token, bool allowUnknown);
    void CheckNumericDateTimeTypes(TExpToken* token, bool allowUnknown);
    void CheckIntegerTypes(TExpToken* token, bool allowUnknown);
    void CheckDateTimeTypes(TExpToken* token, bool allowUnknown);
    void CheckUnaryTypes(TExpOperator op, TExpToken* left, bool allowUnknown);
    void CheckBinaryTypes(TExpOperator op, TExpToken* left, TExpToken* right, bool allowUnknown);
    void CheckArgumentTypes(TExpToken* left, TExpToken* right, bool allowUnknown);
    void CheckCastTypes(TExpToken* source, TExpToken* dest, bool allowUnknown);
    void CheckFieldTokenType(TExpToken* token);
    void CheckConstantTokenType(TExpToken* token);
    void CheckFieldConstantTokenType(TExpToken* token);

    [[noreturn]] void ExpectedTypesError(const TExpToken* token, const TDataTypeSet& types,
                                         const TSubTypeSet& subTypes) const;
    [[noreturn]] void ExpectedExpressionError(const TExpToken* token, const std::string& expected) const;
    [[noreturn]] void ExpectedTokenTypesError(const TExpToken* token, const TExpTokenTypeSet& kinds) const;
    [[noreturn]] void GeneralError(int32_t line, int32_t column, const std::string& message) const;
    [[noreturn]] void GeneralError(const TExpToken* token, const std::string& message) const;

    static uint8_t BinaryResultDataType(TExpOperator op, uint8_t leftType, uint8_t rightType);
    static uint8_t BinaryResultSubType(TExpOperator op, uint8_t leftType, uint8_t rightSubType, uint8_t rightType,
                                       uint8_t leftSubType);
    static std::string DataTypesText(const TDataTypeSet& types, const TSubTypeSet& subTypes);
    static std::string TokenTypesText(const TExpTokenTypeSet& kinds);

    uint16_t ErrorCode = 0;
    std::string ErrorDBName, ErrorTableName, ErrorContext;

private:
    void VerifyToken(TExpToken* token, TExpToken* parent, bool allowUnknown, bool transformBooleans, int depth);
    void VerifyFunction(TExpToken* token, bool allowUnknown, bool transformBooleans, int depth);
    void TransformBoolean(TExpToken* token, bool transformBooleans);
    void ResolveCommonType(const std::string& name, size_t index, TExpToken* token, bool transformBooleans);
    TExpToken* Arg(TExpToken* token, size_t index) const;
    void CheckRight(TExpToken* right, const TDataTypeSet& t, const TSubTypeSet& s, bool allowUnknown) {
        CheckTypes(right, t, s, allowUnknown);
    }
    [[noreturn]] void Raise(const std::string& message, int32_t line, int32_t column) const;

    TExpObject* FOwner;
    TExpressionNames* FNames;
    TExpressionNames FDefaultNames;
    void* FFieldClientData = nullptr;
    pVerifyFieldCallback FFieldCallback = nullptr;
};

}  // namespace quarry
