// The engine's text readers, the LIKE and wildcard matchers and the
// decompression hook on fuzzed input. Input: a selector byte, then for the
// matchers and the explicit formats two texts split at the first 0 byte.
// rtl::EConvertError and engine errors are the allowed outcomes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/PatternMatch.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/routines/TextForms.h"
#include "platform/rtl/ConvertError.h"

namespace {

using namespace quarry;

// The instance is built on the first call and never deleted, so later inputs reuse one initialized
// engine and no engine teardown runs at exit.
TDataEngine& Engine() {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    return instance->Engine();
}

// Runs the action and swallows just these two exception types. Anything else leaves the fuzz entry
// point uncaught and ends the run as a finding.
template <typename F>
void Allowed(F&& action) {
    try {
        action();
    } catch (const rtl::EConvertError&) {
    } catch (const EQuarryEngineError&) {
    }
}

void Readers(std::string_view text) {
    Allowed([&] { (void)AnsiStrToDate(text); });
    Allowed([&] { (void)AnsiStrToTime(text); });
    Allowed([&] { (void)AnsiStrToDateTime(text); });
    Allowed([&] { (void)AnsiStrToBoolean(text); });
    Allowed([&] { (void)AnsiStrToFloat(text); });
    Allowed([&] { (void)AnsiStrToCurr(text); });
    // The validity tests must agree with the readers and never throw.
    struct {
        bool (*valid)(std::string_view);
        void (*read)(std::string_view);
        const char* name;
    } pairs[] = {
        {IsValidAnsiDateStr, [](std::string_view t) { (void)AnsiStrToDate(t); }, "date"},
        {IsValidAnsiTimeStr, [](std::string_view t) { (void)AnsiStrToTime(t); }, "time"},
        {IsValidAnsiDateTimeStr, [](std::string_view t) { (void)AnsiStrToDateTime(t); }, "date-time"},
        {IsValidAnsiBooleanStr, [](std::string_view t) { (void)AnsiStrToBoolean(t); }, "boolean"},
        {IsValidAnsiFloatStr, [](std::string_view t) { (void)AnsiStrToFloat(t); }, "float"},
        {IsValidAnsiCurrStr, [](std::string_view t) { (void)AnsiStrToCurr(t); }, "currency"},
    };
    // The validity test runs outside the try, so a throw from it ends the run. The catch is
    // narrower than in Allowed: a reader may refuse text here with EConvertError alone. A text
    // called valid that its reader refuses gives valid 1 and read 0, and aborts.
    for (auto& p : pairs) {
        const bool valid = p.valid(text);
        bool read = true;
        try {
            p.read(text);
        } catch (const rtl::EConvertError&) {
            read = false;
        }
        if (valid != read) {
            std::fprintf(stderr, "%s: valid %d but read %d\n", p.name, int(valid), int(read));
            std::abort();
        }
    }
    (void)IsValidDateStr(text);
    (void)IsValidTimeStr(text);
    (void)IsValidDateTimeStr(text);
}

void Formats(std::string_view text, std::string_view format, uint8_t pick) {
    Allowed([&] { (void)TextToDateFmt(text, format); });
    Allowed([&] { (void)TextToTimeFmt(text, format); });
    Allowed([&] { (void)TextToDateTimeFmt(text, format, format); });
    Allowed([&] { (void)TextToFloatDec(text, char(pick)); });
    Allowed([&] { (void)TextToCurrDec(text, char(pick)); });
    // In-place conversions of a field buffer holding the text.
    const uint8_t types[] = {2, 10, 11, 7, 8};
    for (uint8_t type : types) {
        // Each conversion works in place and may overwrite its text, so each gets a fresh copy.
        // The 64 spare zero bytes end the text and leave room for a result longer than a short or
        // empty text.
        std::vector<uint8_t> buffer(text.size() + 64, 0);
        std::memcpy(buffer.data(), text.data(), text.size());
        Allowed([&] { (void)TextToDateTimeValue(buffer.data(), type, format, format); });
        std::vector<uint8_t> number(text.size() + 64, 0);
        std::memcpy(number.data(), text.data(), text.size());
        // The remainder keeps this argument in 0..19; a pick of 47 passes 7.
        Allowed([&] { (void)TextToNumberValue(number.data(), type, pick % 20, '.'); });
        std::vector<uint8_t> literal(text.size() + 64, 0);
        std::memcpy(literal.data(), text.data(), text.size());
        Allowed([&] { (void)ConvertDateTimeLiteral(literal.data(), type); });
    }
}

void Matchers(const std::string& text, const std::string& pattern, uint8_t pick) {
    (void)MatchLikePattern(0, text.c_str(), pattern.c_str(), (pick & 1) ? '\\' : 0);
    (void)MatchLikePattern(1033, text.c_str(), pattern.c_str(), (pick & 1) ? '\\' : 0);
    // Bit 2 wins over bit 4: a pick of 6 gives the backslash, 4 the two-character escape and 0
    // none.
    const std::string escape = (pick & 2) ? "\\" : ((pick & 4) ? "ab" : "");
    (void)MatchWildcard(text, pattern, pick & 8, escape, pick & 16);
}

// The first four bytes are the output limit in the machine's byte order, and the rest is the
// stream.
void Decompress(const uint8_t* data, size_t size, uint8_t pick) {
    if (size < 4) return;
    int32_t maxOut = 0;
    std::memcpy(&maxOut, data, 4);
    // The remainder keeps the sign: 3000000 becomes 902848, while -5 stays -5, so negative limits
    // still reach the hook.
    if (pick & 1) maxOut %= (1 << 20);  // mostly sizes the fuzzer can reach
    std::vector<uint8_t> out;
    Allowed([&] { Engine().Hooks().Decompress(data + 4, int32_t(size - 4), maxOut, out); });
    // A refused stream leaves the vector empty and passes. The sign is tested first because a
    // negative limit cast to size_t would turn into a huge one.
    if (maxOut >= 0 && out.size() > size_t(maxOut)) {
        std::fprintf(stderr, "decompressed %zu bytes past %d\n", out.size(), maxOut);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Engine();
    const uint8_t selector = data[0];
    const uint8_t pick = data[1];
    const char* rest = reinterpret_cast<const char*>(data + 2);
    const size_t restSize = size - 2;
    const std::string_view all(rest, restSize);
    const size_t split = all.find('\0');
    const std::string first(all.substr(0, split));
    // Without a 0 byte the first text is the whole input and the second is empty. The test is
    // needed because npos + 1 wraps to 0, which would make the second text a copy of everything.
    const std::string second(split == std::string_view::npos ? std::string_view() : all.substr(split + 1));
    switch (selector % 4) {
        case 0: Readers(all); break;
        case 1: Formats(first, second, pick); break;
        // The LIKE matcher gets C strings and the wildcard matcher whole strings; cutting the
        // pattern at its next 0 byte gives both the same pattern.
        case 2: Matchers(first, second.substr(0, second.find('\0')), pick); break;
        case 3: Decompress(data + 2, restSize, pick); break;
    }
    return 0;
}
