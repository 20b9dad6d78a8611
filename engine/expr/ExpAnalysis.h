#pragma once
// Queries and small rewrites of expression trees used by the parser, the
// verifier, constant folding, the filter object and the optimisers. Children
// are searched in the order left, right, arguments 0, 1, ... . Every query
// walks without recursion.
#include <string>

#include "engine/expr/ExpToken.h"

namespace quarry {

bool ExpressionHasField(const TExpToken* token);
bool ExpressionHasNonAggregateField(const TExpToken* token);
bool ExpressionHasConstant(const TExpToken* token);
bool ExpressionHasNot(const TExpToken* token);
bool ExpressionHasTextSearch(const TExpToken* token);
bool ExpressionHasAggregate(const TExpToken* token);
TExpToken* FindFirstFieldToken(TExpToken* token);
// The node that stands last in the text: a unary node gives way to its
// operand, a binary or compare node to whichever side stands later (the
// right one on a tie).
const TExpToken* LastPositionToken(const TExpToken* token);

// tree becomes condition when nil, else AND(tree, condition).
void AndExpressions(TExpToken*& tree, TExpToken* condition);
void MirrorComparison(TExpToken* token);
TExpToken* SwapOperands(TExpToken* token);
void SwapComparisonOperands(TExpToken* token);
// In a's parent the link naming a is set to b, then in b's parent the link
// naming b to a; the parent links of a and b are left as they were.
void ExchangeExpressionNodes(TExpToken* a, TExpToken* b);

TExpOperator AggregateNameToOperator(const std::string& name);

}  // namespace quarry
