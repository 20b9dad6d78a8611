/*
 * Stores log records back to back and finds them by position, with no header or index in the
 * files. Append adds to the current file and, once that is full, renames it over the older one and
 * begins a new file. Count and Record treat the older file followed by the current one as a single
 * run. RecordsIn and OpenCurrent take no lock and expect the caller to hold it.
 */
#include "engine/server/ServerLogFile.h"

#include <cstring>

#include "platform/os/FileSystem.h"

namespace quarry::server {

namespace {

constexpr int64_t RecordSize = int64_t(sizeof(TDataLogRecord));

std::unique_ptr<os::TOSFile> Open(const std::string& path, bool create) {
    os::TOpenMode mode;
    mode.Access = create ? os::TAccess::ReadWrite : os::TAccess::Read;
    mode.Disposition = create ? os::TDisposition::CreateOrOpen : os::TDisposition::OpenExisting;
    mode.NoFollow = true;
    mode.Mode = 0600;  // the log names users and addresses
    mode.RandomAccess = true;
    return os::FileSystem().OpenFile(path, mode);
}

}  // namespace

TServerLogFile::TServerLogFile(std::string path, int32_t recordsPerFile)
    : FPath(std::move(path)), FRecordsPerFile(recordsPerFile > 0 ? recordsPerFile : DefaultRecordsPerFile) {
    std::lock_guard<std::mutex> hold(FLock);
    FOlder = Open(FPath + ".1", false);
    OpenCurrent();
}

// Defined here because the header only declares TOSFile, and unique_ptr needs the full type to
// delete it.
TServerLogFile::~TServerLogFile() = default;

void TServerLogFile::OpenCurrent() {
    FCurrent = Open(FPath, true);
    // A record cut by a crash is dropped: the next one starts on a record's boundary.
    if (FCurrent) {
        const int64_t size = FCurrent->Size();
        // With 416-byte records a size of 1000 is cut to 832, which is two whole records.
        if (size > 0 && size % RecordSize != 0) FCurrent->Truncate(size / RecordSize * RecordSize);
    }
}

int64_t TServerLogFile::RecordsIn(os::TOSFile* file) const {
    if (!file) return 0;
    const int64_t size = file->Size();
    return size > 0 ? size / RecordSize : 0;
}

void TServerLogFile::Append(const TDataLogRecord& record) {
    std::lock_guard<std::mutex> hold(FLock);
    if (!FCurrent) OpenCurrent();
    if (!FCurrent) return;
    int64_t count = RecordsIn(FCurrent.get());
    if (count >= FRecordsPerFile) {
        FCurrent.reset();
        FOlder.reset();
        if (!os::FileSystem().Rename(FPath, FPath + ".1", true)) return OpenCurrent();
        FOlder = Open(FPath + ".1", false);
        OpenCurrent();
        if (!FCurrent) return;
        count = RecordsIn(FCurrent.get());
    }
    FCurrent->WriteAt(count * RecordSize, &record, RecordSize);
}

// The count can fall: with 10000 records in each file, the next entry takes it from 20000 to
// 10001, and the numbers of the kept records shift down.
int32_t TServerLogFile::Count() {
    std::lock_guard<std::mutex> hold(FLock);
    return int32_t(RecordsIn(FOlder.get()) + RecordsIn(FCurrent.get()));
}

bool TServerLogFile::Record(int32_t number, TDataLogRecord& record) {
    std::lock_guard<std::mutex> hold(FLock);
    if (number < 1) return false;
    int64_t index = number - 1;
    os::TOSFile* file = FOlder.get();
    const int64_t older = RecordsIn(file);
    // With 10000 older records, number 10001 has index 10000 and becomes index 0 of the current
    // file. A file that is not open counts as 0 records, so the read below never meets a null
    // file.
    if (index >= older) {
        index -= older;
        file = FCurrent.get();
        if (index >= RecordsIn(file)) return false;
    }
    std::memset(&record, 0, sizeof record);
    return file->ReadAt(index * RecordSize, &record, RecordSize) == RecordSize;
}

}  // namespace quarry::server
