#pragma once
// A table of objects numbered by handle (1 .. maximum size), for databases,
// cursors, filters, BLOB buffers and server sessions. Handles are given lowest
// first and reused; the slots grow in steps of maximum size / 16.
//
// Ownership: an object added to the table belongs to it until ClearObject or
// RemoveObject hands it back; FreeObjects and the destructor delete what the
// table still holds. An object knows its own handle (0 while in no table).
//
// Threads: the table is not thread-safe; its owner locks around it. The
// exception are the per-object lock words of a lockable table, which any thread
// may take and release through LockObject and UnlockObject at any time: they
// are allocated once for every handle and never move.
//
// Failures: AddObject throws std::runtime_error when the table is full or the
// new object's lock cannot be taken; everything else reports by its result, and
// an invalid handle changes nothing.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/tables/DataBitmap.h"

namespace quarry {

class THandleObject {
public:
    THandleObject() = default;
    virtual ~THandleObject() = default;
    THandleObject(const THandleObject&) = delete;
    THandleObject& operator=(const THandleObject&) = delete;

    int32_t Handle() const { return FHandle; }
    void SetHandle(int32_t value) { FHandle = value; }

protected:
    int32_t FHandle = 0;
};

class THandleObjects {
public:
    THandleObjects(int32_t maximumSize, bool objectsAreLockable);
    ~THandleObjects();
    THandleObjects(const THandleObjects&) = delete;
    THandleObjects& operator=(const THandleObjects&) = delete;

    // Gives value the lowest free handle and takes ownership of it; with
    // acquireLock (lockable tables) also takes its lock word, one try, no wait.
    // Returns the handle. When the lock cannot be taken the object stays in the
    // table (which owns it) and the error is thrown.
    int32_t AddObject(THandleObject* value, bool acquireLock = false);
    // Stores value under its own (valid) handle, freeing nothing.
    void SetObject(THandleObject* value);
    // Empties value's slot without freeing it (ownership goes back to the caller).
    void ClearObject(THandleObject* value);
    // Empties value's slot (ownership goes back to the caller) and sets its
    // handle to 0; true when the handle was in use. With releaseLock also
    // releases its lock word (lockable tables, not while freeing).
    bool RemoveObject(THandleObject* value, bool releaseLock = false);

    bool ObjectExists(int32_t handle) const;
    THandleObject* FindObject(int32_t handle) const;  // nullptr when invalid or free
    // The next used handle above handle and its object (start with 0); false
    // and nullptr at the end.
    bool NextObject(int32_t& handle, THandleObject*& object) const;

    // The lock word of a handle: exclusive, with waitCount tries and waitTime
    // ms sleeps. False when not lockable or the handle is invalid.
    bool LockObject(int32_t handle, uint32_t waitCount, uint32_t waitTime);
    // Releases a lock word taken by LockObject; false when not lockable, for
    // an invalid handle, or a word not held exclusively.
    bool UnlockObject(int32_t handle);

    void ClearObjects();  // ClearObject on every used handle, ascending
    void FreeObjects();   // clears and deletes every object, ascending

    int32_t NumObjects() const;  // one more than the highest handle stored
    int32_t MaximumSize() const { return FHandles.BitCount(); }
    int32_t ObjectCapacity() const { return static_cast<int32_t>(FObjects.size()); }

private:
    bool IsValid(int32_t handle) const { return handle >= 1 && handle <= FHandles.BitCount(); }
    void EnsureSlot(int32_t handle);
    void RaiseNumObjects(int32_t handle);

    TDataBitmap FHandles;
    bool FLockableObjects;
    bool FFreeing = false;
    std::vector<THandleObject*> FObjects;       // indexed by handle; slot 0 unused
    std::unique_ptr<int32_t[]> FObjectLocks;    // maximum size + 1 words when lockable
    alignas(4) int32_t FNumObjects = 0;
    int32_t FObjectExpandCount;
};

}  // namespace quarry
