#pragma once
// The cache cursor of a maintenance pass that reads a table's data file front
// to back (an index build, a rewrite, a check) while it holds the table
// exclusively or under its read lock: a miss reads the data file cache's whole
// read-ahead window in one call instead of one record, never past the last
// record the pass reads (a check of a file cut short reads only what is
// there). It runs no change detection of its own; the caller's lock keeps the
// file still.
#include <algorithm>

#include "engine/core/files/CacheCursor.h"

namespace quarry {

class TPhysicalSweep final : public ICacheCursor {
public:
    explicit TPhysicalSweep(int32_t lastRecord) : FLast(lastRecord) {}
    // The record the pass reads next.
    void At(int32_t number) { FNext = number; }
    int32_t GetReadAheadRecordCount(int32_t count, int32_t) override {
        return std::max(1, std::min(count, FLast - FNext + 1));
    }
    int32_t GetReadAheadBlockCount(int32_t) override { return 1; }
    bool InternalReadLockTable() override { return false; }

private:
    int32_t FLast;
    int32_t FNext = 1;
};

}  // namespace quarry
