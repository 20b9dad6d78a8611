// Verification and repair over damaged tables: each damage is reported with
// its line by a verification that leaves every file byte as it was, and a
// repair gives a table that verifies clean and keeps every record the damage
// did not destroy. The missing index file: refused on opening, rebuilt by a
// repair.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine/core/hooks/TextIndexWords.h"
#include "engine/cursor/tests/MaintenanceFixture.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::cursortest {
namespace {

struct TDamage {
    const char* Name;
    std::function<void(TMaintenanceTest&)> Apply;
    const char* Line;        // a part of the line the verification must log ("" for any finding)
    int32_t RecordsAfter;    // what the repaired table holds
};

class TRepairTest : public TMaintenanceTest {
public:
    using TMaintenanceTest::BlobPath;
    using TMaintenanceTest::DataPath;
    using TMaintenanceTest::FieldAt;
    using TMaintenanceTest::IndexPath;
    using TMaintenanceTest::NoteBlock;
    using TMaintenanceTest::RecordAt;
    using TMaintenanceTest::BlobBlockSizeOf;

    // Record 8 gets record 4's unique key, with a sound hash: only the index
    // check or rebuild can find the duplicate.
    void DuplicateKey() {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        TRecord* r = nullptr;
        ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, 8, false, 0, r));
        const int32_t key = 4;
        std::memcpy(r->Buffer() + cursor->FieldDefinition(1).Offset + 1, &key, 4);
        const TMD5Digest hash = cursor->CalcRecordHash(r->Buffer());
        std::memcpy(r->Buffer() + 9, &hash, 16);
        r->SetIsDirty(true);
        cursor->DataTable()->PutRecord(r);
        cursor->DataTable()->FlushBuffers(false, true, false, false, true);
        cursor->CloseCursor();
    }

    // What a repair of a cut index file must leave when it does not finish: the
    // cut file under the index file's name, no journal, and a later repair that
    // keeps the definitions still whole in it.
    // (An open first finishes what a journal left behind says.)
    void ExpectCutIndexInPlace(const std::string& cut) {
        EXPECT_EQ(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), QUARRY_READERR);
        EXPECT_TRUE(ReadBytes(IndexPath()) == cut);
        EXPECT_FALSE(std::filesystem::exists(dir.File("ledger.swap")));
    }

    void ExpectDefinitionsKept(int32_t records) {
        TLog repair;
        EXPECT_FALSE(Check(false, repair));
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        ASSERT_EQ(cursor->IndexCount(), 2) << repair.Text();
        cursor->SetIndexPos(1);
        EXPECT_EQ(cursor->IndexName(), "ByName");
        cursor->SetIndexPos(2);
        EXPECT_EQ(cursor->IndexName(), "ByKey");
        cursor->CloseCursor();
        EXPECT_EQ(CountRecords(), records) << repair.Text();
        TLog after;
        EXPECT_TRUE(Check(true, after)) << after.Text();
    }
};

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
    std::string bytes = ReadBytes(path);
    edit(bytes);
    WriteBytes(path, bytes);
}

size_t BlockAt(int32_t blockSize, int32_t n) { return size_t(BlockPosition(blockSize, n)); }

const TDamage Damages[] = {
    {"two records with one ID",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { PutAt<int32_t>(d, x.RecordAt(d, 3) + 5, 2); });
     },
     "Record ID 2 for physical record # 3 is invalid", TMaintenanceTest::kRecords},
    {"a value changed under its hash",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { d[x.FieldAt(d, 5, 3) + 2] ^= 0x40; });
     },
     "Checksum for physical record # 5 (logical record ID of 5) is invalid and the data is most likely corrupted",
     TMaintenanceTest::kRecords},
    {"a BLOB reference past the BLOB file",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { PutAt<int32_t>(d, x.FieldAt(d, 6, 4) + 1, 999); });
     },
     "Invalid BLOB offset into BLOB file for physical record # 6 (logical record ID of 6)", TMaintenanceTest::kRecords},
    {"a blank BLOB reference with a value flag",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { d[x.FieldAt(d, 7, 4)] = 1; });
     },
     "Invalid BLOB offset into BLOB file for physical record # 7", TMaintenanceTest::kRecords},
    {"a BLOB chain that loops",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(3);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, first + 1) + 4, first); });
     },
     "Recursive intra-block pointer in BLOB file for physical record # 3 (logical record ID of 3)",
     TMaintenanceTest::kRecords},
    {"a BLOB next-block number out of range",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(3);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, first) + 4, 5000); });
     },
     "Invalid intra-block pointer in BLOB file for physical record # 3", TMaintenanceTest::kRecords},
    {"a BLOB block of another signature",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(9);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, first) + 10, 4242); });
     },
     "Invalid BLOB offset in BLOB file for physical record # 9 (logical record ID of 9)", TMaintenanceTest::kRecords},
    {"a BLOB block of the wrong length",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(3);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<uint16_t>(b, BlockAt(size, first + 1) + 8, 7); });
     },
     "Invalid block size in BLOB file for physical record # 3", TMaintenanceTest::kRecords},
    {"a BLOB total length that the chain does not hold",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(12);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, first) + 14, 50); });
     },
     "BLOB size mismatch in BLOB file for physical record # 12", TMaintenanceTest::kRecords},
    {"bytes flipped in an index page",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) {
             const size_t at = size_t(PagePosition(4096, 1)) + 13;
             for (size_t k = 0; k < 60; ++k) i[at + k] = char(0xA5 ^ i[at + k]);
         });
     },
     "Indexes do not match record data and are invalid", TMaintenanceTest::kRecords},
    {"an index page cut from the tree",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { PutAt<int32_t>(i, offsetof(TIndexHeader, RootPages) + 4, 0); });
     },
     "", TMaintenanceTest::kRecords},
    {"a wrong record count in the data header",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, RecordCount), 99); });
     },
     "Invalid total record count of 99", TMaintenanceTest::kRecords},
    {"an auto-increment counter at its end",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) {
             PutAt<int32_t>(d, offsetof(TDataHeader, LastAutoIncID), 2147483647);
         });
     },
     "Invalid next available auto-increment value of 2147483647", TMaintenanceTest::kRecords},
    {"a record-ID counter below the IDs in use",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, LastRecordID), 4); });
     },
     "Invalid next available record ID of 4", TMaintenanceTest::kRecords},
    {"a data file cut short inside its last record",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { d.resize(d.size() - 10); });
     },
     "", TMaintenanceTest::kRecords - 1},
    {"a BLOB file cut short",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { b.resize(BlockAt(size, 4) + 100); });
     },
     "", TMaintenanceTest::kRecords},
    {"an index file cut short inside its pages",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { i.resize(size_t(PagePosition(4096, 2)) + 100); });
     },
     "", TMaintenanceTest::kRecords},
    {"an index file cut inside its definitions",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { i.resize(4700); });
     },
     "Indexes do not match record data and are invalid", TMaintenanceTest::kRecords},
    {"an index file cut inside its header",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { i.resize(300); });
     },
     "Indexes do not match record data and are invalid", TMaintenanceTest::kRecords},
    {"a data header counter flipped",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) {
             PutAt<int32_t>(d, offsetof(TDataHeader, NextEndingRecord),
                            GetAt<int32_t>(d, offsetof(TDataHeader, NextEndingRecord)) + 7);
         });
     },
     "", TMaintenanceTest::kRecords},
    {"a BLOB header counter flipped",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.BlobPath(), [&](std::string& b) {
             PutAt<int32_t>(b, offsetof(TBlobHeader, NextEndingBlock),
                            GetAt<int32_t>(b, offsetof(TBlobHeader, NextEndingBlock)) + 40);
         });
     },
     "", TMaintenanceTest::kRecords},
    {"an index root page number past the file",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { PutAt<int32_t>(i, offsetof(TIndexHeader, RootPages), 9999); });
     },
     "", TMaintenanceTest::kRecords},
    {"a free-record chain that leads to a live record",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, NextFreeRecord), 5); });
     },
     "Invalid next free record pointer", TMaintenanceTest::kRecords},
    {"a blank BLOB field that points at another record's chain",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.DataPath(), [&](std::string& d) {
             // Record 4 has no note: its blank field takes record 3's chain.
             const size_t from = x.FieldAt(d, 3, TMaintenanceTest::kNotes), to = x.FieldAt(d, 4, TMaintenanceTest::kNotes);
             d[to] = 0;
             std::memcpy(d.data() + to + 1, d.data() + from + 1, 8);
         });
     },
     "Invalid BLOB offset in BLOB file for physical record # 4", TMaintenanceTest::kRecords},
    {"a BLOB chain that runs into another record's",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         const int32_t first = x.NoteBlock(3), other = x.NoteBlock(6);
         const int32_t size = x.BlobBlockSizeOf(ReadBytes(x.DataPath()));
         EditFile(x.BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, other) + 4, first + 1); });
     },
     "Recursive intra-block pointer in BLOB file for physical record # 6", TMaintenanceTest::kRecords},
    {"a damaged index count byte",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         EditFile(x.IndexPath(), [&](std::string& i) { i[offsetof(TIndexHeader, IndexCount)] = char(0x82); });
     },
     "has a damaged header", TMaintenanceTest::kRecords},
    {"the index file missing",
     [](TMaintenanceTest& t) {
         auto& x = static_cast<TRepairTest&>(t);
         ASSERT_EQ(std::remove(x.IndexPath().c_str()), 0);
     },
     "is missing", TMaintenanceTest::kRecords},
};

TEST_F(TRepairTest, SoundTableVerifiesWithOnlyItsStartAndEndLines) {
    MakeLedger();
    TLog log;
    EXPECT_TRUE(Check(true, log)) << log.Text();
    ASSERT_EQ(log.Lines.size(), 2u) << log.Text();
    EXPECT_EQ(log.Lines[0].rfind("Verification of table Ledger started at ", 0), 0u);
    EXPECT_EQ(log.Lines[1].rfind("Verification of table Ledger completed at ", 0), 0u);
    // The steps, each ending at 100.
    ASSERT_FALSE(log.Steps.empty());
    EXPECT_EQ(log.Steps.front(), (std::pair<std::string, uint16_t>{"Verifying headers", 0}));
    for (const char* step : {"Verifying headers", "Verifying record, index, and BLOB data", "Verifying index data"}) {
        bool ended = false;
        for (const auto& [text, percent] : log.Steps) ended = ended || (text == step && percent == 100);
        EXPECT_TRUE(ended) << step;
    }
    for (const auto& [text, percent] : log.Steps) EXPECT_LE(percent, 100) << text;
    TLog repair;
    EXPECT_TRUE(Check(false, repair)) << repair.Text();
    EXPECT_EQ(repair.Lines.size(), 2u) << repair.Text();
    EXPECT_EQ(CountRecords(), kRecords);
}

class TDamageTest : public TRepairTest, public ::testing::WithParamInterface<TDamage> {};

TEST_P(TDamageTest, IsReportedAndRepairedToACleanTable) {
    {
        const TDamage& damage = GetParam();
        MakeLedger();
        damage.Apply(*this);
        const std::string data = ReadBytes(DataPath()), index = ReadBytes(IndexPath()), blob = ReadBytes(BlobPath());
        const bool indexThere = std::ifstream(IndexPath()).good();

        TLog verify;
        EXPECT_FALSE(Check(true, verify)) << verify.Text();
        if (*damage.Line) {
            EXPECT_TRUE(verify.Has(damage.Line)) << verify.Text();
        }
        EXPECT_GT(verify.Lines.size(), 2u) << verify.Text();
        // A verification writes nothing, and makes no file.
        EXPECT_EQ(ReadBytes(DataPath()), data);
        EXPECT_EQ(ReadBytes(BlobPath()), blob);
        EXPECT_EQ(std::ifstream(IndexPath()).good(), indexThere);
        if (indexThere) {
            EXPECT_EQ(ReadBytes(IndexPath()), index);
        }

        TLog repair;
        EXPECT_FALSE(Check(false, repair)) << repair.Text();
        EXPECT_EQ(repair.Lines.front().rfind("Repair of table Ledger started at ", 0), 0u);
        EXPECT_EQ(repair.Lines.back().rfind("Repair of table Ledger completed at ", 0), 0u);

        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        EXPECT_EQ(after.Lines.size(), 2u) << after.Text();
        EXPECT_EQ(CountRecords(), damage.RecordsAfter) << repair.Text();
    }
}

std::string DamageName(const ::testing::TestParamInfo<TDamage>& info) {
    std::string name;
    for (const char* c = info.param.Name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(FaultTable, TDamageTest, ::testing::ValuesIn(Damages), DamageName);

// A free-record chain that leads to a live record never gives that record to
// an append: the append fails and the record stays as it was.
TEST_F(TRepairTest, AnAppendNeverTakesALiveRecordFromADamagedFreeChain) {
    MakeLedger();
    EditFile(DataPath(), [&](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, NextFreeRecord), 5); });
    const std::string before = ReadBytes(DataPath());
    {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        EXPECT_EQ(ErrorOf([&] { AddRecord(*cursor, 500, "late", 1, ""); }), QUARRY_FILECORRUPT);
        cursor->CloseCursor();
    }
    const std::string after = ReadBytes(DataPath());
    const size_t at = RecordAt(after, 5);
    const size_t length = GetAt<uint16_t>(after, offsetof(TDataHeader, RecordLength));
    EXPECT_EQ(after.substr(at, length), before.substr(at, length));
    EXPECT_EQ(CountRecords(), kRecords);
}

// A field length byte damaged so that the field reaches past the record: a
// verification reports the header and reads nothing outside a record (run
// under the address sanitizer, a read past the record fails the test).
TEST_F(TRepairTest, DamagedFieldLengthIsVerifiedInsideTheRecord) {
    MakeLedger();
    EditFile(DataPath(), [&](std::string& d) {
        PutAt<uint16_t>(d, TableHeaderSize + FieldDescriptorSize + offsetof(TFieldDefinition, Length), 400);
    });
    const std::string data = ReadBytes(DataPath());
    TLog verify;
    EXPECT_FALSE(Check(true, verify));
    EXPECT_TRUE(verify.Has("in table header")) << verify.Text();
    EXPECT_EQ(ReadBytes(DataPath()), data);
}

TEST_F(TRepairTest, RepairFixesEachLineItLogsAsFixed) {
    MakeLedger();
    EditFile(DataPath(), [&](std::string& d) {
        PutAt<int32_t>(d, RecordAt(d, 3) + 5, 2);
        d[FieldAt(d, 5, 3) + 2] ^= 0x40;
        PutAt<int32_t>(d, FieldAt(d, 6, 4) + 1, 999);
    });
    TLog repair;
    EXPECT_FALSE(Check(false, repair));
    EXPECT_TRUE(repair.Has("Record ID 2 for physical record # 3 is invalid, error fixed")) << repair.Text();
    EXPECT_TRUE(repair.Has("the data is most likely corrupted, error fixed")) << repair.Text();
    EXPECT_TRUE(repair.Has("Invalid BLOB offset into BLOB file for physical record # 6(logical record ID of 6), error fixed"))
        << repair.Text();
    // The hash is stamped anew and the value kept; the record with the
    // doubled ID got the next ID of the table.
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    TRecord* r = nullptr;
    ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, 3, false, 0, r));
    EXPECT_EQ(r->ID(), kRecords + 1);
    cursor->DataTable()->PutRecord(r);
    ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, 6, false, 0, r));
    EXPECT_EQ(r->Buffer()[offsets[kNotes - 1]], 0);  // the note is blank now
    cursor->DataTable()->PutRecord(r);
}

TEST_F(TRepairTest, FixBlobSignaturesKeepsABlobOfAnotherSignature) {
    MakeLedger();
    const int32_t first = NoteBlock(9);
    const int32_t size = BlobBlockSizeOf(ReadBytes(DataPath()));
    EditFile(BlobPath(), [&](std::string& b) { PutAt<int32_t>(b, BlockAt(size, first) + 10, 4242); });
    TLog repair;
    TDataCursor::TRepairOptions options;
    options.FixBlobSignatures = true;
    Check(false, repair, options);
    EXPECT_FALSE(repair.Has("Invalid BLOB offset in BLOB file")) << repair.Text();
    EXPECT_EQ(NoteBlock(9), first);
    // The block took the signature that the record's BLOB field holds.
    const std::string data = ReadBytes(DataPath());
    const int32_t signature = GetAt<int32_t>(data, FieldAt(data, 9, kNotes) + 5);
    EXPECT_NE(signature, 4242);
    EXPECT_EQ(GetAt<int32_t>(ReadBytes(BlobPath()), BlockAt(size, first) + 10), signature);
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
}

// A damaged BLOB block size in the data header: the blocks show the size they
// were written with, which takes its place; the BLOB file is kept aside before
// the repair touches it, and every note reads back whole. So too when the
// BLOB field count beside it is gone (the table then opens no BLOB file until
// the repair gives the count back).
TEST_F(TRepairTest, DamagedBlobBlockSizeIsTakenFromTheBlocksWithTheFileKeptAside) {
    const std::pair<int32_t, bool> cases[] = {{520, false}, {1024, false}, {500, false}, {4096, false}, {0, true}};
    for (const auto& [damaged, countToo] : cases) {
        SCOPED_TRACE(damaged);
        for (const char* ext : {".dat", ".idx", ".blb", ".bbk"}) std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger();
        const std::string blob = ReadBytes(BlobPath());
        EditFile(DataPath(), [&](std::string& d) {
            PutAt<int32_t>(d, offsetof(TDataHeader, BlobBlockSize), damaged);
            if (countToo) PutAt<uint16_t>(d, offsetof(TDataHeader, BlobFieldCount), 0);
        });
        TLog verify;
        EXPECT_FALSE(Check(true, verify));
        EXPECT_TRUE(verify.Has(countToo ? std::string("Invalid BLOB field count in table header")
                                        : "Invalid BLOB block size of " + std::to_string(damaged) + " in table header"))
            << verify.Text();
        EXPECT_FALSE(std::filesystem::exists(dir.File("ledger.bbk")));
        TLog repair;
        EXPECT_FALSE(Check(false, repair));
        EXPECT_TRUE(ReadBytes(dir.File("ledger.bbk")) == blob) << repair.Text();
        EXPECT_EQ(BlobBlockSizeOf(ReadBytes(DataPath())), 512);
        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        for (int32_t n = 1; n <= kRecords; ++n) {
            TRecord* r = nullptr;
            ASSERT_TRUE(cursor->DataTable()->GetRecord(nullptr, n, false, 0, r));
            std::vector<uint8_t> record(r->Buffer(), r->Buffer() + cursor->DataTable()->RecordSize());
            cursor->DataTable()->PutRecord(r);
            int32_t size = 0;
            cursor->OpenBlob(kNotes, record.data(), 1, false, false, size);
            std::string text(size_t(size), '\0');
            int32_t got = 0;
            if (size > 0) cursor->GetBlob(kNotes, record.data(), 0, text.data(), size, got, false);
            cursor->FreeBlob(kNotes, record.data(), false, false);
            EXPECT_EQ(text.substr(0, size_t(got)), NoteFor(n)) << "record " << n << "\n" << repair.Text();
        }
        cursor->CloseCursor();
    }
}

// ---- the index rebuild over duplicates ----

struct TLossAnswer {
    int Calls = 0;
    bool Continue = true;
};

bool AnswerLoss(void* data, uint8_t, const std::string&, bool& doContinue, bool&) {
    auto* answer = static_cast<TLossAnswer*>(data);
    ++answer->Calls;
    doContinue = answer->Continue;
    return true;
}

TEST_F(TRepairTest, DuplicateKeyDuringTheRebuildDropsTheLaterRecordWithItsNumber) {
    MakeLedger();
    DuplicateKey();
    TLog repair;
    TDataCursor::TRepairOptions options;
    options.ForceIndexRebuild = true;
    EXPECT_FALSE(Check(false, repair, options));
    EXPECT_TRUE(repair.Has("Error rebuilding index keys for physical record # 8 (logical record ID of 8), error fixed but "
                           "physical record deleted"))
        << repair.Text();
    EXPECT_FALSE(repair.Has("Invalid indexes fixed"));
    EXPECT_EQ(CountRecords(), kRecords - 1);
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
}

// The rebuild's duplicate checks over several unique indexes: a record that
// duplicates a key of any of them is dropped with no key in any, so a later
// record that repeats only the dropped one's other key is kept.
TEST_F(TRepairTest, DuplicatesOverSeveralUniqueIndexesDropWhatTheRecordOrderSays) {
    {
        auto cursor = NewCursor("Ledger");
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[1] = Index("ByKey", {1}, true);
        indexes[2] = Index("ByName", {2}, true);
        TCreateTableParams params;
        params.LeaveOpen = true;
        cursor->CreateTable(params, {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 20)}, 2, indexes);
        struct TRow {
            int32_t Key;
            const char* Name;
        };
        // Slot 2 repeats slot 1's key, slot 4 slot 1's name; slot 3 repeats
        // only slot 2's name, and slot 5 slot 4's key.
        for (const TRow& row : {TRow{1, "a"}, TRow{1, "b"}, TRow{2, "b"}, TRow{3, "a"}, TRow{3, "c"}}) {
            TRecordBuilder r(*cursor);
            r.Set(1, row.Key).SetText(2, row.Name);
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true, .SkipKeyChecks = true});
        }
        cursor->CloseCursor();
    }
    TLog repair;
    TDataCursor::TRepairOptions options;
    options.ForceIndexRebuild = true;
    EXPECT_FALSE(Check(false, repair, options));
    for (int32_t n : {2, 4})
        EXPECT_TRUE(repair.Has("Error rebuilding index keys for physical record # " + std::to_string(n) + " "))
            << n << "\n" << repair.Text();
    for (int32_t n : {1, 3, 5})
        EXPECT_FALSE(repair.Has("physical record # " + std::to_string(n) + " ")) << n << "\n" << repair.Text();
    EXPECT_EQ(CountRecords(), 3);
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    cursor->SetIndexName("ByKey");
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    std::vector<std::string> rows;
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        int32_t key = 0;
        std::memcpy(&key, buffer.data() + cursor->FieldDefinition(1).Offset + 1, 4);
        rows.push_back(std::to_string(key) +
                       reinterpret_cast<const char*>(buffer.data() + cursor->FieldDefinition(2).Offset + 1));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1a", "2b", "3c"}));
    cursor->CloseCursor();
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
}

TEST_F(TRepairTest, DeclinedDataLossStopsTheRepairWithTheIndexesAsTheyWere) {
    MakeLedger();
    DuplicateKey();
    // Make the indexes fail their check so that the rebuild runs.
    EditFile(DataPath(), [&](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, RecordCount), kRecords); });
    const std::string indexBefore = ReadBytes(IndexPath());
    auto cursor = NewCursor("Ledger");
    TLossAnswer decline;
    decline.Continue = false;
    TLog log;
    cursor->SetLogCallback(&log, LogLine);
    cursor->SetDataLostCallback(&decline, AnswerLoss);
    TDataCursor::TRepairOptions options;
    options.ForceIndexRebuild = true;
    EXPECT_EQ(ErrorOf([&] { cursor->RepairTable(options); }), QUARRY_KEYVIOL);
    EXPECT_EQ(decline.Calls, 1);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_FALSE(cursor->Repairing());
    EXPECT_FALSE(log.Has("physical record deleted")) << log.Text();
    auto reader = NewCursor("Ledger");
    reader->OpenCursor();
    EXPECT_EQ(reader->TotalRecordCount(), kRecords);
    TRecord* r = nullptr;
    ASSERT_TRUE(reader->DataTable()->GetRecord(nullptr, 8, false, 0, r));
    EXPECT_EQ(r->Status(), rsActive);
    reader->DataTable()->PutRecord(r);
    reader->CloseCursor();
    // The trees are the ones from before the rebuild (the stamps aside).
    const std::string indexAfter = ReadBytes(IndexPath());
    ASSERT_EQ(indexAfter.size(), indexBefore.size());
    EXPECT_EQ(indexAfter.substr(TableHeaderSize), indexBefore.substr(TableHeaderSize));
}

// A stop of the rebuild puts the record pass's writes back too: the ID the
// pass gave the record with a doubled ID, its hash and the ID counter.
TEST_F(TRepairTest, DeclinedDataLossRestoresTheDataFileWithTheIndexes) {
    MakeLedger();
    DuplicateKey();
    EditFile(DataPath(), [&](std::string& d) {
        PutAt<int32_t>(d, RecordAt(d, 8) + 5, GetAt<int32_t>(d, RecordAt(d, 7) + 5));
        d[FieldAt(d, 9, 3) + 2] ^= 0x40;
    });
    const std::string dataBefore = ReadBytes(DataPath()), blobBefore = ReadBytes(BlobPath());
    const size_t records = RecordAt(dataBefore, 1);
    auto cursor = NewCursor("Ledger");
    TLossAnswer decline;
    decline.Continue = false;
    cursor->SetDataLostCallback(&decline, AnswerLoss);
    EXPECT_EQ(ErrorOf([&] { cursor->RepairTable({}); }), QUARRY_KEYVIOL);
    EXPECT_EQ(decline.Calls, 1);
    const std::string dataAfter = ReadBytes(DataPath());
    ASSERT_EQ(dataAfter.size(), dataBefore.size());
    EXPECT_TRUE(dataAfter.substr(records) == dataBefore.substr(records));
    EXPECT_EQ(GetAt<int32_t>(dataAfter, offsetof(TDataHeader, LastRecordID)),
              GetAt<int32_t>(dataBefore, offsetof(TDataHeader, LastRecordID)));
    EXPECT_TRUE(ReadBytes(BlobPath()).substr(TableHeaderSize) == blobBefore.substr(TableHeaderSize));
    // No copy is left behind, and a repair that is let go mends it all.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("ledger.", 0) == 0 || name.rfind("quarry", 0) == 0) << name;
    }
    TLog repair, after;
    EXPECT_FALSE(Check(false, repair));
    EXPECT_TRUE(Check(true, after)) << repair.Text() << after.Text();
}

// A status byte that is neither active nor deleted: a record whose data
// agrees with its hash stays, any other is dropped; both are named.
TEST_F(TRepairTest, DamagedStatusByteKeepsASoundRecordAndNamesADroppedOne) {
    struct TCase {
        uint8_t Status;
        bool DataDamaged;
        bool Deleted;  // the record was deleted before its status byte was damaged
        const char* RepairLine;
        int32_t RecordsAfter;
    } const cases[] = {
        {2, false, false, "Invalid record status for physical record # 4 (logical record ID of 4), error fixed",
         kRecords},
        {255, false, false, "Invalid record status for physical record # 4 (logical record ID of 4), error fixed",
         kRecords},
        {9, true, false,
         "Invalid record status for physical record # 4 (logical record ID of 4) and the data is most likely "
         "corrupted, physical record deleted",
         kRecords - 1},
        // A deleted record keeps data that agrees with its hash: it stays deleted.
        {7, false, true,
         "Invalid record status for physical record # 4 (logical record ID of 4) of a deleted record, physical "
         "record kept deleted",
         kRecords - 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Status));
        MakeLedger();
        if (c.Deleted) {
            auto cursor = NewCursor("Ledger");
            cursor->OpenCursor();
            DeleteSlot(*cursor, 4);
            cursor->CloseCursor();
        }
        EditFile(DataPath(), [&](std::string& d) {
            d[RecordAt(d, 4)] = char(c.Status);
            if (c.DataDamaged) d[FieldAt(d, 4, 3) + 2] ^= 0x40;
        });
        TLog verify, repair, after;
        EXPECT_FALSE(Check(true, verify));
        EXPECT_TRUE(verify.Has("Invalid record status for physical record # 4 (logical record ID of 4)")) << verify.Text();
        EXPECT_FALSE(verify.Has("fixed")) << verify.Text();
        EXPECT_FALSE(Check(false, repair));
        EXPECT_TRUE(repair.Has(c.RepairLine)) << repair.Text();
        EXPECT_TRUE(Check(true, after)) << repair.Text() << after.Text();
        EXPECT_EQ(CountRecords(), c.RecordsAfter);
        std::remove(DataPath().c_str());
        std::remove(IndexPath().c_str());
        std::remove(BlobPath().c_str());
    }
}

// The alignment repair names the partial record it cuts from the end.
// A data file cut between records or inside one: plain and encrypted alike,
// the verification reports it and the repair keeps every whole record.
TEST_F(TRepairTest, DataFileCutShortIsRepairedPlainOrEncrypted) {
    struct TCase {
        const char* Name;
        const char* Password;
        int32_t CutRecords;  // whole records cut from the end
        int32_t CutBytes;    // and bytes of the last one left
        bool FreeTail;       // the free-record chain runs into the part cut away
    };
    const TCase cases[] = {
        {"plain, between records", "", 2, 0, false},
        {"plain, inside a record", "", 1, 10, false},
        {"plain, free chain into the cut", "", 2, 0, true},
        {"encrypted, between records", "hush", 2, 0, false},
        {"encrypted, inside a record", "hush", 1, 10, false},
        {"encrypted, free chain into the cut", "hush", 2, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* ext : {".dat", ".idx", ".blb"}) std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger(kRecords, c.Password);
        int32_t deleted = 0;
        if (c.FreeTail) {
            auto cursor = NewCursor("Ledger");
            cursor->OpenCursor();
            for (int32_t n : {5, kRecords}) DeleteSlot(*cursor, n);
            deleted = 1;  // slot 5; the other goes with the cut
        }
        EditFile(DataPath(), [&](std::string& d) {
            const size_t end = RecordAt(d, kRecords - c.CutRecords + 1);
            d.resize(end + size_t(c.CutBytes));
        });
        const std::string data = ReadBytes(DataPath());
        TLog verify;
        EXPECT_FALSE(Check(true, verify)) << verify.Text();
        EXPECT_EQ(ReadBytes(DataPath()), data);
        TLog repair;
        EXPECT_FALSE(Check(false, repair)) << repair.Text();
        TLog after;
        EXPECT_TRUE(Check(true, after)) << "repair:\n" << repair.Text() << "after:\n" << after.Text();
        EXPECT_EQ(CountRecords(), kRecords - c.CutRecords - deleted);
    }
}

// A locale the system cannot load: refused by the open, the verification
// and the repair alike, with nothing written; locale 0 and an installed one
// verify clean.
TEST_F(TRepairTest, ALocaleThatCannotBeLoadedIsRefusedLikeTheOpen) {
    MakeLedger();
    const std::string sound = ReadBytes(DataPath());
    auto setLocale = [&](int32_t locale) {
        std::string bytes = sound;
        PutAt<int32_t>(bytes, offsetof(TDataHeader, LocaleID), locale);
        WriteBytes(DataPath(), bytes);
        return bytes;
    };
    for (int32_t locale : {0x7FFF0, -1, 0x0FFFFFFF}) {
        SCOPED_TRACE(locale);
        const std::string data = setLocale(locale), index = ReadBytes(IndexPath()), blob = ReadBytes(BlobPath());
        EXPECT_EQ(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), QUARRY_CANNOTLOADLDDRV);
        for (bool verifyOnly : {true, false}) {
            TLog log;
            EXPECT_EQ(ErrorOf([&] { Check(verifyOnly, log); }), QUARRY_CANNOTLOADLDDRV) << log.Text();
            EXPECT_FALSE(log.Has("completed")) << log.Text();
        }
        EXPECT_EQ(ReadBytes(DataPath()), data);
        EXPECT_EQ(ReadBytes(IndexPath()), index);
        EXPECT_EQ(ReadBytes(BlobPath()), blob);
    }
    setLocale(0);
    TLog log;
    EXPECT_TRUE(Check(true, log)) << log.Text();
}

// The locale is looked at before the index file: with the index file cut or
// missing, a verification and a repair of a table whose locale cannot be
// loaded still raise 15878, and nothing is written, moved or made.
TEST_F(TRepairTest, ALocaleThatCannotBeLoadedIsRefusedWhateverTheIndexFile) {
    struct TCase {
        const char* Name;
        std::function<void(TRepairTest&)> Damage;
    };
    const TCase cases[] = {
        {"cut inside its definitions", [](TRepairTest& t) { EditFile(t.IndexPath(), [](std::string& i) { i.resize(3000); }); }},
        {"cut inside its header", [](TRepairTest& t) { EditFile(t.IndexPath(), [](std::string& i) { i.resize(300); }); }},
        {"missing", [](TRepairTest& t) { ASSERT_EQ(std::remove(t.IndexPath().c_str()), 0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* ext : {".dat", ".idx", ".blb", ".ibk", ".swap"})
            std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger();
        EditFile(DataPath(), [](std::string& d) { PutAt<int32_t>(d, offsetof(TDataHeader, LocaleID), 0x7FFF0); });
        c.Damage(*this);
        const std::string data = ReadBytes(DataPath()), index = ReadBytes(IndexPath()), blob = ReadBytes(BlobPath());
        const bool indexThere = std::filesystem::exists(IndexPath());
        for (bool verifyOnly : {true, false}) {
            TLog log;
            EXPECT_EQ(ErrorOf([&] { Check(verifyOnly, log); }), QUARRY_CANNOTLOADLDDRV) << log.Text();
            EXPECT_FALSE(log.Has("completed")) << log.Text();
            EXPECT_TRUE(ReadBytes(DataPath()) == data);
            EXPECT_TRUE(ReadBytes(BlobPath()) == blob);
            EXPECT_EQ(std::filesystem::exists(IndexPath()), indexThere);
            EXPECT_TRUE(ReadBytes(IndexPath()) == index);
            EXPECT_FALSE(std::filesystem::exists(dir.File("ledger.ibk")));
            EXPECT_FALSE(std::filesystem::exists(dir.File("ledger.swap")));
        }
    }
}

TEST_F(TRepairTest, PartialTrailingRecordCutAwayIsNamed) {
    MakeLedger();
    EditFile(DataPath(), [&](std::string& d) { d.resize(d.size() - 10); });
    TLog repair;
    EXPECT_FALSE(Check(false, repair));
    EXPECT_TRUE(repair.Has("Physical record # " + std::to_string(kRecords) + " (partial) cut from the data file"))
        << repair.Text();
    EXPECT_FALSE(repair.Has("Physical record # " + std::to_string(kRecords - 1) + " ")) << repair.Text();
    EXPECT_EQ(CountRecords(), kRecords - 1);
}

TEST_F(TRepairTest, RecoveredDeletedRecordsComeBackAndAreNotOverwritten) {
    MakeLedger();
    {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        for (int32_t n : {2, 5, 11}) DeleteSlot(*cursor, n);
        EXPECT_EQ(cursor->TotalRecordCount(), kRecords - 3);
    }
    TLog repair;
    TDataCursor::TRepairOptions options;
    options.RecoverDeletedRecords = true;
    EXPECT_FALSE(Check(false, repair, options));
    EXPECT_TRUE(repair.Has("Record count adjusted to reflect undeleted records")) << repair.Text();
    EXPECT_EQ(CountRecords(), kRecords);
    // New records take new slots: the recovered ones stay.
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    for (int32_t n = 1; n <= 3; ++n) AddRecord(*cursor, 100 + n, "new" + std::to_string(n), n, "");
    EXPECT_EQ(cursor->DataTable()->PhysicalRecordsUsed(), kRecords + 3);
    cursor->CloseCursor();
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
    // A verification never recovers: nothing is written.
    const std::string data = ReadBytes(DataPath());
    TLog verify;
    TDataCursor::TRepairOptions both;
    both.RecoverDeletedRecords = true;
    Check(true, verify, both);
    EXPECT_EQ(ReadBytes(DataPath()), data);
}

TEST_F(TRepairTest, TextParameterChainDamageIsReportedAndDefaultsInstalled) {
    MakeLedger();
    {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        const std::vector<std::string> words = {"alpha", "beta"};
        cursor->SetTextIndexParams(&words, TCharSet{}, cursor->TextIncludeChars());
    }
    const std::string indexBytes = ReadBytes(IndexPath());
    const int32_t root = GetAt<int32_t>(indexBytes, offsetof(TIndexHeader, DataRootPages) + 4 * FullTextIndexPos);
    ASSERT_GT(root, 0);
    EditFile(IndexPath(), [&](std::string& i) { i[size_t(PagePosition(4096, root))] = 1; });
    TLog verify;
    EXPECT_FALSE(Check(true, verify));
    EXPECT_TRUE(verify.Has("Invalid or corrupt text indexing parameters in index")) << verify.Text();
    TLog repair;
    EXPECT_FALSE(Check(false, repair));
    EXPECT_TRUE(repair.Has("Invalid or corrupt text indexing parameters in index, error fixed")) << repair.Text();
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TextStopWords(), DefaultTextIndexStopWords());
}

TEST_F(TRepairTest, MissingIndexFileRefusesTheOpenAndARepairRebuildsIt) {
    MakeLedger();
    ASSERT_EQ(std::remove(IndexPath().c_str()), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto cursor = NewCursor("Ledger");
        try {
            cursor->OpenCursor();
            ADD_FAILURE() << "opened";
        } catch (const EQuarryEngineError& e) {
            EXPECT_EQ(e.ErrorCode, QUARRY_OSENOENT);
            EXPECT_NE(e.ErrorText.find("ledger.idx"), std::string::npos) << e.ErrorText;
        }
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_FALSE(std::ifstream(IndexPath()).good());
    }
    TLog repair;
    Check(false, repair);
    EXPECT_TRUE(repair.Has("the table's other index definitions were lost")) << repair.Text();
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_EQ(cursor->TotalRecordCount(), kRecords);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, kRecords);
    cursor->CloseCursor();
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
}

// An index file cut inside its header and definitions: the open still
// refuses it; a repair keeps it under the index backup name, takes over the
// definitions still whole in it, names those lost and builds every index
// from the records.
TEST_F(TRepairTest, CutIndexFileIsRebuiltWithTheDefinitionsStillWhole) {
    struct TCase {
        const char* Password;
        size_t Size;
        std::vector<std::string> Kept;  // secondary indexes, in order
        const char* Lost;               // part of the line naming what was lost
    };
    const TCase cases[] = {
        {"", 0, {}, "were lost with the header"},
        {"", 300, {}, "were lost with the header"},
        {"", 2500, {"ByName"}, "1 secondary index, the text index"},
        {"", 4700, {"ByName", "ByKey"}, ": the text index"},
        {"hush", 4700, {"ByName", "ByKey"}, ": the text index"},
        {"", IndexFileHeaderSize - 1, {"ByName", "ByKey"}, ": the text index"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Password) + " " + std::to_string(c.Size));
        for (const char* ext : {".dat", ".idx", ".blb", ".ibk"}) std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger(kRecords, c.Password);
        EditFile(IndexPath(), [&](std::string& i) { i.resize(c.Size); });
        const std::string cut = ReadBytes(IndexPath());
        EXPECT_EQ(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), QUARRY_READERR);
        TLog repair;
        EXPECT_FALSE(Check(false, repair));
        EXPECT_TRUE(repair.Has("is cut short, kept as ledger.ibk")) << repair.Text();
        EXPECT_TRUE(repair.Has("Indexes do not match record data and are invalid, starting to fix indexes")) << repair.Text();
        EXPECT_TRUE(repair.Has("Invalid indexes fixed")) << repair.Text();
        EXPECT_TRUE(repair.Has(c.Lost)) << repair.Text();
        EXPECT_EQ(ReadBytes(dir.File("ledger.ibk")), cut);
        EXPECT_EQ(CountRecords(), kRecords);
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        ASSERT_EQ(cursor->IndexCount(), c.Kept.size());
        for (size_t k = 0; k < c.Kept.size(); ++k) {
            cursor->SetIndexPos(uint8_t(k + 1));
            EXPECT_EQ(cursor->IndexName(), c.Kept[k]);
        }
        if (c.Kept.size() == 2) {
            // ByKey is still unique: a second key 1 is refused.
            cursor->SetIndexName("ByKey");
            EXPECT_EQ(ErrorOf([&] { AddRecord(*cursor, 1, "again", 0, ""); }), QUARRY_KEYVIOL);
        }
        cursor->CloseCursor();
        TLog after;
        EXPECT_TRUE(Check(true, after)) << after.Text();
    }
}

// A repair of a cut index file that fails: refused for want of the password
// before anything is touched (an earlier index backup stays as it was), a
// write that fails on the way, or a data loss the caller declines. Each
// leaves the cut file in place; an earlier index backup that the repair
// replaced is named in its log.
// An index file whose count byte is damaged: the open refuses it, a repair
// builds it again from the records with the definitions its slots still hold.
TEST_F(TRepairTest, DamagedIndexCountKeepsTheDefinitionsTheSlotsHold) {
    MakeLedger();
    EditFile(IndexPath(), [&](std::string& i) { i[offsetof(TIndexHeader, IndexCount)] = char(0xF0); });
    EXPECT_EQ(ErrorOf([&] { NewCursor("Ledger")->OpenCursor(); }), QUARRY_HEADERCORRUPT);
    ExpectDefinitionsKept(kRecords);
}

TEST_F(TRepairTest, FailedRepairOfACutIndexFileLeavesItInPlace) {
    struct TCase {
        const char* Name;
        const char* Password;
        int FailingWrite;     // the nth write of the repair fails (0: none)
        bool DeclineLoss;     // record 8 doubles a unique key; the loss is declined
        uint16_t Error;       // 0: any
        bool BackupTouched;   // the earlier index backup was replaced
    };
    const TCase cases[] = {
        {"no password", "hush", 0, false, QUARRY_NOTSUFFTABLERIGHTS, false},
        {"first write of the new index fails", "", 3, false, 0, true},
        {"a write of the last flush fails", "", 12, false, 0, true},
        {"a write of an encrypted table's open fails", "hush", 8, false, 0, true},
        {"data loss declined", "", 0, true, QUARRY_KEYVIOL, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* ext : {".dat", ".idx", ".blb", ".ibk", ".swap"})
            std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger(kRecords, c.Password);
        if (c.DeclineLoss) DuplicateKey();
        EditFile(IndexPath(), [&](std::string& i) { i.resize(4700); });
        const std::string cut = ReadBytes(IndexPath());
        WriteBytes(dir.File("ledger.ibk"), "an earlier index backup");
        if (c.Error == QUARRY_NOTSUFFTABLERIGHTS) session->DeletePassword(c.Password);

        TLog log;
        uint16_t error = 0;
        {
            std::unique_ptr<os::TFaultFileSystemScope> fs;
            if (c.FailingWrite) {
                fs = std::make_unique<os::TFaultFileSystemScope>();
                (*fs)->FailNth(os::TFaultOp::Write, c.FailingWrite);
            }
            auto cursor = NewCursor("Ledger");
            cursor->SetLogCallback(&log, LogLine);
            TLossAnswer decline;
            decline.Continue = false;
            if (c.DeclineLoss) cursor->SetDataLostCallback(&decline, AnswerLoss);
            error = ErrorOf([&] { cursor->RepairTable({}); });
            EXPECT_FALSE(cursor->IsOpen());
        }
        if (c.Error) {
            EXPECT_EQ(error, c.Error) << log.Text();
        } else {
            EXPECT_NE(error, 0) << log.Text();
        }
        if (c.Error == QUARRY_NOTSUFFTABLERIGHTS) session->AddPassword(c.Password);
        ExpectCutIndexInPlace(cut);
        if (c.BackupTouched) {
            EXPECT_TRUE(log.Has("The index backup ledger.ibk of the table Ledger of an earlier change is replaced"))
                << log.Text();
            EXPECT_TRUE(ReadBytes(dir.File("ledger.ibk")) == cut);
        } else {
            EXPECT_EQ(ReadBytes(dir.File("ledger.ibk")), "an earlier index backup");
            EXPECT_FALSE(log.Has("ledger.ibk")) << log.Text();
        }
        ExpectDefinitionsKept(c.DeclineLoss ? kRecords - 1 : kRecords);
    }
}

// The child: repairs the ledger of MAINT_FOLDER, whose index file is cut, and
// dies at the first log line or step that holds MAINT_KILL.
const char* gKillAt = nullptr;

bool KillAtLine(void*, const std::string& line) {
    if (line.find(gKillAt) != std::string::npos) ::raise(SIGKILL);
    return true;
}

uint16_t gKillAtPercent = 0;

bool KillAtStep(void*, const std::string& step, uint16_t percent) {
    if (step.find(gKillAt) != std::string::npos && percent >= gKillAtPercent) ::raise(SIGKILL);
    return true;
}

TEST(TRepairChild, DISABLED_RepairCutIndexUntilKilled) {
    const char* path = std::getenv("MAINT_FOLDER");
    gKillAt = std::getenv("MAINT_KILL");
    ASSERT_TRUE(path && gKillAt);
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", path, false);
    TDataCursor cursor(folder);
    cursor.SetTableName("Ledger");
    cursor.SetExclusive(true);
    cursor.SetLogCallback(nullptr, KillAtLine);
    cursor.SetSteppedProgressCallback(nullptr, KillAtStep);
    session->SetProgress(1);
    TDataCursor::TRepairOptions options;
    if (const char* percent = std::getenv("MAINT_KILL_PERCENT")) gKillAtPercent = uint16_t(std::atoi(percent));
    options.ForceIndexRebuild = std::getenv("MAINT_FORCE_REBUILD") != nullptr;
    cursor.RepairTable(options);
    std::_Exit(3);  // the kill point was not reached
}

// A repair killed half-way through its index rebuild: the next open puts the
// index file as it was before the rebuild back, so that no index holds only
// part of the records; a repair afterwards finishes the job.
TEST_F(TRepairTest, RepairKilledDuringItsIndexRebuildLeavesNoHalfBuiltIndex) {
    const int32_t records = 600;
    MakeLedger(records);
    testsupport::TChildProcess child;
    ASSERT_TRUE(child.Start("TRepairChild.DISABLED_RepairCutIndexUntilKilled",
                            {{"MAINT_FOLDER", dir.Path()},
                             {"MAINT_KILL", "Rebuilding indexes"},
                             {"MAINT_KILL_PERCENT", "50"},
                             {"MAINT_FORCE_REBUILD", "1"}}));
    EXPECT_EQ(child.Wait(30), -1) << child.Output();
    EXPECT_EQ(CountRecords(), records);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ledger.swap")));
    TLog after;
    EXPECT_TRUE(Check(true, after)) << after.Text();
}

// A repair of a cut index file killed at chosen points: once the cut file is
// copied and the index file taken away, while the new one is built, and
// before it is flushed. The next open puts the cut file back (and still
// refuses it); the next repair keeps the definitions still whole in it.
TEST_F(TRepairTest, KilledRepairOfACutIndexFileLeavesItForTheNextRepair) {
    for (const char* kill : {"is cut short, kept as", "Repairing headers", "Repairing indexes", "completed at"}) {
        SCOPED_TRACE(kill);
        for (const char* ext : {".dat", ".idx", ".blb", ".ibk", ".swap"})
            std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger();
        EditFile(IndexPath(), [&](std::string& i) { i.resize(4700); });
        const std::string cut = ReadBytes(IndexPath());
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TRepairChild.DISABLED_RepairCutIndexUntilKilled",
                                {{"MAINT_FOLDER", dir.Path()}, {"MAINT_KILL", kill}}));
        EXPECT_EQ(child.Wait(30), -1) << child.Output();
        EXPECT_TRUE(ReadBytes(dir.File("ledger.ibk")) == cut);
        ExpectCutIndexInPlace(cut);
        ExpectDefinitionsKept(kRecords);
    }
}

// ---- the full-text index ----

int32_t TextKeyCount(TDataCursor& cursor) {
    const uint8_t saved = cursor.IndexPos();
    cursor.SetIndexPos(FullTextIndexPos);
    int32_t count = 0;
    if (cursor.MoveToFirst()) {
        do {
            ++count;
        } while (cursor.StepNext());
    }
    cursor.SetIndexPos(saved);
    return count;
}

// The words of a String and a memo field, with a stop word of the table's
// own: a verification finds a missing word key, a repair puts it back, and an
// optimised copy indexes its words by the table's stop words.
TEST_F(TRepairTest, TextIndexWordsAreVerifiedRebuiltAndCarriedByOptimise) {
    auto cursor = NewCursor("Texts");
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    indexes[FullTextIndexPos].KeyFields[0] = 2;
    indexes[FullTextIndexPos].KeyFields[1] = 3;
    TCreateTableParams params;
    params.LeaveOpen = true;
    cursor->CreateTable(params,
                        {Field(1, "Code", ftInteger), Field(2, "Payee", ftString, 40), Field(3, "Memo", ftBlob, 0, fstMemo)},
                        0, indexes);
    const std::vector<std::string> stop = {"memo"};
    cursor->SetTextIndexParams(&stop, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars());
    for (int32_t n = 1; n <= 6; ++n) {
        TRecordBuilder r(*cursor);
        r.Set(1, n).SetText(2, "payee" + std::to_string(n));
        PutText(*cursor, r.Data(), 3, "memo of entry" + std::to_string(n) + " groceries");
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        cursor->FreeBlob(3, r.Data(), false, false);
    }
    const int32_t keys = TextKeyCount(*cursor);
    EXPECT_EQ(keys, 6 * 4);  // payee, "of", entry and groceries; "memo" is a stop word
    cursor->SetIndexPos(FullTextIndexPos);
    ASSERT_TRUE(cursor->MoveToFirst());
    const std::vector<uint8_t> gone(cursor->GetCurrentKey(), cursor->GetCurrentKey() + FullTextKeySize);
    cursor->DeleteKey(gone.data());
    cursor->SetIndexPos(0);
    cursor->CloseCursor();

    auto check = [&](bool verifyOnly, TLog& log) {
        auto repairer = NewCursor("Texts");
        repairer->SetLogCallback(&log, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = verifyOnly;
        return repairer->RepairTable(options);
    };
    TLog verify, repair, clean;
    EXPECT_FALSE(check(true, verify));
    EXPECT_TRUE(verify.Has("Indexes do not match record data and are invalid")) << verify.Text();
    EXPECT_FALSE(check(false, repair));
    EXPECT_TRUE(repair.Has("Invalid indexes fixed")) << repair.Text();
    EXPECT_TRUE(check(true, clean)) << clean.Text();
    cursor->OpenCursor();
    EXPECT_EQ(TextKeyCount(*cursor), keys);
    EXPECT_EQ(cursor->TextStopWords(), stop);
    cursor->CloseCursor();

    EXPECT_EQ(cursor->OptimizeTable("", true, false), 6);
    cursor->OpenCursor();
    EXPECT_EQ(TextKeyCount(*cursor), keys);
    EXPECT_EQ(cursor->TextStopWords(), stop);
    cursor->CloseCursor();
    TLog optimised;
    EXPECT_TRUE(check(true, optimised)) << optimised.Text();
}

// A text index made with its fields listed and no count verifies clean: the
// count is what the list holds. A table that holds the count 0 still opens
// and finds its words.
TEST_F(TRepairTest, TextIndexCreatedWithoutAFieldCountVerifiesClean) {
    {
        auto cursor = NewCursor("Texts");
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[FullTextIndexPos].KeyFields[0] = 2;
        indexes[FullTextIndexPos].KeyFields[1] = 3;
        indexes[FullTextIndexPos].KeyFieldCount = 0;
        TCreateTableParams params;
        params.LeaveOpen = true;
        cursor->CreateTable(params,
                            {Field(1, "Code", ftInteger), Field(2, "Payee", ftString, 40),
                             Field(3, "Memo", ftBlob, 0, fstMemo)},
                            0, indexes);
        EXPECT_EQ(cursor->DataTable()->GetIndexDefinition(FullTextIndexPos)->KeyFieldCount, 2);
        for (int32_t n = 1; n <= 4; ++n) {
            TRecordBuilder r(*cursor);
            r.Set(1, n).SetText(2, "payee" + std::to_string(n));
            PutText(*cursor, r.Data(), 3, "groceries");
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
            cursor->FreeBlob(3, r.Data(), false, false);
        }
        EXPECT_EQ(TextKeyCount(*cursor), 8);
        cursor->CloseCursor();
    }
    auto check = [&](bool verifyOnly, TLog& log) {
        auto repairer = NewCursor("Texts");
        repairer->SetLogCallback(&log, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = verifyOnly;
        return repairer->RepairTable(options);
    };
    TLog clean;
    EXPECT_TRUE(check(true, clean)) << clean.Text();
    EXPECT_EQ(clean.Lines.size(), 2u) << clean.Text();

    // The count as older writers left it.
    const std::string indexPath = dir.File("texts" + instance.Engine().IndexExtension());
    const size_t at = TableHeaderSize + FullTextIndexPos * sizeof(TIndexDefinition) + offsetof(TIndexDefinition, KeyFieldCount);
    EditFile(indexPath, [&](std::string& i) {
        ASSERT_EQ(i[at], 2);
        i[at] = 0;
    });
    {
        auto reader = NewCursor("Texts");
        reader->OpenCursor();
        EXPECT_EQ(TextKeyCount(*reader), 8);
        reader->CloseCursor();
    }
    TLog old, repair, after;
    EXPECT_FALSE(check(true, old));
    EXPECT_TRUE(old.Has("Invalid key field count of 0 for index")) << old.Text();
    check(false, repair);
    EXPECT_TRUE(check(true, after)) << repair.Text() << after.Text();
}

// A walk along the leaves visits every key the tree holds: the full-text
// index (many keys per record) and an index of large keys, both over several
// levels of pages.
TEST_F(TRepairTest, LeafWalkVisitsEveryKeyOfTheTree) {
    auto cursor = NewCursor("Texts");
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    indexes[1] = Index("ByLabel", {4});
    indexes[FullTextIndexPos].KeyFields[0] = 2;
    indexes[FullTextIndexPos].KeyFields[1] = 3;
    TCreateTableParams params;
    params.LeaveOpen = true;
    cursor->CreateTable(params,
                        {Field(1, "Code", ftInteger), Field(2, "Payee", ftString, 40), Field(3, "Memo", ftBlob, 0, fstMemo),
                         Field(4, "Label", ftString, 240)},
                        1, indexes);
    const int32_t records = 300;
    for (int32_t n = 1; n <= records; ++n) {
        TRecordBuilder r(*cursor);
        std::string label = "label" + std::to_string((n * 7919) % 1000);
        label.resize(230, char('a' + n % 26));
        r.Set(1, n).SetText(2, "payee" + std::to_string(n % 40) + " w" + std::to_string(n % 7)).SetText(4, label);
        PutText(*cursor, r.Data(), 3, "memo entry" + std::to_string(n) + " groceries item" + std::to_string(n % 13));
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        cursor->FreeBlob(3, r.Data(), false, false);
    }
    for (uint8_t pos : {uint8_t(1), uint8_t(FullTextIndexPos)}) {
        SCOPED_TRACE(int(pos));
        cursor->SetIndexPos(pos);
        const int32_t keys = cursor->VerifyIndexTree().Keys;
        EXPECT_GE(keys, records);
        int32_t forward = 0, backward = 0;
        std::vector<std::vector<uint8_t>> walked;
        if (cursor->MoveToFirst()) {
            do {
                ++forward;
                walked.emplace_back(cursor->GetCurrentKey(), cursor->GetCurrentKey() + cursor->KeySize());
            } while (cursor->StepNext());
        }
        // A key by its number is the one the walk met there.
        for (int32_t n : {1, 150, records}) {
            cursor->GoToSequenceNumber(n);
            ASSERT_NE(cursor->GetCurrentKey(), nullptr) << n;
            ASSERT_LE(size_t(n), walked.size());
            EXPECT_EQ(std::memcmp(cursor->GetCurrentKey(), walked[size_t(n - 1)].data(), walked[0].size()), 0) << n;
        }
        if (cursor->MoveToLast()) {
            do {
                ++backward;
            } while (cursor->StepPrior());
        }
        EXPECT_EQ(forward, keys);
        EXPECT_EQ(backward, keys);
    }
    cursor->SetIndexPos(0);
    cursor->CloseCursor();
}

// A field descriptor overlaid with other bytes (the memo's compression among
// them) leaves records whose keys the index rebuild cannot build. A repair
// that ends without an error leaves a table that verifies clean and whose
// records every index walks; one that cannot mend this raises, and its log
// says so and does not call it completed.
TEST_F(TRepairTest, RecordsWhoseKeysCannotBeBuiltAreNeverRepairedAsCompleted) {
    {
        auto cursor = NewCursor("Mended");
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = Index("", {1}, true);
        indexes[1] = Index("ByCount", {2});
        indexes[FullTextIndexPos].KeyFields[0] = 3;
        TCreateTableParams params;
        params.NewIndexPageSize = 1024;
        params.NewBlobBlockSize = 64;
        params.LeaveOpen = true;
        cursor->CreateTable(params,
                            {Field(1, "Code", ftString, 12), Field(2, "Count", ftInteger),
                             Field(3, "Memo", ftBlob, 0, fstMemo)},
                            1, indexes);
        for (int32_t r = 0; r < 60; ++r) {
            const std::string code = "code" + std::to_string(1000 + r * 7);
            TRecordBuilder record(*cursor);
            record.SetText(1, code).Set(2, r % 9);
            PutText(*cursor, record.Data(), 3, "word" + std::to_string(r) + " shared text of the memo " + code);
            cursor->AppendRecord(record.Data(), {.SetRecordHash = true});
            cursor->FreeBlob(3, record.Data(), false, false);
        }
        cursor->CloseCursor();
    }
    // The bytes a fuzzed input laid over the data file.
    EditFile(dir.File("mended" + instance.Engine().DataExtension()), [](std::string& d) {
        const std::string overlay = std::string(28, '\x9c') + std::string("\x01\x0c\xf9\xff\x00", 5);
        ASSERT_GE(d.size(), 2496 + overlay.size());
        d.replace(2496, overlay.size(), overlay);
    });
    auto check = [&](bool verifyOnly, TLog& log) {
        auto repairer = NewCursor("Mended");
        repairer->SetLogCallback(&log, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = verifyOnly;
        return repairer->RepairTable(options);
    };
    TLog repair;
    const uint16_t error = ErrorOf([&] { check(false, repair); });
    if (error != 0) {
        EXPECT_FALSE(repair.Has("Repair of table Mended completed")) << repair.Text();
        EXPECT_TRUE(repair.Has("cannot be fixed")) << repair.Text();
        return;
    }
    TLog after;
    ASSERT_TRUE(check(true, after)) << repair.Text() << after.Text();
    auto cursor = NewCursor("Mended");
    cursor->OpenCursor();
    std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0);
    for (uint8_t pos : {uint8_t(0), uint8_t(1), PhysicalIndexPos}) {
        SCOPED_TRACE(int(pos));
        cursor->SetIndexPos(pos);
        cursor->SetToBegin();
        int32_t walked = 0;
        while (cursor->GetNextRecord(record.data()) == 0 && walked <= 60) ++walked;
        EXPECT_EQ(walked, cursor->RecordCount());
    }
    cursor->CloseCursor();
}

TEST_F(TRepairTest, GuardsComeFirst) {
    MakeLedger();
    auto open = NewCursor("Ledger");
    open->OpenCursor();
    EXPECT_EQ(ErrorOf([&] { open->RepairTable({}); }), QUARRY_TABLEOPEN);
    open->CloseCursor();
    auto shared = NewCursor("Ledger", false);
    EXPECT_EQ(ErrorOf([&] { shared->RepairTable({}); }), QUARRY_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace quarry::cursortest
