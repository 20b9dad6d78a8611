/*
 * A bitmap records which handles are in use, and a vector indexed by handle holds the object
 * pointers. Adding takes a clear bit and grows the vector on demand; removing clears bit and slot
 * but shrinks nothing. The lock words live in a separate array sized once from the bitmap, so
 * growing the vector never moves a word another thread is using.
 */
#include "engine/core/engine/HandleObjects.h"

#include "engine/core/files/LockWords.h"
#include "platform/os/Sync.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"

#include <string>

namespace quarry {

// The growth step is at least 1, or the loop in EnsureSlot would not end: a maximum of 65536 gives
// 4096, while 10 gives 10 / 16 = 0 and so 1.
THandleObjects::THandleObjects(int32_t maximumSize, bool objectsAreLockable)
    : FLockableObjects(objectsAreLockable), FObjectExpandCount(maximumSize / 16 > 0 ? maximumSize / 16 : 1) {
    FHandles.SetBitCount(maximumSize);
    if (FLockableObjects) {
        // Handles start at 1 and index the array directly, hence one extra word; the trailing ()
        // sets every word to zero.
        FObjectLocks.reset(new int32_t[static_cast<size_t>(FHandles.BitCount()) + 1]());
    }
}

THandleObjects::~THandleObjects() { FreeObjects(); }

void THandleObjects::EnsureSlot(int32_t handle) {
    if (handle < static_cast<int32_t>(FObjects.size())) return;
    // Grows by whole steps until handle is a valid index: with a step of 4096, handle 4095 fits in
    // 4096 slots and handle 4096 needs 8192.
    size_t capacity = FObjects.size();
    while (static_cast<int32_t>(capacity) <= handle) capacity += static_cast<size_t>(FObjectExpandCount);
    FObjects.resize(capacity, nullptr);
}

int32_t THandleObjects::AddObject(THandleObject* value, bool acquireLock) {
    int32_t handle = 0;
    if (!FHandles.NextBitClear(handle)) {
        throw rtl::Exception("Handle objects container capacity (" + std::to_string(FHandles.BitCount()) +
                                 ") exceeded");
    }
    EnsureSlot(handle);
    FHandles.SetBit(handle);
    if (FObjects[handle] != nullptr && FObjects[handle] != value) delete FObjects[handle];
    FObjects[handle] = value;
    value->SetHandle(handle);
    RaiseNumObjects(handle);
    if (acquireLock && FLockableObjects && !AcquireExclusiveLock(FObjectLocks[handle], 1, 0)) {
        throw rtl::Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
    }
    return handle;
}

// The mark only rises: storing handle 5 makes it 6, and removing that object later leaves it at 6.
void THandleObjects::RaiseNumObjects(int32_t handle) {
    // Read by UnlockObject on any thread, hence the atomic store.
    if (handle >= FNumObjects) os::AtomicStore(FNumObjects, handle + 1);
}

int32_t THandleObjects::NumObjects() const { return os::AtomicLoad(FNumObjects); }

void THandleObjects::SetObject(THandleObject* value) {
    const int32_t handle = value->Handle();
    if (!IsValid(handle)) return;
    EnsureSlot(handle);
    FHandles.SetBit(handle);
    FObjects[handle] = value;
    RaiseNumObjects(handle);
}

// The object keeps its handle number, unlike after RemoveObject, so SetObject can put it back in
// the same slot.
void THandleObjects::ClearObject(THandleObject* value) {
    const int32_t handle = value->Handle();
    if (!IsValid(handle)) return;
    FHandles.ClearBit(handle);
    if (handle < static_cast<int32_t>(FObjects.size())) FObjects[handle] = nullptr;
}

bool THandleObjects::RemoveObject(THandleObject* value, bool releaseLock) {
    const int32_t handle = value->Handle();
    if (handle == 0) return false;
    bool result = false;
    if (IsValid(handle)) {
        result = FHandles.BitSet(handle);
        if (result) {
            FHandles.ClearBit(handle);
            if (handle < static_cast<int32_t>(FObjects.size())) FObjects[handle] = nullptr;
            if (releaseLock && FLockableObjects && !FFreeing) ReleaseExclusiveLock(FObjectLocks[handle]);
        }
    }
    // Also reached when the handle was invalid or already free, so the object ends with handle 0
    // whatever the result.
    value->SetHandle(0);
    return result;
}

bool THandleObjects::ObjectExists(int32_t handle) const { return IsValid(handle) && FHandles.BitSet(handle); }

THandleObject* THandleObjects::FindObject(int32_t handle) const {
    // The bitmap covers every handle from the start but the vector grows on demand, so a valid
    // handle can still lie past its end.
    if (!ObjectExists(handle) || handle >= static_cast<int32_t>(FObjects.size())) return nullptr;
    return FObjects[handle];
}

bool THandleObjects::NextObject(int32_t& handle, THandleObject*& object) const {
    if (FHandles.NextBitSet(handle)) {
        object = FindObject(handle);
        return true;
    }
    object = nullptr;
    return false;
}

bool THandleObjects::LockObject(int32_t handle, uint32_t waitCount, uint32_t waitTime) {
    if (!FLockableObjects || !IsValid(handle)) return false;
    return AcquireExclusiveLock(FObjectLocks[handle], waitCount, waitTime);
}

bool THandleObjects::UnlockObject(int32_t handle) {
    if (!FLockableObjects || !IsValid(handle)) return false;
    return ReleaseExclusiveLock(FObjectLocks[handle]);
}

void THandleObjects::ClearObjects() {
    int32_t handle = 0;
    while (FHandles.NextBitSet(handle)) {
        if (THandleObject* object = FindObject(handle)) {
            ClearObject(object);
        } else {
            FHandles.ClearBit(handle);
        }
    }
}

void THandleObjects::FreeObjects() {
    FFreeing = true;
    rtl::TFinally freeing{[this]() noexcept { FFreeing = false; }};
    int32_t handle = 0;
    while (FHandles.NextBitSet(handle)) {
        THandleObject* object = FindObject(handle);
        if (object != nullptr) {
            // Bit and slot are cleared before the delete, so a destructor that looks up its own
            // handle finds nothing and a RemoveObject call from it returns false.
            ClearObject(object);
            delete object;
        } else {
            FHandles.ClearBit(handle);
        }
    }
}

}  // namespace quarry
