#pragma once
// Shared by the execution stages of a statement (not part of the library's
// interface): reading column values into expression nodes, writing values
// into records, the condition test, and the walk over the combined rows of
// the source tables with inner, outer and cartesian joins.
//
// Column nodes find their record through their data source: a source table
// (its record in the combined row), a result row (HAVING and expressions over
// aggregates), or a sub-select (its current result record). The callback
// therefore needs no client data, and a node of an outer statement that a
// sub-select meets reads the outer statement's current row.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "engine/cursor/cursor/DataCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/prepare/DataQuery.h"

namespace quarry::sqlexec {

// A record of a cursor that column nodes read.
class TRecordSource : public TExpObject {
public:
    TDataCursor* Cursor = nullptr;
    const uint8_t* Record = nullptr;
};

bool FieldCallback(void* clientData, const void* recordData, TExpToken& token);
void Evaluate(TExpToken* tree, int32_t localeID);
// True when the condition gives a non-NULL true value.
bool ConditionHolds(TExpToken* tree, int32_t localeID);

// The field's value (NULL for a blank field) in the node, typed as the field:
// a field of the cursor's own list, or with physical a field of its table by
// the table's number (what column nodes of source tables name, whatever fields
// a live result shows).
void LoadFieldToken(const TDataCursor& cursor, uint16_t fieldNum, const uint8_t* record, TExpToken& token,
                    bool physical = false);
// Bytes of a value written into a BLOB: a text (a string or a memo) without
// its terminating zero, a binary BLOB value whole, zero bytes included.
int32_t BlobValueLength(const TExpToken& value);
// Writes the node's value into the field, converted to the field's type;
// false when it does not convert (the field is then left blank).
// A BLOB field takes the value only with writeBlobs: its BLOB buffer is then
// opened on the record (read-write) and stays open until FreeWrittenBlobs,
// after the record was written; otherwise a BLOB field is left blank.
bool PutTokenValue(TDataCursor& cursor, uint16_t fieldNum, uint8_t* record, const TExpToken& value,
                   bool writeBlobs = false);
void FreeWrittenBlobs(TDataCursor& cursor, uint8_t* record);
// Copies a field between records of two cursors, converting when the types
// differ; false when it does not convert.
bool CopyFieldValue(const TDataCursor& from, uint16_t fromField, const uint8_t* fromRecord, TDataCursor& to,
                    uint16_t toField, uint8_t* toRecord);

// Every source table a tree's column nodes refer to; sub-selects set
// hasSubSelect (their rows depend on the whole outer row).
void CollectSources(const TExpToken* tree, std::vector<TQuerySource*>& sources, bool& hasSubSelect);
// Every active record of the cursor's view, in its order, read a block at a
// time; take sees each record only during the call.
void ReadActiveRecords(TDataCursor& cursor, const std::function<void(const uint8_t*)>& take);

// The operands of the top-level AND chain.
void SplitConjuncts(TExpToken* tree, std::vector<TExpToken*>& conjuncts);

// A live result: every WHERE condition becomes a filter of the driver's cursor.
void ApplyLiveWhere(TDataQuery& query, TQuerySource& driver, TExpToken* where);

// The walk over combined rows. Tables come in FROM order; a JOIN clause's
// condition restricts its table; a LEFT OUTER JOIN null-extends its table
// when no record matches; a RIGHT OUTER JOIN puts its table first and
// null-extends everything before it. WHERE conditions are checked as soon as
// their tables are in the row, single-table ones before the walk, except
// those on tables an outer join can null-extend, which are checked on the
// complete row.
class TRowWalker {
public:
    // Classifies the conditions; no record is read yet.
    TRowWalker(TDataQuery& query, TExpToken* where);
    // Puts each single-table condition that an index of its table serves on
    // that table's cursor as a filter, so that only its records are read;
    // the others stay conditions checked record by record. Writes the WHERE
    // section of the plan.
    void ApplyWhereFilters();
    // One table whose every condition became a filter of its cursor: the
    // cursor's record count is the number of rows (after ApplyWhereFilters).
    bool CountedByFilters() const {
        return FAllFiltered && !FNoRows && FSteps.size() == 1 && FFinalConditions.empty() && FSteps[0].Conditions.empty();
    }
    // The Join Ordering and Join Execution sections of the plan (after
    // BuildCandidates, which may reorder inner joins).
    void WriteJoinPlan();
    // Takes each table's candidate records from its rows, read here unless
    // they were loaded before (LoadSourceRows) or the table is sought through
    // an index during the walk.
    void BuildCandidates();
    ~TRowWalker();
    // Emits each combined row (every source's Record set); emit returns false
    // to stop. False when the walk was stopped.
    bool Walk(const std::function<bool()>& emit);
    // The source that drives the walk (its records are visited in order).
    TQuerySource* Driver() const { return FSteps.empty() ? nullptr : FSteps[0].Table; }
    bool Joined() const { return FSteps.size() > 1; }
    // False when the abort-progress callback stopped the walk.
    bool Completed() const { return !FAborted; }

private:
    struct TStep {
        TQuerySource* Table = nullptr;
        std::vector<TExpToken*> Conditions;  // checked once this table's record is in the row
        std::vector<size_t> GroupsStarting;  // outer groups opening at this step
        std::vector<size_t> GroupsEnding;    // innermost first
        std::vector<const std::vector<uint8_t>*> Candidates;
        // An equality between a field of this table and one of an earlier
        // table narrows the candidates to those with the same field bytes.
        uint16_t HashField = 0;
        TQuerySource* ProbeTable = nullptr;
        uint16_t ProbeField = 0;
        std::unordered_map<std::string, std::vector<const std::vector<uint8_t>*>> Buckets;
        // The number of candidates, known before a table's rows are read.
        size_t CandidateCount = 0;
        // A table without conditions of its own whose hash field leads one of
        // its indexes is not read whole: each row of the earlier tables seeks
        // its matches through that index (SeekIndex + 1; 0 when not sought).
        uint16_t SeekIndex = 0;
        std::vector<std::vector<uint8_t>> Sought;
        // Read from its cursor for this walk alone (with these filters): as
        // the first step of the walk such a table is not kept whole but read
        // again record by record as the walk goes.
        bool ReadForWalk = false;
        std::vector<TExpToken*> ReadFilters;
        bool Streamed = false;
    };
    bool WalkStreamed(TStep& step);
    bool ChooseSeek(size_t step);
    void RestoreSoughtIndexes() noexcept;
    std::vector<std::pair<TDataCursor*, uint8_t>> FSoughtIndexes;  // cursor and its index before the walk
    void ChooseHashJoin(size_t step);
    void ReorderJoins();
    std::string JoinText() const;
    struct TOuterGroup {
        size_t Start = 0, End = 0;
        TExpToken* Condition = nullptr;
        bool Matched = false;
    };
    bool WalkFrom(size_t step);
    bool AfterStep(size_t step, size_t groupIndex);
    bool Finish();
    void NullExtend(const TOuterGroup& group);

    TDataQuery& FQuery;
    int32_t FLocaleID;
    std::vector<TStep> FSteps;
    std::vector<TOuterGroup> FGroups;
    std::vector<TExpToken*> FFinalConditions;
    std::vector<TQuerySource*> FFinalTargets;  // the outer join's target a final condition reads, or nullptr
    std::vector<std::vector<TExpToken*>> FPreFilters;
    bool FNoRows = false;
    bool FAborted = false;
    bool FAllFiltered = true;
    bool FReorderTried = false, FReordered = false;
    std::string FDeclaredJoinText;
    int32_t FVisited = 0;
    int32_t FLastReported = 0;  // the first report is a step on from nothing done
    void ReportProgress(bool end);
    const std::function<bool()>* FEmit = nullptr;
};

}  // namespace quarry::sqlexec
