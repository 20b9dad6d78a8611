// Adding files: the disk scan by masks, the making of pending entries, and the
// entries made from memory.
#include <mutex>

#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// Turns masks, paths and memory data into pending entries of the archive directory. Disk files
// pass through AddOrMoveFiles, SearchFiles, CandidateFound, AddEntry and FillEntry; memory data
// enters at AddFromStream, which calls AddEntry itself. UpdateEntry refreshes an entry that is
// already there. FCurrentDir is shared state: the scan sets it to the base folder, and relative
// masks are resolved against it. Entries record only source, Operation and size here; the commit
// reads the data later, so a file must stay in place until then.
bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

uint32_t DosOf(time_t t) { return t == 0 ? NowDosDateTime() : TimeToDosDateTime(t); }

// Runs one operation inside its own transaction level.
template <typename F>
void InTransaction(TSCBaseArchiver& a, F f) {
    a.BeginUpdate();
    {
        // This guard covers f() alone. It is gone before EndUpdate runs, so a failure in either
        // step cancels the update once and not twice.
        rtl::TOnFailure undo{[&] { a.CancelUpdate(); }};
        f();
    }
    rtl::TOnFailure undo{[&] { a.CancelUpdate(); }};
    a.EndUpdate();
}

}  // namespace

// Decides in three steps: a catch-all mask takes everything, a mask without a slash is held
// against the bare name, and a mask with a folder part is made absolute and compared folder first,
// then name. Relative masks depend on CurrentDir(), so the base folder must be set before the
// call.
bool TSCBaseArchiver::PathMatchesMask(const std::string& path, bool isFolder, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    std::string m = mask;
    // For "build/" the slash is cut off and "build" then matches a folder of that name; a file
    // called build has already been turned down. The size test leaves a lone "/" as it is.
    if (m.size() > 1 && m.back() == '/') {  // "name/" names folders only
        if (!isFolder) return false;
        m.pop_back();
    }
    // A mask without a folder part matches the name in any folder.
    if (m.find('/') == std::string::npos) return MatchesFileMask(ExtractFileName(p), m);
    // A mask with a folder part covers what a search with it would find: the
    // files of that folder, and with Recurse those below it when its name part
    // has wildcards; "folder/*.*" takes everything below that folder.
    m = FullPathName(m[0] == '/' ? m : IncludeTrailingDelimiter(CurrentDir()) + m);
    std::string mdir = LowerAscii(ExtractFileDir(m)), mname = ExtractFileName(m);
    std::string pdir = LowerAscii(ExtractFileDir(p)), pname = ExtractFileName(p);
    if (pdir == mdir) return MatchesFileMask(pname, mname);
    // A prefix test. The delimiter at the end keeps sibling folders apart: with mdir "/a/src",
    // "/a/src/lib" passes and "/a/srcold" does not.
    if (pdir.rfind(IncludeTrailingDelimiter(mdir), 0) != 0) return false;
    if (mname == "*.*" || mname == "*") return true;
    return Options.Recurse && HasWildcards(mname) && MatchesFileMask(pname, mname);
}

// Returns the index of the new or reused entry, or -1 when the name ends up empty or the overwrite
// rule keeps the old entry. The caller still has to fill in the size, because FillEntry resets the
// directory record.
int TSCBaseArchiver::AddEntry(const std::string& name, uint32_t dosDateTime, int32_t attr, bool fromDisk,
                              bool isFolder) {
    std::string stored;
    if (fromDisk) {
        stored = MakeStoredName(name, "", Options.StorePath, CurrentDir());
    } else {
        stored = name;
        for (char& ch : stored)
            if (ch == '\\') ch = '/';
        if (!stored.empty() && stored.back() == '/') stored.pop_back();
    }
    if (stored.empty()) return -1;
    int32_t attrs = fromDisk ? ReadFileAttr(name) : attr;
    if (attrs < 0) attrs = faArchive;
    if (isFolder) attrs |= faDirectory;
    std::string comment;
    // The handler gets the name, attributes and comment to change. That is why slashes are
    // converted and the empty name is tested a second time below, and why folder is worked out
    // from attrs only after this call.
    DoOnStoreFile(stored, attrs, comment, name);
    for (char& ch : stored)
        if (ch == '\\') ch = '/';
    if (stored.empty()) return -1;
    bool folder = isFolder || (attrs & faDirectory);
    // Folder entries carry a trailing slash in the directory, so a file "docs" and a folder
    // "docs/" are different names and do not replace each other.
    std::string lookup = folder ? stored + "/" : stored;
    TSCDirArray& cd = FDMHandle->CDir;
    int index = -1;
    if (cd.FileExists(lookup, index)) {
        TDirItem& it = cd.ItemsPtr(index);
        bool replace = false;
        uint32_t newTime = fromDisk ? static_cast<uint32_t>(FileAgeDos(name)) : dosDateTime;
        // Date in the upper 16 bits and time in the lower gives a number that grows with time:
        // date 0x5A21 and time 0x6000 make 0x5A216000. Equal stamps satisfy neither omIfNewer nor
        // omIfOlder, so the entry stays.
        uint32_t oldTime = static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
        switch (Options.OverwriteMode) {
            case omPrompt: {
                std::string dest = stored;
                DoOnConfirmOverwrite(name, dest, replace);
                break;
            }
            case omAlways: replace = true; break;
            case omNever: replace = false; break;
            case omIfNewer: replace = newTime > oldTime; break;
            case omIfOlder: replace = newTime < oldTime; break;
        }
        if (!replace) return -1;
        it.Modified = true;
        it.SrcFileName = fromDisk ? name : "";
        it.Operation = poUpdate;
    } else {
        index = cd.Count();
        cd.SetCount(index + 1);
        cd.ItemsPtr(index).Operation = poAdd;
    }
    // Must come before the lines below: it resets the whole central record apart from
    // externalAttr, so a commentLength set earlier would be lost.
    FillEntry(index, name, dosDateTime, fromDisk, folder);
    TDirItem& it = cd.ItemsPtr(index);
    cd.SetItemName(index, folder ? stored + "/" : stored);
    it.RawNameValid = false;
    it.CentralDir.externalAttr = static_cast<uint32_t>(attrs);
    it.Comment = comment;
    // The length field has 16 bits. Without the limit a comment of 65546 bytes would be recorded
    // as 10.
    it.CentralDir.commentLength = static_cast<uint16_t>(std::min<size_t>(comment.size(), 0xFFFF));
    it.ExtraFields.clear();
    return index;
}

// Brings an entry to the state of one not yet stored, using the archiver's present password,
// method and mode. With fromDisk the file's own date is used and dosDateTime is ignored. The
// callers set the sizes afterwards, and CompressEntry replaces the placeholder CRC.
void TSCBaseArchiver::FillEntry(int index, const std::string& name, uint32_t dosDateTime, bool fromDisk,
                                bool isFolder) {
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    uint32_t dos = dosDateTime;
    if (fromDisk) {
        int32_t age = FileAgeDos(name);
        dos = age < 0 ? NowDosDateTime() : static_cast<uint32_t>(age);
    }
    it.Modified = true;
    it.Password = FPassword;
    it.SrcFileName = fromDisk ? name : "";
    it.CompressionMode = static_cast<uint8_t>(isFolder ? 0 : FCompressionMode);
    it.bHugeFile = false;
    it.Zip64ExtInfo = TSCZip64ExtendedInfo();
    it.SCEncryptionAlgorithm = EncryptionMethod;
    uint32_t ext = it.CentralDir.externalAttr;
    it.CentralDir = TSCZipCentralDir();
    it.CentralDir.externalAttr = ext;
    it.CentralDir.compMethod = isFolder ? 0 : FCompressionMethod;
    it.CompressionMethod = it.CentralDir.compMethod;
    it.CentralDir.versionMadeBy = it.CentralDir.extractVersion = Options.OEMFileNames ? 20 : 0x0B14;
    it.CentralDir.genPurposeFlag = isFolder ? 2 : (FPassword.empty() ? 0 : kFlagEncrypted);
    it.CentralDir.lastModTime = static_cast<uint16_t>(dos & 0xFFFF);
    it.CentralDir.lastModDate = static_cast<uint16_t>(dos >> 16);
    it.CentralDir.crc32 = isFolder ? 0 : 0xFFFFFFFFu;
}

void TSCBaseArchiver::CandidateFound(const std::string& fullName, const TFoundFile& found,
                                     const std::vector<std::string>& exclusions, bool move) {
    for (const std::string& x : exclusions)
        if (!x.empty() && PathMatchesMask(fullName, found.IsDir, x)) return;
    if (!FileName.empty() && !FInMemory && FullPathName(FileName) == FullPathName(fullName)) return;
    bool confirm = true;
    DoOnConfirmProcessFile(fullName, move ? poMove : poAdd, confirm);
    if (!confirm) return;
    // Date and attributes are passed as 0 because AddEntry reads both from the file when fromDisk
    // is true.
    int index = AddEntry(fullName, 0, 0, true, found.IsDir);
    if (index < 0) return;
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    if (move) it.Operation = poMove;
    for (const std::string& m : NoCompressionMasks)
        if (!found.IsDir && PathMatchesMask(fullName, false, m)) {
            it.CompressionMode = 0;
            it.CentralDir.compMethod = 0;
            it.CompressionMethod = 0;
        }
    // From kEscape32 upwards the size goes into the 64-bit field, since that value in the 32-bit
    // field means "look there". CommitUpdate uses this size for its progress total.
    if (found.Size >= static_cast<int64_t>(kEscape32) || Zip64Mode == zmAlways) {
        it.bHugeFile = true;
        it.CentralDir.unCompSize = kEscape32;
        it.Zip64ExtInfo.uncompSize = found.Size;
    } else {
        it.CentralDir.unCompSize = static_cast<uint32_t>(found.Size);
    }
}

void TSCBaseArchiver::SearchFiles(const std::string& folder, const std::string& mask, int32_t searchAttr,
                                  bool recurse, const std::vector<std::string>& exclusions, bool move) {
    if (mask.empty()) return;
    std::string base = IncludeTrailingDelimiter(FullPathName(folder));
    std::string resolved;
    if (mask[0] == '/') resolved = mask == "/" ? base : mask;
    else if (mask.rfind("./", 0) == 0) resolved = base + mask.substr(2);
    else resolved = base + mask;
    std::string dir = ExtractFileDir(resolved), namePart = ExtractFileName(resolved);
    if (dir.empty()) dir = "/";
    // A relative name without a folder part is searched like a mask, so that
    // with Recurse it is found in every subfolder too; a path with a folder part
    // and no wildcards names one file.
    const bool plainName = mask.find('/') == std::string::npos && mask != "." && mask != "..";
    if (!HasWildcards(namePart) && !plainName) {
        // One plain path.
        std::string p = ExcludeTrailingDelimiter(resolved);
        if (FileExists(p) || DirExists(p)) {
            TFoundFile f;
            f.Name = ExtractFileName(p);
            f.IsDir = DirExists(p);
            f.Attr = static_cast<uint32_t>(ReadFileAttr(p));
            f.Size = f.IsDir ? 0 : FileSizeOf(p);
            if (f.IsDir && !(searchAttr & faDirectory)) return;
            CandidateFound(p, f, exclusions, move);
        }
        return;
    }
    std::vector<TFoundFile> items = ListFolder(dir);
    std::string prefix = IncludeTrailingDelimiter(dir);
    // The folder bit is removed so that the test below looks at file attributes only. One matching
    // bit is enough; a file with none is skipped.
    const uint32_t fileAttrs = static_cast<uint32_t>(searchAttr) & ~static_cast<uint32_t>(faDirectory);
    for (const TFoundFile& f : items) {
        if (f.IsDir) continue;
        if (!(f.Attr & fileAttrs)) continue;
        if (!MatchesFileMask(f.Name, namePart)) continue;
        CandidateFound(prefix + f.Name, f, exclusions, move);
    }
    if (!(searchAttr & faDirectory) && !recurse) return;
    for (const TFoundFile& f : items) {
        if (!f.IsDir) continue;
        std::string sub = prefix + f.Name;
        bool excluded = false;
        // An excluded folder is not entered at all, so everything below it is left out too, even
        // when the files themselves match no exclusion.
        for (const std::string& x : exclusions)
            if (!x.empty() && PathMatchesMask(sub + "/", true, x)) excluded = true;
        if (excluded) continue;
        if ((searchAttr & faDirectory) && MatchesFileMask(f.Name, namePart)) {
            // A higher count after CandidateFound means the folder got a new entry. Its contents
            // are then searched even when recurse is off, and with recurse on from there down.
            size_t before = FDMHandle->CDir.Count();
            CandidateFound(sub, f, exclusions, move);
            if (static_cast<size_t>(FDMHandle->CDir.Count()) > before || recurse)
                SearchFiles(sub, namePart, searchAttr, true, exclusions, move);
        } else if (recurse) {
            SearchFiles(sub, namePart, searchAttr, recurse, exclusions, move);
        }
    }
}

void TSCBaseArchiver::AddOrMoveFiles(const std::vector<std::string>& masks, int32_t searchAttr,
                                     const std::vector<std::string>& exclusions, bool move) {
    CheckOpen();
    InTransaction(*this, [&] {
        // Guards the swap of FCurrentDir. The lock is released when the lambda ends, before
        // EndUpdate is called.
        std::lock_guard<std::recursive_mutex> lock(ComponentLock());
        std::string savedDir = FCurrentDir;
        FCurrentDir = ExcludeTrailingDelimiter(FullPathName(BaseDir.empty() ? CurrentDir() : BaseDir));
        {
            rtl::TFinally restore{[&] { FCurrentDir = savedDir; }};
            for (const std::string& m : masks)
                SearchFiles(FCurrentDir, m, searchAttr, Options.Recurse, exclusions, move);
        }
    });
}

void TSCBaseArchiver::AddFiles() { AddOrMoveFiles(FileMasks, Options.SearchAttr, ExclusionMasks, false); }
void TSCBaseArchiver::AddFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    AddOrMoveFiles({mask}, attr, excl.empty() ? std::vector<std::string>{} : std::vector<std::string>{excl}, false);
}
void TSCBaseArchiver::MoveFiles() { AddOrMoveFiles(FileMasks, Options.SearchAttr, ExclusionMasks, true); }
void TSCBaseArchiver::MoveFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    AddOrMoveFiles({mask}, attr, excl.empty() ? std::vector<std::string>{} : std::vector<std::string>{excl}, true);
}

// Refreshes one file entry from the file at base folder plus entry name: "/a" and "src/x.c" give
// "/a/src/x.c". It needs an open transaction. Folders, missing files and entries the overwrite
// rule keeps are left untouched without an error.
void TSCBaseArchiver::UpdateEntry(int index) {
    if (index < 0 || index >= FDMHandle->CDir.Count()) Raise(kNativeUpdateIndex);
    if (FUpdateCount <= 0) Raise(kNativeUpdateNotStarted);
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    if (it.IsFolder()) return;
    std::string base = ExcludeTrailingDelimiter(FullPathName(BaseDir.empty() ? CurrentDir() : BaseDir));
    std::string source = base + "/" + it.Name;
    if (!FileExists(source)) return;
    if (!Options.ReplaceReadOnly && (it.CentralDir.externalAttr & faReadOnly)) return;
    uint32_t fileTime = static_cast<uint32_t>(FileAgeDos(source));
    uint32_t entryTime = static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
    bool refresh = false;
    switch (Options.OverwriteMode) {
        case omPrompt: {
            std::string dest = it.Name;
            DoOnConfirmOverwrite(source, dest, refresh);
            break;
        }
        case omAlways: refresh = true; break;
        case omNever: break;
        case omIfNewer: refresh = fileTime > entryTime; break;
        case omIfOlder: refresh = fileTime < entryTime; break;
    }
    if (!refresh) return;
    std::string saved = FCurrentDir;
    FCurrentDir = base;
    // A failed read gives a negative value. Cast directly, -1 would set every bit, the folder bit
    // included; 0 avoids that.
    uint32_t attr = static_cast<uint32_t>(std::max(0, ReadFileAttr(source)));
    it.CentralDir.externalAttr = attr;
    FillEntry(index, source, 0, true, false);
    TDirItem& e = FDMHandle->CDir.ItemsPtr(index);
    int64_t size = FileSizeOf(source);
    if (size >= static_cast<int64_t>(kEscape32) || Zip64Mode == zmAlways) {
        e.CentralDir.unCompSize = kEscape32;
        e.Zip64ExtInfo.uncompSize = size;
    } else {
        e.CentralDir.unCompSize = static_cast<uint32_t>(size);
    }
    e.Operation = poUpdate;
    e.RawNameValid = false;
    FCurrentDir = saved;
}

void TSCBaseArchiver::UpdateFiles() {
    CheckOpen();
    TagByProperties();
    InTransaction(*this, [&] { ProcessTaggedEntries(poUpdate, -1); });
}

void TSCBaseArchiver::UpdateFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    CheckOpen();
    TagByMask(mask, attr, excl);
    InTransaction(*this, [&] { ProcessTaggedEntries(poUpdate, -1); });
}

// With copyToBuffer the bytes are taken now and the caller's stream is free on return. Without it
// the entry only points to the stream, which must live until the transaction has been committed.
void TSCBaseArchiver::AddFromStream(const std::string& fileName, TStream& stream, bool copyToBuffer, int64_t position,
                                    int64_t count, int32_t attr, time_t dateTime) {
    CheckOpen();
    FProgressEnabled = false;
    InTransaction(*this, [&] {
        int index = AddEntry(fileName, DosOf(dateTime), attr, false, (attr & faDirectory) != 0);
        if (index < 0) return;
        TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
        it.CentralDir.externalAttr = static_cast<uint32_t>(attr);
        std::shared_ptr<TStream> data;
        if (copyToBuffer) {
            int64_t saved = stream.Position();
            // A count of 0 means the whole stream and makes position irrelevant. For a stream of
            // 100 bytes, position 40 with count 10 copies bytes 40 to 49, and with count 0 bytes 0
            // to 99.
            int64_t from = count == 0 ? 0 : position;
            int64_t n = count == 0 ? stream.Size() : count;
            auto copy = std::make_shared<TMemoryStream>();
            stream.SetPosition(from);
            copy->Data().resize(static_cast<size_t>(n));
            stream.ReadBuffer(copy->Data().data(), n);
            stream.SetPosition(saved);
            data = copy;
            it.bDestroyStream = true;
            it.Position = 0;
        } else {
            data = std::shared_ptr<TStream>(&stream, [](TStream*) {});
            it.bDestroyStream = false;
            it.Position = position;
        }
        it.Stream = data;
        int64_t size = data->Size();
        if (size >= static_cast<int64_t>(kEscape32) || Zip64Mode == zmAlways) {
            it.CentralDir.unCompSize = kEscape32;
            it.Zip64ExtInfo.uncompSize = size;
        } else {
            it.CentralDir.unCompSize = static_cast<uint32_t>(size);
        }
    });
}

void TSCBaseArchiver::AddFromBuffer(const std::string& fileName, const void* buffer, int32_t count, int32_t attr,
                                    time_t dateTime) {
    // m dies on return, so copyToBuffer has to be true below.
    TMemoryStream m;
    m.WriteBuffer(buffer, count);
    AddFromStream(fileName, m, true, 0, 0, attr, dateTime);
}

void TSCBaseArchiver::AddFromString(const std::string& fileName, const std::string& text, int32_t attr,
                                    time_t dateTime) {
    AddFromBuffer(fileName, text.data(), static_cast<int32_t>(text.size()), attr, dateTime);
}

}  // namespace archive
