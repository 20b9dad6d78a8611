#pragma once
// The items of the SQL statement's messages, each layout written once and
// used by the client (engine/sql/statement) and the server (engine/server)
// alike, as in RemoteMessages.h: Encode appends the items, Decode reads them
// and returns false on an item that does not fit.
//
//   prepare (800), behind the statement handle: text length (4), text,
//       live result wanted (1), most rows (4), [from clients of 4.09 on:
//       line (4), column (4) of the text's start]
//   execute (810), behind the statement handle and its parameters: [from
//       clients of 4.11 on: make a plan (1)], callbacks wanted: progress (1),
//       data lost (1), log (1)
//   its reply begins: execution time (8), rows affected (4), [to clients of
//       4.11 on that asked for a plan: plan length (4), plan text]
#include <cstdint>
#include <string>

#include "engine/core/remote/RemoteItems.h"

namespace quarry {

struct TPrepareStatementRequest {
    static constexpr int64_t OffsetsVersion = 40900;
    std::string Text;
    bool WantLiveResult = false;
    int32_t MaxRows = 0;
    int32_t Line = 1, Column = 1;  // an older client's text starts at 1, 1
    // version: the server's (encoding) or the client's (decoding).
    void Encode(TItemWriter& items, int64_t serverVersion) const;
    // A text whose item is not the length stated before it is refused.
    bool Decode(TItemReader& items, int64_t clientVersion);
};

struct TExecuteStatementOptions {
    static constexpr int64_t PlanVersion = 41100;
    bool GenPlan = false;
    bool SendProgress = false;
    bool SendDataLost = false;
    bool SendLog = false;
    void Encode(TItemWriter& items, int64_t serverVersion) const;
    bool Decode(TItemReader& items, int64_t clientVersion);
};

struct TExecuteStatementReply {
    double ExecutionTime = 0;
    int32_t RowsAffected = 0;
    std::string Plan;
    // genPlan: whether the request asked for a plan.
    void Encode(TItemWriter& items, int64_t clientVersion, bool genPlan) const;
    // The plan is as long as its stated length (a shorter item zero-filled);
    // a length past the items left, or an item longer than it, is refused.
    bool Decode(TItemReader& items, int64_t serverVersion, bool genPlan);
};

}  // namespace quarry
