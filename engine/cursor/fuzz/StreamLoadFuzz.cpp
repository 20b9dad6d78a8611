// Loads a binary table stream into a fresh table of every stored field type
// (a BLOB field among them).
// Input: one byte choosing the mode (its value modulo 3), then the stream.
// Engine errors are the allowed outcome; nothing may be read past the input.
// What loads is saved as a stream that loads back and saves to the same bytes.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
};

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t length = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.Length = length;
    return f;
}

TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/streamloadfuzzXXXXXX";
        const std::string path = mkdtemp(pattern);
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        s->Folder = &session->OpenDataDirectory("Fuzz", path, false);
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    TFuzzState& state = State();
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Load");
    cursor.SetExclusive(true);
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.LeaveOpen = true;
    params.OverwriteExisting = true;
    std::vector<TFieldDefinition> fields = {
        Field(1, "Name", ftString, 20), Field(2, "Born", ftDate),   Field(3, "Active", ftBoolean),
        Field(4, "Small", ftSmallInt),  Field(5, "Count", ftInteger), Field(6, "Ratio", ftFloat),
        Field(7, "Amount", ftBCD),      Field(8, "Code", ftBytes, 6), Field(9, "At", ftTime),
        Field(10, "Stamp", ftTimestamp), Field(11, "Word", ftWord),  Field(12, "Big", ftLargeInt),
        Field(13, "Raw", ftVarBytes, 8), Field(14, "Memo", ftBlob),
    };
    try {
        cursor.CreateTable(params, fields, 0, indexes);
        cursor.LoadFromStream(data + 1, size - 1, uint8_t(data[0] % 3), false, false);
        // What loaded makes a stream that loads into the emptied table and is
        // saved again byte for byte.
        std::vector<uint8_t> first, second;
        cursor.SaveToStream(first, 0, false);
        cursor.EmptyTable();
        try {
            cursor.LoadFromStream(first.data(), first.size(), 0, false, false);
        } catch (const EQuarryEngineError& e) {
            std::fprintf(stderr, "a saved stream does not load: %s\n", e.what());
            std::abort();
        }
        cursor.SaveToStream(second, 0, false);
        if (first != second) std::abort();
    } catch (const EQuarryEngineError&) {
    }
    try {
        cursor.CloseCursor();
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
