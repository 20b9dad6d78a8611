// Key ranges of the current index: the key arithmetic that turns a
// comparison with a constant into a begin and an end key (fills, successors
// and predecessors with carry), the count of keys between two keys from the
// lower-key counts of the node pages, and the bits of the records whose keys
// lie between two keys.
#include <cstring>
#include <functional>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

namespace {
// Turns a comparison into two full-length boundary keys, and uses such a pair to count, mark or
// find keys in the current index. KeyByteField describes what each key byte belongs to; the fills
// and the single-step arithmetic consult it, and BuildFilterKeyRange combines them. The tree
// readers descend from the root to a leaf, and the scans then follow right links. A page read that
// fails part way restarts the whole descent, and running out of attempts is reported as
// corruption. Everything relies on the cursor's current index, key fields and locale, so these
// must be set first.
constexpr int MaxRestarts = 8;
// A successor under a locale's collation is found by repeated steps; a key
// that never compares above its origin gives up after this many.
constexpr int MaxCollationSteps = 1024;

// Map lists characters by rank and Rank is its inverse, so neighbours in collation order are found
// without a search. If Map[10] is 65, Rank[65] is 10 and Next(65) is Map[11]. The map is held by
// reference and must outlive this object.
struct TCharRanks {
    const TLocaleCharMap& Map;
    std::array<uint8_t, 256> Rank{};
    explicit TCharRanks(const TLocaleCharMap& map) : Map(map) {
        for (int i = 0; i < 256; ++i) Rank[Map[size_t(i)]] = uint8_t(i);
    }
    uint8_t Lowest() const { return Map[0]; }
    uint8_t Highest() const { return Map[255]; }
    bool IsLowest(uint8_t c) const { return Rank[c] == 0; }
    bool IsHighest(uint8_t c) const { return Rank[c] == 255; }
    // Must not be called for the highest character, whose rank of 255 would read Map[256]. Prior
    // has the same limit at rank 0.
    uint8_t Next(uint8_t c) const { return Map[size_t(Rank[c]) + 1]; }
    uint8_t Prior(uint8_t c) const { return Map[size_t(Rank[c]) - 1]; }
};
}  // namespace

// Finds the field that owns a key byte; fieldStart is its has-value byte and fieldEnd its last
// byte, inclusive. With fields of 4 and 10 bytes, positions 0 to 4 give the range 0 to 4, and
// positions 5 to 15 give 5 to 15. False means the position lies past the described fields.
bool TDataCursor::KeyByteField(int32_t position, uint8_t& dataType, bool& descending, int32_t& fieldStart,
                               int32_t& fieldEnd) const {
    if (FIndexPos == FullTextIndexPos) {
        // has-value byte, field number (2 bytes), 61 word characters, record ID
        descending = false;
        if (position == 0) {
            dataType = ftWord, fieldStart = 0, fieldEnd = 2;
        } else if (position <= 2) {
            dataType = ftWord, fieldStart = 0, fieldEnd = 2;
        } else if (position <= 63) {
            // The start is 2, one before the first word character at 3, so no character is ever
            // mistaken for a has-value byte.
            dataType = ftString, fieldStart = 2, fieldEnd = 63;
        } else {
            return false;
        }
        return true;
    }
    int32_t offset = 0;
    for (size_t i = 0; i < FKeyFieldCount; ++i) {
        const TFieldDefinition& field = FKeyFieldDefinitions[i];
        // The size leaves out the has-value byte, which is why the test below is inclusive and the
        // offset advances by one more than the size.
        const int32_t size = field.FieldNum == RecordIDFieldNum    ? 4
                             : field.FieldNum == RecordHashFieldNum ? 16
                                                                    : int32_t(GetFieldKeySize(field));
        if (position <= offset + size) {
            dataType = field.FieldNum == RecordIDFieldNum ? uint8_t(ftInteger)
                       : field.FieldNum == RecordHashFieldNum ? uint8_t(ftBytes)
                                                              : field.DataType;
            descending = FKeyDescendingFields[i] != 0;
            fieldStart = offset;
            fieldEnd = offset + size;
            return true;
        }
        offset += size + 1;
    }
    return false;
}

static void FillKey(uint8_t* key, int32_t position, uint16_t keySize, bool low,
                    const TCharRanks& chars,
                    const std::function<bool(int32_t, uint8_t&, bool&, int32_t&, int32_t&)>& layout) {
    for (int32_t p = std::max(position, 0); p < keySize;) {
        uint8_t type = 0;
        bool descending = false;
        int32_t start = 0, end = 0;
        if (!layout(p, type, descending, start, end)) {
            // Bytes outside the layout, such as the record ID of a full-text key, are filled as
            // plain ascending bytes.
            key[p++] = low ? 0 : 255;
            continue;
        }
        // The layout holds for the rest of the field (up to its end byte):
        // asked once per field, not once per byte.
        const bool lowBytes = low != descending;  // a descending field fills the other way
        // Taking at least p guarantees progress on every pass, and the cap at keySize - 1 keeps
        // the fill inside the buffer.
        const int32_t last = std::min<int32_t>(std::max(end, p), keySize - 1);
        for (; p <= last; ++p) {
            if (p == start) {
                // For an ascending 4-byte integer the low fill is 0 0 0 0 0, the NULL key, and the
                // high fill is 1 255 255 255 255. A descending field gets the two exchanged.
                key[p] = lowBytes ? 0 : 1;
            } else if (type == ftString) {
                // String extremes come from the locale's ranking, because the lowest character
                // need not be byte 0 nor the highest byte 255.
                key[p] = lowBytes ? chars.Lowest() : chars.Highest();
            } else {
                key[p] = lowBytes ? 0 : 255;
            }
        }
    }
}

void TDataCursor::FillKeyLowFrom(uint8_t* key, int32_t position) const {
    TCharRanks chars(DataEngine().GetLocaleCharMap(FLocaleID));
    const uint16_t size = FIndexPos == FullTextIndexPos ? uint16_t(FullTextKeySize) : FKeySize;
    // Callers count the has-value byte plus characters, but a full-text key has two field number
    // bytes between them. After three characters, position 4 becomes 6, just past bytes 3 to 5.
    // Position 0 means the whole key and is not shifted.
    if (FIndexPos == FullTextIndexPos && position > 0) position += 2;
    FillKey(key, position, size, true, chars,
            [this](int32_t p, uint8_t& t, bool& d, int32_t& s, int32_t& e) { return KeyByteField(p, t, d, s, e); });
    // SetKeyLowest: a descending field's lowest has-value byte is 1.
}

void TDataCursor::FillKeyHighFrom(uint8_t* key, int32_t position) const {
    TCharRanks chars(DataEngine().GetLocaleCharMap(FLocaleID));
    const uint16_t size = FIndexPos == FullTextIndexPos ? uint16_t(FullTextKeySize) : FKeySize;
    if (FIndexPos == FullTextIndexPos && position > 0) position += 2;
    FillKey(key, position, size, false, chars,
            [this](int32_t p, uint8_t& t, bool& d, int32_t& s, int32_t& e) { return KeyByteField(p, t, d, s, e); });
}

// One step with carry from position leftwards; up is IncrementKey.
static void StepKey(const TDataCursor& cursor, uint8_t* key, int32_t position, int32_t fillLength, bool up,
                    const TCharRanks& chars,
                    const std::function<bool(int32_t, uint8_t&, bool&, int32_t&, int32_t&)>& layout) {
    int32_t p = position;
    uint8_t type = 0;
    bool descending = false;
    int32_t start = 0, end = 0;
    auto info = [&](int32_t at) {
        // A position without a field is stepped as a plain ascending byte. The has-value byte of a
        // string field is also stepped numerically, not by character rank.
        if (!layout(at, type, descending, start, end)) type = ftInteger, descending = false, start = -1;
        return type == ftString && at != start;
    };
    bool isString = info(p);
    // "Forward" in key order: ascending fields grow, descending ones shrink.
    auto atWrap = [&](uint8_t b) {
        const bool grow = up != descending;
        if (isString) return grow ? chars.IsHighest(b) : chars.IsLowest(b);
        return grow ? b == 255 : b == 0;
    };
    // Carries like long addition: stepping 1 0 0 0 255 up from byte 4 resets that byte to 0 and
    // goes on to byte 3, giving 1 0 0 1 0. The loop stops at byte 0 at the latest, so a full value
    // such as 1 255 255 255 255 becomes 2 0 0 0 0.
    while (p > 0 && atWrap(key[p])) {
        const bool grow = up != descending;
        if (isString)
            key[p] = grow ? chars.Lowest() : chars.Highest();
        else
            key[p] = grow ? 0 : 255;
        --p;
        // Looked up again after every move, because the carry may enter a field with another type
        // or direction, and both atWrap and the reset value depend on them.
        isString = info(p);
    }
    const bool grow = up != descending;
    const uint8_t b = key[p];
    if (isString) {
        if (grow) {
            if (chars.IsHighest(b)) {
                if (up) cursor.FillKeyHighFrom(key, fillLength); else cursor.FillKeyLowFrom(key, fillLength);
            } else {
                key[p] = chars.Next(b);
            }
        } else {
            if (chars.IsLowest(b)) {
                if (up) cursor.FillKeyHighFrom(key, fillLength); else cursor.FillKeyLowFrom(key, fillLength);
            } else {
                key[p] = chars.Prior(b);
            }
        }
    } else if (grow) {
        // Only byte 0 can still be 255 here, since the loop carries past any other. With nothing
        // further left to carry into, the key saturates instead of wrapping round to the smallest.
        if (b == 255)
            std::memset(key, 255, size_t(fillLength));
        else
            key[p] = uint8_t(b + 1);
    } else {
        if (b == 0)
            std::memset(key, 0, size_t(fillLength));
        else
            key[p] = uint8_t(b - 1);
    }
}

void TDataCursor::IncrementKey(uint8_t* key, int32_t position, int32_t fillLength) const {
    TCharRanks chars(DataEngine().GetLocaleCharMap(FLocaleID));
    StepKey(*this, key, position, fillLength, true, chars,
            [this](int32_t p, uint8_t& t, bool& d, int32_t& s, int32_t& e) { return KeyByteField(p, t, d, s, e); });
}

void TDataCursor::DecrementKey(uint8_t* key, int32_t position, int32_t fillLength) const {
    TCharRanks chars(DataEngine().GetLocaleCharMap(FLocaleID));
    StepKey(*this, key, position, fillLength, false, chars,
            [this](int32_t p, uint8_t& t, bool& d, int32_t& s, int32_t& e) { return KeyByteField(p, t, d, s, e); });
}

static void MakeAdjacentKey(const TDataCursor& cursor, uint8_t* key, int32_t length, bool next, bool firstIsString,
                            int32_t localeID) {
    auto step = [&](int32_t position, int32_t fill) {
        if (next)
            cursor.IncrementKey(key, position, fill);
        else
            cursor.DecrementKey(key, position, fill);
    };
    if (firstIsString && localeID != 0) {
        // The starting key is kept because each step changes key in place, and progress must be
        // measured against where it began, not against the previous step.
        std::vector<uint8_t> original(key, key + length);
        for (int i = 0; i < MaxCollationSteps; ++i) {
            // One step in rank may still compare equal under the locale, so stepping repeats until
            // CompareKeys puts the key strictly on the wanted side.
            step(length - 1, length);
            const int r = cursor.CompareKeys(key, original.data(), uint16_t(length));
            if (next ? r > 0 : r < 0) return;
        }
        return;
    }
    // The length means different things here. A string prefix of three characters arrives as 4,
    // with its last character at byte 3, while a 4-byte integer arrives as 4 with its last byte at
    // 4, after the has-value byte.
    if (firstIsString)
        step(length - 1, length);
    else
        step(length, length + 1);
}

void TDataCursor::MakeNextKey(uint8_t* key, int32_t length) const {
    const bool isString = FKeyFieldCount > 0 && FKeyFieldDefinitions[0].DataType == ftString;
    MakeAdjacentKey(*this, key, length, true, isString, FLocaleID);
}

void TDataCursor::MakePriorKey(uint8_t* key, int32_t length) const {
    const bool isString = FKeyFieldCount > 0 && FKeyFieldDefinitions[0].DataType == ftString;
    MakeAdjacentKey(*this, key, length, false, isString, FLocaleID);
}

// On entry beginKey holds the constant's key, and for the BETWEEN operators endKey holds the
// second one; on return both are inclusive bounds in index order. For > on an ascending 4-byte
// field with key 1 0 0 0 5, beginKey becomes 1 0 0 0 6 and endKey the highest key. Bytes after the
// compared part are then filled low in beginKey and high in endKey.
void TDataCursor::BuildFilterKeyRange(TExpOperator op, uint8_t dataType, bool includeNulls, bool isNull,
                                      uint8_t* beginKey, uint8_t* endKey, int32_t partialLength, uint16_t keySize) {
    const int32_t k = partialLength > 0 ? partialLength + 1 : keySize;
    const bool isString = dataType == ftString;
    const bool descending = FKeyFieldCount > 0 && FKeyDescendingFields[0] != 0;
    const uint16_t size = FIndexPos == FullTextIndexPos ? uint16_t(FullTextKeySize) : FKeySize;
    // No value equals NULL except NULL itself, so for non-strings >= and <= against it narrow to
    // the NULL keys alone.
    if (isNull && !isString && (op == eoGE || op == eoLE)) op = eoEQ;
    bool empty = false;
    if (op == eoGT || op == eoLT || op == eoGE || op == eoLE) {
        if (descending) {
            // In a descending index larger values come first, so "greater than" the constant means
            // keys before it. From here on op speaks of key order, not value order.
            op = op == eoGT ? eoLT : op == eoLT ? eoGT : op == eoGE ? eoLE : eoGE;
        }
        // Saved so that a carry or borrow out of the value can be noticed: it shows as a changed
        // first byte.
        const uint8_t hadValue = beginKey[0];
        if (op == eoGT) {
            if (isNull) {
                // Raising the has-value byte moves the lower bound past all NULL keys; the low
                // fill from byte 1 then makes it the smallest real value.
                if (!descending) beginKey[0] = 1;
            } else {
                MakeNextKey(beginKey, k);
                // The successor of the largest value runs into the has-value
                // byte; on a descending field that lies before every key.
                if (beginKey[0] != hadValue && descending) empty = true;
            }
        } else if (op == eoLT) {
            if (isNull) {
                if (descending) beginKey[0] = 1;
            } else {
                MakePriorKey(beginKey, k);
                // The predecessor of the smallest value borrows from the
                // has-value byte: nothing lies below it.
                if (beginKey[0] != hadValue && !descending) empty = true;
            }
        }
        if (op == eoLT || op == eoLE) {
            // The constant, already stepped for a strict comparison, must be copied to endKey
            // before beginKey is overwritten with the lowest key.
            std::memcpy(endKey, beginKey, size);
            SetKeyLowest(beginKey);
        } else {
            SetKeyHighest(endKey);
        }
        // Lifting a has-value byte of 0 to 1 keeps NULL keys out of the range. For < on an
        // ascending field the lowest key would otherwise start among the NULLs.
        if (!includeNulls && !isString && (op == eoGT || op == eoLT || !isNull)) {
            if (beginKey[0] == 0) beginKey[0] = 1;
            if (endKey[0] == 0) endKey[0] = 1;
        }
    } else if (op == eoEQ || op == eoNE) {
        std::memcpy(endKey, beginKey, size);
        // For <> NULL both bounds keep only a has-value byte of 1, and the fills from byte 1 widen
        // them to all values. With any other constant, <> yields the same range as =.
        if (op == eoNE && isNull) beginKey[0] = endKey[0] = 1;
    } else if (op == eoBETWEEN || op == eoNOTBETWEEN) {
        // The larger constant has the earlier key in a descending index, so the bounds trade
        // places to keep beginKey first.
        if (descending) {
            std::vector<uint8_t> swap(beginKey, beginKey + size);
            std::memcpy(beginKey, endKey, size);
            std::memcpy(endKey, swap.data(), size);
        }
    }
    // This is the first byte the fills may overwrite: 1 for NULL, 4 for a three-character prefix,
    // 5 for a whole 4-byte value. For that prefix, the low and high fills make the range span
    // every key that starts with it.
    const int32_t e = isNull ? 1 : partialLength > 0 ? partialLength + 1 : keySize + 1;
    // The fills of SetKeyLowest and SetKeyHighest stay where whole keys were set.
    FillKeyLowFrom(beginKey, e);
    FillKeyHighFrom(endKey, e);
    // With the NULLs included (the two halves of <> and NOT IN) the range
    // past the end of the values still holds the NULL keys: only without
    // them is it empty.
    if (empty && !(includeNulls && !isString)) {
        // The bounds are deliberately crossed, so that CompareKeys finds beginKey above endKey and
        // both CountKeysInRange and SetBitsForKeyRange stop before reading a page.
        SetKeyHighest(beginKey);
        SetKeyLowest(endKey);
        beginKey[0] = descending ? 0 : 2;
    }
}

// ---- counting and scanning ----

bool TDataCursor::KeyOrdinal(const uint8_t* key, int32_t& notAbove, bool& equal) {
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        // Reset on each attempt, so that nothing from a broken descent reaches the result.
        notAbove = 0;
        equal = false;
        TPage* page = nullptr;
        bool restart = false;
        if (!GetRootPage(page, restart)) {
            // Failure with restart set means try again; without it there is no root page to
            // search, and the caller treats the index as having no keys.
            if (restart) continue;
            return false;
        }
        int32_t path[MaxIndexLevels + 1];
        int level = 1;
        path[1] = page->Number();
        int32_t before = 0;
        while (page->Keys().IsNode()) {
            bool same = false;
            uint16_t pos = SearchPage(*page, key, FKeySize, same);
            // Position 0 means the key sorts before the first entry. The leftmost child is still
            // followed, and the leaf search then yields slot 0.
            if (pos == 0) pos = 1;
            // Adds the keys held by all subtrees left of the chosen child. If the entries carry
            // lower-key counts of 0, 100 and 180, taking the second adds 100, and leaf slot 30
            // makes the ordinal 130.
            before += page->Keys().GetPageKeyCount(pos);
            if (!ReadChildPage(page, page->Keys().GetRecordNumber(pos), path, level)) {
                restart = true;
                break;
            }
        }
        if (restart) continue;
        bool same = false;
        const uint16_t slot = SearchPage(*page, key, FKeySize, same);
        PutPage(page);
        notAbove = before + slot;
        equal = same;
        return true;
    }
    RaiseCorrupt();
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* beginKey, const uint8_t* endKey) {
    if (CompareKeys(beginKey, endKey, FKeySize) > 0) return 0;
    int32_t beginNotAbove = 0, endNotAbove = 0;
    bool beginEqual = false, endEqual = false;
    if (!KeyOrdinal(beginKey, beginNotAbove, beginEqual)) return 0;
    if (!KeyOrdinal(endKey, endNotAbove, endEqual)) return 0;
    // If beginKey exists, its own ordinal is the first to count, otherwise the next one. With 10
    // keys not above beginKey and 25 not above endKey, the result is 16 when beginKey is present
    // and 15 when it is not.
    const int32_t first = beginEqual ? beginNotAbove : beginNotAbove + 1;
    // The two ordinals come from separate descents, so the result is held at zero should they not
    // agree.
    return std::max(0, endNotAbove - first + 1);
}

void TDataCursor::SetBitsForKeyRange(const uint8_t* beginKey, const uint8_t* endKey, TDataBitmap& bitmap,
                                     int32_t* outside) {
    // Cleared before any test, so an inverted range or an index without a root leaves an empty
    // bitmap, not old bits.
    bitmap.ClearBits();
    if (CompareKeys(beginKey, endKey, FKeySize) > 0) return;
    // An ordinary index should not show more keys than there are records, so this bound ends a
    // chain of leaves that runs in a circle. A full-text index may hold many words for one record
    // and gets no such bound.
    const int32_t limit = FIndexPos == FullTextIndexPos ? INT32_MAX : TotalRecordCount();
    for (int attempt = 0; attempt < MaxRestarts; ++attempt) {
        if (attempt > 0) bitmap.ClearBits();  // what the broken walk set
        TPage* page = nullptr;
        bool restart = false;
        if (!GetRootPage(page, restart)) {
            if (restart) continue;
            return;
        }
        int32_t path[MaxIndexLevels + 1];
        int level = 1;
        path[1] = page->Number();
        while (page->Keys().IsNode()) {
            bool same = false;
            uint16_t pos = SearchPage(*page, beginKey, FKeySize, same);
            if (pos == 0) pos = 1;
            if (!ReadChildPage(page, page->Keys().GetRecordNumber(pos), path, level)) {
                restart = true;
                break;
            }
        }
        if (restart) continue;
        bool same = false;
        uint16_t slot = SearchPage(*page, beginKey, FKeySize, same);
        // SearchPage gives the last slot not above the key, so without an exact match the range
        // starts one later. That may lie past the last key of this leaf, in which case the inner
        // loop is skipped and the right neighbour is read.
        if (!same) ++slot;
        int32_t visited = 0;
        for (;;) {
            while (slot <= page->NumberOfKeys()) {
                if (CompareKeys(page->Keys().GetKey(slot), endKey, FKeySize) > 0) {
                    PutPage(page);
                    return;
                }
                if (++visited > limit) {
                    PutPage(page);
                    RaiseCorrupt();
                }
                const int32_t number = page->Keys().GetRecordNumber(slot);
                if (outside && (number < 1 || number > bitmap.BitCount())) ++*outside;
                bitmap.SetBit(number);
                ++slot;
            }
            // Both numbers are taken before PutPage, since the page must not be used once it has
            // been given back.
            const int32_t right = page->RightNumber();
            const int32_t current = page->Number();
            PutPage(page);
            if (right == 0) return;
            if (right == current) RaiseCorrupt();
            if (!GetPage(right, page, true)) {
                restart = true;
                break;
            }
            // A right neighbour must be a leaf with keys whose left link points back to the page
            // just left; anything else means the chain is damaged.
            if (page->NumberOfKeys() == 0 || !page->Keys().IsLeaf() || page->LeftNumber() != current) {
                PutPage(page);
                RaiseCorrupt();
            }
            slot = 1;
        }
        if (restart) continue;
    }
    RaiseCorrupt();
}

// Copies the first key not below the given one into found, which needs room for FKeySize bytes.
// When it returns false, because there is no root or every key is lower, found is left untouched.
bool TDataCursor::FirstKeyAtOrAbove(const uint8_t* key, uint8_t* found) {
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
        while (page->Keys().IsNode()) {
            bool same = false;
            uint16_t pos = SearchPage(*page, key, FKeySize, same);
            if (pos == 0) pos = 1;
            if (!ReadChildPage(page, page->Keys().GetRecordNumber(pos), path, level)) {
                restart = true;
                break;
            }
        }
        if (restart) continue;
        bool same = false;
        uint16_t slot = SearchPage(*page, key, FKeySize, same);
        if (!same) ++slot;
        for (;;) {
            if (slot <= page->NumberOfKeys()) {
                // Copied while the page is still held, because GetKey gives a pointer to the key
                // and not a copy of it.
                std::memcpy(found, page->Keys().GetKey(slot), FKeySize);
                PutPage(page);
                return true;
            }
            const int32_t right = page->RightNumber();
            const int32_t current = page->Number();
            PutPage(page);
            if (right == 0) return false;
            if (right == current) RaiseCorrupt();
            if (!GetPage(right, page, true)) {
                restart = true;
                break;
            }
            // Requiring at least one key here also means slot 1 exists, so the search moves right
            // once at most before it succeeds.
            if (page->NumberOfKeys() == 0 || !page->Keys().IsLeaf() || page->LeftNumber() != current) {
                PutPage(page);
                RaiseCorrupt();
            }
            slot = 1;
        }
        if (restart) continue;
    }
    // Reached only when every attempt was interrupted; the caller gets an error, not a false "no
    // such key".
    RaiseCorrupt();
}

}  // namespace quarry
