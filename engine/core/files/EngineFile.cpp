/*
 * Gives its callers one handle on a base file that the engine's registry may share between several
 * engine files. Opening and creating go through the registry, which answers with a positive handle
 * or a negated error code; CheckResult turns the latter into a raised error before the base file
 * and handle are stored. Reads, writes, seeks and region locks then go straight to that base file,
 * while copies, deletes, renames and existence checks go back to the registry. A null FBaseFile is
 * the sign that nothing is open, and transfers raise on it where seeks, flushes and region locks
 * answer 0 or false.
 */
#include "engine/core/files/EngineFile.h"

#include <algorithm>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"

namespace quarry {

// The engine current at construction is kept for the object's whole life, so that engine must
// outlive it: even the close in the destructor goes through its registry.
TEngineFile::TEngineFile() : FDataEngine(CurrentDataEngine()) {}

TEngineFile::~TEngineFile() {
    try {
        if (FIsOpen) CloseFile();
    } catch (...) {
        // a destructor never throws; the handle is given back all the same
    }
}

// The name comes through the virtual GetProperFileName, so a derived class decides which table
// name the error carries.
void TEngineFile::RaiseFileError(uint16_t code) const {
    TErrorContext context;
    context.TableName = ProperFileName();
    FDataEngine->RaiseError(code, context);
}

// Registry codes come negated: -11010 is raised as 11010. Zero and positive results, handles among
// them, pass.
void TEngineFile::CheckResult(int32_t result) const {
    if (result < 0) RaiseFileError(uint16_t(-result));
}

void TEngineFile::OpenFile() {
    FMarkedReadOnly = false;
    TBaseFile* file = nullptr;
    bool readOnly = FReadOnly, markedReadOnly = false;
    int32_t result = FDataEngine->FileRegistry().OpenFile(FFileName, FInMemory, file, markedReadOnly, readOnly,
                                                          FExclusive, FTemporary, FHidden);
    // A file that is not there is told as such, whatever the open said; asked
    // only after a failure, so an open that works looks the name up once.
    if (result < 0 && !Exists()) RaiseFileError(QUARRY_OSENOENT);
    // Both flags are what the registry reported, not what was asked, and are stored before
    // CheckResult so that they can still be read after a failure raised there.
    FReadOnly = readOnly;
    FMarkedReadOnly = markedReadOnly;
    CheckResult(result);
    FBaseFile = file;
    FHandle = result;
    FIsOpen = true;
}

void TEngineFile::CreateFile() {
    TBaseFile* file = nullptr;
    int32_t result = FDataEngine->FileRegistry().CreateFile(FFileName, FInMemory, file, FTemporary, FHidden, FOwnName);
    CheckResult(result);
    FBaseFile = file;
    FHandle = result;
    FIsOpen = true;
}

// A second call does nothing more, since the handle is already 0.
void TEngineFile::CloseFile() {
    if (FHandle != 0 && FBaseFile) {
        TBaseFile* file = FBaseFile;
        int32_t handle = FHandle;
        // Both fields are cleared before the registry is called, so that a close that raises
        // cannot lead to the same handle being given back twice.
        FBaseFile = nullptr;
        FHandle = 0;
        FDataEngine->FileRegistry().CloseFile(file, FInMemory, handle);
    }
    FIsOpen = false;
}

void TEngineFile::DeleteFile() { CheckResult(FDataEngine->FileRegistry().DeleteFile(FFileName, FInMemory)); }

// The registry refuses a file that is in use, so close it first. The stored name changes only
// after the rename succeeded; after an error the object still names the old file.
void TEngineFile::RenameFile(const std::string& newName) {
    CheckResult(FDataEngine->FileRegistry().RenameFile(FFileName, FInMemory, newName));
    FFileName = newName;
}

void TEngineFile::CopyToFile(const std::string& newName, uint8_t compression, void* clientData,
                             pCopyFileCallback copyFileCallback, uint16_t progressPercent) {
    if (!FBaseFile) RaiseFileError(QUARRY_READERR);
    CheckResult(FDataEngine->FileRegistry().CopyToFile(FBaseFile, FHandle, FInMemory, newName, compression,
                                                       clientData, copyFileCallback, progressPercent));
}

void TEngineFile::CopyFromFile(const std::string& fromName, void* clientData, pCopyFileCallback copyFileCallback,
                               uint16_t progressPercent) {
    if (!FBaseFile) RaiseFileError(QUARRY_WRITEERR);
    CheckResult(FDataEngine->FileRegistry().CopyFromFile(FBaseFile, FHandle, FInMemory, fromName, clientData,
                                                         copyFileCallback, progressPercent));
}

void TEngineFile::CopyTo(TEngineFile& engineFile, uint8_t compression, void* clientData,
                         pCopyFileCallback copyFileCallback, uint16_t progressPercent) {
    if (!FBaseFile) RaiseFileError(QUARRY_READERR);
    // Raised on the other object, so that the error names the file that is not open rather than
    // this one.
    if (!engineFile.FBaseFile) engineFile.RaiseFileError(QUARRY_WRITEERR);
    CheckResult(FDataEngine->FileRegistry().CopyToHandle(FBaseFile, FHandle, engineFile.FBaseFile,
                                                         engineFile.FHandle, compression, clientData,
                                                         copyFileCallback, progressPercent));
}

void TEngineFile::CopyFrom(TEngineFile& engineFile, int64_t totalBytes, void* clientData,
                           pCopyFileCallback copyFileCallback, uint16_t progressPercent) {
    if (!FBaseFile) RaiseFileError(QUARRY_WRITEERR);
    if (!engineFile.FBaseFile) engineFile.RaiseFileError(QUARRY_READERR);
    CheckResult(FDataEngine->FileRegistry().CopyFromHandle(FBaseFile, FHandle, engineFile.FBaseFile,
                                                           engineFile.FHandle, totalBytes, clientData,
                                                           copyFileCallback, progressPercent));
}

void TEngineFile::SkipFrom(TEngineFile& engineFile, int64_t totalBytes) {
    if (!engineFile.FBaseFile) engineFile.RaiseFileError(QUARRY_READERR);
    CheckResult(FDataEngine->FileRegistry().SkipFromHandle(engineFile.FBaseFile, engineFile.FHandle, totalBytes));
}

int32_t TEngineFile::Read(void* buffer, int32_t numBytes, bool ignoreLessBytes) {
    if (!FBaseFile) RaiseFileError(QUARRY_READERR);
    int32_t n = FBaseFile->Read(FHandle, buffer, numBytes);
    // A negative count raises even with ignoreLessBytes. Of 10 bytes asked and 6 read, the caller
    // gets 6 with the flag and error 9217 without it.
    if (n < 0 || (n != numBytes && !ignoreLessBytes)) RaiseFileError(QUARRY_READERR);
    return n;
}

void TEngineFile::ReadString(std::string& buffer, bool ignoreLessBytes) {
    uint8_t length = 0;
    Read(&length, 1, false);
    buffer.assign(length, '\0');
    int32_t n = Read(buffer.data(), length, ignoreLessBytes);
    // Cuts the buffer to what arrived: with a length byte of 5 and 3 bytes read under
    // ignoreLessBytes, the text is 3 long.
    buffer.resize(size_t(std::max(0, n)));
}

int32_t TEngineFile::Write(const void* buffer, int32_t numBytes) {
    if (!FBaseFile) RaiseFileError(QUARRY_WRITEERR);
    int32_t n = FBaseFile->Write(FHandle, buffer, numBytes);
    if (n != numBytes) RaiseFileError(QUARRY_WRITEERR);
    return n;
}

void TEngineFile::WriteString(const std::string& buffer) {
    auto length = uint8_t(std::min<size_t>(255, buffer.size()));
    // The section keeps the length byte and the text next to each other when another user of the
    // same base file writes too. Write can raise, hence the unlock on both ways out.
    LockFile();
    try {
        Write(&length, 1);
        // An empty text must stop at its length byte, because a write of 0 bytes would truncate
        // the file here.
        if (length > 0) Write(buffer.data(), length);
    } catch (...) {
        UnlockFile();
        throw;
    }
    UnlockFile();
}

bool TEngineFile::Flush() { return FBaseFile && FBaseFile->Flush(FHandle); }

// The base file takes the origin before the position, the reverse of this method's order.
int64_t TEngineFile::Seek(int64_t position, int32_t origin) {
    return FBaseFile ? FBaseFile->Seek(FHandle, origin, position) : 0;
}

int64_t TEngineFile::GetPos() { return Seek(0, SEEK_ORIGIN_CURRENT); }

int64_t TEngineFile::GetSize() {
    if (!FBaseFile) return 0;
    // The size is found by moving the handle to the end and back, so the section is held over all
    // three seeks. From position 100 in a file of 4096 bytes it returns 4096 and leaves the
    // position at 100.
    LockFile();
    int64_t position = GetPos();
    int64_t size = Seek(0, SEEK_ORIGIN_END);
    Seek(position, SEEK_ORIGIN_START);
    UnlockFile();
    return size;
}

// Regions are asked of the base file without a handle. False means either that the lock was not
// had or that no file is open.
bool TEngineFile::LockRegion(int64_t offset, int64_t lockLength, bool lockIt) {
    if (!FBaseFile) return false;
    return lockIt ? FBaseFile->Lock(offset, lockLength) : FBaseFile->Unlock(offset, lockLength);
}

bool TEngineFile::UnlockRegionSpan(int64_t offset, int64_t spanLength) {
    return FBaseFile && FBaseFile->UnlockSpan(offset, spanLength);
}

bool TEngineFile::UnlockRegionPart(int64_t offset, int64_t partLength) {
    return FBaseFile && FBaseFile->UnlockPart(offset, partLength);
}

bool TEngineFile::Exists() { return FDataEngine->FileRegistry().FileExists(FFileName, FInMemory, FHidden); }

void TEngineFile::LockFile() {
    if (FBaseFile) FBaseFile->LockFileSection();
}

void TEngineFile::UnlockFile() {
    if (FBaseFile) FBaseFile->UnlockFileSection();
}

}  // namespace quarry
