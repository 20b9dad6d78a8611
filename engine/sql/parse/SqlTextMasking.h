#pragma once
// Statement texts as they may be shown, logged or handed to the SQL trigger:
// the password of every ENCRYPTED WITH clause replaced by ****, so that a
// table or result password never leaves the engine in the clear.
// Pure function; thread-safe.
#include <string>
#include <string_view>

namespace quarry {

// The text with the string after each ENCRYPTED WITH written as '****'. A
// text the tokenizer cannot read is cut at its first ENCRYPTED (any case).
std::string MaskStatementSecrets(std::string_view text);

}  // namespace quarry
