#pragma once
// TDataLogRecord: one record of the database server's log (packed, 416 bytes),
// carried whole by the log request of the administration calls. The server
// defines what its categories and event types mean.
#include <cstddef>
#include <cstdint>

#include "engine/core/tables/ShortString.h"

namespace quarry {

#pragma pack(push, 1)
struct TDataLogRecord {
    double DateTime;
    uint8_t Category;
    uint8_t EventType;
    TShortString<255> Text;
    int64_t ServerVersion;  // currency: 43700 is 4.37
    int64_t ClientVersion;
    TShortString<60> ClientAddress;
    uint8_t ClientEncrypted;
    TShortString<30> ClientUser;
    uint16_t ClientRequest;
    TShortString<30> ClientRequestName;
    uint32_t ClientThread;
    uint32_t ClientSession;
};
#pragma pack(pop)
static_assert(sizeof(TDataLogRecord) == 416, "the server log record");
static_assert(offsetof(TDataLogRecord, Text) == 10);
static_assert(offsetof(TDataLogRecord, ServerVersion) == 266);
static_assert(offsetof(TDataLogRecord, ClientAddress) == 282);
static_assert(offsetof(TDataLogRecord, ClientEncrypted) == 343);
static_assert(offsetof(TDataLogRecord, ClientRequest) == 375);
static_assert(offsetof(TDataLogRecord, ClientThread) == 408);

}  // namespace quarry
