/*
 * Keeps byte strings in one process-wide handle table, so that a 32-bit number can stand for them
 * until it is removed. The static calls share the table's mutex, because THandleObjects does no
 * locking of its own. TParameterBlobCopies sits on top and remembers the handles it added, to
 * remove them together.
 */
#include "engine/core/engine/ParameterBlobs.h"

#include <memory>
#include <mutex>

#include "engine/core/engine/HandleObjects.h"

namespace quarry {

namespace {

struct TBlobCopy : THandleObject {
    explicit TBlobCopy(std::string bytes) : Bytes(std::move(bytes)) {}
    std::string Bytes;
};

struct TBlobTable {
    std::mutex Lock;
    THandleObjects Copies{TParameterBlobs::MaxCopies, false};
};

TBlobTable& Table() {
    static TBlobTable table;
    return table;
}

}  // namespace

uint32_t TParameterBlobs::Add(std::string bytes) {
    auto copy = std::make_unique<TBlobCopy>(std::move(bytes));
    TBlobTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    // AddObject throws on a full table before it stores the pointer, so copy must still own the
    // object here; it lets go only once the table has it.
    const int32_t handle = table.Copies.AddObject(copy.get());
    copy.release();
    return uint32_t(handle);
}

bool TParameterBlobs::Read(uint32_t handle, int32_t length, uint8_t* out) {
    TBlobTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    if (handle == NoHandle || handle > uint32_t(MaxCopies)) return false;
    const auto* copy = static_cast<const TBlobCopy*>(table.Copies.FindObject(int32_t(handle)));
    // The length must match exactly: a 5-byte copy read with length 4 fails and leaves out
    // untouched. Negative lengths are refused before the cast to size_t would turn them into huge
    // ones.
    if (!copy || length < 0 || copy->Bytes.size() != size_t(length)) return false;
    if (length > 0) std::memcpy(out, copy->Bytes.data(), size_t(length));
    return true;
}

int32_t TParameterBlobs::Length(uint32_t handle) {
    TBlobTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    if (handle == NoHandle || handle > uint32_t(MaxCopies)) return -1;
    const auto* copy = static_cast<const TBlobCopy*>(table.Copies.FindObject(int32_t(handle)));
    return copy ? int32_t(copy->Bytes.size()) : -1;
}

void TParameterBlobs::Remove(uint32_t handle) {
    TBlobTable& table = Table();
    // Declared outside the locked block, so the bytes are freed after the mutex is released.
    std::unique_ptr<THandleObject> copy;
    {
        std::lock_guard<std::mutex> guard(table.Lock);
        if (handle == NoHandle || handle > uint32_t(MaxCopies)) return;
        THandleObject* object = table.Copies.FindObject(int32_t(handle));
        if (!object) return;
        table.Copies.RemoveObject(object);
        copy.reset(object);
    }
}

int32_t TParameterBlobs::Count() {
    TBlobTable& table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    int32_t count = 0, handle = 0;
    THandleObject* object = nullptr;
    while (table.Copies.NextObject(handle, object)) ++count;
    return count;
}

TParameterBlobCopies& TParameterBlobCopies::operator=(TParameterBlobCopies&& other) noexcept {
    if (this != &other) {
        // The handles held so far are removed first; overwriting the list would leave their copies
        // in the table.
        Clear();
        FHandles = std::move(other.FHandles);
        other.FHandles.clear();
    }
    return *this;
}

uint32_t TParameterBlobCopies::Add(std::string bytes) {
    // Making room first means push_back cannot fail after the table has taken the copy, which
    // would lose its handle.
    FHandles.reserve(FHandles.size() + 1);
    const uint32_t handle = TParameterBlobs::Add(std::move(bytes));
    FHandles.push_back(handle);
    return handle;
}

void TParameterBlobCopies::Clear() {
    for (uint32_t handle : FHandles) TParameterBlobs::Remove(handle);
    FHandles.clear();
}

}  // namespace quarry
