/*
 * Holds the keys of one index page as fixed-size slots and converts them to and from the packed
 * bytes of the page body. A slot has the key, a 4-byte record number, a 4-byte lower key count and
 * two count bytes: leading bytes shared with the key before, and trailing zero bytes. Keys are
 * numbered from 1. UnpackKeys expands a body by the header's page type and key count, edits work
 * on the slots, and PackKeys writes them out by the stored counts. Those counts must therefore be
 * current before a compressed leaf is sized or packed; RecountCompression sets them all, and from
 * then on FCountsCurrent makes inserts, updates and deletes maintain them.
 */
#include "engine/core/tables/IndexPageData.h"

#include <algorithm>
#include <cstring>

namespace quarry {

namespace {

// Goes through memcpy because the number follows a key of any length and may sit at an unaligned
// address.
int32_t LoadInt(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreInt(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void TIndexPageData::Initialize(uint16_t keySize, bool keyUnique, uint8_t keyCompressionType, bool noKeyStatistics) {
    FHeader = TPageHeader{};
    FKeySize = keySize;
    FKeyUnique = keyUnique;
    FKeyCompressionType = keyCompressionType;
    FNoKeyStatistics = noKeyStatistics;
    FSlots.clear();
    FParameterData.clear();
    FCountsCurrent = false;
}

void TIndexPageData::SetPageType(uint8_t value) {
    // RecountKey skips pages that are not compressed leaves, so counts kept under the old type
    // cannot be relied on under the new one.
    if (FHeader.PageType != value) FCountsCurrent = false;
    FHeader.PageType = value;
}

void TIndexPageData::SetNumberOfKeys(uint16_t value) {
    FHeader.NumberOfKeys = value;
    // Growing adds zeroed slots at the end and shrinking drops the last ones; the keys that stay
    // keep their positions.
    FSlots.resize(size_t(value) * SlotSize(), 0);
    FCountsCurrent = false;
}

// On entry keyCounter is the number of keys that stay in front of the new one, from 0 to
// NumberOfKeys; on return it is the new key's own position. With 2 passed in, the new key becomes
// key 3 and the old key 3 becomes key 4. The rest of the slot is zero, so the record number has to
// be set afterwards. The key must not point into this page, whose slots move before it is copied.
void TIndexPageData::InsertKey(const uint8_t* key, uint16_t& keyCounter) {
    const size_t slot = SlotSize();
    FSlots.insert(FSlots.begin() + ptrdiff_t(keyCounter * slot), slot, 0);
    ++FHeader.NumberOfKeys;
    ++keyCounter;
    std::memcpy(GetKey(keyCounter), key, FKeySize);
    if (FCountsCurrent) {
        RecountKey(keyCounter);
        // The following key now has a new neighbour to share its prefix with. When the new key is
        // the last one, this position is out of range and RecountKey ignores it.
        RecountKey(uint16_t(keyCounter + 1));
    }
}

// Replaces the key bytes and leaves the record number and lower key count of the slot as they
// were. The position is not checked here and must be from 1 to NumberOfKeys.
void TIndexPageData::UpdateKey(const uint8_t* key, uint16_t keyCounter) {
    std::memcpy(GetKey(keyCounter), key, FKeySize);
    if (FCountsCurrent) {
        RecountKey(keyCounter);
        RecountKey(uint16_t(keyCounter + 1));
    }
}

void TIndexPageData::DeleteKey(uint16_t& keyCounter) {
    if (keyCounter == 0 || keyCounter > FHeader.NumberOfKeys) return;
    const size_t slot = SlotSize();
    auto first = FSlots.begin() + ptrdiff_t((keyCounter - 1) * slot);
    FSlots.erase(first, first + ptrdiff_t(slot));
    --FHeader.NumberOfKeys;
    if (FCountsCurrent) RecountKey(keyCounter);  // the key that followed the one removed
    const uint16_t keys = FHeader.NumberOfKeys;  // a copy: the header is packed
    // The position now names the key that followed the deleted one, or the last key if there was
    // none: deleting key 5 of 5 leaves 4, and deleting the only key leaves 0.
    keyCounter = std::min(keyCounter, keys);
}

int32_t TIndexPageData::GetRecordNumber(uint16_t k) const {
    if (FHeader.NumberOfKeys == 0 || k == 0 || k > FHeader.NumberOfKeys) return 0;
    return LoadInt(GetKey(k) + FKeySize);
}

void TIndexPageData::SetRecordNumber(uint16_t k, int32_t value) {
    if (FHeader.NumberOfKeys == 0 || k == 0 || k > FHeader.NumberOfKeys) return;
    StoreInt(GetKey(k) + FKeySize, value);
}

int32_t TIndexPageData::GetLowerKeyCount(uint16_t k) const {
    if (FHeader.NumberOfKeys == 0) return 0;
    // A leaf entry stands for itself, so it counts as 1 before k is even looked at.
    if (IsLeaf()) return 1;
    if (k == 0 || k > FHeader.NumberOfKeys) return 0;
    return LoadInt(GetKey(k) + FKeySize + 4);
}

void TIndexPageData::SetLowerKeyCount(uint16_t k, int32_t value) {
    // Leaves and pages without key statistics have no stored count, so a caller can use this, and
    // the increment and decrement below, on such pages without effect.
    if (!IsNode() || FNoKeyStatistics || FHeader.NumberOfKeys == 0 || k == 0 || k > FHeader.NumberOfKeys) return;
    StoreInt(GetKey(k) + FKeySize + 4, value);
}

void TIndexPageData::IncLowerKeyCount(uint16_t k) { SetLowerKeyCount(k, GetLowerKeyCount(k) + 1); }
void TIndexPageData::DecLowerKeyCount(uint16_t k) { SetLowerKeyCount(k, GetLowerKeyCount(k) - 1); }

int32_t TIndexPageData::TotalLowerKeyCount() const {
    if (IsLeaf()) return FHeader.NumberOfKeys;
    // One past the last key makes the sum below take in every entry of the node.
    return GetPageKeyCount(uint16_t(FHeader.NumberOfKeys + 1));
}

// Counts the keys that come before entry k. On a node with lower counts 10, 20 and 30, entry 3 has
// 10 + 20 = 30 keys before it; on a leaf the answer is simply k - 1.
int32_t TIndexPageData::GetPageKeyCount(uint16_t k) const {
    if (IsLeaf()) return k > 0 ? k - 1 : 0;
    int32_t sum = 0;
    for (uint16_t i = 1; i < k && i <= FHeader.NumberOfKeys; ++i) sum += GetLowerKeyCount(i);
    return sum;
}

// Counts uncompressed entries: key and record number, plus the lower key count on a node with
// statistics. With a 4088-byte buffer and 20-byte keys a leaf takes 4088 / 24 = 170 keys and such
// a node 4088 / 28 = 146.
uint16_t TIndexPageData::MaximumKeys(uint32_t bufferSize) const {
    uint32_t per = (IsNode() && !FNoKeyStatistics) ? FKeySize + 8u : FKeySize + 4u;
    return uint16_t(std::min<uint32_t>(bufferSize / per, 0xFFFF));
}

bool TIndexPageData::PageDataOverflowed(uint32_t bufferSize) const {
    // Compressed keys vary in length, so the test is on bytes; CompressedSize has to be up to date
    // when this is asked.
    if (IsCompressedLeaf()) return FHeader.CompressedSize > bufferSize;
    return FHeader.NumberOfKeys > MaximumKeys(bufferSize);
}

// Every insert into a compressed leaf recounts its keys, so both scans below
// go eight bytes at a time and finish byte by byte.
uint8_t TIndexPageData::SharedPrefix(const uint8_t* a, const uint8_t* b) const {
    // The cap keeps the result within the single byte that stores it, even for longer keys.
    const size_t limit = std::min<size_t>(FKeySize, 254);
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        // The differing byte is somewhere in this word, and the byte loop finds it. For 20-byte
        // keys sharing 13 bytes, the first word matches, the second does not, and the loop goes on
        // from 8 to 13.
        if (x != y) break;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return uint8_t(n);
}

uint8_t TIndexPageData::CalcDuplicateCount(uint16_t n) const {
    if (n <= 1) return 0;
    return SharedPrefix(GetKey(n), GetKey(uint16_t(n - 1)));
}

// Counts the zero bytes at the key's end that dup does not already cover, so that dup and trail
// never overlap. In a non-unique key the last 4 bytes are stored in full and the count starts just
// before them. With 20-byte non-unique keys, dup 6 and zeros in bytes 10 to 15, it starts at byte
// 15, may take up to 10 and returns 6.
uint8_t TIndexPageData::CalcTrailingCount(uint16_t n, uint8_t dup) const {
    const uint8_t* key = GetKey(n);
    const int k = FKeySize;
    int last, limit;
    if (FKeyUnique) {
        last = k - 1;
        limit = std::min(k - dup, 254);
    } else {
        // Fewer than 5 bytes left means nothing remains in front of the 4 kept bytes. PackKeys and
        // UnpackKeys test the same bound to choose their layout, so the three must change
        // together.
        if (k - dup < 5) return 0;
        last = k - 5;
        limit = std::min(k - dup - 4, 254);
    }
    int count = 0;
    for (; count + 8 <= limit && last - count - 7 >= 0; count += 8) {
        uint64_t word;
        std::memcpy(&word, key + last - count - 7, 8);
        if (word != 0) break;
    }
    while (count < limit && last - count >= 0 && key[last - count] == 0) ++count;
    return uint8_t(count);
}

void TIndexPageData::SetCounts(uint16_t k, uint8_t dup, uint8_t trail) {
    uint8_t* slot = GetKey(k);
    slot[FKeySize + 8] = dup;
    slot[FKeySize + 9] = trail;
}

// Gives the bytes PackKeys writes for a leaf key, from the stored counts: what is left of the key,
// 4 for the record number and 1 for each count byte. A 20-byte key under icFull with dup 6 and
// trail 6 takes 20 - 6 - 6 + 6 = 14.
size_t TIndexPageData::PackedKeySize(uint16_t k) const {
    const size_t key = FKeySize;
    switch (FKeyCompressionType) {
        case icDuplicateByte: return key - Dup(k) + 5;
        case icTrailingByte: return key - Trail(k) + 5;
        case icFull: return key - Dup(k) - Trail(k) + 6;
        default: return key + 4;
    }
}

// Adjusts the counts around key n, and the running size unless countsOnly is set, without going
// over the whole page. For an insert, call it once the key is in its slot; for a removal, call it
// while the key is still there, since that branch reads slot n and compares its two neighbours
// across it.
void TIndexPageData::UpdateKeyCompression(uint16_t n, bool inserted, bool countsOnly) {
    if (!IsCompressedLeaf()) {
        FHeader.CompressedSize = 0;
        return;
    }
    if (n == 0 || n > FHeader.NumberOfKeys) return;
    const bool hasNext = n < FHeader.NumberOfKeys;
    const uint8_t type = FKeyCompressionType;
    if (countsOnly) {
        // The counts alone, as below, without the running size nobody reads.
        if (inserted) {
            const uint8_t dup = type == icTrailingByte ? 0 : CalcDuplicateCount(n);
            SetCounts(n, dup, type == icDuplicateByte ? 0 : CalcTrailingCount(n, dup));
        }
        // A trailing count depends on the key's own bytes alone, so under icTrailingByte the next
        // key is unaffected.
        if (hasNext && type != icTrailingByte) {
            const uint16_t next = uint16_t(n + 1);
            const uint8_t nextDup = inserted ? CalcDuplicateCount(next)
                                    : n > 1  ? SharedPrefix(GetKey(next), GetKey(uint16_t(n - 1)))
                                             : 0;
            SetCounts(next, nextDup, type == icFull ? CalcTrailingCount(next, nextDup) : 0);
        }
        return;
    }
    int32_t size = FHeader.CompressedSize;
    if (inserted) {
        uint8_t dup = type == icTrailingByte ? 0 : CalcDuplicateCount(n);
        uint8_t trail = type == icDuplicateByte ? 0 : CalcTrailingCount(n, dup);
        SetCounts(n, dup, trail);
        size += int32_t(PackedKeySize(n));
        if (hasNext && type != icTrailingByte) {
            const uint16_t next = uint16_t(n + 1);
            // The next key's old size comes off before SetCounts overwrites the counts it is
            // worked out from.
            size -= int32_t(PackedKeySize(next));
            uint8_t nextDup = CalcDuplicateCount(next);
            uint8_t nextTrail = type == icFull ? CalcTrailingCount(next, nextDup) : 0;
            SetCounts(next, nextDup, nextTrail);
            size += int32_t(PackedKeySize(next));
        }
    } else {
        size -= int32_t(PackedKeySize(n));
        if (hasNext && type != icTrailingByte) {
            const uint16_t next = uint16_t(n + 1);
            size -= int32_t(PackedKeySize(next));
            // Once n is gone, the next key is preceded by n - 1, or becomes the first key and
            // shares nothing.
            uint8_t nextDup = n > 1 ? SharedPrefix(GetKey(next), GetKey(uint16_t(n - 1))) : 0;
            // The trailing count is redone too, because its limit depends on how much of the key
            // the new prefix leaves.
            uint8_t nextTrail = type == icFull ? CalcTrailingCount(next, nextDup) : 0;
            SetCounts(next, nextDup, nextTrail);
            size += int32_t(PackedKeySize(next));
        }
    }
    if (!countsOnly) FHeader.CompressedSize = uint16_t(std::clamp(size, 0, 0xFFFF));
}

void TIndexPageData::RecountKey(uint16_t k) {
    if (k == 0 || k > FHeader.NumberOfKeys || !IsCompressedLeaf()) return;
    const uint8_t type = FKeyCompressionType;
    const uint8_t dup = type == icTrailingByte ? 0 : CalcDuplicateCount(k);
    SetCounts(k, dup, type == icDuplicateByte ? 0 : CalcTrailingCount(k, dup));
}

void TIndexPageData::RecountCompression() {
    if (IsCompressedLeaf())
        for (uint16_t k = 1; k <= FHeader.NumberOfKeys; ++k) RecountKey(k);
    // Set on other page types as well, where there is nothing to maintain; a change of page type
    // clears it again.
    FCountsCurrent = true;
}

void TIndexPageData::CalculateCompressedSize() {
    if (!IsCompressedLeaf()) {
        FHeader.CompressedSize = 0;
        return;
    }
    // Runs after every insert into a compressed leaf: the sum of PackedKeySize
    // over the keys, with the choice of counts made once for the page.
    const uint16_t count = FHeader.NumberOfKeys;
    if (count == 0) {
        FHeader.CompressedSize = 0;
        return;
    }
    const size_t stride = SlotSize();
    const uint8_t* counts = FSlots.data() + FKeySize + 8;  // Dup, then Trail
    size_t size = 0, saved = 0;
    switch (FKeyCompressionType) {
        case icDuplicateByte:
            // Every key is first taken at full length and the saved bytes come off at the end.
            // Three 20-byte keys with dups 0, 12 and 15 give 3 * 25 - 27 = 48, the same as 25 + 13
            // + 10.
            size = count * (size_t(FKeySize) + 5);
            for (uint16_t k = 0; k < count; ++k) saved += counts[k * stride];
            break;
        case icTrailingByte:
            size = count * (size_t(FKeySize) + 5);
            for (uint16_t k = 0; k < count; ++k) saved += counts[k * stride + 1];
            break;
        case icFull:
            size = count * (size_t(FKeySize) + 6);
            for (uint16_t k = 0; k < count; ++k) saved += size_t(counts[k * stride]) + counts[k * stride + 1];
            break;
        default: size = count * (size_t(FKeySize) + 4); break;
    }
    size -= saved;
    // The header field has 16 bits; capping instead of wrapping keeps an oversized page from
    // looking small to PageDataOverflowed.
    FHeader.CompressedSize = uint16_t(std::min<size_t>(size, 0xFFFF));
}

// Writes the body and returns its length, never going past bufferSize. The layout has to match
// UnpackKeys piece by piece.
size_t TIndexPageData::PackKeys(uint8_t* body, size_t bufferSize) const {
    if (FHeader.PageType == ptParameters) {
        size_t n = std::min(bufferSize, FParameterData.size());
        if (n > 0) std::memcpy(body, FParameterData.data(), n);
        return n;
    }
    const size_t k = FKeySize;
    size_t at = 0;
    auto put = [&](const void* src, size_t n) {
        if (at + n > bufferSize) return false;
        std::memcpy(body + at, src, n);
        at += n;
        return true;
    };
    for (uint16_t i = 1; i <= FHeader.NumberOfKeys; ++i) {
        const uint8_t* key = GetKey(i);
        const uint8_t* number = key + k;
        bool ok = true;
        if (IsNode()) {
            ok = put(key, k + 4) && (FNoKeyStatistics || put(key + k + 4, 4));
        } else {
            // The counts are used as stored and not checked against the keys, so stale ones would
            // write a body that unpacks to different keys.
            const uint8_t dup = key[k + 8], trail = key[k + 9];
            switch (FKeyCompressionType) {
                case icNone: ok = put(key, k + 4); break;
                case icDuplicateByte: ok = put(&dup, 1) && put(key + dup, k - dup) && put(number, 4); break;
                case icTrailingByte:
                    // The zeros left out of a non-unique key lie in front of its last 4 bytes, so
                    // the key goes out in two pieces around them.
                    if (FKeyUnique) ok = put(&trail, 1) && put(key, k - trail) && put(number, 4);
                    else ok = put(&trail, 1) && put(key, k - trail - 4) && put(key + k - 4, 4) && put(number, 4);
                    break;
                default:
                    if (FKeyUnique || k - dup < 5)
                        ok = put(&dup, 1) && put(&trail, 1) && put(key + dup, k - dup - trail) && put(number, 4);
                    else
                        ok = put(&dup, 1) && put(&trail, 1) && put(key + dup, k - dup - trail - 4) &&
                             put(key + k - 4, 4) && put(number, 4);
                    break;
            }
        }
        if (!ok) break;  // an overflowing page is split before it is written
    }
    return at;
}

// The header's PageType and NumberOfKeys, and the key settings given to Initialize, must be in
// place first. The raiser must not return: the copies after each check depend on it having passed.
void TIndexPageData::UnpackKeys(const uint8_t* body, size_t bufferSize, const TCorruptRaiser& raiseCorrupt) {
    if (FHeader.PageType == ptParameters) {
        FParameterData.assign(body, body + bufferSize);
        return;
    }
    FCountsCurrent = false;  // the counts are the file's until recounted
    const size_t k = FKeySize;
    const uint16_t count = FHeader.NumberOfKeys;
    // Until every key is in, the page holds none: a refused body leaves an empty page.
    FHeader.NumberOfKeys = 0;
    FSlots.clear();
    if (count > 0 && k == 0) raiseCorrupt();
    // The fewest bytes a key can take bounds the count before anything is allocated.
    const size_t minimum = IsNode() ? k + (FNoKeyStatistics ? 4 : 8)
                           : FKeyCompressionType == icNone ? k + 4 : 5;
    // A 4088-byte body can hold at most 817 keys at the minimum of 5 bytes, so a larger count is
    // refused here instead of allocating slots for it.
    if (size_t(count) * minimum > bufferSize) raiseCorrupt();
    // The zero fill also restores the trailing zeros, which the compressed layouts below skip and
    // do not write.
    FSlots.assign(size_t(count) * SlotSize(), 0);
    if (IsNode() || FKeyCompressionType == icNone) {
        // Keys of one size, laid end to end: the bound above covers them all,
        // and the counts of such keys stay zero.
        for (uint16_t i = 1; i <= count; ++i) std::memcpy(GetKey(i), body + size_t(i - 1) * minimum, minimum);
        FHeader.NumberOfKeys = count;
        return;
    }
    size_t at = 0;
    auto take = [&](void* dst, size_t n) {
        // The position never passes bufferSize, so the subtraction cannot wrap.
        if (n > bufferSize - at) raiseCorrupt();
        std::memcpy(dst, body + at, n);
        at += n;
    };
    for (uint16_t i = 1; i <= count; ++i) {
        uint8_t* key = GetKey(i);
        uint8_t* number = key + k;
        uint8_t dup = 0, trail = 0;
        switch (FKeyCompressionType) {
            case icNone: take(key, k + 4); break;
            case icDuplicateByte:
                take(&dup, 1);
                // The first key has no key before it to copy a prefix from, so it is read in full
                // whatever its count byte says.
                if (i == 1) dup = 0;
                if (dup > k) raiseCorrupt();
                if (dup > 0) std::memcpy(key, GetKey(uint16_t(i - 1)), dup);
                take(key + dup, k - dup);
                take(number, 4);
                break;
            case icTrailingByte:
                take(&trail, 1);
                // These lengths are unsigned, so the counts are checked before the subtractions
                // below, which would otherwise wrap to huge sizes.
                if (trail > k || (!FKeyUnique && size_t(trail) + 4 > k)) raiseCorrupt();
                if (FKeyUnique) {
                    take(key, k - trail);
                } else {
                    take(key, k - trail - 4);
                    take(key + k - 4, 4);
                }
                take(number, 4);
                break;
            default:
                take(&dup, 1);
                take(&trail, 1);
                if (i == 1) dup = 0;
                if (dup > k || trail > k || size_t(dup) + trail > k) raiseCorrupt();
                // Keys are rebuilt in order, since each prefix comes from the already expanded key
                // before it.
                if (dup > 0) std::memcpy(key, GetKey(uint16_t(i - 1)), dup);
                if (FKeyUnique || k - dup < 5) {
                    take(key + dup, k - dup - trail);
                } else {
                    // Prefix, zeros and the 4 kept bytes must fit in the key together: with
                    // 20-byte keys, dup 10 and trail 7 pass the check above but are refused here,
                    // as 21 is over 20.
                    if (size_t(dup) + trail + 4 > k) raiseCorrupt();
                    take(key + dup, k - dup - trail - 4);
                    take(key + k - 4, 4);
                }
                take(number, 4);
                break;
        }
        SetCounts(i, dup, trail);
    }
    FHeader.NumberOfKeys = count;
    // The size follows from the counts just read; FCountsCurrent stays false, so later edits do
    // not maintain the counts until RecountCompression has run.
    if (IsCompressedLeaf()) CalculateCompressedSize();
}

}  // namespace quarry
