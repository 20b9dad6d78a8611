#pragma once
// The ZIP archive object. TSCBaseArchiver owns one archive at a time: its
// stream (a file, a memory stream or the caller's stream), the directory
// manager, the options and the events through which it reports progress and
// asks its user (IArchiveUi when no handler is bound). Changes are collected in
// an update transaction and written by the outermost EndUpdate or by
// CloseArchive. A file archive is rewritten into a new file beside it that
// replaces the old one by rename only once complete, so a crash leaves either
// the old or the new archive. Failures are ESCException (or EArchiveError for
// stream and zlib failures); every operation runs on the caller's thread and one
// object is used by one thread at a time.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/ArchiveUi.h"
#include "archive/ArchiveFileSystem.h"
#include "archive/DirManager.h"
#include "archive/EntryCipher.h"
#include "archive/SCExcept.h"
#include "archive/SCOptions.h"
#include "archive/Volumes.h"
#include "platform/os/SafeFolderWalk.h"

struct z_stream_s;

namespace archive {

enum TSCProgressPhase { ppStart, ppProcess, ppEnd };
enum TSCAction { fxaRetry, fxaIgnore, fxaAbort };

class TSCBaseArchiver;

using TSCFileProgressEvent = std::function<void(TSCBaseArchiver& sender, const std::string& fileName, double progress,
                                                TSCProcessOperation operation, TSCProgressPhase phase, bool& cancel)>;
using TSCProgressEvent = std::function<void(TSCBaseArchiver& sender, double progress, TSCProcessOperation operation,
                                            TSCProgressPhase phase, bool& cancel)>;
using TSCConfirmOverwriteEvent = std::function<void(TSCBaseArchiver& sender, const std::string& sourceFileName,
                                                    std::string& destFileName, bool& confirm)>;
using TSCConfirmProcessFileEvent = std::function<void(TSCBaseArchiver& sender, const std::string& fileName,
                                                      TSCProcessOperation operation, bool& confirm)>;
using TSCNotifyEvent = std::function<void(TSCBaseArchiver& sender)>;
using TSCOnPasswordEvent = std::function<void(TSCBaseArchiver& sender, const std::string& fileName,
                                              std::string& newPassword, bool& skipFile)>;
using TSCProcessFileFailureEvent =
    std::function<void(TSCBaseArchiver& sender, const std::string& fileName, TSCProcessOperation operation,
                       int32_t nativeError, int32_t errorCode, const std::string& errorMessage, TSCAction& action)>;
using TSCOnDiskFullEvent = std::function<void(TSCBaseArchiver& sender, int32_t volumeNumber,
                                              const std::string& volumeFileName, bool& cancel)>;
using TSCCopyTempFileProgressEvent =
    std::function<void(TSCBaseArchiver& sender, double progress, TSCProgressPhase phase, bool& cancel)>;
// First and last volume requests; the middle and blank ones get the volume's
// number counted from 1.
using TSCOnRequestVolumeEvent =
    std::function<void(TSCBaseArchiver& sender, std::string& volumeFileName, bool& cancel)>;
using TSCOnRequestNumberedVolumeEvent = std::function<void(TSCBaseArchiver& sender, int32_t volumeNumber,
                                                           std::string& volumeFileName, bool& cancel)>;
// A volume file that cannot be opened or created, or a failed write to it:
// cancel (preset true) gives up with native 45, false asks for the volume again.
using TSCProcessVolumeFailureEvent =
    std::function<void(TSCBaseArchiver& sender, TSCProcessOperation operation, int32_t volumeNumber,
                       const std::string& volumeFileName, bool& cancel)>;
using TSCOnStoreFileEvent = std::function<void(TSCBaseArchiver& sender, std::string& fileName, int32_t& fileAttr,
                                               std::string& comment, const std::string& originalFileName)>;
using TSCOnExtractFileEvent = std::function<void(TSCBaseArchiver& sender, std::string& fileName, uint32_t& fileAttr,
                                                 const std::string& comment)>;

// Raised when an update was cancelled or aborted and so nothing was written.
class EArchiveNotWritten : public EArchiveError {
public:
    using EArchiveError::EArchiveError;
};

struct TInternalSearchRec {
    int ItemNo = 0;
    std::string CFindMask;
    bool FWildCards = false;
    int32_t FFindAttr = 0;
    std::string ExclusionMask;
    bool UseProperties = false;
};

struct TSCArchiveItem {
    std::string FileName;
    std::string StoredPath;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    double CompressionRate = 0;
    bool Encrypted = false;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    uint32_t CRC = 0;
    uint32_t ExternalFileAttributes = 0;
    std::string Comment;
    TInternalSearchRec Handle;
};

class TSCBaseArchiver : public IDirManagerOwner {
public:
    TSCBaseArchiver();
    ~TSCBaseArchiver() override;
    TSCBaseArchiver(const TSCBaseArchiver&) = delete;
    TSCBaseArchiver& operator=(const TSCBaseArchiver&) = delete;

    // Life cycle and transaction.
    void OpenArchive();
    void OpenArchive(uint16_t mode);
    void OpenArchive(TStream& stream, bool create);
    void CloseArchive();
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();

    // Adding (the data is written when the transaction ends).
    void AddFiles();
    void AddFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                  const std::string& exclusionMask = "");
    void MoveFiles();
    void MoveFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                   const std::string& exclusionMask = "");
    void UpdateFiles();
    void UpdateFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                     const std::string& exclusionMask = "");
    // dateTime 0 means now. Without copyToBuffer the stream must live until
    // the transaction is written.
    void AddFromStream(const std::string& fileName, TStream& stream, bool copyToBuffer = true, int64_t position = 0,
                       int64_t count = 0, int32_t attr = faArchive, time_t dateTime = 0);
    void AddFromBuffer(const std::string& fileName, const void* buffer, int32_t count, int32_t attr = faArchive,
                       time_t dateTime = 0);
    void AddFromString(const std::string& fileName, const std::string& text, int32_t attr = faArchive,
                       time_t dateTime = 0);

    // Extracting and testing.
    void ExtractFiles();
    void ExtractFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                      const std::string& exclusionMask = "");
    void TestFiles();
    void TestFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                   const std::string& exclusionMask = "");
    void ExtractToStream(const std::string& fileName, TStream& stream);
    void ExtractToBuffer(const std::string& fileName, void* buffer, int32_t count, int64_t startPosition = 0);
    void ExtractToString(const std::string& fileName, std::string& text);
    bool IsFilePasswordValid(const std::string& fileName, const std::string& password);

    // Finding and maintenance.
    bool FindFirst(TSCArchiveItem& f);
    bool FindFirst(const std::string& fileMask, TSCArchiveItem& f, int32_t searchAttr = kDefaultSearchAttr,
                   const std::string& exclusionMask = "");
    bool FindNext(TSCArchiveItem& f);
    void DeleteFiles();
    void DeleteFiles(const std::string& fileMask, int32_t searchAttr = kDefaultSearchAttr,
                     const std::string& exclusionMask = "");
    void RenameFile(const std::string& oldName, const std::string& newName);
    void ChangeFilesAttr(const std::string& fileMask, uint32_t newAttr);
    void ChangeFilesIntAttr(const std::string& fileMask, uint32_t newAttr);
    void ChangeFilesComment(const std::string& fileMask, const std::string& newComment);
    void MakeSFX(const std::string& sfxFileName);
    bool FastFileAppend(TStream& outStream, TStream& inStream, const std::string& fileName);
    // Rebuilds the archive from every entry that can still be read intact. The
    // original is replaced only once the repaired copy is complete.
    void RepairArchive(const std::string& outputFileName = "");
    bool IsValidArchiveFile();
    // Adds every entry of another archive without recompressing it; names both
    // have follow Options.OverwriteMode. The merged archive is written beside
    // this one and takes its place only once complete: a failure, a cancel or a
    // kill leaves this archive as it was. An archive cannot be merged with
    // itself (EArchiveError), nor a multi-volume one (native 52).
    void MergeWith(const std::string& archiveFileName);

    // Properties.
    std::string FileName, BaseDir, TempDir, SFXStub;
    std::string Name = "Archiver";  // the component's name in messages
    TSCOptions Options;
    TSCSpanningOptions SpanningOptions;
    std::vector<std::string> FileMasks, ExclusionMasks, NoCompressionMasks;
    bool ExtractCorruptedFiles = false;
    bool OpenCorruptedArchives = true;
    bool UnicodeFilenames = false;
    TZip64Mode Zip64Mode = zmAuto;
    TSCCryptoAlgorithm EncryptionMethod = caPkzipClassic;
    std::shared_ptr<IArchiveUi> Ui;

    const std::string& Password() const { return FPassword; }
    virtual void SetPassword(const std::string& p) { FPassword = p; }
    TSCCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TSCCompressionLevel level);
    int CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(int mode);
    uint16_t CompressionMethod() const { return FCompressionMethod; }
    TSCSpanningMode SpanningMode() const { return FSpanningMode; }
    void SetSpanningMode(TSCSpanningMode mode);
    std::string CurrentVersion() const;
    // The archive lives in a memory stream. Switching while open: to a file
    // needs a FileName (native 29), writes the archive there and reopens it from
    // the file; to memory closes the archive and opens a new, empty one in
    // memory (the file stays as it is). Refused inside a transaction (native 26).
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool value);
    bool Active() const { return FActive; }
    void SetActive(bool value);
    bool InUpdate() const { return FUpdateCount > 0; }
    bool Exists() const;
    int64_t Size();
    int32_t FileCount();
    std::string Comment() const;
    void SetComment(const std::string& comment);
    TSCDirManager* DMHandle() { return FDMHandle.get(); }
    // True when the open archive's directory could not be read and was rebuilt
    // from the local headers: the archive is damaged, and entries whose data
    // was cut off fail when they are read.
    bool DirectoryRebuilt() const { return FActive && FDMHandle && FDMHandle->Recovered; }
    TSCVolumeNumberInfo& VolumeNumberInfo() { return FVolumeNumberInfo; }

    // Events: a bound handler replaces the default behaviour completely.
    TSCFileProgressEvent OnFileProgress;
    TSCProgressEvent OnOverallProgress;
    TSCConfirmOverwriteEvent OnConfirmOverwrite;
    TSCConfirmProcessFileEvent OnConfirmProcessFile;
    TSCNotifyEvent AfterOpen;
    TSCOnPasswordEvent OnPassword;
    TSCProcessFileFailureEvent OnProcessFileFailure;
    TSCOnDiskFullEvent OnDiskFull;
    TSCOnStoreFileEvent OnStoreFile;
    TSCOnExtractFileEvent OnExtractFile;
    TSCCopyTempFileProgressEvent OnCopyTempFileProgress;
    TSCOnRequestNumberedVolumeEvent OnRequestBlankVolume;
    TSCOnRequestVolumeEvent OnRequestFirstVolume;
    TSCOnRequestVolumeEvent OnRequestLastVolume;
    TSCOnRequestNumberedVolumeEvent OnRequestMiddleVolume;
    TSCProcessVolumeFailureEvent OnProcessVolumeFailure;

    // The file name of volume index (0 the first, -1 the last) of the archive
    // name under the spanning settings; with checkExists a missing volume is
    // looked for under the other naming too (and in any letter case).
    std::string GetVolumeFileName(const std::string& name, int index, bool checkExists);

    // IDirManagerOwner
    bool DMOEMFileNames() const override { return Options.OEMFileNames; }
    bool DMOpenCorruptedArchives() const override { return OpenCorruptedArchives; }
    bool DMIsSpanning() const override { return FSpanningMode != smNone; }
    std::string DMSFXStub() const override { return SFXStub; }
    TSCVolumeNumberInfo& DMVolumeInfo() override { return FVolumeNumberInfo; }
    bool DMRebuildSharedData() const override { return FRepairing; }
    void DMSwitchVolume(int number) override;

protected:
    virtual void UpdateCompressionMethod() { FCompressionMethod = 0xFFFF; }
    virtual void DoOnOverallProgress(double progress, TSCProcessOperation op, TSCProgressPhase phase, bool& cancel);
    virtual void DoOnFileProgress(const std::string& fileName, double progress, TSCProcessOperation op,
                                  TSCProgressPhase phase, bool& cancel);
    virtual void DoOnConfirmOverwrite(const std::string& source, std::string& dest, bool& confirm);
    virtual void DoOnConfirmProcessFile(const std::string& fileName, TSCProcessOperation op, bool& confirm);
    virtual void DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile);
    virtual void DoOnProcessFileFailure(const std::string& fileName, TSCProcessOperation op, const ESCException& e,
                                        TSCAction& action);
    virtual void DoOnDiskFull(int32_t volumeNumber, const std::string& volumeFileName, bool& cancel);
    virtual void DoOnStoreFile(std::string& fileName, int32_t& attr, std::string& comment, const std::string& original);
    virtual void DoOnExtractFile(std::string& fileName, uint32_t& attr, const std::string& comment);
    virtual void DoOnCopyTempFileProgress(double progress, TSCProgressPhase phase, bool& cancel);
    virtual void DoOnRequestBlankVolume(int32_t volumeNumber, std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestFirstVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestLastVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoOnRequestMiddleVolume(int32_t volumeNumber, std::string& volumeFileName, bool& cancel);
    virtual void DoOnProcessVolumeFailure(TSCProcessOperation op, int32_t volumeNumber,
                                          const std::string& volumeFileName, bool& cancel);

    uint16_t FCompressionMethod = 0;

private:
    friend class TSatchelInternals;
    struct Impl;

    void CheckOpen() const;
    void CheckNotInUpdate() const;
    [[noreturn]] void Raise(int32_t native) const;
    [[noreturn]] void Raise(int32_t native, const TFormatArgs& args) const;
    std::string CurrentDir();
    void ReleaseStream();
    void ReopenAfterCommit();

    // Transaction and writing (SatchelCommit.cpp).
    void CommitUpdate();
    void RollbackUpdate();
    bool StoreEntry(int index, TStream& out, TSCAction& action);
    bool CompressEntry(TStream& source, int64_t sourceSize, TStream& out, TDirItem& item, uint16_t realMethod,
                       TEntryEncryptor* enc);
    void CopyEntry(int index, TStream& old, TStream& out, int64_t oldSize);
    bool WriteWithRetry(TStream& out, const void* data, int64_t count);

    // Adding (SatchelAdd.cpp).
    void AddOrMoveFiles(const std::vector<std::string>& masks, int32_t searchAttr,
                        const std::vector<std::string>& exclusions, bool move);
    void SearchFiles(const std::string& folder, const std::string& mask, int32_t searchAttr, bool recurse,
                     const std::vector<std::string>& exclusions, bool move);
    void CandidateFound(const std::string& fullName, const TFoundFile& found, const std::vector<std::string>& exclusions,
                        bool move);
    bool PathMatchesMask(const std::string& path, bool isFolder, const std::string& mask);
    int AddEntry(const std::string& name, uint32_t dosDateTime, int32_t attr, bool fromDisk, bool isFolder);
    void FillEntry(int index, const std::string& name, uint32_t dosDateTime, bool fromDisk, bool isFolder);
    void UpdateEntry(int index);

    // Extracting (SatchelExtract.cpp).
    void ProcessTaggedEntries(TSCProcessOperation op, int index);
    void ExtractEntryToFile(int index, const std::string& destination);
    void TestEntry(int index);
    enum class TReadResult { Ok, Failed, Skipped, Cancelled };
    TReadResult ExtractEntryToStream(int index, TStream& out, int64_t startPosition = 0, int64_t count = 0);
    TReadResult DecompressEntry(const TDirItem& item, TStream& out, int64_t startPosition, int64_t count);
    int FindEntryForExtract(const std::string& fileName, int32_t notFoundNative);
    void SelectAndTag(const std::string& fileMask, int32_t searchAttr, const std::string& exclusionMask, bool single);

    // Volumes (SatchelVolumes.cpp).
    bool SelfExtractingNaming() const;
    bool OnRemovableDrive(const std::string& path) const;
    void OpenExisting(uint16_t mode);
    std::unique_ptr<TStream> OpenVolumeForReading(int number, int last);
    std::unique_ptr<TStream> OpenVolumeForWriting(int number, std::string& finalName, std::string& fileName);
    std::unique_ptr<TVolumeWriteStream> MakeVolumeWriter();
    bool StoreEntryOnVolumes(int index, TVolumeWriteStream& out, TSCAction& action);
    void InstallVolumes(TVolumeWriteStream& out);
    void SwitchToEntryVolume(const TDirItem& item);
    TVolumeReadStream* FVolumes = nullptr;  // the archive stream when it spans volumes
    bool FCutFile = false;                  // read from parts name.001, name.002...

    // Merging (SatchelMerge.cpp).
    void MergeDirectories(TSCDirArray& target, const TSCDirArray& source, const std::string& sourceName,
                          int64_t shift);

    // Finding (SatchelFind.cpp).
    bool FindEntry(TSCArchiveItem& f);
    int TagByProperties();
    int TagByMask(const std::string& mask, int32_t searchAttr, const std::string& exclusionMask);
    void RenameOne(int index, const std::string& oldName, const std::string& newName);

    // A buffer kept for the life of the object and grown when an entry needs
    // more: the data loops never allocate or clear a buffer per entry.
    class TScratch {
    public:
        uint8_t* Get(size_t bytes) {
            if (bytes > FSize) {
                FData = std::make_unique_for_overwrite<uint8_t[]>(bytes);
                FSize = bytes;
            }
            return FData.get();
        }

    private:
        std::unique_ptr<uint8_t[]> FData;
        size_t FSize = 0;
    };
    struct TBufferView {
        uint8_t* ptr;
        size_t len;
        uint8_t* data() const { return ptr; }
        size_t size() const { return len; }
    };
    TScratch FReadIn, FReadOut, FWriteIn, FWriteOut;
    // Folders written by the extraction run now that must reach the disk at its
    // end, and which folders of the run lie on removable drives.
    std::vector<std::string> FFlushFolders;
    std::map<std::string, bool> FRemovableFolders;
    void NoteExtractedFile(const std::string& folder);
    void FlushExtractedFiles();
    // The deflate state of the entries a commit stores: made once, reset for
    // each entry (which gives the bytes a fresh state would), kept for the next.
    struct TDeflateState;
    struct TDeflateStateFree {
        void operator()(TDeflateState* state) const;
    };
    std::unique_ptr<TDeflateState, TDeflateStateFree> FDeflateState;
    z_stream_s& DeflateStream(int level);  // reset, at that level
    // The folder an extraction run reached last, kept open for the entries that
    // follow into the same folder while its name still leads to it (on for the
    // run of ProcessTaggedEntries only).
    struct TWalkCache {
        bool On = false;
        std::string Base;
        std::vector<std::string> Steps;
        bool Create = false;
        uint64_t Device = 0, Inode = 0;  // of the folder held
        std::unique_ptr<os::TSafeFolderWalk> Walk;
        void Clear() {
            Walk.reset();
            Steps.clear();
            Base.clear();
        }
    } FWalkCache;

    std::string FPassword;
    std::string FRBComment;
    std::string FReadPassword;  // typed at a password prompt; kept for this open archive only
    TSCCompressionLevel FCompressionLevel = clFastest;
    int FCompressionMode = 1;
    TSCSpanningMode FSpanningMode = smNone;
    bool FActive = false;
    int FUpdateCount = 0;
    bool FUpdated = false;
    bool FIsCustomStream = false;
    uint16_t FFileOpenMode = fmOpenRead;
    bool FCreatedByThisOpen = false;
    bool FCommitFailed = false;
    bool FRepairing = false;
    bool FInMemory = false;
    std::string FCurrentDir;
    TSCVolumeNumberInfo FVolumeNumberInfo;
    std::unique_ptr<TStream> FOwnStream;
    TStream* FCompressedStream = nullptr;
    std::unique_ptr<TSCDirManager> FDMHandle;

    int32_t FProcessedFileNo = 0, FProcessedFileCount = 0;
    int64_t FProcessedFilesTotalSize = 0, FProcessedFilesSize = 0;
    bool FProgressCancel = false, FProgressEnabled = false, FSkipFile = false, FSuppressPasswordEvent = false;
    int64_t FProgress = 0, FProgressMax = 0;
    TSCProcessOperation FOverallOperation = poAdd;
};

class TSatchel : public TSCBaseArchiver {
public:
    TSatchel();
    ~TSatchel() override = default;

protected:
    void UpdateCompressionMethod() override { FCompressionMethod = CompressionMode() != 0 ? 8 : 0; }
};

}  // namespace archive
