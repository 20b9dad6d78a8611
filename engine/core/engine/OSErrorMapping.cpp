/*
 * Folds the operating-system layer's error numbers into a smaller set of engine codes; several
 * numbers share one code, so the result does not tell which came in.
 */
#include "engine/core/engine/OSErrorMapping.h"

#include "engine/core/engine/EngineErrors.h"
#include "platform/os/OSError.h"

namespace quarry {

uint16_t OSErrorToEngineError(int32_t osError) {
    switch (osError) {
    case os::OS_ERROR_FILE_NOT_FOUND:
    case os::OS_ERROR_PATH_NOT_FOUND: return QUARRY_OSENOENT;
    case os::OS_ERROR_TOO_MANY_OPEN_FILES: return QUARRY_OSEMFILE;
    case os::OS_ERROR_ACCESS_DENIED:
    case os::OS_ERROR_SHARING_VIOLATION:
    case os::OS_ERROR_NETWORK_ACCESS_DENIED:
    case os::OS_ERROR_ALREADY_EXISTS: return QUARRY_OSEACCES;
    case os::OS_ERROR_INVALID_HANDLE: return QUARRY_OSEBADF;
    case os::OS_ERROR_NOT_ENOUGH_MEMORY:
    case os::OS_ERROR_OUTOFMEMORY: return QUARRY_OSENOMEM;
    case os::OS_ERROR_INVALID_DRIVE: return QUARRY_OSENODEV;
    case os::OS_ERROR_NOT_SAME_DEVICE: return QUARRY_OSENOTSAM;
    // To keep the cause in the message, a caller passes the original number to FormatErrorString
    // as osErrorNumber.
    default: return QUARRY_OSUNKNOWN;
    }
}

}  // namespace quarry
