/*
 * Maps the engine's write-error type to the component event it raises, weNone for a type without
 * one, and leaves exception codes to TDataEngine's own conversion.
 */
#include "engine/components/QuarryEngineError.h"

#include "engine/core/engine/DataEngine.h"

namespace quarry {

TWriteErrorEvent EngineErrorTypeToEvent(uint8_t errorType) {
    switch (errorType) {
        case etInsertError: return TWriteErrorEvent::weInsert;
        case etUpdateError: return TWriteErrorEvent::weUpdate;
        case etDeleteError: return TWriteErrorEvent::weDelete;
        default: return TWriteErrorEvent::weNone;
    }
}

uint16_t ExceptionToEngineCode(const std::exception& e) { return TDataEngine::ConvertExceptionToCode(e); }

}  // namespace quarry
