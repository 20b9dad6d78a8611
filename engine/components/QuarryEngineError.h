#pragma once
// The engine's exception as the components hand it on. Every engine failure
// reaches a caller of the components as EQuarryEngineError: its ErrorCode, the
// context fields copied from the engine's last error (remote, user, database,
// table, field, index, procedure and event names, the detail message, the SQL
// line and column, the operating-system and socket numbers) and the Message
// "Quarry Engine Error # <code> <text>". Misuse of a component raises the
// platform's database error (rtl::EDatabaseError) with a plain message.
#include <cstdint>
#include <exception>

#include "engine/core/engine/QuarryEngineError.h"

namespace quarry {

// What a write-error handler answers (the engine's response byte).
enum class TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };

// The engine's write-error types and the component event each one raises.
enum class TWriteErrorEvent : uint8_t { weNone, weInsert, weUpdate, weDelete };
TWriteErrorEvent EngineErrorTypeToEvent(uint8_t errorType);  // 0 insert, 1 update, 3 delete

// The code the engine reads back from an exception: ErrorCode of an
// EQuarryEngineError, 11047 for anything else.
uint16_t ExceptionToEngineCode(const std::exception& e);

}  // namespace quarry
