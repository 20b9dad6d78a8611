#pragma once
// The archive component's one exception class. The raiser passes a native error
// number (where in the component the failure arose) and optionally the values of
// the message's placeholders and the name of the archive object; the exception
// maps the native number to one of 41 error codes with fixed English messages.
// The message reads "<name>: <text> - Native error: 00013".
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "archive/NativeErrors.h"
#include "platform/rtl/Exceptions.h"

namespace archive {

using TFormatArg = std::variant<std::string, int64_t>;
using TFormatArgs = std::vector<TFormatArg>;

// Formats %s and %d (also %5d and %%) with the values taken in order; a missing
// value leaves the placeholder empty.
std::string FormatText(const std::string& pattern, const TFormatArgs& args);

class ESCException : public rtl::Exception {
public:
    // componentName may be empty: no prefix then.
    explicit ESCException(int32_t nativeErr, const std::string& componentName = "");
    ESCException(int32_t nativeErr, const TFormatArgs& args, const std::string& componentName = "");

    int32_t ErrorCode;
    int32_t NativeError;

    // The code a native number maps to (0 for numbers outside the map).
    static int32_t CodeForNative(int32_t nativeErr);
    // The fixed message of an error code (code 0's text for codes out of range).
    static const char* MessageForCode(int32_t code);
    static std::string BuildMessage(int32_t nativeErr, const TFormatArgs* args, const std::string& componentName);
};

// The platform's general error raised by the component with a plain text (zlib
// failures, the spanning-mode setter, the read of a stream that ends early).
class EArchiveError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

}  // namespace archive
