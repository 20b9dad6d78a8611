/*
 * Implements the archive's file and memory streams. Both keep their own position in FPos: the file
 * stream hands it to ReadAt and WriteAt with each transfer, the memory stream uses it as an index
 * into its vector. Read and Write report a shortfall by their count and advance only by the bytes
 * moved, while seek errors raise EArchiveError.
 */
#include "archive/ArchiveStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/SCExcept.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"

namespace archive {

void TStream::ReadError() { throw EArchiveError("Stream read error"); }

void TStream::WriteError() { throw EArchiveError("Stream write error"); }

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    os::TOpenMode open;
    // fmCreate is compared as a whole value before the mask picks out the two access bits. A mode
    // that matches no branch, such as fmOpenRead, keeps the defaults of TOpenMode.
    if (mode == fmCreate) {
        open.Access = os::TAccess::ReadWrite;
        open.Disposition = os::TDisposition::CreateOrTruncate;
    } else if ((mode & 3) == fmOpenWrite) {
        open.Access = os::TAccess::Write;
    } else if ((mode & 3) == fmOpenReadWrite) {
        open.Access = os::TAccess::ReadWrite;
    }
    FFile = os::FileSystem().OpenFile(fileName, open);
    if (!FFile) {
        std::string what = mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"";
        throw EArchiveError(what + fileName + "\". " + os::OSErrorText(os::GetOSError()));
    }
    // Linux lets a folder be opened for reading, so the kind is checked on the open file.
    os::TFileStat st;
    if (FFile->Stat(st) && st.Kind == os::TFileKind::Folder) {
        FFile.reset();
        throw EArchiveError("Cannot open file \"" + fileName + "\". Is a directory");
    }
}

TFileStream::TFileStream(std::unique_ptr<os::TOSFile> file, const std::string& fileName)
    : FFileName(fileName), FFile(std::move(file)) {
    if (!FFile) throw EArchiveError("Cannot open file \"" + fileName + "\"");
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = FFile->ReadAt(FPos, buffer, count);
    // A failed read looks like the end of the file: 0 bytes, with the position unchanged.
    if (got <= 0) return 0;
    FPos += got;
    return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t done = FFile->WriteAt(FPos, buffer, count);
    if (done <= 0) return 0;
    FPos += done;
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = FPos;
    else if (origin == soEnd) base = Size();
    const int64_t p = base + offset;
    // Only positions before the start are refused, and FPos keeps its old value then. A position
    // past the end is accepted.
    if (p < 0) throw EArchiveError("Stream seek error");
    FPos = p;
    return FPos;
}

int64_t TFileStream::GetSize() {
    const int64_t size = FFile->Size();
    if (size < 0) throw EArchiveError("Stream size error");
    return size;
}

void TFileStream::SetSize(int64_t size) {
    if (!FFile->Truncate(size)) throw EArchiveError("Cannot change the size of \"" + FFileName + "\"");
    // Shrinking pulls the position back to the new end, so the next write continues there and
    // leaves no gap.
    if (FPos > size) FPos = size;
}

bool TFileStream::Flush() { return FFile->Sync(); }

bool TFileStream::SetMode(uint32_t mode) { return FFile->SetMode(mode); }

bool TFileStream::SetModifiedTime(int64_t seconds) { return FFile->SetModifiedTime(seconds); }

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // After a seek past the end avail is negative, and the test of n below turns that into 0 bytes
    // read.
    int64_t avail = static_cast<int64_t>(FData.size()) - FPos;
    int64_t n = count < avail ? count : avail;
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end fills the gap with zeros: with 4 bytes held and the position at 6,
    // writing 2 bytes makes 8, of which bytes 4 and 5 are zero.
    if (FPos + count > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(FPos + count));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : static_cast<int64_t>(FData.size());
    int64_t p = base + offset;
    if (p < 0) throw EArchiveError("Stream seek error");
    FPos = p;
    return FPos;
}

void TMemoryStream::SetSize(int64_t size) {
    FData.resize(static_cast<size_t>(size));
    if (FPos > size) FPos = size;
}

}  // namespace archive
