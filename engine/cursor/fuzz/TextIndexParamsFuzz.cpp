// The full-text parameters a table keeps in its index file (stop words and two
// character sets in a chain of parameter pages), read from fuzzed pages: a
// table with a full-text index is written once, then its first parameter page
// is overlaid with the input (a byte giving the offset in the page in 16-byte
// steps, then the bytes laid there). Engine errors are allowed outcomes;
// parameters that read must come back the same after they are written and the
// table opened again.
#include <unistd.h>

#include <algorithm>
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
#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;

constexpr int32_t PageSize = 1024;

struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataDirectory* Folder = nullptr;
    std::string Path;
    std::array<std::string, 3> Files;
    std::array<std::vector<char>, 3> Images;
    int64_t ParameterPage = 0;  // byte position of the first parameter page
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
        char pattern[] = "/tmp/textparamsfuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        TDataEngine& engine = s->Instance.Engine();
        engine.Initialize("quarry.lck");
        s->Folder = &engine.StartDataSession()->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Words");
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyFieldCount = 1;
        indexes[0].KeyUnique = 1;
        indexes[FullTextIndexPos].KeyFields[0] = 2;
        TCreateTableParams params;
        params.NewIndexPageSize = PageSize;
        params.LeaveOpen = true;
        cursor.CreateTable(params, {Field(1, "Code", ftString, 0, 12), Field(2, "Memo", ftBlob, fstMemo, 0)}, 0,
                           indexes);
        // Stop words of the table's own, enough to fill more than one page.
        std::vector<std::string> words;
        for (int i = 0; i < 120; ++i) words.push_back("stop" + std::to_string(i * 13));
        TCharSet space{}, include{};
        space.Bits[4] = 0x01;  // the blank
        for (int b = 6; b < 16; ++b) include.Bits[b] = 0xFF;
        cursor.SetTextIndexParams(&words, space, include);
        const int32_t first = cursor.DataTable()->IndexFile().GetDataRootPageNumber(FullTextIndexPos);
        cursor.CloseCursor();
        s->ParameterPage = PagePosition(PageSize, first);
        const std::string base = s->Path + "/words";
        s->Files = {base + engine.DataExtension(), base + engine.IndexExtension(), base + engine.BlobExtension()};
        for (size_t i = 0; i < 3; ++i) s->Images[i] = ReadAll(s->Files[i]);
        return s;
    }();
    return *state;
}

struct TParams {
    std::vector<std::string> Words;
    TCharSet Space{}, Include{};
    bool operator==(const TParams& o) const {
        return Words == o.Words && std::memcmp(Space.Bits, o.Space.Bits, sizeof Space.Bits) == 0 &&
               std::memcmp(Include.Bits, o.Include.Bits, sizeof Include.Bits) == 0;
    }
};

TParams ReadParams(TDataCursor& cursor) {
    TParams p;
    p.Words = cursor.TextStopWords();
    p.Space = cursor.TextSpaceChars();
    p.Include = cursor.TextIncludeChars();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    TFuzzState& state = State();
    for (size_t i = 0; i < 3; ++i) {
        std::vector<char> image = state.Images[i];
        if (i == 1) {
            // Within the first parameter page only: damage spilling into the
            // next page is that page's, which a write of the parameters reports.
            const size_t at = size_t(state.ParameterPage) + size_t(data[0]) * 16;
            const size_t end = std::min(image.size(), size_t(state.ParameterPage) + size_t(PageSize));
            for (size_t k = 1; k < size && at + k - 1 < end; ++k) image[at + k - 1] = char(data[k]);
        }
        WriteAll(state.Files[i], image);
    }
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Words");
    cursor.SetExclusive(true);
    TParams first;
    try {
        cursor.OpenCursor();
        first = ReadParams(cursor);
    } catch (const EQuarryEngineError&) {
        if (cursor.IsOpen()) cursor.CloseCursor();
        return 0;
    }
    // What was read is written back whole and reads the same in a new opening.
    try {
        cursor.SetTextIndexParams(&first.Words, first.Space, first.Include);
        cursor.CloseCursor();
        TDataCursor again(*state.Folder);
        again.SetTableName("Words");
        again.SetExclusive(true);
        again.OpenCursor();
        const TParams second = ReadParams(again);
        again.CloseCursor();
        if (!(second == first)) {
            std::fprintf(stderr, "the parameters read back differ: %zu words, then %zu\n", first.Words.size(),
                         second.Words.size());
            std::abort();
        }
    } catch (const EQuarryEngineError& e) {
        std::fprintf(stderr, "parameters that were read cannot be written back: %s\n", e.what());
        std::abort();
    }
    return 0;
}
