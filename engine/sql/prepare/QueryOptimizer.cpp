// The WHERE conditions that become filters of their tables' cursors, and the
// WHERE section of the plan.
#include <algorithm>
#include <memory>

#include "engine/cursor/filters/Filter.h"
#include "engine/expr/ExpAnalysis.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionText.h"
#include "engine/sql/execute/QueryExecution.h"

namespace quarry::sqlexec {

namespace {

// Turns WHERE conditions into filters on the table cursors, and writes the WHERE and join sections
// of the query plan. TRowWalker::ApplyWhereFilters hands the conditions of each join step to
// InstallTableFilters, which folds them, merges those that one composite index range answers, and
// leaves the ones without index support to the row walk. ApplyLiveWhere takes the same path for a
// single driver table but installs unoptimized conditions too. Both share a TWherePlan for the
// plan text, while the join plan is built separately from the order of FSteps.
const char* LevelText(TOptimizeLevel level) {
    switch (level) {
        case olFull: return "OPTIMIZED";
        case olPartial: return "PARTIALLY-OPTIMIZED";
        default: return "UN-OPTIMIZED";
    }
}

// Walks the tree with its own stack of nodes instead of recursion, so the depth of an expression
// does not use up the call stack. Child links are pushed unchecked and a null one is dropped when
// popped, which also makes a null tree answer false.
bool Contains(const TExpToken* tree, bool (*test)(const TExpToken*)) {
    std::vector<const TExpToken*> nodes{tree};
    while (!nodes.empty()) {
        const TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (test(n)) return true;
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (const TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
    return false;
}

// Prints nothing when the query wants no plan. Notes and Block share FHeader so that the heading
// appears once, and not at all when neither has anything to say.
class TWherePlan {
public:
    explicit TWherePlan(TDataQuery& query) : FQuery(query) {}
    void Block(const TExpToken* condition, const std::string& verdict) {
        // The other overload tests for a plan as well; testing here first spares turning the
        // expression into text that nobody will read.
        if (FQuery.Plan()) Block(ExpressionToText(condition), verdict);
    }
    void Block(const std::string& condition, const std::string& verdict) {
        if (!FQuery.Plan()) return;
        if (!FHeader) {
            FHeader = true;
            FQuery.AddPlanLine("WHERE Clause Execution");
            FQuery.AddPlanLine("----------------------");
            FQuery.AddPlanLine("");
        }
        FQuery.AddPlanLine("The expression:");
        FQuery.AddPlanLine("");
        FQuery.AddPlanLine(condition);
        FQuery.AddPlanLine("");
        FQuery.AddPlanLine(verdict);
        FQuery.AddPlanLine("");
    }
    // Has to run before the first Block: it prints the heading without looking at FHeader, so a
    // later call could print it a second time.
    void Notes(const std::vector<TExpToken*>& conditions) {
        if (!FQuery.Plan()) return;
        bool text = false, negation = false;
        for (const TExpToken* c : conditions) {
            text = text || Contains(c, [](const TExpToken* n) { return IsTextSearchCall(n); });
            negation = negation || Contains(c, [](const TExpToken* n) { return n->FTokenOperator == eoNOT; });
        }
        // Leaving before the heading keeps FHeader false, so the first Block still prints it.
        if (!text && !negation) return;
        FHeader = true;
        FQuery.AddPlanLine("WHERE Clause Execution");
        FQuery.AddPlanLine("----------------------");
        FQuery.AddPlanLine("");
        if (text) {
            FQuery.AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) "
                               "for any I/O costs");
            FQuery.AddPlanLine("");
        }
        if (negation) {
            FQuery.AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized "
                               "due to the need for an additional record scan to remove deleted records");
            FQuery.AddPlanLine("");
        }
    }

private:
    TDataQuery& FQuery;
    bool FHeader = false;
};

// Folds a condition and puts it on the cursor as an active filter; the
// verdict line of the plan.
std::string InstallFilter(TDataCursor& cursor, TExpToken* condition, TExpToken* folded, const TQuerySource& table) {
    int32_t handle = 0;
    // The tree arrives already folded and released from its holder by InstallTableFilters, which
    // keeps no claim on it. The handle set by this call is what finds and activates the filter
    // below.
    cursor.AddFilter(nullptr, "", folded, true, nullptr, false, true, false, true, handle);
    TFilter* filter = cursor.FindFilter(handle);
    // A filter that is not found is reported as UN-OPTIMIZED with zero rows and bytes, and one
    // without tokens also shows zeros, so no null is read for the plan text.
    const TExpToken* tree = filter ? filter->FilterTokens() : nullptr;
    std::string verdict = std::string(filter && filter->Rewritten() ? "has been rewritten and is " : "is ") +
                          LevelText(filter ? filter->OptimizeLevel() : olNone) + ", covers " +
                          std::to_string(tree ? tree->FOptimizeCount : 0) + " rows or index keys, costs " +
                          std::to_string(tree ? tree->FOptimizeCost : 0) + " bytes, and will be applied to the " +
                          cursor.TableName() + " table (" + table.CorrelationName + ") before any joins";
    // The verdict is complete by now, so it shows the level and estimates the filter held before
    // activation.
    cursor.ActivateFilter(handle);
    (void)condition;
    return verdict;
}

// The conditions on one table that one key range of a composite index
// answers become a single filter (each its own filter, the index would be
// read once per condition, each time over every key its first field fixes);
// answered holds the folded conditions' places, their text the plan's.
struct TCompositeGroup {
    // Indexes into the table's condition list, in ascending order; empty when no composite range
    // applies.
    std::vector<size_t> Answered;
    std::string Text;
};

TCompositeGroup FindCompositeGroup(TDataCursor& cursor, const std::vector<TExpToken*>& conditions,
                                   const std::vector<TExpToken*>& folded) {
    TCompositeGroup group;
    group.Answered = cursor.CompositeRangeAnswers(folded);
    // Sorting makes the plan text, and later the combined filter, follow the order of the
    // conditions. Answers 2 and 0 become 0 and 2, and the text reads as condition 0 AND condition
    // 2. The text comes from the unfolded conditions.
    std::sort(group.Answered.begin(), group.Answered.end());
    for (size_t i : group.Answered)
        group.Text += (group.Text.empty() ? "" : " AND ") + ExpressionToText(conditions[i]);
    return group;
}

// Installs the conditions of one table: a group a composite range answers as
// one filter, the rest each as its own; the conditions no index serves are
// left to the row walk (false when there are any).
bool InstallTableFilters(TDataCursor& cursor, const std::vector<TExpToken*>& conditions, const TQuerySource& table,
                         TWherePlan& plan, int32_t localeID, bool skipUnoptimised) {
    // The holders keep the folded trees until Release, while trees only borrows the same pointers
    // at the same indexes. That is why the composite group is looked up before the loop below
    // starts releasing them.
    std::vector<std::unique_ptr<TExpTreeHolder>> folded;
    std::vector<TExpToken*> trees;
    for (TExpToken* c : conditions) {
        folded.push_back(std::make_unique<TExpTreeHolder>(
            FoldConstantExpressions(c, nullptr, FieldCallback, localeID, false, true)));
        trees.push_back(folded.back()->Tree);
    }
    const TCompositeGroup group = FindCompositeGroup(cursor, conditions, trees);
    std::vector<bool> grouped(conditions.size(), false);
    for (size_t i : group.Answered) grouped[i] = true;
    bool all = true;
    bool groupDone = false;
    for (size_t i = 0; i < conditions.size(); ++i) {
        // The whole group is installed at the place of its first member and the others are passed
        // over. With four conditions and answers 1 and 3, condition 0 gets its own filter, index 1
        // installs 1 AND 3 together, 2 gets its own, and 3 is skipped.
        if (grouped[i]) {
            if (groupDone) continue;
            groupDone = true;
            TExpToken* tree = nullptr;
            for (size_t j : group.Answered) AndExpressions(tree, folded[j]->Release());
            // The filter is installed while the arguments are evaluated, so this happens whether
            // or not a plan is wanted. Putting the call behind a plan check would lose the filter.
            plan.Block(group.Text, InstallFilter(cursor, nullptr, tree, table));
            continue;
        }
        TExpTreeHolder& one = *folded[i];
        // Only ungrouped conditions are tested, since a composite range already answers the
        // grouped ones. Without skipUnoptimised a condition that no index serves still becomes a
        // filter, and the result stays true.
        if (skipUnoptimised && cursor.GetExpressionOptimizeLevel(one.Tree, false) == olNone) {
            all = false;
            plan.Block(conditions[i], "is UN-OPTIMIZED and will be applied to each candidate row in the " +
                                          cursor.TableName() + " table (" + table.CorrelationName +
                                          ") as the result set is generated");
            continue;
        }
        plan.Block(conditions[i], InstallFilter(cursor, conditions[i], one.Release(), table));
    }
    return all;
}

}  // namespace

// FPreFilters runs parallel to FSteps, and FFinalTargets to FFinalConditions, so a change to the
// order of one has to be made to the other as well.
void TRowWalker::ApplyWhereFilters() {
    TWherePlan plan(FQuery);
    std::vector<TExpToken*> all;
    for (const auto& list : FPreFilters) all.insert(all.end(), list.begin(), list.end());
    // The notes look at the conditions of all steps together, because they are printed once, ahead
    // of the first table's verdicts.
    plan.Notes(all);
    for (size_t k = 0; k < FSteps.size(); ++k) {
        TQuerySource& table = *FSteps[k].Table;
        TDataCursor& cursor = *table.Cursor;
        // FAllFiltered is only ever cleared here: one table with a leftover condition is enough,
        // and a later table without any must not set it back.
        if (!InstallTableFilters(cursor, FPreFilters[k], table, plan, FLocaleID, true)) FAllFiltered = false;
    }
    for (size_t i = 0; i < FFinalConditions.size(); ++i) {
        const TQuerySource* target = FFinalTargets[i];
        // A final condition with a target table is explained in the WHERE section; one without is
        // left for the scan section below. So targets of T and null put the first condition here
        // and the second there.
        if (!target) continue;
        plan.Block(FFinalConditions[i], "will be applied to each candidate row in the result set as the result set is "
                                        "generated due to the " + target->Cursor->TableName() + " table (" +
                                        target->CorrelationName + ") being the target of an OUTER join");
    }
    // The filters are in place by now and the rest is plan text only, so leaving early changes
    // nothing about the execution.
    if (!FQuery.Plan()) return;
    bool header = false;
    for (size_t i = 0; i < FFinalConditions.size(); ++i) {
        if (FFinalTargets[i]) continue;
        if (!header) {
            header = true;
            FQuery.AddPlanLine("Scan Expression Execution");
            FQuery.AddPlanLine("-------------------------");
            FQuery.AddPlanLine("");
        }
        FQuery.AddPlanLine("The expression:");
        FQuery.AddPlanLine("");
        FQuery.AddPlanLine(ExpressionToText(FFinalConditions[i]));
        FQuery.AddPlanLine("");
        FQuery.AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result "
                           "set is generated");
        FQuery.AddPlanLine("");
    }
}

// Describes FSteps in its present order and needs at least one step, the driver. The steps after
// it are each described as joined to the step just before, whichever tables their conditions name.
std::string TRowWalker::JoinText() const {
    auto name = [](const TQuerySource& s) { return s.Cursor->TableName() + " table (" + s.CorrelationName + ")"; };
    std::string text = "The driver table is the " + name(*FSteps[0].Table);
    for (size_t k = 1; k < FSteps.size(); ++k) {
        const TStep& s = FSteps[k];
        const TOuterGroup* outer = nullptr;
        // Only an outer group that both starts and ends at this step supplies the LEFT OUTER JOIN
        // text. Otherwise the step's own conditions are printed as an inner join, and a step with
        // none as a Cartesian join.
        for (size_t g : s.GroupsStarting)
            if (FGroups[g].End == k) outer = &FGroups[g];
        text += "\r\n\r\nThe " + name(*FSteps[k - 1].Table) + " is joined to the " + name(*s.Table) + " with ";
        if (outer) {
            text += "the LEFT OUTER JOIN expression:\r\n\r\n" + ExpressionToText(outer->Condition);
        } else if (!s.Conditions.empty()) {
            std::string condition;
            for (const TExpToken* c : s.Conditions)
                condition += (condition.empty() ? "" : " AND ") + ExpressionToText(c);
            text += "the INNER JOIN expression:\r\n\r\n" + condition;
        } else {
            text += "a CARTESIAN JOIN";
        }
    }
    return text;
}

void TRowWalker::WriteJoinPlan() {
    // A single step has no join to describe.
    if (!FQuery.Plan() || FSteps.size() < 2) return;
    const TSqlStatement& t = FQuery.Tree();
    FQuery.AddPlanLine("Join Ordering");
    FQuery.AddPlanLine("-------------");
    FQuery.AddPlanLine("");
    FQuery.AddPlanLine(FDeclaredJoinText);
    FQuery.AddPlanLine("");
    if (!t.FNoJoinOptimizations) {
        FQuery.AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
        FQuery.AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to "
                           "leave the joins in their declared order");
        FQuery.AddPlanLine("");
    }
    // Reordering is tested first, so the new order is printed whenever it changed. JoinText reads
    // the current steps, which is why the declared order is printed from the separately kept
    // FDeclaredJoinText.
    if (FReordered) {
        FQuery.AddPlanLine("Optimized Join Ordering");
        FQuery.AddPlanLine("-----------------------");
        FQuery.AddPlanLine("");
        FQuery.AddPlanLine(JoinText());
        FQuery.AddPlanLine("");
    } else if (t.FNoJoinOptimizations) {
        FQuery.AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the "
                           "NOJOINOPTIMIZE clause");
        FQuery.AddPlanLine("");
    } else {
        FQuery.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
        FQuery.AddPlanLine("");
    }
    FQuery.AddPlanLine("Join Execution");
    FQuery.AddPlanLine("--------------");
    FQuery.AddPlanLine("");
    if (t.FJoinOptimizeCosts) {
        FQuery.AddPlanLine("Costs ARE being taken into account when executing this join");
        FQuery.AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                           "optimizer to stop considering costs when optimizing this join");
    } else {
        FQuery.AddPlanLine("Costs ARE NOT being taken into account when executing this join");
        FQuery.AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer "
                           "to consider costs when optimizing this join");
    }
    FQuery.AddPlanLine("");
}

void ApplyLiveWhere(TDataQuery& query, TQuerySource& driver, TExpToken* where) {
    std::vector<TExpToken*> conjuncts;
    SplitConjuncts(where, conjuncts);
    TWherePlan plan(query);
    plan.Notes(conjuncts);
    // Passing false turns each conjunct into a filter on the driver's cursor, even one that no
    // index serves, because no row walk follows here to apply leftovers. The result would always
    // be true in this mode, so it is not looked at.
    InstallTableFilters(*driver.Cursor, conjuncts, driver, plan, query.LocaleID(), false);
}

}  // namespace quarry::sqlexec
