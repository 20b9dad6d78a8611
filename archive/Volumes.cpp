/*
 * Names the volumes of an archive and makes them readable and writable as streams.
 * TVolumeReadStream keeps one volume open and moves on when a read runs dry, TConcatReadStream
 * opens all pieces together and maps one position onto them, and TVolumeWriteStream asks its
 * target for a new volume when room runs out. Volume numbers start at 0, while the numbers in file
 * names start at 1. When an opening function gives no stream, the request ends in an exception.
 */
#include "archive/Volumes.h"

#include <algorithm>
#include <cstdio>

#include "archive/ArchiveFileSystem.h"
#include "archive/NativeErrors.h"
#include "archive/SCExcept.h"
#include "archive/SCUtils.h"
#include "archive/ZipRecords.h"

namespace archive {

namespace {

void SplitName(const std::string& fileName, std::string& folderAndBase, std::string& ext) {
    ext = ExtractFileExt(fileName);
    folderAndBase = fileName.substr(0, fileName.size() - ext.size());
}

bool HasLowerLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool HasUpperLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string Number(const char* format, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

std::string VolumeFileName(const std::string& fileName, int index, const TVolumeNaming& naming) {
    std::string base, ext;
    SplitName(fileName, base, ext);
    if (index < 0) {
        // The last part carries the archive's own name (".ZIP" beside a
        // self-extracting split archive).
        if (naming.Mode == smSplitting && naming.SelfExtracting) return base + ".ZIP";
        return fileName;
    }
    // Without AdvancedNaming the index does not enter a spanned name, so all volumes share it.
    // With it, index 0 of a.zip gives a_001.zip.
    if (naming.Mode == smSpanning) {
        std::string e = naming.SelfExtracting ? ".exe" : ext;
        return naming.AdvancedNaming ? base + "_" + Number("%.3u", index + 1) + e : base + e;
    }
    if (index == 0 && naming.SelfExtracting) return base + ".exe";
    if (naming.AdvancedNaming) return base + "_" + Number("%.3u", index + 1) + ext;
    // A mixed-case extension such as ".Zip", or none, counts as lower case. The number is padded
    // to two digits but may grow: index 0 gives ".z01", index 99 ".z100".
    const bool upper = HasUpperLetter(ext) && !HasLowerLetter(ext);
    return base + (upper ? ".Z" : ".z") + Number("%.2d", index + 1);
}

std::string FindIgnoringCase(const std::string& path) {
    if (path.empty()) return "";
    if (FileExists(path)) return path;
    std::string folder = ExtractFileDir(path), name = ExtractFileName(path);
    // The result carries the name as it is spelled on disk, and stays without a folder when path
    // had none. The first match in the listing wins.
    for (const TFoundFile& f : ListFolder(folder.empty() ? "." : folder))
        if (!f.IsDir && SameTextAscii(f.Name, name)) return folder.empty() ? f.Name : IncludeTrailingDelimiter(folder) + f.Name;
    return "";
}

TVolumeReadStream::TVolumeReadStream(TOpen open, int lastVolume, int currentNumber, std::unique_ptr<TStream> current)
    : FOpen(std::move(open)), FLast(lastVolume), FNumber(currentNumber), FCurrent(std::move(current)) {}

void TVolumeReadStream::SwitchTo(int number) {
    if (number == FNumber && FCurrent) return;
    if (number < 0 || number > FLast) throw ESCException(kNativeVolumeRequestCancelled);
    // The new volume is opened before the old one is let go, so a failure leaves the stream on its
    // present volume.
    std::unique_ptr<TStream> next = FOpen(number);
    if (!next) throw ESCException(kNativeVolumeRequestCancelled);
    FCurrent = std::move(next);
    FNumber = number;
}

// A result of 0 or less from the volume counts as its end. Past the last volume the loop stops and
// the caller gets a short count; a volume that cannot be opened throws instead, even after some
// bytes were copied.
int64_t TVolumeReadStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t n = FCurrent->Read(p + done, count - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (FNumber >= FLast) break;
        SwitchTo(FNumber + 1);  // the data goes on at the start of the next volume
        // Reading must begin at offset 0 whatever position the opened stream has.
        FCurrent->SetPosition(0);
    }
    return done;
}

void TVolumeReadStream::SetSize(int64_t) { throw EArchiveError("A volume of a multi-volume archive cannot be changed"); }

std::vector<std::string> CutFileParts(const std::string& fileName) {
    std::vector<std::string> parts;
    // The search ends at the first number not found, so pieces behind a gap are left out;
    // MissingCutFilePart can detect that case. Names run .001 to .999 and then .1000.
    for (int i = 1; i < 100000; ++i) {
        std::string p = FindIgnoringCase(fileName + Number(".%.3d", i));
        if (p.empty()) break;
        parts.push_back(p);
    }
    return parts;
}

// found is the number of pieces in the unbroken run, so piece found + 1 is the one that is absent.
// With found = 2, numbers 4 to 102 are tried, and if .005 exists the name ending in .003 is
// returned.
std::string MissingCutFilePart(const std::string& fileName, size_t found) {
    // Pieces are numbered on; a few numbers past the gap are enough to tell a
    // set with a lost piece from a set that simply ends.
    for (size_t i = found + 2; i <= found + 100; ++i)
        if (!FindIgnoringCase(fileName + Number(".%.3d", static_cast<int>(i))).empty())
            return fileName + Number(".%.3d", static_cast<int>(found + 1));
    return std::string();
}

// FStarts holds the offset at which each piece begins: sizes 100, 100 and 50 give 0, 100 and 200,
// with FTotal 250. Sizes are taken once, at opening.
TConcatReadStream::TConcatReadStream(std::vector<std::string> parts) {
    for (const std::string& p : parts) {
        FFiles.push_back(std::make_unique<TFileStream>(p, fmOpenRead | fmShareDenyNone));
        FStarts.push_back(FTotal);
        FTotal += FFiles.back()->Size();
    }
}

int64_t TConcatReadStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && FPos < FTotal) {
        // The piece wanted is the one before the first start beyond FPos: with starts 0, 100 and
        // 200, FPos = 100 gives piece 1 at offset 0. An empty piece shares its start with the
        // next, and the later one is chosen.
        size_t i = static_cast<size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), FPos) - FStarts.begin()) - 1;
        TFileStream& f = *FFiles[i];
        f.SetPosition(FPos - FStarts[i]);
        int64_t n = f.Read(p + done, count - done);
        if (n <= 0) break;
        done += n;
        FPos += n;
    }
    return done;
}

// A position beyond the end is accepted, and Read then returns 0. A negative one throws and leaves
// FPos unchanged.
int64_t TConcatReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FTotal;
    if (base + offset < 0) throw EArchiveError("Stream seek error");
    FPos = base + offset;
    return FPos;
}

void TConcatReadStream::SetSize(int64_t) { throw EArchiveError("A file cut into parts cannot be changed"); }

TVolumeWriteStream::TVolumeWriteStream(TVolumeTarget target) : FTarget(std::move(target)) {}

// Asking for the number opens a volume when none is open, so this call can create a file.
int TVolumeWriteStream::CurrentVolume() {
    if (!FCurrent) NextVolume();
    return FNumber;
}

// Needs an open volume. The limit covers the whole volume, so what is already written is
// subtracted from it, but not from the free space: limit 1000, used 900 and free 5000 give 100.
// The result is negative when the volume has outgrown its limit.
int64_t TVolumeWriteStream::Room() {
    int64_t used = FCurrent->Size();
    int64_t free = FTarget.FreeSpace(FFiles.back());
    int64_t limit = FTarget.VolumeSize(FNumber);
    if (limit < 0) return free;
    return std::min(limit - used, free);
}

void TVolumeWriteStream::Finish() {
    if (FCurrent && FTarget.FlushVolumes) {
        // Only a file stream can be flushed here; other streams are just closed. The flush must
        // precede the reset, which destroys the stream.
        auto* f = dynamic_cast<TFileStream*>(FCurrent.get());
        if (f && !f->Flush()) throw ESCException(kNativeWriteToStream);
    }
    FCurrent.reset();
}

// The finished volume is closed before the next is requested, as both may use the same drive. The
// number and both name lists advance only after a successful opening, so FNumber stays the index
// of the last entry in each.
void TVolumeWriteStream::NextVolume() {
    Finish();
    std::string finalName, fileName;
    std::unique_ptr<TStream> s = FTarget.OpenNew(FNumber + 1, finalName, fileName);
    if (!s) throw ESCException(kNativeVolumeRequestCancelled);
    ++FNumber;
    FCurrent = std::move(s);
    FFiles.push_back(fileName);
    FFinalNames.push_back(finalName);
    // These four bytes count as used space in Room, and data on the first volume then starts at
    // offset 4.
    if (FNumber == 0 && FTarget.SignFirstVolume) {
        // The set's first volume starts with its signature; the tools that join
        // or read split sets look for it.
        uint8_t sig[4];
        PutU32(sig, kSpannedArchiveSignature);
        if (FCurrent->Write(sig, 4) != 4) throw ESCException(kNativeWriteToStream);
    }
}

void TVolumeWriteStream::EnsureRoom(int64_t count) {
    if (!FCurrent) NextVolume();
    // An empty volume is kept even if the block is too large for it, since moving on would only
    // leave an empty file behind. WriteBlock then splits the block.
    if (Room() < count && FCurrent->Size() > 0) NextVolume();
}

int64_t TVolumeWriteStream::WriteBlock(const void* buffer, int64_t count, bool keepWhole) {
    if (!FCurrent) NextVolume();
    if (keepWhole) EnsureRoom(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    // Each pass fills what room is left and then changes volume. With 30 bytes left, volumes of 80
    // and ample disk space, a block of 100 is written as 30 and 70. The returned count includes
    // the part of a failed write that went through.
    while (done < count) {
        int64_t room = Room();
        if (room < 0) break;
        int64_t n = std::min(room, count - done);
        if (n > 0) {
            int64_t w = FCurrent->Write(p + done, n);
            done += std::max<int64_t>(w, 0);
            if (w < n) break;  // the disk refused the rest
        }
        if (done < count) NextVolume();
    }
    return done;
}

void TVolumeWriteStream::WriteAll(const void* buffer, int64_t count, bool keepWhole) {
    if (WriteBlock(buffer, count, keepWhole) != count) throw ESCException(kNativeWriteToStream);
}

int64_t TVolumeWriteStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (!FCurrent) NextVolume();
    return FCurrent->Seek(offset, origin);
}

// Cuts the open volume only; a larger size is ignored, and earlier volumes are not touched.
void TVolumeWriteStream::SetSize(int64_t size) {
    if (FCurrent && size < FCurrent->Size()) FCurrent->SetSize(size);
}

void TVolumeWriteStream::Close() { Finish(); }

// The open volume is closed first, without a flush because its data is discarded, and because some
// systems refuse to delete an open file. Volumes already written under their final names stay on
// disk.
void TVolumeWriteStream::Abandon() {
    FCurrent.reset();
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (FFiles[i] != FFinalNames[i]) DeleteFileName(FFiles[i]);
}

}  // namespace archive
