// The nested-loop walk over the combined rows of a statement's source tables.
#include <algorithm>
#include <cstring>

#include "engine/core/tables/TableHeaders.h"
#include "platform/rtl/ScopeGuard.h"
#include "engine/sql/execute/QueryExecution.h"
#include "engine/sql/statement/SqlQueryStatement.h"

namespace quarry::sqlexec {

namespace {

// True only when each side names exactly one table and the two differ: a.x = b.y + 1 joins, a.x +
// b.y = 3 and a.x = a.y do not. The sub-select flag is not looked at, because the constructor
// tests for one before it asks.
bool IsJoinComparison(const TExpToken* c) {
    if (c->FTokenType != etBINARY) return false;
    switch (c->FTokenOperator) {
        case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: break;
        default: return false;
    }
    std::vector<TQuerySource*> left, right;
    bool subSelect = false;
    CollectSources(c->FLeftExpToken, left, subSelect);
    CollectSources(c->FRightExpToken, right, subSelect);
    return left.size() == 1 && right.size() == 1 && left[0] != right[0];
}

}  // namespace

// Plans the walk without reading a row. Source tables become steps, outer joins become groups over
// a range of steps, and the WHERE conjuncts are dealt out: to one table's candidates, to the step
// that completes a join, or to the finished row.
TRowWalker::TRowWalker(TDataQuery& query, TExpToken* where) : FQuery(query), FLocaleID(query.LocaleID()) {
    const TSqlStatement& t = query.Tree();
    const auto& sources = query.SourceTables();
    for (size_t i = 0; i < sources.size(); ++i) {
        const TJoinExpression* join = nullptr;
        for (const TJoinExpression& j : t.FJoinExpressions)
            if (j.FJoinedTable == i) join = &j;
        TStep step;
        step.Table = sources[i].get();
        TExpToken* condition = join ? join->FExpressionTokens.get() : nullptr;
        if (!join || join->FJoinType == jtInner || join->FJoinType == jtNone) {
            if (condition) step.Conditions.push_back(condition);
            FSteps.push_back(std::move(step));
        } else if (join->FJoinType == jtLeftOuter) {
            // The condition goes to the group, not to the step: when it fails for a row, the left
            // side must still come out null-extended instead of being dropped.
            FSteps.push_back(std::move(step));
            FGroups.push_back({FSteps.size() - 1, FSteps.size() - 1, condition, false});
        } else {
            // A right outer join: its table drives, everything joined so far
            // becomes the side that is null-extended.
            const size_t before = FSteps.size();
            // With A and B placed and C joined from the right, the steps become C, A, B and the
            // new group spans 1 to 2. The groups already made move up by one with their steps.
            FSteps.insert(FSteps.begin(), std::move(step));
            for (TOuterGroup& g : FGroups) {
                ++g.Start;
                ++g.End;
            }
            FGroups.push_back({1, before, condition, false});
        }
    }
    if (FSteps.empty()) return;
    auto stepOf = [&](const TQuerySource* source) {
        for (size_t k = 0; k < FSteps.size(); ++k)
            if (FSteps[k].Table == source) return k;
        return FSteps.size();
    };
    auto nullable = [&](size_t k) {
        for (const TOuterGroup& g : FGroups)
            if (k >= g.Start && k <= g.End) return true;
        return false;
    };
    for (size_t g = 0; g < FGroups.size(); ++g) FSteps[FGroups[g].Start].GroupsStarting.push_back(g);
    // Innermost first: the group that starts last closes first.
    for (size_t g = 0; g < FGroups.size(); ++g) FSteps[FGroups[g].End].GroupsEnding.push_back(g);
    // For A LEFT JOIN B RIGHT JOIN C the steps are C, A, B with the groups 2 to 2 and 1 to 2. Both
    // end at step 2, and the sort puts B's group ahead of the one around it.
    for (TStep& s : FSteps)
        std::sort(s.GroupsEnding.begin(), s.GroupsEnding.end(),
                  [&](size_t a, size_t b) { return FGroups[a].Start > FGroups[b].Start; });

    // Indexed by step in the declared order; BuildCandidates has to use them before ReorderJoins
    // moves the steps.
    FPreFilters.assign(FSteps.size(), {});
    std::vector<std::vector<TExpToken*>>& preFilters = FPreFilters;
    std::vector<TExpToken*> conjuncts;
    SplitConjuncts(where, conjuncts);
    for (TExpToken* c : conjuncts) {
        std::vector<TQuerySource*> tables;
        bool subSelect = false;
        CollectSources(c, tables, subSelect);
        if (tables.empty() && !subSelect) {
            // A constant condition (WHERE FALSE) decides for every row at once.
            if (!ConditionHolds(c, FLocaleID)) FNoRows = true;
            continue;
        }
        size_t last = 0;
        TQuerySource* outerTarget = nullptr;
        for (TQuerySource* table : tables) {
            const size_t k = stepOf(table);
            last = std::max(last, k);
            // A condition on a table that an outer join can blank must wait for the finished row.
            // With A LEFT JOIN B WHERE B.x IS NULL, filtering B beforehand would remove a matching
            // B with x = 5, and its A row would wrongly come out as unmatched.
            if (!outerTarget && k < FSteps.size() && nullable(k)) outerTarget = table;
        }
        // Of the conditions over several tables only a comparison between
        // one table's side and another's joins them; any other (an OR, a NOT,
        // a sum over two tables) is checked on the complete row.
        if (subSelect || outerTarget || last >= FSteps.size() || (tables.size() > 1 && !IsJoinComparison(c))) {
            FFinalConditions.push_back(c);
            FFinalTargets.push_back(outerTarget);
        }
        else if (tables.size() == 1) preFilters[last].push_back(c);
        else FSteps[last].Conditions.push_back(c);
    }
    FDeclaredJoinText = JoinText();
}

namespace {

// Makes the key for the hash buckets: the leading byte plus DataSize bytes, so a 4-byte field
// gives 5. A leading 0, as NullExtend leaves it, gives a one-byte key whatever follows, and that
// key cannot equal one whose leading byte is not 0.
std::string FieldBytes(const TDataCursor& cursor, uint16_t fieldNum, const uint8_t* record) {
    const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNum);
    const uint8_t* p = record + f.Offset;
    if (p[0] == 0) return std::string(1, '\0');
    return std::string(reinterpret_cast<const char*>(p), size_t(f.DataSize) + 1);
}

const TExpToken* PlainField(const TExpToken* n) {
    return n && n->FTokenType == etFIELD && dynamic_cast<TQuerySource*>(n->FDataSource) ? n : nullptr;
}

}  // namespace

// Takes the first plain field equality between this step's table and an earlier one. The condition
// stays where it was and is tested again on every row found, so the hash only narrows the
// candidates and need not settle the match alone.
void TRowWalker::ChooseHashJoin(size_t k) {
    TStep& s = FSteps[k];
    std::vector<TExpToken*> conditions = s.Conditions;
    // An outer condition may narrow the candidates only if its group begins and ends at this step.
    // Then an empty bucket just means no match, and the table is null-extended as usual.
    for (size_t g : s.GroupsStarting)
        if (FGroups[g].End == k) SplitConjuncts(FGroups[g].Condition, conditions);
    auto earlier = [&](const TQuerySource* table) {
        for (size_t j = 0; j < k; ++j)
            if (FSteps[j].Table == table) return true;
        return false;
    };
    for (const TExpToken* c : conditions) {
        // A partial or case-insensitive comparison can hold for fields whose bytes differ, and the
        // buckets would miss those rows.
        if (c->FTokenOperator != eoEQ || c->FPartialLength != 0 || c->FCaseInsensitive) continue;
        const TExpToken* l = PlainField(c->FLeftExpToken);
        const TExpToken* r = PlainField(c->FRightExpToken);
        if (!l || !r) continue;
        if (l->FDataSource != s.Table) std::swap(l, r);
        if (l->FDataSource != s.Table || !earlier(static_cast<TQuerySource*>(r->FDataSource))) continue;
        auto* probe = static_cast<TQuerySource*>(r->FDataSource);
        const TFieldDefinition& mine = s.Table->Cursor->GetFieldDefinition(l->FFieldNumber);
        const TFieldDefinition& theirs = probe->Cursor->GetFieldDefinition(r->FFieldNumber);
        // Equal bytes mean equal values only for one type and size; floats
        // (0 and -0) and money have more than one form of a value.
        if (mine.DataType != theirs.DataType || mine.DataType == ftBlob || mine.DataType == ftFloat ||
            mine.DataType == ftBCD || mine.DataSize != theirs.DataSize)
            continue;
        s.HashField = l->FFieldNumber;
        s.ProbeTable = probe;
        s.ProbeField = r->FFieldNumber;
        return;
    }
}

// The order matters: filtered tables are read first, then the joins are reordered by the counts,
// and only then are hash or seek chosen, since both depend on which tables come earlier.
void TRowWalker::BuildCandidates() {
    // Single-table conditions cut the candidates of their table before the
    // walk; a table's candidates are its active records. A table without
    // conditions of its own is read only once the join order shows that it
    // cannot be sought instead: its record count stands for its candidates.
    auto take = [&](TStep& step, const std::vector<TExpToken*>& preFilters) {
        TQuerySource& table = *step.Table;
        step.Candidates.clear();
        // Noted before RowsLoaded changes below: only rows read for this walk may be given up for
        // streaming later.
        step.ReadForWalk = !table.RowsLoaded;
        step.ReadFilters = preFilters;
        if (!table.RowsLoaded && !preFilters.empty()) {
            // Read for this walk only: just the records that pass are kept.
            table.Rows.clear();
            table.RowsLoaded = true;
            table.Record.assign(size_t(table.Cursor->RecordSize()), 0);
            const size_t size = table.Record.size();
            ReadActiveRecords(*table.Cursor, [&](const uint8_t* record) {
                std::memcpy(table.Record.data(), record, size);
                for (TExpToken* c : preFilters)
                    if (!ConditionHolds(c, FLocaleID)) return;
                table.Rows.emplace_back(record, record + size);
            });
            // Pointers are taken only after the last row is in, because Rows may reallocate while
            // it grows.
            for (const auto& row : table.Rows) step.Candidates.push_back(&row);
            step.CandidateCount = step.Candidates.size();
            return;
        }
        if (!table.RowsLoaded) FQuery.LoadSourceRows(table);
        for (const auto& row : table.Rows) {
            bool keep = true;
            if (!preFilters.empty()) {
                std::copy(row.begin(), row.end(), table.Record.begin());
                for (TExpToken* c : preFilters)
                    if (!ConditionHolds(c, FLocaleID)) {
                        keep = false;
                        break;
                    }
            }
            if (keep) step.Candidates.push_back(&row);
        }
        step.CandidateCount = step.Candidates.size();
    };
    std::vector<bool> deferred(FSteps.size(), false);
    for (size_t k = 0; k < FSteps.size(); ++k) {
        TStep& step = FSteps[k];
        step.SeekIndex = 0;
        step.Sought.clear();
        TQuerySource& table = *step.Table;
        if (!table.RowsLoaded && FPreFilters[k].empty() && table.Cursor->FilterCount() == 0) {
            deferred[k] = true;
            table.Record.assign(size_t(table.Cursor->RecordSize()), 0);
            step.Candidates.clear();
            step.CandidateCount = size_t(std::max(0, table.Cursor->RecordCount()));
            continue;
        }
        take(step, FPreFilters[k]);
    }
    std::vector<TQuerySource*> deferredTables;
    for (size_t k = 0; k < FSteps.size(); ++k)
        if (deferred[k]) deferredTables.push_back(FSteps[k].Table);
    ReorderJoins();
    static const std::vector<TExpToken*> none;
    for (size_t k = 0; k < FSteps.size(); ++k) {
        TStep& s = FSteps[k];
        s.Buckets.clear();
        s.HashField = 0;
        if (k > 0) ChooseHashJoin(k);
        const bool isDeferred =
            std::find(deferredTables.begin(), deferredTables.end(), s.Table) != deferredTables.end();
        // ChooseSeek switches the cursor's index when it agrees, so it is asked only for a table
        // put off that has a join field. If it declines, the table is read whole after all.
        if (isDeferred && !(s.HashField && ChooseSeek(k))) take(s, none);
        if (!s.HashField || s.SeekIndex) continue;
        for (const std::vector<uint8_t>* row : s.Candidates)
            s.Buckets[FieldBytes(*s.Table->Cursor, s.HashField, row->data())].push_back(row);
    }
    // The first step's rows are walked once, in the order its cursor gives
    // them: a table read for this walk alone whose rows pass a budget is read
    // again as the walk goes instead of held whole beside the result's rows
    // (its count stays for the plan and the progress). Under the budget the
    // rows held cost less than a second read.
    constexpr size_t StreamBudgetBytes = size_t(16) << 20;
    if (!FSteps.empty()) {
        TStep& first = FSteps[0];
        // With 100-byte records, 200,000 rows hold 20,000,000 bytes, above the budget of
        // 16,777,216, and may be streamed; 100,000 rows stay in memory.
        const size_t held = first.Table->Rows.size() * first.Table->Record.size();
        bool alone = first.ReadForWalk && !first.HashField && !first.SeekIndex && held > StreamBudgetBytes;
        for (size_t k = 1; k < FSteps.size() && alone; ++k) alone = FSteps[k].Table != first.Table;
        if (alone) {
            first.Streamed = true;
            // Swapping with an empty vector gives the memory back, which clear() need not do. The
            // candidates point into Rows and have to go with them.
            std::vector<const std::vector<uint8_t>*>().swap(first.Candidates);
            std::vector<std::vector<uint8_t>>().swap(first.Table->Rows);
            first.Table->RowsLoaded = false;
        }
    }
}

bool TRowWalker::WalkStreamed(TStep& s) {
    TQuerySource& table = *s.Table;
    TDataCursor& cursor = *table.Cursor;
    constexpr int32_t BlockRecords = 256;
    const size_t size = table.Record.size();
    std::vector<uint8_t> records(size * BlockRecords, 0);
    std::vector<uint8_t> bookmarks(size_t(std::max<uint16_t>(cursor.BookmarkSize(), 4)) * BlockRecords, 0);
    bool first = true;
    for (;;) {
        int32_t n = BlockRecords;
        const uint16_t code = first ? cursor.ReadFirstRecordBlock(n, records.data(), bookmarks.data())
                                    : cursor.ReadNextRecordBlock(n, records.data(), bookmarks.data());
        first = false;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* record = records.data() + size_t(i) * size;
            if (record[0] != rsActive) continue;
            std::memcpy(table.Record.data(), record, size);
            bool kept = true;
            for (TExpToken* c : s.ReadFilters)
                if (!ConditionHolds(c, FLocaleID)) {
                    kept = false;
                    break;
                }
            if (!kept) continue;
            // Counted after the read filters, as CandidateCount was, so that the percentage stays
            // in proportion.
            ++FVisited;
            ReportProgress(false);
            if (FAborted) return false;
            bool pass = true;
            for (TExpToken* c : s.Conditions)
                if (!ConditionHolds(c, FLocaleID)) {
                    pass = false;
                    break;
                }
            if (pass && !AfterStep(0, 0)) return false;
        }
        // Tested after the block is walked: the last block may be a short one and its records
        // still count.
        if (code != 0 || n < BlockRecords) break;
    }
    return true;
}

bool TRowWalker::ChooseSeek(size_t k) {
    TStep& s = FSteps[k];
    TDataCursor& cursor = *s.Table->Cursor;
    // A seek costs a read bracket and a descent, a record of a whole read
    // about a sixteenth of that: a table is sought only when it holds many
    // more records than the rows that will probe it.
    size_t probes = 0;
    for (size_t j = 0; j < k; ++j)
        if (FSteps[j].Table == s.ProbeTable) probes = FSteps[j].CandidateCount;
    // With 100 probing rows the table must hold more than 1600 records: 1601 are sought, 1600 are
    // read whole. No probing rows count as one.
    if (s.CandidateCount <= 16 * std::max<size_t>(probes, 1)) return false;
    uint8_t pos = 0;
    if (!cursor.LeadingKeyFieldIndex(s.HashField, pos)) return false;
    FSoughtIndexes.emplace_back(&cursor, cursor.IndexPos());
    cursor.SetIndexPos(pos);
    // Stored one higher, because 0 means no seek and index position 0 must stay a possible choice.
    s.SeekIndex = uint16_t(pos + 1);
    return true;
}

void TRowWalker::RestoreSoughtIndexes() noexcept {
    // Backwards, so that a cursor switched twice ends where it began: from 0 to 2 to 3 it goes
    // back to 2, then to 0. An index that fails to go back does not keep the others from it, and
    // the cleared list makes a second call do nothing.
    for (auto it = FSoughtIndexes.rbegin(); it != FSoughtIndexes.rend(); ++it) {
        try {
            it->first->SetIndexPos(it->second);
        } catch (...) {
        }
    }
    FSoughtIndexes.clear();
}

// Needed for a walker whose candidates were built but never walked, and for Walk's early return
// when no row can match.
TRowWalker::~TRowWalker() { RestoreSoughtIndexes(); }

void TRowWalker::ReorderJoins() {
    // Inner and cartesian joins of a SELECT only: the order of outer joins
    // decides which side is null-extended, and a change's driver is its target.
    const TSqlStatement& t = FQuery.Tree();
    if (t.FQueryType != sqSelect || !FGroups.empty() || t.FNoJoinOptimizations || FSteps.size() < 2) return;
    FReorderTried = true;
    std::vector<TExpToken*> pool;
    for (TStep& s : FSteps) {
        pool.insert(pool.end(), s.Conditions.begin(), s.Conditions.end());
        s.Conditions.clear();
    }
    auto tablesOf = [](const TExpToken* c) {
        std::vector<TQuerySource*> tables;
        bool subSelect = false;
        CollectSources(c, tables, subSelect);
        return tables;
    };
    // The smallest table drives; each next table is the smallest one that a
    // condition links to the tables already placed (any table when none is).
    std::vector<TStep> remaining = std::move(FSteps);
    FSteps.clear();
    while (!remaining.empty()) {
        size_t best = remaining.size();
        bool bestLinked = false;
        for (size_t i = 0; i < remaining.size(); ++i) {
            bool linked = false;
            for (const TExpToken* c : pool) {
                auto tables = tablesOf(c);
                if (std::find(tables.begin(), tables.end(), remaining[i].Table) == tables.end()) continue;
                for (const TStep& placed : FSteps)
                    if (std::find(tables.begin(), tables.end(), placed.Table) != tables.end()) linked = true;
            }
            // A link outranks size: with A placed, a linked table of 1000 rows goes ahead of an
            // unlinked one of 10. Nothing is linked in the first round, so there the smallest
            // count wins, and a tie keeps the earlier table.
            const bool better = best == remaining.size() || (linked && !bestLinked) ||
                                (linked == bestLinked && remaining[i].CandidateCount < remaining[best].CandidateCount);
            if (better) {
                best = i;
                bestLinked = linked;
            }
        }
        FSteps.push_back(std::move(remaining[best]));
        remaining.erase(remaining.begin() + ptrdiff_t(best));
    }
    for (TExpToken* c : pool) {
        size_t last = 0;
        for (TQuerySource* table : tablesOf(c))
            for (size_t k = 0; k < FSteps.size(); ++k)
                if (FSteps[k].Table == table) last = std::max(last, k);
        FSteps[last].Conditions.push_back(c);
    }
    for (size_t k = 0; k < FSteps.size() && !FReordered; ++k)
        FReordered = FSteps[k].Table != FQuery.SourceTables()[k].get();
}

void TRowWalker::NullExtend(const TOuterGroup& group) {
    for (size_t k = group.Start; k <= group.End; ++k) {
        TQuerySource& table = *FSteps[k].Table;
        std::fill(table.Record.begin(), table.Record.end(), 0);
    }
}

bool TRowWalker::Finish() {
    // A rejected row answers true, as the walk is to go on; only the receiver of the rows can
    // answer false here.
    for (TExpToken* c : FFinalConditions)
        if (!ConditionHolds(c, FLocaleID)) return true;
    return (*FEmit)();
}

// Closes the groups that end at this step one by one, then goes on to the next step. A group's
// condition waits until here because all its tables have records only now; a failure leaves
// Matched alone and tries the next row. groupIndex lets the null-extension enter behind a group.
bool TRowWalker::AfterStep(size_t step, size_t groupIndex) {
    const TStep& s = FSteps[step];
    if (groupIndex < s.GroupsEnding.size()) {
        TOuterGroup& g = FGroups[s.GroupsEnding[groupIndex]];
        if (!ConditionHolds(g.Condition, FLocaleID)) return true;
        g.Matched = true;
        return AfterStep(step, groupIndex + 1);
    }
    return WalkFrom(step + 1);
}

void TRowWalker::ReportProgress(bool end) {
    TSqlQueryStatement& handle = FQuery.QueryStatement();
    const TStep& first = FSteps[0];
    const size_t total = first.Streamed ? first.CandidateCount : first.Candidates.size();
    const int32_t percent = end || total == 0 ? 100 : int32_t(int64_t(FVisited) * 100 / int64_t(total));
    const int32_t step = std::max<int32_t>(handle.ProgressPercent(), 1);
    if (end ? FLastReported == 100 : percent - FLastReported < step) return;
    FLastReported = percent;
    bool abort = false;
    handle.DoAbortProgress(uint16_t(percent), abort);
    if (abort) FAborted = true;
}

// Puts one row of this step's table into its record and recurses for the steps behind it, so at
// any depth the records of the earlier tables form the combined row. False unwinds every level and
// ends the walk.
bool TRowWalker::WalkFrom(size_t step) {
    if (step == FSteps.size()) return Finish();
    TStep& s = FSteps[step];
    // Entered afresh for each combination of earlier rows, so a match found for the one before
    // must not count.
    for (size_t g : s.GroupsStarting) FGroups[g].Matched = false;
    TQuerySource& table = *s.Table;
    const std::vector<const std::vector<uint8_t>*>* candidates = &s.Candidates;
    std::vector<const std::vector<uint8_t>*> sought;
    if (s.SeekIndex) {
        // The probe's value in this table's field, sought in its index.
        std::vector<uint8_t> probe(table.Record.size(), 0);
        const TFieldDefinition& mine = table.Cursor->GetFieldDefinition(s.HashField);
        const TFieldDefinition& theirs = s.ProbeTable->Cursor->GetFieldDefinition(s.ProbeField);
        // The leading byte goes along with the value. One size serves both fields because
        // ChooseHashJoin took only pairs of equal type and size.
        std::memcpy(probe.data() + mine.Offset, s.ProbeTable->Record.data() + theirs.Offset, size_t(mine.DataSize) + 1);
        table.Cursor->ReadRecordsOfLeadingField(probe.data(), s.Sought);
        // Pointers into s.Sought stay good during the loop below, since the recursion enters only
        // later steps and each step has its own list.
        for (const auto& row : s.Sought) sought.push_back(&row);
        candidates = &sought;
    } else if (s.HashField) {
        static const std::vector<const std::vector<uint8_t>*> none;
        auto it = s.Buckets.find(FieldBytes(*s.ProbeTable->Cursor, s.ProbeField, s.ProbeTable->Record.data()));
        candidates = it == s.Buckets.end() ? &none : &it->second;
    }
    if (s.Streamed) {
        if (!WalkStreamed(s)) return false;
        candidates = &s.Candidates;  // empty
    }
    for (const std::vector<uint8_t>* row : *candidates) {
        if (step == 0) {
            ++FVisited;
            ReportProgress(false);
            if (FAborted) return false;
        }
        std::copy(row->begin(), row->end(), table.Record.begin());
        bool pass = true;
        for (TExpToken* c : s.Conditions)
            if (!ConditionHolds(c, FLocaleID)) {
                pass = false;
                break;
            }
        if (pass && !AfterStep(step, 0)) return false;
    }
    // Groups opening here that found no row: their tables go blank, from the
    // innermost out, and the walk goes on behind each group.
    std::vector<size_t> opening = s.GroupsStarting;
    std::sort(opening.begin(), opening.end(), [&](size_t a, size_t b) { return FGroups[a].End < FGroups[b].End; });
    for (size_t g : opening) {
        if (FGroups[g].Matched) continue;
        NullExtend(FGroups[g]);
        const TStep& end = FSteps[FGroups[g].End];
        // The blank row enters behind its own group's condition, which it could otherwise fail. In
        // the steps C, A, B, with no row of A, the group 1 to 2 is second in the list of step 2,
        // so at is 1 and AfterStep starts at 2, past the end of that list.
        const size_t at = size_t(std::find(end.GroupsEnding.begin(), end.GroupsEnding.end(), g) - end.GroupsEnding.begin());
        FGroups[g].Matched = true;
        if (!AfterStep(FGroups[g].End, at + 1)) return false;
    }
    return true;
}

bool TRowWalker::Walk(const std::function<bool()>& emit) {
    if (FNoRows || FSteps.empty()) return true;
    FEmit = &emit;
    rtl::TFinally restore{[this] { RestoreSoughtIndexes(); }};
    const bool completed = WalkFrom(0);
    // The closing report can itself bring an abort, so FAborted is read again after it.
    if (!FAborted) ReportProgress(true);
    return completed && !FAborted;
}

}  // namespace quarry::sqlexec
