// A settings file read from disk: the text must come back byte for byte, a
// written value must read back (line breaks as blanks) and a write must leave
// every other section's values as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/IniDocument.h"

namespace {
void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ui::TIniDocument doc(text);
    Require(doc.Text() == text, "unchanged text comes back byte for byte");
    std::vector<std::string> sections = doc.Sections();
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& s : sections) {
        if (ui::SameIniName(s, "Fuzz")) continue;
        for (const std::string& k : doc.Keys(s)) before.emplace_back(s + "\n" + k, doc.Value(s, k).value_or("?"));
    }
    doc.SetValue("Fuzz", "Key", "a=b\r\nc");
    Require(doc.Value("fuzz", "KEY").value_or("") == "a=b  c", "a written value reads back");
    for (const auto& [where, value] : before) {
        const size_t nl = where.find('\n');
        Require(doc.Value(where.substr(0, nl), where.substr(nl + 1)).value_or("?") == value, "other values stay");
    }
    ui::TIniDocument again(doc.Text());
    Require(again.Text() == doc.Text(), "a written text parses to itself");
    return 0;
}
