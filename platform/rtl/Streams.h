#pragma once
// Byte streams: a position and a size, reads and writes at the position.
// Seek from the end with a positive offset may pass the end; a later write
// there fills the gap with zero bytes (memory streams) or leaves a hole (file
// streams). ReadBuffer raises EReadError "Stream read error" when fewer bytes
// come back, WriteBuffer EWriteError "Stream write error" (a derived family
// may raise its own error through ReadError/WriteError).
// Threads: one thread per stream object.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// "Stream write error".
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;
    // Bytes read or written (fewer at the end or on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Size() { return GetSize(); }
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position (0: the whole source from its
    // start); returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
    // The rest of the stream from the position.
    std::vector<uint8_t> ReadAll();

protected:
    // What ReadBuffer and WriteBuffer raise when fewer bytes move: EReadError
    // and EWriteError; a family of streams may raise its own error instead.
    [[noreturn]] virtual void ReadError();
    [[noreturn]] virtual void WriteError();
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    const uint8_t* Memory() const { return FData.data(); }
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }

    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target);
    // EFOpenError / EFCreateError when the file cannot be opened or made.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// File open modes: one access mode, optionally or-ed with one share mode.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream on a file by name (UTF-8 or ANSI names as the file layer takes
// them). fmCreate makes or empties the file with no sharing; the other modes
// open an existing file: fmShareExclusive and fmShareDenyWrite refuse other
// writers by holding the file exclusively, the others share it.
// EFOpenError "Cannot open file "%s"" / EFCreateError "Cannot create file "%s"".
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int32_t FHandle = -1;
};

}  // namespace rtl
