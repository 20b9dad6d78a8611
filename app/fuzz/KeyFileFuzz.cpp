// Reads the input as the record of a key file. What decodes must be a
// non-negative tick that encodes back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/rules/RecordKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t tick = -1;
    if (!penwick::DecodeKeySequence(data, size, tick)) return 0;
    const auto bytes = penwick::EncodeKeySequence(tick);
    if (tick < 0 || size != bytes.size() || std::memcmp(bytes.data(), data, size) != 0) {
        std::fprintf(stderr, "key file fuzz: record does not encode back\n");
        std::abort();
    }
    return 0;
}
