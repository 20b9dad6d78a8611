#include "engine/core/files/MemoryFile.h"

#include <algorithm>
#include <cstring>

namespace quarry {

namespace {

// Chunks that files of the process gave back, kept (up to 2 MB) for the next
// file. A statement's canned result is a few small files made and freed each
// time: taking their chunks from the heap and giving them back every time
// makes the allocator cut the heap's top and grow it again by system calls,
// costing far more than the statement itself.
class TChunkPool {
public:
    std::unique_ptr<uint8_t[]> Take() {
        {
            os::TSectionGuard guard(FSection);
            if (!FChunks.empty()) {
                std::unique_ptr<uint8_t[]> chunk = std::move(FChunks.back());
                FChunks.pop_back();
                return chunk;
            }
        }
        return std::make_unique_for_overwrite<uint8_t[]>(TMemoryFile::ChunkSize);
    }

    void Give(std::vector<std::unique_ptr<uint8_t[]>>& chunks) {
        os::TSectionGuard guard(FSection);
        for (auto& chunk : chunks)
            if (FChunks.size() < MaxKept) FChunks.push_back(std::move(chunk));
        chunks.clear();
    }

private:
    static constexpr size_t MaxKept = 32;
    os::TCriticalSection FSection;
    std::vector<std::unique_ptr<uint8_t[]>> FChunks;
};

// Reachable for the life of the process: files freed during exit still give
// their chunks back to it.
TChunkPool& ChunkPool() {
    static TChunkPool* const pool = new TChunkPool;
    return *pool;
}

}  // namespace

TMemoryFile::TMemoryFile(TDataEngine* owner, const std::string& fileName) : TBaseFile(owner, fileName) {}

TMemoryFile::~TMemoryFile() { ChunkPool().Give(FFileBuffers); }

void TMemoryFile::ResizeFileBuffer(int64_t newSize) {
    if (newSize <= 0) {
        ChunkPool().Give(FFileBuffers);
        return;
    }
    int64_t chunks = (newSize + ChunkSize - 1) / ChunkSize;
    // Not zeroed here: a file grows into a chunk a few bytes at a time, and
    // each growth zeroes or writes exactly the bytes it adds.
    while (int64_t(FFileBuffers.size()) < chunks) FFileBuffers.push_back(ChunkPool().Take());
}

int32_t TMemoryFile::CreateNew() {
    os::TSectionGuard guard(FFileSection);
    ChunkPool().Give(FFileBuffers);
    return TBaseFile::CreateNew();
}

void TMemoryFile::CopyOut(int64_t position, void* buffer, int64_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t chunk = position / ChunkSize;
        int64_t offset = position % ChunkSize;
        int64_t n = std::min<int64_t>(count, ChunkSize - offset);
        std::memcpy(out, FFileBuffers[size_t(chunk)].get() + offset, size_t(n));
        out += n;
        position += n;
        count -= n;
    }
}

void TMemoryFile::CopyIn(int64_t position, const void* buffer, int64_t count) {
    auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int64_t chunk = position / ChunkSize;
        int64_t offset = position % ChunkSize;
        int64_t n = std::min<int64_t>(count, ChunkSize - offset);
        std::memcpy(FFileBuffers[size_t(chunk)].get() + offset, in, size_t(n));
        in += n;
        position += n;
        count -= n;
    }
}

void TMemoryFile::ZeroRange(int64_t from, int64_t to) {
    to = std::min(to, FileBufferSize());
    while (from < to) {
        int64_t chunk = from / ChunkSize;
        int64_t offset = from % ChunkSize;
        int64_t n = std::min<int64_t>(to - from, ChunkSize - offset);
        std::memset(FFileBuffers[size_t(chunk)].get() + offset, 0, size_t(n));
        from += n;
    }
}

int32_t TMemoryFile::Read(int32_t fileHandle, void* buffer, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    int32_t n = TBaseFile::Read(fileHandle, buffer, numBytes);
    if (n > 0) CopyOut(FindHandle(fileHandle)->Position - n, buffer, n);
    return n;
}

int32_t TMemoryFile::Write(int32_t fileHandle, const void* buffer, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    int64_t oldSize = FFileSize;
    int32_t n = TBaseFile::Write(fileHandle, buffer, numBytes);
    if (numBytes == 0) {
        ResizeFileBuffer(FFileSize);
        if (FFileSize > oldSize) ZeroRange(oldSize, FFileSize);
        return n;
    }
    if (n <= 0) return n;
    const int64_t from = FindHandle(fileHandle)->Position - n;
    if (FFileSize > oldSize) {
        ResizeFileBuffer(FFileSize);
        if (from > oldSize) ZeroRange(oldSize, from);  // the gap a write beyond the end leaves
    }
    CopyIn(from, buffer, n);
    return n;
}

}  // namespace quarry
