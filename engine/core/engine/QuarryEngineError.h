#pragma once
// The engine's exception: an error code of the engine's table with its own copy
// of the last-error context taken when it was raised, and the message
// "Quarry Engine Error # <code> <text>". Raised by TDataEngine::RaiseError;
// copyable, carries no reference to the engine.
#include <cstdint>
#include <exception>
#include <string>

namespace quarry {

class TDataEngine;

class EQuarryEngineError : public std::exception {
public:
    // Copies the current engine's last-error context (CurrentDataEngine) and its
    // message text for the code. Used by RaiseError while it holds the context.
    explicit EQuarryEngineError(uint16_t errorCode);
    // The same from a given engine's context.
    EQuarryEngineError(uint16_t errorCode, const TDataEngine& engine);

    const char* what() const noexcept override { return Message.c_str(); }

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
};

// Creates and raises the exception for the code (the component layer's entry).
[[noreturn]] void RaiseEngineException(uint16_t errorCode);

}  // namespace quarry
