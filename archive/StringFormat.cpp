/*
 * Finds a converter by its id in a process-wide registry and runs text or bytes through it.
 * TextToBytes and BytesToText share one path: lookup, IsValid, then ToStr or StrTo; the pointer
 * overloads build a string and join that path. The mutex guards the list alone, and conversion
 * runs after it is released, so a registered object may be used by several threads at once and
 * must outlast such calls.
 */
#include "archive/StringFormat.h"

#include <cstring>
#include <mutex>

#include "archive/CipherProtection.h"

namespace archive {

namespace {

const TStringFormat kCopy;
const TStringFormatNotProvided kHex(kFormatHEX, "Hexadecimal", 2);
const TStringFormatNotProvided kHexL(kFormatHEXL, "Hexadecimal lowercase", 3);
const TStringFormatNotProvided kMime64(kFormatMIME64, "MIME Base 64", 4);
const TStringFormatNotProvided kUU(kFormatUU, "UU Coding", 5);
const TStringFormatNotProvided kXX(kFormatXX, "XX Coding", 6);

struct TFormatRegistry {
    std::mutex Lock;
    std::vector<const TStringFormat*> Formats{&kCopy, &kHex, &kHexL, &kMime64, &kUU, &kXX};
};

// The registry is built on the first call, and the language guarantees a single construction even
// when threads arrive together.
TFormatRegistry& Registry() {
    static TFormatRegistry registry;
    return registry;
}

const TStringFormat& FormatOrRaise(int format) {
    const TStringFormat* found = FindStringFormat(format);
    if (found == nullptr) throw EStringFormat("String Format \"" + std::to_string(format) + "\" not exists.");
    return *found;
}

}  // namespace

std::string TStringFormatNotProvided::ToStr(const std::string& text) const {
    if (text.empty()) return std::string();
    RaiseNotImplemented(FNumber);
}

std::string TStringFormatNotProvided::StrTo(const std::string& bytes) const {
    if (bytes.empty()) return std::string();
    RaiseNotImplemented(FNumber);
}

// Text is refused here already, so TextToBytes raises "Not implemented" before its own error can
// arise. Bytes pass, and BytesToText then raises from StrTo.
bool TStringFormatNotProvided::IsValid(const std::string& data, bool isText) const {
    if (isText && !data.empty()) RaiseNotImplemented(FNumber);
    return true;
}

const TStringFormat* FindStringFormat(int format) {
    // The default is translated before the search, so replacing format 4196 also replaces the
    // default.
    if (format == kFormatDefault) format = kFormatMIME64;
    TFormatRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (const TStringFormat* f : registry.Formats)
        if (f->Format() == format) return f;
    return nullptr;
}

void RegisterTextFormats(const std::vector<const TStringFormat*>& formats) {
    TFormatRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (const TStringFormat* f : formats) {
        // An entry with id -1 could not be found, since FindStringFormat rewrites that id before
        // searching.
        if (f == nullptr || f->Format() == kFormatDefault) continue;
        bool replaced = false;
        // The reference to the pointer lets the assignment change the list slot itself. Ids stay
        // unique this way, and when the argument repeats an id, the later format wins.
        for (const TStringFormat*& have : registry.Formats)
            if (have->Format() == f->Format()) {
                have = f;
                replaced = true;
            }
        if (!replaced) registry.Formats.push_back(f);
    }
}

std::string TextToBytes(const std::string& value, int format) {
    if (value.empty() || format == 0) return std::string();
    const TStringFormat& f = FormatOrRaise(format);
    if (!f.IsValid(value, true)) throw EStringFormat("Input is not an valid " + f.Name() + " Format.");
    return f.ToStr(value);
}

std::string BytesToText(const std::string& value, int format) {
    if (value.empty() || format == 0) return std::string();
    const TStringFormat& f = FormatOrRaise(format);
    if (!f.IsValid(value, false)) throw EStringFormat("Input can not be convert to " + f.Name() + " Format.");
    return f.StrTo(value);
}

// An explicit len keeps embedded zero bytes, while a negative one needs a terminated string: "ab",
// a zero byte and "c" give 2 bytes with -1, but 4 with len = 4.
std::string TextToBytes(const char* value, int64_t len, int format) {
    if (value == nullptr) return std::string();
    size_t n = len < 0 ? std::strlen(value) : size_t(len);
    return TextToBytes(std::string(value, n), format);
}

std::string BytesToText(const void* value, int64_t len, int format) {
    if (value == nullptr) return std::string();
    const char* p = static_cast<const char*>(value);
    size_t n = len < 0 ? std::strlen(p) : size_t(len);
    return BytesToText(std::string(p, n), format);
}

}  // namespace archive
