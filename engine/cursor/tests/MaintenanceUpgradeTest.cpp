// The upgrade of tables in the older formats, written by the fixture writer
// from the old layouts: each version is upgraded, read and verified clean;
// damaged old files are refused before anything is written.
#include <cstdlib>
#include <iostream>

#include "engine/core/hooks/TextIndexWords.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/cursor/maintenance/OldTableFormat.h"
#include "engine/cursor/tests/MaintenanceFixture.h"
#include "engine/cursor/tests/OldTableWriter.h"
#include "platform/rtl/Bcd.h"

namespace quarry::cursortest {
namespace {

using oldtables::OldSlots;

// The fixture serves both kinds of test here. GetParam is valid only in the TEST_P one; the TEST_F
// tests run once, without a version, and pick their own.
class TUpgradeTest : public TMaintenanceTest, public ::testing::WithParamInterface<uint8_t> {
public:
    void WriteOld(uint8_t version, bool withIndex = true) {
        const auto files = oldtables::WriteOldTable(version);
        WriteBytes(dir.File("old.dat"), files.Data);
        if (withIndex) WriteBytes(dir.File("old.idx"), files.Index);
        WriteBytes(dir.File("old.blb"), files.Blob);
    }
    // Tells whether the file can be opened for reading, so one that is present but unreadable
    // counts as missing.
    bool Exists(const std::string& name) { return std::ifstream(dir.File(name)).good(); }
};

TEST_P(TUpgradeTest, OldTableIsUpgradedReadAndVerifiesClean) {
    const uint8_t version = GetParam();
    WriteOld(version);
    {
        // Refused as an older version until upgraded.
        auto cursor = NewCursor("Old");
        // Opening must fail, yet GetDataHeader below still reads the header of the same cursor, so
        // a caller can learn the version before upgrading.
        EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), QUARRY_OLDVERSION);
        TDataHeader header{};
        std::string password;
        cursor->GetDataHeader(header, password);
        EXPECT_EQ(uint8_t{header.VersionNum}, version);
        EXPECT_EQ(int32_t{header.IndexPageSize}, 4096);
        // The old header claims no records although slots are filled. The upgrade has to notice
        // this, which the "Invalid total record count of 0" log line and the later
        // TotalRecordCount check confirm.
        EXPECT_EQ(int32_t{header.RecordCount}, 0);
        EXPECT_EQ(int32_t{header.LastAutoIncID}, OldSlots);
    }
    auto cursor = NewCursor("Old");
    TLog log;
    cursor->SetLogCallback(&log, LogLine);
    cursor->SetSteppedProgressCallback(&log, LogStep);
    cursor->UpgradeTable(false, true);
    // rfind with position 0 matches only at the start of the line, so a result of 0 means "begins
    // with". The time that ends the line is left unchecked.
    EXPECT_EQ(log.Lines.front().rfind("Upgrade of table Old to version 4.00 started at ", 0), 0u) << log.Text();
    if (std::getenv("MAINT_SHOW_LOG")) std::cout << log.Text();
    EXPECT_EQ(log.Lines.back().rfind("Upgrade of table Old to version 4.00 completed at ", 0), 0u) << log.Text();
    EXPECT_TRUE(log.Has("Field name 'RecordHash' is a reserved field name and has been changed to '_RecordHash'"));
    EXPECT_TRUE(log.Has("Field definitions of Old upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("4 records of Old upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("Index definitions of Old upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("BLOB blocks of Old upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.Has("Invalid total record count of 0, error fixed")) << log.Text();
    // The upgrade runs a repair as part of its work, and the repair reports to the same log
    // callback.
    EXPECT_TRUE(log.Has("Repair of table Old started at"));
    // A finished upgrade leaves these three files beside the table. The tests of refused upgrades
    // take a missing old.dup as one sign that nothing was written.
    for (const char* ext : {".dup", ".iup", ".bup"}) EXPECT_TRUE(Exists(std::string("old") + ext)) << ext;

    cursor->OpenCursor();
    // One less than the slots, because slot 3 holds a deleted record. The index must agree, with
    // one key for each remaining record.
    EXPECT_EQ(cursor->TotalRecordCount(), OldSlots - 1);
    EXPECT_EQ(cursor->FieldDefinition(3).FieldName.Get(), "_RecordHash");
    EXPECT_EQ(cursor->FieldDefinition(6).Default.Get(), "CURRENT_DATE");
    EXPECT_EQ(cursor->DataTable()->Description(), "old ledger");
    EXPECT_EQ(cursor->DataTable()->UserMinorVersion(), 5);
    EXPECT_EQ(cursor->DataTable()->DataFile().GetLastBlobSignature(), OldSlots);
    ASSERT_EQ(cursor->IndexCount(), 1);
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, OldSlots - 1);
    TDataTable& table = *cursor->DataTable();
    // Records are fetched by physical slot, not through the index, so the deleted one is checked
    // as well.
    for (int32_t slot = 1; slot <= OldSlots; ++slot) {
        SCOPED_TRACE(slot);
        TRecord* r = nullptr;
        ASSERT_TRUE(table.GetRecord(nullptr, slot, false, 0, r));
        // The bytes are copied out so that the record can be handed back with PutRecord at once;
        // the checks below work on the copy and never touch r again.
        std::vector<uint8_t> record(r->Buffer(), r->Buffer() + cursor->RecordSize());
        table.PutRecord(r);
        EXPECT_EQ(record[0], slot == 3 ? rsDeleted : rsActive);
        // The auto-increment value kept, with its null flag, in every slot.
        const TFieldDefinition& counter = cursor->FieldDefinition(5);
        // A field's offset points at its flag byte, here 1 for a field that holds a value, and the
        // value starts one byte later. Hence the "+ 1" in the reads below; slot 2, for example,
        // must give 102.
        EXPECT_EQ(record[counter.Offset], 1);
        EXPECT_EQ(GetAt<int32_t>(std::string(record.begin(), record.end()), counter.Offset + 1), 100 + slot);
        // For the deleted record only the status byte and the counter are compared.
        if (slot == 3) continue;
        const std::string bytes(record.begin(), record.end());
        // Read as a C string, so the comparison ends at the first zero byte of the field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + cursor->FieldDefinition(1).Offset + 1)),
                  "name" + std::to_string(slot));
        if (version <= 4) {
            rtl::TBcd bcd;
            // Copied rather than cast, since the offset inside the byte vector need not be aligned
            // for TBcd. Slot 1 must then give 123457 * 100 = 12345700.
            std::memcpy(&bcd, record.data() + cursor->FieldDefinition(2).Offset + 1, sizeof bcd);
            EXPECT_EQ(BcdValueToCurr(bcd), (123456 + slot) * 100);
        }
        // BLOB: the signature of its slot, the text whole.
        const TFieldDefinition& notes = cursor->FieldDefinition(4);
        // After the flag byte the BLOB field holds the four-byte number of its first block at
        // offset 1 and the signature at offset 5.
        EXPECT_EQ(GetAt<int32_t>(bytes, notes.Offset + 5), slot);
        int32_t block = GetAt<int32_t>(bytes, notes.Offset + 1);
        std::string text;
        // The value -1 means no block has been read yet; the total length is taken from the first
        // block only.
        int32_t total = -1;
        // Block number 0 ends the chain. The guard stops after ten blocks, so a chain that loops
        // back fails the text comparison instead of hanging the test.
        for (int guard = 0; block != 0 && guard < 10; ++guard) {
            TBlock* b = nullptr;
            ASSERT_TRUE(table.GetBlock(nullptr, block, false, 0, b));
            if (total < 0) total = b->TotalLength();
            std::string part(b->Length(), '\0');
            b->GetBlockData(0, b->Length(), part.data());
            text += part;
            // The next number must be taken before PutBlock gives the block back.
            block = b->NextNumber();
            table.PutBlock(b);
        }
        // Cuts the joined parts to the stated total. If there was no block, total is still -1,
        // which becomes the largest size_t, and the empty text is compared as it is.
        EXPECT_EQ(text.substr(0, size_t(total)), oldtables::NoteText(slot));
    }
    if (version == 5) {
        EXPECT_EQ(cursor->TextStopWords(), (std::vector<std::string>{"olden", "times"}));
    }
    cursor->CloseCursor();

    // A new cursor checks the closed table from its files, with VerifyOnly set.
    auto verify = NewCursor("Old");
    TLog after;
    verify->SetLogCallback(&after, LogLine);
    TDataCursor::TRepairOptions options;
    options.VerifyOnly = true;
    EXPECT_TRUE(verify->RepairTable(options)) << after.Text();
}

INSTANTIATE_TEST_SUITE_P(Versions, TUpgradeTest, ::testing::Values(uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(5)));

TEST_F(TUpgradeTest, CurrentTableIsLeftAsItIs) {
    MakeLedger(3);
    const std::string data = ReadBytes(DataPath());
    auto cursor = NewCursor("Ledger");
    TLog log;
    cursor->SetLogCallback(&log, LogLine);
    cursor->UpgradeTable(false, true);
    // An assertion that ends the test, because the next line indexes the first entry.
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_EQ(log.Lines[0], "Ledger is already at the highest table version of 4.00, upgrade aborted");
    EXPECT_EQ(ReadBytes(DataPath()), data);
}

TEST_F(TUpgradeTest, DamagedOldFilesAreRefusedBeforeAnythingIsWritten) {
    struct TCase {
        const char* Name;
        void (*Damage)(oldtables::TOldTableFiles&);
    };
    // Each case changes one value or length in a fresh set of version 3 files. The lambdas capture
    // nothing, so they convert to the plain function pointer in TCase.
    const TCase cases[] = {
        {"records cut short", [](oldtables::TOldTableFiles& f) { f.Data.resize(f.Data.size() - 5); }},
        {"a field past its record",
         [](oldtables::TOldTableFiles& f) { oldtables::Put16(f.Data, 127 + 768 + 90, 500); }},
        {"a field count past the file", [](oldtables::TOldTableFiles& f) { oldtables::Put16(f.Data, 23, 900); }},
        {"2000 fields", [](oldtables::TOldTableFiles& f) { oldtables::Put16(f.Data, 23, 2000); }},
        {"an index count of 200", [](oldtables::TOldTableFiles& f) { oldtables::Put8(f.Index, 13, 200); }},
        {"a key field past the fields", [](oldtables::TOldTableFiles& f) { oldtables::Put16(f.Index, 14 + 120 + 54, 40); }},
        {"a record count past the file", [](oldtables::TOldTableFiles& f) { oldtables::Put32(f.Data, 13, 100000); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto files = oldtables::WriteOldTable(3);
        c.Damage(files);
        WriteBytes(dir.File("old.dat"), files.Data);
        WriteBytes(dir.File("old.idx"), files.Index);
        WriteBytes(dir.File("old.blb"), files.Blob);
        auto cursor = NewCursor("Old");
        EXPECT_EQ(ErrorOf([&] { cursor->UpgradeTable(false, false); }), QUARRY_BADSIGNATURE);
        // The data file must be unchanged byte for byte, and the folder listing below must show no
        // further table left behind by the attempt.
        EXPECT_EQ(ReadBytes(dir.File("old.dat")), files.Data);
        EXPECT_FALSE(Exists("old.dup"));
        std::vector<std::string> names;
        folder->ListTableNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"old"});
    }
}

TEST_F(TUpgradeTest, EncryptedOldTableNeedsItsPasswordAndIsEncryptedAfter) {
    for (uint8_t version : {uint8_t(3), uint8_t(5)}) {
        SCOPED_TRACE(int(version));
        // Clears what the previous round left, including the upgrade's extra files. In the first
        // round there is nothing to remove and the failed calls are ignored.
        for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
            std::remove(dir.File(std::string("old") + ext).c_str());
        const auto files = oldtables::WriteOldTable(version, "sesame");
        WriteBytes(dir.File("old.dat"), files.Data);
        WriteBytes(dir.File("old.idx"), files.Index);
        WriteBytes(dir.File("old.blb"), files.Blob);
        auto cursor = NewCursor("Old");
        // This check works only in the first round: AddPassword below registers the password with
        // the session, which the version 5 round then relies on.
        if (version == 3) {
            // No password registered and none given: nothing is written.
            EXPECT_EQ(ErrorOf([&] { cursor->UpgradeTable(false, false); }), QUARRY_NOTSUFFTABLERIGHTS);
            EXPECT_EQ(ReadBytes(dir.File("old.dat")), files.Data);
            EXPECT_FALSE(Exists("old.dup"));
            session->AddPassword("sesame");
        }
        TDataHeader header{};
        std::string password;
        cursor->GetDataHeader(header, password);
        EXPECT_EQ(password, "sesame");
        EXPECT_EQ(header.Description.Get(), "old ledger");
        cursor->UpgradeTable(false, false);
        cursor->OpenCursor();
        EXPECT_TRUE(cursor->DataTable()->Encrypted());
        EXPECT_EQ(cursor->DataTable()->Description(), "old ledger");
        EXPECT_EQ(cursor->TotalRecordCount(), OldSlots - 1);
        cursor->SetIndexName("ByName");
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, OldSlots - 1);
        if (version == 5) {
            EXPECT_EQ(cursor->TextStopWords(), (std::vector<std::string>{"olden", "times"}));
        }
        cursor->CloseCursor();
        // The new files hold no plain text of the old records.
        EXPECT_EQ(ReadBytes(dir.File("old.dat")).find("name2"), std::string::npos);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        TLog log;
        cursor->SetLogCallback(&log, LogLine);
        EXPECT_TRUE(cursor->RepairTable(options)) << log.Text();
    }
}

TEST(TOldTableFormat, ValueTextsAndBlobReferences) {
    EXPECT_EQ(TDataCursor::ConvertOldValueText("date", ftDate), "CURRENT_DATE");
    EXPECT_EQ(TDataCursor::ConvertOldValueText("Now", ftTimestamp), "CURRENT_TIMESTAMP");
    // The word decides the result here, not the field type: "TIME" gives the time even for a
    // timestamp field. Letter case does not matter.
    EXPECT_EQ(TDataCursor::ConvertOldValueText("TIME", ftTimestamp), "CURRENT_TIME");
    EXPECT_EQ(TDataCursor::ConvertOldValueText("time", ftTime), "CURRENT_TIME");
    EXPECT_EQ(TDataCursor::ConvertOldValueText("abc", ftString), "abc");
    EXPECT_EQ(TDataCursor::ConvertOldValueText("", ftDate), "");
    // The arguments are reference, version, block size and block count. For version 3 the
    // reference is a byte position with block 1 at 512, so 512 + 128 * 9 = 1664 is block 10. For
    // version 5 it is the block number itself. Zero means no BLOB, and -1 a reference that fits no
    // block.
    EXPECT_EQ(OldBlobReferenceToBlock(0, 3, 128, 10), 0);
    EXPECT_EQ(OldBlobReferenceToBlock(512, 3, 128, 10), 1);
    EXPECT_EQ(OldBlobReferenceToBlock(512 + 128 * 9, 3, 128, 10), 10);
    EXPECT_EQ(OldBlobReferenceToBlock(512 + 128 * 10, 3, 128, 10), -1);  // past the file
    EXPECT_EQ(OldBlobReferenceToBlock(513, 3, 128, 10), -1);             // inside a block
    EXPECT_EQ(OldBlobReferenceToBlock(7, 5, 128, 10), 7);
    EXPECT_EQ(OldBlobReferenceToBlock(11, 5, 128, 10), -1);
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// Seeds of the upgrade fuzz target (scripts/make_seed_corpora.py): the old
// tables of every version, with and without their index file, in the
// target's input form.
TEST(TOldTableSeeds, DISABLED_WriteUpgradeSeeds) {
    const char* folder = std::getenv("QUARRY_SEED_DIR");
    ASSERT_NE(folder, nullptr);
    for (uint8_t version = 0; version <= 5; ++version) {
        const auto files = oldtables::WriteOldTable(version);
        for (bool withIndex : {true, false}) {
            // Eight bytes come first: the data length, then the index length, which is 0 without
            // an index. The BLOB part needs no length, as it is whatever remains.
            std::string seed(8, '\0');
            oldtables::Put32(seed, 0, int32_t(files.Data.size()));
            oldtables::Put32(seed, 4, withIndex ? int32_t(files.Index.size()) : 0);
            seed += files.Data + (withIndex ? files.Index : std::string()) + files.Blob;
            WriteBytes(std::string(folder) + "/upgrade-v" + std::to_string(version) + (withIndex ? "" : "-noindex"), seed);
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest
