/*
 * Serves every handle of a disk file through one operating-system handle, with the base class
 * keeping the handle numbers and FUseCount. Open and the create calls obtain the operating-system
 * handle before the base class registers a caller, and Close gives it up once FUseCount reaches
 * zero. Transfers, seeks and size queries take the file section, while the byte-range lock calls
 * go straight to the operating-system layer without it.
 */
#include "engine/core/files/PhysicalFile.h"

namespace quarry {

TPhysicalFile::TPhysicalFile(TDataEngine* owner, const std::string& fileName) : TBaseFile(owner, fileName) {}

TPhysicalFile::~TPhysicalFile() { ClosePhysical(); }

// Can be called again when nothing is open. Clearing FHeadViewTried along with the view lets
// ReadHead try a new mapping after the next open.
void TPhysicalFile::ClosePhysical() {
    if (FPhysicalHandle > 0) os::PhysicalCloseFile(FPhysicalHandle);
    FPhysicalHandle = 0;
    FHeadView.reset();
    FHeadViewTried = false;
}

os::TFileIdentity TPhysicalFile::HeldIdentity() const {
    if (FPhysicalHandle <= 0) return {};
    return os::PhysicalHandleIdentity(FPhysicalHandle);
}

int32_t TPhysicalFile::Open() {
    os::TSectionGuard guard(FFileSection);
    // Later opens skip this block and share the handle already held, so the flags matter only when
    // the file is physically opened.
    if (FUseCount == 0 || FPhysicalHandle == 0) {
        FMarkedReadOnly = false;
        // The open's own look at the file says whether it carries the
        // read-only mark; a marked file is opened for reading alone.
        bool marked = false;
        os::TFileHandle handle = os::PhysicalOpenFile(FFileName, FReadOnly, FExclusive, FTemporary, FHidden, &marked);
        if (marked) {
            FReadOnly = true;
            FMarkedReadOnly = true;
        }
        // A file that refuses writing gets a second try for reading alone, and FReadOnly changes
        // only if that works. A marked file has FReadOnly set already and is not tried again.
        if (handle < 0 && !FReadOnly) {
            handle = os::PhysicalOpenFile(FFileName, true, FExclusive, FTemporary, FHidden);
            if (handle >= 0) FReadOnly = true;
        }
        if (handle < 0) return NegatedOSError();
        FPhysicalHandle = handle;
    }
    return TBaseFile::Open();
}

int32_t TPhysicalFile::CreateNew() {
    os::TSectionGuard guard(FFileSection);
    // Any handle still held is closed first, or it would be lost when FPhysicalHandle is
    // overwritten.
    ClosePhysical();
    os::TFileHandle handle = os::PhysicalCreateFile(FFileName, FTemporary, FHidden);
    if (handle < 0) return NegatedOSError();
    FPhysicalHandle = handle;
    return TBaseFile::CreateNew();
}

int32_t TPhysicalFile::CreateNewOwnName() {
    os::TSectionGuard guard(FFileSection);
    ClosePhysical();
    os::TFileHandle handle = os::PhysicalCreateOwnFile(FFileName);
    if (handle < 0) return NegatedOSError();
    FPhysicalHandle = handle;
    return TBaseFile::CreateNew();
}

void TPhysicalFile::Close(int32_t fileHandle) {
    os::TSectionGuard guard(FFileSection);
    TBaseFile::Close(fileHandle);
    // Checked after the base class has dropped the handle, so the count no longer includes this
    // caller.
    if (FUseCount == 0) ClosePhysical();
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
    os::TSectionGuard guard(FFileSection);
    // FFileName follows only a rename that succeeded, so after a failure the object still names
    // the file on disk.
    if (!os::PhysicalRenameFile(FFileName, newName)) return NegatedOSError();
    FFileName = newName;
    return 0;
}

int32_t TPhysicalFile::Delete() {
    os::TSectionGuard guard(FFileSection);
    if (!os::PhysicalDeleteFile(FFileName)) return NegatedOSError();
    return 0;
}

int32_t TPhysicalFile::CloseAndDelete(int32_t fileHandle) {
    os::TSectionGuard guard(FFileSection);
    // The delete stands last in the condition, so it runs only for a valid handle that is the sole
    // one on an open file.
    const bool removed = FUseCount == 1 && FindHandle(fileHandle) && FPhysicalHandle > 0 &&
                         os::PhysicalDeleteHeldFile(FPhysicalHandle);
    Close(fileHandle);
    // With other handles left the file stays on disk and the result is still 0.
    if (FUseCount > 0 || removed) return 0;
    return Delete();  // not held alone: the file is proved unshared the long way
}

int32_t TPhysicalFile::Read(int32_t fileHandle, void* buffer, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    if (!FindHandle(fileHandle) || FPhysicalHandle == 0) return -1;
    return os::PhysicalReadFile(FPhysicalHandle, buffer, numBytes);
}

int32_t TPhysicalFile::Write(int32_t fileHandle, const void* buffer, int32_t numBytes) {
    os::TSectionGuard guard(FFileSection);
    if (!FindHandle(fileHandle) || FPhysicalHandle == 0) return -1;
    // A write of zero bytes is a request to truncate, answered with 0 or -1 instead of a byte
    // count.
    if (numBytes == 0) return os::PhysicalTruncateFile(FPhysicalHandle) ? 0 : -1;
    return os::PhysicalWriteFile(FPhysicalHandle, buffer, numBytes);
}

bool TPhysicalFile::Flush(int32_t) {
    os::TSectionGuard guard(FFileSection);
    return FPhysicalHandle != 0 && os::PhysicalFlushFile(FPhysicalHandle);
}

int64_t TPhysicalFile::Seek(int32_t, int32_t origin, int64_t position) {
    os::TSectionGuard guard(FFileSection);
    if (FPhysicalHandle == 0) return -1;
    return os::PhysicalSeekFile(FPhysicalHandle, origin, position);
}

int64_t TPhysicalFile::GetFileSize() {
    os::TSectionGuard guard(FFileSection);
    if (FPhysicalHandle == 0) return 0;
    // The position reached by seeking to the end is the size; a caller must seek again before its
    // next transfer.
    return os::PhysicalSeekFile(FPhysicalHandle, os::SEEK_FROM_END, 0);
}

bool TPhysicalFile::ReadHead(int64_t headLength, int64_t offset, void* buffer, int32_t count) {
    os::TSectionGuard guard(FFileSection);
    if (!FHeadViewTried && FPhysicalHandle > 0) {
        // Set before the attempt, so a mapping that fails is not tried again on each call.
        FHeadViewTried = true;
        FHeadView = os::PhysicalMapFileHead(FPhysicalHandle, headLength);
    }
    return FHeadView && FHeadView->Length() >= headLength && FHeadView->Read(offset, buffer, count);
}

bool TPhysicalFile::Lock(int64_t offset, int64_t lockLength) {
    // The operating-system layer takes the length before the offset, the reverse of this method's
    // order.
    return FPhysicalHandle != 0 && os::PhysicalLockFile(FPhysicalHandle, lockLength, offset);
}

bool TPhysicalFile::Unlock(int64_t offset, int64_t lockLength) {
    return FPhysicalHandle != 0 && os::PhysicalUnlockFile(FPhysicalHandle, lockLength, offset);
}

bool TPhysicalFile::UnlockPart(int64_t offset, int64_t partLength) {
    return FPhysicalHandle != 0 && os::PhysicalUnlockFilePart(FPhysicalHandle, partLength, offset);
}

bool TPhysicalFile::UnlockSpan(int64_t offset, int64_t spanLength) {
    return FPhysicalHandle != 0 && os::PhysicalUnlockFileSpan(FPhysicalHandle, spanLength, offset);
}

}  // namespace quarry
