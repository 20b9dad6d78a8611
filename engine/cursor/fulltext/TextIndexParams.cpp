// The full-text parameters of a table: its stop words and the two character
// sets, kept in the index file in a chain of parameter pages (type 4) whose
// first page is the full-text slot's data root. The chain holds, from the first
// page on, the word count, each word as length and characters, and the two
// sets each as length and 32 bytes; an item never straddles two pages.
#include <cstring>
#include <unordered_set>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/remote/RemotePath.h"

namespace quarry {

namespace {

// Restores the cursor's index position field after a page operation that
// needs the full-text slot's page layout.
struct TIndexPosSwap {
    uint8_t& Pos;
    uint8_t Saved;
    TIndexPosSwap(uint8_t& pos, uint8_t to) : Pos(pos), Saved(pos) { Pos = to; }
    ~TIndexPosSwap() { Pos = Saved; }
};

void PutUInt32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

void TDataCursor::ReadTextIndexParams() {
    FTextStopWords.clear();
    FTextSpaceChars = TCharSet{};
    FTextIncludeChars = TCharSet{};
    TIndexFile& indexFile = FDataTable->IndexFile();
    int32_t pageNum = indexFile.GetDataRootPageNumber(FullTextIndexPos);
    if (pageNum == 0) {
        GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
        FTextParamsDirty = false;
        PassTextParamsToUpkeep();
        return;
    }
    const size_t room = size_t(IndexPageBufferSize());
    std::vector<uint8_t> data;
    std::unordered_set<int32_t> visited;
    size_t pos = 0;
    // One page's data at a time; the chain may not come back to a page.
    auto loadPage = [&](int32_t number) {
        if (number < 1 || number > FDataTable->PhysicalPagesUsed() || !visited.insert(number).second) RaiseCorrupt();
        TPage* page = nullptr;
        if (!FDataTable->GetPage(nullptr, FullTextIndexPos, number, page)) {
            if (page) FDataTable->PutPage(page);
            RaiseCorrupt();
        }
        const bool sound = page->PageType() == ptParameters;
        data = page->Keys().ParameterData();
        pageNum = page->RightNumber();
        FDataTable->PutPage(page);
        if (!sound) RaiseCorrupt();
        data.resize(room, 0);
        pos = 0;
    };
    auto take = [&](size_t length) -> const uint8_t* {
        if (length > room) RaiseCorrupt();
        if (pos + length > room) loadPage(pageNum > 0 ? pageNum : -1);
        const uint8_t* at = data.data() + pos;
        pos += length;
        return at;
    };
    auto takeLength = [&]() -> uint32_t {
        uint32_t value;
        std::memcpy(&value, take(4), 4);
        if (value > room) RaiseCorrupt();
        return value;
    };
    loadPage(pageNum);
    int32_t count;
    std::memcpy(&count, take(4), 4);
    if (count < 0) RaiseCorrupt();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t length = takeLength();
        const uint8_t* chars = take(length);
        FTextStopWords.emplace_back(reinterpret_cast<const char*>(chars), length);
    }
    for (TCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
        const uint32_t length = takeLength();
        const uint8_t* bytes = take(length);
        std::memcpy(set->Bits, bytes, std::min<size_t>(length, sizeof set->Bits));
    }
    FTextParamsDirty = false;
    PassTextParamsToUpkeep();
}

void TDataCursor::PassTextParamsToUpkeep() {
    TBlobTextState& state = BlobText();
    state.FTextStopWords.Clear();
    state.FTextStopWords.SetLocaleID(FLocaleID);
    for (const std::string& word : FTextStopWords) state.FTextStopWords.Add(word);
    state.FTextSpaceChars.Chars = FTextSpaceChars;
    state.FTextIncludeChars.Chars = FTextIncludeChars;
}

void TDataCursor::GetTextIndexParams() {
    // Once per opening: the full-text upkeep asks for every word it indexes.
    if (FTextParamsRead) return;
    if (FRemote && FIsOpen) {
        FRemote->ReadTextIndexParams();
        FTextParamsRead = true;
        return;
    }
    ReadTextIndexParams();
    FTextParamsRead = true;
}

const std::vector<std::string>& TDataCursor::TextStopWords() {
    GetTextIndexParams();
    return FTextStopWords;
}

TCharSet TDataCursor::TextSpaceChars() {
    GetTextIndexParams();
    return FTextSpaceChars;
}

TCharSet TDataCursor::TextIncludeChars() {
    GetTextIndexParams();
    return FTextIncludeChars;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    FTextStopWords = stopWords ? *stopWords : std::vector<std::string>{};
    FTextSpaceChars = spaceChars;
    FTextIncludeChars = includeChars;
    FTextParamsDirty = true;
    FTextParamsRead = true;
    PassTextParamsToUpkeep();
    // Outside a repair the change reaches the file at once, so that cursors
    // opened later see it; a repair leaves it to the close.
    if (FIsOpen && !FReadOnly && !FRepairing) WriteTextIndexParams();
}

void TDataCursor::WriteTextIndexParams() {
    if (!FTextParamsDirty || !FIsOpen || FReadOnly) return;
    const size_t room = size_t(IndexPageBufferSize());
    // The items in order; none is longer than a page's data area.
    std::vector<std::vector<uint8_t>> items;
    std::vector<uint8_t> item;
    PutUInt32(item, uint32_t(FTextStopWords.size()));
    items.push_back(item);
    for (const std::string& word : FTextStopWords) {
        const size_t length = std::min(word.size(), room);
        item.clear();
        PutUInt32(item, uint32_t(length));
        items.push_back(item);
        items.emplace_back(word.begin(), word.begin() + ptrdiff_t(length));
    }
    for (const TCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
        const size_t length = std::min<size_t>(32, room);
        item.clear();
        PutUInt32(item, uint32_t(length));
        items.push_back(item);
        items.emplace_back(set->Bits, set->Bits + length);
    }

    TDataTable& table = *FDataTable;
    TIndexFile& indexFile = table.IndexFile();
    table.WriteLockTable();
    try {
        TIndexPosSwap swap(FIndexPos, FullTextIndexPos);
        auto fresh = [&]() {
            TPage* page = nullptr;
            AllocatePage(page);
            page->SetPageType(ptParameters);
            page->AllocateBuffer();
            return page;
        };
        auto prepare = [&](TPage* page) {
            page->SetPageType(ptParameters);
            page->AllocateBuffer();
            std::fill(page->Keys().ParameterData().begin(), page->Keys().ParameterData().end(), 0);
            page->SetIsDirty(true);
        };
        TPage* page = nullptr;
        const int32_t root = indexFile.GetDataRootPageNumber(FullTextIndexPos);
        if (root > 0 && root <= table.PhysicalPagesUsed() && table.GetPage(nullptr, FullTextIndexPos, root, page) &&
            page->PageType() == ptParameters) {
            prepare(page);
        } else {
            if (page) table.PutPage(page);
            page = fresh();
            indexFile.SetDataRootPageNumber(FullTextIndexPos, page->Number());
        }
        std::unordered_set<int32_t> used{page->Number()};
        size_t pos = 0;
        for (const std::vector<uint8_t>& bytes : items) {
            if (pos + bytes.size() > room) {
                TPage* next = nullptr;
                const int32_t right = page->RightNumber();
                if (right >= 1 && right <= table.PhysicalPagesUsed() && !used.count(right) &&
                    table.GetPage(nullptr, FullTextIndexPos, right, next) && next->PageType() == ptParameters) {
                    prepare(next);
                } else {
                    if (next) table.PutPage(next);
                    next = fresh();
                }
                used.insert(next->Number());
                page->SetRightNumber(next->Number());
                page->SetIsDirty(true);
                table.PutPage(page);
                page = next;
                pos = 0;
            }
            if (!bytes.empty())  // an empty stop word has no bytes to copy
                std::memcpy(page->Keys().ParameterData().data() + pos, bytes.data(), bytes.size());
            pos += bytes.size();
            page->SetIsDirty(true);
        }
        table.PutPage(page);
        table.FlushBuffers(false, true, true, false, false);
    } catch (...) {
        table.WriteUnlockTable();
        throw;
    }
    table.WriteUnlockTable();
    FTextParamsDirty = false;
    SynchLastUpdateStamps();
}

}  // namespace quarry
