// Index trees written bottom-up from keys in key order: the leaves filled left
// to right as far as each page holds, then each level of node pages above them
// from the first keys of the level below, until one page is left, the root.
// The pages are those the writers of BTreeWrite.cpp make (same types, links,
// lower-key counts and compression counts), taken from the free-page chain or
// the end of the file; a node level spreads its keys evenly over its pages so
// that none but the root starts below half full.
//
// Whole-index builds (a new index, a rebuilt one, the indexes of a rewritten
// table) gather the keys first (IndexKeySort.h) and write them here, instead of
// inserting them one by one through the page cache.
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/trees/IndexKeySort.h"

namespace quarry {

namespace {

// One page of a finished level, as its parent names it.
struct TLevelEntries {
    explicit TLevelEntries(uint16_t keySize) : KeySize(keySize) {}
    void Add(const uint8_t* key, int32_t page, int32_t count) {
        const size_t at = Bytes.size();
        Bytes.resize(at + Stride());
        std::memcpy(Bytes.data() + at, key, KeySize);
        std::memcpy(Bytes.data() + at + KeySize, &page, 4);
        std::memcpy(Bytes.data() + at + KeySize + 4, &count, 4);
    }
    size_t Count() const { return Bytes.size() / Stride(); }
    const uint8_t* Key(size_t i) const { return Bytes.data() + i * Stride(); }
    int32_t Page(size_t i) const {
        int32_t v = 0;
        std::memcpy(&v, Key(i) + KeySize, 4);
        return v;
    }
    int32_t Total(size_t i) const {
        int32_t v = 0;
        std::memcpy(&v, Key(i) + KeySize + 4, 4);
        return v;
    }
    size_t Stride() const { return size_t(KeySize) + 8; }
    uint16_t KeySize;
    std::vector<uint8_t> Bytes;
};

}  // namespace

struct TDataCursor::TDeferredKeys {
    using TKeyOrder = std::function<bool(const std::string&, const std::string&)>;
    using TKeySet = std::multiset<std::string, TKeyOrder>;
    // Sorters of index positions 0..30; empty entries are not deferred.
    std::array<std::unique_ptr<TIndexKeySort>, 31> Sorts;
    // The keys a deferred unique index holds so far, in its key order, for
    // the duplicate checks the missing tree cannot answer.
    std::array<std::unique_ptr<TKeySet>, 31> Unique;
    // Set once the writer promised to ask no duplicate checks (its keys come
    // from a table whose unique indexes hold them once each).
    bool NoDuplicateChecks = false;
};

void TDataCursor::TDeferredKeysDeleter::operator()(TDeferredKeys* keys) const noexcept { delete keys; }

std::unique_ptr<TIndexKeySort> TDataCursor::NewIndexKeySort() {
    // Keys that compare as bytes sort by memcmp, without a call per comparison.
    TIndexKeySort::TCompare compare;
    if (!KeysCompareAsBytes())
        compare = [this](const uint8_t* a, const uint8_t* b) { return CompareKeys(a, b, FKeySize); };
    return std::make_unique<TIndexKeySort>(FKeySize, std::move(compare), [this] { RaiseError(QUARRY_WRITEERR); });
}

void TDataCursor::WriteSortedTree(const TNextSortedKey& next) {
    if (GetRootPageNumber() != 0) RaiseCorrupt();
    const uint32_t bufferSize = uint32_t(IndexPageBufferSize());
    TLevelEntries level(FKeySize);

    // A fresh page of the level, linked right of the one before it (if any).
    auto startPage = [&](TPage*& page, TPage* before, uint8_t type) {
        AllocatePage(page);
        page->SetPageType(type);
        page->Keys().RecountCompression();
        if (before) {
            before->SetRightNumber(page->Number());
            page->SetLeftNumber(before->Number());
        }
    };
    // A page is complete: exact counts, and its entry for the level above.
    auto closePage = [&](TPage* page, TLevelEntries& entries) {
        RefreshCompression(page);
        entries.Add(page->Keys().GetKey(1), page->Number(), page->Keys().TotalLowerKeyCount());
    };

    // ---- the leaves ----
    TPage* page = nullptr;
    try {
        const uint8_t* key = nullptr;
        int32_t number = 0;
        while (next(key, number)) {
            if (!page) startPage(page, nullptr, ptLeaf);
            TIndexPageData* keys = &page->Keys();
            uint16_t at = keys->NumberOfKeys();
            keys->InsertKey(key, at);
            keys->SetRecordNumber(at, number);
            keys->UpdateKeyCompression(at, true, false);
            if (!keys->PageDataOverflowed(bufferSize)) continue;
            // Full: the key starts the next leaf.
            if (at == 1) RaiseCorrupt();
            keys->UpdateKeyCompression(at, false, false);
            keys->DeleteKey(at);
            TPage* fresh = nullptr;
            startPage(fresh, page, ptLeaf);
            closePage(page, level);
            PutPage(page);
            page = fresh;
            keys = &page->Keys();
            at = 0;
            keys->InsertKey(key, at);
            keys->SetRecordNumber(at, number);
            keys->UpdateKeyCompression(at, true, false);
            if (keys->PageDataOverflowed(bufferSize)) RaiseCorrupt();
        }
        if (!page) return;  // no keys: the index stays empty
        if (level.Count() == 0) {
            page->SetPageType(ptRootLeaf);
            RefreshCompression(page);
            SetRootPageNumber(page->Number());
            PutPage(page);
            return;
        }
        closePage(page, level);
        PutPage(page);
        page = nullptr;

        // ---- the nodes, a level at a time ----
        while (level.Count() > 1) {
            TLevelEntries above(FKeySize);
            TIndexPageData probe;
            const TIndexDefinition& d = *FDataTable->GetIndexDefinition(FIndexPos);
            probe.Initialize(FKeySize, d.KeyUnique != 0, d.KeyCompressionType, d.NoKeyStatistics != 0);
            probe.SetPageType(ptNode);
            const size_t capacity = std::max<size_t>(2, probe.MaximumKeys(bufferSize));
            const size_t count = level.Count();
            const size_t pages = (count + capacity - 1) / capacity;
            const uint8_t type = pages == 1 ? ptRoot : ptNode;
            size_t taken = 0;
            TPage* before = nullptr;
            for (size_t p = 0; p < pages; ++p) {
                const size_t share = count / pages + (p < count % pages ? 1 : 0);
                TPage* node = nullptr;
                startPage(node, before, type);
                if (before) PutPage(before);
                before = node;
                TIndexPageData& keys = node->Keys();
                for (size_t i = 0; i < share; ++i, ++taken) {
                    uint16_t at = keys.NumberOfKeys();
                    keys.InsertKey(level.Key(taken), at);
                    keys.SetRecordNumber(at, level.Page(taken));
                    keys.SetLowerKeyCount(at, level.Total(taken));
                }
                if (keys.PageDataOverflowed(bufferSize)) {
                    PutPage(node);
                    RaiseCorrupt();
                }
                closePage(node, above);
                if (pages == 1) SetRootPageNumber(node->Number());
            }
            PutPage(before);
            level = std::move(above);
        }
    } catch (...) {
        PutPage(page);
        throw;
    }
}

// ---- keys gathered during a table's rewrite ----

void TDataCursor::DeferIndexKeys(const std::function<bool(uint8_t pos)>& which, bool checkUniqueKeys) {
    FDeferredKeys.reset(new TDeferredKeys);
    const uint8_t saved = FIndexPos;
    for (uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
        if (which && !which(pos)) continue;
        InternalSetIndexPos(pos);
        FDeferredKeys->Sorts[pos] = NewIndexKeySort();
        if (FKeyUnique && checkUniqueKeys) {
            // Compared as the tree compares them, with the settings of the
            // index current at each check (always this one: see KeyExists).
            const uint16_t size = FKeySize;
            FDeferredKeys->Unique[pos] = std::make_unique<TDeferredKeys::TKeySet>(
                [this, size](const std::string& a, const std::string& b) {
                    return CompareKeys(reinterpret_cast<const uint8_t*>(a.data()),
                                       reinterpret_cast<const uint8_t*>(b.data()), size) < 0;
                });
        }
    }
    InternalSetIndexPos(saved);
}

void TDataCursor::DropDeferredDuplicateChecks() {
    if (!FDeferredKeys) return;
    for (auto& keys : FDeferredKeys->Unique) keys.reset();
    FDeferredKeys->NoDuplicateChecks = true;
}

bool TDataCursor::KeyExists(const uint8_t* key) {
    // The tree of a deferred index is not there to answer.
    if (FDeferredKeys && FDeferredKeys->NoDuplicateChecks && FIndexPos < FDeferredKeys->Sorts.size() &&
        FDeferredKeys->Sorts[FIndexPos])
        RaiseCorrupt();
    if (FDeferredKeys && FIndexPos < FDeferredKeys->Unique.size() && FDeferredKeys->Unique[FIndexPos])
        return FDeferredKeys->Unique[FIndexPos]->count(std::string(reinterpret_cast<const char*>(key), FKeySize)) > 0;
    return FindKeyInIndex(key);
}

bool TDataCursor::DeferKey(const uint8_t* key, int32_t recordNumber) {
    if (!FDeferredKeys || FIndexPos >= FDeferredKeys->Sorts.size() || !FDeferredKeys->Sorts[FIndexPos]) return false;
    FDeferredKeys->Sorts[FIndexPos]->Add(key, recordNumber);
    if (TDeferredKeys::TKeySet* unique = FDeferredKeys->Unique[FIndexPos].get())
        unique->insert(std::string(reinterpret_cast<const char*>(key), FKeySize));
    return true;
}

void TDataCursor::ReserveDeferredKeys(int64_t count) {
    if (!FDeferredKeys) return;
    for (const auto& sort : FDeferredKeys->Sorts)
        if (sort) sort->Reserve(count);
}

bool TDataCursor::UndeferKey(const uint8_t* key) {
    if (!FDeferredKeys || FIndexPos >= FDeferredKeys->Sorts.size() || !FDeferredKeys->Sorts[FIndexPos]) return false;
    if (!FDeferredKeys->Sorts[FIndexPos]->TakeBackLast(key)) RaiseCorrupt();
    if (TDeferredKeys::TKeySet* unique = FDeferredKeys->Unique[FIndexPos].get()) {
        const auto at = unique->find(std::string(reinterpret_cast<const char*>(key), FKeySize));
        if (at != unique->end()) unique->erase(at);
    }
    return true;
}

void TDataCursor::DiscardDeferredKeys() { FDeferredKeys.reset(); }

void TDataCursor::BuildDeferredIndexes() {
    if (!FDeferredKeys) return;
    std::unique_ptr<TDeferredKeys, TDeferredKeysDeleter> deferred = std::move(FDeferredKeys);
    const uint8_t saved = FIndexPos;
    for (uint8_t pos = 0; pos < deferred->Sorts.size(); ++pos) {
        TIndexKeySort* sort = deferred->Sorts[pos].get();
        if (!sort) continue;
        InternalSetIndexPos(pos);
        sort->Finish();
        WriteSortedTree([sort](const uint8_t*& key, int32_t& number) { return sort->Next(key, number); });
        deferred->Sorts[pos].reset();
        deferred->Unique[pos].reset();
    }
    InternalSetIndexPos(saved);
}

}  // namespace quarry
