#pragma once
// The evaluator's walk as the function evaluation sees it. Internal.
#include <cstdint>

#include "engine/expr/ExpressionEvaluator.h"

namespace quarry::detail {

struct TEvalContext {
    const void* RecordData;
    void* ClientData;
    pEvaluateFieldCallback FieldCallback;
    int32_t LocaleID;
};

void Evaluate(TExpToken* token, const TEvalContext& context, int depth);
void EvaluateFunction(TExpToken* token, const TEvalContext& context, int depth);
// The argument at index; an evaluation error when it is missing.
TExpToken* Argument(const TExpToken* token, size_t index);

}  // namespace quarry::detail
