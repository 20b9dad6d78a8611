// Reads the input as an OFX, QFX or OFC file; whatever it holds, the reader
// either refuses it or gives rows within the staging table's columns.
#include <cstddef>
#include <cstdint>

#include "app/output/fuzz/ImportFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const penwick::TImportContext c = penwick::importfuzz::Context();
    try {
        const std::string text = penwick::DecodeImportText(std::string(reinterpret_cast<const char*>(data), size));
        penwick::importfuzz::Check(penwick::ReadOfxText(text, c), c);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
