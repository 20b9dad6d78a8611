// Restores a single ".bak" volume made of the input, with stored folders
// dropped and kept; only the reader's own errors may leave it, and nothing may
// be written outside the restore folder.
#include "keelbox/fuzz/RestoreSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& sandbox = keelbox::fuzz::TRestoreSandbox::Get();
    sandbox.Restore(sandbox.WriteVolume("data.bak", data, size));
    return 0;
}
