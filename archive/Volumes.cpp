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
    if (naming.Mode == smSpanning) {
        std::string e = naming.SelfExtracting ? ".exe" : ext;
        return naming.AdvancedNaming ? base + "_" + Number("%.3u", index + 1) + e : base + e;
    }
    if (index == 0 && naming.SelfExtracting) return base + ".exe";
    if (naming.AdvancedNaming) return base + "_" + Number("%.3u", index + 1) + ext;
    const bool upper = HasUpperLetter(ext) && !HasLowerLetter(ext);
    return base + (upper ? ".Z" : ".z") + Number("%.2d", index + 1);
}

std::string FindIgnoringCase(const std::string& path) {
    if (path.empty()) return "";
    if (FileExists(path)) return path;
    std::string folder = ExtractFileDir(path), name = ExtractFileName(path);
    for (const TFoundFile& f : ListFolder(folder.empty() ? "." : folder))
        if (!f.IsDir && SameTextAscii(f.Name, name)) return folder.empty() ? f.Name : IncludeTrailingDelimiter(folder) + f.Name;
    return "";
}

TVolumeReadStream::TVolumeReadStream(TOpen open, int lastVolume, int currentNumber, std::unique_ptr<TStream> current)
    : open_(std::move(open)), last_(lastVolume), number_(currentNumber), current_(std::move(current)) {}

void TVolumeReadStream::SwitchTo(int number) {
    if (number == number_ && current_) return;
    if (number < 0 || number > last_) throw ESCException(kNativeVolumeRequestCancelled);
    std::unique_ptr<TStream> next = open_(number);
    if (!next) throw ESCException(kNativeVolumeRequestCancelled);
    current_ = std::move(next);
    number_ = number;
}

int64_t TVolumeReadStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t n = current_->Read(p + done, count - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (number_ >= last_) break;
        SwitchTo(number_ + 1);  // the data goes on at the start of the next volume
        current_->SetPosition(0);
    }
    return done;
}

void TVolumeReadStream::SetSize(int64_t) { throw EArchiveError("A volume of a multi-volume archive cannot be changed"); }

std::vector<std::string> CutFileParts(const std::string& fileName) {
    std::vector<std::string> parts;
    for (int i = 1; i < 100000; ++i) {
        std::string p = FindIgnoringCase(fileName + Number(".%.3d", i));
        if (p.empty()) break;
        parts.push_back(p);
    }
    return parts;
}

std::string MissingCutFilePart(const std::string& fileName, size_t found) {
    // Pieces are numbered on; a few numbers past the gap are enough to tell a
    // set with a lost piece from a set that simply ends.
    for (size_t i = found + 2; i <= found + 100; ++i)
        if (!FindIgnoringCase(fileName + Number(".%.3d", static_cast<int>(i))).empty())
            return fileName + Number(".%.3d", static_cast<int>(found + 1));
    return std::string();
}

TConcatReadStream::TConcatReadStream(std::vector<std::string> parts) {
    for (const std::string& p : parts) {
        files_.push_back(std::make_unique<TFileStream>(p, fmOpenRead | fmShareDenyNone));
        starts_.push_back(total_);
        total_ += files_.back()->Size();
    }
}

int64_t TConcatReadStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && pos_ < total_) {
        size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos_) - starts_.begin()) - 1;
        TFileStream& f = *files_[i];
        f.SetPosition(pos_ - starts_[i]);
        int64_t n = f.Read(p + done, count - done);
        if (n <= 0) break;
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t TConcatReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : total_;
    if (base + offset < 0) throw EArchiveError("Stream seek error");
    pos_ = base + offset;
    return pos_;
}

void TConcatReadStream::SetSize(int64_t) { throw EArchiveError("A file cut into parts cannot be changed"); }

TVolumeWriteStream::TVolumeWriteStream(TVolumeTarget target) : target_(std::move(target)) {}

int TVolumeWriteStream::CurrentVolume() {
    if (!current_) NextVolume();
    return number_;
}

int64_t TVolumeWriteStream::Room() {
    int64_t used = current_->Size();
    int64_t free = target_.FreeSpace(files_.back());
    int64_t limit = target_.VolumeSize(number_);
    if (limit < 0) return free;
    return std::min(limit - used, free);
}

void TVolumeWriteStream::Finish() {
    if (current_ && target_.FlushVolumes) {
        auto* f = dynamic_cast<TFileStream*>(current_.get());
        if (f && !f->Flush()) throw ESCException(kNativeWriteToStream);
    }
    current_.reset();
}

void TVolumeWriteStream::NextVolume() {
    Finish();
    std::string finalName, fileName;
    std::unique_ptr<TStream> s = target_.OpenNew(number_ + 1, finalName, fileName);
    if (!s) throw ESCException(kNativeVolumeRequestCancelled);
    ++number_;
    current_ = std::move(s);
    files_.push_back(fileName);
    finalNames_.push_back(finalName);
    if (number_ == 0 && target_.SignFirstVolume) {
        // The set's first volume starts with its signature; the tools that join
        // or read split sets look for it.
        uint8_t sig[4];
        PutU32(sig, kSpannedArchiveSignature);
        if (current_->Write(sig, 4) != 4) throw ESCException(kNativeWriteToStream);
    }
}

void TVolumeWriteStream::EnsureRoom(int64_t count) {
    if (!current_) NextVolume();
    if (Room() < count && current_->Size() > 0) NextVolume();
}

int64_t TVolumeWriteStream::WriteBlock(const void* buffer, int64_t count, bool keepWhole) {
    if (!current_) NextVolume();
    if (keepWhole) EnsureRoom(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t room = Room();
        if (room < 0) break;
        int64_t n = std::min(room, count - done);
        if (n > 0) {
            int64_t w = current_->Write(p + done, n);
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
    if (!current_) NextVolume();
    return current_->Seek(offset, origin);
}

void TVolumeWriteStream::SetSize(int64_t size) {
    if (current_ && size < current_->Size()) current_->SetSize(size);
}

void TVolumeWriteStream::Close() { Finish(); }

void TVolumeWriteStream::Abandon() {
    current_.reset();
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i] != finalNames_[i]) DeleteFileName(files_[i]);
}

}  // namespace archive
