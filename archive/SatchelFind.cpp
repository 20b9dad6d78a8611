// Finding entries and whole-archive maintenance: search, delete, rename,
// attribute and comment changes, self-extracting files, repair and checks.
#include <functional>

#include "archive/ArchiveFileSystem.h"
#include "archive/CodePages.h"
#include "archive/Satchel.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// Strips one trailing slash at most, so a folder stored as "docs/" compares and splits like a
// plain name "docs". An empty string passes through unchanged.
std::string WithoutTrailingSlash(std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Runs f between BeginUpdate and EndUpdate. The guard is set up after BeginUpdate, so it cancels
// only an update that has really begun, and it still covers EndUpdate, where a failure also has to
// drop the pending changes.
template <typename F>
void InOwnTransaction(TSCBaseArchiver& a, F f) {
    a.BeginUpdate();
    rtl::TOnFailure undo{[&] { a.CancelUpdate(); }};
    f();
    a.EndUpdate();
}

// An entry's data produced only when the writer first asks for it, into a
// scratch file that the entries share one after another: a repair holds one
// entry's data at a time, on disk, never the whole archive in memory.
class TDeferredEntryData : public TStream {
public:
    // Both the spool and whatever fill captures must outlive this object, since the spool is held
    // by reference and fill runs later.
    TDeferredEntryData(TStream& spool, std::function<bool(TStream&)> fill) : FSpool(spool), FFill(std::move(fill)) {}
    int64_t Read(void* buffer, int64_t count) override {
        Fill();
        return FSpool.Read(buffer, count);
    }
    // The data comes only from FFill, so writes report 0 bytes taken and SetSize does nothing.
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        Fill();
        return FSpool.Seek(offset, origin);
    }
    // Even asking for the size extracts the entry, so a caller that wants to stay lazy has to take
    // the size from elsewhere, as RepairArchive does.
    int64_t GetSize() override {
        Fill();
        return FSpool.Size();
    }
    void SetSize(int64_t) override {}

private:
    // Filling truncates the shared spool, which destroys the data of the entry that used it
    // before. Each entry must therefore be read to its end before the next one is touched; an
    // object already marked as filled does not extract again.
    void Fill() {
        if (FFilled) return;
        FSpool.SetSize(0);
        FSpool.SetPosition(0);
        if (!FFill(FSpool)) throw ESCException(kNativeEntryCheckFailed);
        FSpool.SetPosition(0);
        // Set last, so a fill that throws leaves the object unfilled and a later read starts over
        // from an empty spool.
        FFilled = true;
    }
    TStream& FSpool;
    std::function<bool(TStream&)> FFill;
    bool FFilled = false;
};

}  // namespace

// Looks for the next match at or after Handle.ItemNo and, when there is one, stores its index back
// there and copies the entry's details into f. There are two routes: a linear scan when property
// masks, wildcards or recursion are in play, and otherwise a direct lookup of one exact name. On
// failure it returns false and leaves the result fields as they were.
bool TSCBaseArchiver::FindEntry(TSCArchiveItem& f) {
    TInternalSearchRec& h = f.Handle;
    TSCDirArray& cd = FDMHandle->CDir;
    int found = -1;
    if (h.UseProperties || h.FWildCards || Options.Recurse) {
        std::string maskDir = LowerAscii(ExtractFileDir(h.CFindMask));
        for (int i = h.ItemNo; i < cd.Count() && found < 0; ++i) {
            const TDirItem& it = cd.ItemsPtr(i);
            std::string name = WithoutTrailingSlash(it.Name);
            if (!h.UseProperties && !Options.Recurse && LowerAscii(ExtractFileDir(name)) != maskDir) continue;
            bool match = false;
            if (h.UseProperties) {
                // One matching mask is enough, tried against the full stored name and against the
                // bare file name. Exclusions run afterwards, so they win over any inclusion; with
                // no file masks nothing matches.
                for (const std::string& m : FileMasks)
                    if (MatchesFileMask(name, m) || MatchesFileMask(ExtractFileName(name), m)) match = true;
                for (const std::string& x : ExclusionMasks)
                    if (MatchesFileMask(name, x) || MatchesFileMask(ExtractFileName(name), x)) match = false;
            } else {
                match = MatchesFileMask(name, h.CFindMask) || MatchesFileMask(ExtractFileName(name), h.CFindMask);
                if (match && !h.ExclusionMask.empty() &&
                    (MatchesFileMask(name, h.ExclusionMask) || MatchesFileMask(ExtractFileName(name), h.ExclusionMask)))
                    match = false;
            }
            if (!match) continue;
            uint32_t attr = it.CentralDir.externalAttr & 0xFFFF;
            if (it.IsFolder()) attr |= faDirectory;
            // Skips an entry that carries any of bits 1 to 4 without the search having asked for
            // it. With attr 0x12 and FFindAttr 0x10 the result is 0x02, so the entry is skipped;
            // attr 0x21 has none of these bits and passes whatever FFindAttr holds.
            if (attr & 0x1E & ~static_cast<uint32_t>(h.FFindAttr)) continue;
            found = i;
        }
    } else {
        int no = -1;
        // The test against ItemNo ends the search after one hit: FindNext has moved ItemNo past
        // the entry, so the same index no longer qualifies. The second lookup adds a slash to find
        // a folder given without one. Attributes are not compared on this route.
        if (cd.FileExists(h.CFindMask, no) && no >= h.ItemNo) found = no;
        else if (cd.FileExists(h.CFindMask + "/", no) && no >= h.ItemNo) found = no;
    }
    if (found < 0) return false;
    const TDirItem& it = cd.ItemsPtr(found);
    h.ItemNo = found;
    std::string name = WithoutTrailingSlash(it.Name);
    f.FileName = ExtractFileName(name);
    std::string dir = ExtractFileDir(name);
    f.StoredPath = dir.empty() ? "" : dir + "/";
    f.CompressedSize = it.CompressedSize();
    f.UncompressedSize = it.UncompressedSize();
    // The share of space saved, in percent: 1000 bytes packed into 250 give 75. An empty entry
    // counts as 100, which also avoids dividing by zero, and data that grew, such as 100 bytes
    // into 120, gives -20 and is raised to 0 below.
    double rate = f.UncompressedSize > 0 ? (1.0 - static_cast<double>(f.CompressedSize) / f.UncompressedSize) * 100 : 100;
    f.CompressionRate = rate < 0 ? 0 : rate;
    f.Encrypted = it.CentralDir.genPurposeFlag & kFlagEncrypted;
    f.LastModFileDate = it.CentralDir.lastModDate;
    f.LastModFileTime = it.CentralDir.lastModTime;
    f.CRC = it.CentralDir.crc32;
    f.ExternalFileAttributes = it.CentralDir.externalAttr;
    f.Comment = it.Comment;
    return true;
}

// Searches by the archiver's own FileMasks, ExclusionMasks and Options.SearchAttr. The handle is
// replaced first, so nothing from an earlier search with the same f carries over.
bool TSCBaseArchiver::FindFirst(TSCArchiveItem& f) {
    CheckOpen();
    f.Handle = TInternalSearchRec();
    f.Handle.UseProperties = true;
    f.Handle.FFindAttr = Options.SearchAttr;
    return FindEntry(f);
}

// Searches by the given mask and leaves the archiver's mask lists out of it. The mask is first
// brought to the form of stored names, with forward slashes and, unless drives are stored too, no
// leading slash: "\docs\a.txt" becomes "docs/a.txt".
bool TSCBaseArchiver::FindFirst(const std::string& fileMask, TSCArchiveItem& f, int32_t searchAttr,
                                const std::string& exclusionMask) {
    CheckOpen();
    std::string mask = fileMask;
    for (char& c : mask)
        if (c == '\\') c = '/';
    if (Options.StorePath != spFullPathWithDrive)
        while (!mask.empty() && mask[0] == '/') mask.erase(0, 1);
    f.Handle = TInternalSearchRec();
    f.Handle.CFindMask = mask;
    f.Handle.ExclusionMask = exclusionMask;
    // Without a wildcard, and without Options.Recurse, FindEntry can look the name up directly
    // instead of scanning the directory.
    f.Handle.FWildCards = mask.find_first_of("*?") != std::string::npos;
    f.Handle.FFindAttr = searchAttr;
    return FindEntry(f);
}

// Needs the f that a successful FindFirst filled, because the masks and the position live in its
// Handle. Stepping past the last hit first keeps it from being found again.
bool TSCBaseArchiver::FindNext(TSCArchiveItem& f) {
    CheckOpen();
    ++f.Handle.ItemNo;
    return FindEntry(f);
}

// Tags each entry that the property search finds and returns how many there were. Old tags are
// cleared first, since later steps act on whatever is tagged.
int TSCBaseArchiver::TagByProperties() {
    FDMHandle->CDir.ClearTags();
    int n = 0;
    TSCArchiveItem f;
    for (bool ok = FindFirst(f); ok; ok = FindNext(f), ++n) FDMHandle->CDir.ItemsPtr(f.Handle.ItemNo).Tagged = true;
    return n;
}

// Same as TagByProperties, but for an explicit mask. The callers that change attributes or
// comments treat a result of 0 as an error.
int TSCBaseArchiver::TagByMask(const std::string& mask, int32_t searchAttr, const std::string& exclusionMask) {
    FDMHandle->CDir.ClearTags();
    int n = 0;
    TSCArchiveItem f;
    for (bool ok = FindFirst(mask, f, searchAttr, exclusionMask); ok; ok = FindNext(f), ++n)
        FDMHandle->CDir.ItemsPtr(f.Handle.ItemNo).Tagged = true;
    return n;
}

// The selection is tagged before the transaction starts, so a failing search leaves no update to
// cancel. The count is ignored: finding nothing to delete raises no error here.
void TSCBaseArchiver::DeleteFiles() {
    CheckOpen();
    TagByProperties();
    InOwnTransaction(*this, [&] { ProcessTaggedEntries(poDelete, -1); });
}

void TSCBaseArchiver::DeleteFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    CheckOpen();
    TagByMask(mask, attr, excl);
    InOwnTransaction(*this, [&] { ProcessTaggedEntries(poDelete, -1); });
}

// Replaces oldName by newName within the entry's stored name, ignoring case, and marks the entry
// for the pending update. Replacing a part rather than the whole keeps a folder's slash and lets
// RenameFile use the same call for the entries below a folder.
void TSCBaseArchiver::RenameOne(int index, const std::string& oldName, const std::string& newName) {
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    // OldName holds the name from before the first pending rename. Renaming a to b and then b to c
    // in one update must keep a here, not b.
    if (!(it.Modified && it.Operation == poRename)) it.OldName = it.Name;
    std::string renamed = ReplaceAllIgnoreCase(it.Name, oldName, newName);
    FDMHandle->CDir.SetItemName(index, renamed);
    it.RawNameValid = false;
    // A pending attribute or comment change gives way to the rename, while an entry already
    // pending for another operation keeps that operation and just gets the new name.
    if (!it.Modified || it.Operation == poChangeAttr || it.Operation == poChangeComment) {
        it.Modified = true;
        it.Operation = poRename;
    }
    // The Unicode name field carries a second copy of the name, so it is rebuilt to agree with the
    // new one.
    for (auto& b : it.ExtraFields)
        if (b.headerID == kUnicodeNameExtraId) {
            TUnicodeExtendedInfo u;
            u.Name = Utf8ToUtf16(it.Name);
            b.data = u.Save();
        }
}

// Renames the first entry that matches oldName and, if it is a folder, the entries below it too.
// The search comes before the transaction, so a missing name raises an error without starting an
// update.
void TSCBaseArchiver::RenameFile(const std::string& oldName, const std::string& newName) {
    CheckOpen();
    TSCArchiveItem f;
    if (!FindFirst(oldName, f, kDefaultSearchAttr, "")) Raise(kNativeRenameSourceNotFound, {oldName});
    std::string from = oldName, to = newName;
    for (char& c : from)
        if (c == '\\') c = '/';
    for (char& c : to)
        if (c == '\\') c = '/';
    InOwnTransaction(*this, [&] {
        int index = f.Handle.ItemNo;
        bool folder = FDMHandle->CDir.ItemsPtr(index).IsFolder();
        // Taken before the folder itself is renamed, because the prefix for finding its contents
        // has to be the old name.
        std::string folderName = WithoutTrailingSlash(FDMHandle->CDir.ItemsPtr(index).Name);
        RenameOne(index, WithoutTrailingSlash(from), WithoutTrailingSlash(to));
        if (folder) {
            // The slash ends the prefix at a folder boundary, so renaming "docs" leaves
            // "docs2/a.txt" alone.
            std::string prefix = LowerAscii(folderName + "/");
            // The folder's own entry is left out as it is already renamed. Moving "docs" to
            // "docs/old" turns it into "docs/old/", which still starts with "docs/" and would
            // otherwise be renamed twice.
            for (int i = 0; i < FDMHandle->CDir.Count(); ++i)
                if (i != index && LowerAscii(FDMHandle->CDir.ItemsPtr(i).Name).rfind(prefix, 0) == 0)
                    RenameOne(i, WithoutTrailingSlash(from), WithoutTrailingSlash(to));
        }
    });
}

// Sets the external attributes of each entry matching the mask. The check for no match comes
// before the transaction, so that error leaves no update open.
void TSCBaseArchiver::ChangeFilesAttr(const std::string& fileMask, uint32_t newAttr) {
    CheckOpen();
    if (TagByMask(fileMask, kDefaultSearchAttr, "") == 0) Raise(kNativeNoEntryForMask, {fileMask});
    InOwnTransaction(*this, [&] {
        for (int i = 0; i < FDMHandle->CDir.Count(); ++i) {
            TDirItem& it = FDMHandle->CDir.ItemsPtr(i);
            if (!it.Tagged) continue;
            // A folder keeps its directory bit whatever the caller passes, so an attribute change
            // cannot turn it into a file.
            it.CentralDir.externalAttr = it.IsFolder() ? (newAttr | faDirectory) : newAttr;
            // An entry that is already pending, for example for a rename, keeps its operation; the
            // new value is stored on the same entry.
            if (!it.Modified) {
                it.Modified = true;
                it.Operation = poChangeAttr;
            }
        }
    });
}

void TSCBaseArchiver::ChangeFilesIntAttr(const std::string& fileMask, uint32_t newAttr) {
    CheckOpen();
    if (TagByMask(fileMask, kDefaultSearchAttr, "") == 0) Raise(kNativeNoEntryForIntAttrMask, {fileMask});
    InOwnTransaction(*this, [&] {
        for (int i = 0; i < FDMHandle->CDir.Count(); ++i) {
            TDirItem& it = FDMHandle->CDir.ItemsPtr(i);
            if (!it.Tagged) continue;
            // The field is 16 bits wide, so higher bits are dropped: 0x12345 is stored as 0x2345.
            it.CentralDir.internalAttr = static_cast<uint16_t>(newAttr);
            if (!it.Modified) {
                it.Modified = true;
                it.Operation = poChangeAttr;
            }
        }
    });
}

void TSCBaseArchiver::ChangeFilesComment(const std::string& fileMask, const std::string& newComment) {
    CheckOpen();
    if (TagByMask(fileMask, kDefaultSearchAttr, "") == 0) Raise(kNativeNoEntryForMask, {fileMask});
    InOwnTransaction(*this, [&] {
        for (int i = 0; i < FDMHandle->CDir.Count(); ++i) {
            TDirItem& it = FDMHandle->CDir.ItemsPtr(i);
            if (!it.Tagged) continue;
            // The length field has 16 bits, so the comment is cut to 65535 bytes first. Uncut, a
            // comment of 70000 bytes would record a length of 4464.
            it.Comment = newComment.substr(0, 0xFFFF);
            it.CentralDir.commentLength = static_cast<uint16_t>(it.Comment.size());
            if (!it.Modified) {
                it.Modified = true;
                it.Operation = poChangeComment;
            }
        }
    });
}

// Copies the whole of in to the end of out in blocks of up to 1 MiB, whatever the position of
// either stream. It returns false on cancel, on an early end of input and on a short write, and
// what was copied by then stays in out. An empty input succeeds at once.
bool TSCBaseArchiver::FastFileAppend(TStream& out, TStream& in, const std::string& fileName) {
    out.Seek(0, soEnd);
    in.SetPosition(0);
    std::vector<uint8_t> buf(1048576);
    bool c = false;
    if (FProgressEnabled) {
        DoOnFileProgress(fileName, 0, poMakeSFX, ppStart, c);
        DoOnOverallProgress(0, poMakeSFX, ppStart, c);
    }
    int64_t total = in.Size(), done = 0;
    FProgressMax = total;
    while (done < total) {
        FProgress = done;
        if (FProgressEnabled) {
            double p = total ? 100.0 * done / total : 100;
            DoOnFileProgress(fileName, p, poMakeSFX, ppProcess, c);
            DoOnOverallProgress(p, poMakeSFX, ppProcess, c);
            if (FProgressCancel) return false;  // an incomplete copy is no success
        }
        // The request is capped at what remains of the size measured at the start, so the copy
        // never runs past that size.
        int64_t n = in.Read(buf.data(), std::min<int64_t>(static_cast<int64_t>(buf.size()), total - done));
        if (n <= 0) return false;
        if (out.Write(buf.data(), n) != n) return false;
        done += n;
    }
    if (FProgressEnabled) {
        DoOnFileProgress(fileName, 100, poMakeSFX, ppEnd, c);
        DoOnOverallProgress(100, poMakeSFX, ppEnd, c);
    }
    return true;
}

// Writes a self-extracting file: the stub first, then the whole archive, then a directory saved
// again to fit the joined file. It works with the archive open or closed; when closed, the file is
// opened here just for reading.
void TSCBaseArchiver::MakeSFX(const std::string& sfxFileName) {
    if (SFXStub.empty()) Raise(kNativeNoSFXStub);
    if (!FileExists(SFXStub)) Raise(kNativeSFXStubNotFound, {SFXStub});
    if (FSpanningMode != smNone) Raise(kNativeSFXOnSpanned);
    // The archive is copied from its stream, so pending changes have to be written out before that
    // or they would be absent from the result.
    if (FUpdateCount > 0) CommitUpdate();
    TFileStream stub(SFXStub, fmOpenRead | fmShareDenyNone);
    std::unique_ptr<TFileStream> ownArchive;
    TStream* arc = FCompressedStream;
    TDirManagerSettings settings;
    settings.OEMFileNames = Options.OEMFileNames;
    if (!FActive) {
        ownArchive = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyNone);
        arc = ownArchive.get();
        // A closed archive has no loaded directory to ask, so a temporary manager reads it to
        // learn whether a stub is already in front. Such an archive is refused, as is an open one.
        TSCDirManager probe(arc, false, &settings);
        probe.LoadDir();
        if (probe.StubSize > 0) {
            TFileStream(sfxFileName, fmCreate);
            Raise(kNativeHasSFXStub);
        }
    } else if (FDMHandle->StubSize > 0) {
        TFileStream(sfxFileName, fmCreate);
        Raise(kNativeHasSFXStub);
    }
    TFileStream out(sfxFileName, fmCreate);
    out.CopyFrom(stub, 0);
    FProgressEnabled = true;
    FProgressCancel = false;
    if (!FastFileAppend(out, *arc, FileName)) Raise(kNativeMakeSFX);
    // The copied directory was written for an archive with no stub before it. It is read back from
    // the joined file and saved there again, which can happen only once both parts are in place.
    TSCDirManager dm(&out, false, &settings);
    dm.LoadDir();
    dm.SaveDir(false);
}

// Opens the damaged archive leniently, copies each entry that still reads back intact into a new
// archive and leaves out the rest. An empty outputFileName means that the result replaces the
// original. The archive must be closed on entry and is closed again on return.
void TSCBaseArchiver::RepairArchive(const std::string& outputFileName) {
    if (FActive) Raise(kNativeArchiveIsOpen);
    std::string target = outputFileName;
    bool replaceOriginal = target.empty();
    if (replaceOriginal) {
        // Built beside the archive, so that the finished copy replaces it by rename.
        try {
            // Proves before the long work that the archive can be opened for writing with no one
            // else using it. The probe closes at the end of this block, so it does not block
            // OpenArchive later.
            TFileStream probe(FileName, fmOpenReadWrite | fmShareExclusive);
        } catch (const EArchiveError&) {
            Raise(kNativeCannotCreateOutput, {FileName});
        }
        target = MakeTempFileName(ExtractFileDir(FullPathName(FileName)));
        if (target.empty()) Raise(kNativeCannotCreateOutput, {FileName});
    } else {
        // Removes an existing output, then creates and deletes an empty one to find out early
        // whether the target can be written.
        DeleteFileName(target);
        try {
            TFileStream probe(target, fmCreate);
        } catch (const EArchiveError&) {
            Raise(kNativeCannotCreateOutput, {target});
        }
        DeleteFileName(target);
    }
    bool savedCorrupt = ExtractCorruptedFiles, savedOpen = OpenCorruptedArchives;
    OpenCorruptedArchives = true;
    // Entries whose data fails its check are left out rather than stored again
    // under a new, matching checksum.
    ExtractCorruptedFiles = false;
    // Set only while the archive is being opened; it is cleared right after, and in the handler in
    // case the opening itself throws.
    FRepairing = true;
    bool complete = false;
    std::string spoolName;
    try {
        OpenArchive(fmOpenRead);
        FRepairing = false;
        spoolName = MakeTempFileName(TempDir);
        if (spoolName.empty()) Raise(kNativeCannotCreateOutput, {TempDir});
        TFileStream spool(spoolName, fmOpenReadWrite);  // outlives the target below
        TSatchel out;
        TSCBaseArchiver& o = out;
        out.FileName = target;
        out.Options = Options;
        out.Options.OverwriteMode = omAlways;
        out.Zip64Mode = Zip64Mode;
        out.UnicodeFilenames = UnicodeFilenames;
        // The target name, options and Zip64 mode are set before the archive is created; the
        // password, encryption and compression are set before the update that stores the entries.
        out.OpenArchive(fmCreate);
        out.SetPassword(FPassword);
        out.EncryptionMethod = EncryptionMethod;
        out.SetCompressionMode(FCompressionMode);
        out.BeginUpdate();
        // Nothing is pending once written: on success this does nothing.
        rtl::TFinally cancelOnFailure{[&out]() noexcept { out.CancelUpdate(); }};
        for (int i = 0; i < FDMHandle->CDir.Count(); ++i) {
            const TDirItem& it = FDMHandle->CDir.ItemsPtr(i);
            // Packs the DOS date into the high 16 bits and the time into the low ones: date 0x5821
            // and time 0x6000 give 0x58216000.
            uint32_t dos = static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
            try {
                if (it.IsFolder()) {
                    // Folders have no data to check, so they go in with an empty stream and skip
                    // the test below.
                    out.AddFromStream(it.Name, *std::make_unique<TMemoryStream>(), true, 0, 0,
                                      static_cast<int32_t>(it.CentralDir.externalAttr | faDirectory),
                                      DosDateTimeToTime(dos));
                    continue;
                }
                // Only entries that read back intact are taken; their data is
                // read again when the new archive stores them, one at a time.
                TestEntry(i);
                int no = o.AddEntry(it.Name, dos, faArchive, false, false);
                if (no < 0) continue;
                TDirItem& e = o.FDMHandle->CDir.ItemsPtr(no);
                e.Stream = std::make_shared<TDeferredEntryData>(
                    spool, [this, i](TStream& to) { return ExtractEntryToStream(i, to) == TReadResult::Ok; });
                e.bDestroyStream = true;
                e.Position = 0;
                // The size comes from the old directory, as asking the deferred stream would
                // extract the data now. At kEscape32 or above it does not fit the 32-bit field,
                // which then holds the escape value while the Zip64 record holds the real size.
                const int64_t size = it.UncompressedSize();
                if (size >= static_cast<int64_t>(kEscape32) || out.Zip64Mode == zmAlways) {
                    e.CentralDir.unCompSize = kEscape32;
                    e.Zip64ExtInfo.uncompSize = size;
                } else {
                    e.CentralDir.unCompSize = static_cast<uint32_t>(size);
                }
                e.CentralDir.externalAttr = it.CentralDir.externalAttr;
                e.CentralDir.internalAttr = it.CentralDir.internalAttr;
                e.Comment = it.Comment;
                e.CentralDir.commentLength = static_cast<uint16_t>(std::min<size_t>(it.Comment.size(), 0xFFFF));
            } catch (const ESCException&) {
                // an entry that cannot be read is left out
            }
        }
        // Set before EndUpdate so that the comment is there when the new archive is written.
        out.DMHandle()->ArchiveComment = FDMHandle->ArchiveComment;
        out.EndUpdate();
        out.CloseArchive();
        complete = true;
    } catch (...) {
        // By now unwinding has destroyed the spool stream and the new archive, so their files are
        // closed and can be deleted. The caller's two settings are restored here as well as on the
        // normal path.
        FRepairing = false;
        CloseArchive();
        ExtractCorruptedFiles = savedCorrupt;
        OpenCorruptedArchives = savedOpen;
        if (!spoolName.empty()) DeleteFileName(spoolName);
        if (replaceOriginal) DeleteFileName(target);
        throw;
    }
    // The original has to be closed before the rename below puts the new file in its place.
    CloseArchive();
    if (!spoolName.empty()) DeleteFileName(spoolName);
    ExtractCorruptedFiles = savedCorrupt;
    OpenCorruptedArchives = savedOpen;
    if (replaceOriginal && complete) {
        // If the replacement fails, the finished copy is deleted and an error is raised.
        if (!RenameFileName(target, FileName)) {
            DeleteFileName(target);
            Raise(kNativeCannotCreateOutput, {FileName});
        }
        FlushFolder(ExtractFileDir(FullPathName(FileName)));
    }
}

// Answers in two stages. A central directory end record is enough for true, with no entry tested.
// Without one, the directory is loaded leniently, and the file passes only if it has at least one
// entry and opening and testing it raise no exception. An archive that is already open counts as
// valid.
bool TSCBaseArchiver::IsValidArchiveFile() {
    if (FActive) return true;
    if (!FileExists(FileName)) return false;
    bool result = false;
    bool savedOpen = OpenCorruptedArchives;
    try {
        TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
        TDirManagerSettings s;
        s.OpenCorruptedArchives = false;
        TSCDirManager dm(&f, false, &s);
        if (dm.FindCentralDirEnd() >= 0) return true;
        s.OpenCorruptedArchives = true;
        try {
            dm.LoadDir();
        } catch (...) {
            return false;
        }
        // Lenient loading can succeed on a file with nothing in it to find, so an empty directory
        // counts as not being an archive.
        if (dm.CDir.Count() == 0) return false;
    } catch (...) {
        return false;
    }
    try {
        // Changed only here, after the early returns above, so those need not restore it. Both
        // outcomes below close the archive and reach the line that puts the setting back.
        OpenCorruptedArchives = true;
        OpenArchive(fmOpenRead | fmShareDenyNone);
        TestFiles("*.*", kDefaultSearchAttr, "");
        CloseArchive();
        result = true;
    } catch (...) {
        CloseArchive();
        result = false;
    }
    OpenCorruptedArchives = savedOpen;
    return result;
}

}  // namespace archive
