#pragma once
// TSCDirManager owns the central directory of one open archive: it finds the
// end records near the end of the stream, follows the Zip64 records, reads every
// central record with its name, extra field and comment, works out a stub in
// front, rebuilds the directory from the local headers when the archive is
// damaged, and writes the directory back with its end records. Every size,
// count and offset read is checked against the stream's size before it is used.
// The manager does not own the stream. One thread at a time.
#include <cstdint>
#include <string>

#include "archive/ArchiveStreams.h"
#include "archive/DirItems.h"
#include "archive/SCOptions.h"
#include "archive/ZipRecords.h"
#include "platform/rtl/Exceptions.h"

namespace archive {

// What the manager reads of the archive object that owns it.
class IDirManagerOwner {
public:
    virtual ~IDirManagerOwner() = default;
    virtual bool DMOEMFileNames() const = 0;
    virtual bool DMOpenCorruptedArchives() const = 0;
    virtual bool DMIsSpanning() const = 0;
    virtual std::string DMSFXStub() const = 0;
    virtual TSCVolumeNumberInfo& DMVolumeInfo() = 0;
    // Whether a directory whose records share entry data may be rebuilt from
    // the local headers (a repair) rather than refused as damaged.
    virtual bool DMRebuildSharedData() const { return false; }
    // Makes volume number of a multi-volume archive the manager's stream.
    virtual void DMSwitchVolume(int /*number*/) {}
};

// Where a multi-volume archive's directory is written.
class IVolumeWriter {
public:
    virtual ~IVolumeWriter() = default;
    virtual void EnsureRoom(int64_t count) = 0;  // the next count bytes land on one volume
    virtual int CurrentVolume() = 0;
    virtual int64_t VolumePosition() = 0;
    virtual void WriteKept(const void* data, int64_t count) = 0;  // native 46 when short
};

// A fixed set of answers, for the manager used on its own (tests, tools).
class TDirManagerSettings : public IDirManagerOwner {
public:
    bool OEMFileNames = true;
    bool OpenCorruptedArchives = true;
    bool RebuildSharedData = false;
    std::string SFXStub;
    TSCVolumeNumberInfo Volume;
    bool DMOEMFileNames() const override { return OEMFileNames; }
    bool DMOpenCorruptedArchives() const override { return OpenCorruptedArchives; }
    bool DMIsSpanning() const override { return false; }
    std::string DMSFXStub() const override { return SFXStub; }
    TSCVolumeNumberInfo& DMVolumeInfo() override { return Volume; }
    bool DMRebuildSharedData() const override { return RebuildSharedData; }
};

class TSCDirManager {
public:
    // With create the directory starts empty, the volume is the first one and a
    // stub named by the owner is written into the stream.
    TSCDirManager(TStream* stream, bool create, IDirManagerOwner* owner, bool isCustomStream = false);

    void LoadDir();
    // Writes the directory: over the existing one (found as LoadDir finds it) or,
    // with recreate or when there is none, at the end of the stream. A stream
    // given becomes the manager's stream first.
    void SaveDir(bool recreateCDirEnd, TStream* stream = nullptr);
    // Writes the directory and the end records at position (the stream is cut there).
    void WriteDirAt(TStream& stream, int64_t position);
    // Writes the directory onto volumes, no record split between two of them.
    void WriteDirToVolumes(IVolumeWriter& out);
    void ApplyStubOffset();
    // Appends the other manager's entries, their offsets moved behind this
    // archive's data (CentralDirOffset); the appended entries carry Tagged.
    void MergeWith(const TSCDirManager& other);
    bool HasCentralDirEnd();
    bool IsSFXArchive() const;
    bool IsEncrypted() const;
    void InitCentralDirEnd();
    void WriteSFXStub();
    // Position of the end record, -1 when none passes the checks; fills
    // CentralDirEnd and ArchiveComment.
    int64_t FindCentralDirEnd();
    // Where the existing directory starts, as LoadDir locates it; -1 when unknown.
    int64_t LocateDirStart();

    TStream* Stream() const { return FCompressedStream; }
    void SetStream(TStream* s) { FCompressedStream = s; }

    TSCDirArray CDir;
    TSCDirArray RBCDir;
    std::string ArchiveComment;
    TSCZip64CentralDirEndLocator Zip64CentralDirEndLocator;
    TSCZip64CentralDirEnd Zip64CentralDirEnd;
    TSCZipCentralDirEnd CentralDirEnd;
    int64_t StubSize = 0;
    bool FZip64 = false;
    int64_t CentralDirOffset = 0;

    // How the last LoadDir went: true when the directory was rebuilt from the
    // local headers (the archive is damaged; entries cut short fail to read).
    bool Recovered = false;

private:
    std::vector<uint8_t> EncodeRecord(TDirItem& item);
    void RecoverDirectory();
    void ReadEntries(int64_t dirStart, int64_t dirEnd, uint64_t count);
    void CheckEntryBounds();
    void DetectStubSize(int64_t endPos);
    bool LocalHeaderMatches(int64_t h);
    int64_t SearchForward(int64_t from, uint32_t signature, size_t window);
    void ApplyExtraFields(TDirItem& item, const uint8_t* data, size_t size, bool central);

    TStream* FCompressedStream;
    IDirManagerOwner* FArc;
    bool FIsCustomStream;
};

// Thrown inside LoadDir for a directory that does not hold together; leads to a
// rebuild or to native 57.
class EDamagedDirectory : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Two records point into the same entry data: native 57 unless the owner asks
// for a rebuild.
class ESharedEntryData : public EDamagedDirectory {
public:
    using EDamagedDirectory::EDamagedDirectory;
};

}  // namespace archive
