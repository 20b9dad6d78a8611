/*
 * Finds, reads, rebuilds and writes the central directory of a ZIP archive. Loading searches
 * backwards for the end record, follows a Zip64 locator if there is one, decodes the entries into
 * CDir, then corrects offsets for a stub in front and checks that entries do not overlap. Where
 * the directory is damaged and the owner's options allow it, entries are rebuilt from the local
 * headers. Saving encodes CDir again, into one stream or through a volume writer. These steps
 * share CDir, CentralDirEnd, ArchiveComment, StubSize and CentralDirOffset, and searching for the
 * end record overwrites CentralDirEnd and ArchiveComment.
 */
#include "archive/DirManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/ArchiveFileSystem.h"
#include "archive/CodePages.h"
#include "archive/SCExcept.h"
#include "archive/SCUtils.h"

namespace archive {

namespace {

constexpr int64_t kEndSearchSpan = 65600;
constexpr size_t kHeaderSearchChunk = 65535;
constexpr size_t kStubSearchWindow = 10000;

void ReadAt(TStream& s, int64_t pos, void* buf, int64_t n) {
    s.SetPosition(pos);
    s.ReadBuffer(buf, n);
}

}  // namespace

// The stream is kept as a plain pointer, so it must stay valid while the methods here use it. With
// create set the owner is used at once and must not be null; a stub, if one is named, is written
// before anything else.
TSCDirManager::TSCDirManager(TStream* stream, bool create, IDirManagerOwner* owner, bool isCustomStream)
    : FCompressedStream(stream), FArc(owner), FIsCustomStream(isCustomStream) {
    InitCentralDirEnd();
    if (create) {
        FArc->DMVolumeInfo().SetFirstVolume(true);
        if (!FArc->DMSFXStub().empty()) WriteSFXStub();
    }
}

void TSCDirManager::InitCentralDirEnd() {
    CDir.Clear();
    CentralDirEnd = TSCZipCentralDirEnd();
}

// Returns the position of the end record nearest the end of the stream that passes the checks, or
// -1. It replaces CentralDirEnd and ArchiveComment even when nothing is found, and puts the stream
// position back on a normal return.
int64_t TSCDirManager::FindCentralDirEnd() {
    ArchiveComment.clear();
    CentralDirEnd = TSCZipCentralDirEnd();
    int64_t size = FCompressedStream->Size();
    int64_t n = std::min(size, kEndSearchSpan);
    if (n < static_cast<int64_t>(kCentralDirEndSize)) return -1;
    int64_t base = size - n;
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    int64_t saved = FCompressedStream->Position();
    ReadAt(*FCompressedStream, base, buf.data(), n);
    int64_t result = -1;
    // i stands on the last signature byte, so the record starts at i - 3. Going backwards, a
    // chance match inside a comment is met before the real record, which is why the fields have to
    // make sense before a match is accepted.
    for (int64_t i = n - 1; i >= 3 && result < 0; --i) {
        if (buf[i] != 0x06 || buf[i - 1] != 0x05 || buf[i - 2] != 0x4B || buf[i - 3] != 0x50) continue;
        int64_t p = base + i - 3;
        if (size - p < static_cast<int64_t>(kCentralDirEndSize)) continue;
        TSCZipCentralDirEnd e = DecodeCentralDirEnd(buf.data() + (i - 3));
        int64_t q = p + static_cast<int64_t>(kCentralDirEndSize);
        if (e.startDiskNumber > e.diskNumber) continue;
        if (e.entriesOnDisk > e.entriesCentralDir) continue;
        // The directory lies before the end record only when it starts on the
        // end record's piece; from an earlier piece it runs over several.
        const bool directoryHere = e.startDiskNumber == e.diskNumber;
        if (directoryHere && e.centralDirSize != kEscape32 && static_cast<int64_t>(e.centralDirSize) >= q) continue;
        // A real directory ends at or before the end record. With q = 1022 and a size of 300, an
        // offset of 722 or more is refused; a smaller one passes, so an archive whose offsets
        // leave out a stub in front is still found. Escaped fields are not tested, their values
        // being in the Zip64 record.
        if (directoryHere && e.offsetStartDir != kEscape32 &&
            static_cast<int64_t>(e.offsetStartDir) >= q - static_cast<int64_t>(e.centralDirSize))
            continue;
        if (e.commentLength > size - q) continue;
        CentralDirEnd = e;
        if (e.commentLength > 0)
            ArchiveComment.assign(reinterpret_cast<const char*>(buf.data() + (i - 3) + kCentralDirEndSize),
                                  e.commentLength);
        result = p;
    }
    FCompressedStream->SetPosition(saved);
    return result;
}

// The search runs even when corrupt archives are accepted, so CentralDirEnd and ArchiveComment are
// refreshed either way; with that option a stream without an end record also counts.
bool TSCDirManager::HasCentralDirEnd() {
    bool found = FindCentralDirEnd() >= 0;
    return found || FArc->DMOpenCorruptedArchives();
}

bool TSCDirManager::IsSFXArchive() const { return CDir.Count() > 0 && CDir.ItemsPtr(0).CentralDir.relOffsetLH != 0; }
bool TSCDirManager::IsEncrypted() const {
    return CDir.Count() > 0 && (CDir.ItemsPtr(0).CentralDir.genPurposeFlag & kFlagEncrypted);
}

void TSCDirManager::ApplyStubOffset() {
    // Folders move with the files: their local headers sit behind the stub too.
    for (int i = 0; i < CDir.Count(); ++i) {
        TDirItem& it = CDir.ItemsPtr(i);
        // An offset beyond any stream stays as it is; the bounds check refuses it.
        if (it.LocalHeaderOffset() > INT64_MAX - StubSize) continue;
        int64_t off = it.LocalHeaderOffset() + StubSize;
        if (it.CentralDir.relOffsetLH == kEscape32) it.Zip64ExtInfo.relOffsetLH = off;
        else it.SetLocalHeaderOffset(off);
    }
}

// Appends the other directory's entries as if the other archive's bytes were placed where this
// directory starts: with CentralDirOffset 5000, a header at 120 moves to 5120. CentralDirOffset
// must therefore still be this directory's start when the call is made. The new entries, and no
// others, end up tagged.
void TSCDirManager::MergeWith(const TSCDirManager& other) {
    CDir.ClearTags();
    const int first = CDir.Count();
    CDir.Append(other.CDir);
    for (int i = first; i < CDir.Count(); ++i) {
        TDirItem& it = CDir.ItemsPtr(i);
        it.Tagged = true;
        const int64_t moved = it.LocalHeaderOffset() + CentralDirOffset;
        it.SetLocalHeaderOffset(moved, it.CentralDir.relOffsetLH == kEscape32);
        if (moved >= static_cast<int64_t>(kEscape32)) it.bHugeFile = true;
    }
}

// Parses an extra field into the item and lets three kinds of block change it: Zip64 sizes and
// offset, a Unicode name, and AES strength with the compression method stored beside it. The
// item's CentralDir must be filled in first, since it tells which fields are escaped. A name set
// here is not put in the name index.
void TSCDirManager::ApplyExtraFields(TDirItem& item, const uint8_t* data, size_t size, bool central) {
    item.ExtraFields = ParseExtraField(data, size);
    int zip64Found = 0;
    for (const TSCExtraFieldDataBlock& b : item.ExtraFields) {
        if (b.headerID == kZip64ExtraId) {
            zip64Found |= DecodeZip64Data(item.CentralDir, b.data, item.Zip64ExtInfo);
            item.bHugeFile = true;
        } else if (b.headerID == kUnicodeNameExtraId) {
            TUnicodeExtendedInfo u;
            if (u.Load(b.data.data(), b.data.size())) {
                std::string name = Utf16ToUtf8(u.Name);
                item.Name = name;  // the caller re-indexes
            }
        } else if (b.headerID == kAesExtraId && item.CentralDir.extractVersion < 0x4114) {
            TAesExtraInfo a;
            if (a.Load(b.data)) {
                if (a.strength == 1) item.SCEncryptionAlgorithm = caAES_128;
                else if (a.strength == 2) item.SCEncryptionAlgorithm = caAES_192;
                else item.SCEncryptionAlgorithm = caAES_256;
                item.CompressionMethod = a.compMethod;
            }
        }
    }
    const TSCZipCentralDir& c = item.CentralDir;
    // Bits 1, 2 and 4 stand for uncompressed size, compressed size and header offset. If both
    // sizes are escaped, needed is 3, and a block that gave only the uncompressed size leaves
    // zip64Found at 1, which throws. A local header has no offset field, so bit 4 is asked for
    // only in the central directory.
    int needed = (c.unCompSize == kEscape32 ? 1 : 0) | (c.compSize == kEscape32 ? 2 : 0);
    if (central) needed |= (c.relOffsetLH == kEscape32 ? 4 : 0);
    if ((zip64Found & needed) != needed)
        throw EDamagedDirectory("a 32-bit field is escaped but the Zip64 block lacks its value");
}

// Decodes count records from the bytes between dirStart and dirEnd into CDir. The caller must have
// checked count against the directory size, because it sets the allocation and is cast to int. If
// this throws, CDir may hold a partly filled list, and with count 0 CentralDirOffset is left for
// the caller to set.
void TSCDirManager::ReadEntries(int64_t dirStart, int64_t dirEnd, uint64_t count) {
    int64_t dirSize = dirEnd - dirStart;
    std::vector<uint8_t> buf(static_cast<size_t>(dirSize));
    ReadAt(*FCompressedStream, dirStart, buf.data(), dirSize);
    CDir.Clear();
    CDir.SetCount(static_cast<int>(count));
    bool oem = FArc->DMOEMFileNames();
    size_t pos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // pos never passes buf.size(), as the bytes are checked before it advances, so this
        // unsigned subtraction cannot wrap.
        if (buf.size() - pos < kCentralDirSize) throw EDamagedDirectory("central directory cut short");
        if (i == 0) CentralDirOffset = dirStart;
        TDirItem& it = CDir.ItemsPtr(static_cast<int>(i));
        it.CentralDir = DecodeCentralDir(buf.data() + pos);
        if (it.CentralDir.signature != kCentralDirSignature) throw EDamagedDirectory("central record signature");
        pos += kCentralDirSize;
        const TSCZipCentralDir& c = it.CentralDir;
        size_t varLen = static_cast<size_t>(c.nameLength) + c.extraLength + c.commentLength;
        if (buf.size() - pos < varLen) throw EDamagedDirectory("central record runs past the directory");
        if ((c.genPurposeFlag & kFlagEncrypted) && c.extractVersion < 0x4114) it.SCEncryptionAlgorithm = caPkzipClassic;
        // Set before the extra field is applied, because an AES block there replaces it.
        it.CompressionMethod = c.compMethod;
        std::string raw(reinterpret_cast<const char*>(buf.data() + pos), c.nameLength);
        pos += c.nameLength;
        std::string name;
        DecodeEntryName(raw, c.genPurposeFlag & kFlagUtf8, oem, name);
        it.Name = name;
        it.RawName = raw;
        it.RawNameValid = true;
        if (c.extraLength > 0) ApplyExtraFields(it, buf.data() + pos, c.extraLength, true);
        pos += c.extraLength;
        if (it.Name != name) it.RawNameValid = false;  // the Unicode name field replaced it
        // Entries must be named in ascending order: the list holds exactly i names here, so this
        // call adds one. It comes after the extra field, which may have changed the name.
        CDir.SetItemName(static_cast<int>(i), it.Name);
        it.Comment.assign(reinterpret_cast<const char*>(buf.data() + pos), c.commentLength);
        pos += c.commentLength;
    }
}

void TSCDirManager::CheckEntryBounds() {
    // Every entry's local record must lie before the directory, and no two may
    // share bytes (a directory that reuses data is refused, not inflated twice).
    std::vector<std::pair<int64_t, int64_t>> spans;
    spans.reserve(CDir.Count());
    for (int i = 0; i < CDir.Count(); ++i) {
        const TDirItem& it = CDir.ItemsPtr(i);
        int64_t off = it.LocalHeaderOffset(), comp = it.CompressedSize();
        if (off < 0 || comp < 0) throw EDamagedDirectory("negative offset or size");
        // Testing off against room first keeps room - off from going negative, and no sum is
        // formed that could overflow. With the directory at 1000 and a 30-byte header, room is
        // 970, so an entry at 900 may hold 70 compressed bytes.
        const int64_t room = CentralDirOffset - static_cast<int64_t>(kLocalHeaderSize);
        if (off > room || comp > room - off) throw EDamagedDirectory("entry data runs into the directory");
        // The span leaves out the local name and extra field, whose lengths are not read here, so
        // it is the least the entry must occupy.
        int64_t end = off + static_cast<int64_t>(kLocalHeaderSize) + comp;
        spans.emplace_back(off, end);
    }
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough. Spans 0-130 and 130-200 pass, since
    // the end is exclusive; 0-130 and 129-200 throw.
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) throw ESharedEntryData("entries overlap");
}

// Tells whether the local header at h belongs to the first entry of CDir, which must not be empty.
// A header at position 0 is accepted without comparing its fields, as nothing can lie in front of
// it.
bool TSCDirManager::LocalHeaderMatches(int64_t h) {
    int64_t size = FCompressedStream->Size();
    if (size - h < static_cast<int64_t>(kLocalHeaderSize)) return false;
    uint8_t b[kLocalHeaderSize];
    ReadAt(*FCompressedStream, h, b, sizeof b);
    TSCZipLocalHeader lh = DecodeLocalHeader(b);
    if (size - h - static_cast<int64_t>(kLocalHeaderSize) < lh.nameLength) return false;
    if (lh.signature != kLocalHeaderSignature) return false;
    if (h == 0) return true;
    const TSCZipCentralDir& c = CDir.ItemsPtr(0).CentralDir;
    return lh.extractVersion == c.extractVersion && lh.compMethod == c.compMethod && lh.lastModTime == c.lastModTime &&
           lh.lastModDate == c.lastModDate && lh.crc32 == c.crc32 && lh.compSize == c.compSize &&
           lh.unCompSize == c.unCompSize;
}

// Returns the first position at or after from where the four signature bytes stand, or -1. The
// window is only the read size; the search runs to the end of the stream. It must be more than 3
// or the loop would not advance.
int64_t TSCDirManager::SearchForward(int64_t from, uint32_t signature, size_t window) {
    int64_t size = FCompressedStream->Size();
    uint8_t sig[4];
    PutU32(sig, signature);
    std::vector<uint8_t> buf(window);
    int64_t pos = from;
    while (pos < size) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(window), size - pos);
        ReadAt(*FCompressedStream, pos, buf.data(), n);
        for (int64_t i = 0; i + 4 <= n; ++i)
            if (std::memcmp(buf.data() + i, sig, 4) == 0) return pos + i;
        if (pos + n >= size) break;
        // Stepping back 3 bytes catches a signature cut by the window's edge: after 10000 bytes
        // read at 0, the next read starts at 9997.
        pos += n - 3;
    }
    return -1;
}

// Sets StubSize to the place where a local header matching the first entry stands, searching from
// its recorded offset upwards. An empty archive counts everything before endPos as stub, and if no
// header matches, StubSize stays as it was (0 from LoadDir).
void TSCDirManager::DetectStubSize(int64_t endPos) {
    if (CDir.Count() == 0) {
        StubSize = endPos;
        return;
    }
    int64_t size = FCompressedStream->Size();
    int64_t start = CDir.ItemsPtr(0).LocalHeaderOffset();
    while (start >= 0 && start < size) {
        int64_t h = SearchForward(start, kLocalHeaderSignature, kStubSearchWindow);
        if (h < 0) break;
        if (LocalHeaderMatches(h)) {
            StubSize = h;
            return;
        }
        start = h + 1;
    }
}

// Returns where the directory starts in the stream, or -1 if that cannot be told. It subtracts the
// directory size from the position of the end record, or of the Zip64 end record, rather than
// using the recorded offset, which may leave out a stub in front. It overwrites CentralDirEnd and
// ArchiveComment through FindCentralDirEnd.
int64_t TSCDirManager::LocateDirStart() {
    int64_t p = FindCentralDirEnd();
    if (p < 0) return -1;
    if (p > 20) {
        uint8_t b[kZip64LocatorSize];
        ReadAt(*FCompressedStream, p - 20, b, sizeof b);
        if (GetU32(b) == kZip64LocatorSignature) {
            TSCZip64CentralDirEndLocator loc = DecodeZip64Locator(b);
            int64_t size = FCompressedStream->Size();
            // The locator's own offset is tried first, then the place directly in front of the
            // locator (its 20 bytes and the record's 56), which holds even if bytes were put
            // before the archive.
            int64_t candidates[2] = {static_cast<int64_t>(loc.offsetStartDirEnd), p - 20 - 56};
            for (int64_t c : candidates) {
                if (c < 0 || c > size - static_cast<int64_t>(kZip64CentralDirEndSize)) continue;
                uint8_t r[kZip64CentralDirEndSize];
                ReadAt(*FCompressedStream, c, r, sizeof r);
                if (GetU32(r) != kZip64CentralDirEndSignature) continue;
                TSCZip64CentralDirEnd z = DecodeZip64CentralDirEnd(r);
                if (z.centralDirSize > static_cast<uint64_t>(c)) return -1;
                return c - static_cast<int64_t>(z.centralDirSize);
            }
            return -1;
        }
    }
    if (CentralDirEnd.centralDirSize > p) return -1;
    return p - CentralDirEnd.centralDirSize;
}

// Loads the directory afresh, resetting what an earlier load left. For a single stream the order
// is end record, Zip64 record, volume numbers, entries, stub offset, bounds; the bounds check
// needs the corrected offsets.
void TSCDirManager::LoadDir() {
    TSCVolumeNumberInfo& vol = FArc->DMVolumeInfo();
    vol.Init();
    InitCentralDirEnd();
    StubSize = 0;
    FZip64 = false;
    Recovered = false;
    CentralDirOffset = 0;
    bool corruptOk = FArc->DMOpenCorruptedArchives();
    int64_t p = FindCentralDirEnd();
    if (p < 0) {
        if (!corruptOk) throw ESCException(kNativeDamagedOnOpen);
        RecoverDirectory();
        return;
    }
    int64_t size = FCompressedStream->Size();
    if (p > 20) {
        uint8_t b[kZip64LocatorSize];
        ReadAt(*FCompressedStream, p - 20, b, sizeof b);
        if (GetU32(b) == kZip64LocatorSignature) {
            FZip64 = true;
            Zip64CentralDirEndLocator = DecodeZip64Locator(b);
            p -= 20;
            bool found = false;
            if (p > 56) {
                int64_t candidates[2] = {static_cast<int64_t>(Zip64CentralDirEndLocator.offsetStartDirEnd), p - 56};
                for (int64_t c : candidates) {
                    if (found || c < 0 || c > size - static_cast<int64_t>(kZip64CentralDirEndSize)) continue;
                    uint8_t r[kZip64CentralDirEndSize];
                    ReadAt(*FCompressedStream, c, r, sizeof r);
                    if (GetU32(r) != kZip64CentralDirEndSignature) continue;
                    Zip64CentralDirEnd = DecodeZip64CentralDirEnd(r);
                    // From here p marks the end of the directory, which in a Zip64 archive is the
                    // start of the Zip64 end record and not of the plain one.
                    p = c;
                    found = true;
                }
            }
            if (!found) throw ESCException(kNativeNoZip64DirEnd);
        }
    }
    // WriteDirAt writes 0xFFFF only together with a Zip64 record, so without one the true count is
    // unknown and the directory is treated as damaged.
    if (!FZip64 && CentralDirEnd.entriesCentralDir == 0xFFFF) {
        if (!corruptOk) throw ESCException(kNativeDamagedOnOpen);
        RecoverDirectory();
        return;
    }
    uint32_t s = CentralDirEnd.startDiskNumber, l = CentralDirEnd.diskNumber;
    if (s == 0xFFFF) s = FZip64 ? Zip64CentralDirEnd.startDiskNumber : 0;
    // Disk numbers count from 0, the total from 1: with 3 disks the last number is 2.
    if (l == 0xFFFF) l = FZip64 ? Zip64CentralDirEndLocator.totalNumberOfDisks - 1 : 0;
    vol.SetLastVolumeNumber(static_cast<int32_t>(l));
    vol.SetVolumeNumber(static_cast<int32_t>(s));
    uint64_t dirSize = FZip64 ? Zip64CentralDirEnd.centralDirSize : CentralDirEnd.centralDirSize;
    uint64_t count = FZip64 ? Zip64CentralDirEnd.entriesCentralDir : CentralDirEnd.entriesCentralDir;
    if (FArc->DMIsSpanning() && !FIsCustomStream) {
        // The directory starts where the end records say, on the volume they
        // name, and may go on over the following volumes.
        const uint64_t start = FZip64 ? Zip64CentralDirEnd.offsetStartDir : CentralDirEnd.offsetStartDir;
        // These limits come before the directory is allocated. count may not exceed what dirSize
        // can hold at the fixed record size, and the bounds on dirSize and start keep start +
        // dirSize within int64_t.
        if (count > dirSize / kCentralDirSize || dirSize > (1ull << 31) || start > (1ull << 62))
            throw ESCException(kNativeDamagedSizes);
        FArc->DMSwitchVolume(static_cast<int>(s));
        try {
            ReadEntries(static_cast<int64_t>(start), static_cast<int64_t>(start + dirSize), count);
        } catch (const EDamagedDirectory&) {
            CDir.Clear();
            throw ESCException(kNativeDamagedSizes);
        } catch (const EArchiveError&) {  // the directory runs past the last volume
            CDir.Clear();
            throw ESCException(kNativeDamagedSizes);
        }
        if (count == 0) CentralDirOffset = static_cast<int64_t>(start);
        return;
    }
    try {
        if (dirSize > static_cast<uint64_t>(p)) throw EDamagedDirectory("directory larger than the archive");
        if (count > dirSize / kCentralDirSize) throw EDamagedDirectory("more entries than the directory holds");
        // The directory is taken to end where the end record starts, so a stub in front does not
        // matter: p = 5000 and a size of 300 give 4700 whatever offset is recorded.
        int64_t dirStart = p - static_cast<int64_t>(dirSize);
        ReadEntries(dirStart, p, count);
        if (count == 0) CentralDirOffset = dirStart;
        if (!corruptOk) {
            int64_t sum = 0;
            for (int i = 0; i < CDir.Count(); ++i) {
                int64_t comp = CDir.ItemsPtr(i).CompressedSize();
                // Comparing with size - sum avoids an overflow in the sum; together the entries
                // cannot hold more compressed bytes than the stream has.
                if (comp < 0 || comp > size - sum) throw ESCException(kNativeDamagedSizes);
                sum += comp;
            }
        }
        if (l == 0) DetectStubSize(p);
        // The first entry with data decides for all. If the stub is 1000 bytes and its offset is
        // 0, offsets were counted from behind the stub and are shifted; an offset of 1000 already
        // counts from the start of the stream and stays.
        for (int i = 0; i < CDir.Count(); ++i) {
            const TDirItem& it = CDir.ItemsPtr(i);
            if (it.CentralDir.compSize == 0) continue;
            if (it.LocalHeaderOffset() < StubSize) ApplyStubOffset();
            break;
        }
        CheckEntryBounds();
    } catch (const ESharedEntryData&) {
        // A rebuild would list whatever local headers it finds and silently lose
        // or invent entries: the damage is reported instead (a repair rebuilds).
        if (!FArc->DMRebuildSharedData()) {
            CDir.Clear();
            throw ESCException(kNativeDamagedSizes);
        }
        RecoverDirectory();
    } catch (const EDamagedDirectory&) {
        if (!corruptOk) {
            CDir.Clear();
            throw ESCException(kNativeDamagedSizes);
        }
        RecoverDirectory();
    } catch (const EArchiveError&) {
        if (!corruptOk) {
            CDir.Clear();
            throw ESCException(kNativeDamagedSizes);
        }
        RecoverDirectory();
    }
}

// Rebuilds CDir by walking the stream from one local header signature to the next. It does not
// work over several volumes and throws there, as it does when no header is found. Values that only
// the central directory holds, such as entry comments, are not restored.
void TSCDirManager::RecoverDirectory() {
    CDir.Clear();
    Recovered = true;
    if (FArc->DMIsSpanning()) throw ESCException(kNativeSpanningOpen);
    int64_t size = FCompressedStream->Size();
    auto nextHeader = [&](int64_t from) -> int64_t {
        while (true) {
            int64_t h = SearchForward(from, kLocalHeaderSignature, kHeaderSearchChunk);
            if (h < 0 || size - h < static_cast<int64_t>(kLocalHeaderSize)) return -1;
            return h;
        }
    };
    int64_t h = nextHeader(0);
    if (h < 0) throw ESCException(kNativeInvalidArchive);
    bool oem = FArc->DMOEMFileNames();
    // The search goes on 4 bytes behind the start of the signature rather than behind the entry's
    // data, so a wrong size in a header cannot make it miss the next one.
    for (; h >= 0; h = nextHeader(h + 4)) {
        uint8_t b[kLocalHeaderSize];
        ReadAt(*FCompressedStream, h, b, sizeof b);
        TSCZipLocalHeader lh = DecodeLocalHeader(b);
        if (lh.extraLength > 260) continue;
        TDirItem it;
        TSCZipCentralDir& c = it.CentralDir;
        c.versionMadeBy = c.extractVersion = lh.extractVersion;
        c.genPurposeFlag = lh.genPurposeFlag;
        c.compMethod = lh.compMethod;
        c.lastModTime = lh.lastModTime;
        c.lastModDate = lh.lastModDate;
        c.crc32 = lh.crc32;
        c.compSize = lh.compSize;
        c.unCompSize = lh.unCompSize;
        c.nameLength = lh.nameLength;
        c.extraLength = lh.extraLength;
        it.CompressionMethod = lh.compMethod;
        if ((lh.genPurposeFlag & kFlagEncrypted) && lh.extractVersion < 0x4114) it.SCEncryptionAlgorithm = caPkzipClassic;
        const int64_t nameStart = h + static_cast<int64_t>(kLocalHeaderSize);
        // A name or extra field cut off by the end of the archive is left empty.
        std::string raw;
        if (lh.nameLength && size - nameStart >= lh.nameLength) {
            raw.assign(lh.nameLength, '\0');
            ReadAt(*FCompressedStream, nameStart, raw.data(), lh.nameLength);
        }
        DecodeEntryName(raw, lh.genPurposeFlag & kFlagUtf8, oem, it.Name);
        it.RawName = raw;
        it.RawNameValid = true;
        bool descriptor = lh.genPurposeFlag & kFlagDataDescriptor;
        const int64_t extraStart = nameStart + lh.nameLength;
        try {
            std::vector<uint8_t> extra;
            if (lh.extraLength && size - extraStart >= lh.extraLength) {
                extra.resize(lh.extraLength);
                ReadAt(*FCompressedStream, extraStart, extra.data(), lh.extraLength);
            }
            std::string before = it.Name;
            // With a data descriptor the header's sizes are not final, so the extra field is only
            // parsed and the escape check in ApplyExtraFields is not made.
            if (!descriptor) ApplyExtraFields(it, extra.data(), extra.size(), false);
            else it.ExtraFields = ParseExtraField(extra.data(), extra.size());
            if (it.Name != before) it.RawNameValid = false;
        } catch (const EDamagedDirectory&) {
            continue;  // claims a Zip64 size without a Zip64 block
        }
        // Sizes come from the Zip64 block where the header escapes its fields, so
        // entries written with Zip64 fields into a small archive are found too.
        // A header whose data reaches past the end of the archive is kept (the
        // archive was cut short): it fails to read and says so, where leaving it
        // out would make a cut archive look whole.
        // Drop the local Zip64 block: the directory rebuilds its own from the values.
        it.ExtraFields.erase(std::remove_if(it.ExtraFields.begin(), it.ExtraFields.end(),
                                            [](const TSCExtraFieldDataBlock& x) { return x.headerID == kZip64ExtraId; }),
                             it.ExtraFields.end());
        const int64_t dataStart = extraStart + lh.extraLength;
        if (descriptor) {
            bool zip64 = lh.compSize == kEscape32 || lh.unCompSize == kEscape32;
            int64_t d = dataStart <= size ? SearchForward(dataStart, kDataDescriptorSignature, kHeaderSearchChunk) : -1;
            // Signature, CRC and two sizes take 4 + 4 + 4 + 4 bytes, or 4 + 4 + 8 + 8 with Zip64.
            int64_t need = zip64 ? 24 : 16;
            if (d >= 0 && size - d >= need) {
                uint8_t db[24];
                ReadAt(*FCompressedStream, d, db, need);
                c.crc32 = GetU32(db + 4);
                if (zip64) {
                    c.compSize = c.unCompSize = kEscape32;
                    it.Zip64ExtInfo.compSize = static_cast<int64_t>(GetU64(db + 8));
                    it.Zip64ExtInfo.uncompSize = static_cast<int64_t>(GetU64(db + 16));
                    it.bHugeFile = true;
                } else {
                    c.compSize = GetU32(db + 8);
                    c.unCompSize = GetU32(db + 12);
                }
            } else {
                it.DataCutShort = true;  // the sizes and the CRC are lost with the descriptor
            }
        }
        // Sizes no archive holds (a Zip64 value of 2^63 or more) name no entry.
        if (it.CompressedSize() < 0 || it.UncompressedSize() < 0) continue;
        // An entry whose data runs past the end of the archive is kept, so that
        // reading it fails and says so instead of the entry vanishing.
        if (dataStart > size || it.CompressedSize() > size - dataStart)
            it.DataCutShort = true;
        bool folder = it.UncompressedSize() == 0 && !descriptor && !it.Name.empty() && it.Name.back() == '/';
        c.externalAttr = folder ? faDirectory : faArchive;
        it.SetLocalHeaderOffset(h);
        int n = CDir.Count();
        // SetCount leaves the name list alone, so SetItem finds index n equal to its count and
        // adds the name.
        CDir.SetCount(n + 1);
        CDir.SetItem(n, it);
    }
    CentralDirOffset = size;
}

// Builds one central record: fixed part, name, extra field, comment. It also changes the item: it
// may set the UTF-8 flag, cuts an overlong comment and fills in the signature and lengths.
std::vector<uint8_t> TSCDirManager::EncodeRecord(TDirItem& it) {
    bool oem = FArc->DMOEMFileNames();
    TSCZipCentralDir& c = it.CentralDir;
    std::string nameBytes;
    if (it.RawNameValid) {
        nameBytes = it.RawName;
    } else if (c.genPurposeFlag & kFlagUtf8) {
        nameBytes = CutUtf8(it.Name, kMaxUtf8NameBytes);
    } else if (EncodeEntryName(it.Name, oem, nameBytes)) {
        c.genPurposeFlag |= kFlagUtf8;
    }
    if (nameBytes.size() > 0xFFFF) nameBytes.resize(0xFFFF);
    std::vector<uint8_t> extra;
    std::vector<uint8_t> z64 = EncodeZip64CentralData(c, it.Zip64ExtInfo);
    if (!z64.empty()) AppendExtraBlock(extra, TSCExtraFieldDataBlock{kZip64ExtraId, z64});
    // The Zip64 block is made new from the current values and goes first; an old one is dropped. A
    // block that would push the extra field over 65535 bytes is left out whole, while a smaller
    // one after it may still fit.
    for (const TSCExtraFieldDataBlock& b : it.ExtraFields)
        if (b.headerID != kZip64ExtraId && extra.size() + 4 + b.data.size() <= 0xFFFF) AppendExtraBlock(extra, b);
    if (it.Comment.size() > 0xFFFF) it.Comment.resize(0xFFFF);
    c.signature = kCentralDirSignature;
    c.nameLength = static_cast<uint16_t>(nameBytes.size());
    c.extraLength = static_cast<uint16_t>(extra.size());
    c.commentLength = static_cast<uint16_t>(it.Comment.size());
    std::vector<uint8_t> rec(kCentralDirSize);
    EncodeCentralDir(c, rec.data());
    rec.insert(rec.end(), nameBytes.begin(), nameBytes.end());
    rec.insert(rec.end(), extra.begin(), extra.end());
    rec.insert(rec.end(), it.Comment.begin(), it.Comment.end());
    return rec;
}

// Cuts the stream at d, dropping the old directory and whatever followed it, and writes the
// records and end records there in one go.
void TSCDirManager::WriteDirAt(TStream& stream, int64_t d) {
    stream.SetSize(d);
    stream.SetPosition(d);
    std::vector<uint8_t> buf;
    int count = CDir.Count();
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> rec = EncodeRecord(CDir.ItemsPtr(i));
        buf.insert(buf.end(), rec.begin(), rec.end());
    }
    int64_t z = static_cast<int64_t>(buf.size());
    if (ArchiveComment.size() > 0xFFFF) ArchiveComment.resize(0xFFFF);
    TSCZipCentralDirEnd& e = CentralDirEnd;
    e = TSCZipCentralDirEnd();
    // 65534 entries are written as they are; 65535 is the escape value itself and so already needs
    // the Zip64 record.
    e.entriesOnDisk = e.entriesCentralDir = count <= 0xFFFE ? static_cast<uint16_t>(count) : 0xFFFF;
    e.centralDirSize = z >= static_cast<int64_t>(kEscape32) ? kEscape32 : static_cast<uint32_t>(z);
    e.offsetStartDir = d >= static_cast<int64_t>(kEscape32) ? kEscape32 : static_cast<uint32_t>(d);
    e.commentLength = static_cast<uint16_t>(ArchiveComment.size());
    FZip64 = false;
    // If the size or the offset alone reaches the escape value the sum does too, so an escaped
    // field here always has its Zip64 value.
    if (d + z >= static_cast<int64_t>(kEscape32) || count >= 0xFFFF) {
        FZip64 = true;
        TSCZip64CentralDirEnd& r = Zip64CentralDirEnd;
        r = TSCZip64CentralDirEnd();
        r.entriesOnDisk = r.entriesCentralDir = static_cast<uint64_t>(count);
        r.centralDirSize = static_cast<uint64_t>(z);
        r.offsetStartDir = static_cast<uint64_t>(d);
        Zip64CentralDirEndLocator = TSCZip64CentralDirEndLocator();
        Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<uint64_t>(d + z);
        uint8_t rb[kZip64CentralDirEndSize], lb[kZip64LocatorSize];
        EncodeZip64CentralDirEnd(r, rb);
        EncodeZip64Locator(Zip64CentralDirEndLocator, lb);
        buf.insert(buf.end(), rb, rb + sizeof rb);
        buf.insert(buf.end(), lb, lb + sizeof lb);
    }
    uint8_t eb[kCentralDirEndSize];
    EncodeCentralDirEnd(e, eb);
    buf.insert(buf.end(), eb, eb + sizeof eb);
    buf.insert(buf.end(), ArchiveComment.begin(), ArchiveComment.end());
    if (stream.Write(buf.data(), static_cast<int64_t>(buf.size())) != static_cast<int64_t>(buf.size()))
        throw ESCException(46);
    CentralDirOffset = d;
}

void TSCDirManager::WriteDirToVolumes(IVolumeWriter& out) {
    const int count = CDir.Count();
    int startDisk = -1, lastDisk = -1;
    int64_t d = 0, z = 0;
    uint64_t onLastDisk = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> rec = EncodeRecord(CDir.ItemsPtr(i));
        out.EnsureRoom(static_cast<int64_t>(rec.size()));  // a record never spans two volumes
        const int disk = out.CurrentVolume();
        if (i == 0) {
            startDisk = disk;
            d = out.VolumePosition();
        }
        // Restarts the count on a new volume: with 3 records on volume 0 and 2 on volume 1 it ends
        // at 2, and it drops to 0 if the end records then need volume 2.
        if (disk != lastDisk) onLastDisk = 0;
        lastDisk = disk;
        out.WriteKept(rec.data(), static_cast<int64_t>(rec.size()));
        ++onLastDisk;
        z += static_cast<int64_t>(rec.size());
    }
    if (ArchiveComment.size() > 0xFFFF) ArchiveComment.resize(0xFFFF);
    const bool zip64 = count >= 0xFFFF || d + z >= static_cast<int64_t>(kEscape32);
    const int64_t endSize = (zip64 ? kZip64CentralDirEndSize + kZip64LocatorSize : 0) + kCentralDirEndSize +
                            static_cast<int64_t>(ArchiveComment.size());
    // Room is asked for the Zip64 record, locator, end record and comment together, so that one
    // disk number holds for all of them.
    out.EnsureRoom(endSize);
    const int disk = out.CurrentVolume();
    if (startDisk < 0) {
        startDisk = disk;
        d = out.VolumePosition();
    }
    if (disk != lastDisk) onLastDisk = 0;
    const int64_t endStart = out.VolumePosition();
    auto disk16 = [](int v) { return v > 0xFFFE ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(v); };
    auto count16 = [](uint64_t v) { return v > 0xFFFE ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(v); };
    std::vector<uint8_t> buf;
    FZip64 = zip64;
    if (zip64) {
        TSCZip64CentralDirEnd& r = Zip64CentralDirEnd;
        r = TSCZip64CentralDirEnd();
        r.diskNumber = static_cast<uint32_t>(disk);
        r.startDiskNumber = static_cast<uint32_t>(startDisk);
        r.entriesOnDisk = onLastDisk;
        r.entriesCentralDir = static_cast<uint64_t>(count);
        r.centralDirSize = static_cast<uint64_t>(z);
        r.offsetStartDir = static_cast<uint64_t>(d);
        Zip64CentralDirEndLocator = TSCZip64CentralDirEndLocator();
        Zip64CentralDirEndLocator.startDiskNumber = static_cast<uint32_t>(disk);
        Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<uint64_t>(endStart);
        Zip64CentralDirEndLocator.totalNumberOfDisks = static_cast<uint32_t>(disk + 1);
        uint8_t rb[kZip64CentralDirEndSize], lb[kZip64LocatorSize];
        EncodeZip64CentralDirEnd(r, rb);
        EncodeZip64Locator(Zip64CentralDirEndLocator, lb);
        buf.insert(buf.end(), rb, rb + sizeof rb);
        buf.insert(buf.end(), lb, lb + sizeof lb);
    }
    TSCZipCentralDirEnd& e = CentralDirEnd;
    e = TSCZipCentralDirEnd();
    e.diskNumber = disk16(disk);
    e.startDiskNumber = disk16(startDisk);
    e.entriesOnDisk = count16(onLastDisk);
    e.entriesCentralDir = count16(static_cast<uint64_t>(count));
    e.centralDirSize = z >= static_cast<int64_t>(kEscape32) ? kEscape32 : static_cast<uint32_t>(z);
    e.offsetStartDir = d >= static_cast<int64_t>(kEscape32) ? kEscape32 : static_cast<uint32_t>(d);
    e.commentLength = static_cast<uint16_t>(ArchiveComment.size());
    uint8_t eb[kCentralDirEndSize];
    EncodeCentralDirEnd(e, eb);
    buf.insert(buf.end(), eb, eb + sizeof eb);
    buf.insert(buf.end(), ArchiveComment.begin(), ArchiveComment.end());
    out.WriteKept(buf.data(), static_cast<int64_t>(buf.size()));
    CentralDirOffset = d;
    TSCVolumeNumberInfo& vol = FArc->DMVolumeInfo();
    vol.SetLastVolumeNumber(disk);
    vol.SetVolumeNumber(disk);
}

// Writes the directory over the old one, or at the end of the stream when recreateCDirEnd is set
// or no old one is found. A stream passed in replaces FCompressedStream for later calls too.
void TSCDirManager::SaveDir(bool recreateCDirEnd, TStream* stream) {
    if (stream) FCompressedStream = stream;
    std::string comment = ArchiveComment;
    TSCZipCentralDirEnd savedEnd = CentralDirEnd;
    int64_t d = -1;
    if (!recreateCDirEnd) d = LocateDirStart();
    // LocateDirStart replaces these with what it finds in the stream; without putting them back, a
    // changed archive comment would be lost.
    CentralDirEnd = savedEnd;
    ArchiveComment = comment;
    if (d < 0) d = FCompressedStream->Size();
    WriteDirAt(*FCompressedStream, d);
}

// Empties the stream, so it must run before any entry is written. The stub file is opened first:
// if that throws, the stream has not been cut yet.
void TSCDirManager::WriteSFXStub() {
    TFileStream stub(FArc->DMSFXStub(), fmOpenRead | fmShareDenyNone);
    FCompressedStream->SetSize(0);
    FCompressedStream->SetPosition(0);
    StubSize = FCompressedStream->CopyFrom(stub, 0);
}

}  // namespace archive
