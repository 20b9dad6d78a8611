/*
 * Runs the life cycle of an archive object: it opens a file, a memory stream or the caller's
 * stream, brackets changes in a counted update, closes the archive, and supplies the default
 * answers to events. The outermost BeginUpdate opens the archive when needed and copies the
 * directory and comment; EndUpdate commits at the last level, while CancelUpdate puts the copies
 * back. CloseArchive commits what is pending, then lets go of the directory manager before the
 * stream it works on. FActive, FUpdateCount and FCommitFailed carry the state between these steps,
 * so CloseArchive reads them before it resets them.
 */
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

// Pending changes are still committed here, but the derived part of the object is already gone, so
// the base versions of the virtual methods run. Errors do not escape, as CloseArchive swallows
// those of the commit.
TSCBaseArchiver::~TSCBaseArchiver() { CloseArchive(); }

TSatchel::TSatchel() {
    Zip64Mode = zmDisabled;
    // The base constructor made the same call, but virtual calls made there reach only the base
    // UpdateCompressionMethod, which sets 0xFFFF. Repeating it here reaches the override and sets
    // method 8.
    SetCompressionLevel(clFastest);
}

void TSCBaseArchiver::Raise(int32_t native) const { throw ESCException(native, Name); }
void TSCBaseArchiver::Raise(int32_t native, const TFormatArgs& args) const { throw ESCException(native, args, Name); }

void TSCBaseArchiver::CheckOpen() const {
    if (!FActive) Raise(kNativeNotOpen);
}

void TSCBaseArchiver::CheckNotInUpdate() const {
    if (FUpdateCount > 0) Raise(kNativeInsideUpdate);
}

std::string TSCBaseArchiver::CurrentDir() {
    // Read once and kept, so a later change of the process's current directory is not seen while a
    // value is held.
    if (FCurrentDir.empty()) FCurrentDir = GetCurrentDir();
    return FCurrentDir;
}

void TSCBaseArchiver::SetCompressionLevel(TSCCompressionLevel level) {
    FCompressionLevel = level;
    // The mode must be set before UpdateCompressionMethod, because the override in TSatchel
    // derives the method from it: clNone gives mode 0 and method 0, clNormal gives mode 6 and
    // method 8.
    FCompressionMode = ModeForLevel(level);
    UpdateCompressionMethod();
}

void TSCBaseArchiver::SetCompressionMode(int mode) {
    // Checked before anything is assigned, so a refused mode leaves the old settings whole. An
    // accepted one is kept exactly: 5 stays 5 although its level is clNormal.
    if (mode < 0 || mode > 9) Raise(kNativeCompressionMode);
    FCompressionMode = mode;
    FCompressionLevel = LevelForMode(mode);
    UpdateCompressionMethod();
}

void TSCBaseArchiver::SetSpanningMode(TSCSpanningMode mode) {
    // OpenArchive picks the kind of stream from the spanning mode, so the mode must not change
    // under an open archive.
    if (FActive) throw EArchiveError("Cannot set spanning mode on open archive");
    FSpanningMode = mode;
}

std::string TSCBaseArchiver::CurrentVersion() const {
    char buf[32];
    // The minor part is rounded by adding 0.5, because 4.10 has no exact binary form and 4.10 *
    // 100 can land just below 410, which would truncate to 09. The text is "4.10 " with its
    // trailing space.
    std::snprintf(buf, sizeof buf, "%d.%02d ", static_cast<int>(kComponentVersion),
                  static_cast<int>(kComponentVersion * 100 + 0.5) % 100);
    return buf;
}

void TSCBaseArchiver::SetActive(bool value) {
    if (value == FActive) return;
    if (value) OpenArchive();
    else CloseArchive();
}

// On a closed archive only the flag changes, and the next open acts on it. On an open one the
// content is moved to the file or dropped for a new memory archive, as the direction demands.
void TSCBaseArchiver::SetInMemory(bool value) {
    if (value == FInMemory) return;
    if (!FActive) {
        FInMemory = value;
        return;
    }
    CheckNotInUpdate();
    if (value) {
        // From a file to memory: a new, empty archive; the file is left alone.
        CloseArchive();
        FInMemory = true;
        OpenArchive(fmCreate);
        return;
    }
    if (ExtractFileName(FileName).empty()) Raise(kNativeBlankNameForInMemory);
    // A stream no longer than its stub has no directory yet, so one is written before the copy is
    // taken.
    if (!FIsCustomStream && FCompressedStream->Size() == FDMHandle->StubSize)
        FDMHandle->SaveDir(true);  // a new archive's empty directory
    // The file is written beside its place and renamed in once complete.
    std::string folder = ExtractFileDir(FullPathName(FileName));
    std::string temp = MakeTempFileName(folder);
    if (temp.empty()) Raise(kNativeCannotCreateOutput, {FileName});
    {
        // Declared before f, so on an exception f is closed first and the temporary file is
        // deleted after that.
        rtl::TOnFailure undo{[&] { DeleteFileName(temp); }};
        TFileStream f(temp, fmOpenReadWrite);
        FCompressedStream->SetPosition(0);
        f.CopyFrom(*FCompressedStream, FCompressedStream->Size());
        // Permission bits travel with a file through a rename, so they are set while it still has
        // its temporary name.
        f.SetMode(os::FileSystem().CreationMode(0666));
        if (Options.FlushBuffers && !f.Flush()) Raise(kNativeCannotCreateOutput, {FileName});
    }
    // The guard above has gone out of scope by now, so a failed rename must delete the temporary
    // file itself.
    if (!RenameFileName(temp, FileName)) {
        DeleteFileName(temp);
        Raise(kNativeCannotCreateOutput, {FileName});
    }
    // FInMemory stays true until the close is done: CloseArchive may delete FileName after a
    // failed commit, but not for a memory archive, and FileName has just been written.
    CloseArchive();
    FInMemory = false;
    OpenArchive();
}

bool TSCBaseArchiver::Exists() const { return FileExists(FileName); }

int64_t TSCBaseArchiver::Size() {
    CheckOpen();
    return FCompressedStream->Size();
}

int32_t TSCBaseArchiver::FileCount() {
    CheckOpen();
    int32_t folders = 0;
    // Folder entries are told apart by the faDirectory attribute bit: five entries with two
    // folders count as 3.
    for (int i = 0; i < FDMHandle->CDir.Count(); ++i)
        if (FDMHandle->CDir.ItemsPtr(i).CentralDir.externalAttr & faDirectory) ++folders;
    return FDMHandle->CDir.Count() - folders;
}

std::string TSCBaseArchiver::Comment() const {
    return FActive && FDMHandle ? FDMHandle->ArchiveComment : std::string();
}

void TSCBaseArchiver::SetComment(const std::string& comment) {
    CheckOpen();
    // Inside a transaction only the text in memory changes; the outermost EndUpdate writes it, and
    // CancelUpdate takes it back.
    if (FUpdateCount > 0) {
        FDMHandle->ArchiveComment = comment;
        return;
    }
    // Written at once, as a transaction of its own (the file is replaced, never patched).
    BeginUpdate();
    // Set only after BeginUpdate has saved the old comment in FRBComment; set earlier, the new
    // text would be what CancelUpdate restores.
    FDMHandle->ArchiveComment = comment;
    rtl::TOnFailure undo{[&] { CancelUpdate(); }};
    EndUpdate();
}

// The directory manager was built on the stream, so it goes first. FVolumes and FCompressedStream
// own nothing, and a caller's stream is merely forgotten, since FOwnStream is empty for it.
// Calling this twice does no harm.
void TSCBaseArchiver::ReleaseStream() {
    FDMHandle.reset();
    FVolumes = nullptr;
    FOwnStream.reset();
    FCompressedStream = nullptr;
}

void TSCBaseArchiver::OpenArchive() {
    FUpdated = false;
    if (!FInMemory && ExtractFileName(FileName).empty()) Raise(kNativeBlankNameOnCreate);
    uint16_t mode;
    if (FInMemory || !FileExists(FileName)) {
        mode = fmCreate;
    } else {
        try {
            // The probe tests for write access and is closed again before the real open. When it
            // fails, the archive is opened read-only, and BeginUpdate later refuses changes.
            TFileStream probe(FileName, fmOpenReadWrite | fmShareDenyWrite);
            mode = fmOpenReadWrite | fmShareDenyWrite;
        } catch (const EArchiveError&) {
            mode = fmOpenRead | fmShareDenyNone;
        }
    }
    OpenArchive(mode);
}

void TSCBaseArchiver::OpenArchive(uint16_t mode) {
    FUpdated = false;
    if (!FInMemory && ExtractFileName(FileName).empty()) Raise(kNativeBlankNameOnOpen);
    // A missing file is an error only when nothing else could supply the archive: no spanning, no
    // removable drive and no cut parts. These checks come before CloseArchive, so a refusal leaves
    // the archive now open untouched.
    if (mode != fmCreate && !FInMemory && !FileExists(FileName) && FSpanningMode != smSpanning &&
        !OnRemovableDrive(FileName) && CutFileParts(FileName).empty())
        Raise(kNativeArchiveNotFound, {FileName});
    if (mode != fmCreate && FInMemory) Raise(kNativeInMemoryCreateOnly);
    CloseArchive();
    // Reset only after CloseArchive, which still needs the value that belongs to the previous
    // archive.
    FIsCustomStream = false;
    FFileOpenMode = mode;
    FReadPassword.clear();
    FCommitFailed = false;
    FVolumes = nullptr;
    FCutFile = false;
    {
        rtl::TOnFailure undo{[&] {
            ReleaseStream();
            FActive = false;
        }};
        if (mode == fmCreate || FInMemory) {
            if (FInMemory) {
                FOwnStream = std::make_unique<TMemoryStream>();
            } else if (FSpanningMode != smNone) {
                // The volumes are asked for and written when the archive is
                // written; until then the new archive is only in memory.
                FOwnStream = std::make_unique<TMemoryStream>();
            } else {
                FOwnStream = std::make_unique<TFileStream>(FileName, fmCreate);
            }
            FCompressedStream = FOwnStream.get();
            FCreatedByThisOpen = true;
            FDMHandle = std::make_unique<TSCDirManager>(FCompressedStream, true, this);
        } else {
            OpenExisting(mode);
            FCreatedByThisOpen = false;
            FDMHandle = std::make_unique<TSCDirManager>(FCompressedStream, false, this);
            if (!FDMHandle->HasCentralDirEnd()) {
                ReleaseStream();
                Raise(kNativeDamagedOnOpen);
            }
            FDMHandle->LoadDir();
        }
    }
    // Set once the directory is ready, so a failure above leaves the object closed. AfterOpen runs
    // outside the guard: an exception from the handler leaves the archive open.
    FActive = true;
    if (AfterOpen) AfterOpen(*this);
}

// The caller keeps ownership, and the stream must outlive the open archive. With create its old
// content is cut to nothing and an empty directory is written at once, not at closing as for a new
// file.
void TSCBaseArchiver::OpenArchive(TStream& stream, bool create) {
    if (FSpanningMode != smNone) Raise(kNativeSpanningCustomStream);
    CloseArchive();
    FIsCustomStream = true;
    FReadPassword.clear();
    FCommitFailed = false;
    FCreatedByThisOpen = create;
    FCompressedStream = &stream;
    {
        rtl::TOnFailure undo{[&] { ReleaseStream(); }};
        if (create) stream.SetSize(0);
        FDMHandle = std::make_unique<TSCDirManager>(FCompressedStream, create, this, true);
        if (create)
            FDMHandle->SaveDir(true);
        else
            FDMHandle->LoadDir();
    }
    FActive = true;
    if (AfterOpen) AfterOpen(*this);
}

// Exceptions from the final writes are swallowed here, so a caller who must know whether the
// changes were stored has to call EndUpdate first. All nested update levels end together.
void TSCBaseArchiver::CloseArchive() {
    if (FActive) {
        try {
            CommitUpdate();
        } catch (...) {
        }
        try {
            // Still at the stub's size means that nothing was ever written; the empty directory
            // makes the result an archive with no entries.
            if (!FCommitFailed && FCompressedStream && FDMHandle && FCompressedStream->Size() == FDMHandle->StubSize)
                FDMHandle->SaveDir(true);
        } catch (...) {
        }
    }
    // Worked out before the flags are reset, and acted on only after ReleaseStream has closed the
    // file. FUpdated protects a new file that an earlier EndUpdate has already written
    // successfully.
    bool removeFailedNew = FActive && FCommitFailed && FCreatedByThisOpen && !FUpdated && !FIsCustomStream &&
                           !FInMemory && FSpanningMode == smNone;
    FActive = false;
    FUpdateCount = 0;
    ReleaseStream();
    FReadPassword.clear();
    // A new archive whose writing failed leaves nothing that looks like an archive.
    if (removeFailedNew) DeleteFileName(FileName);
    FCommitFailed = false;
}

void TSCBaseArchiver::BeginUpdate() {
    // A spanned archive takes one committed transaction per opening.
    if (FSpanningMode != smNone && FUpdated) Raise(kNativeSpannedTransactions);
    if (FUpdateCount == 0) {
        if (!FActive) OpenArchive();
        if (!FIsCustomStream && !FInMemory && FFileOpenMode != fmCreate && (FFileOpenMode & 3) == 0)
            Raise(kNativeReadOnlyMode);
        // The marks are cleared before the copy, so the saved directory carries none either. The
        // count rises only after this setup, so an exception on the way leaves no transaction
        // open.
        for (int i = 0; i < FDMHandle->CDir.Count(); ++i) FDMHandle->CDir.ItemsPtr(i).Modified = false;
        FDMHandle->RBCDir.Assign(FDMHandle->CDir);
        FRBComment = FDMHandle->ArchiveComment;
    }
    ++FUpdateCount;
}

// With two BeginUpdate calls the first EndUpdate only lowers the count from 2 to 1, and the second
// commits. FUpdated is set only when the commit did not throw. A call without a matching
// BeginUpdate does nothing.
void TSCBaseArchiver::EndUpdate() {
    if (FUpdateCount <= 0) return;
    if (FUpdateCount == 1) {
        CommitUpdate();
        FUpdated = true;
        return;
    }
    --FUpdateCount;
}

void TSCBaseArchiver::CancelUpdate() {
    if (FUpdateCount > 0) {
        // All levels are dropped at once, so the EndUpdate calls still due from outer levels do
        // nothing.
        FUpdateCount = 0;
        // The directory in memory goes back to what the file holds.
        if (FDMHandle) {
            FDMHandle->CDir.Assign(FDMHandle->RBCDir);
            FDMHandle->ArchiveComment = FRBComment;
        }
    }
}

// Default behaviour of the events.

void TSCBaseArchiver::DoOnOverallProgress(double progress, TSCProcessOperation op, TSCProgressPhase phase,
                                          bool& cancel) {
    if (OnOverallProgress) OnOverallProgress(*this, progress, op, phase, cancel);
    // The flag only ever goes up here: a later report that leaves cancel false does not withdraw
    // an earlier cancel.
    if (cancel) FProgressCancel = true;
}

void TSCBaseArchiver::DoOnFileProgress(const std::string& fileName, double progress, TSCProcessOperation op,
                                       TSCProgressPhase phase, bool& cancel) {
    if (OnFileProgress) OnFileProgress(*this, fileName, progress, op, phase, cancel);
    if (cancel) FProgressCancel = true;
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
            // Both "to all" answers change the object's own Options, and nothing here puts the
            // former mode back.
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
        // Only the first 255 bytes of a typed password are kept. A bound handler gets no such cut
        // and must set skipFile itself.
        newPassword = typed.substr(0, 255);
        skipFile = false;
    } else {
        skipFile = true;
    }
}

void TSCBaseArchiver::DoOnProcessFileFailure(const std::string& fileName, TSCProcessOperation op,
                                             const ESCException& e, TSCAction& action) {
    // Preset so that a handler which leaves action alone skips the file.
    action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(*this, fileName, op, e.NativeError, e.ErrorCode, e.what(), action);
        return;
    }
    // The user has already cancelled the volume request, so no second question is asked.
    if (e.NativeError == kNativeVolumeRequestCancelled) {
        action = fxaAbort;
        return;
    }
    TFailureAnswer a;
    if (e.NativeError == kNativeNameTooLong) a = Ui->ProcessFileFailure(e.what(), false);
    else a = Ui->ProcessFileFailure(FormatText("%s. File processing error, possibly disk is full", {std::string(e.what())}), true);
    // An answer other than Retry or Ignore aborts.
    action = a == TFailureAnswer::Retry ? fxaRetry : a == TFailureAnswer::Ignore ? fxaIgnore : fxaAbort;
}

void TSCBaseArchiver::DoOnDiskFull(int32_t volumeNumber, const std::string& volumeFileName, bool& cancel) {
    if (OnDiskFull) {
        OnDiskFull(*this, volumeNumber, volumeFileName, cancel);
        return;
    }
    // Without a handler a full disk surfaces as an exception, and cancel is left as it was.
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
