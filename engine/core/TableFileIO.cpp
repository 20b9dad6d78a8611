/*
 * Moves blocks of bytes to or from a given file position while holding the file's lock from the
 * seek to the end of the transfer. The guard unlocks in its destructor, so an error raised by the
 * seek or the transfer also releases the lock.
 */
#include "engine/core/TableFileIO.h"

#include "engine/core/BaseFile.h"

namespace quarry {

namespace {
class TFileSectionGuard {
public:
    explicit TFileSectionGuard(TEngineFile& file) : FFile(file) { FFile.LockFile(); }
    ~TFileSectionGuard() { FFile.UnlockFile(); }
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TEngineFile& FFile;
};
}  // namespace

void ReadAt(TEngineFile& file, int64_t position, void* buffer, int32_t numBytes) {
    TFileSectionGuard guard(file);
    file.Seek(position, SEEK_ORIGIN_START);
    file.Read(buffer, numBytes);
}

void WriteAt(TEngineFile& file, int64_t position, const void* buffer, int32_t numBytes) {
    TFileSectionGuard guard(file);
    file.Seek(position, SEEK_ORIGIN_START);
    file.Write(buffer, numBytes);
}

void TruncateAt(TEngineFile& file, int64_t position) { WriteAt(file, position, nullptr, 0); }

}  // namespace quarry
