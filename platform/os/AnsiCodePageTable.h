#pragma once
// Inside the layer only: the tables of one ANSI code page. A table is built
// once and never changes or goes away, so a reference stays valid for the life
// of the process even after SetAnsiCodePage installs another one.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace os {

struct TAnsiCodePageTable {
    std::string Name;
    char16_t ToUnicode[256];
    std::unordered_map<char16_t, uint8_t> FromUnicode;
    uint32_t Generation = 0;  // one per table; caches keyed by it notice a switch
    bool AsciiCompatible = false;  // bytes 0-127 are ASCII, so ASCII text is UTF-8 too
};

const TAnsiCodePageTable& CurrentAnsiCodePageTable();

}  // namespace os
