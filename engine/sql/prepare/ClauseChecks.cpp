// Structural checks of a prepared statement's clauses, raised as verifier
// errors at the offending expression: every JOIN clause must join its table
// to one named before it, and every aggregate of HAVING must be one that the
// result computes.
#include "engine/sql/prepare/DataQuery.h"

namespace quarry {

namespace {

constexpr size_t NoTable = size_t(-1);

// The node written first: down the left operands and first arguments.
const TExpToken* LeftmostToken(const TExpToken* token) {
    while (token) {
        const TExpToken* next = token->FLeftExpToken ? token->FLeftExpToken : token->GetArgumentExpToken(0);
        if (!next) break;
        token = next;
    }
    return token;
}

bool IsComparison(const TExpToken* n) {
    if (n->FTokenType != etBINARY) return false;
    switch (n->FTokenOperator) {
        case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: return true;
        default: return false;
    }
}

// Positions of the FROM tables that the columns of a JOIN condition belong to.
class TJoinTables {
public:
    explicit TJoinTables(const std::vector<std::unique_ptr<TQuerySource>>& sources) : FSources(sources) {}

    // Position of the table of the first column met (left operands and
    // arguments before right operands), NoTable without one.
    size_t FirstTable(const TExpToken* n) const {
        if (!n) return NoTable;
        if (n->FTokenType == etFIELD) return PositionOf(n);
        size_t found = FirstTable(n->FLeftExpToken);
        for (size_t i = 0; found == NoTable && i < n->ArgumentCount(); ++i) found = FirstTable(n->GetArgumentExpToken(i));
        return found == NoTable ? FirstTable(n->FRightExpToken) : found;
    }

    // Highest position of any column of the tree, NoTable without one.
    size_t LastTable(const TExpToken* n) const {
        if (!n) return NoTable;
        size_t last = n->FTokenType == etFIELD ? PositionOf(n) : NoTable;
        auto take = [&](size_t p) {
            if (p != NoTable && (last == NoTable || p > last)) last = p;
        };
        take(LastTable(n->FLeftExpToken));
        take(LastTable(n->FRightExpToken));
        for (size_t i = 0; i < n->ArgumentCount(); ++i) take(LastTable(n->GetArgumentExpToken(i)));
        return last;
    }

    // The table a JOIN condition joins its target to.
    size_t SourceOf(const TExpToken* n, size_t target) const {
        if (!n) return NoTable;
        if (n->FTokenType == etBINARY && (n->FTokenOperator == eoAND || n->FTokenOperator == eoOR)) {
            const size_t left = SourceOf(n->FLeftExpToken, target);
            const size_t right = SourceOf(n->FRightExpToken, target);
            if (left == NoTable) return right;
            if (right == NoTable) return left;
            return right >= left ? right : left;
        }
        if (IsComparison(n)) {
            const size_t left = FirstTable(n->FLeftExpToken);
            const size_t right = FirstTable(n->FRightExpToken);
            if (left != NoTable && right != NoTable) return left != target ? left : right;
            const TExpToken* side = left != NoTable ? n->FLeftExpToken : n->FRightExpToken;
            if (side && (side->FTokenType == etFUNC || side->FTokenType == etEXTBINARY)) return FirstTable(side);
            return NoTable;
        }
        if (n->FTokenType == etFUNC || n->FTokenType == etEXTBINARY) {
            if (n->ArgumentCount() < 2) return NoTable;
            const size_t first = FirstTable(n->GetArgumentExpToken(0));
            if (first == NoTable) return NoTable;
            for (size_t i = 1; i < n->ArgumentCount(); ++i) {
                const size_t later = FirstTable(n->GetArgumentExpToken(i));
                if (later == NoTable) continue;
                if (first != target) return first;
                if (later != target) return later;
            }
        }
        return NoTable;
    }

private:
    size_t PositionOf(const TExpToken* field) const {
        for (size_t i = 0; i < FSources.size(); ++i)
            if (field->FDataSource == FSources[i].get()) return i;
        return NoTable;  // a column of another statement (a sub-select's)
    }

    const std::vector<std::unique_ptr<TQuerySource>>& FSources;
};

}  // namespace

void TDataQuery::CheckJoinClauses() {
    const TJoinTables tables(FSourceTables);
    for (const TJoinExpression& join : FTree->FJoinExpressions) {
        const TExpToken* condition = join.FExpressionTokens.get();
        if (!condition || join.FJoinedTable >= FSourceTables.size()) continue;
        const size_t target = join.FJoinedTable;
        const size_t source = tables.SourceOf(condition, target);
        if (source == NoTable)
            FVerifier.GeneralError(LeftmostToken(condition), "JOIN clause expression for table " +
                                                                 FSourceTables[target]->CorrelationName + " is invalid");
        const size_t last = tables.LastTable(condition);
        if (source >= target || (last != NoTable && last > target))
            FVerifier.GeneralError(LeftmostToken(condition), "Table correlation name " +
                                                                 FSourceTables[source]->CorrelationName +
                                                                 " in JOIN clause " + "expression is invalid");
    }
}

void TDataQuery::CheckHavingAggregates() {
    const TSqlStatement& t = *FTree;
    if (!t.FHasHavingExpression) return;
    std::vector<const TExpToken*> nodes{t.FHavingExpression.FExpressionTokens.get()};
    while (!nodes.empty()) {
        const TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (n->FTokenType == etFUNC && IsAggregateOperator(n->FTokenOperator)) {
            bool found = false;
            for (const auto& column : FResultFields)
                if (column->Calculation != rcNone && column->Expression && SameExpression(column->Expression, n)) {
                    found = true;
                    break;
                }
            if (!found) FVerifier.GeneralError(n, "Expression in HAVING clause not found in source columns");
            continue;
        }
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (size_t i = 0; i < n->ArgumentCount(); ++i) nodes.push_back(n->GetArgumentExpToken(i));
    }
}

}  // namespace quarry
