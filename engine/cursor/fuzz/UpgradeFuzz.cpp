// Upgrades a table of an older format made of the input: a 32-bit length of
// the data file, a 32-bit length of the index file (0: none), then the data
// file, the index file and the BLOB file. Engine errors are the allowed
// outcome; an upgraded table must then verify without a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;

struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataDirectory* Folder = nullptr;
    std::string Path;
};

TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/upgradefuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        s->Folder = &session->OpenDataDirectory("Fuzz", s->Path, false);
        return s;
    }();
    return *state;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    uint32_t dataLength, indexLength;
    std::memcpy(&dataLength, data, 4);
    std::memcpy(&indexLength, data + 4, 4);
    if (dataLength > size - 8 || indexLength > size - 8 - dataLength) return 0;
    TFuzzState& state = State();
    const std::string base = state.Path + "/old";
    for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"}) std::remove((base + ext).c_str());
    const uint8_t* at = data + 8;
    Write(base + ".dat", at, dataLength);
    if (indexLength > 0) Write(base + ".idx", at + dataLength, indexLength);
    Write(base + ".blb", at + dataLength + indexLength, size - 8 - dataLength - indexLength);
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Old");
    cursor.SetExclusive(true);
    try {
        TDataHeader header{};
        std::string password;
        cursor.GetDataHeader(header, password);
        cursor.UpgradeTable(false, false);
    } catch (const EQuarryEngineError&) {
        return 0;
    }
    // The upgrade wrote the table afresh from what it read: the check finds nothing.
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = true;
    bool whole = false;
    try {
        whole = cursor.RepairTable(options);
    } catch (const EQuarryEngineError& e) {
        std::fprintf(stderr, "an upgraded table does not verify: %s\n", e.what());
        std::abort();
    }
    if (!whole) std::abort();
    return 0;
}
