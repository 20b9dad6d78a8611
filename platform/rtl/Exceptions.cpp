/*
 * Builds the message texts that need a number or file name, and throws the silent abort. The
 * static functions only return the exception object, so the caller has to throw it.
 */
#include "platform/rtl/Exceptions.h"

namespace rtl {

void Abort() { throw EAbort(); }

EListError EListError::IndexOutOfBounds(int64_t index) {
    return EListError("List index out of bounds (" + std::to_string(index) + ")");
}

EFOpenError EFOpenError::ForFile(const std::string& fileName) {
    return EFOpenError("Cannot open file \"" + fileName + "\"");
}

EFCreateError EFCreateError::ForFile(const std::string& fileName) {
    return EFCreateError("Cannot create file \"" + fileName + "\"");
}

EInOutError::EInOutError(int errorCode)
    : Exception("I/O error " + std::to_string(errorCode)), ErrorCode(errorCode) {}

}  // namespace rtl
