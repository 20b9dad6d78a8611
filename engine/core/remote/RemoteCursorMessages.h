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

}  // namespace quarry
