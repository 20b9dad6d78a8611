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

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    os::TOpenMode open;
    if (mode == fmCreate) {
        open.Access = os::TAccess::ReadWrite;
        open.Disposition = os::TDisposition::CreateOrTruncate;
    } else if ((mode & 3) == fmOpenWrite) {
        open.Access = os::TAccess::Write;
    } else if ((mode & 3) == fmOpenReadWrite) {
        open.Access = os::TAccess::ReadWrite;
    }
    file_ = os::FileSystem().OpenFile(fileName, open);
    if (!file_) {
        std::string what = mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"";
        throw EArchiveError(what + fileName + "\". " + os::OSErrorText(os::GetOSError()));
    }
    os::TFileStat st;
    if (file_->Stat(st) && st.Kind == os::TFileKind::Folder) {
        file_.reset();
        throw EArchiveError("Cannot open file \"" + fileName + "\". Is a directory");
    }
}

TFileStream::TFileStream(std::unique_ptr<os::TOSFile> file, const std::string& fileName)
    : fileName_(fileName), file_(std::move(file)) {
    if (!file_) throw EArchiveError("Cannot open file \"" + fileName + "\"");
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = file_->ReadAt(pos_, buffer, count);
    if (got <= 0) return 0;
    pos_ += got;
    return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t done = file_->WriteAt(pos_, buffer, count);
    if (done <= 0) return 0;
    pos_ += done;
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = pos_;
    else if (origin == soEnd) base = Size();
    const int64_t p = base + offset;
    if (p < 0) throw EArchiveError("Stream seek error");
    pos_ = p;
    return pos_;
}

int64_t TFileStream::GetSize() {
    const int64_t size = file_->Size();
    if (size < 0) throw EArchiveError("Stream size error");
    return size;
}

void TFileStream::SetSize(int64_t size) {
    if (!file_->Truncate(size)) throw EArchiveError("Cannot change the size of \"" + fileName_ + "\"");
    if (pos_ > size) pos_ = size;
}

bool TFileStream::Flush() { return file_->Sync(); }

bool TFileStream::SetMode(uint32_t mode) { return file_->SetMode(mode); }

bool TFileStream::SetModifiedTime(int64_t seconds) { return file_->SetModifiedTime(seconds); }

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
    int64_t n = count < avail ? count : avail;
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (pos_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
    int64_t p = base + offset;
    if (p < 0) throw EArchiveError("Stream seek error");
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(size));
    if (pos_ > size) pos_ = size;
}

}  // namespace archive
