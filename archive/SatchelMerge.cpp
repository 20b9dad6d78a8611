// Merging another archive into the open one: the other archive's entry data is
// copied as it is behind this archive's data, the two directories are merged
// under the overwrite rule, and the result replaces this archive only once it
// is complete.
#include <algorithm>

#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// Largest piece copied in one go. Progress is reported and a cancel noticed once per piece:
// 2500000 bytes go as 1048576, 1048576 and 402848.
constexpr int64_t kMergeBlock = 1048576;

// Compares device and inode instead of the names, so two spellings of one file still match. A file
// that cannot be examined or is missing counts as different, which leaves it to the later open to
// report the trouble.
bool SameFile(const std::string& a, const std::string& b) {
    os::TFileStat sa, sb;
    if (!os::FileSystem().Stat(a, sa, true) || !os::FileSystem().Stat(b, sb, true)) return false;
    if (sa.Kind == os::TFileKind::Missing || sb.Kind == os::TFileKind::Missing) return false;
    return sa.Device == sb.Device && sa.Inode == sb.Inode;
}

// With the date in the high half, a plain integer comparison orders by date first and by time
// within a day: date 0x5A21 and time 0x6000 give 0x5A216000.
uint32_t DosStamp(const TDirItem& it) {
    return static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
}

}  // namespace

// Works in two passes. The first takes entries over from the source and tags them; the second
// moves the header offsets of the tagged ones by shift, since their data now lies elsewhere.
// Entries that were in target keep their offsets.
void TSCBaseArchiver::MergeDirectories(TSCDirArray& target, const TSCDirArray& source, const std::string& sourceName,
                                       int64_t shift) {
    // A tag left from earlier work would make the second pass shift an entry whose data has not
    // moved.
    target.ClearTags();
    for (int i = 0; i < source.Count(); ++i) {
        TDirItem s = source.GetItem(i);
        s.Tagged = false;
        int k = -1;
        if (!target.FileExists(s.Name, k)) {
            const int n = target.Count();
            target.SetCount(n + 1);
            s.Tagged = true;
            target.SetItem(n, s);
            continue;
        }
        // Stays false unless the mode says otherwise, so the entry already in target wins by
        // default.
        bool replace = false;
        switch (Options.OverwriteMode) {
            case omPrompt: {
                std::string dest = IncludeTrailingDelimiter(FileName) + target.ItemsPtr(k).Name;
                DoOnConfirmOverwrite(IncludeTrailingDelimiter(sourceName) + s.Name, dest, replace);
                break;
            }
            case omAlways: replace = true; break;
            case omNever: break;
            // Strict comparison, here and for omIfOlder: with equal stamps the target's entry
            // stays.
            case omIfNewer: replace = DosStamp(s) > DosStamp(target.ItemsPtr(k)); break;
            case omIfOlder: replace = DosStamp(s) < DosStamp(target.ItemsPtr(k)); break;
        }
        if (!replace) continue;
        s.Tagged = true;
        // The winner takes over slot k, so the directory keeps its order and its count. The
        // loser's data was copied with the rest and merely has no directory entry any more.
        target.SetItem(k, s);
    }
    for (int i = 0; i < target.Count(); ++i) {
        TDirItem& it = target.ItemsPtr(i);
        if (!it.Tagged) continue;
        it.Tagged = false;
        // With shift 4800 (5000 bytes kept here, source data starting at 200), a source header at
        // 200 is now found at 5000.
        const int64_t moved = it.LocalHeaderOffset() + shift;
        // The second argument tells whether the 32-bit field held the escape value, read before
        // the call changes the offset.
        it.SetLocalHeaderOffset(moved, it.CentralDir.relOffsetLH == kEscape32);
        it.Modified = false;
        it.RawNameValid = it.RawNameValid && !it.RawName.empty();
    }
}

// Builds the whole result in a temporary file or in memory, writes the merged directory behind the
// data, and then swaps it in. Failures while it is being built leave the archive's own stream as
// it was.
void TSCBaseArchiver::MergeWith(const std::string& archiveFileName) {
    CheckOpen();
    CheckNotInUpdate();
    if (FSpanningMode != smNone || FCutFile) Raise(kNativeSpannedModification);
    if (!FIsCustomStream && !FInMemory && SameFile(FileName, archiveFileName))
        throw EArchiveError("An archive cannot be merged with itself: \"" + archiveFileName + "\"");
    // The low two bits of the mode hold the access, zero meaning read only. fmCreate is compared
    // as a whole value and passes whatever its low bits are.
    if (!FIsCustomStream && !FInMemory && FFileOpenMode != fmCreate && (FFileOpenMode & 3) == 0)
        Raise(kNativeReadOnlyMode);

    TSatchel source;
    source.FileName = archiveFileName;
    source.OpenCorruptedArchives = OpenCorruptedArchives;
    source.Options.OEMFileNames = Options.OEMFileNames;
    source.OpenArchive(fmOpenRead | fmShareDenyNone);
    TSCBaseArchiver& src = source;
    if (src.FSpanningMode != smNone) Raise(kNativeSpannedModification);
    if (src.FDMHandle->Recovered) Raise(kNativeDamagedOnOpen);  // its data cannot be copied as it is

    TSCDirManager& dm = *FDMHandle;
    // Without entries just the stub is worth keeping; otherwise everything up to the central
    // directory is, and the old directory is left behind.
    const int64_t keep = dm.CDir.Count() == 0 ? dm.StubSize : dm.CentralDirOffset;
    const int64_t from = src.FDMHandle->StubSize;
    const int64_t length = std::max<int64_t>(0, src.FDMHandle->CentralDirOffset - from);

    const bool fileBased = !FIsCustomStream && !FInMemory;
    // The rename must replace the file a link points to, not the link itself.
    const std::string installPath = fileBased ? ResolveLinks(FileName) : std::string();
    std::string newPath;
    std::unique_ptr<TStream> out;
    if (fileBased) {
        // Made in the folder of the final file, so that the rename stays within one directory.
        newPath = MakeTempFileName(ExtractFileDir(installPath));
        if (newPath.empty()) Raise(kNativeCannotCreateUpdateFile, {FileName});
    }
    // Closes the stream before deleting its file. Clearing newPath makes a second call harmless,
    // which a cancel relies on: it calls this itself and the throw then runs it again through the
    // failure guard.
    auto dropTemp = [&] {
        out.reset();
        if (!newPath.empty()) DeleteFileName(newPath);
        newPath.clear();
    };
    TSCDirArray merged;
    // The merge works on a copy, so dm.CDir stays untouched until the data has been copied.
    merged.Assign(dm.CDir);
    {
        rtl::TOnFailure drop{[&] { dropTemp(); }};
        if (fileBased) out = std::make_unique<TFileStream>(newPath, fmOpenReadWrite);
        else out = std::make_unique<TMemoryStream>();
        // This archive's data as it is, then the source's entry data behind it.
        FCompressedStream->SetPosition(0);
        if (keep > 0) out->CopyFrom(*FCompressedStream, keep);
        out->SetPosition(keep);
        FProgressEnabled = true;
        FProgressCancel = false;
        FProgressMax = length;
        bool cancel = false;
        DoOnFileProgress(archiveFileName, 0, poMerge, ppStart, cancel);
        DoOnOverallProgress(0, poMerge, ppStart, cancel);
        uint8_t* buf = FWriteIn.Get(static_cast<size_t>(kMergeBlock));
        TStream& in = *src.FCompressedStream;
        in.SetPosition(from);
        for (int64_t done = 0; done < length && !FProgressCancel;) {
            FProgress = done;
            const double pct = length ? 100.0 * static_cast<double>(done) / static_cast<double>(length) : 100;
            bool c1 = false, c2 = false;
            DoOnFileProgress(archiveFileName, pct, poMerge, ppProcess, c1);
            DoOnOverallProgress(pct, poMerge, ppProcess, c2);
            if (FProgressCancel) break;
            const int64_t n = std::min(kMergeBlock, length - done);
            if (in.Read(buf, n) != n) throw EArchiveError("Cannot read the entries of \"" + archiveFileName + "\"");
            if (!WriteWithRetry(*out, buf, n)) break;
            done += n;
        }
        if (FProgressCancel) {
            dropTemp();
            throw EArchiveNotWritten("The merge was cancelled; the archive was not changed");
        }
        MergeDirectories(merged, src.FDMHandle->CDir, archiveFileName, keep - from);
        // WriteDirAt writes dm.CDir, so the merged directory has to be in place first. merged now
        // holds the old one, and a second swap brings it back. The undo guard covers just the
        // write; later failures swap back by hand.
        std::swap(dm.CDir, merged);
        {
            rtl::TOnFailure undo{[&] { std::swap(dm.CDir, merged); }};
            dm.WriteDirAt(*out, out->Position());
        }
        if (fileBased) {
            auto* f = static_cast<TFileStream*>(out.get());
            os::TFileStat st;
            // An existing archive hands its mode on to the replacement; a new one gets the usual
            // creation mode.
            const bool hadFile = os::FileSystem().Stat(installPath, st, true) && st.Kind == os::TFileKind::Regular;
            f->SetMode(hadFile ? st.Mode : os::FileSystem().CreationMode(0666));
            // Flushed before the rename, so that the archive's name is not given to data still
            // waiting to be written.
            if (Options.FlushBuffers && !f->Flush()) {
                std::swap(dm.CDir, merged);
                Raise(kNativeWriteToStream);
            }
            out.reset();
            // Both the new and the old file are closed before the rename. From here until the
            // reopening FCompressedStream is null.
            FOwnStream.reset();
            FCompressedStream = nullptr;
            const bool renamed = RenameFileName(newPath, installPath);
            // The temporary name is gone, so the failure guard has nothing left to delete.
            if (renamed) newPath.clear();
            // Opens whichever file now bears the name: the merged archive, or the old one if the
            // rename failed.
            FOwnStream = std::make_unique<TFileStream>(FileName, fmOpenReadWrite);
            FCompressedStream = FOwnStream.get();
            dm.SetStream(FCompressedStream);
            if (!renamed) {
                std::swap(dm.CDir, merged);
                dm.LoadDir();
                Raise(kNativeCannotReplaceArchive, {FileName});
            }
            if (Options.FlushBuffers) FlushFolder(ExtractFileDir(installPath));
            if (FFileOpenMode == fmCreate) FFileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
        } else if (FInMemory) {
            FOwnStream = std::move(out);
            FCompressedStream = FOwnStream.get();
            dm.SetStream(FCompressedStream);
        } else {
            // A custom stream is kept as the same object, so its contents are replaced instead of
            // the pointer.
            FCompressedStream->SetSize(0);
            FCompressedStream->SetPosition(0);
            out->SetPosition(0);
            FCompressedStream->CopyFrom(*out, out->Size());
            out.reset();
        }
    }
    dm.RBCDir.Assign(dm.CDir);
    bool c = false;
    DoOnFileProgress(archiveFileName, 100, poMerge, ppEnd, c);
    DoOnOverallProgress(100, poMerge, ppEnd, c);
    source.CloseArchive();
}

}  // namespace archive
