/*
 * Turns a server event into a fixed-size record for the host's sink, and reads stored records back
 * through the host's other two callbacks. Write stamps the time and builds the record with
 * MakeLogRecord, which takes the request's name from RequestName. SetSink, Write, Count and Record
 * share one lock, and it is held while a host callback runs, so a callback must not call back into
 * the same log.
 */
#include "engine/server/ServerLog.h"

#include <cstring>

#include "platform/rtl/DateTime.h"

namespace quarry::server {

// A code without a case here, such as 42, gives an empty string, so its entry carries the number
// alone.
std::string RequestName(uint16_t code) {
    switch (code) {
        case 0: return "REQUEST_CONNECTPARAMS";
        case 1: return "REQUEST_PING";
        case 10: return "REQUEST_RECONNECT";
        case 20: return "REQUEST_LOGIN";
        case 30: return "REQUEST_LOGOUT";
        case 40: return "REQUEST_SESSIONPARAMS";
        case 41: return "REQUEST_DELALLMEMTABLES";
        case 50: return "REQUEST_GETTABLENAMES";
        case 60: return "REQUEST_OPENDATADIR";
        case 70: return "REQUEST_CLOSEDATADIR";
        case 110: return "REQUEST_STARTTRANS";
        case 120: return "REQUEST_COMMITTRANS";
        case 130: return "REQUEST_ROLLBACKTRANS";
        case 140: return "REQUEST_CREATECURSOR";
        case 150: return "REQUEST_OPENCURSOR";
        case 790: return "REQUEST_CREATESTMT";
        case 800: return "REQUEST_PREPARESTMT";
        case 810: return "REQUEST_EXECUTESTMT";
        case 820: return "REQUEST_FREESTMT";
        case 900: return "REQUEST_GETDBNAMES";
        case 901: return "REQUEST_GETPROCNAMES";
        case 990: return "REQUEST_GETDBUSER";
        case 1090: return "REQUEST_GETSERVERNAME";
        case 1100: return "REQUEST_GETSERVERDESC";
        case 1240: return "REQUEST_GETDATETIME";
        case 1250: return "REQUEST_GETUTCDATETIME";
        case 1251: return "REQUEST_PROCEDURE";
        default: return {};
    }
}

TDataLogRecord MakeLogRecord(double when, TLogCategory category, TLogEventType eventType, const std::string& text,
                             const TLogClient& client) {
    TDataLogRecord record;
    // The whole record is cleared first, so a field that is not set below, such as the request
    // name of an idle connection, reads as zeros.
    std::memset(&record, 0, sizeof record);
    record.DateTime = when;
    record.Category = category;
    record.EventType = eventType;
    record.Text.Set(text);
    record.ServerVersion = ServerEngineVersion;
    record.ClientVersion = client.Version;
    record.ClientAddress.Set(client.Address);
    record.ClientEncrypted = client.Encrypted ? 1 : 0;
    record.ClientUser.Set(client.User);
    record.ClientRequest = client.Request;
    // Entries of the server itself, and of a connection between requests,
    // name no request.
    if (client.Serving || client.Request != 0) record.ClientRequestName.Set(RequestName(client.Request));
    record.ClientThread = client.Thread;
    record.ClientSession = client.Session;
    return record;
}

// The three callbacks change under one lock, so no Write, Count or Record meets a mix of old and
// new ones. With an empty count callback Count gives 0.
void TServerLog::SetSink(TSink sink, TCount count, TRecordAt recordAt) {
    std::lock_guard<std::mutex> hold(FLock);
    FSink = std::move(sink);
    FCount = std::move(count);
    FRecordAt = std::move(recordAt);
}

void TServerLog::Write(TLogCategory category, TLogEventType eventType, const std::string& text,
                       const TLogClient& client) {
    std::lock_guard<std::mutex> hold(FLock);
    if (!FSink) return;
    try {
        FSink(MakeLogRecord(rtl::Now(), category, eventType, text, client));
    } catch (...) {
        // a failing sink loses its entry, never the request that wrote it
    }
}

int32_t TServerLog::Count() {
    std::lock_guard<std::mutex> hold(FLock);
    return FCount ? FCount() : 0;
}

TDataLogRecord TServerLog::Record(int32_t number) {
    std::lock_guard<std::mutex> hold(FLock);
    TDataLogRecord record;
    std::memset(&record, 0, sizeof record);
    // The callback may have filled part of the record before it gave false, so the record is
    // cleared again.
    if (FRecordAt && !FRecordAt(number, record)) std::memset(&record, 0, sizeof record);
    return record;
}

}  // namespace quarry::server
