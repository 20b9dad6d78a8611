#pragma once
// The run-time's exception classes. Every exception the project raises derives
// from Exception, so that the application's guard catches one type and shows its
// Message; EAbort is the silent abort the guard swallows without a box.
// Copyable; they carry no reference to the object that raised them.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // The text shown to the user.
    std::string Message() const { return what(); }
};

// The silent abort (Abort): stops the current operation without an error box.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(const std::string& message) : Exception(message) {}
};
[[noreturn]] void Abort();

// The platform's database error: every misuse of a dataset component; the base
// of the engine's own error.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text that does not convert to the value asked for (ConvertError.h).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "List index out of bounds (%d)".
class EListError : public Exception {
public:
    using Exception::Exception;
    static EListError IndexOutOfBounds(int64_t index);
};

// "Invalid class typecast".
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// "Stream read error".
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    using EStreamError::EStreamError;
};

// "Cannot open file "%s"".
class EFOpenError : public EStreamError {
public:
    static EFOpenError ForFile(const std::string& fileName);
    using EStreamError::EStreamError;
};

// "Cannot create file "%s"".
class EFCreateError : public EStreamError {
public:
    static EFCreateError ForFile(const std::string& fileName);
    using EStreamError::EStreamError;
};

// "I/O error %d".
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode = 0;
};

}  // namespace rtl
