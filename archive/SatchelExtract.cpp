// Extracting and testing: the loop over tagged entries, writing an entry to a
// file (through a temporary file that replaces the target only after the entry
// passed its check), and the decompression with decryption and CRC check.
#include <zlib.h>

#include <algorithm>
#include <mutex>

#include "archive/ArchiveFileSystem.h"
#include "archive/Crc32.h"
#include "archive/Satchel.h"
#include "platform/os/DosDateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SafeFolderWalk.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// Upper bound for one read and the size of both work buffers, so the casts of block lengths to
// zlib's uInt cannot overflow.
constexpr int64_t kReadBlock = 1048576;

// The entry's stored name as a path below the target folder, or "" when it
// is absolute, climbs out with "..", or holds a zero byte (which the system
// would read as the end of the name).
std::string SafeRelativeName(const std::string& stored) {
    // Works on a copy in which backslashes count as separators, so "a\..\b" is caught just like
    // "a/../b".
    std::string n = stored;
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] == '/' || n.find('\0') != std::string::npos) return "";
    // A colon in second place is a drive prefix such as "C:", with or without a slash after it.
    if (n.size() >= 2 && n[1] == ':') return "";
    std::string out;
    size_t p = 0;
    // Rebuilds the path segment by segment, dropping empty ones and ".": "a//./b" gives "a", "",
    // ".", "b" and comes out as "a/b". A ".." at any depth refuses the whole name, even where it
    // would stay below the target.
    while (p <= n.size()) {
        size_t q = n.find('/', p);
        if (q == std::string::npos) q = n.size();
        std::string seg = n.substr(p, q - p);
        if (seg == "..") return "";
        if (!seg.empty() && seg != ".") out += (out.empty() ? "" : "/") + seg;
        p = q + 1;
    }
    // Still empty for a name such as "./", so the caller's test for "" refuses that one together
    // with the names turned down above.
    return out;
}

// The high byte of versionMadeBy names the host system, 3 being Unix; only then do the upper 16
// bits of externalAttr hold a file mode. An attribute of 0xA1FF0000 gives mode 0120777, whose type
// bits 0120000 mark a symbolic link.
bool IsLinkEntry(const TDirItem& it) {
    uint8_t host = static_cast<uint8_t>(it.CentralDir.versionMadeBy >> 8);
    uint32_t mode = it.CentralDir.externalAttr >> 16;
    return host == 3 && (mode & 0170000) == 0120000;
}

}  // namespace

// Decodes one entry from its first byte into out. A count of 0 asks for the whole entry with all
// checks; any other count asks for the bytes from startPosition up to startPosition + count.
// Damage is reported as Failed rather than raised, so that ExtractEntryToStream and
// IsFilePasswordValid can each decide what it means.
TSCBaseArchiver::TReadResult TSCBaseArchiver::DecompressEntry(const TDirItem& it, TStream& out, int64_t startPosition,
                                                              int64_t count) {
    SwitchToEntryVolume(it);
    TStream& s = *FCompressedStream;
    int64_t size = s.Size();
    int64_t off = it.LocalHeaderOffset();
    // The whole fixed header must fit behind the offset, otherwise the ReadBuffer below would run
    // past the end of the stream.
    if (off < 0 || off > size - static_cast<int64_t>(kLocalHeaderSize)) return TReadResult::Failed;
    uint8_t hb[kLocalHeaderSize];
    s.SetPosition(off);
    s.ReadBuffer(hb, sizeof hb);
    TSCZipLocalHeader lh = DecodeLocalHeader(hb);
    if (lh.signature != kLocalHeaderSignature) return TReadResult::Failed;
    // The data start is worked out from the lengths in the local header, because its extra field
    // may differ in length from the one in the central directory.
    int64_t dataStart = off + static_cast<int64_t>(kLocalHeaderSize) + lh.nameLength + lh.extraLength;
    int64_t comp = it.CompressedSize(), uncomp = it.UncompressedSize();
    if (!FVolumes) {
        // Within one file the data ends where the directory starts; across
        // volumes it goes on into the next one.
        int64_t limit = FDMHandle->CentralDirOffset > dataStart ? FDMHandle->CentralDirOffset : size;
        if (dataStart > limit) return TReadResult::Failed;
        // A size that reaches past the limit is cut down: with data at 1000, the directory at 1200
        // and a stated size of 500, 200 bytes are read. Whether that was enough shows later, in
        // the length and CRC checks.
        if (comp > limit - dataStart) comp = limit - dataStart;
    }
    // For a partial read, 100 percent is the end of the asked range, since everything before it
    // has to be decoded as well.
    FProgressMax = startPosition + count != 0 ? startPosition + count : uncomp;
    // An empty entry would otherwise lead to a division by zero in the progress figures.
    if (FProgressMax == 0) FProgressMax = 2;
    uint16_t method = it.CompressionMethod;
    if (method == 9) Raise(kNativeDeflate64);
    if (method != 0 && method != 8) return TReadResult::Failed;

    bool encrypted = it.CentralDir.genPurposeFlag & kFlagEncrypted;
    std::unique_ptr<TEntryDecryptor> dec;
    FSkipFile = false;
    if (encrypted) {
        dec = MakeEntryDecryptor(it.SCEncryptionAlgorithm, it.CentralDir);
        // What remains is the encrypted data alone: the read loop must stop before the trailer,
        // which is read separately at the end.
        comp -= static_cast<int64_t>(dec->HeaderSize() + dec->TrailerSize());
        if (comp < 0) return TReadResult::Failed;
        // A reference, not a copy: the password that is accepted stays in FReadPassword and is
        // tried first for the next encrypted entry. FPassword is used only while none has been
        // remembered.
        std::string& pw = FReadPassword;
        if (pw.empty()) pw = FPassword;
        // Asks again until a password fits, the handler skips the entry, or events are suppressed.
        // Each try goes back to dataStart, and a successful check has to leave the stream at the
        // first data byte, because the read loop does not position it again.
        while (true) {
            s.SetPosition(dataStart);
            if (dec->CheckPassword(s, pw)) break;
            if (FSuppressPasswordEvent) return TReadResult::Failed;
            std::string typed = pw;
            bool skip = false;
            DoOnPassword(it.Name, typed, skip);
            FSkipFile = skip;
            if (skip) return TReadResult::Skipped;
            pw = typed;
        }
    } else {
        s.SetPosition(dataStart);
    }
    // Small entries get a view of just their size, at least one byte; the buffer behind it is
    // requested at full block size either way.
    const size_t inSize = static_cast<size_t>(std::max<int64_t>(1, std::min(comp, kReadBlock)));
    const TBufferView in{FReadIn.Get(static_cast<size_t>(kReadBlock)), inSize};
    const TBufferView outBuf{method == 8 ? FReadOut.Get(static_cast<size_t>(kReadBlock)) : nullptr,
                             method == 8 ? static_cast<size_t>(kReadBlock) : 0};
    z_stream z{};
    // Negative window bits select raw deflate, which is how ZIP stores it, without zlib header and
    // checksum. The zeroed z_stream makes zlib use its default allocator.
    if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EArchiveError("error");
    // Frees the inflate state on each of the many returns below and on exceptions; it must not run
    // for stored entries, where inflateInit2 was not called.
    rtl::TFinally endInflate{[z = &z, on = method == 8]() noexcept {
        if (on) inflateEnd(z);
    }};
    uint32_t crc = 0xFFFFFFFFu;
    int64_t produced = 0, read = 0;
    const bool partial = count != 0;
    const int64_t wantEnd = startPosition + count;
    bool streamEnd = false;
    int64_t outStart = out.Position();
    // All decoded bytes pass through here, which keeps produced and the CRC in step with the
    // output. A false result means a write given up or a cancelled run, and the callers turn both
    // into Cancelled.
    auto emit = [&](const uint8_t* data, int64_t n) -> bool {
        // Writes a piece of output (only the asked range for a partial read).
        int64_t from = produced, to = produced + n;
        produced = to;
        crc = Crc32Update(crc, data, static_cast<size_t>(n));
        if (partial) {
            // Cuts the piece to the asked range. With startPosition 100 and count 50, a first
            // piece of 120 bytes covers 0 to 120 and yields 20 bytes from offset 100; a next piece
            // covering 120 to 300 yields the 30 bytes up to 150.
            int64_t a = std::max(from, startPosition), b = std::min(to, wantEnd);
            if (b > a && !WriteWithRetry(out, data + (a - from), b - a)) return false;
        } else if (!WriteWithRetry(out, data, n)) {
            return false;
        }
        FProgress = produced;
        if (FProgressEnabled) {
            bool c1 = false, c2 = false;
            DoOnFileProgress(it.Name, 100.0 * produced / FProgressMax, it.Operation, ppProcess, c1);
            // The share of the current entry is added to the entries already done: half of the
            // second of four files gives 100 * (0.5 + 1) / 4 = 37.5 percent.
            double total =
                FProcessedFileCount
                    ? 100.0 * (static_cast<double>(produced) / FProgressMax + FProcessedFileNo) / FProcessedFileCount
                    : 100.0;
            DoOnOverallProgress(std::min(total, 100.0), it.Operation, ppProcess, c2);
        }
        // Looked at after the events, so a cancel requested in a handler stops the decoding at
        // this piece.
        return !FProgressCancel;
    };
    // Ends at the end of the data, at the end of the deflate stream, or, for a partial read, as
    // soon as the range is covered.
    while (read < comp && !streamEnd && !(partial && produced >= wantEnd)) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(in.size()), comp - read);
        int64_t got = s.Read(in.data(), n);
        // A stream that ends early is not an error yet; the checks after the loop find the missing
        // bytes.
        if (got <= 0) break;
        read += got;
        // Decrypts in place and strictly in stream order, before the data is copied or inflated.
        if (dec) dec->Decrypt(in.data(), static_cast<size_t>(got));
        if (method == 0) {
            // Stored data goes out in smaller pieces so that progress and cancel are served more
            // often: a full block of 1048576 bytes becomes 16 pieces of 65535 and one of 16.
            for (int64_t p = 0; p < got; p += 65535)
                if (!emit(in.data() + p, std::min<int64_t>(65535, got - p))) return TReadResult::Cancelled;
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        // One input block can expand to many output buffers, so inflate is called until the block
        // is used up, each time with an empty output buffer.
        while (z.avail_in > 0 && !streamEnd) {
            z.next_out = outBuf.data();
            z.avail_out = static_cast<uInt>(outBuf.size());
            int r = inflate(&z, Z_NO_FLUSH);
            int64_t have = static_cast<int64_t>(outBuf.size() - z.avail_out);
            if (have > 0 && !emit(outBuf.data(), have)) return TReadResult::Cancelled;
            // Z_BUF_ERROR only says that inflate can make no progress now, so the next block is
            // fetched; other codes besides Z_OK mean broken data.
            if (r == Z_STREAM_END) streamEnd = true;
            else if (r == Z_BUF_ERROR) break;
            else if (r != Z_OK) return TReadResult::Failed;
            if (produced > uncomp && !partial) return TReadResult::Failed;  // more than the entry holds
        }
    }
    if (method == 8 && !streamEnd && !partial) {
        // Drain what inflate still holds.
        while (true) {
            z.next_out = outBuf.data();
            z.avail_out = static_cast<uInt>(outBuf.size());
            int r = inflate(&z, Z_SYNC_FLUSH);
            int64_t have = static_cast<int64_t>(outBuf.size() - z.avail_out);
            if (have > 0 && !emit(outBuf.data(), have)) return TReadResult::Cancelled;
            if (r != Z_OK || have == 0) break;
        }
    }
    // A partial read may stop in the middle of the entry, so neither CRC nor trailer can be
    // checked; reaching the end of the range is what counts. The output is set back to where it
    // stood, ready for reading.
    if (partial) {
        out.SetPosition(outStart);
        return produced >= wantEnd && !it.DataCutShort ? TReadResult::Ok : TReadResult::Failed;
    }
    if (dec && dec->TrailerSize() > 0) {
        // Stored bytes after the end of the deflate stream are still part of the
        // authenticated data, and the trailer lies behind all of them.
        while (read < comp) {
            int64_t got = s.Read(in.data(), std::min<int64_t>(static_cast<int64_t>(in.size()), comp - read));
            if (got <= 0) return TReadResult::Failed;
            read += got;
            dec->Decrypt(in.data(), static_cast<size_t>(got));
        }
        // The stream now stands right behind the encrypted data, where the trailer begins. A
        // trailer that is short or does not match fails the entry.
        std::vector<uint8_t> t(dec->TrailerSize());
        if (s.Read(t.data(), static_cast<int64_t>(t.size())) != static_cast<int64_t>(t.size())) return TReadResult::Failed;
        if (!dec->VerifyTrailer(t.data(), t.size())) return TReadResult::Failed;
    }
    if (it.DataCutShort || produced != uncomp) return TReadResult::Failed;
    // The CRC register starts with all bits set and is inverted at the end, so an empty entry
    // gives 0. Decryptors that do not vouch for the CRC field are exempt from this comparison.
    if ((!dec || dec->ChecksCrc()) && ~crc != it.CentralDir.crc32) return TReadResult::Failed;
    return TReadResult::Ok;
}

// Turns a Failed result into an error unless ExtractCorruptedFiles is set, in which case the
// caller gets Failed together with the damaged output. Skipped and Cancelled come back as plain
// results and have to be looked at by the caller.
TSCBaseArchiver::TReadResult TSCBaseArchiver::ExtractEntryToStream(int index, TStream& out, int64_t startPosition,
                                                                   int64_t count) {
    if (index < 0 || index >= FDMHandle->CDir.Count()) Raise(kNativeExtractIndex);
    TReadResult r = DecompressEntry(FDMHandle->CDir.ItemsPtr(index), out, startPosition, count);
    if (r == TReadResult::Failed && !ExtractCorruptedFiles) Raise(kNativeEntryCheckFailed);
    return r;
}

// Testing is a full extraction whose output is thrown away, so it runs the same length, CRC and
// trailer checks. Folders have no data to test.
void TSCBaseArchiver::TestEntry(int index) {
    if (FDMHandle->CDir.ItemsPtr(index).IsFolder()) return;
    TNullStream n;
    ExtractEntryToStream(index, n);
}

// Works in three stages: settle the path, reach the folder and look at what is there, then write
// and put the file in place. A return without an error means either done or deliberately left
// alone, for instance by the overwrite rules.
void TSCBaseArchiver::ExtractEntryToFile(int index, const std::string& destination) {
    const TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    // The lower 16 bits carry the DOS attributes; the upper half is the Unix mode that IsLinkEntry
    // reads.
    uint32_t attr = it.CentralDir.externalAttr & 0xFFFF;
    std::string name = it.Name;
    bool folderEntry = it.IsFolder();
    if (IsLinkEntry(it)) Raise(kNativeUnsafeEntryName, {it.Name});
    DoOnExtractFile(name, attr, it.Comment);
    // base is a folder the caller chose and is reached as it is; the folders
    // that the entry's name adds below it are walked one by one, never through
    // a link, and the file is made inside the folder reached, so nothing that
    // changes on the way can send it elsewhere.
    std::string base;
    std::vector<std::string> steps;
    std::string leaf;
    // Splits a path chosen by a handler. It has no steps: the whole folder part becomes the base,
    // since it comes from the caller and not from the archive.
    auto chooseFullPath = [&](const std::string& full) {
        std::string f = ExcludeTrailingDelimiter(full);
        steps.clear();
        if (folderEntry) {
            base = f;
            leaf.clear();
        } else {
            base = ExtractFileDir(f);
            leaf = ExtractFileName(f);
        }
    };
    // Only a name the handler has changed may be a full path. A stored name that begins with "/"
    // is unchanged, goes to the other branch and is refused there.
    if (name != it.Name && !name.empty() && name[0] == '/') {
        chooseFullPath(name);  // the handler chose a full path
    } else {
        std::string rel = SafeRelativeName(name);
        if (rel.empty()) Raise(kNativeUnsafeEntryName, {name});  // absolute, "..", or nothing left
        // Without CreateDirs the stored folders are dropped: "a/b/c.txt" is written as "c.txt"
        // directly in the destination.
        if (!Options.CreateDirs) rel = ExtractFileName(rel);
        // "a/b.txt" gives the steps "a" and "b.txt". As rel is not empty and has no empty
        // segments, there is at least one step, which the back() below needs.
        for (size_t p = 0; p <= rel.size();) {
            size_t q = rel.find('/', p);
            if (q == std::string::npos) q = rel.size();
            steps.push_back(rel.substr(p, q - p));
            p = q + 1;
        }
        base = destination.empty() ? std::string(".") : ExcludeTrailingDelimiter(destination);
        if (!folderEntry) {
            leaf = steps.back();
            steps.pop_back();
        }
    }
    auto joined = [&] {
        std::string t = base;
        for (const std::string& s : steps) t = IncludeTrailingDelimiter(t) + s;
        return t;
    };
    // These joined paths serve messages, events, the cache check and the flush list; the file
    // itself is created and renamed through the folder held open, not through these strings.
    std::string folderPath = joined();
    std::string target = leaf.empty() ? folderPath : IncludeTrailingDelimiter(folderPath) + leaf;
    if (folderEntry && !Options.CreateDirs) return;
    // In a run, entries of one folder follow each other: the folder reached for
    // the one before is used again, still open, so that it is not walked anew.
    std::unique_ptr<os::TSafeFolderWalk> ownWalk;
    os::TSafeFolderWalk* walkUsed = nullptr;
    // Sets walkUsed to an open folder for base and steps, or raises. It reads both variables at
    // the time of the call, so it can be called again after the handler has picked another path.
    auto openFolder = [&] {
        TWalkCache& cache = FWalkCache;
        if (cache.On && cache.Walk && cache.Base == base && cache.Steps == steps && cache.Create == Options.CreateDirs) {
            // Only while the name still leads to the folder held: one removed
            // or put elsewhere meanwhile is walked (and made) anew.
            os::TFileStat now;
            if (os::FileSystem().Stat(folderPath, now, true) && now.Kind == os::TFileKind::Folder &&
                now.Device == cache.Device && now.Inode == cache.Inode) {
                walkUsed = cache.Walk.get();
                return;
            }
        }
        ownWalk = std::make_unique<os::TSafeFolderWalk>();
        walkUsed = ownWalk.get();
        // Drops the old walk before the new one starts, so a failed walk leaves nothing in the
        // cache that a later entry could match.
        if (cache.On) cache.Clear();
        const os::TSafeFolderWalk::TResult result = ownWalk->Open(base, steps, Options.CreateDirs);
        os::TFileStat held;
        // Device and inode are taken from the open folder itself, to be compared later with what
        // the path leads to. If they cannot be read, the walk stays in ownWalk and serves this
        // entry only.
        if (result == os::TSafeFolderWalk::TResult::Ok && cache.On && ownWalk->Folder().Stat(".", held)) {
            cache.Device = held.Device;
            cache.Inode = held.Inode;
            cache.Base = base;
            cache.Steps = steps;
            cache.Create = Options.CreateDirs;
            // Only the ownership moves; the object stays where it is, so walkUsed remains valid.
            cache.Walk = std::move(ownWalk);
        }
        switch (result) {
            case os::TSafeFolderWalk::TResult::Ok: return;
            case os::TSafeFolderWalk::TResult::Link: Raise(kNativeUnsafeEntryName, {name});
            case os::TSafeFolderWalk::TResult::Failed:
                if (Options.CreateDirs) Raise(kNativeCannotCreateFolder, {folderPath});
                Raise(kNativeCannotCreateTarget, {target});
        }
    };
    openFolder();
    if (folderEntry) return;
    os::TFileStat existing;
    if (!walkUsed->Folder().Stat(leaf, existing)) Raise(kNativeCannotCreateTarget, {target});
    if (existing.Kind == os::TFileKind::Link) Raise(kNativeUnsafeEntryName, {target});
    if (existing.Kind == os::TFileKind::Regular) {
        // A file without the owner's write bit is left as it is, before any overwrite mode is
        // considered and without asking.
        if (!Options.ReplaceReadOnly && !(existing.Mode & 0200)) return;
        // Date in the upper and time in the lower half make one number that sorts by time: date
        // 0x5A21 and time 0x6000 give 0x5A216000. The file's own time is converted to the same
        // form, so both sides have the same coarse resolution.
        uint32_t entryTime = static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
        uint32_t fileTime = os::UnixToDosDateTime(existing.ModifiedSeconds);
        bool go = false;
        switch (Options.OverwriteMode) {
            case omPrompt: {
                std::string dest = target;
                DoOnConfirmOverwrite(name, dest, go);
                // For another path everything must be done anew: the folder walk, the look at what
                // is there and the link check. existing is refreshed too, as it decides below
                // between direct creation and replacement.
                if (go && dest != target) {
                    // Another name, chosen by the handler: a full path of its own.
                    chooseFullPath(dest);
                    folderPath = joined();
                    target = IncludeTrailingDelimiter(folderPath) + leaf;
                    openFolder();
                    if (!walkUsed->Folder().Stat(leaf, existing)) Raise(kNativeCannotCreateTarget, {target});
                    if (existing.Kind == os::TFileKind::Link) Raise(kNativeUnsafeEntryName, {target});
                }
                break;
            }
            case omAlways: go = true; break;
            case omNever: break;
            // Both comparisons are strict, so a file with the same time is kept in either mode.
            case omIfNewer: go = entryTime > fileTime; break;
            case omIfOlder: go = entryTime < fileTime; break;
        }
        if (!go) return;
    }
    // The good file that is there stays until the new one has passed its check:
    // it is written under a temporary name and renamed over the old one. A
    // name with nothing at it yet is made at once, new and exclusive, so that
    // nothing that appears there meanwhile is replaced or followed.
    os::TOSFolder& folder = walkUsed->Folder();
    const bool direct = existing.Kind == os::TFileKind::Missing;
    std::string tempLeaf;
    std::unique_ptr<os::TOSFile> tempFile;
    if (direct) {
        os::TOpenMode mode;
        mode.Access = os::TAccess::ReadWrite;
        mode.Disposition = os::TDisposition::CreateNew;
        mode.NoFollow = true;
        // Only the owner can read the file while it is being written; the final mode is set once
        // the data is complete.
        mode.Mode = 0600;
        tempFile = folder.OpenFile(leaf, mode);
        // With the same name in both cases, the clean-up below works for a new file and for a
        // temporary one alike.
        tempLeaf = leaf;
    } else {
        tempFile = os::CreateTempFileIn(folder, ".FC", tempLeaf);
    }
    if (!tempFile) {
        FWalkCache.Clear();  // the folder may have gone: the next entry walks again
        Raise(kNativeCannotCreateTarget, {target});
    }
    TReadResult r = TReadResult::Failed;
    bool finished = false;
    {
        // Declared before the stream and therefore destroyed after it: when an exception leaves
        // the block, the file is closed first and removed then.
        rtl::TOnFailure undo{[&] { folder.Remove(tempLeaf); }};
        TFileStream f(std::move(tempFile), IncludeTrailingDelimiter(folderPath) + tempLeaf);
        // Failed comes back only when ExtractCorruptedFiles is set; the damaged file is then
        // finished and kept like a good one.
        r = ExtractEntryToStream(index, f);
        if (r == TReadResult::Ok || r == TReadResult::Failed) {
            finished = !FProgressCancel;
            if (finished) {
                uint32_t mode = os::FileSystem().CreationMode(0666);
                // Clears the write bits for all users, turning 0644 into 0444.
                if (Options.SetAttributes && (attr & faReadOnly)) mode &= ~0222u;
                f.SetMode(mode);
                uint32_t dos = static_cast<uint32_t>(it.CentralDir.lastModDate) << 16 | it.CentralDir.lastModTime;
                // A DOS date that cannot be converted leaves the file with the time of its
                // writing.
                if (std::optional<int64_t> t = os::DosDateTimeToUnix(dos)) f.SetModifiedTime(*t);
            }
        }
    }
    // The stream was closed at the end of the block above. Only the new file is removed here; one
    // that was to be replaced has not been touched.
    if (!finished || r == TReadResult::Skipped || r == TReadResult::Cancelled) {
        folder.Remove(tempLeaf);
        return;
    }
    if (!direct && !folder.Rename(tempLeaf, leaf)) {
        folder.Remove(tempLeaf);
        Raise(kNativeCannotCreateTarget, {target});
    }
    NoteExtractedFile(folderPath);
}

void TSCBaseArchiver::NoteExtractedFile(const std::string& folder) {
    // Files on removable drives are flushed when the option asks, all of them
    // once when the run ends: a flush per file would cost a disk round trip each.
    if (!Options.FlushBuffers) return;
    // Whether a folder is on a removable drive is asked once per folder and run, then taken from
    // the map.
    auto known = FRemovableFolders.find(folder);
    if (known == FRemovableFolders.end())
        known = FRemovableFolders.emplace(folder, os::FileSystem().IsRemovable(folder)).first;
    // Only the last folder in the list is compared, which catches the usual run of entries from
    // one folder. The order a, a, b, a still gives a, b, a; FlushExtractedFiles sorts out such
    // repeats by device.
    if (known->second && (FFlushFolders.empty() || FFlushFolders.back() != folder)) FFlushFolders.push_back(folder);
}

// One flush per file system covers all folders on it. A failure does not stop the others: the
// first failing folder is remembered and raised at the end, after the lists have been emptied.
void TSCBaseArchiver::FlushExtractedFiles() {
    std::vector<uint64_t> devices;
    std::string failed;
    for (const std::string& folder : FFlushFolders) {
        os::TFileStat st;
        if (os::FileSystem().Stat(folder, st, true) &&
            std::find(devices.begin(), devices.end(), st.Device) != devices.end())
            continue;  // that file system was flushed already
        devices.push_back(st.Device);
        if (!os::FileSystem().SyncFileSystem(folder) && failed.empty()) failed = folder;
    }
    FFlushFolders.clear();
    FRemovableFolders.clear();
    if (!failed.empty()) Raise(kNativeCannotCreateTarget, {failed});
}

// Runs op over all tagged entries when index is negative, or over that one entry if it is tagged.
// The lock is recursive, so an event handler on the same thread may call back into the component.
void TSCBaseArchiver::ProcessTaggedEntries(TSCProcessOperation op, int index) {
    std::lock_guard<std::recursive_mutex> lock(ComponentLock());
    TSCDirArray& cd = FDMHandle->CDir;
    FProcessedFileNo = 0;
    FProcessedFileCount = 0;
    for (int i = 0; i < cd.Count(); ++i)
        if (cd.ItemsPtr(i).Tagged) ++FProcessedFileCount;
    // Keeps the division by the count in the progress figures valid when nothing is tagged.
    if (FProcessedFileCount == 0) FProcessedFileCount = 1;
    FProgressCancel = false;
    FProgressEnabled = true;
    bool readOp = op == poExtract || op == poTest;
    bool aborted = false;
    FFlushFolders.clear();
    FRemovableFolders.clear();
    FWalkCache.Clear();
    FWalkCache.On = op == poExtract;
    // The cached walk holds a folder open; this releases it on every way out, exceptions included,
    // and keeps the cache off outside an extraction run.
    rtl::TFinally stopCache{[&] {
        FWalkCache.On = false;
        FWalkCache.Clear();
    }};
    if (readOp) {
        bool cancel = false;
        DoOnOverallProgress(0, op, ppStart, cancel);
        if (FProgressCancel) return;
    }
    for (int i = index < 0 ? 0 : index; i < cd.Count() && !aborted && !FProgressCancel;) {
        if (!cd.ItemsPtr(i).Tagged) {
            if (index >= 0) break;
            ++i;
            continue;
        }
        // DecompressEntry passes this value to the progress events. For an update the entry keeps
        // the operation it was given earlier.
        cd.ItemsPtr(i).Operation = op == poExtract || op == poTest || op == poDelete ? op : cd.ItemsPtr(i).Operation;
        TSCAction action;
        bool deleted = false;
        do {
            // Reset for each attempt, so that a retry that succeeds ends the loop; only the
            // failure handler can set it to retry or abort.
            action = fxaIgnore;
            std::string name = cd.ItemsPtr(i).Name;
            bool confirm = true;
            DoOnConfirmProcessFile(name, op, confirm);
            // An entry the handler declines is passed over without an error but still counts as
            // processed below.
            if (!confirm) break;
            std::string dest = IncludeTrailingDelimiter(FullPathName(BaseDir.empty() ? CurrentDir() : BaseDir));
            try {
                if (readOp) {
                    bool c = false;
                    DoOnFileProgress(name, 0, op, ppStart, c);
                    if (FProgressCancel) break;
                }
                switch (op) {
                    case poDelete:
                        if (FUpdateCount <= 0) Raise(kNativeUpdateNotStartedInRun);
                        if (i >= cd.Count()) Raise(kNativeTaggedIndex);
                        // Deleting moves the following entries down: once entry 2 is gone, the
                        // former entry 3 has index 2. That is why i is advanced only when nothing
                        // was deleted.
                        cd.DeleteItem(i);
                        deleted = true;
                        break;
                    case poUpdate: UpdateEntry(i); break;
                    case poExtract: ExtractEntryToFile(i, dest); break;
                    case poTest: TestEntry(i); break;
                    default: break;
                }
                if (readOp) {
                    bool c = false;
                    DoOnFileProgress(name, 100, op, ppEnd, c);
                }
            } catch (const ESCException& e) {
                // The handler's answer in action decides whether to try again, go on or stop.
                // Exceptions of other types are not caught and end the run.
                DoOnProcessFileFailure(name, op, e, action);
            }
        } while (action == fxaRetry && !FProgressCancel);
        if (action == fxaAbort) aborted = true;
        if (FProgressCancel || aborted) break;
        ++FProcessedFileNo;
        if (!deleted) ++i;
        if (index >= 0) break;
    }
    // Also done after an abort or cancel, because files extracted before it are complete and need
    // the flush too.
    if (op == poExtract) FlushExtractedFiles();
    // A directory rebuilt from the local headers may lack the entries behind a
    // cut: whatever was read, the archive is damaged, and the caller hears it once.
    if (readOp && FDMHandle->Recovered && !aborted && !FProgressCancel) {
        TSCAction ignored = fxaIgnore;
        DoOnProcessFileFailure(FileName, op, ESCException(kNativeDamagedOnOpen), ignored);
    }
    if (readOp) {
        bool c = false;
        DoOnOverallProgress(100, op, ppEnd, c);
    }
    if (aborted || FProgressCancel) CancelUpdate();
}

// Tags left from an earlier call are cleared first, since the run handles whatever is tagged. With
// single set, only the first match is tagged, even if several entries fit the name.
void TSCBaseArchiver::SelectAndTag(const std::string& mask, int32_t attr, const std::string& excl, bool single) {
    FDMHandle->CDir.ClearTags();
    if (single) {
        TSCArchiveItem f;
        if (FindFirst(mask, f, attr, excl)) FDMHandle->CDir.ItemsPtr(f.Handle.ItemNo).Tagged = true;
        return;
    }
    TagByMask(mask, attr, excl);
}

void TSCBaseArchiver::ExtractFiles() {
    CheckOpen();
    CheckNotInUpdate();
    TagByProperties();
    ProcessTaggedEntries(poExtract, -1);
}

void TSCBaseArchiver::ExtractFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    CheckOpen();
    CheckNotInUpdate();
    // A plain name without wildcards, exclusions, recursion or special attributes means one entry,
    // so the search can stop at the first match.
    bool single = !Options.Recurse && mask.find_first_of("*?") == std::string::npos && excl.empty() &&
                  attr == kDefaultSearchAttr;
    SelectAndTag(mask, attr, excl, single);
    ProcessTaggedEntries(poExtract, -1);
}

void TSCBaseArchiver::TestFiles() {
    CheckOpen();
    CheckNotInUpdate();
    TagByProperties();
    ProcessTaggedEntries(poTest, -1);
}

void TSCBaseArchiver::TestFiles(const std::string& mask, int32_t attr, const std::string& excl) {
    CheckOpen();
    CheckNotInUpdate();
    SelectAndTag(mask, attr, excl, false);
    ProcessTaggedEntries(poTest, -1);
}

// Tries the name as an exact path first and only then as a search mask. Recursion is off for that
// search and is restored before the not-found error is raised.
int TSCBaseArchiver::FindEntryForExtract(const std::string& fileName, int32_t notFoundNative) {
    int no = -1;
    std::string n = fileName;
    for (char& c : n)
        if (c == '\\') c = '/';
    if (FDMHandle->CDir.FileExists(n, no)) return no;
    bool saved = Options.Recurse;
    Options.Recurse = false;
    TSCArchiveItem f;
    bool found = FindFirst(n, f, kDefaultSearchAttr, "");
    Options.Recurse = saved;
    if (!found) Raise(notFoundNative, {fileName});
    return f.Handle.ItemNo;
}

void TSCBaseArchiver::ExtractToStream(const std::string& fileName, TStream& stream) {
    CheckOpen();
    CheckNotInUpdate();
    FProgressEnabled = true;
    FProgressCancel = false;
    // With file number 0 and a count of 1, the overall percentage equals that of the single entry.
    FProcessedFileNo = 0;
    bool c = false;
    DoOnOverallProgress(0, poExtract, ppStart, c);
    int index = FindEntryForExtract(fileName, kNativeEntryNotFound);
    FProcessedFileCount = 1;
    ExtractEntryToStream(index, stream);
    DoOnFileProgress(FDMHandle->CDir.ItemsPtr(index).Name, 100, poExtract, ppEnd, c);
    DoOnOverallProgress(100, poExtract, ppEnd, c);
}

// The buffer must have room for count bytes. A count of 0 makes DecompressEntry read and check the
// whole entry, after which nothing is copied.
void TSCBaseArchiver::ExtractToBuffer(const std::string& fileName, void* buffer, int32_t count, int64_t startPosition) {
    CheckOpen();
    CheckNotInUpdate();
    FProgressEnabled = false;
    // Needed even with progress events off: a cancel left over from an earlier run would stop the
    // decoding at its first piece.
    FProgressCancel = false;
    int index = FindEntryForExtract(fileName, kNativeEntryNotFound);
    TMemoryStream m;
    ExtractEntryToStream(index, m, startPosition, count);
    m.SetPosition(0);
    m.ReadBuffer(buffer, count);
}

void TSCBaseArchiver::ExtractToString(const std::string& fileName, std::string& text) {
    CheckOpen();
    CheckNotInUpdate();
    FProgressEnabled = false;
    FProgressCancel = false;
    int index = FindEntryForExtract(fileName, kNativeEntryNotFound);
    TMemoryStream m;
    ExtractEntryToStream(index, m);
    // Assigned only after the extraction has returned, so text keeps its old content when an error
    // is raised.
    text.assign(m.Data().begin(), m.Data().end());
}

// Decides by decoding the whole entry with the given password, so the cost grows with its size. An
// entry that is not encrypted accepts any password, while a damaged one gives false even for the
// right password.
bool TSCBaseArchiver::IsFilePasswordValid(const std::string& fileName, const std::string& password) {
    CheckOpen();
    TSCArchiveItem f;
    if (!FindFirst(fileName, f, kDefaultSearchAttr, "")) Raise(kNativeFileToExtractNotFound, {fileName});
    const TDirItem& it = FDMHandle->CDir.ItemsPtr(f.Handle.ItemNo);
    if (!(it.CentralDir.genPurposeFlag & kFlagEncrypted)) return true;
    if (it.CompressionMethod != 0 && it.CompressionMethod != 8) return false;
    if (password.empty()) return false;  // never falls back to the archive's own password
    std::string savedRead = FReadPassword;
    // DecompressEntry takes its password from this field, so it is swapped for the test. With the
    // event suppressed, a wrong password ends in Failed instead of a prompt.
    FReadPassword = password;
    FSuppressPasswordEvent = true;
    bool ok = false;
    try {
        // The header check and the test of the data decide, whatever
        // ExtractCorruptedFiles says about writing out damaged entries.
        TNullStream discard;
        ok = DecompressEntry(it, discard, 0, 0) == TReadResult::Ok;
    } catch (...) {
        ok = false;
    }
    FSuppressPasswordEvent = false;
    FReadPassword = savedRead;
    return ok;
}

}  // namespace archive
