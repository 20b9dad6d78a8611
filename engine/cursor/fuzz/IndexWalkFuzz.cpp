// Opens a table whose index file was damaged and walks its indexes: seeks,
// steps to the end and back, positions by number, the tree check, an insert
// and a delete. Input: a byte choosing where the damage goes (even: the pages,
// odd: the index header with its root page numbers), a byte giving the offset
// in 16-byte steps, then the bytes laid over the file there. Engine errors are
// the allowed outcome; every walk must end, and a walk that ends without an
// error is as long backwards as forwards.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/database/DataTable.h"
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
    std::string IndexPath;
    std::vector<char> IndexImage;
};

std::vector<uint8_t> KeyFor(TDataCursor& cursor, int32_t value) {
    std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
    const TFieldDefinition& f = cursor.FieldDefinition(1);
    record[f.Offset] = 1;
    const std::string text = std::to_string(100000 + value);
    std::memcpy(record.data() + f.Offset + 1, text.data(), text.size());
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    cursor.GetKeyValues(record.data(), key.data());
    return key;
}

TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/indexwalkfuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        s->Folder = &session->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Walk");
        cursor.SetExclusive(true);
        TFieldDefinition code = EmptyFieldDefinition();
        code.FieldNum = 1;
        code.FieldName.Set("Code");
        code.DataType = ftString;
        code.Length = 60;
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[1] = EmptyIndexDefinition();
        indexes[1].IndexName.Set("ByCode");
        indexes[1].KeyFields[0] = 1;
        indexes[1].KeyFieldCount = 1;
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.LeaveOpen = true;
        cursor.CreateTable(params, {code}, 1, indexes);
        for (int32_t v = 0; v < 120; ++v) {
            std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
            const TFieldDefinition& f = cursor.FieldDefinition(1);
            record[f.Offset] = 1;
            const std::string text = std::to_string(100000 + v * 2);
            std::memcpy(record.data() + f.Offset + 1, text.data(), text.size());
            cursor.AppendRecord(record.data(), {});
        }
        cursor.CloseCursor();
        s->IndexPath = s->Path + "/walk" + s->Instance.Engine().IndexExtension();
        std::ifstream in(s->IndexPath, std::ios::binary);
        s->IndexImage.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return s;
    }();
    return *state;
}

void Walk(TDataCursor& cursor) {
    for (uint8_t pos : {uint8_t(1), uint8_t(0), uint8_t(1)}) {
        cursor.SetIndexPos(pos);
        cursor.VerifyIndexTree();
        if (cursor.MoveToFirst()) {
            int forward = 0, back = 0;
            for (; cursor.StepNext(); ++forward)
                if (forward > 1000000) std::abort();  // a walk that never ends
            for (; cursor.StepPrior(); ++back)
                if (back > 1000000) std::abort();
            // A tree the check passed is walked the same length both ways.
            if (forward != back) std::abort();
        }
        for (int32_t n = 1; n <= 130; n += 13) cursor.GoToSequenceNumber(n);
    }
    cursor.SetIndexPos(1);
    for (int32_t v = 0; v < 250; v += 17) cursor.SeekKey(KeyFor(cursor, v).data(), (v & 1) != 0, false);
    cursor.InsertKey(KeyFor(cursor, 7).data(), 1);
    cursor.DeleteKey(KeyFor(cursor, 8).data());
    cursor.VerifyIndexTree();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    TFuzzState& state = State();
    std::vector<char> image = state.IndexImage;
    const size_t base = (data[0] & 1) ? 0 : size_t(IndexFileHeaderSize);
    const size_t at = base + size_t(data[1]) * 16;
    for (size_t i = 2; i < size && at + i - 2 < image.size(); ++i) image[at + i - 2] = char(data[i]);
    {
        std::ofstream out(state.IndexPath, std::ios::binary | std::ios::trunc);
        out.write(image.data(), std::streamsize(image.size()));
    }
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Walk");
    cursor.SetExclusive(true);
    try {
        cursor.OpenCursor();
        Walk(cursor);
    } catch (const EQuarryEngineError&) {
    }
    try {
        cursor.CloseCursor();
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
