// Reads the input as an import file of this kind; whatever it holds, the
// reader either refuses it or gives rows within the staging table's columns.
#include <cstddef>
#include <cstdint>

#include "app/output/fuzz/ImportFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    penwick::importfuzz::RunLines(data, size, [](std::vector<std::string> lines, const penwick::TImportContext& c) {
        return penwick::ReadQifLines(std::move(lines), c);
    });
    return 0;
}
