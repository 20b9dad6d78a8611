#pragma once
// TPhysicalFile: a file on disk, opened once through the operating-system layer
// and shared by all of its handles. The handle numbers only tell callers apart:
// every handle uses the one operating-system handle and its one position, so a
// caller holds the file section around a seek and the transfer that follows.
//
// The operating-system handle is opened by the first Open (with the flags set at
// that moment) and closed when the last handle closes. Byte-range locks go to
// the operating system, which refuses an overlapping range both to other
// processes and within this one. Failures come back as TBaseFile says: negated
// engine codes from open, create, rename and delete; -1 from a failed transfer.
#include "engine/core/files/BaseFile.h"
#include "platform/os/FileIdentity.h"
#include "platform/os/Files.h"

#include <memory>

namespace quarry {

class TPhysicalFile : public TBaseFile {
public:
    TPhysicalFile(TDataEngine* owner, const std::string& fileName);
    ~TPhysicalFile() override;

    int64_t GetFileSize() override;  // seeks to the end: moves the shared position
    int32_t CreateNew() override;
    int32_t CreateNewOwnName() override;
    int32_t Open() override;
    void Close(int32_t fileHandle) override;
    int32_t Rename(const std::string& newName) override;
    int32_t Delete() override;
    // The last handle's file goes while the file is still held alone, so it
    // is not opened again to prove that nobody else has it open.
    int32_t CloseAndDelete(int32_t fileHandle) override;
    int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes) override;
    int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes) override;
    bool Flush(int32_t fileHandle) override;
    int64_t Seek(int32_t fileHandle, int32_t origin, int64_t position) override;
    bool Lock(int64_t offset, int64_t lockLength) override;
    bool Unlock(int64_t offset, int64_t lockLength) override;
    bool UnlockSpan(int64_t offset, int64_t spanLength) override;
    bool UnlockPart(int64_t offset, int64_t partLength) override;
    // Through a view of the file's head (the operating-system layer's), made at
    // the first call after an open and kept until the file closes; where the
    // layer gives none (a network file system, a test's file system, a file
    // shorter than headLength) every call says false until the next open.
    bool ReadHead(int64_t headLength, int64_t offset, void* buffer, int32_t count) override;

    bool IsPhysicallyOpen() const { return FPhysicalHandle != 0; }
    // What the open file is on disk (Known false while not open).
    os::TFileIdentity HeldIdentity() const;

private:
    void ClosePhysical();

    os::TFileHandle FPhysicalHandle = 0;  // 0 while not open
    std::unique_ptr<os::TFileHeadView> FHeadView;
    bool FHeadViewTried = false;  // since the open
};

}  // namespace quarry
