// SELECT, INSERT, UPDATE and DELETE.
#include "engine/core/engine/DataEngine.h"
#include "engine/sql/parse/SqlParser.h"
#include "platform/os/OSLocale.h"

namespace quarry {

namespace {

// These sets decide what each clause accepts. Sub-selects are allowed in WHERE alone, aggregates
// in select items and HAVING, and parameters in JOIN, WHERE, VALUES and SET. VALUES has no table
// qualifier.
constexpr TParseOptions SelectItemOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                          pmAllowTableQualifier};
constexpr TParseOptions JoinOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};
constexpr TParseOptions WhereOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects,
                                     pmAllowTableQualifier};
constexpr TParseOptions HavingOptions{pmAllowAggregates, pmAllowExtPredicates, pmAllowTableQualifier};
constexpr TParseOptions ValuesOptions{pmAllowExtPredicates, pmAllowParameters};
constexpr TParseOptions SetOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};
constexpr TParseOptions QualifiedOnly{pmAllowTableQualifier};

// Walks the tree with its own stack instead of recursion, so depth costs heap rather than call
// stack. Absent children are pushed as null and skipped when popped, which also makes a null root
// yield false.
bool ContainsAggregate(const TExpToken* root) {
    std::vector<const TExpToken*> nodes{root};
    while (!nodes.empty()) {
        const TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (IsAggregateOperator(n->FTokenOperator)) return true;
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (const TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
    return false;
}

// Cuts at the last dot only if it belongs to the file name: "data/orders.dat" gives "data/orders",
// but "v1.2/orders" is returned whole because its dot comes before the slash.
std::string StripExtension(const std::string& name) {
    auto dot = name.rfind('.');
    auto slash = name.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

}  // namespace

// Reads the clauses in their fixed order. A set-operation member leaves ORDER BY and any further
// UNION, INTERSECT or EXCEPT unread, so that the first SELECT of the chain takes them for the
// whole chain.
void TSqlParser::ParseSelect(TSqlStatement& query, TSqlStatement* calling) {
    TSqlLexer& L = FLexer;
    // SELECT @@IDENTITY has no FROM and must end the statement, so a closing parenthesis or a
    // UNION after it is refused.
    if (L.SkipChar('@')) {
        L.RequireChar('@');
        L.RequireWord("IDENTITY");
        query.FIdentityOnly = true;
        RequireEndOfStatement();
        return;
    }
    L.SkipWord("ALL");
    query.FDistinctResult = L.SkipWord("DISTINCT");
    do ParseSelectItem(query);
    while (L.SkipChar(','));
    // Set only when a lone star is the whole list; "SELECT *, a" has two result fields and does
    // not qualify.
    query.FSelectAllColumns = query.FResultFields.size() == 1 && query.FResultFields[0].FFieldName == "*" &&
                              !query.FResultFields[0].FIsExpression;

    if (L.IsWord("INTO")) {
        // INTO belongs to the outermost SELECT only. The first SELECT of a chain qualifies, since
        // it has no caller and its merge type is mtNone; later members do not.
        if (calling || query.FSubSelectType != stNone || query.FMergeType != mtNone) L.Invalid();
        L.Next();
        query.FWantLiveResult = false;
        query.FResultTableName = L.RequireTableName();
    }
    L.RequireWord("FROM");
    // Words that end a table reference. Without them the WHERE in "FROM orders WHERE" would be
    // taken as the correlation name of orders.
    std::initializer_list<std::string_view> stops = {
        "EXCLUSIVE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
        "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT"};
    // COMMIT is added because an INSERT may continue with its commit clause right after the
    // SELECT. In other SELECTs the word can still serve as a correlation name.
    std::initializer_list<std::string_view> insertStops = {
        "EXCLUSIVE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
        "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT", "COMMIT"};
    // A chain member has no sub-select type of its own, so the second test looks at the first
    // SELECT, which calls it.
    bool inInsert = query.FSubSelectType == stInsertSelect ||
                    (query.FMergeType != mtNone && calling && calling->FSubSelectType == stInsertSelect);
    ParseTableReferences(query, inInsert ? insertStops : stops, false);
    ParseWhere(query);
    if (L.SkipWord("GROUP")) {
        L.RequireWord("BY");
        do {
            TGroupByField item;
            ParseColumnOrNumber(item);
            query.FGroupByFields.push_back(std::move(item));
        } while (L.SkipChar(','));
        query.FGroupedResult = true;
    }
    if (L.SkipWord("HAVING")) {
        query.FHavingExpression.FExpressionTokens =
            ParseExpression(HavingOptions, &query.FHavingExpression.FExpressionLiteral);
        query.FHasHavingExpression = query.FHavingResult = true;
    }
    bool merged = query.FMergeType != mtNone;
    if (!merged) ParseOrderBy(query);
    // A sub-select without ORDER BY is ordered by its first column, using a hand-built token that
    // stands for a written "1". FAutoOrderedResult marks it as implied, so that ParseMerges still
    // runs and can replace it.
    if (query.FSubSelectType == stSubSelect && !query.FOrderedResult) {
        TOrderByField item;
        item.FExpressionLiteral = "1";
        TExpToken* one = L.Parser().GetNewExpToken();
        one->FTokenType = etCONST;
        one->FTokenOperator = eoCONST;
        one->FTokenLiteral = "1";
        one->FDataType = 6;
        one->Set<int32_t>(1);
        one->SetDataSize(4);
        item.FExpressionTokens.reset(one);
        item.FFieldNum = 1;
        query.FOrderByFields.push_back(std::move(item));
        query.FOrderedResult = query.FAutoOrderedResult = true;
    }
    // In a set-operation member these options belong to the member: "UNION SELECT a FROM u TOP 5"
    // limits u's part. After the chain's ORDER BY they are read for the first SELECT instead.
    ParseSelectOptions(query);
    // Closed before the set operations are read, so in "(SELECT ...) UNION (SELECT ...)" each pair
    // wraps a single SELECT.
    if (query.FUsingParentheses) L.RequireChar(')');
    // An ORDER BY written on the first SELECT rules out a chain; a UNION after it stays unread and
    // fails as unexpected text.
    if (!merged && (query.FOrderByFields.empty() || query.FAutoOrderedResult)) ParseMerges(query);
    // A nested SELECT leaves what follows to its caller, which may still need a parenthesis, a
    // further member or a commit clause.
    if (!calling && query.FSubSelectType == stNone) RequireEndOfStatement();
}

// Sorts the item by the root of its tree: a plain column, a bare aggregate or a computed value.
// SUM(a) is an aggregate column, SUM(a) / 2 an aggregate expression because the aggregate lies
// below the root, and a + 1 a plain expression.
void TSqlParser::ParseSelectItem(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    TResultField item;
    item.FExpressionTokens = ParseExpression(SelectItemOptions, &item.FExpressionLiteral);
    const TExpToken* tree = item.FExpressionTokens.get();
    if (tree->FTokenType == etFIELD) {
        item.FAliasName = tree->FSourceAlias;
        item.FFieldName = tree->FFieldName;
        if (item.FFieldName != "*") item.FResultName = item.FFieldName;
    } else if (ContainsAggregate(tree)) {
        if (IsAggregateOperator(tree->FTokenOperator)) {
            item.FIsAggregateColumn = true;
        } else {
            item.FIsExpression = item.FIsAggregateExpression = true;
            query.FHasExpressions = query.FHasAggregateCalcs = true;
        }
    } else {
        item.FIsExpression = true;
        query.FHasExpressions = true;
    }
    bool named = L.SkipWord("AS");
    // The name may follow without AS, so INTO and FROM are excluded here; otherwise "SELECT a FROM
    // t" would name the column FROM.
    if (named || (L.IsName() && !L.IsWord("INTO") && !L.IsWord("FROM"))) {
        TExpTree name = ParseColumnName(QualifiedOnly, nullptr);
        item.FResultName = name->FFieldName;
        item.FAutoResultName = false;
    }
    query.FResultFields.push_back(std::move(item));
}

// Returns an index, not a pointer, because later tables can make the vector move its elements.
size_t TSqlParser::ParseSourceTable(TSqlStatement& query, std::initializer_list<std::string_view> stopWords) {
    TSqlLexer& L = FLexer;
    TSourceTable table;
    table.FLine = L.Line();
    table.FColumn = L.Column();
    table.FTableName = L.RequireTableName();
    // After AS a name is mandatory. Without it, a stop word ends the reference; the callers' lists
    // include EXCLUSIVE so that it is left for the check that follows.
    if (L.SkipWord("AS")) table.FCorrelationName = L.RequireName("table correlation name");
    else if (L.IsName() && !L.IsAnyWord(stopWords)) table.FCorrelationName = L.RequireName("table correlation name");
    table.FExclusive = L.SkipWord("EXCLUSIVE");
    // Counted before the table is added, so the first table gets 1.
    table.FOutputOrder = int32_t(query.FSourceTables.size()) + 1;
    query.FSourceTables.push_back(std::move(table));
    return query.FSourceTables.size() - 1;
}

// Reads a comma-separated list in which each entry may carry a run of joins. With
// repeatsUpdateTable set, FSourceTables must already hold the UPDATE target at index 0.
void TSqlParser::ParseTableReferences(TSqlStatement& query, std::initializer_list<std::string_view> stopWords,
                                      bool repeatsUpdateTable) {
    TSqlLexer& L = FLexer;
    bool first = true;
    do {
        if (!first) query.FJoinedResult = true;
        // Counts parentheses opened ahead of a table; they can close only after a join. In "((a
        // JOIN b ON x) JOIN c ON y)" the count goes from 2 to 1 after the first join and to 0
        // after the second. Parentheses around a single table are refused.
        int32_t open = 0;
        while (L.SkipChar('(')) ++open;
        if (first && repeatsUpdateTable) {
            // The first reference names the UPDATE table again; it adds no source.
            TSqlStatement scratch;
            // Text and position are kept before the table is read, so that an error points at the
            // name itself and not at the token behind it.
            std::string found = L.Literal();
            int32_t line = L.Line(), column = L.Column();
            ParseSourceTable(scratch, stopWords);
            const TSourceTable& again = scratch.FSourceTables[0];
            const TSourceTable& target = query.FSourceTables[0];
            // Extensions are ignored, so "UPDATE orders" may be followed by "FROM orders.dat". A
            // correlation name may be left out here, but if given it must match the one after
            // UPDATE.
            if (!os::SameNames(StripExtension(again.FTableName), StripExtension(target.FTableName)))
                L.ExpectedAt("UPDATE table name", found, line, column);
            if (!again.FCorrelationName.empty() &&
                !os::SameNames(again.FCorrelationName, target.FCorrelationName))
                L.ExpectedAt("UPDATE table correlation name", found, line, column);
        } else {
            ParseSourceTable(query, stopWords);
        }
        first = false;
        for (;;) {
            TJoinType type = jtNone;
            if (L.SkipWord("JOIN")) type = jtInner;
            else if (L.IsWord("INNER")) {
                L.Next();
                L.RequireWord("JOIN");
                type = jtInner;
            } else if (L.IsWord("LEFT") || L.IsWord("RIGHT")) {
                type = L.IsWord("LEFT") ? jtLeftOuter : jtRightOuter;
                L.Next();
                L.SkipWord("OUTER");
                L.RequireWord("JOIN");
            } else {
                break;
            }
            TJoinExpression join;
            join.FJoinType = type;
            // ON has to follow the joined table, so it must not be taken as a correlation name.
            join.FJoinedTable = ParseSourceTable(query, {"EXCLUSIVE", "ON", "FULL"});
            L.RequireWord("ON");
            join.FExpressionTokens = ParseExpression(JoinOptions, &join.FExpressionLiteral);
            query.FJoinExpressions.push_back(std::move(join));
            query.FJoinedResult = true;
            while (open > 0 && L.SkipChar(')')) --open;
        }
        // FULL is a stop word only so that it arrives here and is rejected, instead of passing for
        // a correlation name.
        if (L.IsWord("FULL")) L.Invalid();
        if (open > 0) L.Parser().ExpectedTokenError(')');
    } while (L.SkipChar(','));
}

// A sub-select in the condition re-enters ParseQuery through ParseSubSelect before this returns.
// It is attached to this query, which is FCurrent at that point.
void TSqlParser::ParseWhere(TSqlStatement& query) {
    if (!FLexer.SkipWord("WHERE")) return;
    query.FWhereExpression.FExpressionTokens =
        ParseExpression(WhereOptions, &query.FWhereExpression.FExpressionLiteral);
    query.FHasWhereExpression = true;
}

// Serves GROUP BY and ORDER BY, whose items name a column either by name or by number. Only one of
// FFieldName and FFieldNum is filled in.
template <typename Item>
void TSqlParser::ParseColumnOrNumber(Item& item) {
    size_t start = FLexer.Offset();
    item.FExpressionTokens.reset(FLexer.Parser().ParseExpression8(QualifiedOnly));
    item.FExpressionLiteral = FLexer.Since(start, true);
    TExpToken* tree = item.FExpressionTokens.get();
    FLexer.Verifier().CheckFieldConstantTokenType(tree);
    if (tree->FTokenType == etFIELD) {
        item.FFieldName = tree->FFieldName;
        item.FAliasName = tree->FSourceAlias;
        return;
    }
    const std::string& digits = item.FExpressionLiteral;
    // The order of tests matters: stoi runs only on one to five digits, so it can neither throw
    // nor overflow. 65535 is the largest value FFieldNum holds; 65536 and 1.5 are refused.
    bool integer = !digits.empty() && digits.size() <= 5 &&
                   digits.find_first_not_of("0123456789") == std::string::npos && std::stoi(digits) <= 65535;
    if (!integer) FLexer.Verifier().ExpectedExpressionError(tree, "Integer");
    item.FFieldNum = uint16_t(std::stoi(digits));
}

void TSqlParser::ParseOrderBy(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    if (!L.SkipWord("ORDER")) return;
    L.RequireWord("BY");
    do {
        TOrderByField item;
        ParseColumnOrNumber(item);
        // ASC and ASCENDING are consumed without effect, since ascending is what an item without a
        // direction word gets.
        if (L.SkipWord("DESC") || L.SkipWord("DESCENDING")) item.FDescending = true;
        else if (!L.SkipWord("ASC")) L.SkipWord("ASCENDING");
        query.FOrderByFields.push_back(std::move(item));
    } while (L.SkipChar(','));
    // Read once behind the last item, so it applies to the whole clause and not to one column.
    query.FOrderByCaseInsensitive = L.SkipWord("NOCASE");
    query.FOrderedResult = true;
}

// The options are accepted in this order only. ParseMerges calls this a second time for the first
// SELECT of a chain.
void TSqlParser::ParseSelectOptions(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    if (L.SkipWord("TOP")) query.FTopRows = L.RequireInteger();
    ParseLocale(query);
    ParseEncryption(query);
    // The word is tested first so that it is consumed even if the flag is already set; swapping
    // the operands would leave it unread. The second operand keeps what an earlier call found.
    query.FNoJoinOptimizations = L.SkipWord("NOJOINOPTIMIZE") || query.FNoJoinOptimizations;
    query.FJoinOptimizeCosts = L.SkipWord("JOINOPTIMIZECOSTS") || query.FJoinOptimizeCosts;
}

// Gathers all members in one flat list on the first SELECT. Each member's nesting level is
// released before the next begins, so a long chain does not use up the nesting limit.
void TSqlParser::ParseMerges(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    bool any = false;
    for (;;) {
        TMergeType type;
        if (L.IsWord("UNION")) type = mtUnion;
        else if (L.IsWord("INTERSECT")) type = mtIntersect;
        else if (L.IsWord("EXCEPT")) type = mtExcept;
        else break;
        L.Next();
        // Relies on TMergeType placing the ALL form directly after each plain form.
        if (L.SkipWord("ALL")) type = TMergeType(type + 1);
        else L.SkipWord("DISTINCT");
        // Only looks at the token, because ParseQuery consumes the parenthesis or SELECT itself.
        // Without this check it would accept other statements as members.
        if (!L.IsWord("SELECT") && !L.IsChar('(')) L.Expected("SELECT");
        // The added 1 stands for the first SELECT, which is not in the list. With 255 stored
        // members the chain has 256, and the next one is refused.
        if (query.FMergeQueries.size() + 1 >= MaxMergeMembers)
            L.Fail("Maximum number of UNION, INTERSECT or EXCEPT members (" + std::to_string(MaxMergeMembers) +
                   ") exceeded");
        auto member = std::make_unique<TSqlStatement>();
        member->FWantLiveResult = true;
        member->FMergeType = type;
        TSqlStatement* raw = member.get();
        query.FMergeQueries.push_back(std::move(member));
        // Restored after the member, so that the chain's own ORDER BY is again read in the context
        // of the first SELECT.
        TExpObject* savedContext = L.Parser().ObjectContext;
        L.Parser().ObjectContext = raw;
        ParseQuery(*raw, &query);
        L.Parser().ObjectContext = savedContext;
        any = true;
    }
    // With no member found, ParseSelect has already read the ordering and options, and they must
    // not be read twice.
    if (!any) return;
    // A written ORDER BY replaces the implied one. Without the clear, its fields would come after
    // the implied first column; if none is written, the implied order stays.
    if (query.FAutoOrderedResult && L.IsWord("ORDER")) {
        query.FOrderByFields.clear();
        query.FOrderedResult = query.FAutoOrderedResult = false;
    }
    ParseOrderBy(query);
    ParseSelectOptions(query);
}

void TSqlParser::ParseInsert(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    query.FWantLiveResult = true;
    L.RequireWord("INTO");
    ParseSourceTable(query, {"EXCLUSIVE", "VALUES", "SELECT"});
    bool closeSelect = false;
    // The parenthesis can open a column list or a SELECT, and only the next token tells. For a
    // SELECT it is already consumed here, so ParseQuery does not see it and closeSelect records
    // that this method must read the closing one.
    if (L.SkipChar('(')) {
        if (L.IsWord("SELECT")) {
            closeSelect = true;
        } else {
            do {
                TUpdateField field;
                TExpTree column = ParseColumnName(QualifiedOnly, &field.FExpressionLiteral);
                field.FFieldName = column->FFieldName;
                field.FAliasName = column->FSourceAlias;
                field.FExpressionTokens = std::move(column);
                query.FUpdateFields.push_back(std::move(field));
            } while (L.SkipChar(','));
            L.RequireChar(')');
        }
    }
    // Without a column list, a single "*" entry stands for the columns, so FUpdateFields is not
    // left empty.
    if (query.FUpdateFields.empty()) {
        TUpdateField all;
        all.FFieldName = "*";
        query.FUpdateFields.push_back(std::move(all));
    }
    if (!closeSelect && L.SkipWord("VALUES")) {
        L.RequireChar('(');
        do {
            TUpdateValue value;
            value.FExpressionTokens = ParseExpression(ValuesOptions, &value.FExpressionLiteral);
            query.FUpdateValues.push_back(std::move(value));
        } while (L.SkipChar(','));
        L.RequireChar(')');
    } else if (L.IsWord("SELECT")) {
        auto sub = std::make_unique<TSqlStatement>();
        sub->FWantLiveResult = true;
        // This type makes ParseSelect treat COMMIT as the end of a table reference, leaving the
        // clause for ParseCommitClause below.
        sub->FSubSelectType = stInsertSelect;
        TSqlStatement* raw = sub.get();
        query.FSubQueries.push_back(std::move(sub));
        TExpObject* savedContext = L.Parser().ObjectContext;
        L.Parser().ObjectContext = raw;
        ParseQuery(*raw, &query);
        L.Parser().ObjectContext = savedContext;
        if (closeSelect) L.RequireChar(')');
    } else {
        L.Expected("VALUES or SELECT");
    }
    ParseCommitClause(query);
    RequireEndOfStatement();
}

// The target becomes source table 0, which ParseTableReferences relies on when a FROM follows.
// FUpdateFields and FUpdateValues grow together, so entry i of one belongs to entry i of the
// other.
void TSqlParser::ParseUpdate(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    query.FWantLiveResult = true;
    ParseSourceTable(query, {"EXCLUSIVE", "SET"});
    L.RequireWord("SET");
    do {
        TUpdateField field;
        TExpTree column = ParseColumnName(QualifiedOnly, &field.FExpressionLiteral);
        field.FFieldName = column->FFieldName;
        field.FAliasName = column->FSourceAlias;
        field.FExpressionTokens = std::move(column);
        query.FUpdateFields.push_back(std::move(field));
        L.RequireChar('=');
        TUpdateValue value;
        value.FExpressionTokens = ParseExpression(SetOptions, &value.FExpressionLiteral);
        query.FUpdateValues.push_back(std::move(value));
    } while (L.SkipChar(','));
    if (L.SkipWord("FROM"))
        ParseTableReferences(query, {"EXCLUSIVE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "WHERE", "COMMIT",
                                     "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS"},
                             true);
    ParseWhere(query);
    ParseCommitClause(query);
    ParseJoinOptions(query);
    RequireEndOfStatement();
}

// Unlike UPDATE, no table is read beforehand, so the first reference after FROM is added as source
// table 0.
void TSqlParser::ParseDelete(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    query.FWantLiveResult = true;
    L.RequireWord("FROM");
    ParseTableReferences(query, {"EXCLUSIVE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "WHERE", "COMMIT",
                                 "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS"},
                         false);
    ParseWhere(query);
    ParseCommitClause(query);
    ParseJoinOptions(query);
    RequireEndOfStatement();
}

// "COMMIT INTERVAL 100 FLUSH" sets the interval to 100 and the flush flag, and "COMMIT FLUSH" sets
// the flag alone. COMMIT with neither word is an error.
void TSqlParser::ParseCommitClause(TSqlStatement& query) {
    TSqlLexer& L = FLexer;
    if (!L.SkipWord("COMMIT")) return;
    if (L.SkipWord("INTERVAL")) {
        query.FCommitInterval = L.RequireInteger();
        query.FCommitIntervalSet = true;
        query.FCommitFlush = L.SkipWord("FLUSH");
    } else if (L.SkipWord("FLUSH")) {
        query.FCommitFlush = true;
    } else {
        L.Expected("INTERVAL and/or FLUSH");
    }
}

// NOJOINOPTIMIZE must come first; in the reverse order it stays unread and RequireEndOfStatement
// rejects it.
void TSqlParser::ParseJoinOptions(TSqlStatement& query) {
    query.FNoJoinOptimizations = FLexer.SkipWord("NOJOINOPTIMIZE");
    query.FJoinOptimizeCosts = FLexer.SkipWord("JOINOPTIMIZECOSTS");
}

}  // namespace quarry
