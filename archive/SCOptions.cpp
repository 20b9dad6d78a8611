/*
 * Works out the size limit of a volume from the spanning settings, and compares two volume
 * positions by role before number.
 */
#include "archive/SCOptions.h"

namespace archive {

int64_t TSCSpanningOptions::GetVolumeSize(const TSCVolumeNumberInfo& volume) const {
    // A first-volume size above 0 overrides VolumeSize, even vsAutoDetect.
    if (volume.FirstVolume() && FirstVolumeSize > 0) return FirstVolumeSize;
    switch (VolumeSize) {
        case vsAutoDetect: return -1;
        case vsCustom: return FCustomVolumeSize;
        case vs1_44MB: return 1457664;
        case vs100MB: return 104857600;
        case vs200MB: return 209715200;
        case vs250MB: return 262144000;
        case vs600MB: return 629145600;
        case vs650MB: return 681574400;
        case vs700MB: return 734003200;
        // 4700 * 1048576 does not fit in 32 bits.
        case vs4700MB: return 4928307200LL;
    }
    return -1;
}

bool TSCVolumeNumberInfo::IsEqualTo(const TSCVolumeNumberInfo& other) const {
    if (LastVolume()) return other.LastVolume();
    if (FirstVolume()) return other.FirstVolume();
    // A negative number gives no position, so the kinds decide.
    if (FVolumeNumber < 0) return FVolumeKind == other.FVolumeKind;
    return FVolumeNumber == other.FVolumeNumber;
}

}  // namespace archive
