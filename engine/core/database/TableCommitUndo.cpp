#include "engine/core/database/TableCommitUndo.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tables/TableFileIO.h"
#include "platform/os/FileNames.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"

namespace quarry {

void TTableCommitUndo::Capture(TBufferedFile& file) {
    TFileImage image;
    image.File = &file;
    image.Size = file.GetSize();
    // Only the part of the header area the flush can write: the definitions
    // that follow the fixed header stay as they are unless they changed.
    const int64_t headerBytes = std::min<int64_t>(image.Size, std::min(file.HeaderSize(), file.HeaderBytesToWrite()));
    image.Header.resize(size_t(std::max<int64_t>(0, headerBytes)));
    if (!image.Header.empty()) ReadAt(file, 0, image.Header.data(), int32_t(image.Header.size()));
    const int32_t blockSize = file.IOBlockSize();
    for (TBuffer* buffer : file.WriteQueue()) {
        image.Queued.push_back(buffer);
        const int64_t position = file.BlockPosition(buffer->Number());
        if (position + blockSize > image.Size) continue;  // beyond the old end: the cut takes it back
        TBlockImage block;
        block.Position = position;
        block.Bytes.resize(size_t(blockSize));
        ReadAt(file, position, block.Bytes.data(), blockSize);
        image.Blocks.push_back(std::move(block));
    }
    FFiles.push_back(std::move(image));
}

void TTableCommitUndo::Restore() {
    for (TFileImage& image : FFiles) {
        TBufferedFile& file = *image.File;
        for (const TBlockImage& block : image.Blocks)
            WriteAt(file, block.Position, block.Bytes.data(), int32_t(block.Bytes.size()));
        if (!image.Header.empty()) WriteAt(file, 0, image.Header.data(), int32_t(image.Header.size()));
        if (file.GetSize() != image.Size) TruncateAt(file, image.Size);
        if (!file.Flush()) {
            TErrorContext context;
            context.TableName = file.TableName();
            context.DatabaseName = file.ProperDataDirectoryName();
            file.DataEngine().RaiseError(QUARRY_WRITEERR, context);
        }
        // Every change is pending again: written buffers go back on the queue.
        for (TBuffer* buffer : image.Queued) {
            if (buffer->IsDirty()) continue;
            buffer->SetIsDirty(true);
            buffer->IncUseCount();
            file.PutBuffer(buffer);
        }
        file.UpdateHeaderStamp();
    }
}

}  // namespace quarry

// ---- the journal of a flush (its layout is in the header) ----

namespace quarry {

namespace {

constexpr char JournalMagic[4] = {'Q', 'J', 'N', 'L'};
constexpr char JournalEnd[4] = {'D', 'O', 'N', 'E'};
constexpr int64_t MaxJournalSize = int64_t(1) << 31;

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    Put<uint32_t>(out, uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A bounded reader over the journal's bytes: every read checks what is left.
class TJournalReader {
public:
    TJournalReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    template <typename T>
    bool Get(T& value) {
        if (FSize - FAt < sizeof value) return false;
        std::memcpy(&value, FData + FAt, sizeof value);
        FAt += sizeof value;
        return true;
    }
    bool GetBytes(std::vector<uint8_t>& bytes) {
        uint32_t length = 0;
        if (!Get(length) || FSize - FAt < length) return false;
        bytes.assign(FData + FAt, FData + FAt + length);
        FAt += length;
        return true;
    }
    size_t Position() const { return FAt; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

}  // namespace

bool TTableCommitUndo::AnythingQueued() const {
    for (const TFileImage& image : FFiles)
        if (!image.Queued.empty()) return true;
    return false;
}

std::vector<uint8_t> TTableCommitUndo::JournalBytes() const {
    std::vector<uint8_t> out(JournalMagic, JournalMagic + 4);
    Put<uint32_t>(out, uint32_t(FFiles.size()));
    for (size_t i = 0; i < FFiles.size(); ++i) {
        const TFileImage& image = FFiles[i];
        Put<uint8_t>(out, uint8_t(i));
        Put<int64_t>(out, image.Size);
        PutBytes(out, image.Header);
        Put<uint32_t>(out, uint32_t(image.Blocks.size()));
        for (const TBlockImage& block : image.Blocks) {
            Put<int64_t>(out, block.Position);
            PutBytes(out, block.Bytes);
        }
    }
    const TMD5Digest digest = MD5Digest(out.data(), out.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&digest), reinterpret_cast<const uint8_t*>(&digest) + 16);
    out.insert(out.end(), JournalEnd, JournalEnd + 4);
    return out;
}

void TTableCommitUndo::SaveJournal(const std::string& path, bool sync) const {
    WriteJournalFile(path, JournalBytes(), sync);
}

namespace {

// A journal goes straight to the file system under the name its table's data
// file gives it: it is never shared, so neither the file registry nor the
// search of its folder for another spelling of the name has anything to add.
// False, with nothing made, when that name's folder is not there as written
// (the caller then takes the registry's way, which resolves the spelling).
bool WriteJournalDirect(const std::string& path, const std::vector<uint8_t>& out, bool sync, bool& failed) {
    failed = false;
    const std::string native = os::AnsiToNativeName(path);
    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    // Opened as it is and emptied only when it holds something: truncating an
    // empty file changes nothing and on some file systems makes the close
    // write it out.
    mode.Disposition = os::TDisposition::CreateOrOpen;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(native, mode);
    if (!file) {
        const int32_t error = os::GetOSError();
        if (error == os::OS_ERROR_PATH_NOT_FOUND || error == os::OS_ERROR_FILE_NOT_FOUND) return false;
        failed = true;
        return true;
    }
    const int64_t size = file->Size();
    bool ok = size >= 0 && (size == 0 || file->Truncate(0));
    for (size_t at = 0; ok && at < out.size();) {
        const int64_t done = file->WriteAt(int64_t(at), out.data() + at, int64_t(out.size() - at));
        if (done <= 0) ok = false;
        else at += size_t(done);
    }
    // The journal's name must reach the device as well as its bytes, or a
    // power cut takes it away while the files it protects keep their
    // half-written state.
    if (ok && sync) ok = file->Sync() && TTableCommitUndo::SyncFolderOf(path);
    file.reset();
    if (!ok) {
        os::FileSystem().Remove(native);
        failed = true;
    }
    return true;
}

}  // namespace

void TTableCommitUndo::WriteJournalFile(const std::string& path, const std::vector<uint8_t>& out, bool sync) {
    bool failed = false;
    if (WriteJournalDirect(path, out, sync, failed)) {
        if (failed) {
            TErrorContext context;
            context.TableName = path;  // as a journal file's own write error names it
            CurrentDataEngine()->RaiseError(QUARRY_WRITEERR, context);
        }
        return;
    }
    TEngineFile journal;
    journal.SetFileName(path);
    journal.CreateFile();
    try {
        size_t at = 0;
        while (at < out.size()) {
            const int32_t chunk = int32_t(std::min<size_t>(out.size() - at, size_t(1) << 30));
            if (journal.Write(out.data() + at, chunk) != chunk) journal.DataEngine().RaiseError(QUARRY_WRITEERR);
            at += size_t(chunk);
        }
        if (sync && (!journal.Flush() || !SyncFolderOf(path))) journal.DataEngine().RaiseError(QUARRY_WRITEERR);
    } catch (...) {
        journal.CloseFile();
        RemoveJournal(path);
        throw;
    }
    journal.CloseFile();
}

void TTableCommitUndo::RemoveWrittenJournal(const std::string& path, bool sync) {
    // The journal this process has just written lies under the name as
    // written; any other outcome takes the general way.
    if (!os::FileSystem().Remove(os::AnsiToNativeName(path))) return RemoveJournal(path, sync);
    if (sync && !SyncFolderOf(path)) CurrentDataEngine()->RaiseError(QUARRY_WRITEERR);
}

bool TTableCommitUndo::SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (os::FileSystem().SyncFolder(folder)) return true;
    // A folder named in another spelling than on disk: the one the table's
    // files were found in.
    std::string resolved;
    return os::ResolveNativePath(os::AnsiToNativeName(folder), resolved) && resolved != folder &&
           os::FileSystem().SyncFolder(resolved);
}

bool TTableCommitUndo::ReadJournalFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    TEngineFile journal;
    journal.SetFileName(path);
    if (!journal.Exists()) return false;
    journal.OpenFile();
    const int64_t size = journal.GetSize();
    if (size > 0 && size <= MaxJournalSize) {
        bytes.resize(size_t(size));
        if (journal.Read(bytes.data(), int32_t(size), true) != int32_t(size)) bytes.clear();
    }
    journal.CloseFile();
    return true;
}

bool TTableCommitUndo::JournalExists(const std::string& path) {
    // Every read lock asks: a journal has the one spelling its table's data
    // file name gives it, so its folder is not read for other spellings.
    return CurrentDataEngine()->FileRegistry().FileExistsAsWritten(path);
}

void TTableCommitUndo::RemoveJournal(const std::string& path, bool sync) {
    TEngineFile journal;
    journal.SetFileName(path);
    if (!journal.Exists()) return;
    journal.DeleteFile();
    // A removal lost to a power cut would bring the journal back, and with it
    // the old bytes over a flush that had returned.
    if (sync && !SyncFolderOf(path)) journal.DataEngine().RaiseError(QUARRY_WRITEERR);
}

std::string TTableCommitUndo::KeepAside(const std::string& path) {
    TEngineFile journal;
    journal.SetFileName(path);
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
        TEngineFile existing;
        existing.SetFileName(aside);
        if (existing.Exists()) continue;
        journal.RenameFile(aside);
        return aside;
    }
    journal.DeleteFile();
    return std::string();
}

bool TTableCommitUndo::ParseJournal(const uint8_t* data, size_t size, size_t fileCount,
                                    std::vector<TJournalEntry>& entries) {
    entries.clear();
    const size_t tail = 16 + 4;
    if (!data || size <= 8 + tail || std::memcmp(data, JournalMagic, 4) != 0 ||
        std::memcmp(data + size - 4, JournalEnd, 4) != 0)
        return false;
    const TMD5Digest digest = MD5Digest(data, size - tail);
    if (std::memcmp(&digest, data + size - tail, 16) != 0) return false;
    TJournalReader reader(data, size - tail);
    uint32_t magic = 0, count = 0;
    if (!reader.Get(magic) || !reader.Get(count) || count > fileCount) return false;
    for (uint32_t i = 0; i < count; ++i) {
        TJournalEntry entry;
        uint32_t blocks = 0;
        if (!reader.Get(entry.FileNumber) || entry.FileNumber >= fileCount || !reader.Get(entry.Size) ||
            entry.Size < 0 || !reader.GetBytes(entry.Header) || !reader.Get(blocks) ||
            int64_t(entry.Header.size()) > entry.Size)
            return false;
        // Old bytes lie within the old size: a flush journals only blocks
        // below the end the file had.
        for (uint32_t b = 0; b < blocks; ++b) {
            int64_t position = 0;
            std::vector<uint8_t> old;
            if (!reader.Get(position) || position < 0 || position > entry.Size || !reader.GetBytes(old) ||
                int64_t(old.size()) > entry.Size - position)
                return false;
            entry.Blocks.emplace_back(position, std::move(old));
        }
        entries.push_back(std::move(entry));
    }
    return reader.Position() == size - tail;
}

bool TTableCommitUndo::JournalFits(const std::vector<TJournalEntry>& entries, const std::vector<TEngineFile*>& files) {
    for (const TJournalEntry& entry : entries) {
        if (entry.FileNumber >= files.size() || !files[entry.FileNumber]) continue;
        if (entry.Size > files[entry.FileNumber]->GetSize()) return false;
    }
    return true;
}

void TTableCommitUndo::ApplyJournal(const std::vector<TJournalEntry>& entries, const std::vector<TEngineFile*>& files) {
    // Nothing is written for a journal that would grow a file.
    if (!JournalFits(entries, files)) {
        const auto first = std::find_if(files.begin(), files.end(), [](const TEngineFile* f) { return f != nullptr; });
        if (first != files.end()) (*first)->DataEngine().RaiseError(QUARRY_WRITEERR);
        return;
    }
    for (const TJournalEntry& entry : entries) {
        if (entry.FileNumber >= files.size() || !files[entry.FileNumber]) continue;
        TEngineFile& file = *files[entry.FileNumber];
        for (const auto& [position, old] : entry.Blocks) WriteAt(file, position, old.data(), int32_t(old.size()));
        if (!entry.Header.empty()) WriteAt(file, 0, entry.Header.data(), int32_t(entry.Header.size()));
        if (file.GetSize() != entry.Size) TruncateAt(file, entry.Size);
        if (!file.Flush()) file.DataEngine().RaiseError(QUARRY_WRITEERR);
    }
}

}  // namespace quarry
