#pragma once
// ICacheCursor: what the buffer cache asks of the cursor on whose behalf it
// reads (the table cursor implements it). The cache passes the cursor it was
// given to GetBuffer; a null cursor means no read-ahead and no change detection.
#include <cstdint>

namespace quarry {

// Directions of travel for read-ahead.
enum : int32_t { READ_DIRECTION_NONE = 0, READ_DIRECTION_FORWARD = 1, READ_DIRECTION_BACKWARD = 2 };

class ICacheCursor {
public:
    // Records the data file's cache may read in one go for this cursor: the run
    // of consecutive physical records the cursor visits next, at most count.
    // direction: READ_DIRECTION_FORWARD or READ_DIRECTION_BACKWARD. Never fails.
    virtual int32_t GetReadAheadRecordCount(int32_t count, int32_t direction) = 0;
    // The smaller of the blocks the BLOB being read still needs and maximum.
    virtual int32_t GetReadAheadBlockCount(int32_t maximum) = 0;
    // Takes the table's read lock (unless the cursor is exclusive or read-only,
    // or the lock is held already) and runs the table's change detection: when
    // the data header's update stamp changed, every buffer of the table's files
    // is dropped and the headers re-read. True when the table changed. The read
    // lock stays held. Raises the table-lock error when the lock cannot be had.
    virtual bool InternalReadLockTable() = 0;

protected:
    ~ICacheCursor() = default;
};

}  // namespace quarry
