#pragma once
// The items of the connection's messages, each layout written once and used
// by the client (RemoteConnection.cpp) and the server (engine/server) alike:
// Encode appends the message's items, Decode reads them and returns false on
// an item that does not fit (the caller answers 15002, or ends the session).
// Items whose presence depends on the peer's version take that version.
//
//   hello (connect 0, reconnect 10): version (8), [reconnect: session ID (4)],
//       encrypted (1), process text, thread ID (4)
//   connect reply: session ID (4), server version (8), [to clients of 4.23
//       on: build number (4)], edition text
//   login (20): block size (4), block (the credentials, enciphered whole)
//   session settings (40): force flush (1), strict change detection (1),
//       lock retries (1), lock wait (2), lock protocol (1), progress steps (2)
//   error reply: user, database, table, field, index, message, procedure and
//       event texts, [to clients of 4.09 on: line (4), column (4)]
//   open a database (60): name text, [from clients of 4.17 on: keep tables
//       open (1)]; reply: database handle (4), read-only (1)
//   start a transaction (110), behind the database handle: [from clients of
//       4.06 on: table count (4), that many table names]
//   commit (120), behind the database handle: release locks (1), force flush (1)
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/RemoteItems.h"

namespace quarry {

struct THelloRequest {
    int64_t Version = 0;
    uint32_t SessionID = 0;  // the session a reconnect resumes
    bool Encrypted = false;
    std::string Process;  // computer name followed by the process ID
    uint32_t Thread = 0;
    void Encode(TItemWriter& items, bool reconnect) const;
    bool Decode(TItemReader& items, bool reconnect, uint32_t maxProcessLength);
};

struct TConnectReply {
    static constexpr int64_t BuildNumberVersion = 42300;
    uint32_t SessionID = 0;
    int64_t Version = 0;
    uint32_t BuildNumber = 0;
    std::string Edition;
    // clientVersion: whether the build number goes.
    void Encode(TItemWriter& items, int64_t clientVersion) const;
    // The build number is read when the server's version (the second item) is 4.23 or newer.
    bool Decode(TItemReader& items);
};

struct TLoginRequest {
    uint32_t BlockSize = 0;  // as the client states it
    std::vector<uint8_t> Block;
    void Encode(TItemWriter& items) const;
    bool Decode(TItemReader& items, uint32_t maxBlockLength);
    // The credentials block before enciphering: the user and the password
    // as short strings (a length byte each), zeros up to a multiple of 8.
    // Empty when either is longer than 255 characters.
    static std::vector<uint8_t> MakeBlock(const std::string& user, const std::string& password);
    // The two short strings of a deciphered block; fits false when a length
    // byte points past the block's end (user may be set then).
    static void SplitBlock(const std::vector<uint8_t>& block, std::string& user, std::string& password, bool& fits);
};

struct TSessionParams {
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    uint8_t LockRetries = 0;
    uint16_t LockWait = 0;
    uint8_t LockProtocol = 0;
    uint16_t Progress = 0;
    void Encode(TItemWriter& items) const;
    bool Decode(TItemReader& items);
};

struct TErrorReply {
    static constexpr int64_t PlaceVersion = 40900;
    std::string UserName, DatabaseName, TableName, FieldName, IndexName, Message, ProcedureName, EventName;
    int32_t Line = 0, Column = 0;
    void Encode(TItemWriter& items, int64_t clientVersion) const;
    bool Decode(TItemReader& items, int64_t serverVersion);
};

struct TOpenDatabaseRequest {
    static constexpr int64_t KeepTablesOpenVersion = 41700;
    std::string Name;
    bool KeepTablesOpen = false;
    // version: the server's (encoding) or the client's (decoding).
    void Encode(TItemWriter& items, int64_t serverVersion) const;
    bool Decode(TItemReader& items, int64_t clientVersion, uint32_t maxNameLength);
};

struct TOpenDatabaseReply {
    uint32_t Handle = 0;
    bool ReadOnly = false;
    void Encode(TItemWriter& items) const;
    bool Decode(TItemReader& items);
};

struct TStartTransactionRequest {
    static constexpr int64_t TableListVersion = 40600;
    std::vector<std::string> Tables;  // none: the whole database
    void Encode(TItemWriter& items, int64_t serverVersion) const;
    // More than maxTables names, or a name longer than maxNameLength, is refused.
    bool Decode(TItemReader& items, int64_t clientVersion, uint32_t maxTables, uint32_t maxNameLength);
};

struct TCommitRequest {
    bool ReleaseLocks = false;
    bool ForceFlush = false;
    void Encode(TItemWriter& items) const;
    bool Decode(TItemReader& items);
};

}  // namespace quarry
