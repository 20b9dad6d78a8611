#include "platform/os/Files.h"

#include "platform/os/DosDateTime.h"
#include "platform/os/FileIdentity.h"
#include "platform/os/FileNames.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace os {

namespace {

// The ranges this process holds on one handle: first byte -> length. A tree,
// since a transaction can hold many thousands of record locks and each lock
// and unlock must stay cheap however many are held.
using TLockRanges = std::map<int64_t, int64_t>;

// One open handle. The file closes when the last user lets go of the record,
// so a close on one thread never pulls a file from under a read running on
// another.
struct TFileRecord {
    std::unique_ptr<TOSFile> file;
    bool readOnly = false;    // writes refused
    bool writableFd = false;  // the file is open for writing (write locks possible)
    bool heldAlone = false;   // the share gate is held exclusively
    uint64_t device = 0, inode = 0;  // the file the handle has open
    std::mutex ioMutex;
    int64_t position = 0;
    std::mutex lockMutex;
    TLockRanges locks;  // never overlapping
};

class THandleTable {
public:
    TFileHandle Add(std::shared_ptr<TFileRecord> record) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
            if (records_.find(next_) == records_.end()) break;
        }
        records_.emplace(next_, std::move(record));
        return next_;
    }
    std::shared_ptr<TFileRecord> Find(TFileHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(handle);
        return it == records_.end() ? nullptr : it->second;
    }
    std::shared_ptr<TFileRecord> Remove(TFileHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(handle);
        if (it == records_.end()) return nullptr;
        auto record = std::move(it->second);
        records_.erase(it);
        return record;
    }

private:
    std::mutex mutex_;
    std::unordered_map<TFileHandle, std::shared_ptr<TFileRecord>> records_;
    TFileHandle next_ = 0;
};

THandleTable& Handles() {
    static THandleTable table;
    return table;
}

std::shared_ptr<TFileRecord> FindRecord(TFileHandle handle) {
    auto record = Handles().Find(handle);
    if (!record) SetOSError(OS_ERROR_INVALID_HANDLE);
    return record;
}


// The native form of an engine name, resolved without regard to case; false
// (last error set) when the name is empty or too long.
bool NativeName(const std::string& name, std::string& native, bool& exists) {
    if (name.empty()) {
        SetOSError(OS_ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::string converted = AnsiToNativeName(name);
    if (converted.size() >= PATH_MAX) {
        SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    exists = ResolveNativePath(converted, native);
    return true;
}

bool NativeName(const std::string& name, std::string& native) {
    bool exists = false;
    return NativeName(name, native, exists);
}

// Sets the last error for a file that could not be found: 3 when its folder is
// missing too, else 2.
void SetNotFound(const std::string& native) {
    const size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        TFileStat st;
        if (!FileSystem().Stat(native.substr(0, slash), st, true) || st.Kind != TFileKind::Folder) {
            SetOSError(OS_ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    SetOSError(OS_ERROR_FILE_NOT_FOUND);
}

// Corrects a "file not found" of the last call to 3 when the folder is missing.
void SetNotFoundIfMissing(const std::string& native) {
    const int32_t error = GetOSError();
    if (error == OS_ERROR_FILE_NOT_FOUND || error == OS_ERROR_PATH_NOT_FOUND) SetNotFound(native);
}

// Status of a file at a native path; false with the last error set when it
// cannot be read or nothing is there.
bool StatNative(const std::string& native, TFileStat& st, bool followLinks) {
    if (!FileSystem().Stat(native, st, followLinks)) {
        SetNotFoundIfMissing(native);
        return false;
    }
    if (st.Kind == TFileKind::Missing) {
        SetNotFound(native);
        return false;
    }
    return true;
}

// Resolves the name of a file that must exist and reads its status (of a link
// itself unless followLinks); false with the last error set otherwise.
bool StatExisting(const std::string& name, std::string& native, TFileStat& st, bool followLinks) {
    // A name spelled as on disk is its own native name (what the resolution
    // would give): one look at it says all.
    if (followLinks && !name.empty()) {
        std::string converted = AnsiToNativeName(name);
        if (converted.size() < PATH_MAX && FileSystem().Stat(converted, st, true) && st.Kind != TFileKind::Missing) {
            native = std::move(converted);
            return true;
        }
    }
    bool exists = false;
    if (!NativeName(name, native, exists)) return false;
    if (!exists) {
        SetNotFound(native);
        return false;
    }
    return StatNative(native, st, followLinks);
}

// Takes the share gate for a new handle; false (last error set) on a conflict
// or failure.
bool TakeShareGate(TFileRecord& record, bool exclusive) {
    const TLockKind kind = exclusive && record.writableFd ? TLockKind::Exclusive : TLockKind::Shared;
    if (record.file->Lock(kind, SHARE_GATE_OFFSET, 1)) {
        record.heldAlone = kind == TLockKind::Exclusive;
        return true;
    }
    if (GetOSError() == OS_ERROR_LOCK_VIOLATION) SetOSError(OS_ERROR_SHARING_VIOLATION);
    return false;
}

TFileHandle Register(std::shared_ptr<TFileRecord> record) { return Handles().Add(std::move(record)); }

bool IsNoWriteAccess(int32_t error) { return error == OS_ERROR_ACCESS_DENIED || error == OS_ERROR_WRITE_PROTECT; }

TOpenMode ExistingMode(TAccess access) {
    TOpenMode mode;
    mode.Access = access;
    mode.Disposition = TDisposition::OpenExisting;
    mode.RandomAccess = true;
    return mode;
}

// Opens a probe on an existing file and takes the share gate exclusively,
// proving that no handle anywhere has the file open. The probe stays open (and
// the gate held) until the returned file is closed.
std::unique_ptr<TOSFile> ProbeUnshared(const std::string& native, bool mayFallBackToRead) {
    auto file = FileSystem().OpenFile(native, ExistingMode(TAccess::ReadWrite));
    TLockKind kind = TLockKind::Exclusive;
    if (!file && mayFallBackToRead && IsNoWriteAccess(GetOSError())) {
        // Without write access only a read lock can be had: it still refuses
        // while another handle holds the file exclusively.
        file = FileSystem().OpenFile(native, ExistingMode(TAccess::Read));
        kind = TLockKind::Shared;
    }
    if (!file) {
        SetNotFoundIfMissing(native);
        return nullptr;
    }
    if (!file->Lock(kind, SHARE_GATE_OFFSET, 1)) {
        if (GetOSError() == OS_ERROR_LOCK_VIOLATION) SetOSError(OS_ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    return file;
}

// Creates (new only, mode 0600) or opens and empties the file at a native
// path and holds it with no sharing.
TFileHandle CreateAtNative(const std::string& native, bool newOnly) {
    TOpenMode mode;
    mode.Access = TAccess::ReadWrite;
    mode.RandomAccess = true;
    // Opened as it is and emptied only once the share gate is held, so a file
    // that another handle has open is refused untouched.
    mode.Disposition = TDisposition::CreateOrOpen;
    if (newOnly) {
        mode.Disposition = TDisposition::CreateNew;
        mode.Mode = 0600;
    }
    auto record = std::make_shared<TFileRecord>();
    record->file = FileSystem().OpenFile(native, mode);
    if (!record->file) {
        SetNotFoundIfMissing(native);
        return INVALID_FILE_HANDLE;
    }
    record->writableFd = true;
    // A file this call made new and cannot go on to hold is not left behind
    // under its name (that would refuse every later create of it); a file
    // that was there before is kept. The last error stays the one that failed.
    // Where the file's identity is known, only that file is removed.
    auto fail = [&]() {
        if (newOnly) {
            const int32_t error = GetOSError();
            TFileStat now;
            if (record->inode == 0 || (FileSystem().Stat(native, now, false) && now.Device == record->device &&
                                       now.Inode == record->inode))
                FileSystem().Remove(native);
            SetOSError(error);
        }
        return INVALID_FILE_HANDLE;
    };
    TFileStat st;
    if (!record->file->Stat(st) || st.Kind != TFileKind::Regular) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return fail();
    }
    record->device = st.Device;
    record->inode = st.Inode;
    if (!TakeShareGate(*record, true)) return fail();
    // An empty file is left alone: truncating it changes nothing, and on some
    // file systems a truncation makes the last close write the file out.
    if (st.Size != 0 && !record->file->Truncate(0)) return fail();
    return Register(std::move(record));
}

}  // namespace

int32_t PhysicalFileReadOnly(const std::string& name) {
    std::string native;
    if (!NativeName(name, native)) return -1;
    TFileStat st;
    if (!StatNative(native, st, true)) return -1;
    return st.Writable() ? 0 : 1;
}

int32_t PhysicalFileAge(const std::string& name) {
    std::string native;
    if (!NativeName(name, native)) return -1;
    TFileStat st;
    if (!StatNative(native, st, true)) return -1;
    if (st.Kind == TFileKind::Folder) return -1;
    return static_cast<int32_t>(UnixToDosDateTime(st.ModifiedSeconds));
}

bool PhysicalFileExists(const std::string& name) { return PhysicalFileAge(name) != -1; }

bool PhysicalFileExistsAsWritten(const std::string& name) {
    const std::string converted = AnsiToNativeName(name);
    const size_t slash = converted.find_last_of('/');
    if (name.empty() || converted.size() >= PATH_MAX || slash == std::string::npos || slash == 0 ||
        slash + 1 == converted.size())
        return PhysicalFileExists(name);
    TFileStat st;
    if (FileSystem().Stat(converted, st, true) && st.Kind != TFileKind::Missing) return st.Kind != TFileKind::Folder;
    TFileStat folder;
    if (FileSystem().Stat(converted.substr(0, slash), folder, true) && folder.Kind == TFileKind::Folder) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    return PhysicalFileExists(name);
}

TFileHandle PhysicalOpenFile(const std::string& name, bool readOnly, bool exclusive, bool /*temporary*/,
                             bool /*hidden*/, bool* markedReadOnly) {
    std::string native;
    TFileStat st;
    if (!StatExisting(name, native, st, true)) return INVALID_FILE_HANDLE;
    if (markedReadOnly) {
        *markedReadOnly = !st.Writable();
        if (*markedReadOnly) readOnly = true;
    }
    if (st.Kind == TFileKind::Folder || (!readOnly && !st.Writable())) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return INVALID_FILE_HANDLE;
    }
    auto record = std::make_shared<TFileRecord>();
    record->readOnly = readOnly;
    // A read-only handle still asks for a writable file where the file allows
    // one, because exclusive byte-range locks need it; the handle itself
    // refuses writes.
    record->file = FileSystem().OpenFile(native, ExistingMode(TAccess::ReadWrite));
    record->writableFd = record->file != nullptr;
    if (!record->file && readOnly &&
        (IsNoWriteAccess(GetOSError()) || GetOSError() == ErrnoToOSError(ETXTBSY))) {
        record->file = FileSystem().OpenFile(native, ExistingMode(TAccess::Read));
    }
    if (!record->file) {
        SetNotFoundIfMissing(native);
        return INVALID_FILE_HANDLE;
    }
    if (!record->file->Stat(st) || st.Kind != TFileKind::Regular) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return INVALID_FILE_HANDLE;
    }
    record->device = st.Device;
    record->inode = st.Inode;
    if (!TakeShareGate(*record, exclusive)) return INVALID_FILE_HANDLE;
    return Register(std::move(record));
}

TFileHandle PhysicalCreateFile(const std::string& name, bool temporary, bool /*hidden*/) {
    std::string native;
    bool exists = false;
    if (!NativeName(name, native, exists)) return INVALID_FILE_HANDLE;
    if (exists && !temporary) {
        TFileStat st;
        if (FileSystem().Stat(native, st, true) && (st.Kind == TFileKind::Folder || (st.Kind == TFileKind::Regular && !st.Writable()))) {
            SetOSError(OS_ERROR_ACCESS_DENIED);
            return INVALID_FILE_HANDLE;
        }
    }
    return CreateAtNative(native, temporary);
}

TFileHandle PhysicalCreateOwnFile(const std::string& name) {
    if (name.empty()) {
        SetOSError(OS_ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_HANDLE;
    }
    const std::string converted = AnsiToNativeName(name);
    if (converted.size() >= PATH_MAX) {
        SetOSError(OS_ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_HANDLE;
    }
    TFileHandle handle = CreateAtNative(converted, true);
    if (handle != INVALID_FILE_HANDLE || GetOSError() != OS_ERROR_PATH_NOT_FOUND) return handle;
    // The folder is not there as written: it is found as every other name is.
    const size_t slash = converted.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return handle;
    std::string folder;
    if (!ResolveNativePath(converted.substr(0, slash), folder)) {
        SetOSError(OS_ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_HANDLE;
    }
    return CreateAtNative(folder + converted.substr(slash), true);
}

bool PhysicalCloseFile(TFileHandle handle) {
    if (!Handles().Remove(handle)) {
        SetOSError(OS_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool PhysicalDeleteFile(const std::string& name) {
    std::string native;
    TFileStat st;
    if (!StatExisting(name, native, st, false)) return false;
    if (st.Kind == TFileKind::Folder || (st.Kind == TFileKind::Regular && !st.Writable())) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return false;
    }
    std::unique_ptr<TOSFile> probe;
    if (st.Kind == TFileKind::Regular) {
        probe = ProbeUnshared(native, false);
        if (!probe) return false;
    }
    const bool ok = FileSystem().Remove(native);
    if (!ok) SetNotFoundIfMissing(native);
    return ok;
}

TFileIdentity PhysicalHandleIdentity(TFileHandle handle) {
    TFileIdentity identity;
    auto record = FindRecord(handle);
    if (!record) return identity;
    identity.Device = record->device;
    identity.Inode = record->inode;
    identity.Known = true;
    return identity;
}

bool PhysicalDeleteHeldFile(TFileHandle handle) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (!record->heldAlone) {
        SetOSError(OS_ERROR_SHARING_VIOLATION);
        return false;
    }
    const std::string& native = record->file->Path();
    TFileStat st;
    if (!FileSystem().Stat(native, st, false) || st.Kind != TFileKind::Regular || st.Device != record->device ||
        st.Inode != record->inode) {
        SetOSError(OS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (!st.Writable()) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return false;
    }
    const bool ok = FileSystem().Remove(native);
    if (!ok) SetNotFoundIfMissing(native);
    return ok;
}

bool PhysicalRenameFile(const std::string& oldName, const std::string& newName) {
    std::string oldNative, newNative;
    bool oldExists = false, newExists = false;
    if (!NativeName(oldName, oldNative, oldExists)) return false;
    if (!NativeName(newName, newNative, newExists)) return false;
    if (!oldExists) {
        SetNotFound(oldNative);
        return false;
    }
    TFileStat oldStat;
    if (!StatNative(oldNative, oldStat, false)) return false;
    bool caseChangeOnly = false;
    if (newExists) {
        TFileStat newStat;
        caseChangeOnly = FileSystem().Stat(newNative, newStat, false) && newStat.Kind != TFileKind::Missing &&
                         newStat.Device == oldStat.Device && newStat.Inode == oldStat.Inode;
        if (!caseChangeOnly) {
            SetOSError(OS_ERROR_ALREADY_EXISTS);
            return false;
        }
        // The same file under another spelling: give it the spelling asked for.
        const size_t slash = newNative.find_last_of('/');
        const size_t askedSlash = newName.find_last_of('/');
        const std::string askedLeaf = AnsiToNativeName(askedSlash == std::string::npos ? newName : newName.substr(askedSlash + 1));
        newNative = (slash == std::string::npos ? std::string() : newNative.substr(0, slash + 1)) + askedLeaf;
    }
    std::unique_ptr<TOSFile> probe;
    if (oldStat.Kind == TFileKind::Regular) {
        probe = ProbeUnshared(oldNative, true);
        if (!probe) return false;
    }
    const bool ok = FileSystem().Rename(oldNative, newNative, caseChangeOnly);
    if (!ok) SetNotFoundIfMissing(newNative);
    return ok;
}

bool PhysicalLockFile(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (length <= 0 || offset < 0 || offset >= SHARE_GATE_OFFSET || length > SHARE_GATE_OFFSET - offset) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    auto it = locks.lower_bound(offset);
    const int64_t last = offset + length - 1;
    const bool overlapsNext = it != locks.end() && it->first <= last;
    const bool overlapsPrior = it != locks.begin() && std::prev(it)->first + std::prev(it)->second - 1 >= offset;
    if (overlapsNext || overlapsPrior) {
        SetOSError(OS_ERROR_LOCK_VIOLATION);
        return false;
    }
    if (!record->file->Lock(record->writableFd ? TLockKind::Exclusive : TLockKind::Shared, offset, length)) {
        return false;
    }
    locks.emplace_hint(it, offset, length);
    return true;
}

bool PhysicalUnlockFile(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    auto it = locks.find(offset);
    if (it == locks.end() || it->second != length) {
        SetOSError(OS_ERROR_NOT_LOCKED);
        return false;
    }
    if (!record->file->Lock(TLockKind::Unlock, offset, length)) return false;
    locks.erase(it);
    return true;
}

bool PhysicalUnlockFileSpan(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (length <= 0 || offset < 0 || length > INT64_MAX - offset) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    const int64_t last = offset + length - 1;
    const auto first = locks.lower_bound(offset);
    auto end = first;
    while (end != locks.end() && end->first <= last) {
        if (end->first + end->second - 1 > last) break;  // cut through at the top
        ++end;
    }
    const bool cutAtTop = end != locks.end() && end->first <= last;
    const bool cutAtBottom = first != locks.begin() && std::prev(first)->first + std::prev(first)->second - 1 >= offset;
    if (first == end || cutAtTop || cutAtBottom) {
        SetOSError(OS_ERROR_NOT_LOCKED);
        return false;
    }
    // Bytes of the span between the ranges are not held by this handle's
    // open file: unlocking them changes nothing.
    if (!record->file->Lock(TLockKind::Unlock, offset, length)) return false;
    locks.erase(first, end);
    return true;
}

bool PhysicalUnlockFilePart(TFileHandle handle, int64_t length, int64_t offset) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (length <= 0 || offset < 0 || length > INT64_MAX - offset) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->lockMutex);
    auto& locks = record->locks;
    auto it = locks.upper_bound(offset);
    if (it == locks.begin()) {
        SetOSError(OS_ERROR_NOT_LOCKED);
        return false;
    }
    --it;
    const int64_t heldFirst = it->first, heldEnd = it->first + it->second;
    if (offset + length > heldEnd) {
        SetOSError(OS_ERROR_NOT_LOCKED);
        return false;
    }
    // The system splits its own lock the same way.
    if (!record->file->Lock(TLockKind::Unlock, offset, length)) return false;
    locks.erase(it);
    if (heldFirst < offset) locks.emplace(heldFirst, offset - heldFirst);
    if (offset + length < heldEnd) locks.emplace(offset + length, heldEnd - (offset + length));
    return true;
}

int64_t PhysicalSeekFile(TFileHandle handle, int32_t origin, int64_t distance) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    std::lock_guard<std::mutex> lock(record->ioMutex);
    int64_t base = 0;
    switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = record->position; break;
    case SEEK_FROM_END: {
        base = record->file->Size();
        if (base < 0) return -1;
        break;
    }
    default: SetOSError(OS_ERROR_INVALID_PARAMETER); return -1;
    }
    if ((distance > 0 && base > INT64_MAX - distance) || base + distance < 0) {
        SetOSError(OS_ERROR_NEGATIVE_SEEK);
        return -1;
    }
    record->position = base + distance;
    return record->position;
}

std::unique_ptr<TFileHeadView> PhysicalMapFileHead(TFileHandle handle, int64_t length) {
    auto record = FindRecord(handle);
    if (!record) return nullptr;
    return record->file->MapHead(length);
}

int32_t PhysicalReadFile(TFileHandle handle, void* buffer, int32_t count) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    const int64_t done = record->file->ReadAt(record->position, buffer, count);
    if (done < 0) return -1;
    record->position += done;
    return static_cast<int32_t>(done);
}

int32_t PhysicalWriteFile(TFileHandle handle, const void* buffer, int32_t count) {
    auto record = FindRecord(handle);
    if (!record) return -1;
    if (record->readOnly || !record->writableFd) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return -1;
    }
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        SetOSError(OS_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    const int64_t done = record->file->WriteAt(record->position, buffer, count);
    if (done < 0) return -1;
    record->position += done;
    return static_cast<int32_t>(done);
}

bool PhysicalTruncateFile(TFileHandle handle) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (record->readOnly || !record->writableFd) {
        SetOSError(OS_ERROR_ACCESS_DENIED);
        return false;
    }
    std::lock_guard<std::mutex> lock(record->ioMutex);
    return record->file->Truncate(record->position);
}

bool PhysicalFlushFile(TFileHandle handle) {
    auto record = FindRecord(handle);
    if (!record) return false;
    if (record->readOnly) return true;  // nothing of ours to write
    return record->file->Sync();
}

void PhysicalFileNames(std::vector<std::string>& names, const std::string& mask, bool withExtension) {
    names.clear();
    const size_t slash = mask.find_last_of('/');
    const std::string folderAnsi = slash == std::string::npos ? std::string(".") : mask.substr(0, slash == 0 ? 1 : slash);
    const std::string pattern = AnsiToNativeName(slash == std::string::npos ? mask : mask.substr(slash + 1));
    std::string folder;
    if (!NativeName(folderAnsi, folder)) return;
    std::vector<TFolderEntry> entries;
    if (!FileSystem().ListFolder(folder, entries)) {
        SetNotFoundIfMissing(folder);
        return;
    }
    for (const TFolderEntry& entry : entries) {
        const std::string& name = entry.Name;
        if (name.empty() || name[0] == '.') continue;  // hidden
        if (!MatchFileMask(name, pattern)) continue;
        if (entry.Target.Kind != TFileKind::Regular) continue;
        std::string ansi;
        if (!NativeToAnsiName(name, ansi)) continue;
        if (!withExtension) {
            const size_t dot = ansi.find_last_of('.');
            if (dot != std::string::npos) ansi.erase(dot);
        }
        names.push_back(std::move(ansi));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string fa = a, fb = b;
        for (auto& c : fa) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : fb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fa != fb ? fa < fb : a < b;
    });
}

}  // namespace os
