#include "archive/Satchel.h"

#include <cstdio>

#include "archive/ArchiveFileSystem.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {
constexpr double kComponentVersion = 4.10;
}

TSCBaseArchiver::TSCBaseArchiver() : Ui(DefaultArchiveUi()) { SetCompressionLevel(clFastest); }

TSCBaseArchiver::~TSCBaseArchiver() { CloseArchive(); }

TSatchel::TSatchel() {
    Zip64Mode = zmDisabled;
    SetCompressionLevel(clFastest);
}

void TSCBaseArchiver::Raise(int32_t native) const { throw ESCException(native, Name); }
void TSCBaseArchiver::Raise(int32_t native, const TFormatArgs& args) const { throw ESCException(native, args, Name); }

void TSCBaseArchiver::CheckOpen() const {
    if (!active_) Raise(kNativeNotOpen);
}

void TSCBaseArchiver::CheckNotInUpdate() const {
    if (updateCount_ > 0) Raise(kNativeInsideUpdate);
}

std::string TSCBaseArchiver::CurrentDir() {
    if (currentDir_.empty()) currentDir_ = GetCurrentDir();
    return currentDir_;
}

void TSCBaseArchiver::SetCompressionLevel(TSCCompressionLevel level) {
    compressionLevel_ = level;
    compressionMode_ = ModeForLevel(level);
    UpdateCompressionMethod();
}

void TSCBaseArchiver::SetCompressionMode(int mode) {
    if (mode < 0 || mode > 9) Raise(kNativeCompressionMode);
    compressionMode_ = mode;
    compressionLevel_ = LevelForMode(mode);
    UpdateCompressionMethod();
}

void TSCBaseArchiver::SetSpanningMode(TSCSpanningMode mode) {
    if (active_) throw EArchiveError("Cannot set spanning mode on open archive");
    spanningMode_ = mode;
}

std::string TSCBaseArchiver::CurrentVersion() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%02d ", static_cast<int>(kComponentVersion),
                  static_cast<int>(kComponentVersion * 100 + 0.5) % 100);
    return buf;
}

void TSCBaseArchiver::SetActive(bool value) {
    if (value == active_) return;
    if (value) OpenArchive();
    else CloseArchive();
}

void TSCBaseArchiver::SetInMemory(bool value) {
    if (value == inMemory_) return;
    if (!active_) {
        inMemory_ = value;
        return;
    }
    CheckNotInUpdate();
    if (value) {
        // From a file to memory: a new, empty archive; the file is left alone.
        CloseArchive();
        inMemory_ = true;
        OpenArchive(fmCreate);
        return;
    }
    if (ExtractFileName(FileName).empty()) Raise(kNativeBlankNameForInMemory);
    if (!isCustomStream_ && stream_->Size() == dm_->StubSize) dm_->SaveDir(true);  // a new archive's empty directory
    // The file is written beside its place and renamed in once complete.
    std::string folder = ExtractFileDir(FullPathName(FileName));
    std::string temp = MakeTempFileName(folder);
    if (temp.empty()) Raise(kNativeCannotCreateOutput, {FileName});
    {
        rtl::TOnFailure undo{[&] { DeleteFileName(temp); }};
        TFileStream f(temp, fmOpenReadWrite);
        stream_->SetPosition(0);
        f.CopyFrom(*stream_, stream_->Size());
        f.SetMode(os::FileSystem().CreationMode(0666));
        if (Options.FlushBuffers && !f.Flush()) Raise(kNativeCannotCreateOutput, {FileName});
    }
    if (!RenameFileName(temp, FileName)) {
        DeleteFileName(temp);
        Raise(kNativeCannotCreateOutput, {FileName});
    }
    CloseArchive();
    inMemory_ = false;
    OpenArchive();
}

bool TSCBaseArchiver::Exists() const { return FileExists(FileName); }

int64_t TSCBaseArchiver::Size() {
    CheckOpen();
    return stream_->Size();
}

int32_t TSCBaseArchiver::FileCount() {
    CheckOpen();
    int32_t folders = 0;
    for (int i = 0; i < dm_->CDir.Count(); ++i)
        if (dm_->CDir.ItemsPtr(i).CentralDir.externalAttr & faDirectory) ++folders;
    return dm_->CDir.Count() - folders;
}

std::string TSCBaseArchiver::Comment() const { return active_ && dm_ ? dm_->ArchiveComment : std::string(); }

void TSCBaseArchiver::SetComment(const std::string& comment) {
    CheckOpen();
    if (updateCount_ > 0) {
        dm_->ArchiveComment = comment;
        return;
    }
    // Written at once, as a transaction of its own (the file is replaced, never patched).
    BeginUpdate();
    dm_->ArchiveComment = comment;
    rtl::TOnFailure undo{[&] { CancelUpdate(); }};
    EndUpdate();
}

void TSCBaseArchiver::ReleaseStream() {
    dm_.reset();
    volumes_ = nullptr;
    ownStream_.reset();
    stream_ = nullptr;
}

void TSCBaseArchiver::OpenArchive() {
    updated_ = false;
    if (!inMemory_ && ExtractFileName(FileName).empty()) Raise(kNativeBlankNameOnCreate);
    uint16_t mode;
    if (inMemory_ || !FileExists(FileName)) {
        mode = fmCreate;
    } else {
        try {
            TFileStream probe(FileName, fmOpenReadWrite | fmShareDenyWrite);
            mode = fmOpenReadWrite | fmShareDenyWrite;
        } catch (const EArchiveError&) {
            mode = fmOpenRead | fmShareDenyNone;
        }
    }
    OpenArchive(mode);
}

void TSCBaseArchiver::OpenArchive(uint16_t mode) {
    updated_ = false;
    if (!inMemory_ && ExtractFileName(FileName).empty()) Raise(kNativeBlankNameOnOpen);
    if (mode != fmCreate && !inMemory_ && !FileExists(FileName) && spanningMode_ != smSpanning &&
        !OnRemovableDrive(FileName) && CutFileParts(FileName).empty())
        Raise(kNativeArchiveNotFound, {FileName});
    if (mode != fmCreate && inMemory_) Raise(kNativeInMemoryCreateOnly);
    CloseArchive();
    isCustomStream_ = false;
    fileOpenMode_ = mode;
    readPassword_.clear();
    commitFailed_ = false;
    volumes_ = nullptr;
    cutFile_ = false;
    {
        rtl::TOnFailure undo{[&] {
            ReleaseStream();
            active_ = false;
        }};
        if (mode == fmCreate || inMemory_) {
            if (inMemory_) {
                ownStream_ = std::make_unique<TMemoryStream>();
            } else if (spanningMode_ != smNone) {
                // The volumes are asked for and written when the archive is
                // written; until then the new archive is only in memory.
                ownStream_ = std::make_unique<TMemoryStream>();
            } else {
                ownStream_ = std::make_unique<TFileStream>(FileName, fmCreate);
            }
            stream_ = ownStream_.get();
            createdByThisOpen_ = true;
            dm_ = std::make_unique<TSCDirManager>(stream_, true, this);
        } else {
            OpenExisting(mode);
            createdByThisOpen_ = false;
            dm_ = std::make_unique<TSCDirManager>(stream_, false, this);
            if (!dm_->HasCentralDirEnd()) {
                ReleaseStream();
                Raise(kNativeDamagedOnOpen);
            }
            dm_->LoadDir();
        }
    }
    active_ = true;
    if (AfterOpen) AfterOpen(*this);
}

void TSCBaseArchiver::OpenArchive(TStream& stream, bool create) {
    if (spanningMode_ != smNone) Raise(kNativeSpanningCustomStream);
    CloseArchive();
    isCustomStream_ = true;
    readPassword_.clear();
    commitFailed_ = false;
    createdByThisOpen_ = create;
    stream_ = &stream;
    {
        rtl::TOnFailure undo{[&] { ReleaseStream(); }};
        if (create) stream.SetSize(0);
        dm_ = std::make_unique<TSCDirManager>(stream_, create, this, true);
        if (create) dm_->SaveDir(true);
        else dm_->LoadDir();
    }
    active_ = true;
    if (AfterOpen) AfterOpen(*this);
}

void TSCBaseArchiver::CloseArchive() {
    if (active_) {
        try {
            CommitUpdate();
        } catch (...) {
        }
        try {
            if (!commitFailed_ && stream_ && dm_ && stream_->Size() == dm_->StubSize) dm_->SaveDir(true);
        } catch (...) {
        }
    }
    bool removeFailedNew = active_ && commitFailed_ && createdByThisOpen_ && !updated_ && !isCustomStream_ &&
                           !inMemory_ && spanningMode_ == smNone;
    active_ = false;
    updateCount_ = 0;
    ReleaseStream();
    readPassword_.clear();
    // A new archive whose writing failed leaves nothing that looks like an archive.
    if (removeFailedNew) DeleteFileName(FileName);
    commitFailed_ = false;
}

void TSCBaseArchiver::BeginUpdate() {
    if (spanningMode_ != smNone && updated_) Raise(kNativeSpannedTransactions);
    if (updateCount_ == 0) {
        if (!active_) OpenArchive();
        if (!isCustomStream_ && !inMemory_ && fileOpenMode_ != fmCreate && (fileOpenMode_ & 3) == 0) Raise(kNativeReadOnlyMode);
        for (int i = 0; i < dm_->CDir.Count(); ++i) dm_->CDir.ItemsPtr(i).Modified = false;
        dm_->RBCDir.Assign(dm_->CDir);
        rbComment_ = dm_->ArchiveComment;
    }
    ++updateCount_;
}

void TSCBaseArchiver::EndUpdate() {
    if (updateCount_ <= 0) return;
    if (updateCount_ == 1) {
        CommitUpdate();
        updated_ = true;
        return;
    }
    --updateCount_;
}

void TSCBaseArchiver::CancelUpdate() {
    if (updateCount_ > 0) {
        updateCount_ = 0;
        // The directory in memory goes back to what the file holds.
        if (dm_) {
            dm_->CDir.Assign(dm_->RBCDir);
            dm_->ArchiveComment = rbComment_;
        }
    }
}

// Default behaviour of the events.

void TSCBaseArchiver::DoOnOverallProgress(double progress, TSCProcessOperation op, TSCProgressPhase phase,
                                          bool& cancel) {
    if (OnOverallProgress) OnOverallProgress(*this, progress, op, phase, cancel);
    if (cancel) progressCancel_ = true;
}

void TSCBaseArchiver::DoOnFileProgress(const std::string& fileName, double progress, TSCProcessOperation op,
                                       TSCProgressPhase phase, bool& cancel) {
    if (OnFileProgress) OnFileProgress(*this, fileName, progress, op, phase, cancel);
    if (cancel) progressCancel_ = true;
}

void TSCBaseArchiver::DoOnConfirmOverwrite(const std::string& source, std::string& dest, bool& confirm) {
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(*this, source, dest, confirm);
        return;
    }
    TOverwriteAnswer a = Ui->ConfirmOverwrite(FormatText("Overwrite file \"%s\" with \"%s\"", {dest, source}));
    switch (a) {
        case TOverwriteAnswer::Yes: confirm = true; break;
        case TOverwriteAnswer::YesToAll:
            confirm = true;
            Options.OverwriteMode = omAlways;
            break;
        case TOverwriteAnswer::NoToAll:
            confirm = false;
            Options.OverwriteMode = omNever;
            break;
        default: confirm = false;
    }
}

void TSCBaseArchiver::DoOnConfirmProcessFile(const std::string& fileName, TSCProcessOperation op, bool& confirm) {
    if (OnConfirmProcessFile) OnConfirmProcessFile(*this, fileName, op, confirm);
}

void TSCBaseArchiver::DoOnPassword(const std::string& fileName, std::string& newPassword, bool& skipFile) {
    if (OnPassword) {
        OnPassword(*this, fileName, newPassword, skipFile);
        return;
    }
    std::string typed = newPassword;
    if (Ui->AskPassword(FormatText("Password for \"%s\"", {fileName}), typed)) {
        newPassword = typed.substr(0, 255);
        skipFile = false;
    } else {
        skipFile = true;
    }
}

void TSCBaseArchiver::DoOnProcessFileFailure(const std::string& fileName, TSCProcessOperation op,
                                             const ESCException& e, TSCAction& action) {
    action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(*this, fileName, op, e.NativeError, e.ErrorCode, e.what(), action);
        return;
    }
    if (e.NativeError == kNativeVolumeRequestCancelled) {
        action = fxaAbort;
        return;
    }
    TFailureAnswer a;
    if (e.NativeError == kNativeNameTooLong) a = Ui->ProcessFileFailure(e.what(), false);
    else a = Ui->ProcessFileFailure(FormatText("%s. File processing error, possibly disk is full", {std::string(e.what())}), true);
    action = a == TFailureAnswer::Retry ? fxaRetry : a == TFailureAnswer::Ignore ? fxaIgnore : fxaAbort;
}

void TSCBaseArchiver::DoOnDiskFull(int32_t volumeNumber, const std::string& volumeFileName, bool& cancel) {
    if (OnDiskFull) {
        OnDiskFull(*this, volumeNumber, volumeFileName, cancel);
        return;
    }
    throw ESCException(kNativeDiskFull);
}

void TSCBaseArchiver::DoOnStoreFile(std::string& fileName, int32_t& attr, std::string& comment,
                                    const std::string& original) {
    if (OnStoreFile) OnStoreFile(*this, fileName, attr, comment, original);
}

void TSCBaseArchiver::DoOnExtractFile(std::string& fileName, uint32_t& attr, const std::string& comment) {
    if (OnExtractFile) OnExtractFile(*this, fileName, attr, comment);
}

}  // namespace archive
