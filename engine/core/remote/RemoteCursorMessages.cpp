/*
 * Packs and unpacks the bodies of the cursor requests and replies as plain sequences of items.
 * Each Encode has a Decode that reads the same items in the same order; nothing in the sequence
 * names a field, so a change to one must be made in the other. Sizes, request codes and flags
 * passed as arguments shape the layout or bound it and are not part of these items, so both ends
 * must use equal values. The cursor state is nested inside the larger replies. A Decode returns
 * false at the first item that does not fit, and the message may then be partly overwritten.
 */
#include "engine/core/remote/RemoteCursorMessages.h"

#include <algorithm>

#include "engine/core/remote/RequestCodes.h"

namespace quarry {

namespace {

template <typename T>
bool Read(TItemReader& items, T& value) {
    uint32_t length = 0;
    // Cleared first, so no bytes of an earlier message remain when the item is missing.
    value = T{};
    return items.NextInto(&value, sizeof value, length);
}

// Goes through a byte because a bool may only hold 0 or 1: a byte of 2 becomes true here. When the
// read fails, the value keeps its old content, unlike in the template.
bool Read(TItemReader& items, bool& value) {
    uint8_t byte = 0;
    if (!Read(items, byte)) return false;
    value = byte != 0;
    return true;
}

bool ReadBytes(TItemReader& items, std::vector<uint8_t>& bytes, uint32_t maxLength) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    // The length is checked before the copy, so an item cannot make the vector grow past
    // maxLength. Shorter items pass; a caller that needs an exact size compares it afterwards.
    if (!items.Next(item, length) || length > maxLength) return false;
    bytes.assign(item, item + length);
    return true;
}

}  // namespace

void TCursorState::Encode(TItemWriter& items) const {
    items.PackValue<int32_t>(RecordNumber);
    items.PackValue<int32_t>(PhysicalRecordNumber);
    items.PackValue<int32_t>(RecordCount);
    items.PackValue<int32_t>(RecordsUsed);
    items.PackValue<int32_t>(LastAutoIncID);
    items.PackValue<double>(LastUpdated);
    items.PackValue<int32_t>(TotalRecordCount);
    items.Pack(Bookmark.data(), uint32_t(Bookmark.size()));
    items.PackBool(Bof);
    items.PackBool(Eof);
}

bool TCursorState::Decode(TItemReader& items, uint32_t maxBookmarkLength) {
    // The && chain runs left to right and stops at the first failure, so its order is the order of
    // the items.
    return Read(items, RecordNumber) && Read(items, PhysicalRecordNumber) && Read(items, RecordCount) &&
           Read(items, RecordsUsed) && Read(items, LastAutoIncID) && Read(items, LastUpdated) &&
           Read(items, TotalRecordCount) && ReadBytes(items, Bookmark, maxBookmarkLength) && Read(items, Bof) &&
           Read(items, Eof);
}

void TRecordReply::Encode(TItemWriter& items) const {
    items.PackValue<uint16_t>(ResultCode);
    State.Encode(items);
    items.Pack(Record.data(), uint32_t(Record.size()));
}

bool TRecordReply::Decode(TItemReader& items, uint32_t recordSize, uint32_t maxBookmarkLength) {
    if (!Read(items, ResultCode) || !State.Decode(items, maxBookmarkLength)) return false;
    // The size comes from the caller, not from the item, so the buffer always has recordSize bytes
    // for NextInto to fill.
    Record.assign(recordSize, 0);
    uint32_t length = 0;
    return items.NextInto(Record.data(), recordSize, length);
}

void TSetToBookmarkRequest::Encode(TItemWriter& items) const {
    items.Pack(Bookmark.data(), uint32_t(Bookmark.size()));
    items.PackBool(NearSet);
    items.PackBool(SuppressChangeDetection);
}

bool TSetToBookmarkRequest::Decode(TItemReader& items, uint32_t maxBookmarkLength) {
    return ReadBytes(items, Bookmark, maxBookmarkLength) && Read(items, NearSet) &&
           Read(items, SuppressChangeDetection);
}

void TFoundReply::Encode(TItemWriter& items, bool wantRecord) const {
    items.PackBool(Found);
    State.Encode(items);
    if (wantRecord) items.Pack(Record.data(), uint32_t(Record.size()));
}

bool TFoundReply::Decode(TItemReader& items, bool wantRecord, uint32_t recordSize, uint32_t maxBookmarkLength) {
    // Emptied before anything can fail, so a reused reply never shows an earlier record, also when
    // none is wanted.
    Record.clear();
    if (!Read(items, Found) || !State.Decode(items, maxBookmarkLength)) return false;
    if (!wantRecord) return true;
    Record.assign(recordSize, 0);
    uint32_t length = 0;
    return items.NextInto(Record.data(), recordSize, length);
}

void TCursorPosition::Encode(TItemWriter& items) const {
    items.Pack(Bookmark.data(), uint32_t(Bookmark.size()));
    items.PackBool(Bof);
    items.PackBool(Eof);
}

bool TCursorPosition::Decode(TItemReader& items, uint32_t maxBookmarkLength) {
    return ReadBytes(items, Bookmark, maxBookmarkLength) && Read(items, Bof) && Read(items, Eof);
}

void TRecordWriteRequest::Encode(TItemWriter& items, uint16_t code) const {
    items.Pack(Record.data(), uint32_t(Record.size()));
    if (code == REQUEST_MODIFYRECORD) items.PackBool(Unlock);
    items.PackBool(RefreshFilter);
}

bool TRecordWriteRequest::Decode(TItemReader& items, uint16_t code, uint32_t recordSize) {
    Record.assign(recordSize, 0);
    uint32_t length = 0;
    // Only REQUEST_MODIFYRECORD carries this flag; for other codes it must not keep the value of
    // an earlier message.
    Unlock = false;
    return items.NextInto(Record.data(), recordSize, length) && (code != REQUEST_MODIFYRECORD || Read(items, Unlock)) &&
           Read(items, RefreshFilter);
}

namespace {
// Shared by Encode and Decode so that both agree on which codes start with an offset.
bool HasOffset(uint16_t code) {
    return code == REQUEST_READABSOLUTERECORDBLOCK || code == REQUEST_READBOOKMARKRECORDBLOCK;
}
}  // namespace

void TReadRecordBlockRequest::Encode(TItemWriter& items, uint16_t code) const {
    if (HasOffset(code)) items.PackValue<int32_t>(Offset);
    if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
        items.Pack(Bookmark.data(), uint32_t(Bookmark.size()));
        items.PackBool(ResetPosition);
    }
    items.PackValue<int32_t>(Count);
}

bool TReadRecordBlockRequest::Decode(TItemReader& items, uint16_t code, uint32_t maxBookmarkLength) {
    // Fields the code does not carry end up with these defaults, even when the object is reused.
    Offset = 0;
    Bookmark.clear();
    ResetPosition = false;
    if (HasOffset(code) && !Read(items, Offset)) return false;
    if (code == REQUEST_READBOOKMARKRECORDBLOCK &&
        !(ReadBytes(items, Bookmark, maxBookmarkLength) && Read(items, ResetPosition)))
        return false;
    return Read(items, Count);
}

void TRecordBlockReply::Encode(TItemWriter& items) const {
    items.PackValue<uint16_t>(ResultCode);
    State.Encode(items);
    items.PackValue<int32_t>(Count);
    items.Pack(Records.data(), uint32_t(Records.size()));
    items.Pack(Bookmarks.data(), uint32_t(Bookmarks.size()));
}

bool TRecordBlockReply::Decode(TItemReader& items, int32_t maxCount, uint32_t recordSize,
                               uint32_t maxBookmarkLength) {
    // A negative Count must be refused before the conversion to unsigned below, which would turn
    // it into a huge number.
    if (!Read(items, ResultCode) || !State.Decode(items, maxBookmarkLength) || !Read(items, Count) || Count < 0 ||
        Count > maxCount)
        return false;
    // Computed in 64 bits: 100000 records of 50000 bytes make 5000000000, which would wrap to
    // 705032704 in 32 bits. The limit passed on is capped at 4294967295, and the size comparison
    // then refuses the block.
    const uint64_t recordBytes = uint64_t(Count) * recordSize;
    const uint64_t bookmarkBytes = uint64_t(Count) * State.Bookmark.size();
    if (!ReadBytes(items, Records, uint32_t(std::min<uint64_t>(recordBytes, 0xFFFFFFFFu))) ||
        Records.size() != recordBytes)
        return false;
    // The length of the state's bookmark is the length of each one in the block, so the state has
    // to be decoded first: 3 records with 8-byte bookmarks need exactly 24 bytes.
    return ReadBytes(items, Bookmarks, uint32_t(std::min<uint64_t>(bookmarkBytes, 0xFFFFFFFFu))) &&
           Bookmarks.size() == bookmarkBytes;
}

}  // namespace quarry
