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

    int64_t CustomVolumeSize() const { return customVolumeSize_; }
    void SetCustomVolumeSize(int64_t v) { customVolumeSize_ = v < 65536 ? 65536 : v; }
    void Assign(const TSCSpanningOptions& source) { *this = source; }
    // The size limit of a volume, -1 for no limit.
    int64_t GetVolumeSize(const TSCVolumeNumberInfo& volume) const;

private:
    int64_t customVolumeSize_ = 0;
};

class TSCVolumeNumberInfo {
public:
    TSCVolumeNumberKind VolumeKind() const { return kind_; }
    int32_t VolumeNumber() const { return number_; }
    void SetVolumeNumber(int32_t n) {
        kind_ = vnkCustom;
        number_ = n;
    }
    int32_t LastVolumeNumber() const { return last_; }
    void SetLastVolumeNumber(int32_t n) { last_ = n; }
    bool FirstVolume() const { return number_ == 0; }
    void SetFirstVolume(bool v) {
        if (v) {
            number_ = 0;
            kind_ = vnkFirst;
        }
    }
    bool LastVolume() const { return last_ == -1 ? kind_ == vnkLast : number_ == last_; }
    void SetLastVolume(bool v) {
        if (v) {
            number_ = last_;
            kind_ = vnkLast;
        }
    }
    void Init() {
        kind_ = vnkUnknown;
        number_ = -1;
        last_ = -1;
    }
    bool IsEqualTo(const TSCVolumeNumberInfo& other) const;

private:
    TSCVolumeNumberKind kind_ = vnkUnknown;
    int32_t number_ = -1;
    int32_t last_ = -1;
};

}  // namespace archive
