// Opens a table whose BLOB file was damaged and reads every BLOB of every
// record through the cursor's BLOB buffers (plain and compressed fields), then
// rewrites each one longer along its chain. Input: a byte choosing where the
// damage goes (even: the blocks, odd: the BLOB file header), a byte giving the
// offset in 16-byte steps, then the bytes laid over the file there. Engine
// errors are the allowed outcome; every read and write must end, and a BLOB
// read back after its rewrite holds what it held and what was added.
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
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/TableHeaders.h"
#include "engine/cursor/cursor/DataCursor.h"

namespace {

using namespace quarry;

// These numbers must agree with the field numbers given to CreateTable in State. Field 1 is the
// integer Code, which holds no BLOB, so it stays out of the loops.
constexpr uint16_t BlobFields[] = {2, 3, 4};

// Built once and shared by all inputs. BlobImage keeps the undamaged BLOB file, and each input
// damages a copy of it, so BlobImage must not change after State has filled it.
struct TFuzzState {
    TQuarryEngineInstance Instance;
    TDataDirectory* Folder = nullptr;
    std::string Path;
    std::string BlobPath;
    std::vector<char> BlobImage;
};

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint8_t compression) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = number;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = subType;
    f.Compression = compression;
    return f;
}

// Gives the same bytes for the same size and seed, so a failing input fails again. The remainder
// applies to the length alone: with seed 1 the text runs "entry 31 ", "entry 40 ", "entry 49 ", as
// each piece adds 9 characters. The last piece is cut to fit the size.
std::string Text(size_t size, int seed) {
    std::string text;
    while (text.size() < size) text += "entry " + std::to_string(seed * 31 + int(text.size()) % 97) + " ";
    text.resize(size);
    return text;
}

// The table is made on the first call only. The state is never deleted, so engine and folder
// outlive every input.
TFuzzState& State() {
    static TFuzzState* state = [] {
        auto* s = new TFuzzState;
        char pattern[] = "/tmp/blobchainfuzzXXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        s->Path = mkdtemp(pattern);
        s->Instance.Engine().Initialize("quarry.lck");
        TDataSession* session = s->Instance.Engine().StartDataSession();
        s->Folder = &session->OpenDataDirectory("Fuzz", s->Path, false);
        TDataCursor cursor(*s->Folder);
        cursor.SetTableName("Chains");
        cursor.SetExclusive(true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[FullTextIndexPos].KeyFields[0] = 2;
        TCreateTableParams params;
        // Small blocks make the texts below span more than one block: the shortest has 66 bytes
        // before any compression.
        params.NewBlobBlockSize = 64;
        params.LeaveOpen = true;
        cursor.CreateTable(params,
                           {Field(1, "Code", ftInteger, 0, 0), Field(2, "Memo", ftBlob, fstMemo, 0),
                            Field(3, "Notes", ftBlob, fstMemo, 6), Field(4, "Picture", ftBlob, fstGraphic, 0)},
                           0, indexes);
        for (int r = 0; r < 3; ++r) {
            std::vector<uint8_t> record(size_t(cursor.RecordSize()), 0);
            for (uint16_t field : BlobFields) {
                // Each record and field gets its own length, from 40 + 0 + 26 = 66 bytes (record
                // 0, Memo) to 40 + 140 + 52 = 232 (record 2, Picture).
                const std::string text = Text(size_t(40 + 70 * r + 13 * field), r);
                int32_t size = 0;
                cursor.OpenBlob(field, record.data(), 2, false, false, size);
                cursor.PutBlob(field, record.data(), 0, text.data(), int32_t(text.size()), false);
            }
            cursor.AppendRecord(record.data(), {.SetRecordHash = true});
            for (uint16_t field : BlobFields) cursor.FreeBlob(field, record.data(), false, false);
        }
        // Flush and close come before the file is read below, so that the image holds everything
        // the cursor wrote.
        cursor.DataTable()->FlushBuffers(false, true, true, true, false);
        cursor.CloseCursor();
        s->BlobPath = s->Path + "/chains" + s->Instance.Engine().BlobExtension();
        std::ifstream in(s->BlobPath, std::ios::binary);
        s->BlobImage.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return s;
    }();
    return *state;
}

// An engine error ends only the action passed in, and the caller goes on with the next one. Other
// exceptions pass through, and std::abort still stops the run.
template <typename F>
void Try(F&& action) {
    try {
        action();
    } catch (const EQuarryEngineError&) {
    }
}

// Takes the records by physical number, counted from 1, and skips those GetRecord does not
// deliver. An engine error outside the two Try blocks ends the whole pass and is caught by the
// caller.
void ReadAndRewrite(TDataCursor& cursor) {
    const int32_t records = cursor.DataTable()->PhysicalRecordsUsed();
    for (int32_t n = 1; n <= records; ++n) {
        std::vector<uint8_t> image(size_t(cursor.RecordSize()), 0);
        TRecord* record = nullptr;
        if (!cursor.DataTable()->GetRecord(nullptr, n, false, 0, record)) continue;
        // The bytes are copied so that the record can go back to the table before any BLOB work
        // starts. PutRecord has to follow the copy, as record is not to be used after it.
        std::memcpy(image.data(), record->Buffer(), image.size());
        cursor.DataTable()->PutRecord(record);
        std::memcpy(image.data() + 1, &n, 4);
        for (uint16_t field : BlobFields) {
            // Each field has its own Try, so a damaged chain in one field does not keep the others
            // from being read.
            Try([&] {
                int32_t size = 0, got = 0;
                cursor.OpenBlob(field, image.data(), 2, false, true, size);
                // The extra byte keeps the vector from being empty when the BLOB has size 0.
                std::vector<uint8_t> bytes(size_t(size) + 1);
                cursor.GetBlob(field, image.data(), 0, bytes.data(), size, got, false);
                const std::string more = Text(300, n);
                // Writing at position size appends. The 300 added bytes are longer than four
                // 64-byte blocks, so an uncompressed chain has to grow.
                cursor.PutBlob(field, image.data(), size, more.data(), int32_t(more.size()), false);
                // Read back through the buffer: what was there, then what was added.
                std::vector<uint8_t> back(size_t(got) + more.size() + 1);
                int32_t read = 0;
                // Asks for one byte more than is expected, so that a BLOB that came back too long
                // shows up in read instead of being cut to the right length.
                cursor.GetBlob(field, image.data(), 0, back.data(), int32_t(back.size()), read, false);
                // What the first read delivered must survive the append, even if that read came up
                // short.
                if (read < got || std::memcmp(back.data(), bytes.data(), size_t(got)) != 0) std::abort();
                // The added text is checked only after a complete first read. back is sized from
                // got, so with got below size the offset size could lie past its end. For a BLOB
                // of 66 bytes, read must be 366 and the added text starts at back[66].
                if (got == size && (read != size + int32_t(more.size()) ||
                                    std::memcmp(back.data() + size, more.data(), more.size()) != 0))
                    std::abort();
            });
        }
        // Runs even if some fields failed above, so that BLOBs in a partly damaged record are
        // still written out.
        Try([&] {
            cursor.UpdateBlobSignatures(image.data(), false);
            cursor.WriteAllBlobs();
        });
        // Stands outside the Try so that the buffers go after a failed write too, and the next
        // record starts without them.
        cursor.FreeAllBlobs(true, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    TFuzzState& state = State();
    std::vector<char> image = state.BlobImage;
    const size_t base = (data[0] & 1) ? 0 : size_t(TableHeaderSize);
    // A second byte of 3 puts the damage 48 bytes behind the base; the furthest start is 255 * 16
    // = 4080 bytes behind it.
    const size_t at = base + size_t(data[1]) * 16;
    // Bytes that would fall past the end are dropped, so the file keeps its length. An input of
    // just two bytes leaves it undamaged.
    for (size_t i = 2; i < size && at + i - 2 < image.size(); ++i) image[at + i - 2] = char(data[i]);
    {
        // The whole file is written anew, which also removes what the last input's rewrites did to
        // it. The inner block closes the stream, so all bytes are out before the cursor opens the
        // table.
        std::ofstream out(state.BlobPath, std::ios::binary | std::ios::trunc);
        out.write(image.data(), std::streamsize(image.size()));
    }
    TDataCursor cursor(*state.Folder);
    cursor.SetTableName("Chains");
    cursor.SetExclusive(true);
    try {
        cursor.OpenCursor();
        ReadAndRewrite(cursor);
    } catch (const EQuarryEngineError&) {
    }
    // An error may have left ReadAndRewrite before its own cleanup, so buffers are freed again
    // before the close.
    cursor.FreeAllBlobs(true, false);
    // Closing can fail on the damaged file as well, and an exception leaving this function would
    // count as a crash to the fuzzer.
    try {
        cursor.CloseCursor();
    } catch (const EQuarryEngineError&) {
    }
    return 0;
}
