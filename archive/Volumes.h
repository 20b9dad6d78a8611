#pragma once
// The volumes of a multi-volume archive: how they are named, and the two
// streams through which the archive object reads an archive across its volumes
// and writes a new one onto volumes. A volume is opened through the archive
// object (which asks its user for disks and names), so both streams take the
// opening as a function. One thread at a time; errors are ESCException
// (native 45 when a volume request was cancelled, 46 for a short write).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/DirManager.h"
#include "archive/SCOptions.h"

namespace archive {

struct TVolumeNaming {
    TSCSpanningMode Mode = smNone;
    bool AdvancedNaming = false;
    bool SelfExtracting = false;
};

// The file name of volume index (0 the first, -1 the last) of the archive
// fileName. Split parts are ".z01", ".z02"... in the letter case of the
// archive's own extension (".Z01" for "BACKUP.ZIP"), as other tools name them;
// the last part is the archive's own name.
std::string VolumeFileName(const std::string& fileName, int index, const TVolumeNaming& naming);

// The file in path's folder whose name equals path's last part apart from the
// case of the letters A to Z (path itself when it exists; "" when none does).
std::string FindIgnoringCase(const std::string& path);

// Reads a set of volumes as one archive addressed by volume number and offset
// in that volume: a read that reaches the end of a volume goes on at the start
// of the next one. Seek, Position and Size are those of the current volume.
class TVolumeReadStream : public TStream {
public:
    using TOpen = std::function<std::unique_ptr<TStream>(int number)>;
    TVolumeReadStream(TOpen open, int lastVolume, int currentNumber, std::unique_ptr<TStream> current);

    void SwitchTo(int number);
    int Current() const { return FNumber; }
    int LastVolume() const { return FLast; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FCurrent->Seek(offset, origin); }
    int64_t GetSize() override { return FCurrent->Size(); }
    void SetSize(int64_t) override;

private:
    TOpen FOpen;
    int FLast;
    int FNumber;
    std::unique_ptr<TStream> FCurrent;
};

// Reads the parts name.001, name.002... of a file cut into pieces as one stream.
class TConcatReadStream : public TStream {
public:
    explicit TConcatReadStream(std::vector<std::string> parts);  // throws EArchiveError
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FTotal; }
    void SetSize(int64_t) override;

private:
    std::vector<std::unique_ptr<TFileStream>> FFiles;
    std::vector<int64_t> FStarts;
    int64_t FTotal = 0, FPos = 0;
};
// The parts of a cut file: fileName.001, .002... as long as they follow on;
// empty when fileName.001 does not exist.
std::vector<std::string> CutFileParts(const std::string& fileName);
// The name of the first missing piece when pieces after it exist (a set with a
// gap, which must not be read as a shorter set); empty when the set is whole.
std::string MissingCutFilePart(const std::string& fileName, size_t found);

// What the volume writer needs to know of where it writes.
struct TVolumeTarget {
    // Opens volume number for writing (asking for a blank disk and checking its
    // room); name receives the file name the volume will have when complete.
    std::function<std::unique_ptr<TStream>(int number, std::string& finalName, std::string& fileName)> OpenNew;
    std::function<int64_t(int number)> VolumeSize;               // -1: no limit
    std::function<int64_t(const std::string& fileName)> FreeSpace;  // bytes free where the file lies
    bool FlushVolumes = false;  // each volume reaches its disk before the next one starts
    bool SignFirstVolume = true;  // the first volume starts with the set's signature (not behind a stub)
};

// The four bytes that open the first volume of a split or spanned set.
constexpr uint32_t kSpannedArchiveSignature = 0x08074B50;

// Writes a new archive onto volumes: a volume holds at most its size and what
// its disk has free; a block that must stay whole goes whole onto the next
// volume when it does not fit.
class TVolumeWriteStream : public TStream, public IVolumeWriter {
public:
    explicit TVolumeWriteStream(TVolumeTarget target);

    // Writes count bytes, starting new volumes as needed; keepWhole keeps them on
    // one volume (unless a whole empty volume is too small for them). Returns
    // the bytes written (fewer when no room is left).
    int64_t WriteBlock(const void* buffer, int64_t count, bool keepWhole);
    void WriteAll(const void* buffer, int64_t count, bool keepWhole);  // native 46 when short
    // Starts the next volume unless count bytes fit on this one.
    void EnsureRoom(int64_t count) override;
    int CurrentVolume() override;
    int64_t VolumePosition() override { return Seek(0, soCurrent); }
    void WriteKept(const void* data, int64_t count) override { WriteAll(data, count, true); }
    // The volumes written, first to last: the names they have now and the names
    // they are to have.
    const std::vector<std::string>& Files() const { return FFiles; }
    const std::vector<std::string>& FinalNames() const { return FFinalNames; }
    void Close();  // closes the volume open now
    // Closes and removes what was written under temporary names (a failed write).
    void Abandon();

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override { return WriteBlock(buffer, count, false); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

private:
    int64_t Room();
    void NextVolume();
    void Finish();
    TVolumeTarget FTarget;
    std::unique_ptr<TStream> FCurrent;
    int FNumber = -1;
    std::vector<std::string> FFiles, FFinalNames;
};

}  // namespace archive
