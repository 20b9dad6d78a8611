#pragma once
// The run-time's conversion error: raised when a text does not convert to the
// value asked for (a date, a time, a number, a Boolean). Callers that expect bad
// input catch it and raise their own error with their own context.
#include <stdexcept>
#include <string>

namespace rtl {

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rtl
