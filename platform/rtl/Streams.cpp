/*
 * Implements byte streams over a memory buffer and over a file handle, with shared helpers built
 * on the virtual Read, Write and Seek. Read and Write may move fewer bytes than asked; ReadBuffer
 * and WriteBuffer turn a shortfall into an exception, and copying goes through them. The memory
 * stream keeps its own position, while the file stream leaves it to the file layer's handle.
 * Loading from or saving to a named file uses a local file stream, whose destructor closes the
 * handle on the way out.
 */
#include "platform/rtl/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/os/Files.h"

namespace rtl {

// Measures by seeking to the end and back, so the position moves for a moment and is then
// restored.
int64_t TStream::GetSize() {
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) ReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) WriteError();
}

void TStream::ReadError() { throw EReadError(); }

void TStream::WriteError() { throw EWriteError(); }

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds 64 KiB at most: 150000 bytes go as 65536, 65536 and 18928. If a chunk
    // fails, the earlier ones are already in the target.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        done += n;
    }
    return done;
}

std::vector<uint8_t> TStream::ReadAll() {
    // A position past the end counts as nothing left instead of giving a negative size.
    const int64_t rest = std::max<int64_t>(0, Size() - Position());
    std::vector<uint8_t> bytes(static_cast<size_t>(rest));
    // Cut to the bytes that really came; a short read is no error here.
    bytes.resize(static_cast<size_t>(Read(bytes.data(), rest)));
    return bytes;
}

// --- memory stream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPosition >= GetSize()) return 0;
    const int64_t n = std::min(count, GetSize() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = FPosition + count;
    // The resize fills a gap with zeros: with 4 bytes held and position 10, writing 2 makes the
    // size 12 and bytes 4 to 9 zero.
    if (end > GetSize()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = FPosition;
    else if (origin == TSeekOrigin::soEnd) base = GetSize();
    const int64_t target = base + offset;
    // A target before the start leaves the position alone, and the caller sees the old one
    // returned. Past the end is allowed.
    if (target >= 0) FPosition = target;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    // The old content is replaced before the read, so it is gone even if ReadBuffer throws.
    FData.resize(static_cast<size_t>(size));
    source.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(FData.data(), GetSize()); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// --- file stream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    // Tested on the whole value before the masks below: the low byte of fmCreate is zero and would
    // pass for fmOpenRead. It must therefore be given alone, without share bits.
    if (mode == fmCreate) {
        FHandle = os::PhysicalCreateFile(fileName, false, false);
        if (FHandle == os::INVALID_FILE_HANDLE) throw EFCreateError::ForFile(fileName);
        return;
    }
    const uint32_t access = mode & 0x0F;
    const uint32_t share = mode & 0xF0;
    const bool readOnly = access == fmOpenRead;
    // The file layer takes one exclusive flag, so these three modes act alike; fmShareCompat and
    // fmShareDenyNone open shared.
    const bool exclusive = share == fmShareExclusive || share == fmShareDenyWrite || share == fmShareDenyRead;
    FHandle = os::PhysicalOpenFile(fileName, readOnly, exclusive, false, false);
    if (FHandle == os::INVALID_FILE_HANDLE) throw EFOpenError::ForFile(fileName);
}

TFileStream::~TFileStream() {
    if (FHandle != os::INVALID_FILE_HANDLE) os::PhysicalCloseFile(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // The file layer counts in 32 bits, so large requests go in pieces of at most 1 GiB. The
        // loop goes on after a short piece and stops at zero or a negative result, so end of file
        // and failure both show as a smaller count.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
        const int32_t n = os::PhysicalReadFile(FHandle, p + done, chunk);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
        const int32_t n = os::PhysicalWriteFile(FHandle, p + done, chunk);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int32_t o = origin == TSeekOrigin::soBeginning ? os::SEEK_FROM_START
                      : origin == TSeekOrigin::soCurrent ? os::SEEK_FROM_CURRENT
                                                         : os::SEEK_FROM_END;
    const int64_t result = os::PhysicalSeekFile(FHandle, o, offset);
    // After a failed seek the caller gets the current position, as with the memory stream, not the
    // error value.
    return result < 0 ? os::PhysicalSeekFile(FHandle, os::SEEK_FROM_CURRENT, 0) : result;
}

void TFileStream::SetSize(int64_t newSize) {
    const int64_t position = Position();
    // The truncate call takes no size and cuts at the handle's position, so the seek must come
    // first. Afterwards the old position returns, pulled back to the new end if needed.
    Seek(newSize, TSeekOrigin::soBeginning);
    if (!os::PhysicalTruncateFile(FHandle)) throw EStreamError("Stream write error");
    Seek(std::min(position, newSize), TSeekOrigin::soBeginning);
}

}  // namespace rtl
