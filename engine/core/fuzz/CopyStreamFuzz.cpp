// Reads the copy stream back from arbitrary bytes: standalone (CopyFromFile),
// inside a host file with a fuzzed output size (CopyFrom) and skipped over
// (SkipFrom). Input: a 4-byte output size (high bit set: standalone only), then
// the stream. Engine errors are the allowed outcome; a host stream that was
// read whole restores exactly its output size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/files/EngineFile.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"

namespace {

using namespace quarry;

void Engine() {
    static TQuarryEngineInstance* instance = [] {
        auto* created = new TQuarryEngineInstance;
        created->Engine().Initialize("quarry.lck");
        return created;
    }();
    (void)instance;
}

struct TMemory {
    TEngineFile File;
    explicit TMemory(const std::string& name, const uint8_t* bytes, size_t size) {
        File.SetInMemory(true);
        File.SetFileName(name);
        File.CreateFile();
        if (size > 0) File.Write(bytes, int32_t(size));
        File.Seek(0, SEEK_ORIGIN_START);
    }
    ~TMemory() {
        try {
            if (File.IsOpen()) File.CloseFile();
            File.DeleteFile();
        } catch (const EQuarryEngineError&) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Engine();
    uint32_t total = 0;
    std::memcpy(&total, data, 4);
    const bool standaloneOnly = total & 0x80000000u;
    // Bound the output a host stream may claim: the fuzzer's inputs inflate little.
    const int64_t totalBytes = int64_t(total % (4 * 1024 * 1024));
    const uint8_t* stream = data + 4;
    const size_t streamSize = size - 4;

    {
        TMemory source("FuzzCopy/in.cpy", stream, streamSize);
        source.File.CloseFile();
        TMemory target("FuzzCopy/out.dat", nullptr, 0);
        try {
            target.File.CopyFromFile("FuzzCopy/in.cpy", nullptr, nullptr, 10);
        } catch (const EQuarryEngineError&) {
        }
    }
    if (standaloneOnly) return 0;
    {
        TMemory host("FuzzCopy/host.bak", stream, streamSize);
        TMemory target("FuzzCopy/out.dat", nullptr, 0);
        bool done = false;
        try {
            target.File.CopyFrom(host.File, totalBytes, nullptr, nullptr, 10);
            done = true;
        } catch (const EQuarryEngineError&) {
        }
        if (done && target.File.GetSize() != totalBytes) {
            std::fprintf(stderr, "host stream restored %lld bytes, not %lld\n", (long long)target.File.GetSize(),
                         (long long)totalBytes);
            std::abort();
        }
    }
    {
        TMemory host("FuzzCopy/host.bak", stream, streamSize);
        try {
            host.File.Seek(0, SEEK_ORIGIN_START);
            TEngineFile& file = host.File;
            TMemory other("FuzzCopy/skip.dat", nullptr, 0);
            other.File.SkipFrom(file, totalBytes);
            if (file.GetPos() > int64_t(streamSize)) {
                std::fprintf(stderr, "skipped past the host's end\n");
                std::abort();
            }
        } catch (const EQuarryEngineError&) {
        }
    }
    return 0;
}
