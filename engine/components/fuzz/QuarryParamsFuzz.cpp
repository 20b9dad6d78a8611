// The parameter scan over fuzzed SQL text, statement by statement, and the
// unpacking of fuzzed definitions and record buffers. Database errors are the
// allowed failures; anything else (a crash, a read outside a buffer, a scan
// that stops advancing) is a fault.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/QuarryParams.h"

using namespace quarry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TQuarryParams params;
    TSQLScanPosition at;
    for (int statements = 0; at.Position <= text.size() && statements <= int(text.size()); ++statements) {
        const size_t before = at.Position;
        params.ParseSQL(text, at, statements == 0);
        if (at.Position <= before) __builtin_trap();
    }
    // The first bytes as definitions, the rest as their record buffer.
    const size_t count = std::min<size_t>(size / sizeof(TFieldDefinition), 4);
    std::vector<TFieldDefinition> definitions(count);
    if (count > 0) std::memcpy(definitions.data(), data, count * sizeof(TFieldDefinition));
    const uint8_t* record = data + count * sizeof(TFieldDefinition);
    const size_t recordSize = size - count * sizeof(TFieldDefinition);
    try {
        TQuarryParams back;
        back.UnpackFromDefinitions(definitions, recordSize ? record : nullptr, recordSize);
    } catch (const rtl::EDatabaseError&) {
    }
    return 0;
}
