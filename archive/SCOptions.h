/*
 * Holds the settings as plain data with defaults, and tracks a volume's position by a kind, a
 * number and the number of the last volume. TSCSpanningOptions reads that position in
 * GetVolumeSize to pick the size limit, which is why the volume class is declared ahead of it.
 */
#pragma once
// The records that configure an archive object: its options, its spanning
// settings and the number of the volume open now. Plain values; the archive
// object owns one of each and reads them when an operation runs.
#include <cstdint>

#include "archive/SCUtils.h"

namespace archive {

enum TSCFileShareMode { smShareCompat, smShareExclusive, smShareDenyWrite, smShareDenyRead, smShareDenyNone };
enum TSCOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TSCSpanningMode { smNone, smSpanning, smSplitting };
enum TSCVolumeSize { vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs250MB, vs600MB, vs650MB, vs700MB, vs4700MB };
enum TSCVolumeNumberKind { vnkFirst, vnkLast, vnkCustom, vnkUnknown };
enum TZip64Mode { zmDisabled, zmAuto, zmAlways };
enum TSCCryptoAlgorithm { caPkzipClassic, caAES_128, caAES_192, caAES_256 };

constexpr int32_t kDefaultSearchAttr = 10431;  // 0x28BF

struct TSCOptions {
    TSCStorePathMode StorePath = spRelativePath;
    bool Recurse = true;
    TSCFileShareMode ShareMode = smShareDenyNone;
    TSCOverwriteMode OverwriteMode = omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    int32_t SearchAttr = kDefaultSearchAttr;
    bool FlushBuffers = true;
    bool OEMFileNames = true;

    void Assign(const TSCOptions& source) { *this = source; }
};

class TSCVolumeNumberInfo;

struct TSCSpanningOptions {
    bool AdvancedNaming = false;
    int64_t FirstVolumeSize = 0;
    TSCVolumeSize VolumeSize = vsAutoDetect;

    int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    // Raises anything below 65536 to that floor: 1000 is stored as 65536, 100000 as it is.
    void SetCustomVolumeSize(int64_t v) { FCustomVolumeSize = v < 65536 ? 65536 : v; }
    void Assign(const TSCSpanningOptions& source) { *this = source; }
    // The size limit of a volume, -1 for no limit.
    int64_t GetVolumeSize(const TSCVolumeNumberInfo& volume) const;

private:
    int64_t FCustomVolumeSize = 0;
};

class TSCVolumeNumberInfo {
public:
    TSCVolumeNumberKind VolumeKind() const { return FVolumeKind; }
    int32_t VolumeNumber() const { return FVolumeNumber; }
    void SetVolumeNumber(int32_t n) {
        FVolumeKind = vnkCustom;
        FVolumeNumber = n;
    }
    int32_t LastVolumeNumber() const { return FLastVolumeNumber; }
    void SetLastVolumeNumber(int32_t n) { FLastVolumeNumber = n; }
    // Goes by the number alone, so SetVolumeNumber(0) also makes this true although the kind is
    // then vnkCustom.
    bool FirstVolume() const { return FVolumeNumber == 0; }
    // Passing false changes nothing; the position is left only by setting another one.
    void SetFirstVolume(bool v) {
        if (v) {
            FVolumeNumber = 0;
            FVolumeKind = vnkFirst;
        }
    }
    // While the last number is unknown (-1) the kind decides; after that only the numbers count.
    // With a last number of 3, volume 3 is the last even when its kind is vnkCustom.
    bool LastVolume() const {
        return FLastVolumeNumber == -1 ? FVolumeKind == vnkLast : FVolumeNumber == FLastVolumeNumber;
    }
    // Copies the last number as known now. If that is still -1 and SetLastVolumeNumber(5) follows,
    // LastVolume turns false, since -1 is not 5.
    void SetLastVolume(bool v) {
        if (v) {
            FVolumeNumber = FLastVolumeNumber;
            FVolumeKind = vnkLast;
        }
    }
    void Init() {
        FVolumeKind = vnkUnknown;
        FVolumeNumber = -1;
        FLastVolumeNumber = -1;
    }
    bool IsEqualTo(const TSCVolumeNumberInfo& other) const;

private:
    TSCVolumeNumberKind FVolumeKind = vnkUnknown;
    int32_t FVolumeNumber = -1;
    int32_t FLastVolumeNumber = -1;
};

}  // namespace archive
