// Repairs a table of the current format whose files were damaged: a table
// with a text key, a secondary index, a memo and a full-text index, written
// once, then one of its files overlaid with the input. Input: a byte choosing
// the file (its value modulo 3: data, index, BLOB), a byte giving the offset
// in 16-byte steps, then the bytes laid over the file there. Engine errors are
// allowed outcomes; a repair that ends without one leaves a table that the
// check finds whole and whose records can all be walked.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;

struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataDirectory* Folder = nullptr;
    std::string Path;
    std::array<std::string, 3> Files;
    std::array<std::vector<char>, 3> Images;
};

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint16_t length) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    return f;
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/repairfuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        TDataEngine& engine = s->Instance.Engine();
        engine.Initialize("quarry.lck");
        s->Folder = &engine.StartDataSession()->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Mended");
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyFieldCount = 1;
        indexes[0].KeyUnique = 1;
        indexes[1].IndexName.Set("ByCount");
        indexes[1].KeyFields[0] = 2;
        indexes[1].KeyFieldCount = 1;
        indexes[FullTextIndexPos].KeyFields[0] = 3;
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.NewBlobBlockSize = 64;
        params.LeaveOpen = true;
        cursor.CreateTable(params,
                           {Field(1, "Code", ftString, 0, 12), Field(2, "Count", ftInteger, 0, 0),
                            Field(3, "Memo", ftBlob, fstMemo, 0)},
                           1, indexes);
        for (int32_t r = 0; r < 60; ++r) {
            std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
            const std::string code = "code" + std::to_string(1000 + r * 7);
            const int32_t count = r % 9;
            cursor.PutField(1, record.data(), reinterpret_cast<const uint8_t*>(code.c_str()));
            cursor.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(&count));
            const std::string memo = "word" + std::to_string(r) + " shared text of the memo " + code;
            int32_t size = 0;
            cursor.OpenBlob(3, record.data(), 2, false, false, size);
            cursor.PutBlob(3, record.data(), 0, memo.data(), int32_t(memo.size()), false);
            cursor.AppendRecord(record.data(), {.SetRecordHash = true});
            cursor.FreeBlob(3, record.data(), false, false);
        }
        cursor.CloseCursor();
        const std::string base = s->Path + "/mended";
        s->Files = {base + engine.DataExtension(), base + engine.IndexExtension(), base + engine.BlobExtension()};
        for (size_t i = 0; i < 3; ++i) s->Images[i] = ReadAll(s->Files[i]);
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    TFuzzState& state = State();
    const size_t which = data[0] % 3;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<char> image = state.Images[i];
        if (i == which) {
            const size_t at = size_t(data[1]) * 16;
            for (size_t k = 2; k < size && at + k - 2 < image.size(); ++k) image[at + k - 2] = char(data[k]);
        }
        WriteAll(state.Files[i], image);
    }
    for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((state.Path + "/mended" + ext).c_str());
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Mended");
    cursor.SetExclusive(true);
    try {
        TDataCursor::TRepairOptions repair;
        cursor.RepairTable(repair);
    } catch (const EQuarryEngineError&) {
        return 0;
    }
    // What a repair left must pass the check and open with every record reachable.
    try {
        TDataCursor::TRepairOptions check;
        check.VerifyOnly = true;
        if (!cursor.RepairTable(check)) std::abort();
        cursor.OpenCursor();
        std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
        for (uint8_t pos : {uint8_t(0), uint8_t(1), PhysicalIndexPos}) {
            // (a secondary index whose definition the damage destroyed is gone)
            if (pos == 1 && cursor.IndexCount() < 1) continue;
            cursor.SetIndexPos(pos);
            cursor.SetToBegin();
            int32_t walked = 0;
            while (cursor.GetNextRecord(record.data()) == 0)
                if (++walked > 100000) std::abort();
            if (walked != cursor.RecordCount()) std::abort();
        }
        cursor.CloseCursor();
    } catch (const EQuarryEngineError& e) {
        std::fprintf(stderr, "a repaired table fails: %s\n", e.what());
        std::abort();
    }
    return 0;
}
