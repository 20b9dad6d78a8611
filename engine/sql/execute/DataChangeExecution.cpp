// INSERT, UPDATE and DELETE execution. The statements that change many rows
// run in a transaction of their own over the target table, committed every
// commit interval rows, unless the database is already in a transaction; a
// failure or an abort rolls the own transaction back and is raised again.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/sql/execute/QueryExecution.h"
#include "engine/sql/statement/SqlQueryStatement.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

using namespace sqlexec;

namespace {

// The statement's own transaction and its intermediate commits.
class TChangeTransaction {
public:
    TChangeTransaction(TDataQuery& query, TQuerySource& target) : FQuery(query), FTarget(target) {
        const TSqlStatement& t = query.Tree();
        TDataDirectory& directory = *target.Directory;
        FOwn = !directory.InTransaction();
        FCommitAlways = FOwn || t.FCommitIntervalSet;
        int64_t interval = t.FCommitInterval;
        if (!t.FCommitIntervalSet) {
            const TDataEngine& engine = directory.DataEngine();
            const int32_t recordSize = std::max(1, target.Cursor->RecordSize());
            interval = std::min<int64_t>(int64_t(engine.MaxDataBufferSize()) * 2 / recordSize,
                                         engine.MaxDataBufferCount());
        }
        // An interval below one row (written, or for records larger than the
        // buffers) commits after every row.
        FInterval = std::max<int64_t>(interval, 1);
        if (FOwn) {
            std::vector<std::string> tables{target.Cursor->TableName()};
            directory.StartTransaction(false, &tables);
        }
    }
    ~TChangeTransaction() {
        if (!FOwn || FDone) return;
        try {
            FTarget.Directory->RollbackTransaction();
        } catch (...) {
        }
    }
    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    void RowChanged() {
        ++FCount;
        if (!FOwn) FQuery.SetExecutionResult(FQuery.ExecutionTime(), int32_t(FCount));
        if (FCount % FInterval != 0 || !FCommitAlways) return;
        FTarget.Directory->CommitTransaction(FQuery.Tree().FCommitFlush, false);
        FTarget.Cursor->SynchLastUpdateStamps();
        FQuery.SetExecutionResult(FQuery.ExecutionTime(), int32_t(FCount));
    }
    void Finish() {
        if (FOwn) FTarget.Directory->CommitTransaction(FQuery.Tree().FCommitFlush, true);
        FDone = true;
        FQuery.SetExecutionResult(FQuery.ExecutionTime(), int32_t(FCount));
    }

private:
    TDataQuery& FQuery;
    TQuerySource& FTarget;
    bool FOwn = false, FCommitAlways = false, FDone = false;
    int64_t FInterval = 1;
    int64_t FCount = 0;
};

// The abort-progress reports of an INSERT over its sub-select's rows: the
// percentage of the rows reached, whenever it grew by the progress step, and
// 100 at the end when that was not reported last.
class TInsertProgress {
public:
    TInsertProgress(TDataQuery& query, size_t total) : FHandle(query.QueryStatement()), FTotal(total) {}

    // False when the callback asked to stop before the next row.
    bool NextRow() {
        ++FDone;
        return Report(int32_t(int64_t(FDone) * 100 / int64_t(std::max<size_t>(FTotal, 1))), false);
    }
    bool Finish() { return FLastReported == 100 || Report(100, true); }

private:
    bool Report(int32_t percent, bool end) {
        const int32_t step = std::max<int32_t>(FHandle.ProgressPercent(), 1);
        if (!end && percent - FLastReported < step) return true;
        FLastReported = percent;
        bool abort = false;
        FHandle.DoAbortProgress(uint16_t(percent), abort);
        return !abort;
    }

    TSqlQueryStatement& FHandle;
    size_t FTotal;
    size_t FDone = 0;
    int32_t FLastReported = 0;  // the first report is a step on from nothing done
};

std::string ValueText(const TDataQuery& query, size_t i) {
    const auto& values = query.Tree().FUpdateValues;
    if (i < values.size()) return values[i].FExpressionLiteral;
    const TExpToken* node = query.TargetValues()[i];
    return node ? node->FTokenLiteral : std::string();
}

// Change detection of the statement's cursors on the target table stays off
// while the statement changes it.
class TSameTableDetection {
public:
    TSameTableDetection(TDataQuery& query, TQuerySource& target) {
        for (const auto& source : query.SourceTables()) {
            if (source.get() == &target) continue;
            if (source->Directory != target.Directory ||
                os::CompareNames(source->Cursor->TableName(), target.Cursor->TableName()) != 0)
                continue;
            FCursors.emplace_back(source->Cursor.get(), source->Cursor->NoCursorChangeDetection());
            source->Cursor->SetNoCursorChangeDetection(true);
        }
    }
    ~TSameTableDetection() {
        for (auto& [cursor, value] : FCursors) cursor->SetNoCursorChangeDetection(value);
    }
    TSameTableDetection(const TSameTableDetection&) = delete;
    TSameTableDetection& operator=(const TSameTableDetection&) = delete;

private:
    std::vector<std::pair<TDataCursor*, bool>> FCursors;
};

}  // namespace

bool TDataQuery::ExecuteDataChange() {
    FRowsAffected = 0;
    TQuerySource& target = *MasterSourceTable();
    TDataCursor& cursor = *target.Cursor;
    const char* kind = QueryType() == sqInsert ? " in INSERT statement" : " in UPDATE statement";
    const std::string constantText = QueryType() == sqInsert ? " and constant value " : " and constant value ";
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);

    // Fills the target columns from the value expressions.
    auto fillValues = [&](uint8_t* buffer) {
        for (size_t i = 0; i < FValueNodes.size(); ++i) {
            TExpToken* value = FValueNodes[i];
            Evaluate(value, FLocaleID);
            const TExpToken& column = *FTargetNodes[i];
            if (!PutTokenValue(cursor, column.FFieldNumber, buffer, *value, true))
                ExecuteError("Internal error: type mismatch between column " + column.FFieldName + constantText +
                             ValueText(*this, i) + kind);
        }
    };

    if (QueryType() == sqInsert && FSubQueries.empty()) {
        cursor.InitRecord(record.data());
        try {
            fillValues(record.data());
            cursor.AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
        } catch (...) {
            FreeWrittenBlobs(cursor, record.data());
            throw;
        }
        FreeWrittenBlobs(cursor, record.data());
        FRowsAffected = 1;
        return true;
    }

    if (QueryType() == sqInsert) {
        TDataQuery& select = *FSubQueries[0];
        TChangeTransaction transaction(*this, target);
        auto insertOne = [&] {
            cursor.InitRecord(record.data());
            try {
                fillValues(record.data());
                cursor.AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
            } catch (...) {
                FreeWrittenBlobs(cursor, record.data());
                throw;
            }
            FreeWrittenBlobs(cursor, record.data());
            transaction.RowChanged();
        };
        // An abort stops before the next row; the own transaction then rolls
        // back, while rows inside the caller's transaction or already
        // committed by an interval stay.
        if (select.IsLiveResult()) {
            select.LoadSourceRows();
            TQuerySource& driver = *select.MasterSourceTable();
            std::vector<std::vector<uint8_t>> rows = std::move(driver.Rows);
            driver.Rows.clear();
            driver.RowsLoaded = false;
            TInsertProgress progress(*this, rows.size());
            for (const auto& row : rows) {
                if (!progress.NextRow()) return false;
                std::copy(row.begin(), row.end(), driver.Record.begin());
                insertOne();
            }
            if (!progress.Finish()) return false;
        } else {
            TDataCursor& result = *select.ResultTable();
            select.FResultRecord.assign(size_t(result.RecordSize()), 0);
            std::vector<std::vector<uint8_t>> rows;
            result.SetToBegin();
            while (result.GetNextRecord(select.FResultRecord.data()) == 0)
                if (select.FResultRecord[0] == rsActive) rows.push_back(select.FResultRecord);
            TInsertProgress progress(*this, rows.size());
            for (const auto& row : rows) {
                if (!progress.NextRow()) return false;
                std::copy(row.begin(), row.end(), select.FResultRecord.begin());
                insertOne();
            }
            if (!progress.Finish()) return false;
        }
        transaction.Finish();
        return true;
    }

    // UPDATE and DELETE: the candidate rows first, each with the records of
    // every table in it, then the changes.
    for (auto& source : FSourceTables) source->Cursor->DropAllFilters();
    TRowWalker walker(*this, FTree->FHasWhereExpression ? FTree->FWhereExpression.FExpressionTokens.get() : nullptr);
    walker.ApplyWhereFilters();
    LoadSourceRows();
    walker.BuildCandidates();
    const bool joined = walker.Joined();
    std::vector<std::vector<std::vector<uint8_t>>> candidates;
    std::unordered_set<int32_t> seen;
    const bool walked = walker.Walk([&] {
        const int32_t number = TDataCursor::GetRecordNo(target.Record.data());
        // A record meets the change once, except that a joined UPDATE
        // changes it again for every joined row.
        if ((QueryType() == sqDelete || !joined) && !seen.insert(number).second) return true;
        std::vector<std::vector<uint8_t>> snapshot;
        for (const auto& source : FSourceTables) snapshot.push_back(source->Record);
        candidates.push_back(std::move(snapshot));
        return true;
    });
    // An abort while the candidates are gathered changes nothing.
    if (!walked && !walker.Completed()) return false;
    // The filters chose the candidates; the changes address records directly.
    for (auto& source : FSourceTables) {
        source->Rows.clear();
        source->RowsLoaded = false;
        source->Cursor->DropAllFilters();
    }

    TSameTableDetection detection(*this, target);
    const uint8_t savedIndex = cursor.IndexPos();
    TChangeTransaction transaction(*this, target);
    cursor.SetIndexPos(PhysicalIndexPos);
    {
        rtl::TFinally indexBack{[&] { cursor.SetIndexPos(savedIndex); }};
        for (auto& snapshot : candidates) {
            for (size_t i = 0; i < FSourceTables.size(); ++i)
                std::copy(snapshot[i].begin(), snapshot[i].end(), FSourceTables[i]->Record.begin());
            const int32_t number = TDataCursor::GetRecordNo(snapshot[0].data());
            if (!cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&number))) continue;
            if (cursor.GetCurrentRecord(record.data()) != 0 || TDataCursor::GetRecordNo(record.data()) != number)
                continue;
            if (QueryType() == sqDelete) {
                cursor.DeleteRecord(record.data(), false);
                transaction.RowChanged();
                continue;
            }
            cursor.GetCurrentRecord(record.data(), true);
            try {
                std::copy(record.begin(), record.end(), target.Record.begin());
                fillValues(record.data());
                cursor.ModifyRecord(record.data(), {.UnlockIt = true});
            } catch (...) {
                try {
                    FreeWrittenBlobs(cursor, record.data());
                    cursor.CancelRecord();
                } catch (...) {
                }
                throw;
            }
            FreeWrittenBlobs(cursor, record.data());
            transaction.RowChanged();
        }
    }
    transaction.Finish();
    return true;
}

}  // namespace quarry
