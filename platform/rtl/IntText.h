#pragma once
// Integer text conversions of the run-time: decimal digits with an optional
// sign, blanks around the number allowed, and the "$" prefix for hexadecimal.
// Failures raise EConvertError "'%s' is not a valid integer value".
// Pure functions, thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

std::string IntToStr(int64_t value);

bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
int64_t StrToInt64(std::string_view text);
int32_t StrToInt(std::string_view text);

// The conversion error for a text that is no integer.
[[noreturn]] void RaiseInvalidInteger(std::string_view text);

}  // namespace rtl
