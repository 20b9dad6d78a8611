/*
 * Restores an older backup by reading it front to back, record by record. RestoreBackup takes the
 * header and then loops over names: a volume change goes to ChangeVolume, any other name to
 * RestoreFileRecord, and both hand the blocks that follow to ReadFileBlocks. A restored file stays
 * uncommitted in a TFileInProgress, because its content may go on in the next volume; FinishFile
 * commits it when a new file record or the archive's end comes, or when FileGoesOn finds no
 * continuation. FContinue and FError carry a cancel or a failure from the inner methods out to the
 * loop.
 */
#include "keelbox/backup.h"

#include "platform/os/AnsiCodePage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace keelbox {

namespace {

// An entry of this name gets no target and no event in RestoreFileRecord; its blocks are passed
// over.
constexpr char kFileListName[] = "FILE:LIST";
constexpr char kVolumeChangePrefix[] = "NEXT:DISK";
// sizeof counts the closing zero, so 1 is taken off: the prefix is 9 characters and the volume
// digits start at offset 9.
constexpr size_t kVolumeChangePrefixLength = sizeof kVolumeChangePrefix - 1;
// The zero byte belongs to the marker, hence the comparison by memcmp over all four bytes.
constexpr char kBlockMarker[4] = {'E', 'C', '2', '\0'};

bool IsVolumeChange(const std::string& name) { return name.compare(0, kVolumeChangePrefixLength, kVolumeChangePrefix) == 0; }

// Empty parts are kept, so "a//b" gives "a", "", "b" and is refused by IsSafeComponent. The result
// has at least one part, even for an empty path, which TargetFor needs for parts.back().
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool IsSafeComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos;
}

// The name with its extension (from the last "." of the file-name part) replaced.
std::string ChangeExtension(const std::string& name, const std::string& extension) {
    // Finding a "/" last means that the file name has no dot: "/b.d/data" becomes "/b.d/data.002",
    // while "/b/data.001" becomes "/b/data.002".
    size_t dot = name.find_last_of("./");
    if (dot != std::string::npos && name[dot] == '.') return name.substr(0, dot) + extension;
    return name + extension;
}

}  // namespace

// The last file record read: its target while it is being restored, kept open
// until it is known that no later volume continues it.
struct TBackupFile::TFileInProgress {
    // Null while the entry being read is skipped, and again after the file is committed or given
    // up.
    std::unique_ptr<TRestoreFile> Target;
    int32_t FileDate = 0;
    // True once the zero length that closes a block stream was read; a later volume can still add
    // another stream to the same file.
    bool BlocksEnded = false;
};

std::string TBackupFile::ErrorText(int Code) {
    switch (Code) {
        case errCannotReadFile: return "Cannot read file";
        case errOverwritingFailed: return "Overwriting file failed";
        case errCannotReadArchive: return "Cannot read archive";
        case errCannotWriteArchive: return "Cannot write to archive";
        case errInvalidArchiveType: return "Invalid archive type";
        case errCompression: return "Compression error";
        case errTemporaryFile: return "Cannot create temporary file to save the file IDs";
        default: return "";
    }
}

// Going back to bmAll leaves the archive flag set.
void TBackupFile::SetBackupMode(TBackupMode value) {
    FBackupMode = value;
    if (value == bmIncremental) FSetArchiveFlag = true;
}

void TBackupFile::ShowError(int Code) {
    if (OnError) OnError(*this, Code, ErrorText(Code));
    else if (FUi.ErrorBox) FUi.ErrorBox(ErrorText(Code));
}

void TBackupFile::ProcessMessages() {
    if (FUi.ProcessMessages) FUi.ProcessMessages();
}

// The percentage is cut off at 100 and stays 0 when the header gives no positive total; 16384 of
// 65536 bytes gives 25. The handler gets FContinue itself and can stop the restore through it.
void TBackupFile::ReportProgress(const std::string& fileName) {
    if (!OnProgress) return;
    int64_t percent = FTotalSize > 0 ? std::min<int64_t>(100, FProcessed * 100 / FTotalSize) : 0;
    OnProgress(*this, fileName, static_cast<int>(percent), FContinue);
}

bool TBackupFile::RestoreBackup(const std::string& FileName, const std::string& RestoreDir) {
    std::string restoreDir = RestoreDir;
    if (!restoreDir.empty() && restoreDir.back() != '/') restoreDir += '/';
    FError = errNone;
    FContinue = true;
    FTargetName.clear();
    FTotalSize = 0;
    FProcessed = 0;
    FDisk = 1;
    if (!FileExists(FileName)) return false;

    TVolumeFile volume;
    if (!volume.Open(FileName)) throw EBackupError(kCannotReadArchive);
    try {
        // The header is a title length, the title, the total size and one more number that is read
        // past. A negative length is refused before the cast, which would turn it into a huge
        // skip.
        int32_t titleLength = volume.ReadInt32();
        if (titleLength < 0) throw EBackupError(kCannotReadArchive);
        volume.Skip(static_cast<uint64_t>(titleLength));
        FTotalSize = volume.ReadInt32();
        volume.ReadInt32();
    } catch (const EBackupError&) {
        throw EBackupError(kCannotReadArchive);
    }

    std::string volumeName = FileName;
    TFileInProgress file;
    bool reachedEnd = false;
    while (FContinue) {
        int32_t nameLength = volume.ReadInt32();
        // A zero name length closes the archive; a negative one carries no name, and the next
        // number is read as a length.
        if (nameLength == 0) {
            reachedEnd = true;
            break;
        }
        if (nameLength < 0) continue;
        // Checked before the string is made, so a damaged length cannot ask for more than 32767
        // bytes.
        if (nameLength > MaxNameLength) throw EBackupError(kInvalidArchiveType);
        std::string name(static_cast<size_t>(nameLength), '\0');
        volume.Read(name.data(), name.size());
        if (IsVolumeChange(name)) {
            ChangeVolume(volume, volumeName, name, file);
            continue;
        }
        FinishFile(file);  // a new file record: the one before does not go on
        if (!FContinue) break;
        RestoreFileRecord(volume, restoreDir, name, file);
    }
    // The loop ended with a file still uncommitted. FileGoesOn comes last in the condition because
    // it moves the read position; it is asked when the restore was stopped after a complete block
    // stream.
    if (file.Target) {
        if (reachedEnd || (file.BlocksEnded && FError == errNone && !FileGoesOn(volume))) FinishFile(file);
        else file.Target.reset();  // incomplete: its target stays as it was
    }
    volume.Close();

    bool result = FError == errNone && FContinue;
    // The closing call reports 100 after a failure or a cancel too; the handler's answer goes into
    // a copy, as the result is already settled.
    if (OnProgress) {
        bool ignored = FContinue;
        OnProgress(*this, "", 100, ignored);
    }
    if (FError != errNone) ShowError(FError);
    return result;
}

TRestoreTarget TBackupFile::TargetFor(const std::string& restoreDir, const std::string& name) const {
    // Stored names are in the ANSI code page of the writing system; file names here are UTF-8.
    std::string path = os::AnsiToUtf8(name);
    std::vector<std::string> parts;
    if (FRestoreFullPath) {
        // The stored path without its drive and root ("C:\"), below the restore folder.
        parts = SplitPath(path.size() > 3 ? path.substr(3) : std::string());
    } else {
        size_t delimiter = path.find_last_of("\\/:");
        parts.push_back(delimiter == std::string::npos ? path : path.substr(delimiter + 1));
    }
    // One bad part ends the whole restore by exception, not just this entry.
    for (const std::string& part : parts)
        if (!IsSafeComponent(part)) throw EBackupError("Invalid file name in backup: \"" + path + "\"");

    TRestoreTarget target;
    target.Base = restoreDir;
    target.Leaf = parts.back();
    parts.pop_back();
    target.Folders = std::move(parts);
    return target;
}

// An entry with the same stamp as the existing file does not count as newer, so rmNewer and
// rmExistingNewer leave that file alone.
bool TBackupFile::Decide(const std::string& targetName, int32_t fileDate) const {
    std::optional<int32_t> existing = ExistingDosDateTime(targetName);
    switch (FRestoreMode) {
        case rmAll: return true;
        case rmNoOverwrite: return !existing;
        case rmNewer: return !existing || *existing < fileDate;
        case rmExisting: return existing.has_value();
        case rmExistingNewer: return existing && *existing < fileDate;
    }
    return false;
}

// The blocks follow the date in the stream, so a skipped entry must still be read through;
// otherwise the main loop would take block data for the next name length.
void TBackupFile::RestoreFileRecord(TVolumeFile& volume, const std::string& restoreDir, const std::string& name,
                                    TFileInProgress& file) {
    int32_t fileDate = volume.ReadInt32();
    file = TFileInProgress();
    bool doRestore = false;
    TRestoreTarget target;
    if (name != kFileListName) {
        target = TargetFor(restoreDir, name);
        std::string targetName = target.FullName();
        doRestore = Decide(targetName, fileDate);
        // The handler is asked even when Decide said no, and can reverse the decision or change
        // the target.
        if (OnRestoreFile) {
            std::string chosen = targetName;
            OnRestoreFile(*this, chosen, fileDate, doRestore);
            if (chosen != targetName) {
                // The handler's own choice of target, taken as it stands.
                size_t slash = chosen.rfind('/');
                target = TRestoreTarget();
                target.Base = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
                target.Leaf = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
            }
        }
    }

    std::unique_ptr<TTargetFolder> folder;
    if (doRestore) folder = TTargetFolder::Open(target);  // no folder: the entry is skipped
    // file.Target stays null here, which tells ChangeVolume to pass over the entry's continuation
    // too.
    if (!folder) {
        ReadFileBlocks(volume, nullptr, false);
        return;
    }
    // Kept in a field because blocks read from later volumes report their progress under this
    // name.
    FTargetName = target.FullName();
    try {
        file.Target = std::make_unique<TRestoreFile>(std::move(folder), target);
        file.FileDate = fileDate;
        file.BlocksEnded = ReadFileBlocks(volume, file.Target.get(), true);
    } catch (const EBackupError&) {
        FError = errCannotReadFile;
        FContinue = false;
        file.Target.reset();
        return;
    }
    // Runs before Commit, and on a copy of the name, so a handler that changes the name has no
    // effect.
    if (file.BlocksEnded && OnFileRestored) {
        std::string restoredName = FTargetName;
        OnFileRestored(*this, restoredName, *file.Target);
    }
}

void TBackupFile::ChangeVolume(TVolumeFile& volume, std::string& volumeName, const std::string& name,
                               TFileInProgress& file) {
    // "NEXT:DISK002" gives the digits "002" and disk 2. With exactly three digits assured, stoi
    // cannot fail.
    std::string digits = name.substr(kVolumeChangePrefixLength, 3);
    if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EBackupError(kInvalidArchiveType);
    int disk = std::stoi(digits);
    // Volumes follow each other in rising order; a change back to this or an
    // earlier volume would read the same volumes again without end.
    if (disk <= FDisk) throw EBackupError(kInvalidArchiveType);
    FDisk = disk;
    // Closed before the user is asked, so that no open file holds the disk to be taken out.
    volume.Close();

    std::string diskText = std::to_string(disk);
    std::string nextName = ChangeExtension(volumeName, "." + digits);
    // The question comes at least once, even when the next volume is already there, and is
    // repeated until the volume exists or the user cancels.
    do {
        if (OnNeedDisk) OnNeedDisk(*this, static_cast<uint16_t>(disk), FContinue);
        else if (FUi.OkCancelBox) FContinue = FUi.OkCancelBox("Please insert disk " + diskText + " and click OK to continue.");
        else FContinue = false;
    } while (!FileExists(nextName) && FContinue);
    if (!FContinue) return;

    if (!volume.Open(nextName)) throw EBackupError("Cannot open file \"" + nextName + "\"");
    volumeName = nextName;
    // The new volume is read from its first byte as a block stream, with no header or name before
    // it.
    if (!file.Target) {
        ReadFileBlocks(volume, nullptr, false);
        return;
    }
    file.BlocksEnded = ReadFileBlocks(volume, file.Target.get(), true);
    if (file.BlocksEnded && OnFileRestored) {
        std::string restoredName = FTargetName;
        OnFileRestored(*this, restoredName, *file.Target);
    }
}

// Looks at the next record, skipping negative lengths as the main loop does. It uses up what it
// reads, so no record can be read from the volume afterwards.
bool TBackupFile::FileGoesOn(TVolumeFile& volume) {
    try {
        for (;;) {
            int32_t nameLength = volume.ReadInt32();
            if (nameLength == 0) return false;
            if (nameLength < 0) continue;
            if (nameLength > MaxNameLength) return true;
            std::string name(static_cast<size_t>(nameLength), '\0');
            volume.Read(name.data(), name.size());
            return IsVolumeChange(name);
        }
    } catch (const EBackupError&) {
        return true;  // cannot tell: taken as incomplete
    }
}

// Dropping the target at the end makes a second call do nothing.
void TBackupFile::FinishFile(TFileInProgress& file) {
    if (!file.Target) return;
    try {
        file.Target->Commit(file.FileDate);
    } catch (const EBackupError&) {
        FError = errCannotReadFile;
        FContinue = false;
    }
    file.Target.reset();
}

// Each block starts with a signed length: -100 means 100 bytes stored as they are, 100 means 100
// bytes of zlib data, and 0 ends the stream.
bool TBackupFile::ReadFileBlocks(TVolumeFile& Source, TRestoreFile* Target, bool Restore) {
    if (Restore && Target == nullptr) throw std::invalid_argument("ReadFileBlocks: no target to restore into");
    char marker[sizeof kBlockMarker];
    Source.Read(marker, sizeof marker);
    if (std::memcmp(marker, kBlockMarker, sizeof marker) != 0) throw EBackupError(kInvalidArchiveType);

    std::vector<uint8_t> input(Restore ? MaxBlockSize : 0);
    std::vector<uint8_t> output(Restore ? MaxBlockSize : 0);
    int32_t length = -1;
    while (length != 0 && FContinue) {
        length = Source.ReadInt32();
        // Widened before the sign is turned, since the smallest 32-bit value has no positive
        // counterpart in 32 bits; it becomes 2147483648 and is refused by the next check.
        int64_t size = length < 0 ? -static_cast<int64_t>(length) : length;
        if (size > MaxBlockSize) throw EBackupError(kInvalidArchiveType);
        size_t written = 0;
        if (length != 0 && !Restore) {
            Source.Skip(static_cast<uint64_t>(size));
        } else if (length < 0) {
            Source.Read(input.data(), static_cast<size_t>(size));
            Target->Write(input.data(), static_cast<size_t>(size));
            written = static_cast<size_t>(size);
        } else if (length > 0) {
            Source.Read(input.data(), static_cast<size_t>(size));
            z_stream stream{};
            bool inflated = false;
            if (inflateInit(&stream) == Z_OK) {
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(size);
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                // One complete zlib stream per block, its whole output within the buffer.
                inflated = inflate(&stream, Z_NO_FLUSH) == Z_STREAM_END && stream.avail_in == 0;
                // The bytes produced are the buffer size less what is left free. A block that
                // would inflate beyond 16384 bytes does not reach Z_STREAM_END and counts as
                // failed.
                written = output.size() - stream.avail_out;
                inflateEnd(&stream);
            }
            if (inflated) {
                Target->Write(output.data(), written);
            } else {
                written = 0;  // the file is given up; its target stays as it was
                FError = errCompression;
                FContinue = false;
            }
        }
        ProcessMessages();
        if (Restore) {
            FProcessed += static_cast<int64_t>(written);
            ReportProgress(FTargetName);
        }
    }
    // A stop that comes with the closing zero length still counts as a complete stream.
    return length == 0;
}

}  // namespace keelbox
