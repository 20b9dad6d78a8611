#pragma once
// The display text of an expression tree (query plans, messages). No
// parentheses are written, so the text is not meant to be parsed back.
#include <string>

#include "engine/expr/ExpToken.h"

namespace quarry {

std::string ExpressionToText(const TExpToken* token);

}  // namespace quarry
