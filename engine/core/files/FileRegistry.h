#pragma once
// TFileRegistry: the engine object's registry of base files, so that every open
// of one file, from any session or thread, shares one TBaseFile with its
// handles, flags and locks. Two halves: files on disk (TPhysicalFile, an entry
// lives while the file has open handles) and the files of the in-memory database
// (TMemoryFile, an entry lives until the file is deleted, since it holds the
// bytes). Names are trimmed of blanks. A file on disk is identified by what it
// is on disk: two names reach one entry when they are the same name or when
// they reach the same file (device and inode, the name resolved without regard
// to case as the file calls resolve it, links followed). A memory file is its
// name, compared without regard to case and nothing else. No collation takes
// part: names that a collation finds equal (soft hyphens, control characters)
// are different files.
//
// The engine object owns one registry (TDataEngine::FileRegistry()); each half
// is guarded by the engine's section for it (LockPhysicalFileList /
// LockMemoryFileList), held from the search to the end of the change. The copy
// routines hold the files' own file sections instead, never a registry section.
//
// Results, never exceptions (except from the copy routines): 0 or a handle
// number (> 0) on success, a negated engine error code on failure: -11010 for a
// memory file or handle that is not there, -11013 for a file in use or opened
// exclusively, or the base file's own failure. The copy routines raise the
// engine errors of the copy stream (CopyStream.h).
//
// The registry owns its base files; callers keep the pointer it gives out only
// while they hold a handle on the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/CopyStream.h"
#include "platform/os/FileIdentity.h"

namespace quarry {

class TBaseFile;
class TDataEngine;

class TFileRegistry {
public:
    explicit TFileRegistry(TDataEngine& engine);
    ~TFileRegistry();
    TFileRegistry(const TFileRegistry&) = delete;
    TFileRegistry& operator=(const TFileRegistry&) = delete;

    // Fills list with the names that dirMask (a folder and a file mask) matches:
    // on disk through the operating-system layer (names without folder); in
    // memory the bare name, or with includePath the folder and name.
    void GetFileNames(bool isMemory, const std::string& dirMask, std::vector<std::string>& list,
                      bool includePath, bool includeExtensions);
    // The entry's index (true) or the index where the name belongs (false). On
    // disk a name that is not registered as such finds the entry of the file it
    // reaches, if that file is registered under another name.
    // REQUIRES: the caller holds that half's section.
    // identity, when given, receives what the name reaches on disk whenever
    // the search had to look (Known false otherwise).
    bool FindFile(const std::string& value, bool isMemory, size_t& indexPos,
                  os::TFileIdentity* identity = nullptr) const;
    // Memory: registered. Disk: registered or present on disk.
    bool FileExists(const std::string& value, bool isMemory, bool isHidden);
    // A file on disk, registered or there, for a name of one spelling only
    // (os::PhysicalFileExistsAsWritten): no read of its folder when it is not.
    bool FileExistsAsWritten(const std::string& value);
    // Whether a name of one spelling is registered on disk's list (the disk
    // itself is not asked).
    bool NameRegistered(const std::string& value);
    // TempDirectory + a stem of the thread's identifier + a counter + extension:
    // the first such name that does not exist.
    std::string GetTempFileName(const std::string& tempDirectory, const std::string& extension,
                                bool isMemory, bool isHidden);

    // isOwnName: the name is one the engine made and never spells another way
    // (TBaseFile::CreateNewOwnName): on disk only that spelling is looked for.
    int32_t CreateFile(const std::string& value, bool isMemory, TBaseFile*& newFile, bool isTemporary,
                       bool isHidden, bool isOwnName = false);
    int32_t OpenFile(const std::string& value, bool isMemory, TBaseFile*& newFile, bool& isMarkedReadOnly,
                     bool& isReadOnly, bool isExclusive, bool isTemporary, bool isHidden);
    // Closes the handle; with the last handle a temporary file is deleted, a
    // file on disk leaves the registry, a memory file keeps its bytes.
    int32_t CloseFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle);
    // What a registered file on disk is (device and inode, taken when it was
    // opened or created); Known false for a memory file or one not registered.
    os::TFileIdentity IdentityOf(const TBaseFile* file) const;
    int32_t RenameFile(const std::string& value, bool isMemory, const std::string& newName);
    int32_t DeleteFile(const std::string& value, bool isMemory);

    // Copies through the copy stream. CopyToFile creates toName (in the half that
    // toIsMemory names) and writes the stream into it; CopyFromFile opens fromName
    // exclusively and restores its stream into toFile from position 0. The
    // results are 0 or the failure of creating / opening the named file; the
    // stream's own failures are raised.
    int32_t CopyToFile(TBaseFile* fromFile, int32_t fromHandle, bool toIsMemory, const std::string& toName,
                       uint8_t compression, void* clientData, pCopyFileCallback copyFileCallback,
                       uint16_t progressPercent);
    int32_t CopyFromFile(TBaseFile* toFile, int32_t toHandle, bool fromIsMemory, const std::string& fromName,
                         void* clientData, pCopyFileCallback copyFileCallback, uint16_t progressPercent);
    int32_t CopyToHandle(TBaseFile* fromFile, int32_t fromHandle, TBaseFile* toFile, int32_t toHandle,
                         uint8_t compression, void* clientData, pCopyFileCallback copyFileCallback,
                         uint16_t progressPercent);
    int32_t CopyFromHandle(TBaseFile* toFile, int32_t toHandle, TBaseFile* fromFile, int32_t fromHandle,
                           int64_t totalBytes, void* clientData, pCopyFileCallback copyFileCallback,
                           uint16_t progressPercent);
    int32_t SkipFromHandle(TBaseFile* fromFile, int32_t fromHandle, int64_t totalBytes);

    // Frees every registered file of a half, last first (the engine's Reset; the
    // in-memory database is lost).
    void FreePhysicalFiles();
    void FreeMemoryFiles();
    size_t FileCount(bool isMemory) const;

private:
    struct TEntry {
        std::unique_ptr<TBaseFile> File;
        os::TFileIdentity Identity;  // files on disk: what the file is, once opened or created
        TBaseFile* operator->() const { return File.get(); }
        TBaseFile* get() const { return File.get(); }
    };
    using TFileList = std::vector<TEntry>;
    TFileList& List(bool isMemory) { return isMemory ? FMemoryFileList : FPhysicalFileList; }
    const TFileList& List(bool isMemory) const { return isMemory ? FMemoryFileList : FPhysicalFileList; }
    void LockList(bool isMemory) const;
    void UnlockList(bool isMemory) const;
    bool FindObject(const TBaseFile* file, bool isMemory, size_t& indexPos) const;
    // Inserts at the name's sorted place; a file on disk takes its identity now.
    // An identity already looked up for the file's name may be handed in.
    void InsertSorted(std::unique_ptr<TBaseFile> file, bool isMemory, const os::TFileIdentity& known = {});
    bool FindName(const std::string& value, bool isMemory, size_t& indexPos) const;
    std::unique_ptr<TBaseFile> MakeFile(bool isMemory, const std::string& name) const;

    TDataEngine& FDataEngine;
    TFileList FPhysicalFileList;
    TFileList FMemoryFileList;
};

}  // namespace quarry
