/*
 * Drives one run of a prepared query and records it in the statement's plan text as it goes.
 * ExecuteQuery calls itself on the nested queries before doing its own work, so their plan
 * sections land between this query's statement text and its own table and result sections.
 * Everything written goes through AddPlanLine, which does nothing when no plan was asked for, so
 * the run takes the same path either way. The two Write methods only describe choices already held
 * in the statement tree and the query's fields; they must run before the rows are produced to keep
 * the plan in reading order.
 */
#include "engine/sql/execute/SqlExecution.h"

#include <chrono>
#include <cmath>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/expr/ExpressionText.h"
#include "engine/sql/prepare/DataQuery.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry {

namespace {

// Both rules are exactly as long as AddPlanLine's wrap width, so they are stored unbroken; a
// longer one would be split over two lines.
const std::string EqualRule(80, '=');
const std::string DashRule(80, '-');

const char* MergeTypeText(TMergeType type) {
    switch (type) {
        case mtUnion: return "UNION";
        case mtUnionAll: return "UNION ALL";
        case mtIntersect: return "INTERSECT";
        case mtIntersectAll: return "INTERSECT ALL";
        case mtExcept: return "EXCEPT";
        case mtExceptAll: return "EXCEPT ALL";
        default: return "";
    }
}

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

}  // namespace

// Null means that no plan is wanted; callers test the pointer rather than ask the statement again.
std::vector<std::string>* TDataQuery::Plan() {
    return FQueryStatement.GeneratePlan() ? &FQueryStatement.Plan() : nullptr;
}

// Adds one entry to the plan per call, even for wrapped text: the breaks go inside the entry, so
// the number of entries does not depend on line length.
void TDataQuery::AddPlanLine(const std::string& line) {
    std::vector<std::string>* plan = Plan();
    if (!plan) return;
    // Long lines wrap at 80 characters after a break character; a line break
    // inside the entry starts the count again.
    constexpr size_t width = 80;
    if (line.size() <= width) {
        plan->push_back(line);
        return;
    }
    std::string out;
    // Copies line[start, end) to out in pieces of at most 80 characters. The search runs backwards
    // from the limit and cuts after the break character, so that character stays at the end of its
    // piece and no text is lost. With 100 characters whose last usable space is at index 74, the
    // first piece has 75 characters and the second 25.
    auto wrap = [&](size_t start, size_t end) {
        while (end - start > width) {
            size_t cut = std::string::npos;
            for (size_t i = start + width; i > start; --i) {
                const char c = line[i - 1];
                if (c == ' ' || c == ',' || c == '-') {
                    cut = i;
                    break;
                }
            }
            // Without a break character the piece is cut hard at 80, which also guarantees that
            // start moves forward.
            if (cut == std::string::npos) cut = start + width;
            out.append(line, start, cut - start);
            out += "\r\n";
            start = cut;
        }
        out.append(line, start, end - start);
    };
    size_t start = 0;
    for (;;) {
        const size_t end = line.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            wrap(start, line.size());
            break;
        }
        wrap(start, end);
        size_t next = end + 1;
        // A CR LF pair counts as one break; taken apart, it would yield an empty segment between
        // the two. The break is copied as it stood in the entry.
        if (line[end] == '\r' && next < line.size() && line[next] == '\n') ++next;
        out.append(line, end, next - end);
        start = next;
    }
    plan->push_back(out);
}

// Returns false when this query or a nested one did not complete. A nested one stops the run at
// once, leaving resultSet null and the footer, the execution result and FIsOpen untouched.
bool TDataQuery::ExecuteQuery(TDataCursor*& resultSet) {
    resultSet = nullptr;
    if (!FPrepared) ExecuteError("The statement has not been prepared");
    // Taken before the nested queries run, so the reported time of an outer query includes theirs.
    const auto start = std::chrono::steady_clock::now();
    if (!FParentQuery) {
        AddPlanLine(EqualRule);
        AddPlanLine("SQL statement (Executed with " + EngineVersionToStr(EngineVersion) + ")");
        AddPlanLine(EqualRule);
    } else {
        AddPlanLine(DashRule);
        AddPlanLine(FTree->FMergeType != mtNone ? std::string(MergeTypeText(FTree->FMergeType)) + " query"
                                                : std::string("Sub-query"));
        AddPlanLine(DashRule);
    }
    AddPlanLine("");
    AddPlanLine(TrimRight(FTree->FStatementText));
    AddPlanLine("");
    // The cursor handed back is not needed here: each nested query keeps its result in its own
    // FResultTable, where the outer query can read it.
    for (auto& sub : FSubQueries) {
        TDataCursor* ignored = nullptr;
        if (!sub->ExecuteQuery(ignored)) return false;
    }
    for (auto& merged : FMergeQueries) {
        TDataCursor* ignored = nullptr;
        if (!merged->ExecuteQuery(ignored)) return false;
    }
    VerifyAgainWithParameters();
    bool completed = true;
    int32_t rows = 0;
    switch (QueryType()) {
        case sqSelect:
            WriteTablesInvolved();
            WriteResultSetGeneration();
            completed = ExecuteSelect();
            // Set even if the SELECT did not complete. The caller gets a borrowed pointer; a
            // canned result's cursor remains owned by FOwnedResultTable.
            resultSet = FResultTable;
            // With filters in effect the count covers only the rows that pass them.
            rows = !FResultTable ? 0
                   : FResultTable->FiltersInEffect() ? FResultTable->FilterRecordCount()
                                                     : FResultTable->RecordCount();
            break;
        case sqInsert:
        case sqUpdate:
        case sqDelete:
            // An INSERT without sub-queries gets no table section.
            if (QueryType() != sqInsert || !FSubQueries.empty()) WriteTablesInvolved();
            completed = ExecuteDataChange();
            rows = FRowsAffected;
            break;
        default: ExecuteDefinition(); rows = FRowsAffected; break;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Cuts down to whole milliseconds: 1.2349 becomes 1.234, and a run below one millisecond
    // reports 0.
    const double seconds = std::floor(elapsed.count() * 1000.0) / 1000.0;
    SetExecutionResult(seconds, rows);
    if (FParentQuery) {
        AddPlanLine(DashRule);
        AddPlanLine("");
    } else {
        AddPlanLine(EqualRule);
        char text[64];
        // Keeps six significant digits and drops trailing zeros: 0.250 prints as 0.25, and
        // 1234.567 as 1234.57.
        std::snprintf(text, sizeof(text), "%g", seconds);
        AddPlanLine(">>>>> " + std::to_string(rows) + " rows affected in " + text + " seconds");
        AddPlanLine(EqualRule);
    }
    FIsOpen = true;
    return completed;
}

void TDataQuery::WriteTablesInvolved() {
    if (!Plan() || FSourceTables.empty()) return;
    AddPlanLine("Tables Involved");
    AddPlanLine("---------------");
    AddPlanLine("");
    for (const auto& source : FSourceTables)
        AddPlanLine(source->Cursor->TableName() + " (" + source->CorrelationName + ") table opened " +
                    (source->Cursor->Exclusive() ? "exclusive" : "shared") + ", has " +
                    std::to_string(source->Cursor->TotalRecordCount()) + " rows");
    AddPlanLine("");
}

void TDataQuery::WriteResultSetGeneration() {
    // The check for source tables also protects orderLine, which reads the first one.
    if (!Plan() || FSourceTables.empty()) return;
    AddPlanLine("Result Set Generation");
    AddPlanLine("---------------------");
    AddPlanLine("");
    const TSqlStatement& t = *FTree;
    auto orderLine = [&](uint8_t indexPos) {
        TDataCursor& cursor = *FSourceTables[0]->Cursor;
        if (indexPos == PhysicalIndexPos)
            AddPlanLine("Result set will be in physical record order for the table " + cursor.TableName());
        else if (indexPos == 0)
            AddPlanLine("Result set will be ordered by the primary index for the table " + cursor.TableName());
        else
            AddPlanLine("Result set will be ordered by the secondary index " +
                        cursor.GetIndexDefinition(indexPos).IndexName.Get() + " for the table " + cursor.TableName());
        AddPlanLine("");
    };
    // A live result takes its order from the first table's current index, so the grouping, sorting
    // and merging sections below do not apply.
    if (FInPlaceResult) {
        AddPlanLine("Result set will be live");
        AddPlanLine("");
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanLine("");
        orderLine(FSourceTables[0]->Cursor->IndexPos());
        return;
    }
    AddPlanLine("Result set will be canned");
    AddPlanLine("");
    // Tested before FGroupedResult because both can be set, and the single row needs no grouping
    // columns listed.
    if (FSingleRowResult) {
        AddPlanLine("Result set will consist of one grouped row");
    } else if (t.FGroupedResult) {
        AddPlanLine("Result set will consist of one or more grouped rows");
        AddPlanLine("");
        AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
        AddPlanLine("");
        // Field numbers count from 1, so number 1 is FResultFields[0]; the ORDER BY list below
        // follows the same rule.
        for (const TGroupByField& g : t.FGroupByFields) AddPlanLine(FResultFields[g.FFieldNum - 1]->ResultName);
        if (t.FHasHavingExpression) {
            AddPlanLine("");
            AddPlanLine("The expression:");
            AddPlanLine("");
            AddPlanLine(ExpressionToText(t.FHavingExpression.FExpressionTokens.get()));
            AddPlanLine("");
            AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
        }
    } else if (t.FDistinctResult) {
        AddPlanLine("Result set will consist of one or more distinct rows");
        AddPlanLine("");
        AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set "
                    "columns");
    } else {
        AddPlanLine("Result set will consist of one or more rows");
    }
    AddPlanLine("");
    if (!t.FOrderByFields.empty()) {
        AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                    (t.FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
        AddPlanLine("");
        for (const TOrderByField& o : t.FOrderByFields)
            AddPlanLine(FResultFields[o.FFieldNum - 1]->ResultName + " " + (o.FDescending ? "DESC" : "ASC"));
        AddPlanLine("");
    } else if (t.FGroupedResult && !FSingleRowResult) {
        // Reached only without an ORDER BY, whose own index would otherwise decide the final
        // order.
        AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
        AddPlanLine("");
    }
    if (!FMergeQueries.empty()) {
        AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
                    "and any distinct merging will use a temporary index");
        AddPlanLine("");
    }
}

}  // namespace quarry
