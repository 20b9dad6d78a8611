#pragma once
// TEngineFile: the file object that every part of the engine uses (table files,
// lock files, backups, the server's configuration). It holds one handle on a
// shared base file from the engine's file registry and turns every failure into
// an engine error (EQuarryEngineError through TDataEngine::RaiseError) whose
// table name is ProperFileName().
//
// Set the name and flags, then OpenFile or CreateFile; the destructor closes an
// open file. Reads and writes go at the handle's position; a caller that needs a
// seek and the transfer that follows to stay together holds LockFile /
// UnlockFile around both (the base file's re-entrant file section).
//
// Errors: OpenFile 11010 when the file does not exist, else the registry's code;
// Read 9217 when fewer bytes came than asked (unless ignoreLessBytes) or no file
// is open; Write 9218 likewise. A write of 0 bytes truncates the file at the
// position. One engine file is used by one thread at a time.
#include <cstdint>
#include <string>

#include "engine/core/files/BaseFile.h"  // the seek origins SEEK_ORIGIN_*
#include "engine/core/tables/CopyStream.h"

namespace quarry {

class TDataEngine;

class TEngineFile {
public:
    TEngineFile();
    virtual ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    virtual std::string GetProperFileName() const { return FFileName; }
    virtual void OpenFile();
    virtual void CloseFile();
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& newName);
    // The copy stream (CopyStream.h) through the registry. CopyToFile makes the
    // copy in the same half (memory or disk) as this file.
    virtual void CopyToFile(const std::string& newName, uint8_t compression, void* clientData,
                            pCopyFileCallback copyFileCallback, uint16_t progressPercent);
    virtual void CopyFromFile(const std::string& fromName, void* clientData, pCopyFileCallback copyFileCallback,
                              uint16_t progressPercent);
    // Into / out of an open host file at its position.
    virtual void CopyTo(TEngineFile& engineFile, uint8_t compression, void* clientData,
                        pCopyFileCallback copyFileCallback, uint16_t progressPercent);
    virtual void CopyFrom(TEngineFile& engineFile, int64_t totalBytes, void* clientData,
                          pCopyFileCallback copyFileCallback, uint16_t progressPercent);
    virtual void SkipFrom(TEngineFile& engineFile, int64_t totalBytes);
    virtual int32_t Read(void* buffer, int32_t numBytes, bool ignoreLessBytes = false);
    // One length byte (always strict), then that many bytes.
    virtual void ReadString(std::string& buffer, bool ignoreLessBytes = false);
    virtual int32_t Write(const void* buffer, int32_t numBytes);
    virtual bool Flush();

    // One byte with min(255, length), then that many bytes: longer texts are cut.
    void WriteString(const std::string& buffer);
    int64_t Seek(int64_t position, int32_t origin);
    int64_t GetPos();
    // The size; the position is kept.
    int64_t GetSize();
    bool LockRegion(int64_t offset, int64_t lockLength, bool lockIt);
    // Every locked region wholly inside the span released at once.
    bool UnlockRegionSpan(int64_t offset, int64_t spanLength);
    // The bytes of the span released out of the one held range that holds
    // them all, the rest of it staying held (a block of locks given back in
    // parts); a range held exactly goes as by LockRegion.
    bool UnlockRegionPart(int64_t offset, int64_t partLength);
    bool Exists();
    void LockFile();
    void UnlockFile();

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool value) { FInMemory = value; }
    TBaseFile* BaseFile() const { return FBaseFile; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    int32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool value) { FHidden = value; }
    // The name is one the engine made and never spells another way: CreateFile
    // makes it as written without looking for other spellings.
    bool OwnName() const { return FOwnName; }
    void SetOwnName(bool value) { FOwnName = value; }
    std::string ProperFileName() const { return GetProperFileName(); }
    TDataEngine& DataEngine() const { return *FDataEngine; }

protected:
    // Raises code with ProperFileName() as the table name.
    [[noreturn]] void RaiseFileError(uint16_t code) const;
    // Raises the negated code of a failed registry call; does nothing for >= 0.
    void CheckResult(int32_t result) const;

private:
    TDataEngine* FDataEngine;
    bool FInMemory = false;
    TBaseFile* FBaseFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;
    bool FOwnName = false;
};

}  // namespace quarry
