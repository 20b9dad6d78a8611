#pragma once
// The cursor's BLOB buffers and full-text state (internal to engine/cursor).
//
// TBlobBuffer: one open BLOB of a field of a record buffer, held whole in
// memory and numbered by its handle in the cursor's handle table (at most 256
// per cursor). FBuffer always holds the plain contents: a compressed field is
// compressed into a separate buffer on the way to the block chain and
// decompressed on the way back, so an open buffer never holds the stored form.
// FOldBuffer keeps the contents as last read or written, for the full-text
// index, when the field is text-indexed (FHasOldBuffer).
//
// TBlobTextState: what the cursor keeps beside its own fields for BLOBs and
// the full-text index: the handle table, the blocks the BLOB being read still
// needs, and the upkeep's copy of the table's text-index parameters. Owned by the cursor; one
// thread at a time (the cursor's).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine/HandleObjects.h"
#include "engine/core/locales/CharSet.h"
#include "engine/core/locales/LocaleStringList.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace quarry {

class TEngineHooks;

// The two character sets of the full-text parameters have distinct types, so
// that a call cannot swap them.
struct TTextSpaceChars {
    TCharSet Chars;
};
struct TTextIncludeChars {
    TCharSet Chars;
};

// The engine's word-list builder with the sets in their typed form.
void BuildTextWords(TEngineHooks& hooks, const std::string& tableName, const std::string& fieldName,
                    const uint8_t* text, int32_t textSize, TLocaleStringList& wordList,
                    const TTextSpaceChars& spaceChars, const TTextIncludeChars& includeChars, bool occurrences,
                    bool partialWords);

enum : uint8_t { bmReadOnly = 1, bmReadWrite = 2, bmCopy = 3 };
constexpr int32_t MaxBlobBuffers = 256;
// Bytes of one BLOB field in a record after its has-value byte: the first
// block number (or negated handle) and the BLOB signature.
constexpr uint16_t BlobFieldValueSize = 8;

class TBlobBuffer : public THandleObject {
public:
    explicit TBlobBuffer(TDataCursor& owner) : FDataCursor(owner) {}

    int32_t Size() const { return int32_t(FBuffer.size()); }
    // Dirty on a change of size; growth is zero-filled.
    void SetSize(int32_t value);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0) --FUseCount;
    }
    void SaveBuffer() {
        FOldBuffer = FBuffer;
        FHasOldBuffer = true;
    }
    // The stored form of the contents: compressed at the field's level, or
    // the contents themselves (stored then points at FBuffer).
    const uint8_t* CompressBuffer(std::vector<uint8_t>& storage, int32_t& storedSize) const;
    // The stored form in FBuffer becomes the plain contents.
    void DecompressBuffer();
    bool BelongsToField(const TFieldDefinition& field, bool resultSet) const;

    TDataCursor& FDataCursor;
    bool FIsDirty = false;
    int32_t FSignature = 0;
    TFieldDefinition FFieldDefinition{};
    bool FPhysicalField = false;  // FFieldDefinition in the table's numbering
    int32_t FBlockNumber = 0;
    int32_t FRecordNumber = 0;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FOldBuffer;
    bool FHasOldBuffer = false;
    uint8_t FOpenMode = bmReadOnly;
    int32_t FUseCount = 0;
    bool FEngineAllocated = false;
    int32_t FRemoteID = 0;
};

struct TDataCursor::TBlobTextState {
    THandleObjects FBlobBuffers{MaxBlobBuffers, false};
    int32_t FReadAheadBlocks = 1;
    // The cursor's full-text parameters in the upkeep's form (a sorted list in
    // the table's locale for the stop-word look-ups), filled whenever the
    // cursor reads or sets them.
    TLocaleStringList FTextStopWords;
    TTextSpaceChars FTextSpaceChars;
    TTextIncludeChars FTextIncludeChars;

    // The open buffers in handle order (a snapshot, safe to free while walking).
    std::vector<TBlobBuffer*> Buffers() const;
};

}  // namespace quarry
