#pragma once
// Shared pieces of the maintenance tests: a ledger table of a few fields, one
// BLOB field and two secondary indexes filled through the record writes (so
// that hashes and BLOB chains are right); the log of a verification or
// repair; the raw bytes of the table files to damage and compare.
#include <fstream>
#include <iterator>

#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {

struct TLog {
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, uint16_t>> Steps;
    bool Has(const std::string& part) const {
        for (const std::string& line : Lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::string Text() const {
        std::string all;
        for (const std::string& line : Lines) all += line + "\n";
        return all;
    }
};

inline bool LogLine(void* data, const std::string& line) {
    static_cast<TLog*>(data)->Lines.push_back(line);
    return true;
}

inline bool LogStep(void* data, const std::string& step, uint16_t percent) {
    static_cast<TLog*>(data)->Steps.emplace_back(step, percent);
    return true;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

template <typename T>
T GetAt(const std::string& bytes, size_t at) {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

template <typename T>
void PutAt(std::string& bytes, size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

class TMaintenanceTest : public TCursorTest {
public:
    static constexpr int32_t kRecords = 20;
    static constexpr uint16_t kNotes = 4;

    std::string DataPath() { return dir.File("ledger" + instance.Engine().DataExtension()); }
    std::string IndexPath() { return dir.File("ledger" + instance.Engine().IndexExtension()); }
    std::string BlobPath() { return dir.File("ledger" + instance.Engine().BlobExtension()); }

    static std::string NoteFor(int32_t n) {
        if (n % 3 != 0) return "";
        std::string note;
        for (int32_t i = 0; note.size() < size_t(n == 3 ? 1200 : 100 + n); ++i) note += char('a' + (i + n) % 26);
        return note;
    }

    // Fills BLOB field pos of a record buffer through a BLOB buffer of the
    // cursor; the record write that follows stores it.
    static void PutText(TDataCursor& cursor, uint8_t* buffer, uint16_t pos, const std::string& text) {
        int32_t size = 0;
        cursor.OpenBlob(pos, buffer, 2, false, false, size);
        cursor.PutBlob(pos, buffer, 0, text.data(), int32_t(text.size()), false);
    }

    // Appends a record (its hash and BLOB written by the record write).
    static void AddRecord(TDataCursor& cursor, int32_t key, const std::string& name, int32_t score,
                          const std::string& note) {
        TRecordBuilder r(cursor);
        r.Set(1, key).SetText(2, name).Set(3, score);
        if (!note.empty()) PutText(cursor, r.Data(), kNotes, note);
        cursor.AppendRecord(r.Data(), {.SetRecordHash = true});
        if (!note.empty()) cursor.FreeBlob(kNotes, r.Data(), false, false);
    }

    // Deletes the record in slot n through the record writes (the cursor
    // positioned on it in physical order).
    static void DeleteSlot(TDataCursor& cursor, int32_t n) {
        const uint8_t saved = cursor.IndexPos();
        cursor.SetIndexPos(PhysicalIndexPos);
        ASSERT_TRUE(cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&n)));
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()), 0);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
        cursor.DeleteRecord(buffer.data(), false);
        cursor.SetIndexPos(saved);
    }

    // The ledger, closed: kRecords records, every third with a note; with a
    // password, encrypted with it.
    void MakeLedger(int32_t records = kRecords, const std::string& password = "") {
        std::unique_ptr<TDataCursor> cursor = NewCursor("Ledger");
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[1] = Index("ByName", {2});
        indexes[2] = Index("ByKey", {1}, true);
        TCreateTableParams params;
        params.NewIndexPageSize = 4096;
        params.LeaveOpen = true;
        if (!password.empty()) {
            session->AddPassword(password);
            params.NewEncrypted = true;
            params.NewPassword = password;
        }
        cursor->CreateTable(params,
                            {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 20), Field(3, "Score", ftInteger),
                             Field(4, "Notes", ftBlob, 0, fstMemo)},
                            2, indexes);
        for (int32_t n = 1; n <= records; ++n) AddRecord(*cursor, n, "name" + std::to_string(100 - n), n * 7, NoteFor(n));
        cursor->DataTable()->FlushBuffers(false, true, true, true, true);
        offsets.clear();
        for (uint16_t pos = 1; pos <= 4; ++pos) offsets.push_back(cursor->FieldDefinition(pos).Offset);
        cursor->CloseCursor();
    }

    bool Check(bool verifyOnly, TLog& log, TDataCursor::TRepairOptions options = {}) {
        auto cursor = NewCursor("Ledger");
        cursor->SetLogCallback(&log, LogLine);
        cursor->SetSteppedProgressCallback(&log, LogStep);
        options.VerifyOnly = verifyOnly;
        return cursor->RepairTable(options);
    }

    // Records of the table, with every index holding one key per record.
    int32_t CountRecords() {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        const int32_t count = cursor->TotalRecordCount();
        for (uint8_t pos = 0; pos <= cursor->IndexCount(); ++pos) {
            cursor->SetIndexPos(pos);
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, count) << "index " << int(pos);
        }
        return count;
    }

    // Byte position of field pos of physical record n in the data file.
    size_t FieldAt(const std::string& data, int32_t n, uint16_t pos) const {
        const auto fieldCount = GetAt<uint16_t>(data, offsetof(TDataHeader, FieldCount));
        const auto length = GetAt<uint16_t>(data, offsetof(TDataHeader, RecordLength));
        return size_t(RecordPosition(fieldCount, length, n)) + offsets[pos - 1];
    }
    size_t RecordAt(const std::string& data, int32_t n) const {
        const auto fieldCount = GetAt<uint16_t>(data, offsetof(TDataHeader, FieldCount));
        const auto length = GetAt<uint16_t>(data, offsetof(TDataHeader, RecordLength));
        return size_t(RecordPosition(fieldCount, length, n));
    }
    int32_t BlobBlockSizeOf(const std::string& data) const { return GetAt<int32_t>(data, offsetof(TDataHeader, BlobBlockSize)); }
    // The first block of record n's note.
    int32_t NoteBlock(int32_t n) {
        const std::string data = ReadBytes(DataPath());
        return GetAt<int32_t>(data, FieldAt(data, n, kNotes) + 1);
    }

    std::vector<uint16_t> offsets;
};

}  // namespace quarry::cursortest
