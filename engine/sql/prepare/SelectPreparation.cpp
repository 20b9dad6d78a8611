// SELECT preparation: the result columns with their types and names, the
// aggregates and their hidden columns, ORDER BY and GROUP BY checks, the
// live-or-canned decision and the canned result table.
#include <algorithm>
#include <map>
#include <set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/sql/prepare/DataQuery.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// Names given in the query keep their last 60 characters. When MakeResultNames adds a suffix, the
// stem is shortened so that stem and suffix together still fit this length.
constexpr size_t MaxResultNameLength = 60;
// One less than the 128 of a GROUP BY key, because BuildResultTable appends the record ID to the
// primary key after these columns.
constexpr size_t MaxResultKeyColumns = 127;
constexpr size_t MaxGroupByKeyColumns = 128;
// Serves both as the upper limit for byte columns and as the size given to one whose expression
// reports size 0.
constexpr uint16_t MaxBytesColumnSize = 512;

// Maps an aggregate operator to the calculation stored in the column. rcNone is what the rest of
// the code tests to tell that a column is not itself an aggregate call.
TResultCalculation CalculationOf(TExpOperator op) {
    switch (op) {
        case eoSUM: return rcSum;
        case eoRUNSUM: return rcRunSum;
        case eoMIN: return rcMin;
        case eoMAX: return rcMax;
        case eoAVG: return rcAvg;
        case eoSTDDEV: return rcStdDev;
        case eoCOUNT: return rcCount;
        case eoLIST: return rcList;
        default: return rcNone;
    }
}

// Visits a node before its operands, using an explicit stack so that a deep expression does not
// use up the call stack. Operands come off in reverse order of pushing, so do not rely on visits
// following the written order.
template <typename Visit>
void WalkTree(TExpToken* root, Visit visit) {
    std::vector<TExpToken*> nodes{root};
    while (!nodes.empty()) {
        TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        // Refusing to descend skips this node's subtree alone; siblings already on the stack are
        // still visited.
        if (!visit(n)) continue;  // false: do not descend
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
}

bool ContainsAggregate(TExpToken* root) {
    bool found = false;
    WalkTree(root, [&](TExpToken* n) {
        if (IsAggregateOperator(n->FTokenOperator)) found = true;
        // Once an aggregate is found, the nodes left on the stack are popped without adding more,
        // so the walk drains quickly.
        return !found;
    });
    return found;
}

// A call to a non-aggregate function counts as a field even when its arguments are constants.
// PrepareResultFields therefore treats such a column as non-aggregated, while a column of plain
// constants and operators is neutral.
bool ContainsField(TExpToken* root) {
    bool found = false;
    WalkTree(root, [&](TExpToken* n) {
        if (n->FTokenType == etFIELD || (n->FTokenType == etFUNC && !IsAggregateOperator(n->FTokenOperator)))
            found = true;
        return !found;
    });
    return found;
}

// Builds a field node that is already resolved and typed, because star columns skip verification
// in PrepareResultFields while later checks still read their node. The caller owns the returned
// node; the source and the owner are borrowed pointers.
TExpToken* NewFieldNode(const TQuerySource& source, const TFieldDefinition& f, int32_t line, int32_t column,
                        TExpObject* owner) {
    auto* node = new TExpToken;
    node->FTokenType = etFIELD;
    node->FTokenOperator = eoFIELD;
    node->FFieldName = f.FieldName.Get();
    node->FTokenLiteral = node->FFieldName;
    node->FSourceAlias = source.CorrelationName;
    node->FDataSource = const_cast<TQuerySource*>(&source);
    node->FSourceObject = owner;
    node->FFieldNumber = f.FieldNum;
    node->FDataType = f.DataType;
    node->FSubType = f.SubType;
    node->FDataSize = f.DataSize;
    node->FDataDecimals = f.DataDecimals;
    node->FLine = line;
    node->FColumn = column;
    return node;
}

const char* CalculationPrefix(TResultCalculation c) {
    switch (c) {
        case rcSum: return "Sum Of ";
        case rcRunSum: return "Running Sum Of ";
        case rcMin: return "Min Of ";
        case rcMax: return "Max Of ";
        case rcAvg: return "Average Of ";
        case rcStdDev: case rcStdDevSum: return "StdDev Of ";
        case rcCount: return "Count Of ";
        case rcList: return "List Of ";
        default: return "";
    }
}

const char* ExpressionName(TResultCalculation c) {
    switch (c) {
        case rcSum: return "Sum Of Expr";
        case rcRunSum: return "Running Sum Of Expr";
        case rcMin: return "Min Of Expr";
        case rcMax: return "Max Of Expr";
        case rcAvg: return "Average Of Expr";
        case rcStdDev: case rcStdDevSum: return "StdDev Of Expr";
        case rcCount: return "Count Of Expr";
        case rcList: return "List of Expr";
        default: return "Expression";
    }
}

// The node written first: down the left operands and first arguments.
const TExpToken* FirstPositionToken(const TExpToken* token) {
    while (token) {
        // The left operand wins over the first argument. For COUNT(*) > 3 the walk goes from the
        // comparison to the COUNT call and ends at its argument. A null tree gives a null result.
        const TExpToken* next = token->FLeftExpToken ? token->FLeftExpToken : token->GetArgumentExpToken(0);
        if (!next) break;
        token = next;
    }
    return token;
}

std::string LastChars(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace

// ---- result columns ----

void TDataQuery::ExpandStar(size_t position, const TResultField& star) {
    // Replaces the star at this position with one column for each field that is not hidden, taken
    // from the named table or from the source tables in their list order.
    const TExpToken* node = star.FExpressionTokens.get();
    // One star can turn into many columns, so a single name given to it has nowhere to go and is
    // refused.
    if (!star.FAutoResultName) FVerifier.GeneralError(node, "Invalid use of column correlation name " + star.FResultName);
    std::vector<TQuerySource*> tables;
    if (!star.FAliasName.empty()) {
        TQuerySource* table = nullptr;
        for (const auto& source : FSourceTables)
            if (os::SameNames(source->CorrelationName, star.FAliasName)) table = source.get();
        // This call must not return: a null table would otherwise be pushed and dereferenced in
        // the loop below.
        if (!table) FVerifier.ExpectedTokenTypesError(node, TExpTokenTypeSet().set(etFIELD));
        tables.push_back(table);
    } else {
        for (const auto& source : FSourceTables) tables.push_back(source.get());
    }
    std::vector<std::unique_ptr<TResultColumn>> columns;
    for (TQuerySource* table : tables) {
        // Field positions start at 1 and include FieldCount itself. The column stores the
        // definition's own FieldNum rather than this position.
        for (uint16_t pos = 1; pos <= table->Cursor->FieldCount(); ++pos) {
            const TFieldDefinition& f = table->Cursor->FieldDefinition(pos);
            if (f.Hidden) continue;
            auto column = std::make_unique<TResultColumn>();
            column->Source = table;
            column->FieldNum = f.FieldNum;
            column->FieldName = f.FieldName.Get();
            column->AliasName = table->CorrelationName;
            column->ExpressionLiteral = column->FieldName;
            column->DataType = f.DataType;
            column->SubType = f.SubType;
            column->DataSize = f.DataSize;
            column->DataDecimals = f.DataDecimals;
            // The new columns have no text of their own in the query, so errors about them point
            // at the star.
            column->Line = node->FLine;
            column->Column = node->FColumn;
            // The column owns this node, whereas a parsed column borrows its expression from the
            // statement tree. A filled OwnedExpression is also how PrepareResultFields recognises
            // a star column.
            column->OwnedExpression.reset(NewFieldNode(*table, f, node->FLine, node->FColumn, FTree));
            column->Expression = column->OwnedExpression.get();
            columns.push_back(std::move(column));
        }
    }
    // Columns after this position shift when the star is replaced by a different number of fields,
    // so the caller must expand later stars first.
    FResultFields.erase(FResultFields.begin() + ptrdiff_t(position));
    FResultFields.insert(FResultFields.begin() + ptrdiff_t(position), std::make_move_iterator(columns.begin()),
                         std::make_move_iterator(columns.end()));
}

// Sets up a column whose whole expression is one aggregate call. It is used for visible columns
// and for the hidden ones from CollectHiddenAggregates. Data type and size are left to the caller.
void TDataQuery::PrepareAggregateColumn(TResultColumn& column, TExpToken* call) {
    TExpToken* argument = call->GetArgumentExpToken(0);
    if (argument && ContainsAggregate(argument)) FVerifier.GeneralError(call, "Invalid nesting of aggregate functions");
    column.Calculation = CalculationOf(call->FTokenOperator);
    if (column.Calculation == rcRunSum) FHasRunSums = true;
    if (column.Calculation == rcAvg) FHasAvgs = true;
    if (column.Calculation == rcStdDev) FHasStdDevs = true;
    // Verification comes before the argument's source and field number are copied below, the same
    // order PrepareResultColumn follows for plain fields.
    FVerifier.VerifyExpression(call, false, true);
    if (column.Calculation == rcList) {
        // LIST joins with a comma unless the second argument is a constant that is not null.
        column.ListSeparator = ",";
        const TExpToken* separator = call->GetArgumentExpToken(1);
        if (separator && separator->FTokenType == etCONST && !separator->FIsNull) column.ListSeparator = separator->Text();
    }
    if (argument && argument->FTokenType == etFIELD) {
        // An aggregate over a bare field takes on that field's name and source, so SUM(Price) is
        // later named "Sum Of Price". An aggregate over a computed argument stays an expression
        // and becomes "Sum Of Expr".
        column.IsExpression = false;
        column.AliasName = argument->FSourceAlias;
        column.FieldName = argument->FFieldName;
        if (argument->FFieldName == "*") {
            // The star names no particular field, so the column is tied to field 1 of the master
            // source table. CountAll keeps it apart from a real count of that field, both for
            // naming and for the shortcut in PrepareSelect.
            column.CountAll = true;
            column.Source = MasterSourceTable();
            column.FieldNum = 1;
        } else {
            column.Source = static_cast<TQuerySource*>(argument->FDataSource);
            column.FieldNum = argument->FFieldNumber;
        }
    } else {
        column.IsExpression = true;
    }
}

void TDataQuery::CollectHiddenAggregates(TResultColumn& column) {
    // Column references outside every aggregate are refused; each aggregate
    // call becomes a hidden column that computes it.
    std::vector<std::pair<TExpToken*, bool>> nodes{{column.Expression, false}};
    // The visible expression keeps its own calls, and each hidden column works on a copy. For
    // SUM(a) / COUNT(*) the right operand is popped first, so the COUNT column is appended before
    // the SUM column. Repeated identical calls each get their own column.
    while (!nodes.empty()) {
        auto [n, inside] = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (IsAggregateOperator(n->FTokenOperator)) {
            auto hidden = std::make_unique<TResultColumn>();
            hidden->IsHidden = true;
            hidden->OwnedExpression.reset(CopyExpression(n));
            hidden->Expression = hidden->OwnedExpression.get();
            hidden->ExpressionLiteral = n->FTokenLiteral;
            hidden->Line = n->FLine;
            hidden->Column = n->FColumn;
            // The hidden column lies past the range that the loop in PrepareResultFields types, so
            // its type and size are filled in here.
            PrepareAggregateColumn(*hidden, hidden->Expression);
            TExpToken* typed = hidden->Expression;
            hidden->DataType = typed->FDataType;
            hidden->SubType = typed->FSubType;
            hidden->DataSize = uint16_t(std::clamp(typed->FDataSize, 0, 0xFFFF));
            hidden->DataDecimals = typed->FDataDecimals;
            FResultFields.push_back(std::move(hidden));
            // The arguments are not pushed, which is what makes fields inside an aggregate
            // acceptable while the check below refuses those outside.
            continue;
        }
        if (n->FTokenType == etFIELD && !inside)
            FVerifier.GeneralError(n, "Invalid use of non-aggregated column in expression");
        nodes.push_back({n->FLeftExpToken, inside});
        nodes.push_back({n->FRightExpToken, inside});
        for (TExpToken* a : n->FArgumentExpTokens) nodes.push_back({a, inside});
    }
}

// Gives the column its final type and size. Verification is skipped for aggregates because their
// tree has been verified by the time this runs; plain fields also pick up their resolved source
// and field number here.
void TDataQuery::PrepareResultColumn(TResultColumn& column) {
    TExpToken* tree = column.Expression;
    if (column.Calculation != rcNone || column.IsAggregateExpression) {
        // Typed by PrepareAggregateColumn or the aggregate expression's verification.
    } else if (!column.IsExpression) {
        FVerifier.VerifyExpression(tree, false, false);
        column.Source = static_cast<TQuerySource*>(tree->FDataSource);
        column.FieldNum = tree->FFieldNumber;
        column.AliasName = tree->FSourceAlias;
    } else {
        FVerifier.VerifyExpression(tree, false, true);
    }
    int32_t size = tree->FDataSize;
    const uint8_t type = tree->FDataType;
    // A bare NULL is accepted only when it carries the string type, since otherwise there is no
    // usable type for the result field.
    if (type == ftUnknown || (tree->FTokenType == etCONST && tree->FIsNull && type != ftString))
        FVerifier.GeneralError(tree, "Invalid column expression");
    if (type == ftString) {
        // String sizes count one more than the characters held: BuildResultTable turns size 21
        // into length 20. A size of 0 or 1 therefore holds no text and, like one that is too
        // large, is replaced by the maximum.
        if (size <= 1 || size > MaxResultColumnSize) size = MaxResultColumnSize;
    } else if (type == ftBytes || type == ftVarBytes) {
        if (size > MaxBytesColumnSize)
            FVerifier.GeneralError(tree, "Maximum field size (" + std::to_string(MaxBytesColumnSize) +
                                             ") exceeded for column expression " + column.ExpressionLiteral);
        if (size == 0) size = MaxBytesColumnSize;
    }
    column.DataType = type;
    column.SubType = tree->FSubType;
    column.DataSize = uint16_t(std::clamp(size, 0, 0xFFFF));
    column.DataDecimals = tree->FDataDecimals;
    if (type == ftBlob) {
        // PrepareResultFields tests this flag to refuse BLOBs in set operations without ALL, and
        // DecideLive tests the one below to rule out a live result.
        FHasBlobFields = true;
        if (column.IsExpression) FHasBlobExpressions = true;
    }
}

void TDataQuery::MakeResultNames() {
    // Names compare as the folder compares them; a sorted set keeps each
    // look-up logarithmic, and each base remembers the suffix it reached, so
    // that a thousand columns of one name do not retry every suffix.
    struct TNameLess {
        bool operator()(const std::string& a, const std::string& b) const { return os::CompareNames(a, b) < 0; }
    };
    // A short list (the usual result) is searched name by name instead: a
    // plain name seldom needs the collator to tell it from another, while
    // every step of the set asks it for an order. Both choose the same
    // names, since a suffix once taken stays taken.
    constexpr size_t shortList = 32;
    const bool few = FResultFields.size() <= shortList;
    // Seeding the two reserved names keeps columns from taking them: a column called RecordID
    // comes out as RecordID_1.
    std::vector<std::string> taken{"RecordID", "RecordHash"};
    std::set<std::string, TNameLess> names;
    std::map<std::string, size_t, TNameLess> nextSuffix;
    if (!few) names.insert(taken.begin(), taken.end());
    auto isTaken = [&](const std::string& name) {
        if (!few) return names.count(name) > 0;
        for (const std::string& other : taken)
            if (os::SameNames(other, name)) return true;
        return false;
    };
    // Hidden aggregate columns are named as well, because BuildResultTable gives each column a
    // field of its own. They come after the visible columns, so they cannot push a visible name
    // into a suffix.
    for (auto& column : FResultFields) {
        std::string base;
        if (!column->AutoResultName) base = LastChars(column->ResultName, MaxResultNameLength);
        else if (column->CountAll) base = std::string(CalculationPrefix(column->Calculation)) + "*";
        else if (!column->IsExpression) base = std::string(CalculationPrefix(column->Calculation)) + column->FieldName;
        else base = ExpressionName(column->Calculation);
        std::string name = base;
        size_t first = 1;
        // A short list restarts at suffix 1 for each column. A long list binds to the counter
        // stored for this base, so the increment below carries over to the next column of the same
        // name.
        size_t& n = few ? first : nextSuffix.try_emplace(base, 1).first->second;
        // Three columns named Total become Total, Total_1 and Total_2. A base of 60 characters
        // that is already taken keeps its last 58 and gains "_1", which makes 60 again.
        while (isTaken(name)) {
            std::string suffix = "_" + std::to_string(n++);
            std::string stem = base.size() + suffix.size() > MaxResultNameLength
                                   ? LastChars(base, MaxResultNameLength - suffix.size())
                                   : base;
            name = stem + suffix;
        }
        column->ResultName = name;
        if (few) taken.push_back(name);
        else names.insert(name);
    }
}

// Copies the parsed columns, expands stars, types each column, numbers and names them, and then
// checks the result against grouping, IN sub-query and set operation rules. The source tables must
// be open, since star expansion reads their field definitions.
void TDataQuery::PrepareResultFields() {
    const TSqlStatement& t = *FTree;
    for (const TResultField& item : t.FResultFields) {
        auto column = std::make_unique<TResultColumn>();
        column->Expression = item.FExpressionTokens.get();
        column->ExpressionLiteral = item.FExpressionLiteral;
        column->AliasName = item.FAliasName;
        column->FieldName = item.FFieldName;
        column->ResultName = item.FResultName;
        column->AutoResultName = item.FAutoResultName;
        column->IsExpression = item.FIsExpression;
        column->IsAggregateExpression = item.FIsAggregateExpression;
        column->Line = column->Expression ? column->Expression->FLine : 0;
        column->Column = column->Expression ? column->Expression->FColumn : 0;
        FResultFields.push_back(std::move(column));
    }
    // Stars, from the last so that positions stay valid.
    for (size_t i = t.FResultFields.size(); i-- > 0;) {
        const TResultField& item = t.FResultFields[i];
        if (!item.FIsExpression && !item.FIsAggregateColumn && item.FFieldName == "*") ExpandStar(i, item);
    }
    // The limit is applied after star expansion but before hidden aggregates are added, so it
    // counts visible columns. The error points at the first one over the limit.
    if (FResultFields.size() > MaxResultColumns)
        FVerifier.GeneralError(FResultFields[MaxResultColumns]->Line, FResultFields[MaxResultColumns]->Column,
                               "Maximum number of columns (" + std::to_string(MaxResultColumns) + ") exceeded");
    // CollectHiddenAggregates appends to this list during the loop, so the bound is fixed
    // beforehand. The reference to the current column survives a reallocation because the list
    // holds pointers.
    const size_t visible = FResultFields.size();
    for (size_t i = 0; i < visible; ++i) {
        TResultColumn& column = *FResultFields[i];
        if (column.OwnedExpression) continue;  // a star column, typed from its field
        TExpToken* tree = column.Expression;
        // A column that is just an aggregate call is calculated directly. One that merely contains
        // aggregates, such as SUM(a) / 2, is verified as a whole and then has its calls moved into
        // hidden columns.
        if (!column.IsExpression && tree && tree->FTokenType == etFUNC && IsAggregateOperator(tree->FTokenOperator)) {
            PrepareAggregateColumn(column, tree);
        } else if (column.IsAggregateExpression) {
            FVerifier.VerifyExpression(tree, false, true);
            CollectHiddenAggregates(column);
        }
        PrepareResultColumn(column);
    }
    for (size_t i = 0; i < FResultFields.size(); ++i) {
        TResultColumn& column = *FResultFields[i];
        // Numbers start at 1 and follow the list, so FResultFields[ResultNum - 1] is the column
        // itself. CheckOrderByIndex relies on this, and hidden columns get numbers after the
        // visible ones.
        column.ResultNum = uint16_t(i + 1);
        if (column.IsHidden) continue;
        if (column.Calculation != rcNone || column.IsAggregateExpression) FContainsCalcFields = true;
        else if (!column.IsExpression || ContainsField(column.Expression)) FContainsNonCalcFields = true;
    }
    MakeResultNames();
    if (FContainsCalcFields && FContainsNonCalcFields && !t.FGroupedResult) {
        for (const auto& column : FResultFields)
            if (column->Calculation != rcNone || column->IsAggregateExpression)
                FVerifier.GeneralError(column->Line, column->Column,
                                       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
    // An IN test compares against one value per row. The error points at the second column, which
    // is visible because hidden ones come last.
    if (t.FSubSelectType == stSubSelect && VisibleResultCount() > 1)
        FVerifier.GeneralError(FResultFields[1]->Line, FResultFields[1]->Column,
                               "The number of columns in an IN sub-query cannot be more than 1");
    // The merged queries must have prepared their own result columns by now, as their counts,
    // types and BLOB flags are read here.
    for (const auto& merged : FMergeQueries) {
        size_t mine = VisibleResultCount(), theirs = merged->VisibleResultCount();
        if (mine != theirs) {
            const auto& longer = mine > theirs ? FResultFields : merged->FResultFields;
            // The smaller count is the index of the first column without a partner. With 3 columns
            // against 5, the error points at the fourth column of the longer list.
            const TResultColumn& surplus = *longer[std::min(mine, theirs)];
            FVerifier.GeneralError(surplus.Line, surplus.Column,
                                   "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                                   "operation must match");
        }
        const bool all = merged->Tree().FMergeType == mtUnionAll || merged->Tree().FMergeType == mtIntersectAll ||
                         merged->Tree().FMergeType == mtExceptAll;
        if (!all && (FHasBlobFields || merged->FHasBlobFields))
            FVerifier.GeneralError(merged->FResultFields[0]->Line, merged->FResultFields[0]->Column,
                                   "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause "
                                   "on queries containing BLOB columns");
        // Columns are paired by position, not by name.
        for (size_t i = 0; i < mine; ++i)
            FVerifier.CheckArgumentTypes(FResultFields[i]->Expression, merged->FResultFields[i]->Expression, true);
    }
}

// ---- ORDER BY, GROUP BY ----

template <typename Item>
void TDataQuery::PrepareOrderBy(std::vector<Item>& items, bool groupBy) {
    // Resolves each item to a result column number in FFieldNum. CheckOrderByIndex and
    // BuildResultTable read nothing but that number, so this has to run before them.
    const std::string clause = groupBy ? "GROUP BY" : "ORDER BY";
    const size_t limit = MaxOrderByColumns;
    if (items.size() > limit)
        FVerifier.GeneralError(items[limit].FExpressionTokens.get(), "Maximum number of " + clause + " columns (" +
                                                                         std::to_string(limit) + ") exceeded");
    // Hidden aggregates are left out, so neither a number nor a name can refer to them.
    const size_t visible = VisibleResultCount();
    for (Item& item : items) {
        const TExpToken* node = item.FExpressionTokens.get();
        if (!node || node->FTokenType != etFIELD) {
            // Anything but a field token is taken as a column number, as in ORDER BY 2. Numbers
            // run from 1 to the visible count, and the check also protects the index on the next
            // line.
            if (item.FFieldNum < 1 || item.FFieldNum > visible) FVerifier.ExpectedExpressionError(node, "column number");
            if (FResultFields[item.FFieldNum - 1]->DataType == ftBlob)
                FVerifier.GeneralError(node, "Invalid " + clause + " BLOB column number");
            continue;
        }
        const TResultColumn* found = nullptr;
        for (size_t i = 0; i < visible && !found; ++i) {
            const TResultColumn& c = *FResultFields[i];
            // Aggregate columns are passed over here, so they can be chosen by number but not by
            // name.
            if (c.Calculation != rcNone || c.IsAggregateExpression) continue;
            bool byName = !c.IsExpression && os::SameNames(c.FieldName, item.FFieldName) &&
                          (item.FAliasName.empty() || os::SameNames(c.AliasName, item.FAliasName));
            // A result name is matched just for unqualified items; with a table alias the item has
            // to match a source field. The first column that fits wins.
            bool byResult = item.FAliasName.empty() && os::SameNames(c.ResultName, item.FFieldName);
            if (byName || byResult) found = &c;
        }
        if (!found) FVerifier.ExpectedExpressionError(node, "column name");
        if (found->DataType == ftBlob) FVerifier.GeneralError(node, "Invalid " + clause + " BLOB column name");
        item.FFieldNum = found->ResultNum;
    }
}

// Looks for an index of the driving table that already yields the requested order. It needs the
// column numbers set by PrepareOrderBy, and DecideLive depends on its outcome.
void TDataQuery::CheckOrderByIndex() {
    FOrderByContainsExpressions = false;
    FOrderByIndexPos = 0;
    FOrderByExistingIndex = false;
    const auto& items = FTree->FOrderByFields;
    TQuerySource* driver = MasterSourceTable();
    if (items.empty() || !driver || items.size() > MaxIndexKeyFields) return;
    std::vector<uint16_t> keys;
    std::vector<bool> descending;
    for (const TOrderByField& item : items) {
        const TResultColumn& c = *FResultFields[item.FFieldNum - 1];
        // An index of the driving table cannot order by a field of another table.
        if (c.Source != driver && !c.IsExpression) return;
        if (c.IsExpression || c.Calculation != rcNone || c.IsAggregateExpression) {
            FOrderByContainsExpressions = true;
            return;
        }
        keys.push_back(c.FieldNum);
        descending.push_back(item.FDescending);
    }
    // Tested after the loop, so that FOrderByContainsExpressions is still set for a query with
    // merged queries.
    if (!FMergeQueries.empty()) return;
    TDataTable& table = *driver->Cursor->DataTable();
    // Position 0 is the primary key and IndexCount itself is included, so the secondary indexes
    // follow it. The first index that fits is taken.
    for (uint8_t pos = 0; pos <= driver->Cursor->IndexCount() && pos < TextIndexSlot; ++pos) {
        const TIndexDefinition& d = *table.GetIndexDefinition(pos);
        // The index may have more fields than the ORDER BY asks for. ORDER BY City, Name can use
        // an index on City, Name, Phone, but not one on Name, City.
        if (d.KeyFieldCount < keys.size()) continue;
        // An automatically ordered result needs an index with exactly these fields, so a longer
        // index is not enough.
        if (FTree->FAutoOrderedResult && d.KeyFieldCount != keys.size()) continue;
        if (bool(d.KeyCaseInsensitive) != FTree->FOrderByCaseInsensitive) continue;
        bool match = true;
        for (size_t i = 0; i < keys.size() && match; ++i)
            match = d.KeyFields[i] == keys[i] && bool(d.KeyDescendingFields[i]) == descending[i];
        if (!match) continue;
        FOrderByExistingIndex = true;
        FOrderByIndexPos = pos;
        return;
    }
}

// ---- live or canned ----

bool TDataQuery::DecideLive() const {
    // A live result is the source table's own cursor, so anything that computes, combines or
    // limits rows rules it out. The flags set by PrepareResultFields and CheckOrderByIndex must be
    // final before this is called.
    const TSqlStatement& t = *FTree;
    if (!FWantLiveResult || !t.FResultTableName.empty() || t.FDistinctResult) return false;
    if (FSourceTables.size() != 1 || !t.FJoinExpressions.empty()) return false;
    if (t.FGroupedResult || FSingleRowResult || t.FHasHavingExpression) return false;
    // Rows read straight from the table can only come in the order of an index it already has.
    if (t.FOrderedResult && (!FOrderByExistingIndex || FOrderByContainsExpressions)) return false;
    if (FHasBlobExpressions || t.FTopRows >= 0 || !FMergeQueries.empty() || !FSubQueries.empty()) return false;
    // A top-level query may be live unless it is itself a branch of a set operation.
    if (!FParentQuery) return t.FMergeType == mtNone;
    if (t.FSubSelectType == stSubSelect) {
        for (const auto& column : FResultFields)
            if (column->IsExpression) return false;
        return true;
    }
    if (t.FSubSelectType == stInsertSelect) {
        // The INSERT's target is not open yet (sub-queries are prepared
        // first): compare by database folder and table name.
        const auto& targets = FParentQuery->Tree().FSourceTables;
        // Reading the target live while rows are being added to it could return the new rows to
        // the same SELECT, so a source that is also the target gets a canned result.
        if (targets.empty()) return false;
        const std::string native = SlashesToBackslashes(targets[0].FTableName);
        const std::string extension = DataDirectory().DataEngine().DataExtension();
        const std::string targetName = RemoveFileExt(ExtractFileName(native), extension);
        const std::string targetFolder = IsPathName(native)
                                             ? AddTrailingBackslash(RemoveTrailingBackslashes(ExtractFilePath(native)))
                                             : DataDirectory().Directory();
        for (const auto& source : FSourceTables)
            if (os::SameNames(AddTrailingBackslash(source->Directory->Directory()), AddTrailingBackslash(targetFolder)) &&
                os::SameNames(source->Cursor->TableName(), targetName))
                return false;
        return true;
    }
    return false;
}

// ---- the canned result table ----

void TDataQuery::BuildResultTable() {
    // Builds the field list, then the indexes, and finally creates the table. Field numbers must
    // equal the ResultNum values, because the index keys below refer to columns by those numbers.
    const TSqlStatement& t = *FTree;
    std::vector<TFieldDefinition> fields;
    int32_t blobBlockSize = t.FBlobBlockSize;
    for (const auto& column : FResultFields) {
        TFieldDefinition f = EmptyFieldDefinition();
        // A column that is a plain source field inherits that field's whole definition. Calculated
        // and expression columns start from an empty definition and take the type found during
        // preparation.
        const TFieldDefinition* origin =
            column->Source && column->FieldNum > 0 && !column->IsExpression && column->Calculation == rcNone
                ? column->Source->Cursor->DataTable()->GetFieldDefinitionByNumber(column->FieldNum)
                : nullptr;
        if (origin) {
            f = *origin;
            f.FieldOrigin.Set(column->Source->Cursor->TableName() + "." + origin->FieldName.Get());
            // A server's clients know its databases by name, not by their folders.
            const TDataDirectory& database = *column->Source->Directory;
            f.FieldDatabaseOrigin.Set(database.DataSession().IsServer() ? database.Name() : database.Directory());
        } else {
            f.DataType = column->DataType;
            f.SubType = column->SubType;
            // Drops the extra unit that string sizes carry, so DataSize 21 gives length 20, with 1
            // as the smallest length.
            if (f.DataType == ftString) f.Length = uint16_t(std::max(column->DataSize - 1, 1));
            else if (f.DataType == ftBytes || f.DataType == ftVarBytes) f.Length = column->DataSize;
            if (f.DataType == ftBCD) f.Decimals = column->DataDecimals;
            // A value computed from an autoinc field, such as its maximum, is stored as an
            // ordinary number.
            if (f.SubType == fstAutoInc) f.SubType = 0;
        }
        // The result uses the largest block size among the statement's own setting and the open
        // tables its columns come from.
        if (column->Source && column->Source->Cursor->IsOpen())
            blobBlockSize = std::max(blobBlockSize, column->Source->Cursor->BlobBlockSize());
        f.FieldNum = column->ResultNum;
        f.FieldName.Set(column->ResultName);
        f.Hidden = column->IsHidden;
        // An inherited definition brings the source's rules along. They are cleared because the
        // result only stores values that were already read or computed, and a limit or default of
        // the source must not act on them.
        f.Required = 0;
        f.CharCase = 0;
        f.Default.Set("");
        f.Minimum.Set("");
        f.Maximum.Set("");
        f.Compression = 0;
        f.ExpressionField = 0;
        fields.push_back(f);
    }
    // Appends a hidden working field after the result columns and returns its number. With 3
    // columns, the first AVG gets field 4, named Sys__Avg__Count4; the number in the name keeps
    // several of them distinct.
    auto companion = [&](const std::string& name, uint8_t type) {
        TFieldDefinition f = EmptyFieldDefinition();
        f.FieldNum = uint16_t(fields.size() + 1);
        f.FieldName.Set(name + std::to_string(f.FieldNum));
        f.DataType = type;
        f.Hidden = 1;
        fields.push_back(f);
        return f.FieldNum;
    };
    for (auto& column : FResultFields) {
        // This runs after the result fields are in place, so the extra fields do not disturb their
        // numbering. Hidden aggregate columns get their working fields here too.
        if (column->Calculation == rcAvg) column->CountNum = companion("Sys__Avg__Count", ftInteger);
        if (column->Calculation == rcStdDev) {
            column->CountNum = companion("Sys__StdDev__Count", ftInteger);
            column->SumNum = companion("Sys__StdDev__Sum", ftFloat);
        }
    }
    for (const auto& merged : FMergeQueries) {
        if (merged->Tree().FMergeType == mtIntersect || merged->Tree().FMergeType == mtIntersectAll) {
            companion("Sys__Intersect__Mark", ftBoolean);
            // One mark field serves the whole table, however many INTERSECT queries are merged.
            break;
        }
    }

    std::array<TIndexDefinition, 32> indexes;
    ZeroIndexDefinitions(indexes.data(), indexes.size());
    TIndexDefinition& primary = indexes[0];
    primary.KeyUnique = 1;
    primary.KeyCompressionType = icFull;
    size_t keyCount = 0;
    if (!t.FOrderByFields.empty()) {
        bool allDescending = true;
        for (const TOrderByField& item : t.FOrderByFields) {
            if (keyCount == MaxResultKeyColumns) break;
            primary.KeyFields[keyCount] = item.FFieldNum;
            primary.KeyDescendingFields[keyCount] = item.FDescending;
            allDescending = allDescending && item.FDescending;
            ++keyCount;
        }
        // The flag for the whole key is set only when every ORDER BY item is descending; mixed
        // directions are carried by the per-field flags.
        primary.KeyDescending = allDescending;
        primary.KeyCaseInsensitive = t.FOrderByCaseInsensitive;
    } else if (TQuerySource* driver = MasterSourceTable()) {
        const TIndexDefinition& key = *driver->Cursor->DataTable()->GetIndexDefinition(0);
        // Without ORDER BY, the result follows the primary key of the driving table as far as its
        // fields were selected. Key fields that are absent from the result are skipped, and the
        // remaining ones keep their order.
        for (size_t k = 0; k < key.KeyFieldCount && keyCount < MaxResultKeyColumns; ++k) {
            for (const auto& column : FResultFields) {
                if (column->Source != driver || column->IsExpression || column->Calculation != rcNone ||
                    column->DataType == ftBlob || column->FieldNum != key.KeyFields[k])
                    continue;
                primary.KeyFields[keyCount] = column->ResultNum;
                primary.KeyDescendingFields[keyCount] = key.KeyDescendingFields[k];
                ++keyCount;
                break;
            }
        }
    }
    // The record ID makes the unique key work when rows have equal sort values, and it is the sole
    // key field when no column qualified.
    primary.KeyFields[keyCount++] = RecordIDFieldNum;
    primary.KeyFieldCount = uint8_t(keyCount);
    uint8_t secondary = 0;
    if (t.FGroupedResult && !FSingleRowResult) {
        TIndexDefinition& group = indexes[1];
        group.IndexName.Set("GroupBy");
        group.KeyCompressionType = icFull;
        size_t n = 0;
        for (const TGroupByField& item : t.FGroupByFields) {
            if (n == MaxGroupByKeyColumns) break;
            group.KeyFields[n++] = item.FFieldNum;
        }
        group.KeyFieldCount = uint8_t(n);
        secondary = 1;
        // With no ORDER BY, the group columns also become the primary key. That needs one free
        // place for the record ID, hence the test for fewer than MaxIndexKeyFields.
        if (t.FOrderByFields.empty() && n < MaxIndexKeyFields) {
            primary = group;
            // The copy overwrote the primary key's settings, so its empty name and uniqueness have
            // to be restored.
            primary.IndexName.Set("");
            primary.KeyUnique = 1;
            primary.KeyFields[n] = RecordIDFieldNum;
            primary.KeyFieldCount = uint8_t(n + 1);
        }
    } else if (t.FDistinctResult) {
        TIndexDefinition& distinct = indexes[1];
        distinct.IndexName.Set("Distinct");
        distinct.KeyCompressionType = icDuplicateByte;
        // The key is the record hash alone, so it remains a single field no matter how many
        // columns are selected.
        distinct.KeyFields[0] = RecordHashFieldNum;
        distinct.KeyFieldCount = 1;
        secondary = 1;
    }

    OpenResultTableCursor();
    FResultTable->SetExclusive(true);
    FResultTable->SetResultSet(true);
    FResultTable->SetSuppressTriggers(true);
    // The table is temporary unless the statement names a result table.
    FResultTable->SetTemporary(t.FResultTableName.empty());
    TCreateTableParams params;
    params.NewLocaleID = FLocaleID;
    params.NewUserMajorVersion = t.FUserMajorVersion;
    params.NewUserMinorVersion = t.FUserMinorVersion;
    params.NewEncrypted = t.FEncrypted;
    params.NewPassword = t.FEncryptionPassword;
    params.NewDescription = t.FDescription;
    // The page size depends on the final fields and keys, so it is computed after the working
    // fields and both indexes are complete.
    params.NewIndexPageSize = TDataCursor::GetMaxPageSize(fields, secondary, indexes);
    params.NewBlobBlockSize = blobBlockSize;
    params.NewLastAutoIncID = 0;
    params.OverwriteExisting = true;
    params.LeaveOpen = true;
    TDataSession& session = DataSession();
    // The session holds the password just for the creation. One it already knew is left alone, so
    // removing it afterwards does not take away something added elsewhere.
    const bool addPassword = params.NewEncrypted && !session.CheckForPassword(params.NewPassword);
    if (addPassword) session.AddPassword(params.NewPassword);
    try {
        FResultTable->CreateTable(params, fields, secondary, indexes);
    } catch (...) {
        // The password is removed on failure as well, before the error is passed on.
        if (addPassword) session.DeletePassword(params.NewPassword);
        throw;
    }
    if (addPassword) session.DeletePassword(params.NewPassword);
}

// Prepares a result with one integer column named Identity. There are no source tables to derive
// anything from, so the column, field and table are set up directly instead of through
// BuildResultTable.
void TDataQuery::PrepareIdentityQuery() {
    FLiveResult = FInPlaceResult = false;
    auto column = std::make_unique<TResultColumn>();
    column->ResultName = "Identity";
    column->AutoResultName = false;
    column->ResultNum = 1;
    column->DataType = ftInteger;
    column->DataSize = 4;
    column->IsExpression = true;
    FResultFields.push_back(std::move(column));
    std::vector<TFieldDefinition> fields{EmptyFieldDefinition()};
    fields[0].FieldNum = 1;
    fields[0].FieldName.Set("Identity");
    fields[0].DataType = ftInteger;
    std::array<TIndexDefinition, 32> indexes;
    ZeroIndexDefinitions(indexes.data(), indexes.size());
    // The record ID is the whole primary key, as nothing asks for another order.
    indexes[0].KeyFields[0] = RecordIDFieldNum;
    indexes[0].KeyFieldCount = 1;
    OpenResultTableCursor();
    FResultTable->SetExclusive(true);
    FResultTable->SetResultSet(true);
    FResultTable->SetSuppressTriggers(true);
    FResultTable->SetTemporary(true);
    TCreateTableParams params;
    params.NewIndexPageSize = TDataCursor::GetMaxPageSize(fields, 0, indexes);
    params.OverwriteExisting = true;
    params.LeaveOpen = true;
    FResultTable->CreateTable(params, fields, 0, indexes);
}

// Runs the preparation in a fixed order: open the sources, settle the columns, resolve ORDER BY,
// and choose between live and canned. A live result borrows the source cursor; a canned one gets
// its own table, created after the remaining checks.
void TDataQuery::PrepareSelect() {
    TSqlStatement& t = *FTree;
    if (t.FIdentityOnly) {
        PrepareIdentityQuery();
        return;
    }
    if (t.FDistinctResult && t.FGroupedResult) t.FDistinctResult = false;
    OpenSourceTables();
    PrepareResultFields();
    if (!t.FGroupedResult) {
        if (t.FHasHavingExpression)
            FVerifier.GeneralError(FirstPositionToken(t.FHavingExpression.FExpressionTokens.get()),
                                   "A GROUP BY clause must exist in order to use the HAVING clause");
        // Aggregates without GROUP BY and without plain fields give one row for the whole input.
        // DecideLive and BuildResultTable both read this flag.
        FSingleRowResult = FContainsCalcFields && !FContainsNonCalcFields;
    }
    // Marks a lone COUNT(*), or a MIN or MAX of one field, over a single table. For MIN and MAX an
    // index on exactly that field is required, since its ends hold the smallest and largest
    // values; its position is kept.
    if (FSourceTables.size() == 1 && FSubQueries.empty() && VisibleResultCount() == 1) {
        const TResultColumn& only = *FResultFields[0];
        if (only.Calculation == rcCount && only.CountAll) {
            FSimpleFunctionResult = true;
        } else if ((only.Calculation == rcMin || only.Calculation == rcMax) && !only.IsExpression && only.Source) {
            TDataTable& table = *only.Source->Cursor->DataTable();
            for (uint8_t pos = 0; pos <= only.Source->Cursor->IndexCount() && pos < TextIndexSlot; ++pos) {
                const TIndexDefinition& d = *table.GetIndexDefinition(pos);
                // A case-insensitive index is not accepted, because it orders text differently
                // from an exact comparison.
                if (d.KeyFieldCount == 1 && d.KeyFields[0] == only.FieldNum && !d.KeyCaseInsensitive) {
                    FSimpleFunctionResult = true;
                    FSimpleFunctionIndexPos = pos;
                    break;
                }
            }
        }
    }
    if (!t.FOrderByFields.empty()) {
        // Names must become column numbers before the index search, and the index search must
        // finish before DecideLive.
        PrepareOrderBy(t.FOrderByFields, false);
        CheckOrderByIndex();
    }
    if (DecideLive()) {
        FLiveResult = FInPlaceResult = true;
        // WHERE is the one condition left to verify on this path, as DecideLive has ruled out
        // joins and HAVING.
        if (t.FHasWhereExpression) VerifyCondition(t.FWhereExpression.FExpressionTokens.get());
        TQuerySource& driver = *MasterSourceTable();
        // The result is the source's own cursor, which the source table continues to own.
        FResultTable = driver.Cursor.get();
        FResultDataDirectory = driver.Directory;
        // Only a top-level query raises the table's client count, and FCountedClient records that
        // it did.
        if (!FParentQuery && driver.Cursor->DataTable()) {
            driver.Cursor->DataTable()->IncClientUseCount();
            FCountedClient = true;
        }
        // A live sub-query reads in physical order; a top-level query switches to the index found
        // for its ORDER BY, if there is one.
        if (FParentQuery) driver.Cursor->SetIndexPos(PhysicalIndexPos);
        else if (FOrderByExistingIndex) driver.Cursor->SetIndexPos(FOrderByIndexPos);
        InstallLiveFieldMapping(driver);
        return;
    }
    FLiveResult = FInPlaceResult = false;
    for (const TJoinExpression& join : t.FJoinExpressions) VerifyCondition(join.FExpressionTokens.get());
    // Without TOP, the index match is dropped and the order comes from the primary key that
    // BuildResultTable makes from the ORDER BY columns. A TOP query keeps the match.
    if (t.FTopRows < 0) FOrderByExistingIndex = false;
    if (t.FHasWhereExpression) VerifyCondition(t.FWhereExpression.FExpressionTokens.get());
    if (t.FHasHavingExpression) VerifyCondition(t.FHavingExpression.FExpressionTokens.get());
    if (t.FGroupedResult && !FSingleRowResult) {
        // BuildResultTable copies these column numbers into the GroupBy index, so they have to be
        // resolved first.
        PrepareOrderBy(t.FGroupByFields, true);
    } else if (t.FDistinctResult) {
        if (VisibleResultCount() > MaxResultColumns)
            FVerifier.GeneralError(FResultFields[MaxResultColumns]->Line, FResultFields[MaxResultColumns]->Column,
                                   "Maximum number of DISTINCT columns (" + std::to_string(MaxResultColumns) +
                                       ") exceeded");
        for (const auto& column : FResultFields)
            if (!column->IsHidden && column->DataType == ftBlob)
                FVerifier.GeneralError(column->Line, column->Column, "Invalid DISTINCT BLOB column");
    }
    // Comes last, so that an error in a condition, GROUP BY or DISTINCT is raised before a result
    // table is created.
    BuildResultTable();
}

}  // namespace quarry
