#pragma once
// The display text of an expression tree (query plans, messages). No
// parentheses are written, so the text is not meant to be parsed back.
#include <string>

#include "engine/expr/ExpToken.h"

namespace quarry {

std::string ExpressionToText(const TExpToken* token);

// A token's text as an error message shows it: cut to MaxEchoedTokenLength
// bytes (at a character's start) and marked with "...", so that a huge name or
// number is not copied whole into a message.
constexpr size_t MaxEchoedTokenLength = 64;
std::string EchoedTokenText(const std::string& literal);

}  // namespace quarry
