// The read side of the index trees: pages, searches inside a page, the descent
// from the root (starting again when the table changed under the reader),
// seeks, logical record numbers, stepping along the leaves and range bounds.
// Every descent is bounded: at most 64 levels, a child never equal to a page
// above it, every page number inside the file.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/cursor/records/ReadBracket.h"

namespace quarry {

namespace {
// Moves a cursor through an index tree and keeps its place as its own copy of one leaf, a slot in
// it and a sequence number. Seeks and moves by number go down from the root, hand the leaf to
// TakePosition and give the page back; steps work on the copy and read a page when they cross to a
// neighbour leaf. A read that fails because the table changed sends the descent back to the root,
// and after 8 such attempts the loops using this limit raise corruption instead of trying without
// end.
constexpr int MaxRestarts = 8;
}

// Pages count from 1. Zero stands for "no page" in root and neighbour numbers, so callers must
// test for it before they come here, or an ordinary end of the chain is reported as corruption.
void TDataCursor::CheckPageNumber(int32_t pageNum) const {
    if (pageNum < 1 || pageNum > FDataTable->PhysicalPagesUsed()) RaiseCorrupt();
}

// On true the caller holds the page and owes a PutPage. On false page is null, nothing is held,
// and whatever was read on the way down is stale: start again from the root.
bool TDataCursor::GetPage(int32_t pageNum, TPage*& page, bool reader) {
    CheckPageNumber(pageNum);
    page = nullptr;
    const bool got = FDataTable->GetPage(reader ? static_cast<ICacheCursor*>(this) : nullptr, FIndexPos, pageNum, page);
    if (!got) {
        // A failed read may still have handed over a page, so it goes back here; callers that see
        // false do not release anything.
        if (page) FDataTable->PutPage(page);
        page = nullptr;
        return false;
    }
    // This relies on the order of the page type values, with ptRootLeaf the highest one accepted.
    // The page goes back before the raise because the caller would have no chance to do it.
    if (page->PageType() > ptRootLeaf) {
        FDataTable->PutPage(page);
        RaiseCorrupt();
    }
    return true;
}

void TDataCursor::PutPage(TPage* page) {
    if (page) FDataTable->PutPage(page);
}

int32_t TDataCursor::GetRootPageNumber() const { return FDataTable->GetRootPageNumber(FIndexPos); }
void TDataCursor::SetRootPageNumber(int32_t value) { FDataTable->SetRootPageNumber(FIndexPos, value); }

// False has two meanings, told apart by restart: set, the read failed and the descent must be
// tried again; clear, the root number is 0 and the index is empty.
bool TDataCursor::GetRootPage(TPage*& page, bool& restart) {
    restart = false;
    page = nullptr;
    const int32_t root = GetRootPageNumber();
    if (root == 0) return false;
    if (!GetPage(root, page, true)) {
        restart = true;
        return false;
    }
    // An empty index has no root page at all, so a root that exists but holds no key is damage
    // rather than emptiness.
    if ((page->PageType() != ptRoot && page->PageType() != ptRootLeaf) || page->NumberOfKeys() == 0) {
        PutPage(page);
        RaiseCorrupt();
    }
    return true;
}

// The pointer leads into the cursor's own page copy and its bytes change with the next
// TakePosition. Copy the key out before a seek or a step that may change leaf. Null means the
// cursor stands on no key.
const uint8_t* TDataCursor::GetCurrentKey() const {
    if (!FCurrentPage || FCurrentPageNumber == 0 || FCurKeyCounter == 0 ||
        FCurKeyCounter > FCurrentPage->NumberOfKeys())
        return nullptr;
    return FCurrentPage->Keys().GetKey(FCurKeyCounter);
}

// The last slot whose key is not above key (0 when every key is above it);
// equal tells whether that slot's key equals key over length.
uint16_t TDataCursor::SearchPage(const TPage& page, const uint8_t* key, uint16_t length, bool& equal) const {
    equal = false;
    // Keys that compare as bytes are compared here, without a call per key.
    const bool bytes = KeysCompareAsBytes();
    // With keys 10, 20, 30 and a search for 25: slot 2 is below, so found becomes 2 and low 3;
    // slot 3 is above, so high becomes 2 and the loop ends with 2. A search for 5 ends with 0, and
    // so does a page without keys.
    int low = 1, high = page.NumberOfKeys(), found = 0;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const uint8_t* at = page.Keys().GetKey(uint16_t(mid));
        // With a length shorter than the key several slots can match, and the one returned is
        // whichever the halving meets first, not the first of them. A length of 0 matches at the
        // middle slot.
        const int r = bytes ? (length == 0 ? 0 : std::memcmp(at, key, length)) : CompareKeys(at, key, length);
        if (r == 0) {
            equal = true;
            return uint16_t(mid);
        }
        if (r < 0) {
            found = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return uint16_t(found);
}

// One step of a reader's descent: gives the parent page back and reads the
// child. A descent deeper than the tree can be, a child already on the path,
// or a child that is empty or a root is corruption; false when the cache was
// dropped and the descent must start again from the root.
bool TDataCursor::ReadChildPage(TPage*& page, int32_t child, int32_t* path, int& level) {
    // The parent goes back before the child is read, so a descent holds one page at a time. The
    // child number was read from the parent before this call, while the page was still held.
    PutPage(page);
    // The level is checked before path is written: path has MaxIndexLevels + 1 entries, entry 0 is
    // not used, and the root is entry 1.
    if (++level > MaxIndexLevels) RaiseCorrupt();
    for (int l = 1; l < level; ++l)
        if (path[l] == child) RaiseCorrupt();
    path[level] = child;
    if (!GetPage(child, page, true)) return false;
    if (page->NumberOfKeys() == 0 || page->PageType() == ptRoot || page->PageType() == ptRootLeaf) {
        PutPage(page);
        RaiseCorrupt();
    }
    return true;
}

// Both end flags set together mean that there is no record to stand on. Page number 0 makes
// GetCurrentKey return null and both steps return false.
void TDataCursor::ClearPosition() {
    FInCrack = false;
    FSequenceNumber = 0;
    FBOF = FEOF = true;
    FCurrentPageNumber = 0;
    FCurKeyCounter = 0;
    if (FCurrentPage) FCurrentPage->Keys().SetNumberOfKeys(0);
}

// The leaf must still be held when this is called. Its contents are copied, so the caller can give
// the page back straight afterwards and steps inside the leaf need no page read.
void TDataCursor::TakePosition(TPage* leaf, uint16_t slot, int32_t sequence) {
    FCurrentPage->Copy(*leaf);
    FCurrentPageNumber = leaf->Number();
    FCurKeyCounter = slot;
    FSequenceNumber = sequence;
    FBOF = FEOF = false;
    FInCrack = false;
}



namespace {
// Result of Descend. Leaf is a held page that the receiver must give back, and Before + Slot is
// the number of index keys not above the search key.
struct TDescent {
    TPage* Leaf = nullptr;
    uint16_t Slot = 0;  // last slot not above the key; 0 before the first
    int32_t Before = 0; // keys of the index before the leaf
    bool Equal = false;
};
}  // namespace

bool TDataCursor::FindKeyInIndex(const uint8_t* key) {
    int32_t recordNumber = 0;
    return DescendToKey(key, recordNumber);
}

// Looks a key up over its full length without moving the cursor. The record number stays 0 unless
// the key is present. The trace, when asked for, gets the page and slot of each level, with the
// root at level 1.
bool TDataCursor::DescendToKey(const uint8_t* key, int32_t& recordNumber, TKeyDescent* trace) {
    recordNumber = 0;
    // Valid is set again once the leaf has been searched, so a trace left half filled by a restart
    // or an early return is not mistaken for a whole path.
    if (trace) trace->Valid = false;
    TReadBracket scope(*this, FInRead);
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TPage* page = nullptr;
        bool restart = false;
        if (!GetRootPage(page, restart)) {
            if (restart) continue;
            return false;
        }
        int32_t path[MaxIndexLevels + 1];
        int level = 1;
        path[1] = page->Number();
        while (page->Keys().IsNode() ? true : false) {
            bool equal = false;
            const uint16_t pos = SearchPage(*page, key, FKeySize, equal);
            // The key lies below the first key of the node, so it is taken as absent without going
            // further. Descend differs here: it goes on into the first child, because a seek needs
            // a neighbouring key.
            if (pos == 0) {
                PutPage(page);
                return false;
            }
            if (trace) trace->Slots[size_t(level)] = pos;
            if (!ReadChildPage(page, page->Keys().GetRecordNumber(pos), path, level)) {
                restart = true;
                break;
            }
        }
        if (restart) continue;
        bool equal = false;
        const uint16_t slot = SearchPage(*page, key, FKeySize, equal);
        if (equal) recordNumber = page->Keys().GetRecordNumber(slot);
        if (trace) {
            // The leaf slot is recorded even when the key was not found; it is then the last slot
            // below the key, or 0 when the key would come first in the leaf.
            trace->Slots[size_t(level)] = slot;
            for (int l = 1; l <= level; ++l) trace->Pages[size_t(l)] = path[l];
            trace->Levels = level;
            trace->IndexPos = FIndexPos;
            trace->Valid = true;
        }
        PutPage(page);
        return equal;
    }
    RaiseCorrupt();
}

// The shared descent of the seeks: to the leaf of the last key not above key.
// false when the index is empty.
static bool Descend(TDataCursor& cursor, const uint8_t* key, uint16_t length, TDescent& out,
                    const std::function<bool(int32_t, TPage*&)>& get, const std::function<void(TPage*)>& put,
                    const std::function<uint16_t(const TPage&, const uint8_t*, uint16_t, bool&)>& search,
                    const std::function<void()>& corrupt, int32_t root, bool& restart) {
    restart = false;
    if (root == 0) return false;
    TPage* page = nullptr;
    if (!get(root, page)) {
        restart = true;
        return false;
    }
    if ((page->PageType() != ptRoot && page->PageType() != ptRootLeaf) || page->NumberOfKeys() == 0) {
        put(page);
        corrupt();
    }
    int32_t path[MaxIndexLevels + 1];
    int level = 1;
    path[1] = root;
    int32_t before = 0;
    while (page->Keys().IsNode()) {
        bool equal = false;
        uint16_t pos = search(*page, key, length, equal);
        // A key below the whole node still has to reach a leaf, so the first child is taken. The
        // leaf search then gives slot 0, meaning "before the first key".
        if (pos == 0) pos = 1;
        // Adds the keys that lie before the chosen child, level by level. If the levels add 40 and
        // then 6, and the leaf slot is 3, the key has sequence number 49.
        before += page->Keys().GetPageKeyCount(pos);
        const int32_t child = page->Keys().GetRecordNumber(pos);
        put(page);
        if (++level > MaxIndexLevels) corrupt();
        for (int l = 1; l < level; ++l)
            if (path[l] == child) corrupt();
        path[level] = child;
        if (!get(child, page)) {
            restart = true;
            return false;
        }
        if (page->NumberOfKeys() == 0 || page->PageType() == ptRoot || page->PageType() == ptRootLeaf) {
            put(page);
            corrupt();
        }
    }
    (void)cursor;
    bool equal = false;
    out.Slot = search(*page, key, length, equal);
    out.Equal = equal;
    // The leaf stays held on this path; on the other returns nothing is held.
    out.Leaf = page;
    out.Before = before;
    return true;
}

namespace {
struct TSeekResult {
    bool Found = false;
    bool Any = false;   // a key not below the key exists
    bool Empty = true;  // the index has no key
};
}  // namespace

// Returns true just for an exact match. Without one, a soft seek moves to the next key above,
// while a hard seek inside the bounds leaves the page, slot and end flags as they were.
bool TDataCursor::SeekKey(const uint8_t* key, bool isSoftSeek, bool keepCrack) {
    TReadBracket scope(*this, FInRead);
    // Read before anything moves, because TakePosition and ClearPosition overwrite both flags and
    // the keepCrack step below needs the old ones.
    const bool wasBof = FBOF, wasEof = FEOF;
    FInCrack = false;
    if (RecordCount() == 0 && !FRangeInEffect && TotalRecordCount() == 0) {
        ClearPosition();
        return false;
    }
    if (FRangeInEffect) {
        // Zero at either end is how RefreshRange marks a range that holds no key.
        if (FBeginSequenceNumber == 0 || FEndSequenceNumber == 0) {
            ClearPosition();
            return false;
        }
        // A key outside the range is not searched for in the tree: the cursor goes to the nearer
        // end of the range, for a hard seek too, and the answer is false.
        if (CompareKeys(key, FBeginBuffer.data(), FKeySize) < 0) {
            MoveToFirst();
            return false;
        }
        if (CompareKeys(key, FEndBuffer.data(), FKeySize) > 0) {
            MoveToLast();
            FEOF = isSoftSeek;
            return false;
        }
    }
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TDescent d;
        bool restart = false;
        const bool any = Descend(
            *this, key, FKeySize, d, [this](int32_t n, TPage*& p) { return GetPage(n, p, true); },
            [this](TPage* p) { PutPage(p); },
            [this](const TPage& p, const uint8_t* k, uint16_t l, bool& e) { return SearchPage(p, k, l, e); },
            [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart);
        if (restart) continue;
        if (!any) {
            ClearPosition();
            return false;
        }
        TPage* leaf = d.Leaf;
        if (d.Equal) {
            TakePosition(leaf, d.Slot, d.Before + d.Slot);
            PutPage(leaf);
            return true;
        }
        if (!isSoftSeek) {
            PutPage(leaf);
            return false;
        }
        // The first key above the search key: the next slot, else the first
        // of the right neighbour, else the last key with EOF set.
        if (d.Slot < leaf->NumberOfKeys()) {
            // This also serves slot 0, where the key lies below the whole leaf: the cursor then
            // takes slot 1.
            TakePosition(leaf, uint16_t(d.Slot + 1), d.Before + d.Slot + 1);
            PutPage(leaf);
        } else {
            // StepNext starts from the cursor's position, so the last key of this leaf is taken
            // first. If there is no right neighbour the cursor stays on that key with EOF set.
            TakePosition(leaf, d.Slot, d.Before + d.Slot);
            PutPage(leaf);
            if (!StepNext()) FEOF = true;
        }
        // The search key can lie inside the range while the next key lies past its end. With keys
        // 10, 20, 40 and a range from 10 to 30, a soft seek for 25 lands on 40 and is brought back
        // to 20 with EOF set.
        if (FRangeInEffect && FSequenceNumber > FEndSequenceNumber) {
            MoveToLast();
            FEOF = true;
        }
        if (keepCrack) {
            if (wasBof) {
                if (StepPrior()) StepNext();
            } else if (wasEof) {
                if (StepNext()) StepPrior();
            } else if (!FBOF && !FEOF) {
                // The key is gone: the cursor is between its neighbours.
                FInCrack = true;
            }
        }
        return false;
    }
    RaiseCorrupt();
}

// Moves to a key that agrees with the given one over the compared length and returns true;
// otherwise puts the old position back and returns false.
bool TDataCursor::FindExactKey(const uint8_t* key) {
    TReadBracket scope(*this, FInRead);
    // In an index that is not unique the last four bytes of the key are left out of the
    // comparison: with a key size of 12, the first 8 bytes decide.
    const uint16_t length = FKeyUnique ? FKeySize : uint16_t(FKeySize - 4);
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TDescent d;
        bool restart = false;
        // Soft over the shortened length: the first key with that prefix.
        std::vector<uint8_t> low(MaxKeyBufferSize, 0);
        // The bytes after the copied part stay zero, so where keys compare as bytes the search
        // value sorts no higher than a key with the same prefix, and the first such key is the
        // match or the next one.
        std::memcpy(low.data(), key, length);
        const bool any = Descend(
            *this, low.data(), FKeySize, d, [this](int32_t n, TPage*& p) { return GetPage(n, p, true); },
            [this](TPage* p) { PutPage(p); },
            [this](const TPage& p, const uint8_t* k, uint16_t l, bool& e) { return SearchPage(p, k, l, e); },
            [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart);
        if (restart) continue;
        if (!any) return false;
        TPage* leaf = d.Leaf;
        const int32_t savedPage = FCurrentPageNumber;
        const uint16_t savedSlot = FCurKeyCounter;
        const int32_t savedSeq = FSequenceNumber;
        const bool savedBof = FBOF, savedEof = FEOF;
        // The whole page is saved, not just its number, since TakePosition and StepNext overwrite
        // the cursor's copy and the old leaf might not be readable again unchanged.
        std::unique_ptr<TPage> saved = FDataTable->CreatePage(FIndexPos);
        saved->Copy(*FCurrentPage);
        bool positioned = true;
        if (d.Equal) {
            TakePosition(leaf, d.Slot, d.Before + d.Slot);
        } else if (d.Slot < leaf->NumberOfKeys()) {
            TakePosition(leaf, uint16_t(d.Slot + 1), d.Before + d.Slot + 1);
        } else {
            TakePosition(leaf, d.Slot, d.Before + d.Slot);
            positioned = StepNext();
        }
        PutPage(leaf);
        // The key reached is just the first one not below the padded value, so its prefix still
        // has to be compared. The test of positioned comes first because a failed step leaves the
        // cursor on a key below the search value.
        if (positioned && CompareKeys(GetCurrentKey(), key, length) == 0) {
            FSequenceNumber = savedSeq;
            return true;
        }
        FCurrentPage->Copy(*saved);
        FCurrentPageNumber = savedPage;
        FCurKeyCounter = savedSlot;
        FSequenceNumber = savedSeq;
        FBOF = savedBof;
        FEOF = savedEof;
        return false;
    }
    RaiseCorrupt();
}

// Returns false at the end of the chain without moving or setting FEOF; the caller decides what
// the end means. The limits of a range are not looked at here either.
bool TDataCursor::StepNext() {
    if (FCurrentPageNumber == 0) return false;
    if (FCurKeyCounter < FCurrentPage->NumberOfKeys()) {
        ++FCurKeyCounter;
        ++FSequenceNumber;
        return true;
    }
    const int32_t right = FCurrentPage->RightNumber();
    if (right == 0) return false;
    // A chain that runs on past the last key loops: corruption, not a walk
    // without end (the full-text index holds many keys per record).
    if (right == FCurrentPageNumber || (FIndexPos != FullTextIndexPos && FSequenceNumber >= TotalRecordCount()))
        RaiseCorrupt();
    TPage* page = nullptr;
    if (!GetPage(right, page, true)) {
        // The table changed: find the current key again, then step.
        std::vector<uint8_t> key(GetCurrentKey(), GetCurrentKey() + FKeySize);
        // The key was copied out first because the seek replaces the page it lies in. A soft seek
        // finds a place even when the key itself has gone.
        SeekKey(key.data(), true, false);
        return StepNext();
    }
    // The neighbour must point back to the leaf just left. A one-sided link would make a forward
    // and a backward walk visit different keys.
    if (page->NumberOfKeys() == 0 || !page->Keys().IsLeaf() || page->LeftNumber() != FCurrentPageNumber) {
        PutPage(page);
        RaiseCorrupt();
    }
    const int32_t seq = FSequenceNumber + 1;
    TakePosition(page, 1, seq);
    PutPage(page);
    return true;
}

// Mirror of StepNext: at the first key of the index it returns false and leaves the position and
// FBOF alone.
bool TDataCursor::StepPrior() {
    if (FCurrentPageNumber == 0) return false;
    if (FCurKeyCounter > 1) {
        --FCurKeyCounter;
        --FSequenceNumber;
        return true;
    }
    const int32_t left = FCurrentPage->LeftNumber();
    if (left == 0) return false;
    // Outside the full-text index, a cursor at sequence number 1 cannot have a left neighbour, so
    // a link found there is damage and could lead round in a loop.
    if (left == FCurrentPageNumber || (FIndexPos != FullTextIndexPos && FSequenceNumber <= 1)) RaiseCorrupt();
    TPage* page = nullptr;
    if (!GetPage(left, page, true)) {
        std::vector<uint8_t> key(GetCurrentKey(), GetCurrentKey() + FKeySize);
        SeekKey(key.data(), true, false);
        return StepPrior();
    }
    if (page->NumberOfKeys() == 0 || !page->Keys().IsLeaf() || page->RightNumber() != FCurrentPageNumber) {
        PutPage(page);
        RaiseCorrupt();
    }
    const int32_t seq = FSequenceNumber - 1;
    // Coming from the right, the step enters the left leaf at its last slot.
    TakePosition(page, page->NumberOfKeys(), seq);
    PutPage(page);
    return true;
}

namespace {
// How a descent picks its child: by the lower key counts of the node keys (the
// key with logical number n), or, for an index that keeps no counts (the
// full-text index among them), along the left or the right edge of the tree.
enum class TDescend { ByCount, First, Last };
}  // namespace

// Positions on the key with logical number n of the whole index (1-based), or
// on the first or last key of the index.
static bool GoToNumber(TDataCursor& cursor, int32_t n, const std::function<bool(int32_t, TPage*&)>& get,
                       const std::function<void(TPage*)>& put, const std::function<void()>& corrupt, int32_t root,
                       bool& restart, TPage*& leafOut, uint16_t& slotOut, TDescend how = TDescend::ByCount) {
    restart = false;
    // Returns false with restart clear, so the caller treats it as "no such key" and does not try
    // again.
    if (root == 0 || n < 1) return false;
    TPage* page = nullptr;
    if (!get(root, page)) {
        restart = true;
        return false;
    }
    int32_t path[MaxIndexLevels + 1];
    int level = 1;
    path[1] = root;
    int64_t running = 0;  // in 64 bits: damaged lower-key counts can pass any 32-bit sum
    while (page->Keys().IsNode()) {
        const uint16_t keys = page->NumberOfKeys();
        if (keys == 0) {
            put(page);
            corrupt();
        }
        uint16_t pos = how == TDescend::Last ? keys : 1;
        // Skips children whose keys all come before number n. With counts 10, 12, 9 and n = 15,
        // the first child is passed (10 < 15), the second is not (22 is not below 15), and the
        // leaf slot is 15 - 10 = 5. The last child is taken without a test of its count.
        while (how == TDescend::ByCount && pos < keys && running + page->Keys().GetLowerKeyCount(pos) < n) {
            running += page->Keys().GetLowerKeyCount(pos);
            ++pos;
        }
        const int32_t child = page->Keys().GetRecordNumber(pos);
        put(page);
        if (++level > MaxIndexLevels) corrupt();
        for (int l = 1; l < level; ++l)
            if (path[l] == child) corrupt();
        path[level] = child;
        if (!get(child, page)) {
            restart = true;
            return false;
        }
        if (page->NumberOfKeys() == 0) {
            put(page);
            corrupt();
        }
    }
    (void)cursor;
    const int64_t slot = how == TDescend::First ? 1 : how == TDescend::Last ? page->NumberOfKeys() : n - running;
    // A number past the last key, or counts that do not fit the leaf, ends up here. The comparison
    // is made in 64 bits, before the slot is narrowed to 16.
    if (slot < 1 || slot > page->NumberOfKeys()) {
        put(page);
        return false;
    }
    leafOut = page;
    slotOut = uint16_t(slot);
    return true;
}

// Takes a number of the whole index, not one counted from the start of the range. Numbers outside
// the bounds go to the nearer end with its flag set.
void TDataCursor::GoToSequenceNumber(int32_t n) {
    TReadBracket scope(*this, FInRead);
    if (FIndexPos == PhysicalIndexPos) return;
    if (FBeginSequenceNumber == 0 || n < FBeginSequenceNumber) {
        // MoveToFirst calls back into this method when a range is in effect, but with n equal to
        // the lower bound, which does not come through this branch again.
        MoveToFirst();
        FBOF = true;
        return;
    }
    if (n > FEndSequenceNumber) {
        MoveToLast();
        FEOF = true;
        return;
    }
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TPage* leaf = nullptr;
        uint16_t slot = 0;
        bool restart = false;
        bool got = GoToNumber(
            *this, n, [this](int32_t p, TPage*& page) { return GetPage(p, page, true); },
            [this](TPage* p) { PutPage(p); }, [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart, leaf, slot,
            FNoKeyStatistics ? TDescend::First : TDescend::ByCount);
        // Without lower key counts the nth key is found along the leaf chain,
        // which visits each page at most once.
        int32_t before = 0;
        // With leaves of 5, 4 and 6 keys and n = 8, the first leaf is passed (8 > 5) and before
        // becomes 5; the remaining 3 fits the second leaf, so the slot is 3. Number and right link
        // are read before the page goes back.
        for (int32_t pages = 0; got && FNoKeyStatistics && n - before > leaf->NumberOfKeys(); ++pages) {
            before += leaf->NumberOfKeys();
            const int32_t at = leaf->Number();
            const int32_t right = leaf->RightNumber();
            PutPage(leaf);
            leaf = nullptr;
            if (right == 0) {
                got = false;
                break;
            }
            if (right == at || pages >= FDataTable->PhysicalPagesUsed()) RaiseCorrupt();
            if (!GetPage(right, leaf, true)) {
                restart = true;
                break;
            }
            if (leaf->NumberOfKeys() == 0 || !leaf->Keys().IsLeaf() || leaf->LeftNumber() != at) {
                PutPage(leaf);
                RaiseCorrupt();
            }
        }
        if (got && FNoKeyStatistics) slot = uint16_t(n - before);
        // Tested before got, which can still be true when a read along the chain failed and leaf
        // is null.
        if (restart) continue;
        if (!got) {
            FEOF = true;
            return;
        }
        TakePosition(leaf, slot, n);
        PutPage(leaf);
        return;
    }
    RaiseCorrupt();
}

bool TDataCursor::MoveToFirst() {
    TReadBracket scope(*this, FInRead);
    // Either bound at 0 means nothing to stand on, and so does a missing root.
    if (FBeginSequenceNumber == 0 || FEndSequenceNumber == 0 || GetRootPageNumber() == 0) {
        ClearPosition();
        return false;
    }
    if (FRangeInEffect) {
        const int32_t begin = FBeginSequenceNumber;
        GoToSequenceNumber(begin);
        FBOF = FEOF = false;
        return FCurrentPageNumber != 0;
    }
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TPage* leaf = nullptr;
        uint16_t slot = 0;
        bool restart = false;
        const bool got = GoToNumber(
            *this, 1, [this](int32_t p, TPage*& page) { return GetPage(p, page, true); },
            [this](TPage* p) { PutPage(p); }, [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart, leaf, slot,
            FNoKeyStatistics ? TDescend::First : TDescend::ByCount);
        if (restart) continue;
        if (!got) {
            ClearPosition();
            return false;
        }
        TakePosition(leaf, slot, 1);
        PutPage(leaf);
        return true;
    }
    RaiseCorrupt();
}

bool TDataCursor::MoveToLast() {
    TReadBracket scope(*this, FInRead);
    if (FBeginSequenceNumber == 0 || FEndSequenceNumber == 0 || GetRootPageNumber() == 0) {
        ClearPosition();
        return false;
    }
    // For an index without key counts this value just has to be at least 1 for the descent to
    // start; the descent follows the right edge and the real number is worked out below.
    const int32_t end = FRangeInEffect ? FEndSequenceNumber : TotalRecordCount();
    if (FRangeInEffect && FNoKeyStatistics) {
        // The range's last key by its number, along the leaf chain.
        GoToSequenceNumber(end);
        FBOF = FEOF = false;
        return FCurrentPageNumber != 0;
    }
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        TPage* leaf = nullptr;
        uint16_t slot = 0;
        bool restart = false;
        const bool got = GoToNumber(
            *this, end, [this](int32_t p, TPage*& page) { return GetPage(p, page, true); },
            [this](TPage* p) { PutPage(p); }, [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart, leaf, slot,
            FNoKeyStatistics ? TDescend::Last : TDescend::ByCount);
        if (restart) continue;
        if (!got) {
            ClearPosition();
            return false;
        }
        TakePosition(leaf, slot, end);
        PutPage(leaf);
        // An index without key counts (the full-text index holds a key per
        // word, not per record) numbers its last key by the keys of its leaf
        // chain; each page is visited at most once.
        if (FNoKeyStatistics) {
            // Counts leftwards from the last leaf. With leaves of 5, 4 and 6 keys the sum goes 6,
            // 10, 15, and 15 becomes the sequence number.
            int32_t keys = FCurrentPage->NumberOfKeys();
            int32_t at = FCurrentPageNumber;
            int32_t left = FCurrentPage->LeftNumber();
            for (int32_t pages = 0; left != 0; ++pages) {
                if (left == at || pages >= FDataTable->PhysicalPagesUsed()) RaiseCorrupt();
                TPage* page = nullptr;
                if (!GetPage(left, page, true)) {
                    restart = true;
                    break;
                }
                // What is needed from the page is read before PutPage, and the link is judged
                // afterwards, so a raise leaves no page held.
                const bool linked = page->RightNumber() == at && page->Keys().IsLeaf();
                const int32_t count = page->NumberOfKeys();
                const int32_t next = page->LeftNumber();
                PutPage(page);
                if (!linked) RaiseCorrupt();
                keys += count;
                at = left;
                left = next;
            }
            // A failed read makes the partial sum worthless, so the last leaf is looked up again
            // and the count starts afresh.
            if (restart) continue;
            FSequenceNumber = keys;
        }
        return true;
    }
    RaiseCorrupt();
}

// The key must have at least FKeySize bytes. Storing it changes neither FRangeInEffect nor the
// sequence bounds; RefreshRange has to run before the moves follow the new key. The same holds for
// SetEndKey.
void TDataCursor::SetBeginKey(const uint8_t* key) {
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::memcpy(FBeginBuffer.data(), key, FKeySize);
}

void TDataCursor::SetEndKey(const uint8_t* key) {
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
    std::memcpy(FEndBuffer.data(), key, FKeySize);
}

// Without a table the upper bound is 0, which the moves read as empty although the lower bound is
// 1.
void TDataCursor::ClearRange() {
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FDataTable ? FDataTable->RecordCount() : 0;
    FRangeInEffect = false;
}

// Turns the two range keys into the first and last sequence number inside the range, both
// inclusive. An empty range is stored as 0 and 0.
void TDataCursor::RefreshRange() {
    if (FIndexPos == PhysicalIndexPos || !FRangeInEffect) {
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = FDataTable->RecordCount();
        if (FEndSequenceNumber == 0) FBeginSequenceNumber = 0;
        return;
    }
    if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
        FBeginSequenceNumber = FEndSequenceNumber = 0;
        return;
    }
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        bool restart = false;
        // With keys 10, 20, 30, 40 and a range from 15 to 35, one key is not above 15, so the
        // range begins at 1 + 1 = 2; three are not above 35, so it ends at 3. A lower key of 20 is
        // itself in the index and gives 2 without the added one.
        int32_t bounds[2] = {0, 0};
        // Both bounds must come from the same attempt. If the second descent has to restart, the
        // first bound is dropped as well, since it may count keys of the table as it was before.
        for (int which = 0; which < 2 && !restart; ++which) {
            const uint8_t* key = which == 0 ? FBeginBuffer.data() : FEndBuffer.data();
            TDescent d;
            const bool any = Descend(
                *this, key, FKeySize, d, [this](int32_t n, TPage*& p) { return GetPage(n, p, true); },
                [this](TPage* p) { PutPage(p); },
                [this](const TPage& p, const uint8_t* k, uint16_t l, bool& e) { return SearchPage(p, k, l, e); },
                [this] { RaiseCorrupt(); }, GetRootPageNumber(), restart);
            if (restart) break;
            if (!any) {
                FBeginSequenceNumber = FEndSequenceNumber = 0;
                return;
            }
            // d.Before + d.Slot keys are not above the key.
            const int32_t notAbove = d.Before + d.Slot;
            PutPage(d.Leaf);
            if (which == 0)
                bounds[0] = d.Equal ? notAbove : notAbove + 1;
            else
                bounds[1] = notAbove;
        }
        if (restart) continue;
        const int32_t total = FDataTable->RecordCount();
        // A range that falls between two keys gives crossed bounds: from 22 to 28 in the keys 10,
        // 20, 30, 40 begins at 3 and ends at 2, and so is empty.
        if (bounds[0] > total || bounds[1] < 1 || bounds[0] > bounds[1]) {
            FBeginSequenceNumber = FEndSequenceNumber = 0;
        } else {
            FBeginSequenceNumber = bounds[0];
            FEndSequenceNumber = bounds[1];
        }
        return;
    }
    RaiseCorrupt();
}

// Finds the current key again from the root after its page or number may have changed. If the key
// has gone, the soft seek takes the next one above and can mark the cursor as standing between
// neighbours.
void TDataCursor::RepositionCurrentRecord() {
    if (FIndexPos == PhysicalIndexPos) {
        FSequenceNumber = 0;
        return;
    }
    const uint8_t* current = GetCurrentKey();
    if (!current) {
        MoveToFirst();
        return;
    }
    // A copy is needed because current points into the page that SeekKey is about to overwrite.
    std::vector<uint8_t> key(current, current + FKeySize);
    SeekKey(key.data(), true, true);
}

// Leaves the cursor on the first key but with FBOF set. An empty view ends with both flags set.
void TDataCursor::SetToBegin() {
    if (FRemote) return FRemote->SetToBegin();
    if (!FIsOpen) return;
    TReadBracket scope(*this, FInRead);
    if (FIndexPos == PhysicalIndexPos) {
        FBOF = true;
        FEOF = RecordCount() == 0;
        return;
    }
    if (!MoveToFirst()) {
        ClearPosition();
        return;
    }
    // Set after MoveToFirst, because taking the position clears both flags.
    FBOF = true;
    FEOF = false;
}

// Mirror of SetToBegin: the cursor holds the last key with FEOF set, or no key and both flags when
// there is nothing to stand on.
void TDataCursor::SetToEnd() {
    if (FRemote) return FRemote->SetToEnd();
    if (!FIsOpen) return;
    TReadBracket scope(*this, FInRead);
    if (FIndexPos == PhysicalIndexPos) {
        FEOF = true;
        FBOF = RecordCount() == 0;
        return;
    }
    if (!MoveToLast()) {
        ClearPosition();
        return;
    }
    FEOF = true;
    FBOF = false;
}

bool TDataCursor::SetToRecordNumber(int32_t value) {
    if (FRemote) return FRemote->SetToRecordNumber(value);
    if (!FIsOpen) return false;
    TReadBracket scope(*this, FInRead);
    if (!FFiltersInEffect) {
        // The value counts from the start of the range: with a lower bound of 5, record 3 has
        // sequence number 5 + 3 - 1 = 7.
        GoToSequenceNumber(FBeginSequenceNumber + value - 1);
        RefreshCurrentRecord(DirectionForward);
        VerifyCurrentRecord(DirectionForward);
        return !FEOF && !FBOF && RecordNumber() == value;
    }
    // In physical order and under filters the sequence numbers of the index
    // are not the view's: the view is walked from its first record.
    const int32_t count = RecordCount();
    // A number outside the view still moves the cursor, to the nearer end, and the false return
    // tells the caller that the record asked for was not reached.
    if (value < 1 || count == 0) {
        SetToBegin();
        RefreshCurrentRecord(DirectionForward);
        return false;
    }
    if (value > count) {
        SetToEnd();
        RefreshCurrentRecord(DirectionBackward);
        return false;
    }
    const bool first = IsPhysicalNavigation() ? PhysicalMoveToFirst() : MoveToFirst();
    if (!first) {
        ClearPosition();
        FCurRecordNumber = 0;
        RefreshCurrentRecord(DirectionNone);
        return false;
    }
    FBOF = FEOF = false;
    // The cursor already stands on record 1, so record 4 is three moves away.
    if (value > 1) MovePositionBy(value - 1);
    RefreshCurrentRecord(DirectionForward);
    VerifyCurrentRecord(DirectionForward);
    // The refresh and the check may run into an end of the view, so success is read from the flags
    // afterwards.
    return !FEOF && !FBOF;
}

}  // namespace quarry
