// SELECT execution: the candidate rows of the source tables become result
// rows (plain, distinct, grouped or one grouped row), are merged with the
// results of UNION, INTERSECT and EXCEPT queries, put in the result's order,
// cut to TOP and written into the canned result table. A live result is the
// driver table's own cursor and copies nothing.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/sql/execute/Aggregates.h"
#include "engine/sql/execute/QueryExecution.h"

namespace quarry {

using namespace sqlexec;

namespace {

using TRow = std::vector<uint8_t>;

std::string DigestKey(const TMD5Digest& d) { return std::string(reinterpret_cast<const char*>(&d), sizeof(d)); }

// Turns every aggregate call of a tree into a column node of the result row.
void ReplaceAggregates(TExpToken* tree, const std::vector<std::unique_ptr<TResultColumn>>& columns,
                       TRecordSource& row, bool& missing) {
    std::vector<TExpToken*> nodes{tree};
    while (!nodes.empty()) {
        TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (n->FTokenType == etFUNC && IsAggregateOperator(n->FTokenOperator)) {
            const TResultColumn* found = nullptr;
            for (const auto& c : columns)
                if (c->Calculation != rcNone && c->Expression && SameExpression(c->Expression, n)) {
                    found = c.get();
                    break;
                }
            if (!found) {
                missing = true;
                continue;
            }
            for (TExpToken*& a : n->FArgumentExpTokens) FreeExpression(a);
            n->FArgumentExpTokens.clear();
            FreeExpression(n->FLeftExpToken);
            FreeExpression(n->FRightExpToken);
            n->FTokenType = etFIELD;
            n->FTokenOperator = eoFIELD;
            n->FFieldName = found->ResultName;
            n->FDataSource = &row;
            n->FFieldNumber = found->ResultNum;
            continue;
        }
        if (n->FTokenType == etFIELD) {
            // A grouping column: read from the group's row.
            auto* source = dynamic_cast<TQuerySource*>(n->FDataSource);
            for (const auto& c : columns)
                if (source && c->Calculation == rcNone && !c->IsExpression && c->Source == source &&
                    c->FieldNum == n->FFieldNumber) {
                    n->FDataSource = &row;
                    n->FFieldNumber = c->ResultNum;
                    break;
                }
            continue;
        }
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
}

}  // namespace

struct TQueryRun {
    TDataQuery& Q;
    const TSqlStatement& T;
    TDataCursor& Result;
    const std::vector<std::unique_ptr<TResultColumn>>& Columns;
    int32_t Locale;
    std::vector<TRow> Rows;
    TRecordSource RowSource;
    std::vector<TExpTree> AggregateExpressions;  // per column: the copy over the result row
    TExpTree Having;
    bool Aborted = false;

    explicit TQueryRun(TDataQuery& q)
        : Q(q), T(q.Tree()), Result(*q.ResultTable()), Columns(q.ResultFields()), Locale(q.LocaleID()) {
        RowSource.Cursor = &Result;
        AggregateExpressions.resize(Columns.size());
        for (size_t i = 0; i < Columns.size(); ++i) {
            const TResultColumn& c = *Columns[i];
            if (!c.IsAggregateExpression || !c.Expression) continue;
            bool missing = false;
            AggregateExpressions[i].reset(CopyExpression(c.Expression));
            ReplaceAggregates(AggregateExpressions[i].get(), Columns, RowSource, missing);
        }
        if (T.FHasHavingExpression && T.FHavingExpression.FExpressionTokens) {
            bool missing = false;
            Having.reset(CopyExpression(T.FHavingExpression.FExpressionTokens.get()));
            ReplaceAggregates(Having.get(), Columns, RowSource, missing);
            if (missing) Q.ExecuteError("Expression in HAVING clause not found in source columns");
        }
    }

    TRow NewRow() const { return TRow(size_t(Result.RecordSize()), 0); }

    // BLOB values of result rows wait here until their row is written: the
    // row's field holds the value's number in the store.
    std::vector<std::string> BlobStore;

    bool Put(uint16_t resultNum, TRow& row, const TExpToken& value) {
        const TFieldDefinition& f = Result.GetFieldDefinition(resultNum);
        if (f.DataType != ftBlob) return PutTokenValue(Result, resultNum, row.data(), value);
        Result.PutField(resultNum, row.data(), nullptr);
        if (value.FIsNull || !value.Value()) return true;
        const int32_t length = BlobValueLength(value);
        BlobStore.emplace_back(reinterpret_cast<const char*>(value.Value()), size_t(length));
        const int32_t number = int32_t(BlobStore.size());
        row[f.Offset] = 1;
        std::memcpy(row.data() + f.Offset + 1, &number, 4);
        return true;
    }

    bool Copy(const TDataCursor& from, uint16_t fromField, const uint8_t* fromRecord, uint16_t resultNum, TRow& row) {
        if (Result.GetFieldDefinition(resultNum).DataType != ftBlob)
            return CopyFieldValue(from, fromField, fromRecord, Result, resultNum, row.data());
        TExpToken value;
        LoadFieldToken(from, fromField, fromRecord, value);
        return Put(resultNum, row, value);
    }

    // hashed: the row's record hash is in place already.
    void Append(TRow& row, bool hashed = false) {
        bool blobs = false;
        for (const auto& c : Columns) {
            const TFieldDefinition& f = Result.GetFieldDefinition(c->ResultNum);
            if (f.DataType != ftBlob || row[f.Offset] == 0) continue;
            int32_t number = 0;
            std::memcpy(&number, row.data() + f.Offset + 1, 4);
            Result.PutField(c->ResultNum, row.data(), nullptr);
            std::memset(row.data() + f.Offset + 1, 0, 4);
            int32_t size = 0;
            Result.OpenBlob(c->ResultNum, row.data(), 2, false, false, size);
            const std::string& text = BlobStore.at(size_t(number - 1));
            if (!text.empty()) Result.PutBlob(c->ResultNum, row.data(), 0, text.data(), int32_t(text.size()), false);
            blobs = true;
        }
        try {
            // Every index key of a result row holds its unique record ID: no
            // key can exist already, so no look-up is made for one.
            Result.AppendRecord(row.data(), {.SetRecordHash = !hashed, .SkipKeyChecks = true, .SkipAutoInc = true});
        } catch (...) {
            if (blobs) FreeWrittenBlobs(Result, row.data());
            throw;
        }
        if (blobs) FreeWrittenBlobs(Result, row.data());
    }

    // The rows into the (empty) result table. Their keys are gathered and
    // the trees written bottom-up once all records are in, instead of one
    // descent per row; a failure leaves the table to be emptied by the next
    // execution.
    void AppendAll() {
        if (Rows.empty()) return;
        // Every append skips the key checks (see Append): no key sets.
        Result.DeferIndexKeys({}, false);
        try {
            // Each row's memory goes as soon as the result table holds it, so
            // that the rows and the table are not both whole at once. The
            // record hashes of four rows at a time are taken side by side
            // (a BLOB column, written by Append, is not part of the hash).
            for (size_t first = 0; first < Rows.size(); first += 4) {
                const size_t count = std::min<size_t>(4, Rows.size() - first);
                const uint8_t* records[4];
                TMD5Digest digests[4];
                for (size_t j = 0; j < count; ++j) records[j] = Rows[first + j].data();
                Result.CalcRecordHashes(records, count, digests);
                for (size_t j = 0; j < count; ++j) {
                    TRow& row = Rows[first + j];
                    std::memcpy(row.data() + 9, digests[j].Bytes, sizeof digests[j].Bytes);
                    Append(row, true);
                    TRow().swap(row);
                }
            }
            Result.BuildDeferredIndexes();
        } catch (...) {
            Result.DiscardDeferredKeys();
            throw;
        }
    }

    // Per column: the source field's offset in its record when the value's
    // bytes go into the result field unchanged (same type and size, no BLOB,
    // no pseudo field), else 0. Made at the first row.
    std::vector<uint16_t> DirectOffsets;

    void PlanDirectCopies() {
        DirectOffsets.assign(Columns.size(), 0);
        for (size_t i = 0; i < Columns.size(); ++i) {
            const TResultColumn& c = *Columns[i];
            if (c.Calculation != rcNone || c.IsAggregateExpression || c.IsExpression || !c.Source) continue;
            if (c.FieldNum == RecordIDFieldNum || c.FieldNum == RecordHashFieldNum) continue;
            const TFieldDefinition& from = c.Source->Cursor->GetFieldDefinition(c.FieldNum);
            const TFieldDefinition& to = Result.GetFieldDefinition(c.ResultNum);
            if (from.DataType != to.DataType || from.DataType == ftBlob || from.DataSize != to.DataSize ||
                from.FieldNum == RecordIDFieldNum || from.FieldNum == RecordHashFieldNum || from.Offset == 0 ||
                size_t(from.Offset) + 1 + from.DataSize > c.Source->Record.size())
                continue;
            DirectOffsets[i] = from.Offset;
        }
    }

    // The plain and expression columns of the current combined row.
    void BuildRow(TRow& row) {
        if (DirectOffsets.size() != Columns.size()) PlanDirectCopies();
        for (size_t i = 0; i < Columns.size(); ++i) {
            const auto& c = Columns[i];
            if (c->Calculation != rcNone || c->IsAggregateExpression) continue;
            if (DirectOffsets[i] != 0) {
                // As CopyFieldValue does it for equal fields, without looking
                // up the two definitions again for every row.
                const uint8_t* at = c->Source->Record.data() + DirectOffsets[i];
                Result.PutField(c->ResultNum, row.data(), at[0] == 0 ? nullptr : at + 1);
            } else if (!c->IsExpression && c->Source) {
                if (!Copy(*c->Source->Cursor, c->FieldNum, c->Source->Record.data(), c->ResultNum, row))
                    TypeMismatch(*c);
            } else if (c->Expression) {
                Evaluate(c->Expression, Locale);
                if (!Put(c->ResultNum, row, *c->Expression)) TypeMismatch(*c);
            }
        }
    }

    [[noreturn]] void TypeMismatch(const TResultColumn& c) const {
        Q.ExecuteError("Internal error: type mismatch between column " + c.ResultName + " and value " +
                       c.ExpressionLiteral);
    }

    void Fold(std::vector<TAggregate>& aggregates) { Fold(aggregates.data()); }
    // aggregates: one per column.
    void Fold(TAggregate* aggregates) {
        FoldAt([aggregates](size_t i) -> TAggregate& { return aggregates[i]; });
    }
    // at(i): the accumulator of column i (only aggregate columns are asked).
    template <typename At>
    void FoldAt(At at) {
        for (size_t i = 0; i < Columns.size(); ++i) {
            const TResultColumn& c = *Columns[i];
            if (c.Calculation == rcNone) continue;
            if (c.CountAll) {
                at(i).AddCountAll();
                continue;
            }
            TExpToken* argument = c.Expression ? c.Expression->GetArgumentExpToken(0) : nullptr;
            if (!argument) continue;
            Evaluate(argument, Locale);
            at(i).Add(c, *argument, Locale);
        }
    }

    // Writes a group's aggregates, then the expressions over them.
    void FinishGroup(TRow& row, const std::vector<TAggregate>& aggregates) { FinishGroup(row, aggregates.data()); }
    void FinishGroup(TRow& row, const TAggregate* aggregates) {
        FinishGroupAt(row, [aggregates](size_t i) -> const TAggregate& { return aggregates[i]; });
    }
    template <typename At>
    void FinishGroupAt(TRow& row, At at) {
        for (size_t i = 0; i < Columns.size(); ++i) {
            const TResultColumn& c = *Columns[i];
            if (c.Calculation == rcNone) continue;
            TExpToken value;
            at(i).Result(c, value);
            if (!Put(c.ResultNum, row, value))
                RaiseEvaluationError("Arithmetic overflow while calculating the aggregate column " + c.ResultName);
        }
        CalculateAggregateExpressions(row);
    }

    void CalculateAggregateExpressions(TRow& row) {
        RowSource.Record = row.data();
        for (size_t i = 0; i < Columns.size(); ++i) {
            if (!AggregateExpressions[i]) continue;
            TExpToken* tree = AggregateExpressions[i].get();
            Evaluate(tree, Locale);
            if (!Put(Columns[i]->ResultNum, row, *tree)) TypeMismatch(*Columns[i]);
        }
    }

    bool PassesHaving(const TRow& row) {
        if (!Having) return true;
        RowSource.Record = row.data();
        return ConditionHolds(Having.get(), Locale);
    }

    // The digest of a row's visible columns: rows with equal values have
    // equal digests.
    TMD5Digest RowDigest(const TRow& row) const {
        TMD5Context context;
        MD5Init(context);
        for (const auto& c : Columns) {
            if (c->IsHidden) continue;
            const TFieldDefinition& f = Result.GetFieldDefinition(c->ResultNum);
            const uint8_t* p = row.data() + f.Offset;
            const bool blank = p[0] == 0;
            MD5Update(context, p, 1);
            if (!blank) MD5Update(context, p + 1, f.DataType == ftBlob ? 4 : f.DataSize);
        }
        TMD5Digest d;
        MD5Final(context, d);
        return d;
    }

    void Distinct(std::vector<TRow>& rows) const {
        std::unordered_set<std::string> seen;
        std::vector<TRow> kept;
        kept.reserve(rows.size());
        for (TRow& row : rows)
            if (seen.insert(DigestKey(RowDigest(row))).second) kept.push_back(std::move(row));
        rows.swap(kept);
    }

    bool LimitReached(bool topApplies) const {
        if (Q.MaxNumOfRows() >= 0 && int64_t(Rows.size()) >= Q.MaxNumOfRows()) return true;
        return topApplies && T.FTopRows >= 0 && int64_t(Rows.size()) >= T.FTopRows;
    }

    bool GeneratePlain(TRowWalker& walker) {
        // TOP cuts while generating only when nothing later can reorder or
        // remove rows.
        const bool topEarly = Q.MergeQueries().empty() && !T.FDistinctResult && T.FOrderByFields.empty();
        return walker.Walk([&] {
            if (LimitReached(topEarly)) return false;
            TRow row = NewRow();
            BuildRow(row);
            Rows.push_back(std::move(row));
            return true;
        });
    }

    // A row's group is given by its grouping fields' bytes: the has-value
    // byte, and the value bytes when it has one.
    struct TGroupField {
        uint32_t Offset;
        uint32_t Size;
    };
    std::vector<TGroupField> GroupFields() const {
        std::vector<TGroupField> fields;
        for (const TGroupByField& g : T.FGroupByFields) {
            const TFieldDefinition& f = Result.GetFieldDefinition(g.FFieldNum);
            fields.push_back({f.Offset, f.DataSize});
        }
        return fields;
    }
    static uint64_t GroupHash(const std::vector<TGroupField>& fields, const TRow& row) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        auto mix = [&h](const uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
        };
        for (const TGroupField& f : fields) {
            const uint8_t* p = row.data() + f.Offset;
            mix(p, p[0] ? size_t(f.Size) + 1 : 1);
        }
        return h;
    }
    static bool SameGroup(const std::vector<TGroupField>& fields, const TRow& a, const TRow& b) {
        for (const TGroupField& f : fields) {
            const uint8_t* p = a.data() + f.Offset;
            const uint8_t* q = b.data() + f.Offset;
            if (p[0] != q[0] || (p[0] && std::memcmp(p + 1, q + 1, f.Size) != 0)) return false;
        }
        return true;
    }

    bool GenerateGrouped(TRowWalker& walker) {
        // The groups found so far in an open-addressed table of row numbers
        // (+1; 0 is a free slot) with each group's hash beside its row: no
        // allocation per group, none to give back at the end.
        const std::vector<TGroupField> fields = GroupFields();
        std::vector<size_t> table(64, 0);
        std::vector<uint64_t> hashes;
        auto place = [&](uint64_t hash, size_t entry) {
            size_t at = size_t(hash) & (table.size() - 1);
            while (table[at] != 0) at = (at + 1) & (table.size() - 1);
            table[at] = entry;
        };
        // Each group's accumulators, one per aggregate column, side by side:
        // group g's begin at g * width. A deque, so that a new group never
        // moves the accumulators of the others, and no allocation of its own
        // per group: a grouping with one row a group (GROUP BY the key) keeps
        // a block per row, and only the aggregate columns get one.
        std::deque<TAggregate> aggregates;
        std::vector<size_t> slots(Columns.size(), 0);
        size_t width = 0;
        for (size_t i = 0; i < Columns.size(); ++i)
            if (Columns[i]->Calculation != rcNone) slots[i] = width++;
        width = std::max<size_t>(width, 1);
        TRow row = NewRow();
        const bool ok = walker.Walk([&] {
            if (Q.MaxNumOfRows() >= 0 && int64_t(Rows.size()) >= Q.MaxNumOfRows()) return false;
            std::fill(row.begin(), row.end(), 0);
            BuildRow(row);
            const uint64_t hash = GroupHash(fields, row);
            size_t at = size_t(hash) & (table.size() - 1);
            size_t group = Rows.size();
            for (; table[at] != 0; at = (at + 1) & (table.size() - 1)) {
                const size_t g = table[at] - 1;
                if (hashes[g] == hash && SameGroup(fields, Rows[g], row)) {
                    group = g;
                    break;
                }
            }
            if (group == Rows.size()) {
                Rows.push_back(row);
                hashes.push_back(hash);
                for (size_t i = 0; i < width; ++i) aggregates.emplace_back();
                table[at] = group + 1;
                // At most half full: the table doubles and takes every group again.
                if (2 * Rows.size() > table.size()) {
                    table.assign(table.size() * 2, 0);
                    for (size_t g = 0; g < Rows.size(); ++g) place(hashes[g], g + 1);
                }
            }
            // A deque is contiguous only within its chunks: through its index.
            const size_t block = group * width;
            FoldAt([&](size_t i) -> TAggregate& { return aggregates[block + slots[i]]; });
            return true;
        });
        for (size_t g = 0; g < Rows.size(); ++g) {
            const size_t block = g * width;
            FinishGroupAt(Rows[g], [&](size_t i) -> const TAggregate& { return aggregates[block + slots[i]]; });
        }
        return ok;
    }

    bool GenerateSingleRow(TRowWalker& walker) {
        std::vector<TAggregate> aggregates(Columns.size());
        TRow row = NewRow();
        bool first = true;
        const bool ok = walker.Walk([&] {
            if (first) BuildRow(row);
            first = false;
            Fold(aggregates);
            return true;
        });
        FinishGroup(row, aggregates);
        Rows.push_back(std::move(row));
        return ok;
    }

    void Merge() {
        for (const auto& merged : Q.MergeQueries()) {
            TDataCursor& other = *merged->ResultTable();
            std::vector<const TResultColumn*> theirs;
            for (const auto& c : merged->ResultFields())
                if (!c->IsHidden) theirs.push_back(c.get());
            std::vector<TRow> right;
            std::vector<uint8_t> record(size_t(other.RecordSize()), 0);
            other.SetToBegin();
            while (other.GetNextRecord(record.data()) == 0) {
                if (record[0] != rsActive) continue;
                TRow row = NewRow();
                size_t i = 0;
                for (const auto& c : Columns) {
                    if (c->IsHidden) continue;
                    if (i >= theirs.size()) break;
                    const uint16_t from = merged->IsLiveResult() ? theirs[i]->FieldNum : theirs[i]->ResultNum;
                    if (!Copy(other, from, record.data(), c->ResultNum, row))
                        Q.ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
                                       "operation");
                    ++i;
                }
                right.push_back(std::move(row));
            }
            MergeRows(merged->Tree().FMergeType, right);
        }
    }

    void MergeRows(TMergeType type, std::vector<TRow>& right) {
        std::unordered_map<std::string, int64_t> counts;
        auto countRight = [&] {
            for (const TRow& r : right) ++counts[DigestKey(RowDigest(r))];
        };
        std::vector<TRow> kept;
        switch (type) {
            case mtUnionAll:
                for (TRow& r : right) Rows.push_back(std::move(r));
                return;
            case mtUnion:
                for (TRow& r : right) Rows.push_back(std::move(r));
                Distinct(Rows);
                return;
            case mtIntersect:
            case mtExcept:
                countRight();
                Distinct(Rows);
                for (TRow& r : Rows)
                    if ((counts.count(DigestKey(RowDigest(r))) > 0) == (type == mtIntersect)) kept.push_back(std::move(r));
                Rows.swap(kept);
                return;
            case mtIntersectAll:
            case mtExceptAll:
                countRight();
                for (TRow& r : Rows) {
                    auto it = counts.find(DigestKey(RowDigest(r)));
                    const bool found = it != counts.end() && it->second > 0;
                    if (found) --it->second;
                    if (found == (type == mtIntersectAll)) kept.push_back(std::move(r));
                }
                Rows.swap(kept);
                return;
            default: return;
        }
    }

    // Rows in the result table's primary order.
    void Order() {
        Result.SetIndexPos(0);
        const uint16_t size = Result.KeySize();
        // The keys side by side in one buffer.
        std::vector<uint8_t> keys(size_t(size) * Rows.size(), 0);
        auto keyOf = [&](size_t i) { return keys.data() + i * size; };
        for (size_t i = 0; i < Rows.size(); ++i) {
            const int32_t id = int32_t(i + 1);
            std::memcpy(Rows[i].data() + 5, &id, 4);
            Result.GetKeyValues(Rows[i].data(), keyOf(i));
        }
        std::vector<size_t> order(Rows.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (Result.KeysCompareAsBytes())
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return std::memcmp(keyOf(a), keyOf(b), size) < 0; });
        else
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return Result.CompareKeys(keyOf(a), keyOf(b), size) < 0; });
        std::vector<TRow> sorted;
        sorted.reserve(Rows.size());
        for (size_t i : order) sorted.push_back(std::move(Rows[i]));
        Rows.swap(sorted);
    }

    // Each running-sum column receives the sum of its values up to its row,
    // in the result's order.
    void RunningSums() {
        bool any = false;
        for (const auto& c : Columns) {
            if (c->Calculation != rcRunSum) continue;
            any = true;
            TAggregate carry;
            TExpToken value, sum;
            bool started = false;
            for (TRow& row : Rows) {
                LoadFieldToken(Result, c->ResultNum, row.data(), value);
                if (!value.FIsNull) {
                    carry.Add(*c, value, Locale);
                    started = true;
                }
                if (!started) continue;
                carry.Result(*c, sum);
                if (!PutTokenValue(Result, c->ResultNum, row.data(), sum))
                    RaiseEvaluationError("Arithmetic overflow while calculating the aggregate column " + c->ResultName);
            }
        }
        // An expression over a running sum (the beginning balance plus it)
        // reads the finished sum, not the group's own value.
        if (any)
            for (TRow& row : Rows) CalculateAggregateExpressions(row);
    }

    bool Run() {
        TRowWalker walker(Q, T.FHasWhereExpression ? T.FWhereExpression.FExpressionTokens.get() : nullptr);
        walker.ApplyWhereFilters();
        // A lone COUNT(*) of one table whose conditions are all filters is
        // the cursor's filtered record count; no record is read.
        if (Q.SimpleFunctionResult() && Columns[0]->CountAll && walker.CountedByFilters()) {
            std::vector<TAggregate> aggregates(Columns.size());
            aggregates[0].SetCount(Q.MasterSourceTable()->Cursor->RecordCount());
            TRow row = NewRow();
            FinishGroup(row, aggregates);
            Append(row);
            return true;
        }
        walker.BuildCandidates();
        walker.WriteJoinPlan();
        bool ok;
        if (Q.SingleRowResult()) ok = GenerateSingleRow(walker);
        else if (T.FGroupedResult) ok = GenerateGrouped(walker);
        else ok = GeneratePlain(walker);
        (void)ok;
        // An abort keeps the rows made so far.
        Aborted = !walker.Completed();
        if (T.FGroupedResult) {
            std::vector<TRow> kept;
            for (TRow& row : Rows)
                if (PassesHaving(row)) kept.push_back(std::move(row));
            Rows.swap(kept);
        } else if (T.FDistinctResult) {
            Distinct(Rows);
        }
        Merge();
        Order();
        RunningSums();
        if (T.FTopRows >= 0 && int64_t(Rows.size()) > T.FTopRows) Rows.resize(size_t(T.FTopRows));
        AppendAll();
        return !Aborted;
    }
};

namespace sqlexec {

void ReadActiveRecords(TDataCursor& cursor, const std::function<void(const uint8_t*)>& take) {
    // Blocks of records: one read bracket per block instead of per record.
    constexpr int32_t BlockRecords = 256;
    const size_t size = size_t(cursor.RecordSize());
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
            if (record[0] == rsActive) take(record);
        }
        if (code != 0 || n < BlockRecords) break;
    }
}

}  // namespace sqlexec

void TDataQuery::LoadSourceRows() {
    for (auto& source : FSourceTables) LoadSourceRows(*source);
}

void TDataQuery::LoadSourceRows(TQuerySource& table) {
    TQuerySource* source = &table;
    source->Rows.clear();
    source->RowsLoaded = true;
    source->Record.assign(size_t(source->Cursor->RecordSize()), 0);
    const size_t size = source->Record.size();
    ReadActiveRecords(*source->Cursor, [&](const uint8_t* record) { source->Rows.emplace_back(record, record + size); });
}

void TDataQuery::EmptyResultTable() {
    // Rows never carry over from an earlier execution. The result table is
    // this statement's own, open exclusively: it is emptied whole, which
    // also leaves its index trees empty for the bottom-up build.
    // Only a table that never held a row is left as it is: the cursor's own
    // count leaves out the rows a filter or range of the caller hides, and
    // rows deleted since leave pages in the trees.
    TDataCursor& cursor = *FResultTable;
    if (cursor.DataTable()->PhysicalRecordsUsed() == 0) return;
    cursor.SetIndexPos(0);
    cursor.EmptyTable();
}

bool TDataQuery::ExecuteSelect() {
    DropSubSelectFilter();
    for (auto& source : FSourceTables) source->Cursor->DropAllFilters();
    if (FInPlaceResult) {
        TQuerySource& driver = *MasterSourceTable();
        if (FTree->FHasWhereExpression) ApplyLiveWhere(*this, driver, FTree->FWhereExpression.FExpressionTokens.get());
        driver.Cursor->SetToBegin();
        return true;
    }
    if (FTree->FIdentityOnly) {
        EmptyResultTable();
        std::vector<uint8_t> row(size_t(FResultTable->RecordSize()), 0);
        const int32_t identity = int32_t(DataSession().SessionLastAutoInc());
        FResultTable->PutField(1, row.data(), reinterpret_cast<const uint8_t*>(&identity));
        FResultTable->AppendRecord(row.data(), {.SetRecordHash = true, .SkipAutoInc = true});
        FResultTable->SetToBegin();
        return true;
    }
    EmptyResultTable();
    TQueryRun run(*this);
    const bool ok = run.Run();
    for (auto& source : FSourceTables) {
        source->Rows.clear();
        source->RowsLoaded = false;
    }
    // SELECT ... INTO: the complete result takes the target's name.
    if (ok) PutResultInPlaceOfIntoTable();
    FResultTable->SetIndexPos(0);
    FResultTable->SetToBegin();
    return ok;
}

}  // namespace quarry
