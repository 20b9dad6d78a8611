#pragma once
// TBackupFile reads the backups of the system's older releases, one ".bak" file
// or a set of volumes ".001", ".002", ..., and restores the files they hold into
// a folder. It only reads the format; there is no writer.
//
// Contract:
// - One restore at a time per object, on the calling thread; the events run on
//   that thread, inside RestoreBackup.
// - A file lands under the restore folder only: names are reduced to safe
//   relative paths, and no link below the restore folder is followed. Each file
//   is written beside its target and renamed over it only once all its blocks
//   (on every volume) have been read; a file that fails leaves its target as it
//   was. Files restored before a failure stay in place.
// - A file that cannot be written or read (errCannotReadFile) and a block that
//   does not inflate (errCompression) are reported through ShowError and make
//   the result false; damaged or hostile backups that the reader cannot go on
//   with leave RestoreBackup as EBackupError (see BackupError.h).
#include "keelbox/BackupError.h"
#include "keelbox/BackupFileIO.h"

#include <cstdint>
#include <functional>
#include <string>

namespace keelbox {

enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TBackupMode { bmAll, bmIncremental };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };

class TBackupFile;

using TProgressEvent = std::function<void(TBackupFile& Sender, const std::string& Filename, int Percent, bool& Continue)>;
using TNeedDiskEvent = std::function<void(TBackupFile& Sender, uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent = std::function<void(TBackupFile& Sender, std::string& Filename, int32_t FA, bool& DoRestore)>;
using TFileRestoredEvent = std::function<void(TBackupFile& Sender, std::string& Filename, TRestoreFile& Stream)>;
using TBackupErrorEvent = std::function<void(TBackupFile& Sender, int Error, const std::string& ErrString)>;

// What the program around the component offers it: its error box, its
// information box with OK and Cancel (true for OK), and a call that runs its
// pending events. Without an error box an error with no OnError handler is not
// shown; without the information box a disk request with no OnNeedDisk handler
// is answered Cancel.
struct TBackupUi {
    std::function<void(const std::string& Text)> ErrorBox;
    std::function<bool(const std::string& Text)> OkCancelBox;
    std::function<void()> ProcessMessages;
};

class TBackupFile {
public:
    // Error codes of ShowError.
    enum : int {
        errNone = 0,
        errCannotReadFile = 1,
        errOverwritingFailed = 2,
        errCannotReadArchive = 3,
        errCannotWriteArchive = 4,
        errInvalidArchiveType = 5,
        errCompression = 6,
        errTemporaryFile = 7
    };
    static constexpr int32_t MaxBlockSize = 16384;
    static constexpr int32_t MaxNameLength = 32767;

    // Restores the backup whose first volume is FileName into RestoreDir (the
    // working folder when empty). True when no error occurred and the restore was
    // not cancelled; false also when FileName does not exist.
    bool RestoreBackup(const std::string& FileName, const std::string& RestoreDir);
    // Reports error Code to OnError, or else in the error box.
    void ShowError(int Code);
    // Reads one block stream from Source, writing its content to Target when
    // Restore is true (Target must then be given), else passing over it. True
    // when the stream's end was reached; false when the restore stopped inside it.
    bool ReadFileBlocks(TVolumeFile& Source, TRestoreFile* Target, bool Restore);
    static std::string ErrorText(int Code);

    std::string Version() const { return "5.00"; }
    void SetVersion(const std::string&) {}
    TRestoreMode RestoreMode() const { return FRestoreMode; }
    void SetRestoreMode(TRestoreMode value) { FRestoreMode = value; }
    bool RestoreFullPath() const { return FRestoreFullPath; }
    void SetRestoreFullPath(bool value) { FRestoreFullPath = value; }

    // Settings of the writing side, carried only.
    const std::string& BackupTitle() const { return FBackupTitle; }
    void SetBackupTitle(const std::string& value) { FBackupTitle = value; }
    TBackupMode BackupMode() const { return FBackupMode; }
    void SetBackupMode(TBackupMode value);
    TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TCompressionLevel value) { FCompressionLevel = value; }
    int64_t MaxSize() const { return FMaxSize; }
    void SetMaxSize(int64_t value) { FMaxSize = value; }
    bool SetArchiveFlag() const { return FSetArchiveFlag; }
    void SetSetArchiveFlag(bool value) { FSetArchiveFlag = value; }
    bool SaveFileID() const { return FSaveFileID; }
    void SetSaveFileID(bool value) { FSaveFileID = value; }

    void SetUi(TBackupUi ui) { FUi = std::move(ui); }

    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    TFileRestoredEvent OnFileRestored;
    TBackupErrorEvent OnError;

private:
    struct TFileInProgress;

    TRestoreTarget TargetFor(const std::string& restoreDir, const std::string& name) const;
    bool Decide(const std::string& targetName, int32_t fileDate) const;
    void RestoreFileRecord(TVolumeFile& volume, const std::string& restoreDir, const std::string& name,
                           TFileInProgress& file);
    void ChangeVolume(TVolumeFile& volume, std::string& volumeName, const std::string& name, TFileInProgress& file);
    bool FileGoesOn(TVolumeFile& volume);
    void FinishFile(TFileInProgress& file);
    void ReportProgress(const std::string& fileName);
    void ProcessMessages();

    TRestoreMode FRestoreMode = rmAll;
    bool FRestoreFullPath = false;
    std::string FBackupTitle;
    TBackupMode FBackupMode = bmAll;
    TCompressionLevel FCompressionLevel = clDefault;
    int64_t FMaxSize = 0;
    bool FSetArchiveFlag = false;
    bool FSaveFileID = false;
    TBackupUi FUi;

    // State of the restore running now.
    bool FContinue = true;
    int FError = errNone;
    std::string FTargetName;
    int64_t FTotalSize = 0;
    int64_t FProcessed = 0;
    int FDisk = 1;  // number of the volume being read; each volume change must name a later one
};

}  // namespace keelbox
