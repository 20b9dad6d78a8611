#pragma once
// TDataTraceRecord: what the trace callback of a remote session receives for
// each connect, reconnect, disconnect, request and reply (packed, 1567 bytes).
// Fields that do not apply to the event are 0 or empty.
#include <cstddef>
#include <cstdint>

#include "engine/core/tables/ShortString.h"

namespace quarry {

enum TTraceEventType : uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

#pragma pack(push, 1)
struct TDataTraceRecord {
    double DateTime;
    uint8_t EventType;
    uint32_t ElapsedTime;  // milliseconds by the tick count
    uint8_t RemoteEncryption;
    uint8_t RemoteCompression;
    TShortString<255> RemoteHost;
    TShortString<255> RemoteAddress;
    int32_t RemotePort;
    TShortString<255> RemoteService;
    TShortString<255> RemoteUser;
    uint16_t RemoteRequestID;
    TShortString<255> RemoteRequestName;
    uint32_t RemoteRequestSize;
    uint16_t RemoteReplyResultID;
    TShortString<255> RemoteReplyResultName;
    uint32_t RemoteReplySize;
};
#pragma pack(pop)
static_assert(sizeof(TDataTraceRecord) == 1567, "the trace record");
static_assert(offsetof(TDataTraceRecord, RemoteHost) == 15);
static_assert(offsetof(TDataTraceRecord, RemotePort) == 527);
static_assert(offsetof(TDataTraceRecord, RemoteRequestID) == 1043);
static_assert(offsetof(TDataTraceRecord, RemoteRequestSize) == 1301);
static_assert(offsetof(TDataTraceRecord, RemoteReplyResultID) == 1305);
static_assert(offsetof(TDataTraceRecord, RemoteReplySize) == 1563);

}  // namespace quarry
