#pragma once
// Constant folding of verified trees before a filter or condition is applied
// to many records: a copy in which every operand that refers to no column is
// evaluated once into a constant (of the compared column's type where that
// is exact), and string equality against constants with trailing wildcards
// becomes a partial-length comparison that an index can serve.
//
// The fold never changes which records a condition matches, except through
// the filter's own wildcard and case options: a constant that does not
// convert exactly to the column's type (out of range, a fraction for an
// integer column, a time of day for a date column) keeps its own type; a
// constant of wildcards only is an ordinary text ('*' matches the text "*"),
// and LIKE becomes a prefix comparison only when its pattern ends in one
// unescaped "%" after at least one character and holds no "_".
//
// The output is a new tree owned by the caller; the input keeps its shape
// (the fold writes the value buffers of the nodes it evaluates). Errors of
// the evaluation leave the fold and no tree is handed out.
#include <cstdint>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"

namespace quarry {

TExpToken* FoldConstantExpressions(TExpToken* token, void* clientData, pEvaluateFieldCallback fieldCallback,
                                   int32_t localeID, bool caseInsensitive, bool noPartialMatch);

// A new constant holding expression's value converted to typeModel's type;
// a value that does not fit is saturated and marked FInvalidValue.
TExpToken* EvaluateToConstant(const TExpToken* typeModel, TExpToken* expression, const void* recordData,
                              void* clientData, pEvaluateFieldCallback fieldCallback, int32_t localeID);

// Converts one value between numeric and date types with saturation;
// overflow tells that the value had to be saturated, inexact (when given)
// that the converted value differs from the source in any way (saturation,
// a fraction cut, a time of day dropped). False for a pair not converted.
bool ConvertConstantValue(uint8_t sourceType, const uint8_t* sourceValue, uint8_t destType, uint8_t destDecimals,
                          uint8_t* destValue, bool& overflow, bool* inexact = nullptr);

// True when the unescaped wildcards of text form one run at its end, or the
// text is all wildcards.
bool IsPartialPattern(std::string_view text, char wildcard, char escape);

}  // namespace quarry
