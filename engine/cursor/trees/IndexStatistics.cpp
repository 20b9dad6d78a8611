// The text dump of an index and its space figures, walking every page from the
// root (bounded like every other walk: 64 levels, no page met twice).
#include <cstring>
#include <functional>
#include <unordered_set>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

namespace {
// Visits each page of one index depth first from the root and hands a private copy, with its
// depth, to a callback. The text dump and both space reports are callbacks over that single walk,
// so they share its bounds, locking and error handling. The walk makes the requested index the
// current one while it runs and puts the previous one back whether it ends normally or by an
// exception.
constexpr const char* CRLF = "\r\n";
}

void TDataCursor::WalkIndexPages(uint8_t indexPos, const std::function<void(const TPage&, int)>& visit) {
    const uint8_t saved = FIndexPos;
    // The switch comes first because GetRootPageNumber takes no index argument and CreatePage is
    // given FIndexPos.
    InternalSetIndexPos(indexPos);
    const bool locked = FDataTable->ReadLockTable();
    (void)locked;
    std::unordered_set<int32_t> met;
    std::function<void(int32_t, int)> walk = [&](int32_t pageNum, int level) {
        // Insert fails for a page number already in the set, so a child link leading back up, or
        // two parents sharing one child, ends the walk instead of looping.
        if (level > MaxIndexLevels || !met.insert(pageNum).second) RaiseCorrupt();
        TPage* page = nullptr;
        GetPage(pageNum, page, false);
        // Working on a copy lets the page go back before the callback and the recursion, so one
        // page at most is held however deep the tree is.
        std::unique_ptr<TPage> copy = FDataTable->CreatePage(FIndexPos);
        copy->Copy(*page);
        copy->SetNumber(pageNum);
        PutPage(page);
        visit(*copy, level);
        // Only in a node is a record number the number of a child page; in a leaf it belongs to a
        // row and must not be followed.
        if (copy->Keys().IsNode())
            for (uint16_t k = 1; k <= copy->NumberOfKeys(); ++k) walk(copy->Keys().GetRecordNumber(k), level + 1);
    };
    try {
        const int32_t root = GetRootPageNumber();
        if (root != 0) walk(root, 1);
    } catch (...) {
        FDataTable->ReadUnlockTable();
        InternalSetIndexPos(saved);
        throw;
    }
    FDataTable->ReadUnlockTable();
    InternalSetIndexPos(saved);
}

std::string TDataCursor::DumpIndex(uint8_t indexPosToDump) {
    std::string text;
    try {
        WalkIndexPages(indexPosToDump, [&](const TPage& page, int) {
            // The mask keeps the subscript within the four titles: a page type of 5 would print as
            // type 1.
            static const char* titles[] = {"Root Page # ", "Internal Page # ", "External Page # ", "Root/External Page # "};
            text += std::string(CRLF) + CRLF + titles[page.PageType() & 3] + std::to_string(page.Number());
            text += CRLF + std::string(30, '=');
            text += std::string(CRLF) + "Key Count: " + std::to_string(page.NumberOfKeys());
            text += std::string(CRLF) + "Total Page Size: " + std::to_string(page.Keys().CompressedSize());
            text += CRLF + std::string(30, '=') + CRLF;
            for (uint16_t k = 1; k <= page.NumberOfKeys(); ++k) {
                const char* key = reinterpret_cast<const char*>(page.Keys().GetKey(k));
                // The length is capped at KeySize because a key may fill its space without a zero
                // byte. Output stops at the first zero byte, so a key that begins with one prints
                // as nothing.
                text += std::string(key, strnlen(key, page.Keys().KeySize()));
                text += std::string(CRLF) + CRLF + "Row/Page Pointer: " + std::to_string(page.Keys().GetRecordNumber(k)) + CRLF + CRLF;
            }
        });
    } catch (const EQuarryEngineError&) {
        // the dump is a diagnostic: what was read so far is returned
    }
    return text;
}

namespace {
// A compressed leaf that holds more keys than fit uncompressed counts its
// packed size; every other leaf its keys at full size.
int32_t UsedLeafBytes(const TPage& page, int32_t bufferSize) {
    const TIndexPageData& keys = page.Keys();
    // With a 4000-byte buffer and 16-byte keys, 4000 / 20 gives a capacity of 200. A compressed
    // leaf of 150 keys then counts as 3000 bytes, while one of 260 keys counts its CompressedSize.
    const int32_t uncompressedCapacity = bufferSize / (keys.KeySize() + 4);
    if (keys.KeyCompressionType() != icNone && keys.NumberOfKeys() > uncompressedCapacity) return keys.CompressedSize();
    return int32_t(keys.NumberOfKeys()) * (keys.KeySize() + 4);
}
}  // namespace

void TDataCursor::GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                                         int32_t& externalCount, int64_t& externalSpace) {
    // Cleared before the walk, because an index without a root page never reaches the callback and
    // must report zeros.
    internalCount = externalCount = 0;
    internalSpace = externalSpace = 0;
    const int32_t bufferSize = IndexPageBufferSize();
    WalkIndexPages(indexPosToCheck, [&](const TPage& page, int) {
        const TIndexPageData& keys = page.Keys();
        if (keys.IsLeaf()) {
            ++externalCount;
            externalSpace += bufferSize - UsedLeafBytes(page, bufferSize);
        } else {
            ++internalCount;
            internalSpace += bufferSize - int32_t(keys.NumberOfKeys()) * (keys.KeySize() + 8);
        }
    });
}

void TDataCursor::GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                                     int32_t& externalCount, int64_t& externalSpace, int32_t& keyCount) {
    internalCount = externalCount = keyCount = 0;
    internalSpace = externalSpace = 0;
    const int32_t bufferSize = IndexPageBufferSize();
    WalkIndexPages(indexPosToCheck, [&](const TPage& page, int) {
        const TIndexPageData& keys = page.Keys();
        if (keys.IsLeaf()) {
            ++externalCount;
            externalSpace += UsedLeafBytes(page, bufferSize);
            // Keys are totalled on leaves only, since node keys merely guide the descent and would
            // inflate the figure.
            keyCount += keys.NumberOfKeys();
        } else {
            ++internalCount;
            internalSpace += int32_t(keys.NumberOfKeys()) * (keys.KeySize() + 8);
        }
    });
}

}  // namespace quarry
