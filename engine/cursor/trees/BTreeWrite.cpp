// The write side of the index trees: insert with page splits and a new root,
// delete with empty pages removed, underfull node pages merged or rebalanced
// with their sibling under the same parent, and the root replaced by its only
// child. Writers run under the table's write lock and never start again.
//
// Descent state: FIndexKeyCounters[L] is the slot taken at level L (1 = root),
// FParentPages[L] the page number of the parent of the page at level L.
#include <cstring>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

namespace {

// Copies whole slots as raw bytes, slot numbers starting at 1. The two ranges must not overlap,
// since memcpy is used, and both pages must share one slot size. Key counts are left alone, so the
// caller sizes the target page itself.
void CopySlots(TIndexPageData& to, uint16_t toAt, const TIndexPageData& from, uint16_t fromFirst, uint16_t count) {
    if (count == 0) return;
    std::memcpy(to.GetKey(toAt), from.GetKey(fromFirst), size_t(count) * from.SlotSize());
}

// Moves keys [first, first+count) of page a to a fresh array, returns the bytes.
std::vector<uint8_t> TakeSlots(const TIndexPageData& page, uint16_t first, uint16_t count) {
    // The page keeps its slots; the caller shrinks or overwrites it afterwards. The copy is what
    // lets a page's keys be shifted within the same page without overlapping memory.
    std::vector<uint8_t> bytes(size_t(count) * page.SlotSize());
    if (count > 0) std::memcpy(bytes.data(), page.GetKey(first), bytes.size());
    return bytes;
}

// After one key went in or out through the page's own InsertKey or DeleteKey:
// those recounted the keys they touched when the page's counts were current, so
// only a page whose counts are not (just read, resized, retyped) is recounted whole.
void RefreshEditedPage(TPage* page) {
    TIndexPageData& keys = page->Keys();
    if (!keys.CountsCurrent()) keys.RecountCompression();
    keys.CalculateCompressedSize();
    page->SetIsDirty(true);
}

}  // namespace

// Full recount for pages whose slots were copied in raw, resized or retyped, where the page's own
// InsertKey and DeleteKey did not keep the counts up to date. The recount comes before the size
// calculation, in the same order as in RefreshEditedPage.
void TDataCursor::RefreshCompression(TPage* page) {
    TIndexPageData& keys = page->Keys();
    keys.RecountCompression();
    keys.CalculateCompressedSize();
    page->SetIsDirty(true);
}

// Takes the head of the free list, or extends the file when the head equals the page just past the
// last used one. With 40 pages used, head 41 means the list is empty and page 41 is new; head 17
// means page 17 is reused and its right link becomes the next head. The page comes back held,
// without a page type set here, and the caller must put it.
void TDataCursor::AllocatePage(TPage*& page) {
    const int32_t ending = FDataTable->PhysicalPagesUsed() + 1;
    const int32_t number = FDataTable->GetNextFreePageNumber();
    // Only a reused number is checked here, because the ending number lies one past the pages in
    // use.
    if (number != ending) CheckPageNumber(number);
    page = nullptr;
    if (!FDataTable->GetPage(nullptr, FIndexPos, number, page)) RaiseCorrupt();
    int32_t next = 0;
    if (number != ending) {
        // A free page stores the next free page in its right link, so the link has to be read
        // before Initialize prepares the page for its new use. A link to itself or outside the
        // used pages would make the list hand out bad pages, so it counts as corruption; 0 ends
        // the list.
        next = page->RightNumber();
        if (next == number || next < 0 || next > FDataTable->PhysicalPagesUsed()) {
            FDataTable->PutPage(page);
            RaiseCorrupt();
        }
    }
    FDataTable->SetNextFreePageNumber(next);
    page->Initialize(FIndexPos);
    page->SetNumber(number);
    page->SetIsDirty(true);
}

// Pushes the page onto the front of the free list that AllocatePage pops. It overwrites both
// sibling links, so callers must read them and unlink the neighbours first. The hold on the page
// is not given up: the caller still puts it.
void TDataCursor::ReleasePage(TPage* page) {
    const int32_t head = FDataTable->GetNextFreePageNumber();
    const int32_t ending = FDataTable->PhysicalPagesUsed() + 1;
    page->SetNumberOfKeys(0);
    page->SetLeftNumber(0);
    // A head equal to the ending number means the list is empty, so the chain ends with 0. With 40
    // pages used, head 41 is stored as 0, while head 17 is stored as 17.
    page->SetRightNumber(head == ending ? 0 : head);
    page->Keys().CalculateCompressedSize();
    page->SetIsDirty(true);
    FDataTable->SetNextFreePageNumber(page->Number());
}

void TDataCursor::InsertKey(const uint8_t* key, int32_t recordNumber) {
    if (FDeferredKeys && DeferKey(key, recordNumber)) return;  // a bottom-up build writes it later
    InsertKeyInTree(key, recordNumber);
}

// The key is looked up before the tree is touched, because DeleteKeyFromTree lowers the counts on
// its way down. A missing key thus raises before any count has changed.
void TDataCursor::DeleteKey(const uint8_t* key) {
    if (FDeferredKeys && UndeferKey(key)) return;
    if (!FindKeyInIndex(key)) RaiseCorrupt();
    DeleteKeyFromTree(key);
}

// Delete and insert are two separate descents. The delete may merge pages, replace the root or
// empty the tree, so nothing from the first descent is reused; InsertKeyInTree reads the root
// number again and builds a new root leaf if it is 0.
void TDataCursor::UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
    if (!FindKeyInIndex(oldKey)) RaiseCorrupt();
    DeleteKeyFromTree(oldKey);
    InsertKeyInTree(newKey, recordNumber);
}

void TDataCursor::RaiseKeyViolation() const { RaiseError(QUARRY_KEYVIOL, FIndexName->empty() ? "Primary" : *FIndexName); }

bool TDataCursor::IndexIsUnique(uint8_t indexPos) const {
    return FDataTable->GetIndexDefinition(indexPos)->KeyUnique != 0;
}

// One step down the tree for a writer: releases the node, checks that the child
// named at slot pos is neither the node, the root nor a page above it and that
// the depth stays bounded (a damaged file is corruption, never a loop), then
// takes the child, which must be a non-empty page below the root.
void TDataCursor::DescendToChild(TPage*& page, uint16_t pos, int32_t root) {
    const int32_t child = page->Keys().GetRecordNumber(pos);
    const int32_t number = page->Number();
    PutPage(page);
    if (FCurIndexLevel + 1 > MaxIndexLevels) RaiseCorrupt();
    // Entry 1 stays 0 because the root has no parent, so the scan starts at 2. At level 3, entries
    // 2 and 3 name the pages at levels 1 and 2; the page at level 3 itself is not in the array yet
    // and is compared through number.
    for (int l = 2; l <= FCurIndexLevel; ++l)
        if (FParentPages[l] == child) RaiseCorrupt();
    if (child == number || child == root) RaiseCorrupt();
    ++FCurIndexLevel;
    FParentPages[FCurIndexLevel] = number;
    GetPage(child, page, false);
    if (page->NumberOfKeys() == 0 || page->PageType() == ptRoot || page->PageType() == ptRootLeaf) {
        PutPage(page);
        RaiseCorrupt();
    }
}

// Adds a key from the root down. Each node on the path has its count for the chosen child raised
// during the descent, and InsertKeyInPage then does the leaf insert and any splits upward, relying
// on the slots and parent pages recorded here. The optional way only saves searches; it does not
// change where the descent starts.
void TDataCursor::InsertKeyInTree(const uint8_t* key, int32_t recordNumber, const TKeyDescent* way) {
    const int32_t root = GetRootPageNumber();
    if (root == 0) {
        TPage* page = nullptr;
        AllocatePage(page);
        page->SetPageType(ptRootLeaf);
        // InsertKey puts the key after the given slot and hands back the slot it landed in, so 0
        // asks for the front and slot is 1 afterwards.
        uint16_t slot = 0;
        page->Keys().InsertKey(key, slot);
        page->Keys().SetRecordNumber(slot, recordNumber);
        RefreshCompression(page);
        SetRootPageNumber(page->Number());
        PutPage(page);
        return;
    }
    FParentPages.fill(0);
    FIndexKeyCounters.fill(0);
    FCurIndexLevel = 1;
    TPage* page = nullptr;
    GetPage(root, page, false);
    if ((page->PageType() != ptRoot && page->PageType() != ptRootLeaf) || page->NumberOfKeys() == 0) {
        PutPage(page);
        RaiseCorrupt();
    }
    // The traced way serves as long as its pages are the ones met here.
    auto traced = [&](bool leaf) {
        const size_t level = size_t(FCurIndexLevel);
        // A way of 3 levels serves levels 1 and 2 only if those pages are nodes, and level 3 only
        // if it is a leaf. The first mismatch clears way, so every deeper level is searched, since
        // slots below a different page would mean nothing.
        const bool fits = way && way->Valid && way->IndexPos == FIndexPos && FCurIndexLevel <= way->Levels &&
                          way->Pages[level] == page->Number() && (FCurIndexLevel == way->Levels) == leaf &&
                          way->Slots[level] <= page->NumberOfKeys();
        if (!fits) way = nullptr;
        return fits;
    };
    while (page->Keys().IsNode()) {
        bool equal = false;
        uint16_t pos = traced(false) ? way->Slots[size_t(FCurIndexLevel)] : SearchPage(*page, key, FKeySize, equal);
        // A key smaller than all keys in the node still belongs under the first child.
        // PropagateFirstKey later lowers the first key in the nodes above to match.
        if (pos == 0) pos = 1;
        FIndexKeyCounters[FCurIndexLevel] = pos;
        page->Keys().IncLowerKeyCount(pos);
        page->SetIsDirty(true);
        DescendToChild(page, pos, root);
    }
    bool equal = false;
    FIndexKeyCounters[FCurIndexLevel] =
        traced(true) ? way->Slots[size_t(FCurIndexLevel)] : SearchPage(*page, key, FKeySize, equal);
    try {
        InsertKeyInPage(page, key, 0, recordNumber);
    } catch (...) {
        PutPage(page);
        throw;
    }
    PutPage(page);
}

// Keeps the rule that a node's slot holds the first key of the child it names. It acts only when
// slot 1 changed, and climbs only while the changed parent slot is itself slot 1, because a change
// further right is not the first key of that parent. It depends on the slots and parents recorded
// for the current descent.
void TDataCursor::PropagateFirstKey(TPage* page, uint16_t slot) {
    if (slot != 1 || page->NumberOfKeys() == 0) return;
    std::vector<uint8_t> key(page->Keys().GetKey(1), page->Keys().GetKey(1) + FKeySize);
    for (int level = FCurIndexLevel; level > 1; --level) {
        const int32_t parentNum = FParentPages[level];
        if (parentNum == 0) return;
        TPage* parent = nullptr;
        GetPage(parentNum, parent, false);
        uint16_t parentSlot = uint16_t(FIndexKeyCounters[level - 1]);
        if (parentSlot == 0) parentSlot = 1;
        if (parentSlot > parent->NumberOfKeys()) {
            PutPage(parent);
            RaiseCorrupt();
        }
        parent->Keys().UpdateKey(key.data(), parentSlot);
        parent->SetIsDirty(true);
        PutPage(parent);
        if (parentSlot != 1) return;
    }
}

// Inserts after the slot recorded for the current level, then splits if the page overflowed. A
// split adds a slot to the parent by calling this method one level up, so splits can climb to the
// root, where a new root is made. Leaf keys pass a lowerCount of 0; node keys pass the total of
// the child. The caller keeps its hold on page.
void TDataCursor::InsertKeyInPage(TPage* page, const uint8_t* key, int32_t lowerCount, int32_t number) {
    TIndexPageData& keys = page->Keys();
    uint16_t slot = uint16_t(FIndexKeyCounters[FCurIndexLevel]);
    keys.InsertKey(key, slot);
    FIndexKeyCounters[FCurIndexLevel] = slot;
    keys.SetRecordNumber(slot, number);
    keys.SetLowerKeyCount(slot, lowerCount);
    RefreshEditedPage(page);
    // This must come before a split: the parent's slot for this page then already has the right
    // key, and the split leaves the page's first key in place, so only the fresh page needs a new
    // slot.
    PropagateFirstKey(page, slot);
    const uint32_t bufferSize = uint32_t(IndexPageBufferSize());
    if (!keys.PageDataOverflowed(bufferSize)) return;

    TPage* fresh = nullptr;
    AllocatePage(fresh);
    try {
        SplitPage(page, fresh);
        const uint8_t oldType = page->PageType();
        (void)oldType;
        // The old root has become an ordinary node or leaf in SplitPage, so a root above the two
        // halves is needed. The second insert reuses at, which is 1 after the first, so the fresh
        // page lands in slot 2, in key order.
        if (FCurIndexLevel == 1) {
            TPage* root = nullptr;
            AllocatePage(root);
            root->SetPageType(ptRoot);
            uint16_t at = 0;
            root->Keys().InsertKey(page->Keys().GetKey(1), at);
            root->Keys().SetRecordNumber(at, page->Number());
            root->Keys().SetLowerKeyCount(at, page->Keys().TotalLowerKeyCount());
            root->Keys().InsertKey(fresh->Keys().GetKey(1), at);
            root->Keys().SetRecordNumber(at, fresh->Number());
            root->Keys().SetLowerKeyCount(at, fresh->Keys().TotalLowerKeyCount());
            root->SetIsDirty(true);
            SetRootPageNumber(root->Number());
            PutPage(root);
        } else {
            const int32_t parentNum = FParentPages[FCurIndexLevel];
            if (parentNum == 0) RaiseCorrupt();
            TPage* parent = nullptr;
            GetPage(parentNum, parent, false);
            const int savedLevel = FCurIndexLevel;
            // The recursive call reads its slot and parent from FCurIndexLevel, so the level is
            // lowered for it and put back on both exits; the callers further down still work at
            // their own level.
            --FCurIndexLevel;
            try {
                uint16_t at = uint16_t(FIndexKeyCounters[FCurIndexLevel]);
                if (at == 0) at = 1;
                FIndexKeyCounters[FCurIndexLevel] = at;
                // The old page has lost keys to the fresh one, so its count is set anew from what
                // it kept. The fresh page's slot then goes in directly after it, since at names
                // the old page's slot.
                parent->Keys().SetLowerKeyCount(at, page->Keys().TotalLowerKeyCount());
                parent->SetIsDirty(true);
                std::vector<uint8_t> first(fresh->Keys().GetKey(1), fresh->Keys().GetKey(1) + FKeySize);
                InsertKeyInPage(parent, first.data(), fresh->Keys().TotalLowerKeyCount(), fresh->Number());
            } catch (...) {
                FCurIndexLevel = savedLevel;
                PutPage(parent);
                throw;
            }
            FCurIndexLevel = savedLevel;
            PutPage(parent);
        }
    } catch (...) {
        PutPage(fresh);
        throw;
    }
    PutPage(fresh);
}

// Moves the upper half of the keys to newPage: with 5 keys, 2 move and 3 stay. The old page keeps
// its first key and its number, so its parent slot stays valid. Either page could be a former
// root, so both are typed as plain node or leaf; making a new root is left to the caller.
void TDataCursor::SplitPage(TPage* oldPage, TPage* newPage) {
    TIndexPageData& a = oldPage->Keys();
    TIndexPageData& b = newPage->Keys();
    const uint16_t n = a.NumberOfKeys();
    const uint16_t moved = uint16_t(n / 2);
    const uint16_t kept = uint16_t(n - moved);
    const bool node = oldPage->Keys().IsNode();
    oldPage->SetPageType(node ? ptNode : ptLeaf);
    newPage->SetPageType(node ? ptNode : ptLeaf);
    b.SetNumberOfKeys(moved);
    CopySlots(b, 1, a, uint16_t(kept + 1), moved);
    a.SetNumberOfKeys(kept);
    // Links: the new page goes right of the old one.
    const int32_t oldRight = oldPage->RightNumber();
    newPage->SetLeftNumber(oldPage->Number());
    newPage->SetRightNumber(oldRight);
    oldPage->SetRightNumber(newPage->Number());
    // The right neighbour may hang under another parent, but the links run across the whole level,
    // so its left link must follow too.
    if (oldRight != 0) {
        TPage* right = nullptr;
        GetPage(oldRight, right, false);
        right->SetLeftNumber(newPage->Number());
        right->SetIsDirty(true);
        PutPage(right);
    }
    RefreshCompression(oldPage);
    RefreshCompression(newPage);
    const uint32_t bufferSize = uint32_t(IndexPageBufferSize());
    if (a.IsCompressedLeaf()) {
        // Halves of compressed keys need not fit: move keys one at a time.
        while (a.CompressedSize() > bufferSize && a.NumberOfKeys() > 1) {
            auto slot = TakeSlots(a, a.NumberOfKeys(), 1);
            uint16_t last = a.NumberOfKeys();
            // The last key of the old page becomes the first of the new one, which keeps the
            // order. InsertKey receives only the key, so the whole slot is copied over it
            // afterwards to bring the record number and other slot bytes along.
            a.DeleteKey(last);
            uint16_t at = 0;
            b.InsertKey(slot.data(), at);
            std::memcpy(b.GetKey(1), slot.data(), slot.size());
            RefreshCompression(oldPage);
            RefreshCompression(newPage);
        }
        // The opposite direction: the first key of the new page goes to the end of the old one.
        // This can fill the old page again, so the check after both loops has the last word on
        // whether the two halves fit.
        while (b.CompressedSize() > bufferSize && b.NumberOfKeys() > 1) {
            auto slot = TakeSlots(b, 1, 1);
            uint16_t first = 1;
            b.DeleteKey(first);
            uint16_t at = a.NumberOfKeys();
            a.InsertKey(slot.data(), at);
            std::memcpy(a.GetKey(at), slot.data(), slot.size());
            RefreshCompression(oldPage);
            RefreshCompression(newPage);
        }
    }
    if (a.PageDataOverflowed(bufferSize) || b.PageDataOverflowed(bufferSize) || a.NumberOfKeys() == 0 ||
        b.NumberOfKeys() == 0)
        RaiseCorrupt();
    oldPage->SetIsDirty(true);
    newPage->SetIsDirty(true);
}

// Walks down to the leaf, lowering the count of each child passed, removes the key and mends the
// tree through DeleteKeyFromPage. CollapseRoot runs last, after the leaf has been put, because
// merges below can leave the root with a single slot.
void TDataCursor::DeleteKeyFromTree(const uint8_t* key) {
    const int32_t root = GetRootPageNumber();
    if (root == 0) RaiseCorrupt();
    FParentPages.fill(0);
    FIndexKeyCounters.fill(0);
    FCurIndexLevel = 1;
    TPage* page = nullptr;
    GetPage(root, page, false);
    if ((page->PageType() != ptRoot && page->PageType() != ptRootLeaf) || page->NumberOfKeys() == 0) {
        PutPage(page);
        RaiseCorrupt();
    }
    while (page->Keys().IsNode()) {
        bool equal = false;
        const uint16_t pos = SearchPage(*page, key, FKeySize, equal);
        // The first slot of a node holds the smallest key beneath it, so an existing key can never
        // sort before slot 1; here, unlike on insert, position 0 means damage.
        if (pos == 0) {
            PutPage(page);
            RaiseCorrupt();
        }
        FIndexKeyCounters[FCurIndexLevel] = pos;
        page->Keys().DecLowerKeyCount(pos);
        page->SetIsDirty(true);
        DescendToChild(page, pos, root);
    }
    bool equal = false;
    const uint16_t pos = SearchPage(*page, key, FKeySize, equal);
    if (!equal) {
        PutPage(page);
        RaiseCorrupt();
    }
    FIndexKeyCounters[FCurIndexLevel] = pos;
    try {
        DeleteKeyFromPage(page);
    } catch (...) {
        PutPage(page);
        throw;
    }
    PutPage(page);
    CollapseRoot();
}

// Removes the slot FIndexKeyCounters[level] of page at the current level and
// mends the tree above it. An empty page (leaf or node) leaves the tree and its
// slot leaves the parent; an underfull node shares keys with, or is merged
// into, a sibling under the same parent when there is one (a parent of one
// slot has none: the node then stays as it is, which keeps the tree sound).
void TDataCursor::DeleteKeyFromPage(TPage* page) {
    TIndexPageData& keys = page->Keys();
    uint16_t slot = uint16_t(FIndexKeyCounters[FCurIndexLevel]);
    // DeleteKey takes the slot by reference and may change it, so the original number is kept to
    // tell whether the first key went.
    const uint16_t removed = slot;
    keys.DeleteKey(slot);
    FIndexKeyCounters[FCurIndexLevel] = slot;
    RefreshEditedPage(page);
    if (keys.NumberOfKeys() > 0 && removed == 1) PropagateFirstKey(page, 1);

    if (keys.NumberOfKeys() == 0) {
        if (FCurIndexLevel == 1) {
            ReleasePage(page);
            SetRootPageNumber(0);
            return;
        }
        // Both links are read and the neighbours joined before ReleasePage, which overwrites the
        // links with the free list's.
        const int32_t left = page->LeftNumber();
        const int32_t right = page->RightNumber();
        if (left != 0) {
            TPage* l = nullptr;
            GetPage(left, l, false);
            l->SetRightNumber(right);
            l->SetIsDirty(true);
            PutPage(l);
        }
        if (right != 0) {
            TPage* r = nullptr;
            GetPage(right, r, false);
            r->SetLeftNumber(left);
            r->SetIsDirty(true);
            PutPage(r);
        }
        ReleasePage(page);
        TPage* parent = nullptr;
        GetPage(FParentPages[FCurIndexLevel], parent, false);
        const int savedLevel = FCurIndexLevel;
        --FCurIndexLevel;
        if (FIndexKeyCounters[FCurIndexLevel] == 0) FIndexKeyCounters[FCurIndexLevel] = 1;
        try {
            // The parent's slot for the vanished page goes by the same method one level up, so a
            // parent emptied or left underfull by this is handled in turn, up to the root.
            DeleteKeyFromPage(parent);
        } catch (...) {
            FCurIndexLevel = savedLevel;
            PutPage(parent);
            throw;
        }
        FCurIndexLevel = savedLevel;
        PutPage(parent);
        return;
    }
    // Leaves are left underfull until they are empty, and the root has no siblings to share with.
    if (!page->Keys().IsNode() || FCurIndexLevel == 1) return;
    const uint16_t maximum = keys.MaximumKeys(uint32_t(IndexPageBufferSize()));
    if (keys.NumberOfKeys() >= maximum / 2) return;

    TPage* parent = nullptr;
    GetPage(FParentPages[FCurIndexLevel], parent, false);
    const int savedLevel = FCurIndexLevel;
    --FCurIndexLevel;
    // Several returns and raises follow, so the level and the parent are given back by a
    // destructor. From here on FCurIndexLevel is the parent's level, as the recursive calls need.
    struct TRestore {
        TDataCursor& Cursor;
        int Level;
        TPage*& Parent;
        ~TRestore() {
            Cursor.FCurIndexLevel = Level;
            Cursor.PutPage(Parent);
        }
    } restore{*this, savedLevel, parent};
    TIndexPageData& p = parent->Keys();
    const uint16_t c = uint16_t(FIndexKeyCounters[FCurIndexLevel] == 0 ? 1 : FIndexKeyCounters[FCurIndexLevel]);
    if (c > p.NumberOfKeys() || p.GetRecordNumber(c) != page->Number()) RaiseCorrupt();
    if (p.NumberOfKeys() < 2) return;
    // The left sibling is preferred; the right one is used only when the page sits in slot 1. The
    // sibling named by the parent must also be the linked neighbour, otherwise the level's chain
    // and the tree disagree.
    if (c > 1) {
        const int32_t leftNum = p.GetRecordNumber(uint16_t(c - 1));
        if (leftNum != page->LeftNumber()) RaiseCorrupt();
        TPage* left = nullptr;
        GetPage(leftNum, left, false);
        TIndexPageData& l = left->Keys();
        const uint16_t total = uint16_t(l.NumberOfKeys() + keys.NumberOfKeys());
        if (total < l.MaximumKeys(uint32_t(IndexPageBufferSize()))) {
            const uint16_t at = uint16_t(l.NumberOfKeys() + 1);
            const uint16_t add = keys.NumberOfKeys();
            l.SetNumberOfKeys(total);
            CopySlots(l, at, keys, 1, add);
            const int32_t right = page->RightNumber();
            left->SetRightNumber(right);
            if (right != 0) {
                TPage* r = nullptr;
                GetPage(right, r, false);
                r->SetLeftNumber(left->Number());
                r->SetIsDirty(true);
                PutPage(r);
            }
            left->SetIsDirty(true);
            p.SetLowerKeyCount(uint16_t(c - 1), l.TotalLowerKeyCount());
            PutPage(left);
            // The keys now live in the left page and its links are set, so the page can go.
            // Removing slot c, which is above 1, leaves the parent's first key unchanged.
            ReleasePage(page);
            FIndexKeyCounters[FCurIndexLevel] = c;
            DeleteKeyFromPage(parent);
        } else {
            // Share: left keeps the first total - total div 2 keys.
            const uint16_t keepLeft = uint16_t(total - total / 2);
            // The left page has enough to give, since the page is under half full while total is
            // at least the maximum. With a maximum of 10, a page of 4 and a left page of 9, total
            // is 13: left keeps 7, 2 move, and the page ends with 6.
            const uint16_t move = uint16_t(l.NumberOfKeys() - keepLeft);
            auto moving = TakeSlots(l, uint16_t(keepLeft + 1), move);
            auto mine = TakeSlots(keys, 1, keys.NumberOfKeys());
            l.SetNumberOfKeys(keepLeft);
            keys.SetNumberOfKeys(uint16_t(move + mine.size() / keys.SlotSize()));
            if (move) std::memcpy(keys.GetKey(1), moving.data(), moving.size());
            std::memcpy(keys.GetKey(uint16_t(move + 1)), mine.data(), mine.size());
            left->SetIsDirty(true);
            page->SetIsDirty(true);
            // The page now starts with a key from its left sibling, so its parent slot needs the
            // new key. As c is above 1, nothing higher up has to change.
            p.UpdateKey(keys.GetKey(1), c);
            p.SetLowerKeyCount(c, keys.TotalLowerKeyCount());
            p.SetLowerKeyCount(uint16_t(c - 1), l.TotalLowerKeyCount());
            parent->SetIsDirty(true);
            PutPage(left);
        }
        return;
    }
    const int32_t rightNum = p.GetRecordNumber(uint16_t(c + 1));
    if (rightNum != page->RightNumber()) RaiseCorrupt();
    TPage* right = nullptr;
    GetPage(rightNum, right, false);
    TIndexPageData& r = right->Keys();
    const uint16_t total = uint16_t(r.NumberOfKeys() + keys.NumberOfKeys());
    if (total < r.MaximumKeys(uint32_t(IndexPageBufferSize()))) {
        // The right page's keys must shift up to make room in front, so they are saved before the
        // page's keys are copied over them.
        auto theirs = TakeSlots(r, 1, r.NumberOfKeys());
        const uint16_t mine = keys.NumberOfKeys();
        r.SetNumberOfKeys(total);
        CopySlots(r, 1, keys, 1, mine);
        std::memcpy(r.GetKey(uint16_t(mine + 1)), theirs.data(), theirs.size());
        const int32_t leftOfPage = page->LeftNumber();
        right->SetLeftNumber(leftOfPage);
        if (leftOfPage != 0) {
            TPage* l = nullptr;
            GetPage(leftOfPage, l, false);
            l->SetRightNumber(right->Number());
            l->SetIsDirty(true);
            PutPage(l);
        }
        right->SetIsDirty(true);
        // The right page now begins with the merged page's first key. Once slot c, here 1, is
        // deleted, this slot moves into first place, and the key passed upward is the same one as
        // before.
        p.UpdateKey(r.GetKey(1), uint16_t(c + 1));
        p.SetLowerKeyCount(uint16_t(c + 1), r.TotalLowerKeyCount());
        parent->SetIsDirty(true);
        PutPage(right);
        ReleasePage(page);
        FIndexKeyCounters[FCurIndexLevel] = c;
        DeleteKeyFromPage(parent);
    } else {
        // Share: the page keeps the first total div 2 keys.
        const uint16_t keepPage = uint16_t(total / 2);
        // With a maximum of 10, a page of 4 and a right page of 9, total is 13: the page grows to
        // 6 by taking 2 keys, and the right page keeps 7. The page's own first key stays, so only
        // the right sibling's parent slot gets a new key.
        const uint16_t move = uint16_t(keepPage - keys.NumberOfKeys());
        const uint16_t at = uint16_t(keys.NumberOfKeys() + 1);
        keys.SetNumberOfKeys(keepPage);
        CopySlots(keys, at, r, 1, move);
        auto rest = TakeSlots(r, uint16_t(move + 1), uint16_t(r.NumberOfKeys() - move));
        r.SetNumberOfKeys(uint16_t(rest.size() / r.SlotSize()));
        std::memcpy(r.GetKey(1), rest.data(), rest.size());
        page->SetIsDirty(true);
        right->SetIsDirty(true);
        p.SetLowerKeyCount(c, keys.TotalLowerKeyCount());
        p.UpdateKey(r.GetKey(1), uint16_t(c + 1));
        p.SetLowerKeyCount(uint16_t(c + 1), r.TotalLowerKeyCount());
        parent->SetIsDirty(true);
        PutPage(right);
    }
}

// A root node with one slot gives way to its child, as often as that holds.
void TDataCursor::CollapseRoot() {
    // Each round removes one level. A tree of MaxIndexLevels levels needs at most one round fewer
    // than that to reach its leaf, and the last round sees the leaf and returns, so running out of
    // rounds means the pages form a loop.
    for (int guard = 0; guard < MaxIndexLevels; ++guard) {
        const int32_t rootNum = GetRootPageNumber();
        if (rootNum == 0) return;
        TPage* root = nullptr;
        GetPage(rootNum, root, false);
        if (!root->Keys().IsNode() || root->NumberOfKeys() != 1) {
            PutPage(root);
            return;
        }
        const int32_t childNum = root->Keys().GetRecordNumber(1);
        if (childNum == rootNum) {
            PutPage(root);
            RaiseCorrupt();
        }
        TPage* child = nullptr;
        GetPage(childNum, child, false);
        child->SetPageType(child->Keys().IsLeaf() ? ptRootLeaf : ptRoot);
        // An only child has no neighbours on its level, and a root has none either. The retyped
        // page is then recounted whole.
        child->SetLeftNumber(0);
        child->SetRightNumber(0);
        RefreshCompression(child);
        // The child is made the root before the old root goes to the free list, so the index does
        // not name a released page in between.
        SetRootPageNumber(childNum);
        PutPage(child);
        ReleasePage(root);
        PutPage(root);
    }
    RaiseCorrupt();
}

}  // namespace quarry
