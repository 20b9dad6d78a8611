// Damage that leaves every record whole but one of the table's headers or its
// BLOB file unreadable: a verification reports it without raising and leaves
// every file as it found it; a repair keeps every record and every value it
// can still read, blanks the BLOB fields whose BLOB file cannot be read (the
// damaged BLOB file kept aside), and leaves a table that opens and verifies
// clean.
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>

#include "engine/cursor/tests/MaintenanceFixture.h"

namespace quarry::cursortest {
namespace {

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
    std::string bytes = ReadBytes(path);
    edit(bytes);
    WriteBytes(path, bytes);
}

class TReachTest : public TMaintenanceTest {
public:
    void RemoveLedger() {
        for (const char* ext : {".dat", ".idx", ".blb", ".bbk"}) std::remove(dir.File(std::string("ledger") + ext).c_str());
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().rfind("ledger.repair", 0) == 0) std::filesystem::remove(entry.path());
    }

    // Key, name and score of every record, and its note when notes is set
    // (blank otherwise), as the table reads them now.
    void ExpectRecords(bool notes, const std::string& context) {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        ASSERT_EQ(cursor->DataTable()->PhysicalRecordsUsed(), kRecords) << context;
        for (int32_t n = 1; n <= kRecords; ++n) {
            TRecord* r = nullptr;
            ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, n, false, 0, r));
            std::vector<uint8_t> record(r->Buffer(), r->Buffer() + cursor->DataTable()->RecordSize());
            cursor->DataTable()->PutRecord(r);
            const auto at = [&](uint16_t pos) { return record.data() + cursor->FieldDefinition(pos).Offset + 1; };
            int32_t key = 0, score = 0;
            std::memcpy(&key, at(1), 4);
            std::memcpy(&score, at(3), 4);
            EXPECT_EQ(key, n) << context;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(2))), "name" + std::to_string(100 - n)) << context;
            EXPECT_EQ(score, n * 7) << "record " << n << "\n" << context;
            int32_t size = 0;
            cursor->OpenBlob(kNotes, record.data(), 1, false, false, size);
            std::string text(size_t(size), '\0');
            int32_t got = 0;
            if (size > 0) cursor->GetBlob(kNotes, record.data(), 0, text.data(), size, got, false);
            cursor->FreeBlob(kNotes, record.data(), false, false);
            EXPECT_EQ(text.substr(0, size_t(got)), notes ? NoteFor(n) : "") << "record " << n << "\n" << context;
        }
        cursor->CloseCursor();
    }
};

struct TReachCase {
    const char* Name;
    std::function<void(TReachTest&)> Apply;
    const char* Line;   // a part of a line the verification logs
    bool NotesKept;     // the notes read back after the repair (else blank)
    bool BlobKept;      // the BLOB file as damaged is kept as the BLOB backup
    const char* Password = "";  // the table encrypted with it
};

const TReachCase ReachCases[] = {
    {"a record length one above its multiple of 8",
     [](TReachTest& t) {
         EditFile(t.DataPath(), [](std::string& d) {
             PutAt<uint16_t>(d, offsetof(TDataHeader, RecordLength),
                             uint16_t(GetAt<uint16_t>(d, offsetof(TDataHeader, RecordLength)) + 1));
         });
     },
     "Invalid physical record length in table header", true, false},
    {"a record length one below its multiple of 8",
     [](TReachTest& t) {
         EditFile(t.DataPath(), [](std::string& d) {
             PutAt<uint16_t>(d, offsetof(TDataHeader, RecordLength),
                             uint16_t(GetAt<uint16_t>(d, offsetof(TDataHeader, RecordLength)) - 1));
         });
     },
     "Invalid physical record length in table header", true, false},
    {"the BLOB file missing", [](TReachTest& t) { ASSERT_EQ(std::remove(t.BlobPath().c_str()), 0); }, "is missing",
     false, false},
    {"the BLOB file cut inside its header",
     [](TReachTest& t) { EditFile(t.BlobPath(), [](std::string& b) { b.resize(100); }); }, "BLOB file", false, true},
    {"a byte of the BLOB file's signature flipped",
     [](TReachTest& t) {
         EditFile(t.BlobPath(), [](std::string& b) { b[offsetof(TBlobHeader, FileSignature) + 3] ^= 0x10; });
     },
     "BLOB file", true, true},
    {"encrypted: a record length one above its multiple of 8",
     [](TReachTest& t) {
         EditFile(t.DataPath(), [](std::string& d) {
             PutAt<uint16_t>(d, offsetof(TDataHeader, RecordLength),
                             uint16_t(GetAt<uint16_t>(d, offsetof(TDataHeader, RecordLength)) + 1));
         });
     },
     "Invalid physical record length in table header", true, false, "hush"},
    {"encrypted: a byte of the BLOB file's signature flipped",
     [](TReachTest& t) {
         EditFile(t.BlobPath(), [](std::string& b) { b[offsetof(TBlobHeader, FileSignature) + 3] ^= 0x10; });
     },
     "BLOB file", true, true, "hush"},
    {"encrypted: the BLOB file cut inside its header",
     [](TReachTest& t) { EditFile(t.BlobPath(), [](std::string& b) { b.resize(300); }); }, "BLOB file", false, true,
     "hush"},
};

TEST_F(TReachTest, RepairReachesTheWholeRecordsOfAnUnreadableHeaderOrBlobFile) {
    for (const TReachCase& c : ReachCases) {
        SCOPED_TRACE(c.Name);
        RemoveLedger();
        MakeLedger(kRecords, c.Password);
        c.Apply(*this);
        const std::string data = ReadBytes(DataPath()), index = ReadBytes(IndexPath()), blob = ReadBytes(BlobPath());
        const bool blobThere = std::filesystem::exists(BlobPath());

        TLog verify;
        bool clean = true;
        EXPECT_EQ(ErrorOf([&] { clean = Check(true, verify); }), 0) << verify.Text();
        EXPECT_FALSE(clean);
        EXPECT_TRUE(verify.Has(c.Line)) << verify.Text();
        EXPECT_TRUE(ReadBytes(DataPath()) == data);
        EXPECT_TRUE(ReadBytes(IndexPath()) == index);
        EXPECT_EQ(std::filesystem::exists(BlobPath()), blobThere);
        EXPECT_TRUE(ReadBytes(BlobPath()) == blob);

        TLog repair;
        EXPECT_EQ(ErrorOf([&] { clean = Check(false, repair); }), 0) << repair.Text();
        EXPECT_FALSE(clean);
        if (c.BlobKept) {
            EXPECT_TRUE(ReadBytes(dir.File("ledger.bbk")) == blob) << repair.Text();
        }
        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        EXPECT_EQ(CountRecords(), kRecords) << repair.Text();
        ExpectRecords(c.NotesKept, repair.Text());
    }
}

// A field type byte damaged to a code the engine does not know: the open
// refuses the table; a repair gives the field the type its stored sub-type,
// length and size name (a BLOB by its memo sub-type, a string by its length)
// or, where they name none alone, bytes of its stored size, so that every
// record keeps every byte in its place.
TEST_F(TReachTest, UnknownFieldTypeIsRepairedKeepingEveryRecordInPlace) {
    struct TCase {
        uint16_t Pos;
        uint8_t Code;
        uint8_t Type;  // the type the repair gives the field
        uint16_t Length;
    };
    const TCase cases[] = {
        {3, 0, ftBytes, 4},  {3, 0x63, ftBytes, 4}, {3, ftTime + 3, ftBytes, 4},
        {2, 0x40, ftString, 20}, {4, 0, ftBlob, 0},
    };
    const std::string names[] = {"Key", "Name", "Score", "Notes"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Pos) + " " + std::to_string(int(c.Code)));
        RemoveLedger();
        MakeLedger();
        const size_t typeAt = TableHeaderSize + (c.Pos - 1) * FieldDescriptorSize + offsetof(TFieldDefinition, DataType);
        EditFile(DataPath(), [&](std::string& d) { d[typeAt] = char(c.Code); });
        EXPECT_EQ(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), QUARRY_HEADERCORRUPT);
        TLog verify;
        EXPECT_FALSE(Check(true, verify));
        EXPECT_TRUE(verify.Has("Invalid field data type (Unknown) for field " + names[c.Pos - 1] + " in table header"))
            << verify.Text();
        TLog repair;
        EXPECT_FALSE(Check(false, repair));
        EXPECT_TRUE(repair.Has("Invalid field data type (Unknown) for field " + names[c.Pos - 1] +
                               " in table header, error fixed"))
            << repair.Text();
        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        {
            auto cursor = NewCursor("Ledger");
            cursor->OpenCursor();
            EXPECT_EQ(cursor->FieldDefinition(c.Pos).DataType, c.Type);
            EXPECT_EQ(cursor->FieldDefinition(c.Pos).Length, c.Length);
            for (uint16_t pos = 1; pos <= 4; ++pos) EXPECT_EQ(cursor->FieldDefinition(pos).Offset, offsets[pos - 1]);
            cursor->CloseCursor();
        }
        EXPECT_EQ(CountRecords(), kRecords) << repair.Text();
        ExpectRecords(true, repair.Text());
    }
}

// A field of a type code the engine does not know whose stored length and
// size name no type either: the repair cannot lay out the records, so it
// raises and leaves every file as it found it (no record rewritten, no copy
// made) instead of ending over a table that the check still refuses.
TEST_F(TReachTest, FieldTheRepairCannotTypeLeavesTheTableAsFound) {
    RemoveLedger();
    MakeLedger();
    const size_t at = TableHeaderSize + FieldDescriptorSize;  // the second field, Name
    EditFile(DataPath(), [&](std::string& d) {
        d[at + offsetof(TFieldDefinition, DataType)] = char(0x63);
        std::memset(&d[at + offsetof(TFieldDefinition, Length)], 0, sizeof(uint16_t));
        std::memset(&d[at + offsetof(TFieldDefinition, DataSize)], 0, sizeof(uint16_t));
    });
    const std::string damaged = ReadBytes(DataPath());
    TLog repair;
    EXPECT_EQ(ErrorOf([&] { Check(false, repair); }), QUARRY_HEADERCORRUPT);
    EXPECT_TRUE(repair.Has("Invalid field data type (Unknown) for field Name in table header, error cannot be fixed"))
        << repair.Text();
    EXPECT_EQ(ReadBytes(DataPath()), damaged);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().rfind("ledger.repair", 0), 0u) << entry.path();
    TLog verify;
    EXPECT_FALSE(Check(true, verify));
}

// An index file header that the open refuses before it reads a definition:
// the count byte of an encrypted table's file damaged (its enciphered block
// then reads as other bytes), a signature or version byte damaged, the start
// of the header zeroed. The open refuses the file, a verification reports it
// without raising, a repair builds the index file again from the records
// with the definitions its slots still hold.
TEST_F(TReachTest, IndexHeaderTheOpenRefusesIsRebuiltWithItsDefinitions) {
    struct TCase {
        const char* Name;
        const char* Password;
        std::function<void(std::string&)> Edit;
    };
    const TCase cases[] = {
        {"encrypted, count byte ^ 0x80", "hush", [](std::string& i) { i[offsetof(TIndexHeader, IndexCount)] ^= char(0x80); }},
        {"encrypted, count byte ^ 0x01", "hush", [](std::string& i) { i[offsetof(TIndexHeader, IndexCount)] ^= char(0x01); }},
        {"encrypted, count byte ^ 0x5A", "hush", [](std::string& i) { i[offsetof(TIndexHeader, IndexCount)] ^= char(0x5A); }},
        {"a signature byte flipped", "", [](std::string& i) { i[offsetof(TIndexHeader, FileSignature) + 5] ^= char(0x08); }},
        {"the version byte damaged", "", [](std::string& i) { i[offsetof(TIndexHeader, VersionNum)] = char(0x63); }},
        {"the first 50 bytes zeroed", "", [](std::string& i) { std::memset(i.data(), 0, 50); }},
        {"encrypted, a signature byte flipped", "hush",
         [](std::string& i) { i[offsetof(TIndexHeader, FileSignature) + 5] ^= char(0x08); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RemoveLedger();
        MakeLedger(kRecords, c.Password);
        EditFile(IndexPath(), c.Edit);
        const std::string index = ReadBytes(IndexPath());
        EXPECT_NE(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), 0);
        TLog verify;
        bool clean = true;
        EXPECT_EQ(ErrorOf([&] { clean = Check(true, verify); }), 0) << verify.Text();
        EXPECT_FALSE(clean);
        EXPECT_TRUE(ReadBytes(IndexPath()) == index);
        TLog repair;
        EXPECT_EQ(ErrorOf([&] { Check(false, repair); }), 0) << repair.Text();
        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        ASSERT_EQ(cursor->IndexCount(), 2) << repair.Text();
        cursor->SetIndexPos(1);
        EXPECT_EQ(cursor->IndexName(), "ByName");
        cursor->SetIndexPos(2);
        EXPECT_EQ(cursor->IndexName(), "ByKey");
        cursor->CloseCursor();
        EXPECT_EQ(CountRecords(), kRecords) << repair.Text();
        ExpectRecords(true, repair.Text());
    }
}

}  // namespace
}  // namespace quarry::cursortest
