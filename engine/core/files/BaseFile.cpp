/*
 * Keeps one logical file size and a position per handle, and moves no data itself: Read and Write
 * work out byte counts and advance positions without touching the caller's buffer. Open and Close
 * add and remove handle records, and the use count follows them. Range locks go to a separate list
 * under their own section, independent of handles.
 */
#include "engine/core/files/BaseFile.h"

#include <algorithm>

#include "engine/core/engine/DataEngine.h"

namespace quarry {

namespace {
constexpr size_t InitialHandleCapacity = 64;
}  // namespace

TBaseFile::TBaseFile(TDataEngine* owner, const std::string& fileName)
    : FDataEngine(owner), FFileName(fileName) {
    FHandlesList.reserve(InitialHandleCapacity);
}

TBaseFile::~TBaseFile() = default;

// The pointer goes into the vector, so it is good only until an Open or Close changes the list;
// that is why the caller must keep the section.
TFileHandleRecord* TBaseFile::FindHandle(int32_t fileHandle) {
    for (auto& record : FHandlesList)
        if (record.Handle == fileHandle) return &record;
    return nullptr;
}

int32_t TBaseFile::NegatedOSError() {
    // Without an engine there is nothing to supply a code, so a fixed negative one still marks the
    // failure.
    return FDataEngine ? -int32_t(FDataEngine->OSError()) : -11047;
}

int64_t TBaseFile::GetFileSize() { return FFileSize; }

int32_t TBaseFile::Open() {
    os::TSectionGuard guard(FFileSection);
    ++FUseCount;
    FHandlesList.push_back({++FLastHandle, 0});
    return FLastHandle;
}

int32_t TBaseFile::CreateNew() {
    os::TSectionGuard guard(FFileSection);
    // The qualified call bypasses virtual dispatch, so a derived class's Open does not run here.
    // The section is entered a second time, which relies on it being re-entrant.
    int32_t handle = TBaseFile::Open();
    // Other open handles keep their positions; those now beyond the end read 0 bytes.
    FFileSize = 0;
    return handle;
}

void TBaseFile::Close(int32_t fileHandle) {
    os::TSectionGuard guard(FFileSection);
    auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                           [fileHandle](const TFileHandleRecord& r) { return r.Handle == fileHandle; });
    // Leaving before the decrement keeps the use count right when a handle is closed twice.
    if (it == FHandlesList.end()) return;
    FHandlesList.erase(it);
    --FUseCount;
}

int32_t TBaseFile::Rename(const std::string& newName) {
    FFileName = newName;
    return 0;
}

int32_t TBaseFile::Delete() { return 0; }

int32_t TBaseFile::CreateNewOwnName() { return CreateNew(); }

int32_t TBaseFile::CloseAndDelete(int32_t fileHandle) {
    os::TSectionGuard guard(FFileSection);
    // Holding the section across both steps keeps another thread's Open from slipping in between
    // the close and the use count test.
    Close(fileHandle);
    return FUseCount == 0 ? Delete() : 0;
}

bool TBaseFile::Flush(int32_t) { return true; }

int32_t TBaseFile::Read(int32_t fileHandle, void*, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    TFileHandleRecord* record = FindHandle(fileHandle);
    if (!record || numBytes <= 0 || record->Position < 0 || record->Position > FFileSize) return 0;
    // Clips at the end of the file: with size 100 and position 90, a request for 20 bytes returns
    // 10 and leaves the position at 100.
    int64_t n = std::min<int64_t>(numBytes, FFileSize - record->Position);
    record->Position += n;
    return int32_t(n);
}

int32_t TBaseFile::Write(int32_t fileHandle, const void*, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    TFileHandleRecord* record = FindHandle(fileHandle);
    if (!record || numBytes < 0 || record->Position < 0) return 0;
    if (numBytes == 0) {
        FFileSize = record->Position;
        return 0;
    }
    // The size never shrinks here: in a file of 100 bytes, 10 bytes at position 50 leave 100,
    // while 10 at position 120 make it 130.
    FFileSize = std::max(FFileSize, record->Position + numBytes);
    record->Position += numBytes;
    return numBytes;
}

int64_t TBaseFile::Seek(int32_t fileHandle, int32_t origin, int64_t position) {
    os::TSectionGuard guard(FFileSection);
    TFileHandleRecord* record = FindHandle(fileHandle);
    if (!record) return 0;
    switch (origin) {
        // Positions are not range-checked, so one may be negative or past the end; Read and Write
        // test for that themselves.
        case SEEK_ORIGIN_START: record->Position = position; break;
        case SEEK_ORIGIN_CURRENT: record->Position += position; break;
        case SEEK_ORIGIN_END: record->Position = FFileSize + position; break;
        default: break;
    }
    return record->Position;
}

bool TBaseFile::Lock(int64_t offset, int64_t lockLength) {
    os::TSectionGuard guard(FLockSection);
    return FLocksList.Lock(offset, lockLength);
}

bool TBaseFile::Unlock(int64_t offset, int64_t) {
    os::TSectionGuard guard(FLockSection);
    return FLocksList.Unlock(offset);
}

bool TBaseFile::UnlockSpan(int64_t offset, int64_t spanLength) {
    os::TSectionGuard guard(FLockSection);
    return FLocksList.UnlockSpan(offset, spanLength);
}

bool TBaseFile::UnlockPart(int64_t offset, int64_t partLength) { return Unlock(offset, partLength); }

bool TBaseFile::ReadHead(int64_t, int64_t, void*, int32_t) { return false; }

}  // namespace quarry
