// Compiled LIKE patterns against the reference matcher on fuzzed bytes.
// Input: one byte choosing the escape character and the locale, then the
// pattern, a zero byte, and the text. The two matchers must agree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/routines/PatternMatch.h"
#include "engine/expr/ExpLikePattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string pattern = rest.substr(0, split);
    const std::string text = split == std::string::npos ? std::string() : rest.substr(split + 1);
    const char escape = "\0\\%_"[pick & 3];
    const int32_t locale = (pick & 4) ? 0x0409 : 0;
    quarry::detail::TLikePattern compiled;
    compiled.Compile(pattern, escape);
    if (compiled.Matches(locale, text) != quarry::MatchLikePattern(locale, text.c_str(), pattern.c_str(), escape))
        std::abort();
    return 0;
}
