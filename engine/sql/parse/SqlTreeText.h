#pragma once
// The text form of a parse tree: the statement's kind and every element and
// option the parser stored that differs from its default, one compact line,
// sub-queries and merged SELECTs nested in braces. Used by tests, plans and
// diagnostics; it is not meant to be parsed back. A password never appears in
// it (only whether one was given).
#include <string>

#include "engine/sql/parse/SqlTree.h"

namespace quarry {

std::string StatementTypeName(TSqlStatementType type);
std::string StatementTreeToText(const TSqlStatement& statement);

}  // namespace quarry
