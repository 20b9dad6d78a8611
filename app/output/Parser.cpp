#include "app/output/Parser.h"

#include <cstring>

namespace penwick {
namespace {

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Byte-wise match without case for ASCII letters; other bytes must be equal.
// Multi-byte UTF-8 letters of Latin-1 (C3 A0..BE against C3 80..9E) as well.
bool MatchAt(const std::string& text, size_t at, const std::string& sep, bool caseSensitive) {
    if (at + sep.size() > text.size()) return false;
    if (caseSensitive) return text.compare(at, sep.size(), sep) == 0;
    for (size_t i = 0; i < sep.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[at + i]), b = static_cast<unsigned char>(sep[i]);
        if (UpperAscii(a) == UpperAscii(b)) continue;
        const bool afterC3 = i > 0 && static_cast<unsigned char>(text[at + i - 1]) == 0xC3 &&
                             static_cast<unsigned char>(sep[i - 1]) == 0xC3;
        auto fold = [](unsigned char c) { return c >= 0xA0 && c <= 0xBE && c != 0xB7 ? c - 0x20 : c; };
        if (afterC3 && fold(a) == fold(b)) continue;
        return false;
    }
    return true;
}

}  // namespace

void TParser::SetStringToParse(const std::string& text) {
    strings_.clear();
    size_t start = 0;
    if (!DividingString.empty()) {
        for (size_t at = start; at + DividingString.size() <= text.size();) {
            if (MatchAt(text, at, DividingString, CaseSensitive)) {
                strings_.push_back(text.substr(start, at - start));
                at += DividingString.size();
                start = at;
            } else {
                ++at;
            }
        }
    }
    if (start < text.size()) strings_.push_back(text.substr(start));
}

}  // namespace penwick
