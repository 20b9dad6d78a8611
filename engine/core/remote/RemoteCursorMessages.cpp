#include "engine/core/remote/RemoteCursorMessages.h"

namespace quarry {

namespace {

template <typename T>
bool Read(TItemReader& items, T& value) {
    uint32_t length = 0;
    value = T{};
    return items.NextInto(&value, sizeof value, length);
}

bool Read(TItemReader& items, bool& value) {
    uint8_t byte = 0;
    if (!Read(items, byte)) return false;
    value = byte != 0;
    return true;
}

bool ReadBytes(TItemReader& items, std::vector<uint8_t>& bytes, uint32_t maxLength) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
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
    return Read(items, RecordNumber) && Read(items, PhysicalRecordNumber) && Read(items, RecordCount) &&
           Read(items, RecordsUsed) && Read(items, LastAutoIncID) && Read(items, LastUpdated) &&
           Read(items, TotalRecordCount) && ReadBytes(items, Bookmark, maxBookmarkLength) && Read(items, Bof) &&
           Read(items, Eof);
}

}  // namespace quarry
