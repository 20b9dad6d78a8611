/*
 * Keeps one base file object for each registered file, in two lists, one for memory and one for
 * disk, each sorted by name and guarded by its own engine lock. Opening or creating resolves the
 * name under that lock, reuses the registered object or makes a new one, and registers a new one
 * only once it has opened. Disk entries also carry the file's identity, so that two spellings of
 * one file meet in one object. The last close takes a disk file out of its list, while a memory
 * file stays unless it is temporary, since the list is what holds it. Copies open, transfer and
 * close in separate steps, so the registry holds no list lock during the transfer.
 */
#include "engine/core/files/FileRegistry.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/MemoryFile.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/routines/PatternMatch.h"
#include "engine/core/files/PhysicalFile.h"
#include "platform/os/Files.h"
#include "platform/os/OSLocale.h"
#include "platform/os/SystemInfo.h"

namespace quarry {

namespace {

// Only spaces at the ends go: "  a b " becomes "a b", and a name of spaces alone becomes empty.
// The result is a view into the argument and must not outlive it.
std::string_view TrimBlanks(std::string_view name) {
    size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

// The order of each half: on disk the names' bytes (what the name is on disk is
// decided by its identity, not by its spelling); in memory the names upper-cased
// by the code page's own mapping, byte by byte, so that case alone is ignored.
int CompareMemoryNames(std::string_view a, std::string_view b) { return os::LocaleCompareText(0, a, b, true); }

// FindName and InsertSorted both rest on this order, so a change here must suit the two alike. On
// disk "B" sorts before "a" and differs from "b"; in memory "B" and "b" are equal.
int CompareFileEntryNames(const std::string& entryName, const std::string& name, bool isMemory) {
    std::string_view a = TrimBlanks(entryName), b = TrimBlanks(name);
    if (isMemory) return CompareMemoryNames(a, b);
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Unlocks a registry half when the scope ends.
class TListHold {
public:
    // Takes over a lock that is already held; it does not lock by itself.
    TListHold(const TFileRegistry& registry, bool isMemory, void (TFileRegistry::*unlock)(bool) const)
        : FRegistry(registry), FIsMemory(isMemory), FUnlock(unlock) {}
    ~TListHold() { (FRegistry.*FUnlock)(FIsMemory); }
    TListHold(const TListHold&) = delete;
    TListHold& operator=(const TListHold&) = delete;

private:
    const TFileRegistry& FRegistry;
    bool FIsMemory;
    void (TFileRegistry::*FUnlock)(bool) const;
};

}  // namespace

// Locks first and builds the guard after, so a lock that raises is not unlocked. It expands to
// several statements and declares listHold: use it once per scope, and never as the body of an if
// without braces.
#define HOLD_LIST(isMemory) \
    LockList(isMemory);     \
    TListHold listHold(*this, isMemory, &TFileRegistry::UnlockList)

TFileRegistry::TFileRegistry(TDataEngine& engine) : FDataEngine(engine) {}

// Both calls take the list locks through FDataEngine, so the engine must still be able to lock
// when the registry goes.
TFileRegistry::~TFileRegistry() {
    FreePhysicalFiles();
    FreeMemoryFiles();
}

// The two halves have separate locks, so work on memory files does not wait for work on disk
// files. A caller must unlock with the same isMemory value.
void TFileRegistry::LockList(bool isMemory) const {
    if (isMemory)
        FDataEngine.LockMemoryFileList();
    else
        FDataEngine.LockPhysicalFileList();
}

void TFileRegistry::UnlockList(bool isMemory) const {
    if (isMemory)
        FDataEngine.UnlockMemoryFileList();
    else
        FDataEngine.UnlockPhysicalFileList();
}

std::unique_ptr<TBaseFile> TFileRegistry::MakeFile(bool isMemory, const std::string& name) const {
    if (isMemory) return std::make_unique<TMemoryFile>(&FDataEngine, name);
    return std::make_unique<TPhysicalFile>(&FDataEngine, name);
}

// Tries the spelling first and asks the disk only when that fails. On a miss indexPos is still the
// insertion place from FindName. The caller holds the list lock.
bool TFileRegistry::FindFile(const std::string& value, bool isMemory, size_t& indexPos,
                             os::TFileIdentity* found) const {
    if (FindName(value, isMemory, indexPos)) return true;
    const TFileList& list = List(isMemory);
    // An empty list returns before any look-up, so found may stay untouched; InsertSorted then
    // sees an unknown identity and looks it up itself.
    if (isMemory || list.empty()) return false;
    // Another name of a registered file: the file it reaches decides.
    const os::TFileIdentity identity = os::PhysicalFileIdentity(std::string(TrimBlanks(value)));
    if (found) *found = identity;
    // An unknown identity must not be compared, or entries whose own identity is unknown could
    // pass for the same file.
    if (!identity.Known) return false;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Identity == identity) {
            indexPos = i;
            return true;
        }
    return false;
}

// Binary search over the sorted list. On a miss indexPos is where the name belongs: for d in a, c,
// e the search passes c, stops before e and gives 2.
bool TFileRegistry::FindName(const std::string& value, bool isMemory, size_t& indexPos) const {
    const TFileList& list = List(isMemory);
    size_t low = 0, high = list.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        int c = CompareFileEntryNames(list[mid]->FileName(), value, isMemory);
        if (c == 0) {
            indexPos = mid;
            return true;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    indexPos = low;
    return false;
}

// The name search is a short cut, accepted only if the entry is this very object; otherwise the
// list is walked by pointer. The file's name is read first, so the pointer must be to a live
// object, registered or not.
bool TFileRegistry::FindObject(const TBaseFile* file, bool isMemory, size_t& indexPos) const {
    if (FindName(file->FileName(), isMemory, indexPos) && List(isMemory)[indexPos].get() == file) return true;
    const TFileList& list = List(isMemory);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == file) {
            indexPos = i;
            return true;
        }
    return false;
}

void TFileRegistry::InsertSorted(std::unique_ptr<TBaseFile> file, bool isMemory, const os::TFileIdentity& known) {
    size_t index = 0;
    // Only the insertion place is wanted, so the result is ignored.
    FindName(file->FileName(), isMemory, index);
    TEntry entry;
    // The identity must be set before the file is moved into the entry, since its name is read
    // here. A known identity from the caller saves the look-up on disk.
    if (!isMemory) entry.Identity = known.Known ? known : os::PhysicalFileIdentity(file->FileName());
    entry.File = std::move(file);
    TFileList& list = List(isMemory);
    list.insert(list.begin() + ptrdiff_t(index), std::move(entry));
}

size_t TFileRegistry::FileCount(bool isMemory) const {
    HOLD_LIST(isMemory);
    return List(isMemory).size();
}

void TFileRegistry::GetFileNames(bool isMemory, const std::string& dirMask, std::vector<std::string>& list,
                                 bool includePath, bool includeExtensions) {
    list.clear();
    if (!isMemory) {
        // Disk names come from the system, not from the list: the list holds just the files in use
        // at the moment.
        os::PhysicalFileNames(list, dirMask, includeExtensions);
        return;
    }
    std::string mask = ExtractFileName(dirMask);
    std::string maskFolder = ExtractFilePath(dirMask);
    HOLD_LIST(true);
    for (const auto& registered : FMemoryFileList) {
        const TBaseFile* file = registered.get();
        std::string fullName(TrimBlanks(file->FileName()));
        std::string folder = ExtractFilePath(fullName);
        std::string name = ExtractFileName(fullName);
        // A mask without a folder matches names in every folder. Otherwise the folders are
        // compared without regard to case or to a trailing backslash, and subfolders do not match.
        if (!maskFolder.empty() &&
            CompareMemoryNames(RemoveTrailingBackslash(folder), RemoveTrailingBackslash(maskFolder)) != 0)
            continue;
        if (!MatchWildcard(name, mask, false, {}, false)) continue;
        std::string entry = includePath ? AddTrailingBackslash(folder) + name : name;
        if (!includeExtensions) entry = RemoveFileExt(entry);
        list.push_back(entry);
    }
}

// A registered name counts as existing without asking the disk. The inner scope gives the lock
// back before the disk is searched.
bool TFileRegistry::FileExistsAsWritten(const std::string& value) {
    {
        HOLD_LIST(false);
        size_t index = 0;
        if (FindName(value, false, index)) return true;
    }
    return os::PhysicalFileExistsAsWritten(std::string(TrimBlanks(value)));
}

// Tells only whether this spelling is registered: another spelling of a registered file gives
// false, and the disk is not asked.
bool TFileRegistry::NameRegistered(const std::string& value) {
    HOLD_LIST(false);
    size_t index = 0;
    return FindName(value, false, index);
}

bool TFileRegistry::FileExists(const std::string& value, bool isMemory, bool) {
    {
        HOLD_LIST(isMemory);
        size_t index = 0;
        if (FindName(value, isMemory, index)) return true;
    }
    if (isMemory) return false;
    // One look-up of the name on disk answers both whether it reaches a
    // registered file and whether anything is there: a name that reaches
    // nothing (the common case of a journal looked for) is searched once.
    const std::string name(TrimBlanks(value));
    const os::TFileIdentity identity = os::PhysicalFileIdentity(name);
    if (!identity.Known) return false;
    {
        // The list is locked anew because the look-up on disk ran without the lock, and files may
        // have been opened or closed meanwhile.
        HOLD_LIST(isMemory);
        for (const auto& entry : List(isMemory))
            if (entry.Identity == identity) return true;
    }
    return os::PhysicalFileExists(name);
}

std::string TFileRegistry::GetTempFileName(const std::string& tempDirectory, const std::string& extension,
                                           bool isMemory, bool isHidden) {
    // The id is widened before its sign is dropped, since the smallest 32-bit value has no
    // positive counterpart in 32 bits.
    std::string stem = std::to_string(std::llabs(static_cast<long long>(int32_t(os::GetThreadID()))));
    stem = stem.substr(0, 5);
    std::string folder = AddTrailingBackslash(tempDirectory);
    // Tries up to 65536 names and returns the first free one without creating it. Thread id
    // 1234567 gives the stem 12345, so the first name tried is 123450 plus the extension. An empty
    // result means failure.
    for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
        std::string name = folder + stem + std::to_string(counter) + extension;
        if (!FileExists(name, isMemory, isHidden)) return name;
    }
    return {};  // every name of the stem is taken
}

int32_t TFileRegistry::CreateFile(const std::string& value, bool isMemory, TBaseFile*& newFile, bool isTemporary,
                                  bool isHidden, bool isOwnName) {
    newFile = nullptr;
    HOLD_LIST(isMemory);
    size_t index = 0;
    std::unique_ptr<TBaseFile> made;
    TBaseFile* file = nullptr;
    // An own name is searched by spelling alone, which saves the look-up of its identity on disk.
    const bool found = isOwnName ? FindName(value, isMemory, index) : FindFile(value, isMemory, index);
    if (found) {
        file = List(isMemory)[index].get();
        // A file somebody has open is never created over; a registered one without users is reused
        // with its object.
        if (file->UseCount() > 0) return -int32_t(QUARRY_OSEACCES);
    } else {
        made = MakeFile(isMemory, std::string(TrimBlanks(value)));
        file = made.get();
    }
    // Set before the creation: until the creator closes the file, OpenFile refuses everyone else.
    file->SetExclusive(true);
    file->SetTemporary(isTemporary);
    file->SetHidden(isHidden);
    int32_t result = isOwnName ? file->CreateNewOwnName() : file->CreateNew();
    if (result > 0) {
        // The new file's identity comes from its open handle, not from its name.
        const os::TFileIdentity identity =
            made && !isMemory ? static_cast<TPhysicalFile*>(file)->HeldIdentity() : os::TFileIdentity{};
        // Only a created file is registered. After a failure the new object is destroyed with made
        // and newFile stays null.
        if (made) InsertSorted(std::move(made), isMemory, identity);
        newFile = file;
    } else if (!made) {
        newFile = file;
    }
    return result;
}

int32_t TFileRegistry::OpenFile(const std::string& value, bool isMemory, TBaseFile*& newFile, bool& isMarkedReadOnly,
                                bool& isReadOnly, bool isExclusive, bool isTemporary, bool isHidden) {
    newFile = nullptr;
    HOLD_LIST(isMemory);
    size_t index = 0;
    std::unique_ptr<TBaseFile> made;
    TBaseFile* file = nullptr;
    // The identity the search looked up serves the new entry: one look-up of
    // the name on disk instead of two.
    os::TFileIdentity identity;
    if (FindFile(value, isMemory, index, &identity)) {
        file = List(isMemory)[index].get();
    } else {
        // A memory file exists only through its entry, so opening never makes one; CreateFile
        // does.
        if (isMemory) return -int32_t(QUARRY_OSENOENT);
        made = MakeFile(false, std::string(TrimBlanks(value)));
        file = made.get();
    }
    if (file->UseCount() > 0) {
        // Sharing needs both sides to agree: a request fails if the file is held exclusively or if
        // it asks for exclusive use itself.
        if (file->Exclusive() || isExclusive) {
            newFile = file;
            return -int32_t(QUARRY_OSEACCES);
        }
    } else {
        // Only the first user sets these. A later one must not alter them, because CloseFile reads
        // Temporary to decide whether the file is deleted.
        file->SetExclusive(isExclusive);
        file->SetTemporary(isTemporary);
        file->SetHidden(isHidden);
    }
    file->SetReadOnly(isReadOnly);
    int32_t result = file->Open();
    // Both are handed back from the object after the open, so the caller learns the mode it really
    // got, which may differ from the one it asked for.
    isReadOnly = file->ReadOnly();
    isMarkedReadOnly = file->MarkedReadOnly();
    if (made) {
        if (result <= 0) return result;  // the new object goes
        InsertSorted(std::move(made), false, identity);
    }
    newFile = file;
    return result;
}

int32_t TFileRegistry::CloseFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle) {
    HOLD_LIST(isMemory);
    size_t index = 0;
    // The pointer is looked up in the list before UseCount is read, so a file already removed
    // gives the not-found code.
    if (!existingFile || !FindObject(existingFile, isMemory, index) || existingFile->UseCount() == 0)
        return -int32_t(QUARRY_OSENOENT);
    // Read before the close, as the same answer must choose both the way of closing and the
    // removal from the list.
    const bool temporary = existingFile->Temporary();
    if (temporary)
        existingFile->CloseAndDelete(fileHandle);
    else
        existingFile->Close(fileHandle);
    // Other handles remain, so the object and its entry must stay.
    if (existingFile->UseCount() > 0) return 0;
    TFileList& list = List(isMemory);
    // Erasing destroys the object, so existingFile is invalid afterwards. A memory file that is
    // not temporary keeps its entry, and with it can be opened again by name.
    if (temporary) {
        list.erase(list.begin() + ptrdiff_t(index));
    } else if (!isMemory) {
        list.erase(list.begin() + ptrdiff_t(index));
    }
    return 0;
}

// A null or unregistered file gives an empty identity.
os::TFileIdentity TFileRegistry::IdentityOf(const TBaseFile* file) const {
    if (!file) return {};
    HOLD_LIST(false);
    size_t index = 0;
    if (!FindObject(file, false, index)) return {};
    return List(false)[index].Identity;
}

int32_t TFileRegistry::RenameFile(const std::string& value, bool isMemory, const std::string& newName) {
    HOLD_LIST(isMemory);
    size_t index = 0, newIndex = 0;
    // The target is checked first, so a rename never takes the place of a registered file.
    if (FindFile(newName, isMemory, newIndex)) return -int32_t(QUARRY_OSEACCES);
    if (!FindFile(value, isMemory, index)) {
        if (isMemory) return -int32_t(QUARRY_OSENOENT);
        // A disk file that nobody has open is not in the list, so a passing object does the rename
        // and nothing is registered.
        TPhysicalFile shortLived(&FDataEngine, std::string(TrimBlanks(value)));
        return shortLived.Rename(std::string(TrimBlanks(newName)));
    }
    TFileList& list = List(isMemory);
    if (list[index]->UseCount() > 0) return -int32_t(QUARRY_OSEACCES);
    int32_t result = list[index]->Rename(std::string(TrimBlanks(newName)));
    if (result != 0) return result;
    // The list is sorted by name, so the entry is taken out and put back at the place of its new
    // name; left where it was, the binary search could miss it and others. The identity is looked
    // up afresh as well.
    std::unique_ptr<TBaseFile> moved = std::move(list[index].File);
    list.erase(list.begin() + ptrdiff_t(index));
    InsertSorted(std::move(moved), isMemory);
    return 0;
}

int32_t TFileRegistry::DeleteFile(const std::string& value, bool isMemory) {
    HOLD_LIST(isMemory);
    size_t index = 0;
    if (!FindFile(value, isMemory, index)) {
        if (isMemory) return -int32_t(QUARRY_OSENOENT);
        TPhysicalFile shortLived(&FDataEngine, std::string(TrimBlanks(value)));
        return shortLived.Delete();
    }
    TFileList& list = List(isMemory);
    // Checked before the delete, because handles in use refer to this object.
    if (list[index]->UseCount() > 0) return -int32_t(QUARRY_OSEACCES);
    int32_t result = list[index]->Delete();
    if (result != 0) return result;
    list.erase(list.begin() + ptrdiff_t(index));
    return 0;
}

int32_t TFileRegistry::CopyToFile(TBaseFile* fromFile, int32_t fromHandle, bool toIsMemory, const std::string& toName,
                                  uint8_t compression, void* clientData, pCopyFileCallback copyFileCallback,
                                  uint16_t progressPercent) {
    TBaseFile* target = nullptr;
    // Created as not temporary, so that the closes below keep the copy instead of deleting it.
    int32_t handle = CreateFile(toName, toIsMemory, target, false, false);
    if (handle <= 0) return handle;
    try {
        WriteCopyStream(FDataEngine, *fromFile, fromHandle, *target, handle, compression,
                        {clientData, copyFileCallback, progressPercent});
    } catch (...) {
        // The handle is given back before the error goes on; otherwise the target would stay in
        // use and refuse every later open.
        CloseFile(target, toIsMemory, handle);
        throw;
    }
    CloseFile(target, toIsMemory, handle);
    return 0;
}

int32_t TFileRegistry::CopyFromFile(TBaseFile* toFile, int32_t toHandle, bool fromIsMemory,
                                    const std::string& fromName, void* clientData,
                                    pCopyFileCallback copyFileCallback, uint16_t progressPercent) {
    TBaseFile* source = nullptr;
    bool markedReadOnly = false, readOnly = true;
    // Opened for exclusive use, so a source that anyone has open is refused, and read-only. Not
    // temporary, so the close leaves the source in place.
    int32_t handle = OpenFile(fromName, fromIsMemory, source, markedReadOnly, readOnly, true, false, false);
    if (handle <= 0) return handle;
    try {
        ReadCopyStream(FDataEngine, *toFile, toHandle, *source, handle, -1,
                       {clientData, copyFileCallback, progressPercent});
    } catch (...) {
        CloseFile(source, fromIsMemory, handle);
        throw;
    }
    CloseFile(source, fromIsMemory, handle);
    return 0;
}

int32_t TFileRegistry::CopyToHandle(TBaseFile* fromFile, int32_t fromHandle, TBaseFile* toFile, int32_t toHandle,
                                    uint8_t compression, void* clientData, pCopyFileCallback copyFileCallback,
                                    uint16_t progressPercent) {
    WriteCopyStream(FDataEngine, *fromFile, fromHandle, *toFile, toHandle, compression,
                    {clientData, copyFileCallback, progressPercent});
    return 0;
}

int32_t TFileRegistry::CopyFromHandle(TBaseFile* toFile, int32_t toHandle, TBaseFile* fromFile, int32_t fromHandle,
                                      int64_t totalBytes, void* clientData, pCopyFileCallback copyFileCallback,
                                      uint16_t progressPercent) {
    // A negative total becomes 0 here, so the -1 that CopyFromFile passes cannot arrive by this
    // way. Both files stay open, as their handles belong to the callers.
    ReadCopyStream(FDataEngine, *toFile, toHandle, *fromFile, fromHandle, std::max<int64_t>(0, totalBytes),
                   {clientData, copyFileCallback, progressPercent});
    return 0;
}

int32_t TFileRegistry::SkipFromHandle(TBaseFile* fromFile, int32_t fromHandle, int64_t totalBytes) {
    SkipCopyStream(FDataEngine, *fromFile, fromHandle, totalBytes);
    return 0;
}

// Destroys the objects whatever their use count, so pointers and handles still held elsewhere
// become invalid.
void TFileRegistry::FreePhysicalFiles() {
    HOLD_LIST(false);
    while (!FPhysicalFileList.empty()) FPhysicalFileList.pop_back();
}

// Taking entries off one by one from the end leaves the list well formed while each file is
// destroyed. Memory files kept after their last close go here.
void TFileRegistry::FreeMemoryFiles() {
    HOLD_LIST(true);
    while (!FMemoryFileList.empty()) FMemoryFileList.pop_back();
}

}  // namespace quarry
