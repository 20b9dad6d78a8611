#pragma once
// The byte streams the archive reads and writes: the run-time's streams
// (platform/rtl/Streams.h: 64-bit positions, Read and Write that return the
// bytes moved, short at the end of a stream or when a disk is full), with a
// file stream over a file of the file-system layer, a memory stream and a
// stream that discards what it is given. The archive's streams derive from
// archive::TStream, whose ReadBuffer and WriteBuffer throw EArchiveError when
// they cannot move everything, and whose seeks before the start throw it too.
// One thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Streams.h"

namespace os {
class TOSFile;
}

namespace archive {

using rtl::TSeekOrigin;
using enum rtl::TSeekOrigin;

// Open modes, as the archive object names them (the run-time's).
using rtl::fmCreate;
using rtl::fmOpenRead;
using rtl::fmOpenReadWrite;
using rtl::fmOpenWrite;
using rtl::fmShareCompat;
using rtl::fmShareDenyNone;
using rtl::fmShareDenyRead;
using rtl::fmShareDenyWrite;
using rtl::fmShareExclusive;

class TStream : public rtl::TStream {
protected:
    [[noreturn]] void ReadError() override;
    [[noreturn]] void WriteError() override;
};

// A file opened by name. fmCreate creates or empties the file for reading and
// writing; otherwise the access bits decide (the share bits have no meaning on
// Linux and are ignored). Throws EArchiveError when the file cannot be opened.
// Write returns fewer bytes than asked when the file system refuses the rest
// (a full disk, a failing device).
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    // Takes over a file already open (a new temporary file).
    TFileStream(std::unique_ptr<os::TOSFile> file, const std::string& fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    // Flushes the file's data to the disk (fsync); false when the device did
    // not take it.
    bool Flush();
    // Gives the file the permission bits mode, or its last-write time (seconds
    // since 1970); false when it cannot.
    bool SetMode(uint32_t mode);
    bool SetModifiedTime(int64_t seconds);
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    std::unique_ptr<os::TOSFile> FFile;
    int64_t FPos = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;
    std::vector<uint8_t>& Data() { return FData; }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
};

// Stores nothing: Read and Write answer count, Seek answers 0.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t count) override { return count; }
    int64_t Write(const void*, int64_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t GetSize() override { return 0; }
    void SetSize(int64_t) override {}
};

}  // namespace archive
