#pragma once
// The server log's entry point: every entry becomes one 416-byte record
// (engine/core/remote LogRecord.h) handed to the host's sink, one at a time.
// The server keeps no log itself; without a sink entries are dropped.
//
// Threads: Write, Count and Record take the log's lock, so the sink sees one
// entry at a time from any thread. Secrets never reach an entry: callers pass
// names and texts, never passwords.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/core/remote/LogRecord.h"

namespace quarry::server {

enum TLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };
enum TLogEventType : uint8_t {
    leNone = 0, leServerStart = 1, leServerStop = 2, leConnect = 3, leReconnect = 4, leDisconnect = 5,
    leLogin = 6, leLogout = 7, leDeadSession = 8, leNoSession = 9, leAddressBlock = 10, leMaxConnect = 11,
    leInvalidLogin = 12, leLoginDenied = 13, leConfiguration = 14, leScheduledEvent = 15,
    leEncryptionMismatch = 16, leVersionMismatch = 17
};

// The server's engine version: 4.37.
constexpr int64_t ServerEngineVersion = 43700;

// What one entry says about its client; zeros and empty texts where none.
struct TLogClient {
    int64_t Version = 0;
    std::string Address;
    bool Encrypted = false;
    std::string User;
    uint16_t Request = 0;
    bool Serving = false;  // a request is being served: Request names it even when 0 (the connect)
    uint32_t Thread = 0;
    uint32_t Session = 0;
};

// The name of a request code ("REQUEST_LOGIN"), empty when it has none.
std::string RequestName(uint16_t code);

// Fills a record; texts are cut to their fields.
TDataLogRecord MakeLogRecord(double when, TLogCategory category, TLogEventType eventType, const std::string& text,
                             const TLogClient& client);

class TServerLog {
public:
    using TSink = std::function<void(const TDataLogRecord&)>;
    using TCount = std::function<int32_t()>;
    using TRecordAt = std::function<bool(int32_t number, TDataLogRecord&)>;

    void SetSink(TSink sink, TCount count = {}, TRecordAt recordAt = {});
    void Write(TLogCategory category, TLogEventType eventType, const std::string& text, const TLogClient& client = {});
    int32_t Count();
    // Zero-filled when the host gives no record.
    TDataLogRecord Record(int32_t number);

private:
    std::mutex FLock;
    TSink FSink;
    TCount FCount;
    TRecordAt FRecordAt;
};

}  // namespace quarry::server
