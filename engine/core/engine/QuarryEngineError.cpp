/*
 * Builds the exception for an engine error code. The public constructors reduce their engine to a
 * pointer and delegate to the private one, which fills the platform error's text, then copies the
 * engine's last-error context into fields so a handler can read them later without the engine.
 */
#include "engine/core/engine/QuarryEngineError.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"

namespace quarry {

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode)
    : EQuarryEngineError(errorCode, CurrentDataEngine()) {}

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode, const TDataEngine& engine)
    : EQuarryEngineError(errorCode, &engine) {}

// Static, because the base class needs its text before this object's members exist; without an
// engine the text is formatted from an empty context.
std::string EQuarryEngineError::TextFor(uint16_t errorCode, const TDataEngine* engine) {
    return engine != nullptr ? engine->GetErrorString(errorCode) : FormatErrorString(errorCode, TErrorContext{}, 0);
}

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode, const TDataEngine* engine)
    : rtl::EDatabaseError("Quarry Engine Error # " + std::to_string(errorCode) + " " + TextFor(errorCode, engine)),
      ErrorCode(errorCode) {
    // The fields below come from one copy, so they agree with each other even if the engine's last
    // error changes meanwhile.
    if (engine != nullptr) {
        // One copy of the whole context, taken under the engine's error section.
        const TDataEngine::TLastError last = engine->LastError();
        ErrorText = FormatErrorString(errorCode, last.Context, last.OSErrorNumber);
        ErrorRemoteName = last.Context.RemoteName;
        ErrorUserName = last.Context.UserName;
        ErrorDatabaseName = last.Context.DatabaseName;
        ErrorTableName = last.Context.TableName;
        ErrorFieldName = last.Context.FieldName;
        ErrorIndexName = last.Context.IndexName;
        ErrorMessage = last.Context.Message;
        ErrorProcedureName = last.Context.ProcedureName;
        ErrorEventName = last.Context.EventName;
        ErrorLine = last.Context.Line;
        ErrorColumn = last.Context.Column;
        ErrorSessionID = last.Context.SessionID;
        OSErrorNumber = last.OSErrorNumber;
        SocketErrorNumber = last.SocketErrorNumber;
    } else {
        ErrorText = FormatErrorString(errorCode, TErrorContext{}, 0);
    }
    // Code 11300 gives "Quarry Engine Error # 11300 " followed by ErrorText.
    Message = "Quarry Engine Error # " + std::to_string(errorCode) + " " + ErrorText;
}

void RaiseEngineException(uint16_t errorCode) { throw EQuarryEngineError(errorCode); }

}  // namespace quarry
