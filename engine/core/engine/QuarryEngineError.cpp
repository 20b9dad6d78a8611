#include "engine/core/engine/QuarryEngineError.h"

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"

namespace quarry {

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode)
    : EQuarryEngineError(errorCode, CurrentDataEngine()) {}

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode, const TDataEngine& engine)
    : EQuarryEngineError(errorCode, &engine) {}

std::string EQuarryEngineError::TextFor(uint16_t errorCode, const TDataEngine* engine) {
    return engine != nullptr ? engine->GetErrorString(errorCode) : FormatErrorString(errorCode, TErrorContext{}, 0);
}

EQuarryEngineError::EQuarryEngineError(uint16_t errorCode, const TDataEngine* engine)
    : rtl::EDatabaseError("Quarry Engine Error # " + std::to_string(errorCode) + " " + TextFor(errorCode, engine)),
      ErrorCode(errorCode) {
    if (engine != nullptr) {
        ErrorText = engine->GetErrorString(errorCode);
        ErrorRemoteName = engine->LastErrorRemoteName();
        ErrorUserName = engine->LastErrorUserName();
        ErrorDatabaseName = engine->LastErrorDatabaseName();
        ErrorTableName = engine->LastErrorTableName();
        ErrorFieldName = engine->LastErrorFieldName();
        ErrorIndexName = engine->LastErrorIndexName();
        ErrorMessage = engine->LastErrorMessage();
        ErrorProcedureName = engine->LastErrorProcedureName();
        ErrorEventName = engine->LastErrorEventName();
        ErrorLine = engine->LastErrorLine();
        ErrorColumn = engine->LastErrorColumn();
        ErrorSessionID = engine->LastErrorSessionID();
        OSErrorNumber = engine->LastOSErrorNumber();
        SocketErrorNumber = engine->LastSocketErrorNumber();
    } else {
        ErrorText = FormatErrorString(errorCode, TErrorContext{}, 0);
    }
    Message = "Quarry Engine Error # " + std::to_string(errorCode) + " " + ErrorText;
}

void RaiseEngineException(uint16_t errorCode) { throw EQuarryEngineError(errorCode); }

}  // namespace quarry
