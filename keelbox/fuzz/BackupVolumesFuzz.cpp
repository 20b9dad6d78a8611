// Restores a set of two volumes, "data.001" and "data.002": the first two input
// bytes (little-endian) give the length of the first volume, modulo what
// follows; the rest is the second.
#include "keelbox/fuzz/RestoreSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t rest = size - 2;
    size_t first = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (rest + 1);
    auto& sandbox = keelbox::fuzz::TRestoreSandbox::Get();
    std::string name = sandbox.WriteVolume("data.001", data + 2, first);
    sandbox.WriteVolume("data.002", data + 2 + first, rest - first);
    sandbox.Restore(name);
    return 0;
}
