// Spanned and split archives: naming and asking for volumes, opening an
// existing archive across its volumes (and telling which kind it is from its
// last volume), and writing a new archive onto volumes.
#include <algorithm>

#include "archive/ArchiveFileSystem.h"
#include "archive/Satchel.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// The limit itself is refused too: 65536 free bytes are too few, 65537 pass.
constexpr int64_t kMinimumBlankVolume = 65536;  // a volume with this little room is never taken
constexpr int64_t kCopyPiece = 1000000;

bool ContainsExe(const std::string& name) { return LowerAscii(ExtractFileExt(name)).find(".exe") != std::string::npos; }

}  // namespace

bool TSCBaseArchiver::SelfExtractingNaming() const {
    return (FDMHandle && FDMHandle->StubSize > 0) || !SFXStub.empty() || ContainsExe(FileName);
}

bool TSCBaseArchiver::OnRemovableDrive(const std::string& path) const {
    std::string folder = ExtractFileDir(FullPathName(path));
    return os::FileSystem().IsRemovable(folder.empty() ? "." : folder);
}

// index counts from 0, and a negative one means the last volume. With checkExists the result is a
// file that is there, if one can be found; otherwise it is the calculated name, so a returned name
// is no proof that the file exists.
std::string TSCBaseArchiver::GetVolumeFileName(const std::string& name, int index, bool checkExists) {
    TVolumeNaming naming{FSpanningMode, SpanningOptions.AdvancedNaming, SelfExtractingNaming()};
    std::string first = VolumeFileName(name, index, naming);
    if (!checkExists || index < 0) {
        std::string found = checkExists ? FindIgnoringCase(first) : "";
        return found.empty() ? first : found;
    }
    if (std::string found = FindIgnoringCase(first); !found.empty()) return found;
    // A numbered volume may have been named in the other style, so that is tried before giving up.
    // The change is made to the local copy and leaves SpanningOptions alone.
    naming.AdvancedNaming = !naming.AdvancedNaming;
    if (std::string other = FindIgnoringCase(VolumeFileName(name, index, naming)); !other.empty()) return other;
    return first;
}

// Default behaviour of the volume events.

void TSCBaseArchiver::DoOnCopyTempFileProgress(double progress, TSCProgressPhase phase, bool& cancel) {
    cancel = false;
    if (OnCopyTempFileProgress) OnCopyTempFileProgress(*this, progress, phase, cancel);
    // The caller's flag lasts for one call; FProgressCancel keeps the request for code that looks
    // at it later.
    if (cancel) FProgressCancel = true;
}

void TSCBaseArchiver::DoOnRequestBlankVolume(int32_t volumeNumber, std::string& name, bool& cancel) {
    // Volume numbers shown to the user count from 1 and indexes from 0, so disk #1 asks for index
    // 0.
    name = GetVolumeFileName(FileName, std::max(0, volumeNumber - 1), false);
    if (OnRequestBlankVolume) {
        OnRequestBlankVolume(*this, volumeNumber, name, cancel);
        // A handler has the last word on both name and cancel; the default question is skipped.
        return;
    }
    if (FSpanningMode == smSpanning)
        cancel = !Ui->OkCancel(FormatText("Please insert a blank disk #%d", {volumeNumber}));
    else cancel = false;
}

void TSCBaseArchiver::DoOnRequestFirstVolume(std::string& name, bool& cancel) {
    // With a handler the plain calculated name is offered without a search of the disk, as the
    // handler may go on to change it. Without one, an existing file is looked for.
    name = GetVolumeFileName(FileName, 0, !OnRequestFirstVolume);
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(*this, name, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = !Ui->OkCancel("Please insert the first disk");
        // Looked up again because the disk in the drive may have changed while the question was
        // open.
        name = GetVolumeFileName(FileName, 0, true);
    } else {
        // With no one to ask, a missing file means cancel, except while the archive is being
        // created, when it need not exist yet.
        cancel = !FileExists(name) && FFileOpenMode != fmCreate;
    }
}

void TSCBaseArchiver::DoOnRequestLastVolume(std::string& name, bool& cancel) {
    name = GetVolumeFileName(FileName, -1, true);
    if (OnRequestLastVolume) {
        OnRequestLastVolume(*this, name, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = !Ui->OkCancel("Please insert the last disk");
        name = GetVolumeFileName(FileName, -1, true);
        // Goes on asking until the file turns up or the user cancels, searching afresh after each
        // answer.
        while (!cancel && !FileExists(name)) {
            cancel = !Ui->OkCancel(FormatText(
                "File '%s' not found on inserted disk. Please insert last disk with required file", {name}));
            name = GetVolumeFileName(FileName, -1, true);
        }
    } else {
        cancel = !FileExists(name);
    }
}

void TSCBaseArchiver::DoOnRequestMiddleVolume(int32_t volumeNumber, std::string& name, bool& cancel) {
    name = GetVolumeFileName(FileName, volumeNumber - 1, !OnRequestMiddleVolume);
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(*this, volumeNumber, name, cancel);
        return;
    }
    if (FSpanningMode == smSpanning)
        cancel = !Ui->OkCancel(FormatText("Please insert disk #%d", {volumeNumber}));
    else cancel = !FileExists(name);
    // The first lookup may have seen the previous disk, so the name is worked out again after the
    // prompt.
    name = GetVolumeFileName(FileName, volumeNumber - 1, true);
}

void TSCBaseArchiver::DoOnProcessVolumeFailure(TSCProcessOperation op, int32_t volumeNumber,
                                               const std::string& name, bool& cancel) {
    // Without a handler cancel keeps the value the caller gave it. The callers here start with
    // true, so an unhandled failure ends the operation.
    if (OnProcessVolumeFailure) OnProcessVolumeFailure(*this, op, volumeNumber, name, cancel);
}

// number and last count from 0. Every turn asks for the volume again, until one opens or a refusal
// raises an error. The volume numbers are recorded after a successful open, so a failed attempt
// leaves them as they were.
std::unique_ptr<TStream> TSCBaseArchiver::OpenVolumeForReading(int number, int last) {
    while (true) {
        std::string name = FileName;
        bool cancel = true;
        // Tested before the first volume, so the pair -1, -1 asks for the last volume while its
        // number is still unknown.
        if (number == last) DoOnRequestLastVolume(name, cancel);
        else if (number == 0) DoOnRequestFirstVolume(name, cancel);
        else DoOnRequestMiddleVolume(number + 1, name, cancel);
        // An empty name counts as a refusal for a split set; for a spanned one it does not end the
        // request by itself.
        if (cancel || (name.empty() && FSpanningMode != smSpanning)) Raise(kNativeVolumeRequestCancelled);
        std::string real = FindIgnoringCase(name);
        if (real.empty()) continue;  // asked again
        try {
            auto f = std::make_unique<TFileStream>(real, fmOpenRead | fmShareDenyNone);
            FVolumeNumberInfo.SetLastVolumeNumber(last);
            FVolumeNumberInfo.SetVolumeNumber(number);
            return f;
        } catch (const EArchiveError&) {
            // Giving up is the default; a handler must set this to false to have the volume asked
            // for again.
            bool giveUp = true;
            DoOnProcessVolumeFailure(poExtract, number + 1, real, giveUp);
            if (giveUp) Raise(kNativeVolumeRequestCancelled);
        }
    }
}

void TSCBaseArchiver::DMSwitchVolume(int number) {
    if (FVolumes) FVolumes->SwitchTo(number);
}

// Must run before an entry's header is read, because its offset counts from the start of its own
// volume. An archive in one file has no FVolumes and needs no switch.
void TSCBaseArchiver::SwitchToEntryVolume(const TDirItem& it) {
    if (!FVolumes) return;
    uint32_t disk = it.CentralDir.diskNumberStart;
    // 0xFFFF in the 16-bit field means that the real number is in the Zip64 extra data, as
    // StoreEntryOnVolumes writes it.
    if (disk == 0xFFFF) disk = it.Zip64ExtInfo.diskNumberStart;
    FVolumes->SwitchTo(static_cast<int>(disk));
}

// First settles which stream holds the end of the archive, then reads the last volume's number
// there, and from that number and the files nearby decides between one file, a split set and a
// spanned set.
void TSCBaseArchiver::OpenExisting(uint16_t mode) {
    // The archive's last volume carries its name; its end record says whether
    // it is one file or the last of several, and where the others are.
    FCutFile = false;
    // Points into the stream that FOwnStream owns, so it is cleared before that stream is
    // replaced.
    FVolumes = nullptr;
    FSpanningMode = smNone;
    FVolumeNumberInfo.Init();
    // A file cut into pieces by another tool (name.001, name.002...), named by
    // itself or by its first piece, is read as one.
    const bool firstPiece = ExtractFileExt(FileName) == ".001" && FileExists(FileName);
    if (!FileExists(FileName) || firstPiece) {
        // Drops the four characters of ".001": "a.zip.001" gives "a.zip", from which the other
        // pieces are found.
        const std::string base = firstPiece ? FileName.substr(0, FileName.size() - 4) : FileName;
        std::vector<std::string> parts = CutFileParts(base);
        if (!parts.empty()) {
            // A gap in the numbering is reported by the name of the missing piece, since joining
            // the rest would shift every offset behind it.
            const std::string missing = MissingCutFilePart(base, parts.size());
            if (!missing.empty()) Raise(kNativeArchiveNotFound, {missing});
            FOwnStream = std::make_unique<TConcatReadStream>(parts);
            FCompressedStream = FOwnStream.get();
            // Joined pieces can be read but not changed, so the requested mode is overridden.
            // MergeWith refuses such an archive through FCutFile.
            FFileOpenMode = fmOpenRead | fmShareDenyNone;
            FCutFile = true;
            return;
        }
        // On a removable drive a missing file may mean that the wrong disk is in, so it is asked
        // for; elsewhere it is an error.
        if (OnRemovableDrive(FileName))
            FSpanningMode = smSpanning;
        else Raise(kNativeArchiveNotFound, {FileName});
    }
    std::unique_ptr<TStream> last;
    if (FSpanningMode == smSpanning)
        last = OpenVolumeForReading(-1, -1);
    else last = std::make_unique<TFileStream>(FileName, mode);
    // The probe has its own settings, so the user's wish to open damaged archives does not affect
    // how the end record is looked for.
    TDirManagerSettings probeSettings;
    probeSettings.OpenCorruptedArchives = false;
    auto probe = std::make_unique<TSCDirManager>(last.get(), false, &probeSettings);
    int64_t end = probe->FindCentralDirEnd();
    if (end < 0 && ContainsExe(FileName)) {
        // The program of a self-extracting split set: its directory is in the
        // last part, named with ".ZIP".
        std::string zipPart = FindIgnoringCase(VolumeFileName(FileName, -1, {smSplitting, false, true}));
        if (!zipPart.empty()) {
            last = std::make_unique<TFileStream>(zipPart, mode);
            probe = std::make_unique<TSCDirManager>(last.get(), false, &probeSettings);
            end = probe->FindCentralDirEnd();
        }
    }
    if (end < 0 && FSpanningMode != smSpanning && OnRemovableDrive(FileName)) {
        // Not the last disk of a span set: ask for it once.
        FSpanningMode = smSpanning;
        last = OpenVolumeForReading(-1, -1);
        probe = std::make_unique<TSCDirManager>(last.get(), false, &probeSettings);
        end = probe->FindCentralDirEnd();
    }
    uint32_t lastNumber = 0;
    if (end >= 0) {
        lastNumber = probe->CentralDirEnd.diskNumber;
        // 0xFFFF stands for a number too large for the end record. The Zip64 locator, 20 bytes
        // long and directly in front of that record, gives the total number of disks: 70000 disks
        // make 69999 the last number. Without a valid locator 65535 is taken as it stands.
        if (lastNumber == 0xFFFF && end > 20) {
            uint8_t b[kZip64LocatorSize];
            last->SetPosition(end - 20);
            if (last->Read(b, sizeof b) == sizeof b && GetU32(b) == kZip64LocatorSignature)
                lastNumber = DecodeZip64Locator(b).totalNumberOfDisks - 1;
        }
    }
    TSCSpanningMode detected = smNone;
    if (end >= 0 && lastNumber > 0) {
        FSpanningMode = smSplitting;
        // Looks for the neighbour of the last volume: in a set of five the last number is 4, so
        // index 3 is tried, in the configured style and then in the other. Finding it beside the
        // archive shows that the set is split.
        const std::string before = VolumeFileName(FileName, static_cast<int>(lastNumber) - 1,
                                                  {smSplitting, SpanningOptions.AdvancedNaming, SelfExtractingNaming()});
        const std::string other = VolumeFileName(FileName, static_cast<int>(lastNumber) - 1,
                                                 {smSplitting, !SpanningOptions.AdvancedNaming, SelfExtractingNaming()});
        if (!FindIgnoringCase(before).empty()) {
            detected = smSplitting;
        } else if (!FindIgnoringCase(other).empty()) {
            // The files follow the other style, so the option is changed to match, and later
            // volume names are built the same way.
            SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
            detected = smSplitting;
        } else {
            // No neighbour was found. An .exe name or a fixed drive still means a split set with a
            // part missing; on a removable drive the other volumes are taken to be on other disks.
            detected = ContainsExe(FileName) || !OnRemovableDrive(FileName) ? smSplitting : smSpanning;
        }
    } else if (end < 0 && FSpanningMode == smSpanning) {
        detected = smSpanning;
    }
    FSpanningMode = detected;
    // Also reached when no end record was found in an ordinary file. It is then opened as a single
    // file, and the missing record is left to the code that reads the directory.
    if (detected == smNone) {
        FOwnStream = std::move(last);
        FCompressedStream = FOwnStream.get();
        return;
    }
    // The parts are read, never rewritten in place.
    FFileOpenMode = (mode & 3) ? (fmOpenReadWrite | fmShareDenyWrite) : (fmOpenRead | fmShareDenyNone);
    const int lastVolume = static_cast<int>(lastNumber);
    // The last volume is already open and is handed over as the current one. The others are opened
    // through the callback when they are needed; it captures this, so the stream must not outlive
    // the archiver.
    auto volumes = std::make_unique<TVolumeReadStream>(
        [this, lastVolume](int number) { return OpenVolumeForReading(number, lastVolume); }, lastVolume, lastVolume,
        std::move(last));
    // Taken before the move, after which volumes is null.
    FVolumes = volumes.get();
    FOwnStream = std::move(volumes);
    FCompressedStream = FOwnStream.get();
    FVolumeNumberInfo.SetLastVolumeNumber(lastVolume);
    FVolumeNumberInfo.SetVolumeNumber(lastVolume);
}

// Returns the open stream and two names: finalName is what the volume is to be called in the end,
// fileName is where it is now. They differ for split sets, and InstallVolumes brings them
// together.
std::unique_ptr<TStream> TSCBaseArchiver::OpenVolumeForWriting(int number, std::string& finalName,
                                                               std::string& fileName) {
    TSCVolumeNumberInfo info;
    info.SetVolumeNumber(number);
    // Marked as first so that GetVolumeSize can tell it from the others.
    if (number == 0) info.SetFirstVolume(true);
    const int64_t required = SpanningOptions.GetVolumeSize(info);
    while (true) {
        std::string name = FileName;
        bool cancel = false;
        DoOnRequestBlankVolume(number + 1, name, cancel);
        if (cancel || name.empty()) Raise(kNativeVolumeRequestCancelled);
        std::string folder = ExtractFileDir(FullPathName(name));
        uint64_t free = 0;
        // If the free space cannot be found out it counts as none, and the volume is refused.
        if (!os::FileSystem().FreeSpace(folder.empty() ? "." : folder, free)) free = 0;
        // A spanned volume must fit whole on its disk, so with 1457664 bytes required, 1000000
        // free are too few. For a split set the same disk passes, as just the small minimum is
        // checked.
        const bool tooSmall = static_cast<int64_t>(free) <= kMinimumBlankVolume ||
                              (FSpanningMode == smSpanning && required > 0 && static_cast<int64_t>(free) < required);
        if (tooSmall) {
            // A handler has to clear this to be asked for another volume. Without a handler, a
            // spanned set asks the user and a split set fails at once.
            bool giveUp = true;
            if (OnDiskFull) {
                OnDiskFull(*this, number + 1, name, giveUp);
            } else if (FSpanningMode == smSpanning) {
                giveUp = !Ui->OkCancel(FormatText(
                    "Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk or find "
                    "another blank disk",
                    {required, static_cast<int64_t>(free)}));
            } else {
                throw ESCException(kNativeDiskFull);
            }
            if (giveUp) Raise(kNativeVolumeRequestCancelled);
            // Starts again with the request for a volume, so a new disk or another folder is
            // measured afresh.
            continue;
        }
        // Parts of a split archive are written under temporary names and take
        // their own names only once the whole set is complete; a volume on a
        // removable disk is written under its name (the disk leaves the drive).
        try {
            finalName = name;
            if (FSpanningMode == smSplitting) {
                std::string temp;
                auto f = os::CreateTempFile(folder.empty() ? "." : folder, "FC", temp);
                if (!f) throw EArchiveError("Cannot create file \"" + name + "\"");
                fileName = temp;
                return std::make_unique<TFileStream>(std::move(f), temp);
            }
            fileName = name;
            // The volume label ("pkback# 001" and on) cannot be set from here on
            // this system; it is skipped, as a failed label is.
            return std::make_unique<TFileStream>(name, fmCreate);
        } catch (const EArchiveError&) {
            // As in reading, a failed creation ends the operation unless the handler clears this
            // flag.
            bool giveUp = true;
            DoOnProcessVolumeFailure(poAdd, number + 1, name, giveUp);
            if (giveUp) Raise(kNativeVolumeRequestCancelled);
        }
    }
}

// Gives the writer callbacks for opening volumes, their sizes and the free space. The first two
// capture this, so the writer must be gone before the archiver is.
std::unique_ptr<TVolumeWriteStream> TSCBaseArchiver::MakeVolumeWriter() {
    TVolumeTarget target;
    target.OpenNew = [this](int number, std::string& finalName, std::string& fileName) {
        return OpenVolumeForWriting(number, finalName, fileName);
    };
    target.VolumeSize = [this](int number) {
        TSCVolumeNumberInfo info;
        info.SetVolumeNumber(number);
        if (number == 0) info.SetFirstVolume(true);
        return SpanningOptions.GetVolumeSize(info);
    };
    target.FreeSpace = [](const std::string& file) {
        std::string folder = ExtractFileDir(FullPathName(file));
        uint64_t free = 0;
        // An unknown amount counts as no room, the cautious choice also made in
        // OpenVolumeForWriting.
        if (!os::FileSystem().FreeSpace(folder.empty() ? "." : folder, free)) return int64_t{0};
        // Limited to the largest signed value, as a bigger unsigned count would turn negative in
        // the conversion.
        return static_cast<int64_t>(std::min<uint64_t>(free, static_cast<uint64_t>(INT64_MAX)));
    };
    // A full volume on a removable disk reaches it before the next disk is asked for.
    target.FlushVolumes = FSpanningMode == smSpanning || Options.FlushBuffers;
    // A self-extracting set starts with its stub, which must stay a program.
    target.SignFirstVolume = !(FDMHandle && FDMHandle->StubSize > 0);
    return std::make_unique<TVolumeWriteStream>(std::move(target));
}

bool TSCBaseArchiver::StoreEntryOnVolumes(int index, TVolumeWriteStream& out, TSCAction& action) {
    // The entry is stored whole in a temporary file first (its header is
    // rewritten once its sizes are known), then copied onto the volumes: its
    // header part whole on one volume, its data wherever there is room.
    std::string tempName;
    auto f = os::CreateTempFile(TempDir.empty() ? SystemTempDir() : TempDir, "FC", tempName);
    if (!f) Raise(kNativeCannotCreateUpdateFile, {TempDir});
    // Declared before temp and therefore destroyed after it, so the file is closed when its name
    // is deleted, on every way out.
    rtl::TFinally remove{[name = tempName]() noexcept { DeleteFileName(name); }};
    TFileStream temp(std::move(f), tempName);
    if (!StoreEntry(index, temp, action)) return false;
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    uint8_t hb[kLocalHeaderSize];
    temp.SetPosition(0);
    temp.ReadBuffer(hb, sizeof hb);
    TSCZipLocalHeader lh = DecodeLocalHeader(hb);
    // The fixed header is followed by the name and the extra field: with 30 fixed bytes, a name of
    // 12 and an extra field of 20 the header part is 62 bytes.
    const int64_t headerPart = static_cast<int64_t>(kLocalHeaderSize) + lh.nameLength + lh.extraLength;
    const int64_t total = temp.Size();
    // The header part fits even at its largest: both lengths are 16-bit, so it stays below 131200
    // bytes, well under kCopyPiece. Small entries get a buffer of just their own size.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max(total, headerPart), kCopyPiece)));
    temp.SetPosition(0);
    temp.ReadBuffer(buf.data(), headerPart);
    // May move on to a new volume, so it must come before the volume number and position are
    // noted. Otherwise the directory could point to the end of the previous volume while the
    // header stands on the next.
    out.EnsureRoom(headerPart);
    const int disk = out.CurrentVolume();
    const int64_t offset = out.VolumePosition();
    out.WriteAll(buf.data(), headerPart, true);
    bool cancel = false;
    DoOnCopyTempFileProgress(0, ppStart, cancel);
    if (cancel) {
        action = fxaAbort;
        return false;
    }
    const int64_t rest = total - headerPart;
    // An entry body of 2500000 bytes goes in pieces of 1000000, 1000000 and 500000, with a chance
    // to cancel after each.
    for (int64_t done = 0; done < rest;) {
        const int64_t n = std::min<int64_t>(kCopyPiece, rest - done);
        temp.ReadBuffer(buf.data(), n);
        out.WriteAll(buf.data(), n, false);
        done += n;
        DoOnCopyTempFileProgress(rest ? 100.0 * done / rest : 100, ppProcess, cancel);
        if (cancel) {
            // The abort has to be passed on through action, since false alone does not tell the
            // caller why the entry was not stored.
            action = fxaAbort;
            return false;
        }
    }
    DoOnCopyTempFileProgress(100, ppEnd, cancel);
    // The offset counts from the start of the volume holding the header, not from the start of the
    // set. The Zip64 form is used if the entry already had it or if it is always wanted.
    it.SetLocalHeaderOffset(offset, it.CentralDir.relOffsetLH == kEscape32 || Zip64Mode == zmAlways);
    // 0xFFFF is reserved as the escape, so disk 65534 is the last to fit the 16-bit field; 65535
    // and above go into the Zip64 data.
    if (disk > 0xFFFE) {
        it.CentralDir.diskNumberStart = 0xFFFF;
        it.Zip64ExtInfo.diskNumberStart = static_cast<uint32_t>(disk);
        it.bHugeFile = true;
    } else {
        it.CentralDir.diskNumberStart = static_cast<uint16_t>(disk);
    }
    return true;
}

// Gives the finished volumes their final names and then reopens the set for reading, in the same
// way as OpenExisting does. The writer is closed first, so that the files are complete before they
// are renamed.
void TSCBaseArchiver::InstallVolumes(TVolumeWriteStream& out) {
    out.Close();
    const std::vector<std::string>& files = out.Files();
    const std::vector<std::string>& names = out.FinalNames();
    const size_t n = files.size();
    // The last volume takes the archive's own name; the set counts as written
    // once it has it, so that name is given last.
    // (A self-extracting split set keeps its program as the first volume and
    // gives the last one the name with ".ZIP".)
    const std::string lastName =
        n > 1 ? VolumeFileName(FullPathName(FileName), -1,
                               {FSpanningMode, SpanningOptions.AdvancedNaming, SelfExtractingNaming()})
              : FullPathName(FileName);
    for (size_t i = 0; i < n; ++i) {
        const std::string target = i + 1 == n ? lastName : names[i];
        // Volumes written directly under their final names need no rename.
        if (files[i] == target) continue;
        // A temporary file may have been created with narrower rights, so it gets those of a
        // normally created file before it appears under its real name.
        os::FileSystem().SetMode(files[i], os::FileSystem().CreationMode(0666));
        if (!RenameFileName(files[i], target)) Raise(kNativeCannotReplaceArchive, {target});
        if (Options.FlushBuffers) FlushFolder(ExtractFileDir(FullPathName(target)));
    }
    const int lastVolume = static_cast<int>(n) - 1;
    // Opened before FOwnStream is replaced, so a failure here leaves the members as they were.
    auto lastStream = std::make_unique<TFileStream>(lastName, fmOpenRead | fmShareDenyNone);
    auto volumes = std::make_unique<TVolumeReadStream>(
        [this, lastVolume](int number) { return OpenVolumeForReading(number, lastVolume); }, lastVolume, lastVolume,
        std::move(lastStream));
    FVolumes = volumes.get();
    FOwnStream = std::move(volumes);
    FCompressedStream = FOwnStream.get();
    // Assigning FOwnStream destroyed the stream it held before, so the directory manager has to be
    // pointed to the new one.
    FDMHandle->SetStream(FCompressedStream);
    FVolumeNumberInfo.SetLastVolumeNumber(lastVolume);
    FVolumeNumberInfo.SetVolumeNumber(lastVolume);
}

}  // namespace archive
