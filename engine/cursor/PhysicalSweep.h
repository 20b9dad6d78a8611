#pragma once
// The cache cursor of a maintenance pass that reads a table's data file front
// to back (an index build, a rewrite, a check) while it holds the table
// exclusively or under its read lock: each miss reads the whole read-ahead
// window of the data file's cache in one call instead of one record. It runs
// no change detection of its own; the caller's lock keeps the file still.
#include "engine/core/files/CacheCursor.h"

namespace quarry {

class TPhysicalSweep final : public ICacheCursor {
public:
    int32_t GetReadAheadRecordCount(int32_t count, int32_t) override { return count; }
    int32_t GetReadAheadBlockCount(int32_t) override { return 1; }
    bool InternalReadLockTable() override { return false; }
};

}  // namespace quarry
