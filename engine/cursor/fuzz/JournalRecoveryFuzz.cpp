// The journals a killed writer leaves beside a table, found by the next open:
// the flush journal (<table>.dat-journal, the old bytes of a flush) and the
// swap journal (<table>.swap, an exchange of the table's files). A table is
// written once; each input puts its files back and lays a journal beside
// them. Input: a first byte (bit 0: the swap journal, else the flush journal;
// bit 1, flush journal only: the rest gets its digest and end mark appended,
// so that the entries are reached), then the journal's bytes. Engine errors
// are allowed outcomes. A journal that does not parse changes no byte of the
// table; an open that succeeds leaves no journal under its name; and a second
// open changes nothing the first one left.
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
#include "engine/core/database/TableCommitUndo.h"
#include "engine/core/database/TableSwap.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/routines/MD5.h"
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
        char pattern[] = "/tmp/journalfuzzXXXXXX";
        s->Path = mkdtemp(pattern);
        TDataEngine& engine = s->Instance.Engine();
        engine.Initialize("quarry.lck");
        s->Folder = &engine.StartDataSession()->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Books");
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyFieldCount = 1;
        indexes[0].KeyUnique = 1;
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.NewBlobBlockSize = 64;
        params.LeaveOpen = true;
        cursor.CreateTable(params, {Field(1, "Check", ftInteger, 0, 0), Field(2, "Memo", ftBlob, fstMemo, 0)}, 0,
                           indexes);
        for (int32_t r = 1; r <= 30; ++r) {
            std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
            cursor.PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&r));
            const std::string memo = "transfer " + std::to_string(r) + std::string(size_t(r * 5), 'm');
            int32_t size = 0;
            cursor.OpenBlob(2, record.data(), 2, false, false, size);
            cursor.PutBlob(2, record.data(), 0, memo.data(), int32_t(memo.size()), false);
            cursor.AppendRecord(record.data(), {.SetRecordHash = true});
            cursor.FreeBlob(2, record.data(), false, false);
        }
        cursor.CloseCursor();
        const std::string base = s->Path + "/books";
        s->Files = {base + engine.DataExtension(), base + engine.IndexExtension(), base + engine.BlobExtension()};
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

// Opens the table and walks it; false when the engine refused.
bool OpenAndWalk(TFuzzState& state) {
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Books");
    try {
        cursor.OpenCursor();
        std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
        cursor.SetToBegin();
        for (int32_t walked = 0; cursor.GetNextRecord(record.data()) == 0;)
            if (++walked > 100000) std::abort();
        cursor.CloseCursor();
        return true;
    } catch (const EQuarryEngineError&) {
        if (cursor.IsOpen()) {
            try {
                cursor.CloseCursor();
            } catch (const EQuarryEngineError&) {
            }
        }
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    TFuzzState& state = State();
    // The table as written, and nothing else beside it.
    for (const auto& entry : std::filesystem::directory_iterator(state.Path)) {
        const std::string name = entry.path().filename().string();
        if (name != "quarry.lck") std::filesystem::remove_all(entry.path());
    }
    for (size_t i = 0; i < 3; ++i) WriteAll(state.Files[i], state.Images[i]);
    const bool swap = (data[0] & 1) != 0;
    std::vector<char> journal(data + 1, data + size);
    bool parses = false;
    if (swap) {
        TSwapJournal parsed;
        parses = ParseSwapJournal(std::string(journal.begin(), journal.end()), parsed);
    } else {
        if (data[0] & 2) {
            const TMD5Digest digest = MD5Digest(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
            const char* d = reinterpret_cast<const char*>(&digest);
            journal.insert(journal.end(), d, d + 16);
            journal.insert(journal.end(), {'D', 'O', 'N', 'E'});
        }
        std::vector<TTableCommitUndo::TJournalEntry> entries;
        parses = TTableCommitUndo::ParseJournal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size(), 3,
                                                entries);
    }
    const std::string journalPath = swap ? state.Path + "/books.swap" : state.Files[0] + "-journal";
    WriteAll(journalPath, journal);

    const bool opened = OpenAndWalk(state);
    const std::array<std::vector<char>, 3> after = TableBytes(state);
    if (!parses && after != state.Images) {
        std::fprintf(stderr, "a journal that does not parse changed the table\n");
        std::abort();
    }
    if (opened && std::filesystem::exists(journalPath)) {
        std::fprintf(stderr, "the open left the journal in place\n");
        std::abort();
    }
    OpenAndWalk(state);
    if (TableBytes(state) != after) {
        std::fprintf(stderr, "a second open changed what the first one left\n");
        std::abort();
    }
    return 0;
}
