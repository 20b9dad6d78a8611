#pragma once
// TMemoryFile: a file of the in-memory database. Its bytes live in chunks of
// exactly 65,536 bytes (byte P in chunk P / 65,536 at P % 65,536), so a growing
// file is never copied as a whole; the object keeps them while it exists, open
// or not (the registry frees it when the file is deleted). Chunks a file gives
// back wait, a bounded number of them, for the next file of the process.
//
// Bytes a growth adds and no write fills read as zero, as on disk: the growth
// zeroes them (a truncation leaves the cut bytes; nothing reads past the size,
// and growing again zeroes them), so a chunk is never zeroed as a whole.
// Contracts and threads as TBaseFile.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/files/BaseFile.h"

namespace quarry {

class TMemoryFile : public TBaseFile {
public:
    static constexpr int32_t ChunkSize = 65536;

    TMemoryFile(TDataEngine* owner, const std::string& fileName);
    ~TMemoryFile() override;

    int32_t CreateNew() override;
    int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes) override;
    int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes) override;

    // Grows the chunks (their bytes undefined until written or zeroed) to hold
    // newSize bytes, rounded up to whole chunks; never gives chunks back, except
    // that newSize <= 0 frees them all.
    void ResizeFileBuffer(int64_t newSize);
    // Bytes held: the chunk count times 65,536.
    int64_t FileBufferSize() const { return int64_t(FFileBuffers.size()) * ChunkSize; }

private:
    void CopyOut(int64_t position, void* buffer, int64_t count) const;
    void CopyIn(int64_t position, const void* buffer, int64_t count);
    void ZeroRange(int64_t from, int64_t to);

    std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
};

}  // namespace quarry
