/*
 * Answers yes/no questions about an expression tree and makes small changes to it in place. Most
 * queries hand two tests to one shared depth-first search: the first recognises the wanted node,
 * the second says which nodes are opened, and the queries differ mainly in that second test. A
 * null tree gives false or null. The rewriting functions change only links or operators of
 * existing nodes, except that joining two conditions allocates one new node above them.
 */
#include "engine/expr/ExpAnalysis.h"

#include <cctype>
#include <vector>

#include "engine/core/tables/FieldDefinition.h"
namespace quarry {

namespace {

// Depth-first search in child order; visit returns true to stop (found),
// and descend says whether a node's children are searched.
template <typename Visit, typename Descend>
bool Search(const TExpToken* root, Visit&& visit, Descend&& descend) {
    if (!root) return false;
    // The pending nodes sit in a heap vector instead of on the call stack, so a deep tree costs
    // memory and not stack frames.
    std::vector<const TExpToken*> work{root};
    while (!work.empty()) {
        const TExpToken* t = work.back();
        work.pop_back();
        // The node is tested before descend is asked, so a match counts even when the node's own
        // children are closed to the search.
        if (visit(t)) return true;
        if (!descend(t)) continue;
        // The last node pushed is the first popped, so children go on in reverse: arguments from
        // last to first, then right, then left. For f(a, b) the search pushes b, then a, and
        // visits a first.
        for (size_t i = t->FArgumentExpTokens.size(); i-- > 0;)
            if (t->FArgumentExpTokens[i]) work.push_back(t->FArgumentExpTokens[i]);
        if (t->FRightExpToken) work.push_back(t->FRightExpToken);
        if (t->FLeftExpToken) work.push_back(t->FLeftExpToken);
    }
    return false;
}

// The links the plain queries follow: unary operand; both operands of binary
// and compare nodes; arguments of extended-operator and function nodes.
bool Follows(const TExpToken* t) {
    switch (t->FTokenType) {
        case etUNARY: case etBINARY: case etCOMPARE: case etEXTBINARY: case etFUNC: return true;
        default: return false;
    }
}

bool IsAggregateNode(const TExpToken* t) {
    return (t->FTokenType == etFUNC || t->FTokenType == etEXTBINARY) && IsAggregateOperator(t->FTokenOperator);
}

}  // namespace

bool ExpressionHasField(const TExpToken* token) {
    return Search(token, [](const TExpToken* t) { return t->FTokenType == etFIELD; }, Follows);
}

// Aggregate nodes are not opened, so fields inside them do not count: SUM(x) gives false, while
// SUM(x) + y gives true because of y.
bool ExpressionHasNonAggregateField(const TExpToken* token) {
    return Search(
        token, [](const TExpToken* t) { return t->FTokenType == etFIELD; },
        [](const TExpToken* t) { return Follows(t) && !IsAggregateNode(t); });
}

bool ExpressionHasConstant(const TExpToken* token) {
    return Search(token, [](const TExpToken* t) { return t->FTokenType == etCONST; }, Follows);
}

// A NOT is seen at the root or below binary, compare and function nodes, but no unary node is
// opened, so one nested under another unary operator is not reported.
bool ExpressionHasNot(const TExpToken* token) {
    return Search(
        token, [](const TExpToken* t) { return t->FTokenType == etUNARY && t->FTokenOperator == eoNOT; },
        [](const TExpToken* t) { return t->FTokenType != etUNARY && Follows(t); });
}

bool ExpressionHasTextSearch(const TExpToken* token) {
    return Search(token, [](const TExpToken* t) { return IsTextSearchCall(t); }, Follows);
}

// Only function nodes match, and compare nodes stay closed: SUM(x) + 1 gives true, SUM(x) > 1
// gives false.
bool ExpressionHasAggregate(const TExpToken* token) {
    return Search(
        token, [](const TExpToken* t) { return t->FTokenType == etFUNC && IsAggregateOperator(t->FTokenOperator); },
        [](const TExpToken* t) { return t->FTokenType != etCOMPARE && Follows(t); });
}

// The search takes const nodes, but the node found belongs to the caller's own mutable tree, so
// the cast only gives back the access the caller already had.
TExpToken* FindFirstFieldToken(TExpToken* token) {
    const TExpToken* found = nullptr;
    Search(
        token,
        [&](const TExpToken* t) {
            if (t->FTokenType != etFIELD) return false;
            found = t;
            return true;
        },
        Follows);
    return const_cast<TExpToken*>(found);
}

const TExpToken* LastPositionToken(const TExpToken* token) {
    // Follows one path down; bounded by the tree's depth.
    for (int steps = 0; token && steps <= MaxExpTreeDepth * 4; ++steps) {
        if (token->FTokenType == etUNARY && token->FLeftExpToken) {
            token = token->FLeftExpToken;
        } else if ((token->FTokenType == etBINARY || token->FTokenType == etCOMPARE) && token->FLeftExpToken &&
                   token->FRightExpToken) {
            const TExpToken* l = LastPositionToken(token->FLeftExpToken);
            const TExpToken* r = LastPositionToken(token->FRightExpToken);
            if (l->FLine > r->FLine || (l->FLine == r->FLine && l->FColumn > r->FColumn)) return l;
            return r;
        } else {
            return token;
        }
    }
    return token;
}

void AndExpressions(TExpToken*& tree, TExpToken* condition) {
    if (!tree) {
        tree = condition;
        return;
    }
    // The old tree becomes the left operand, so earlier conditions keep their place before the new
    // one. The caller's pointer then refers to the new node.
    auto* node = new TExpToken;
    node->FTokenLiteral = "AND";
    node->FTokenType = etBINARY;
    node->FTokenOperator = eoAND;
    node->FDataType = ftBoolean;
    node->SetDataSize(2);
    node->FLeftExpToken = tree;
    node->FRightExpToken = condition;
    tree = node;
}

// Gives the operator that keeps the meaning once the operands trade sides: 5 > x becomes x < 5.
// Other operators, equality included, stay unchanged. The operands are not moved here.
void MirrorComparison(TExpToken* token) {
    if (!token) return;
    switch (token->FTokenOperator) {
        case eoGT: token->FTokenOperator = eoLT; break;
        case eoLT: token->FTokenOperator = eoGT; break;
        case eoGE: token->FTokenOperator = eoLE; break;
        case eoLE: token->FTokenOperator = eoGE; break;
        default: break;
    }
}

TExpToken* SwapOperands(TExpToken* token) {
    if (token) std::swap(token->FLeftExpToken, token->FRightExpToken);
    return token;
}

void SwapComparisonOperands(TExpToken* token) {
    MirrorComparison(token);
    SwapOperands(token);
}

namespace {
// Replaces only the first link that matches, trying left, right and then the arguments. A null
// parent, as at a root, is left alone.
void Relink(TExpToken* parent, TExpToken* from, TExpToken* to) {
    if (!parent) return;
    if (parent->FLeftExpToken == from) {
        parent->FLeftExpToken = to;
        return;
    }
    if (parent->FRightExpToken == from) {
        parent->FRightExpToken = to;
        return;
    }
    for (auto& a : parent->FArgumentExpTokens)
        if (a == from) {
            a = to;
            return;
        }
}
}  // namespace

void ExchangeExpressionNodes(TExpToken* a, TExpToken* b) {
    if (!a || !b) return;
    TExpToken* pa = a->FUpperExpToken;
    TExpToken* pb = b->FUpperExpToken;
    Relink(pa, a, b);
    Relink(pb, b, a);
}

TExpOperator AggregateNameToOperator(const std::string& name) {
    std::string upper;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SUM") return eoSUM;
    if (upper == "RUNSUM") return eoRUNSUM;
    if (upper == "AVG") return eoAVG;
    if (upper == "STDDEV") return eoSTDDEV;
    if (upper == "MIN") return eoMIN;
    if (upper == "MAX") return eoMAX;
    if (upper == "COUNT") return eoCOUNT;
    if (upper == "LIST") return eoLIST;
    return eoNOTDEFINED;
}

}  // namespace quarry
