#pragma once
// The engine's exception: an error code of the engine's table with its own copy
// of the last-error context taken when it was raised, and the message
// "Quarry Engine Error # <code> <text>". Raised by TDataEngine::RaiseError;
// copyable, carries no reference to the engine. A database error of the
// platform (rtl::EDatabaseError), so one handler catches it with the rest.
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>

namespace quarry {

class TDataEngine;

class EQuarryEngineError : public rtl::EDatabaseError {
public:
    // Copies the current engine's last-error context (CurrentDataEngine) and its
    // message text for the code. Used by RaiseError while it holds the context.
    explicit EQuarryEngineError(uint16_t errorCode);
    // The same from a given engine's context.
    EQuarryEngineError(uint16_t errorCode, const TDataEngine& engine);

    uint16_t ErrorCode = 0;
    std::string ErrorText;  // the code's message filled from the context
    std::string Message;    // "Quarry Engine Error # %u %s"
    std::string ErrorRemoteName, ErrorUserName, ErrorDatabaseName, ErrorTableName, ErrorFieldName,
        ErrorIndexName, ErrorMessage, ErrorProcedureName, ErrorEventName;
    int32_t ErrorLine = 0;
    int32_t ErrorColumn = 0;
    int32_t ErrorSessionID = 0;
    int32_t OSErrorNumber = 0;
    int32_t SocketErrorNumber = 0;

private:
    EQuarryEngineError(uint16_t errorCode, const TDataEngine* engine);
    static std::string TextFor(uint16_t errorCode, const TDataEngine* engine);
};

// Creates and raises the exception for the code (the component layer's entry).
[[noreturn]] void RaiseEngineException(uint16_t errorCode);

}  // namespace quarry
