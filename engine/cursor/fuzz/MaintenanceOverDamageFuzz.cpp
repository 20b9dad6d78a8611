// Optimise, copy and restructure over a table whose files were damaged: a
// table with a text key, a secondary index, a memo and a full-text index is
// written once; each input puts its files back with one of them overlaid.
// Input: a byte choosing the operation (its value modulo 3: optimise, copy,
// restructure) and the file (its value divided by 3, modulo 3: data, index,
// BLOB), a byte giving the offset in 16-byte steps, then the bytes laid over
// the file there. Engine errors are allowed outcomes. An operation that fails
// leaves the table's files as they were; one that succeeds leaves a table
// (the copy, for a copy) that opens with every record reachable and, when the
// damaged table verified clean, verifies clean too.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;

// Builds one small table in a temporary directory, keeps its three files in memory, and for each
// input writes them back with one overlaid before running an optimise, copy or restructure on it.
// The state is built on the first accepted input and reused, so each run begins by clearing the
// directory and restoring the files. The damaged table is verified first, then its bytes are
// recorded, then the operation runs. That verdict and those bytes decide what the outcome is held
// to, and a broken rule ends in abort.
struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataDirectory* Folder = nullptr;
    std::string Path;
    // Paths in the order data, index, BLOB; Images and the file number taken from the input use
    // the same order.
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

// Creation and restructure both take their indexes from here, so a restructure asks for the same
// ones the table was built with.
std::array<TIndexDefinition, 32> Indexes() {
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    indexes[0].KeyFields[0] = 1;
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyUnique = 1;
    indexes[1].IndexName.Set("ByCount");
    indexes[1].KeyFields[0] = 2;
    indexes[1].KeyFieldCount = 1;
    indexes[FullTextIndexPos].KeyFields[0] = 3;
    return indexes;
}

// A file that cannot be opened gives an empty vector, so a missing file and an empty one compare
// equal in TableBytes.
std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TFuzzState& State() {
    // Allocated once and never deleted, so the engine and its open directory outlive every input
    // and no destructor runs at exit.
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/overdamagefuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        TDataEngine& engine = s->Instance.Engine();
        engine.Initialize("quarry.lck");
        s->Folder = &engine.StartDataSession()->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Mended");
        cursor.SetExclusive(true);
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.NewBlobBlockSize = 64;
        params.LeaveOpen = true;
        cursor.CreateTable(params,
                           {Field(1, "Code", ftString, 0, 12), Field(2, "Count", ftInteger, 0, 0),
                            Field(3, "Memo", ftBlob, fstMemo, 0)},
                           1, Indexes());
        // Codes step by 7 from code1000 to code1273, so the unique key never collides, while r % 9
        // repeats each count four or five times and gives ByCount duplicates.
        for (int32_t r = 0; r < 40; ++r) {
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
            // The memo is freed only after the append, since the record buffer passed to both is
            // the one it was opened on.
            cursor.FreeBlob(3, record.data(), false, false);
        }
        cursor.CloseCursor();
        const std::string base = s->Path + "/mended";
        s->Files = {base + engine.DataExtension(), base + engine.IndexExtension(), base + engine.BlobExtension()};
        // Read after the cursor has closed, so the images are of a table that no cursor holds
        // open.
        for (size_t i = 0; i < 3; ++i) s->Images[i] = ReadAll(s->Files[i]);
        return s;
    }();
    return *state;
}

std::array<std::vector<char>, 3> TableBytes(const TFuzzState& state) {
    std::array<std::vector<char>, 3> bytes;
    for (size_t i = 0; i < 3; ++i) bytes[i] = ReadAll(state.Files[i]);
    return bytes;
}

// Can throw an engine error as well as return false, so both callers run it inside a try block.
bool Verifies(TFuzzState& state, const std::string& name) {
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    TDataCursor::TRepairOptions check;
    check.VerifyOnly = true;
    return cursor.RepairTable(check);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    TFuzzState& state = State();
    // Removes what the previous input left, such as the copied table; the lock file stays because
    // the engine initialised with it is still running.
    for (const auto& entry : std::filesystem::directory_iterator(state.Path))
        if (entry.path().filename().string() != "quarry.lck") std::filesystem::remove_all(entry.path());
    // For example, a first byte of 5 gives operation 2 (restructure) and file 1 (index).
    const unsigned operation = data[0] % 3, which = data[0] / 3 % 3;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<char> image = state.Images[i];
        if (i == which) {
            const size_t at = size_t(data[1]) * 16;
            // A second byte of 2 puts data[2] at offset 32 and data[3] at 33. The overlay stops at
            // the end of the image, so a file never grows, and an offset past the end changes
            // nothing.
            for (size_t k = 2; k < size && at + k - 2 < image.size(); ++k) image[at + k - 2] = char(data[k]);
        }
        WriteAll(state.Files[i], image);
    }
    bool sound = false;
    try {
        // An engine error here leaves sound false, and the result is then not required to verify.
        sound = Verifies(state, "Mended");
    } catch (const EQuarryEngineError&) {
    }
    // Taken after the check, so that nothing the check does to the files is blamed on the
    // operation.
    const std::array<std::vector<char>, 3> before = TableBytes(state);
    std::string result = "Mended";
    try {
        TDataCursor cursor(*state.Folder);
        cursor.SetTableName("Mended");
        cursor.SetExclusive(true);
        if (operation == 0) {
            cursor.OptimizeTable("", true, false);
        } else if (operation == 1) {
            cursor.OpenCursor();
            cursor.CopyTable("", "Copied", true, false, true);
            cursor.CloseCursor();
            result = "Copied";
        } else {
            TDataCursor::TAlterTableParams params;
            params.NewIndexPageSize = 1024;
            params.NewBlobBlockSize = 64;
            params.SuppressBackups = true;
            // Swaps the first two fields, keeping their numbers, and adds a fourth.
            cursor.AlterTable(params,
                              {Field(2, "Count", ftInteger, 0, 0), Field(1, "Code", ftString, 0, 12),
                               Field(3, "Memo", ftBlob, fstMemo, 0), Field(9, "Added", ftInteger, 0, 0)},
                              1, Indexes());
        }
    } catch (const EQuarryEngineError&) {
        // The cursor was destroyed during unwinding, so this compares the files as they stand
        // after its cleanup.
        if (TableBytes(state) != before) {
            std::fprintf(stderr, "a failed operation %u changed the table\n", operation);
            std::abort();
        }
        return 0;
    }
    if (operation == 1 && TableBytes(state) != before) {
        std::fprintf(stderr, "a copy changed its source\n");
        std::abort();
    }
    try {
        TDataCursor cursor(*state.Folder);
        cursor.SetTableName(result);
        cursor.OpenCursor();
        std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
        cursor.SetIndexPos(PhysicalIndexPos);
        cursor.SetToBegin();
        int32_t walked = 0;
        // The limit ends a walk that damage has turned into a loop; the table was built with only
        // 40 records.
        while (cursor.GetNextRecord(record.data()) == 0)
            if (++walked > 100000) std::abort();
        if (walked != cursor.RecordCount()) std::abort();
        // Closed before Verifies, which asks for the table exclusively.
        cursor.CloseCursor();
        if (sound && !Verifies(state, result)) {
            std::fprintf(stderr, "operation %u over a sound table left one that does not verify\n", operation);
            std::abort();
        }
    } catch (const EQuarryEngineError& e) {
        // Once an operation has reported success, an engine error while opening, walking or
        // verifying its result counts as a failure.
        std::fprintf(stderr, "the table operation %u left fails: %s\n", operation, e.what());
        std::abort();
    }
    return 0;
}
