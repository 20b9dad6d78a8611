/*
 * Writes and reads the connection's messages as runs of untagged items, so each Decode must take
 * them in exactly the order its Encode appends them. Decoding chains its reads and stops at the
 * first refusal, which leaves the later fields as they were; a message that returned false is
 * therefore only partly filled. Items that depend on a version are skipped on both sides by
 * comparing against the same constant, and most decoders first reset such a field so that a reused
 * object carries no old value.
 */
#include "engine/core/remote/RemoteMessages.h"

#include <cstring>

namespace quarry {

namespace {

// An item shorter than T is accepted and, the bytes being little-endian, widens with zeros: a
// 2-byte item read into a uint32_t keeps its value. A longer one is refused and leaves value zero.
template <typename T>
bool Read(TItemReader& items, T& value) {
    uint32_t length = 0;
    value = T{};
    return items.NextInto(&value, sizeof value, length);
}

// Goes through a byte because a received value other than 0 or 1 must not be copied into a bool;
// any nonzero byte counts as true.
bool Read(TItemReader& items, bool& value) {
    uint8_t byte = 0;
    if (!Read(items, byte)) return false;
    value = byte != 0;
    return true;
}

bool ReadText(TItemReader& items, std::string& text, uint32_t maxLength = 0xFFFFFFFFu) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    // The length is tested before the copy, so an oversized text costs no allocation. The item has
    // been consumed by then, unlike in NextInto.
    if (!items.Next(item, length) || length > maxLength) return false;
    text.assign(reinterpret_cast<const char*>(item), length);
    return true;
}

}  // namespace

void THelloRequest::Encode(TItemWriter& items, bool reconnect) const {
    items.PackValue<int64_t>(Version);
    if (reconnect) items.PackValue<uint32_t>(SessionID);
    items.PackBool(Encrypted);
    items.PackString(Process);
    items.PackValue<uint32_t>(Thread);
}

bool THelloRequest::Decode(TItemReader& items, bool reconnect, uint32_t maxProcessLength) {
    // A plain connect carries no session ID and so decodes as 0.
    SessionID = 0;
    return Read(items, Version) && (!reconnect || Read(items, SessionID)) && Read(items, Encrypted) &&
           ReadText(items, Process, maxProcessLength) && Read(items, Thread);
}

void TConnectReply::Encode(TItemWriter& items, int64_t clientVersion) const {
    items.PackValue<uint32_t>(SessionID);
    items.PackValue<int64_t>(Version);
    if (clientVersion >= BuildNumberVersion) items.PackValue<uint32_t>(BuildNumber);
    items.PackString(Edition);
}

bool TConnectReply::Decode(TItemReader& items) {
    BuildNumber = 0;
    // Version has to be read before the build number, because it decides whether that item is
    // there.
    return Read(items, SessionID) && Read(items, Version) && (Version < BuildNumberVersion || Read(items, BuildNumber)) &&
           ReadText(items, Edition);
}

void TLoginRequest::Encode(TItemWriter& items) const {
    items.PackValue<uint32_t>(BlockSize);
    items.Pack(Block.data(), uint32_t(Block.size()));
}

bool TLoginRequest::Decode(TItemReader& items, uint32_t maxBlockLength) {
    const uint8_t* item = nullptr;
    uint32_t length = 0;
    // The limit applies to the block's real length; BlockSize is only what the sender stated and
    // is not compared with it here.
    if (!Read(items, BlockSize) || !items.Next(item, length) || length > maxBlockLength) return false;
    Block.assign(item, item + length);
    return true;
}

std::vector<uint8_t> TLoginRequest::MakeBlock(const std::string& user, const std::string& password) {
    if (user.size() > 255 || password.size() > 255) return {};
    // The 2 is for the two length bytes. User "ann" with password "pw" needs 7 bytes and gets 8:
    // 3, a, n, n, 2, p, w, 0. Two empty texts still give 8 zero bytes, so an empty result only
    // ever means a text was too long.
    std::vector<uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = uint8_t(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = uint8_t(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    return block;
}

void TLoginRequest::SplitBlock(const std::vector<uint8_t>& block, std::string& user, std::string& password,
                               bool& fits) {
    fits = false;
    if (block.empty()) return;
    const size_t userLength = block[0];
    // Strictly less, because the password's length byte must itself lie inside the block: in an
    // 8-byte block the user can have at most 6 characters.
    fits = 1 + userLength < block.size();
    if (!fits) return;
    user.assign(reinterpret_cast<const char*>(block.data() + 1), userLength);
    const size_t passwordLength = block[1 + userLength];
    // Equality is allowed here, as the password may end exactly at the block's end. On failure
    // password is left untouched.
    fits = 2 + userLength + passwordLength <= block.size();
    if (fits) password.assign(reinterpret_cast<const char*>(block.data() + 2 + userLength), passwordLength);
}

void TSessionParams::Encode(TItemWriter& items) const {
    items.PackBool(ForceBufferFlush);
    items.PackBool(StrictChangeDetection);
    items.PackValue<uint8_t>(LockRetries);
    items.PackValue<uint16_t>(LockWait);
    items.PackValue<uint8_t>(LockProtocol);
    items.PackValue<uint16_t>(Progress);
}

bool TSessionParams::Decode(TItemReader& items) {
    return Read(items, ForceBufferFlush) && Read(items, StrictChangeDetection) && Read(items, LockRetries) &&
           Read(items, LockWait) && Read(items, LockProtocol) && Read(items, Progress);
}

void TErrorReply::Encode(TItemWriter& items, int64_t clientVersion) const {
    // The order of this list is the wire order, and Decode's list must match it name for name.
    for (const std::string* text : {&UserName, &DatabaseName, &TableName, &FieldName, &IndexName, &Message,
                                    &ProcedureName, &EventName})
        items.PackString(*text);
    if (clientVersion >= PlaceVersion) {
        items.PackValue<int32_t>(Line);
        items.PackValue<int32_t>(Column);
    }
}

bool TErrorReply::Decode(TItemReader& items, int64_t serverVersion) {
    for (std::string* text : {&UserName, &DatabaseName, &TableName, &FieldName, &IndexName, &Message,
                              &ProcedureName, &EventName})
        if (!ReadText(items, *text)) return false;
    Line = Column = 0;
    return serverVersion < PlaceVersion || (Read(items, Line) && Read(items, Column));
}

void TOpenDatabaseRequest::Encode(TItemWriter& items, int64_t serverVersion) const {
    items.PackString(Name);
    if (serverVersion >= KeepTablesOpenVersion) items.PackBool(KeepTablesOpen);
}

bool TOpenDatabaseRequest::Decode(TItemReader& items, int64_t clientVersion, uint32_t maxNameLength) {
    KeepTablesOpen = false;
    return ReadText(items, Name, maxNameLength) && (clientVersion < KeepTablesOpenVersion || Read(items, KeepTablesOpen));
}

void TOpenDatabaseReply::Encode(TItemWriter& items) const {
    items.PackValue<uint32_t>(Handle);
    items.PackBool(ReadOnly);
}

bool TOpenDatabaseReply::Decode(TItemReader& items) { return Read(items, Handle) && Read(items, ReadOnly); }

void TStartTransactionRequest::Encode(TItemWriter& items, int64_t serverVersion) const {
    // An older server gets no items at all, not even a zero count, whatever Tables holds.
    if (serverVersion < TableListVersion) return;
    items.PackValue<uint32_t>(uint32_t(Tables.size()));
    for (const std::string& table : Tables) items.PackString(table);
}

bool TStartTransactionRequest::Decode(TItemReader& items, int64_t clientVersion, uint32_t maxTables,
                                      uint32_t maxNameLength) {
    Tables.clear();
    if (clientVersion < TableListVersion) return true;
    uint32_t count = 0;
    // The count comes from the peer, so it is bounded before reserve allocates for it.
    if (!Read(items, count) || count > maxTables) return false;
    Tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!ReadText(items, name, maxNameLength)) return false;
        Tables.push_back(std::move(name));
    }
    return true;
}

void TCommitRequest::Encode(TItemWriter& items) const {
    items.PackBool(ReleaseLocks);
    items.PackBool(ForceFlush);
}

bool TCommitRequest::Decode(TItemReader& items) { return Read(items, ReleaseLocks) && Read(items, ForceFlush); }

}  // namespace quarry
