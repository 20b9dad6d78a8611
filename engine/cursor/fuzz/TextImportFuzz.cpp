// Imports a delimited text file into a fresh table of several field types.
// Input: one byte of options (bit 0: the first line is a header; bit 1: ';'
// as the delimiter instead of ','), then the file's bytes. Engine errors are
// the allowed outcome; what imports is imported the same way a second time.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
    std::string File;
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
        char pattern[] = "/tmp/textimportfuzzXXXXXX";
        const std::string path = mkdtemp(pattern);
        s->File = path + "/input.txt";
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        s->Folder = &session->OpenDataDirectory("Fuzz", path, false);
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    TFuzzState& state = State();
    {
        std::ofstream out(state.File, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Import");
    cursor.SetExclusive(true);
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.LeaveOpen = true;
    params.OverwriteExisting = true;
    std::vector<TFieldDefinition> fields = {
        Field(1, "Name", ftString, 30), Field(2, "Count", ftInteger), Field(3, "Born", ftDate),
        Field(4, "Ratio", ftFloat),     Field(5, "Amount", ftBCD),    Field(6, "Stamp", ftTimestamp),
        Field(7, "Active", ftBoolean),  Field(8, "Code", ftBytes, 4), Field(9, "Memo", ftBlob),
    };
    try {
        cursor.CreateTable(params, fields, 0, indexes);
        std::vector<TFieldDefinition> mapping;
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) mapping.push_back(cursor.FieldDefinition(pos));
        auto import = [&] {
            cursor.ImportTable(state.File, (data[0] & 2) ? ';' : ',', uint16_t(mapping.size()), mapping,
                               "yyyy-mm-dd", "hh:mm:ss.zzz ampm", '.', (data[0] & 1) != 0, false);
        };
        import();
        // The same text imported again into the emptied table gives the same records.
        std::vector<uint8_t> first, second;
        cursor.SaveToStream(first, 0, false);
        cursor.EmptyTable();
        try {
            import();
        } catch (const EQuarryEngineError&) {
            std::abort();  // it imported once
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
