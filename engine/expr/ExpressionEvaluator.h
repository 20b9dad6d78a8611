#pragma once
// Evaluation of verified expression trees for one record. The walk is
// bottom-up and leaves every node's value in the node's own buffer, so the
// root holds the result; constants keep their values. Column values come
// from the field callback (or a TExpressionRecord); the evaluator knows
// nothing of records.
//
// The language is two-valued: comparisons never give NULL (NULL = NULL is
// true), arithmetic with a NULL operand gives NULL, division by zero gives
// NULL. Booleans are 16-bit words written 1 or 0.
//
// Errors: a column met without a field callback raises 11949 ("Internal
// error: Column "x" specified illegally"). Results that do not fit (a float
// overflow, a currency result outside its range, the uncaught floating-point
// errors of SQRT, POWER and the like, a string result above MaxExpValueSize)
// raise 11950 (QUARRY_SQLEXEC) instead of giving a wrong value. Conversions
// never raise (ConvertFieldValue reports failure by its result). Errors of
// the field callback and of the neighbours called pass through.
//
// A tree is evaluated by one thread at a time; the evaluator keeps no state.
#include <cstddef>
#include <cstdint>

#include "engine/expr/ExpToken.h"

namespace quarry {

// Puts the value of the column that fieldToken names for the record at
// recordData into fieldToken (text with its zero byte and DataSize = length
// + 1 for strings) and sets its IsNull flag.
using pEvaluateFieldCallback = bool (*)(void* clientData, const void* recordData, TExpToken& fieldToken);

// A record that column nodes read from (the cursor's record side, an
// in-memory record in tests).
class TExpressionRecord {
public:
    virtual ~TExpressionRecord() = default;
    virtual void GetFieldValue(TExpToken& fieldToken) = 0;
};

void EvaluateExpression(TExpToken* token, const void* recordData, void* clientData,
                        pEvaluateFieldCallback fieldCallback, int32_t localeID);
void EvaluateExpression(TExpToken* token, TExpressionRecord& record, int32_t localeID);

// Converts the value in buffer (bufferSize bytes) from the source type to the
// destination type in place; false when the pair is not supported or the
// value does not convert (then the destination bytes are zero). Narrowing
// conversions whose value does not fit the destination fail instead of
// keeping the low bits. Texts are cut to the buffer.
bool ConvertFieldValue(uint8_t sourceType, int32_t sourceSize, uint8_t sourceDecimals, uint8_t destType,
                       int32_t destSize, uint8_t destDecimals, uint8_t* buffer, size_t bufferSize);
// token := source's value converted to token's type, size and decimals;
// NULL when it does not convert.
void EvaluateCast(TExpToken* token, const TExpToken* source);

// The operators and the folded string comparison (see ExpOperators.cpp).
void EvaluateUnaryOperator(TExpOperator op, const TExpToken* operand, TExpToken* result);
void EvaluateBinaryOperator(TExpOperator op, const TExpToken* left, const TExpToken* right, TExpToken* result,
                            int32_t localeID);
void CompareTokenValues(TExpOperator op, int32_t partialLength, bool caseInsensitive, const TExpToken* left,
                        const TExpToken* right, TExpToken* result, int32_t localeID);

// Raises 11950 with the message.
[[noreturn]] void RaiseEvaluationError(const std::string& message);

}  // namespace quarry
