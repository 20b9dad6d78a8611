#pragma once
// TServerLogFile: a host's store of the server log, for vaultd: every entry
// (one 416-byte record) is appended to <path>; once the file holds
// RecordsPerFile records it becomes <path>.1 (replacing the older one) and a
// new file begins, so at most two files of records are kept. The records are
// numbered from 1, oldest first, across both files: what the administration
// port's log count and log record requests read.
//
// Errors: a write that fails loses its entry (the server goes on); a number
// outside 1..Count gives false. A cut last record (a crash during a write) is
// not counted. Threads: every call takes the store's lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/remote/LogRecord.h"

namespace os {
class TOSFile;
}

namespace quarry::server {

class TServerLogFile {
public:
    static constexpr int32_t DefaultRecordsPerFile = 10000;
    explicit TServerLogFile(std::string path, int32_t recordsPerFile = DefaultRecordsPerFile);
    ~TServerLogFile();

    void Append(const TDataLogRecord& record);
    int32_t Count();
    bool Record(int32_t number, TDataLogRecord& record);

private:
    int64_t RecordsIn(os::TOSFile* file) const;
    void OpenCurrent();

    std::mutex FLock;
    std::string FPath;
    int32_t FRecordsPerFile;
    std::unique_ptr<os::TOSFile> FCurrent, FOlder;
};

}  // namespace quarry::server
