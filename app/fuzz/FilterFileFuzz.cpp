// Reads the input as a saved-filter file. Every entry either parses or is
// refused with EFilterFileError; what parses is written back as condition
// lines that read again as the same conditions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/rules/FilterFile.h"
#include "platform/rtl/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > penwick::MaxFilterFileBytes) return 0;
    rtl::TStringList list;
    list.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> lines = list.ToVector();
    for (const std::string& name : penwick::FilterNames(lines, "///")) {
        const int index = penwick::FindFilterName(lines, name);
        try {
            for (const ui::TwwFieldInfo& c : penwick::ParseFilterEntry(lines, index, "///", ui::mtStart)) {
                const ui::TwwFieldInfo back = penwick::ParseConditionLine(penwick::ConditionLine(c), ui::mtStart);
                if (back.FieldName != c.FieldName || back.FilterValue != c.FilterValue ||
                    back.MatchType != c.MatchType || back.NonMatching != c.NonMatching) {
                    std::fprintf(stderr, "filter file fuzz: a condition does not read back\n");
                    std::abort();
                }
            }
        } catch (const penwick::EFilterFileError&) {
        }
    }
    std::vector<std::string> copy = lines;
    penwick::RemoveFilterEntry(copy, 0, "///");
    return 0;
}
