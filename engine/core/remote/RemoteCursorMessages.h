#pragma once
// The items of the cursor's messages, each layout written once and used by
// the client (engine/cursor/remote) and the server (engine/server) alike, as
// in RemoteMessages.h: Encode appends the items, Decode reads them and
// returns false on an item that does not fit.
//
//   cursor state (in most cursor replies): record number (4), physical record
//       number (4), record count (4), records used (4), last auto-increment
//       ID (4), last updated (8, days from 1899-12-30), total record count
//       (4), bookmark (the server cursor's bookmark width), BOF (1), EOF (1)
//   a record read's reply (current, clone, next, prior): result code (2),
//       cursor state, record image (at most the record size)
//   set to a bookmark (340), behind the cursor handle:
//       bookmark, near set (1), suppress change detection (1)
//   a search's reply (set to a bookmark, find, locate): found (1), cursor
//       state, [when the record was asked for: record image]
//   cursor position (ahead of the writes, locks and moves that depend on
//       where this side's cursor stands), behind the cursor handle:
//       bookmark (at most the server cursor's bookmark width), BOF (1), EOF (1)
//   write a record (270 append, 280 modify, 290 delete), behind the cursor
//       handle and position: record image, [modify: unlock (1)], refresh the
//       filter (1); the changed BLOBs follow an append or a modify
//   read a record block (1270 next, 1280 prior, 1290 first, 1300 last, 1310
//       absolute, 1320 from a bookmark), behind the cursor handle:
//       [absolute and bookmark: offset (4)], [bookmark: bookmark, reset
//       position (1)], count (4)
//   its reply: result code (2), cursor state, count read (4), the records
//       (count x record size, one item), their bookmarks (count x the
//       state's bookmark width, one item)
#include <cstdint>
#include <vector>

#include "engine/core/remote/RemoteItems.h"

namespace quarry {

struct TCursorState {
    int32_t RecordNumber = 0;
    int32_t PhysicalRecordNumber = 0;
    int32_t RecordCount = 0;
    int32_t RecordsUsed = 0;
    int32_t LastAutoIncID = 0;
    double LastUpdated = 0;
    int32_t TotalRecordCount = 0;
    std::vector<uint8_t> Bookmark;  // goes whole: its width is the server cursor's
    bool Bof = false;
    bool Eof = false;
    void Encode(TItemWriter& items) const;
    // A bookmark longer than maxBookmarkLength is refused.
    bool Decode(TItemReader& items, uint32_t maxBookmarkLength);
};

struct TRecordReply {
    uint16_t ResultCode = 0;
    TCursorState State;
    std::vector<uint8_t> Record;
    void Encode(TItemWriter& items) const;
    // The record comes back recordSize long (a shorter image zero-filled); a
    // longer one, or a bookmark longer than maxBookmarkLength, is refused.
    bool Decode(TItemReader& items, uint32_t recordSize, uint32_t maxBookmarkLength);
};

struct TSetToBookmarkRequest {
    std::vector<uint8_t> Bookmark;
    bool NearSet = false;
    bool SuppressChangeDetection = false;
    void Encode(TItemWriter& items) const;
    // A bookmark longer than maxBookmarkLength is refused.
    bool Decode(TItemReader& items, uint32_t maxBookmarkLength);
};

struct TFoundReply {
    bool Found = false;
    TCursorState State;
    std::vector<uint8_t> Record;  // goes only when asked for
    void Encode(TItemWriter& items, bool wantRecord) const;
    // As TRecordReply's, the record only when wantRecord.
    bool Decode(TItemReader& items, bool wantRecord, uint32_t recordSize, uint32_t maxBookmarkLength);
};

struct TCursorPosition {
    std::vector<uint8_t> Bookmark;
    bool Bof = false;
    bool Eof = false;
    void Encode(TItemWriter& items) const;
    // A bookmark longer than maxBookmarkLength is refused.
    bool Decode(TItemReader& items, uint32_t maxBookmarkLength);
};

struct TRecordWriteRequest {
    std::vector<uint8_t> Record;
    bool Unlock = false;  // a modify's
    bool RefreshFilter = false;
    // code: which of the three writes, and so whether the unlock goes.
    void Encode(TItemWriter& items, uint16_t code) const;
    // The record comes back recordSize long (a shorter image zero-filled); a
    // longer one is refused.
    bool Decode(TItemReader& items, uint16_t code, uint32_t recordSize);
};

struct TReadRecordBlockRequest {
    int32_t Offset = 0;
    std::vector<uint8_t> Bookmark;
    bool ResetPosition = false;
    int32_t Count = 0;
    // code: which of the six reads, and so which items go.
    void Encode(TItemWriter& items, uint16_t code) const;
    // A bookmark longer than maxBookmarkLength is refused.
    bool Decode(TItemReader& items, uint16_t code, uint32_t maxBookmarkLength);
};

struct TRecordBlockReply {
    uint16_t ResultCode = 0;
    TCursorState State;
    int32_t Count = 0;
    std::vector<uint8_t> Records;    // Count record images
    std::vector<uint8_t> Bookmarks;  // Count bookmarks
    void Encode(TItemWriter& items) const;
    // Refused: a count below 0 or above maxCount (what was asked for), and
    // records or bookmarks that are not exactly Count of their width.
    bool Decode(TItemReader& items, int32_t maxCount, uint32_t recordSize, uint32_t maxBookmarkLength);
};

}  // namespace quarry
