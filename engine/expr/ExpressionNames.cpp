/*
 * Looks a custom function up in the current engine's hooks, giving nullptr when no engine is
 * current.
 */
#include "engine/expr/ExpressionNames.h"

#include "engine/core/engine/DataEngine.h"

namespace quarry {

const TFunctionDefinition* TExpressionNames::FindFunction(const std::string& name) const {
    TDataEngine* engine = CurrentDataEngine();
    return engine ? engine->Hooks().GetFunctionDefinitionByName(name) : nullptr;
}

}  // namespace quarry
