// Optimise, copy and empty; the full-text parameter chain; the header and
// BLOB space queries. Optimise under failing writes and renames, and in a
// process killed at chosen points of its run, leaves a table that opens with
// every record.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "engine/core/hooks/TextIndexWords.h"
#include "engine/cursor/tests/KillingFileSystem.h"
#include "engine/cursor/tests/MaintenanceFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/os/FileSystem.h"

namespace quarry::cursortest {
namespace {

// What has to survive an optimise or a copy, apart from the key it is filed under. The tests look
// images up with operator[] on a map, so a key that was not there before yields ID 0 and empty
// strings, which then fail the comparison with the real record.
struct TRecordImage {
    int32_t ID = 0;
    std::string Hash;
    std::string Name;
    std::string Note;
};

// Adds the reading back of whole tables and the starting of child processes to the ledger fixture.
// The helpers open a cursor of their own, so the tests close or destroy theirs on the same table
// before calling them.
class TOptimizeTest : public TMaintenanceTest {
public:
    // The BLOB text of a record buffer's note, read along its chain.
    std::string NoteOf(TDataCursor& cursor, const uint8_t* record) {
        const TFieldDefinition& f = cursor.FieldDefinition(kNotes);
        // A field starts with a flag byte, 0 for null, and its value follows at offset 1. For a
        // BLOB that value is the number of the first block, copied out with memcpy because the
        // address need not be aligned.
        if (record[f.Offset] == 0) return "";
        int32_t number;
        std::memcpy(&number, record + f.Offset + 1, 4);
        std::string text;
        TDataTable& table = *cursor.DataTable();
        int32_t total = -1;
        // Block number 0 ends the chain. The limit of 100 blocks keeps a chain that loops back on
        // itself from hanging the test.
        for (int guard = 0; number != 0 && guard < 100; ++guard) {
            TBlock* block = nullptr;
            EXPECT_TRUE(table.GetBlock(nullptr, number, false, 0, block));
            if (total < 0) total = block->TotalLength();
            std::string part(block->Length(), '\0');
            block->GetBlockData(0, block->Length(), part.data());
            text += part;
            // The next number is read before PutBlock gives the block back, since the block must
            // not be used after that.
            number = block->NextNumber();
            table.PutBlock(block);
        }
        // The total length comes from the first block and cuts off whatever the joined parts hold
        // beyond it. Without a block the total is still -1, which max turns into an empty text.
        return text.substr(0, size_t(std::max(total, 0)));
    }

    // Physical records that are active, in slot order, keyed by Key.
    std::vector<std::pair<int32_t, TRecordImage>> Records(const std::string& tableName = "Ledger") {
        auto cursor = NewCursor(tableName);
        cursor->OpenCursor();
        std::vector<std::pair<int32_t, TRecordImage>> out;
        TDataTable& table = *cursor->DataTable();
        // Slots count from 1 and include deleted records, so this walk sees the physical order of
        // the file and no index plays a part in it.
        for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n) {
            TRecord* r = nullptr;
            EXPECT_TRUE(table.GetRecord(nullptr, n, false, 0, r));
            // The bytes are copied out before PutRecord releases the record; from there on only
            // the copy is used.
            std::vector<uint8_t> buffer(r->Buffer(), r->Buffer() + cursor->RecordSize());
            table.PutRecord(r);
            if (buffer[0] != rsActive) continue;
            TRecordImage image;
            // The fixed head of a record as read here: the status in byte 0, the chain word in
            // bytes 1 to 4, the ID in bytes 5 to 8 and the 16-byte hash from byte 9 on. The fields
            // are found through their definitions instead.
            image.ID = GetAt<int32_t>(std::string(buffer.begin(), buffer.end()), 5);
            image.Hash.assign(reinterpret_cast<const char*>(buffer.data() + 9), 16);
            image.Name = reinterpret_cast<const char*>(buffer.data() + cursor->FieldDefinition(2).Offset + 1);
            image.Note = NoteOf(*cursor, buffer.data());
            int32_t key;
            std::memcpy(&key, buffer.data() + cursor->FieldDefinition(1).Offset + 1, 4);
            // A vector of pairs keeps the slot order, which a map would lose; tests that compare
            // by key build a map from it.
            out.emplace_back(key, image);
        }
        return out;
    }

    // In a freshly made ledger slot n holds key n, because the keys are appended from 1 upwards.
    // After an optimise by name that no longer holds, and a slot number says nothing about the
    // key.
    void DeleteSlots(std::initializer_list<int32_t> slots) {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        for (int32_t n : slots) DeleteSlot(*cursor, n);
    }

    bool Exists(const std::string& name) { return std::ifstream(dir.File(name)).good(); }

    // Every file of the folder but its lock file goes.
    void ClearFolder() {
        // Rounds that look at what a run left in the folder start from here; a backup or journal
        // from the round before would otherwise be taken for this round's.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().extension() != ".lck") std::filesystem::remove(entry.path());
    }

    // Optimises the ledger in a child process killed at kill ("op:n", see the
    // child below): -1 when killed, 3 when the run ended first.
    int OptimiseInChild(const std::string& kill, bool suppress) {
        std::vector<std::pair<std::string, std::string>> env = {{"MAINT_FOLDER", dir.Path()}, {"MAINT_KILL", kill}};
        // Only the presence of the variable counts: the child compares the pointer from getenv
        // with null and does not read the value.
        if (suppress) env.emplace_back("MAINT_SUPPRESS", "1");
        testsupport::TChildProcess child;
        // GoogleTest skips tests whose names begin with DISABLED_ in an ordinary run, so the
        // child's body runs only when it is started by name like this.
        EXPECT_TRUE(child.Start("TMaintenanceChild.DISABLED_OptimiseUntilKilled", env));
        const int exit = child.Wait(30);
        // Any other code means that the child failed in its own way, for example with GoogleTest's
        // 1 after a failed assertion, and its output is then shown.
        EXPECT_TRUE(exit == -1 || exit == 3) << child.Output();
        return exit;
    }
};

bool CountProgress(void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
    return true;
}

// Deletes three of the 20 records, optimises by name with backups kept, and compares each record
// with its image from before. The record for key n is named "name" plus 100 - n, so key 20
// ("name80") must come first and key 1 ("name99") last, the reverse of the order in which they
// were written.
TEST_F(TOptimizeTest, RecordsComeInIndexOrderWithTheirIDsHashesAndBlobs) {
    MakeLedger();
    DeleteSlots({2, 9, 14});
    {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        // Words other than the default ones, so that finding them after the optimise shows that
        // the text parameters were carried over and not set up afresh.
        const std::vector<std::string> words = {"ledger", "entry"};
        cursor->SetTextIndexParams(&words, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars());
    }
    const auto before = Records();
    std::map<int32_t, TRecordImage> byKey(before.begin(), before.end());
    // These counters belong to the table and not to its records. They are read before the optimise
    // because the new table has only 17 slots, from which the old values could not be counted
    // again.
    int32_t lastID = 0, lastAuto = 0;
    {
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        lastID = cursor->LastRecordID();
        lastAuto = cursor->LastAutoIncID();
    }
    auto cursor = NewCursor("Ledger");
    std::vector<uint16_t> progress;
    cursor->SetProgressCallback(&progress, CountProgress);
    // Returns the number of records copied, here 20 - 3 = 17. The cursor was not open for the call
    // and is not left open by it.
    EXPECT_EQ(cursor->OptimizeTable("ByName", false, true), kRecords - 3);
    EXPECT_FALSE(cursor->IsOpen());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    const auto after = Records();
    ASSERT_EQ(after.size(), before.size());
    // Names descend with the key: slot k holds the k-th name in order.
    for (size_t k = 1; k < after.size(); ++k) EXPECT_LT(after[k - 1].second.Name, after[k].second.Name);
    for (const auto& [key, image] : after) {
        EXPECT_EQ(image.ID, byKey[key].ID) << key;
        EXPECT_EQ(image.Hash, byKey[key].Hash) << key;
        EXPECT_EQ(image.Note, byKey[key].Note) << key;
    }
    auto check = NewCursor("Ledger");
    check->OpenCursor();
    EXPECT_EQ(check->DataTable()->PhysicalRecordsUsed(), kRecords - 3);
    // The next free slot is 18, directly behind the 17 used ones; a smaller number would mean that
    // a deleted slot had been copied along.
    EXPECT_EQ(check->NextFreeRecordNumber(), kRecords - 3 + 1);  // no free slot
    EXPECT_EQ(check->LastRecordID(), lastID);
    EXPECT_EQ(check->LastAutoIncID(), lastAuto);
    EXPECT_EQ(check->TextStopWords(), (std::vector<std::string>{"ledger", "entry"}));
    EXPECT_EQ(check->IndexCount(), 2);
    check->CloseCursor();
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(Exists(std::string("ledger") + ext)) << ext;
    TLog verify;
    EXPECT_TRUE(Check(true, verify)) << verify.Text();
}

// A table without BLOBs is copied in whole runs of records: the records come
// out as the record-by-record copy writes them (in index order, equal names by
// slot, IDs and hashes kept, the slot's chain word cleared), over more than
// one run, plain and encrypted, and every index checks out.
TEST_F(TOptimizeTest, ATableWithoutBlobsIsCopiedInRunsAsRecordByRecord) {
    for (const std::string password : {"", "hush"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        ClearFolder();
        {
            auto cursor = NewCursor("Ledger");
            std::array<TIndexDefinition, 32> indexes{};
            for (auto& d : indexes) d = EmptyIndexDefinition();
            indexes[1] = Index("ByName", {2});
            indexes[2] = Index("ByKey", {1}, true);
            TCreateTableParams params;
            params.LeaveOpen = true;
            if (!password.empty()) {
                session->AddPassword(password);
                params.NewEncrypted = true;
                params.NewPassword = password;
            }
            cursor->CreateTable(params,
                                {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 200),
                                 Field(3, "Score", ftInteger), Field(4, "Line1", ftString, 250),
                                 Field(5, "Line2", ftString, 250)},
                                2, indexes);
            // About 1.5 MB of records: two write runs.
            for (int32_t n = 1; n <= 1500; ++n) {
                TRecordBuilder r(*cursor);
                // 37 and 400 have no common factor, so the names run through all 400 values before
                // they repeat. Over 1500 records each name comes up three or four times, which
                // puts the order among equal names to the test.
                r.Set(1, n).SetText(2, "n" + std::to_string((n * 37) % 400)).Set(3, n * 7);
                // Texts of 0 to 239 characters, together with a null score in every eleventh
                // record, give the whole-record comparison below empty, long and null fields to
                // check.
                r.SetText(4, std::string(size_t(n % 240), 'a')).SetText(5, "line " + std::to_string(n));
                if (n % 11 == 0) r.SetNull(3);
                cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
            }
            // Gaps at the start, in the middle and close to the end, so that the copy has to close
            // up slots in different places.
            for (int32_t n : {1, 2, 700, 1499}) DeleteSlot(*cursor, n);
            cursor->CloseCursor();
        }
        std::vector<std::vector<uint8_t>> expected;
        {
            auto cursor = NewCursor("Ledger");
            cursor->OpenCursor();
            cursor->SetIndexName("ByName");
            cursor->SetToBegin();
            std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
            TDataTable& table = *cursor->DataTable();
            while (cursor->GetNextRecord(buffer.data()) == 0) {
                TRecord* r = nullptr;
                // The cursor supplies the order and the slot number only. The bytes are fetched
                // from the table itself, so that the stored form before is compared with the
                // stored form after, ID and hash included.
                ASSERT_TRUE(table.GetRecord(nullptr, TDataCursor::GetRecordNo(buffer.data()), false, 0, r));
                std::vector<uint8_t> image(r->Buffer(), r->Buffer() + table.RecordSize());
                table.PutRecord(r);
                // Bytes 1 to 4 are the slot's chain word, which is cleared in the new table;
                // cleared here too, the images can be compared byte for byte.
                std::fill(image.begin() + 1, image.begin() + 5, 0);
                expected.push_back(image);
            }
        }
        ASSERT_EQ(expected.size(), 1496u);
        auto cursor = NewCursor("Ledger");
        EXPECT_EQ(cursor->OptimizeTable("ByName", true, false), 1496);
        cursor->OpenCursor();
        TDataTable& table = *cursor->DataTable();
        ASSERT_EQ(table.PhysicalRecordsUsed(), 1496);
        for (int32_t n = 1; n <= 1496; ++n) {
            TRecord* r = nullptr;
            ASSERT_TRUE(table.GetRecord(nullptr, n, false, 0, r));
            const std::vector<uint8_t> image(r->Buffer(), r->Buffer() + table.RecordSize());
            table.PutRecord(r);
            // Compares position and content at once: slot n must hold exactly the nth record of
            // the name order. ASSERT stops at the first difference instead of reporting up to 1496
            // of them.
            ASSERT_EQ(image, expected[size_t(n - 1)]) << "slot " << n;
        }
        cursor->CloseCursor();
        EXPECT_EQ(CountRecords(), 1496);
        TLog verify;
        EXPECT_TRUE(Check(true, verify)) << verify.Text();
        if (!password.empty()) {
            // In a plain file this text would appear in the records with keys 37 and 370 to 379,
            // so its absence shows that the run-wise copy wrote encrypted data.
            EXPECT_EQ(ReadBytes(DataPath()).find("line 37"), std::string::npos);
        }
    }
}

TEST_F(TOptimizeTest, SuppressedBackupsLeaveOnlyTheTable) {
    MakeLedger();
    auto cursor = NewCursor("Ledger");
    // An empty index name is accepted and means that no index is named, unlike an unknown name,
    // which GuardsComeFirst expects to be refused.
    EXPECT_EQ(cursor->OptimizeTable("", true, false), kRecords);
    std::vector<std::string> names;
    folder->ListTableNames(names);
    // The whole list is compared, so a work table left behind under another name would fail here
    // as well.
    EXPECT_EQ(names, std::vector<std::string>{"ledger"});
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) EXPECT_FALSE(Exists(std::string("ledger") + ext)) << ext;
    EXPECT_EQ(CountRecords(), kRecords);
}

TEST_F(TOptimizeTest, AnEmptyTableGivesAnEmptyTableAndProgress100) {
    MakeLedger(0);
    auto cursor = NewCursor("Ledger");
    std::vector<uint16_t> progress;
    cursor->SetProgressCallback(&progress, CountProgress);
    EXPECT_EQ(cursor->OptimizeTable("", true, true), 0);
    // The whole vector is compared: with no record to report on there is exactly one call, with
    // 100.
    EXPECT_EQ(progress, std::vector<uint16_t>{100});
    EXPECT_EQ(CountRecords(), 0);
}

TEST_F(TOptimizeTest, GuardsComeFirst) {
    MakeLedger(3);
    auto open = NewCursor("Ledger");
    open->OpenCursor();
    EXPECT_EQ(ErrorOf([&] { open->OptimizeTable("", true, false); }), QUARRY_TABLEOPEN);
    open->CloseCursor();
    // The second argument false gives a cursor without exclusive access, which an optimise needs.
    // The cursor above was closed first, so that its hold on the table is not what causes this
    // error.
    auto shared = NewCursor("Ledger", false);
    EXPECT_EQ(ErrorOf([&] { shared->OptimizeTable("", true, false); }), QUARRY_NEEDEXCLACCESS);
    auto unknown = NewCursor("Ledger");
    EXPECT_EQ(ErrorOf([&] { unknown->OptimizeTable("NoSuchIndex", true, false); }), QUARRY_INVALIDINDEXNAME);
    // The ledger still has its three records after the three refused calls.
    EXPECT_EQ(CountRecords(), 3);
}

// Every failing write or rename on the way: the old table stays whole.
TEST_F(TOptimizeTest, FailingWritesAndRenamesLeaveTheOldTable) {
    MakeLedger();
    struct TFault {
        os::TFaultOp Op;
        int N;
    };
    std::vector<TFault> faults;
    // Backups are kept in this test. Renames 1 to 6 come before the new files are in place, a
    // failing 7th must still be reported, and for the 8th either result is accepted, as the
    // conditions below spell out.
    for (int n = 1; n <= 8; ++n) faults.push_back({os::TFaultOp::Rename, n});
    for (int n : {1, 3, 6, 10}) faults.push_back({os::TFaultOp::Write, n});
    faults.push_back({os::TFaultOp::Sync, 1});
    faults.push_back({os::TFaultOp::Create, 2});
    for (const TFault& fault : faults) {
        SCOPED_TRACE(std::to_string(int(fault.Op)) + "/" + std::to_string(fault.N));
        // Read anew in each round, because a fault that did not stop the optimise leaves the new
        // table as the starting point of the next round.
        const auto before = Records();
        bool failed = false;
        {
            // The faulty file system lasts only as long as this block, so the reading and the
            // verification below run on the real one and see what is actually on the disk.
            os::TFaultFileSystemScope fs;
            fs->FailNth(fault.Op, fault.N);
            auto cursor = NewCursor("Ledger");
            failed = ErrorOf([&] { cursor->OptimizeTable("ByName", false, false); }) != 0;
        }
        const auto after = Records();
        ASSERT_EQ(after.size(), before.size());
        // A failure before the new files are in place leaves the old ones
        // untouched: the same records in the same slots. (The renames after
        // the swap keep the backups; the table is then the new one.)
        const bool beforeSwap = fault.Op != os::TFaultOp::Rename || fault.N <= 6;
        if (fault.Op == os::TFaultOp::Rename && fault.N <= 7) {
            EXPECT_TRUE(failed);
        }
        if (fault.Op == os::TFaultOp::Write) {
            EXPECT_TRUE(failed);
        }
        // Compares the order of the keys and not just their number, since the optimised table
        // holds the same records as the old one in other slots.
        if (failed && beforeSwap) {
            for (size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].first, before[k].first);
        }
        TLog verify;
        EXPECT_TRUE(Check(true, verify)) << verify.Text();
    }
}

// A folder sync that fails after the new files are in place fails the
// optimise like a failed file sync; the table is whole with all its records.
TEST_F(TOptimizeTest, FailingFolderSyncFailsTheOptimise) {
    MakeLedger();
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const auto before = Records();
        int error = 0;
        {
            os::TFaultFileSystemScope fs;
            fs->FailNth(os::TFaultOp::SyncFolder, n);
            auto cursor = NewCursor("Ledger");
            error = ErrorOf([&] { cursor->OptimizeTable("ByName", true, false); });
            // Makes sure that the run got as far as the sync that was to fail.
            EXPECT_GE(fs->Calls(os::TFaultOp::SyncFolder), n);
        }
        EXPECT_EQ(error, QUARRY_WRITEERR);
        // Only the number of records is compared: with the new files already in place, their order
        // may be that of the index.
        EXPECT_EQ(Records().size(), before.size());
        TLog verify;
        EXPECT_TRUE(Check(true, verify)) << verify.Text();
    }
}

// The last folder sync (the journal's removal) comes after the new files are
// in place: the optimise has succeeded and is never undone; the journal left
// behind goes with the next open, which keeps the new table.
TEST_F(TOptimizeTest, AFailureAfterTheExchangeKeepsTheNewTable) {
    MakeLedger();
    DeleteSlots({2});
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress ? "without backups" : "with backups");
        const size_t count = Records().size();
        int calls = 0;
        {
            os::TFaultFileSystemScope fs;
            auto cursor = NewCursor("Ledger");
            cursor->OptimizeTable("ByName", suppress, false);
            // A run without faults counts the folder syncs, and its total is the number of the
            // last one. Counting in each round keeps the test independent of how many syncs a run
            // takes with or without backups.
            calls = fs->Calls(os::TFaultOp::SyncFolder);
        }
        // Gives the second run something to compact, which tells the new table from the old. In
        // the first round 19 records fill 19 slots, one is deleted, and only the new table has 18
        // used slots, which is count - 1.
        DeleteSlots({1});
        int error = -1;
        {
            os::TFaultFileSystemScope fs;
            fs->FailNth(os::TFaultOp::SyncFolder, calls);
            auto cursor = NewCursor("Ledger");
            error = ErrorOf([&] { cursor->OptimizeTable("ByName", suppress, false); });
            // The total equals the number of the failed call, so no folder sync followed the
            // failure, as one might if the exchange were being undone.
            EXPECT_EQ(fs->Calls(os::TFaultOp::SyncFolder), calls);
        }
        EXPECT_EQ(error, 0);
        // The new table: compacted, so the deleted slot is gone.
        auto cursor = NewCursor("Ledger");
        cursor->OpenCursor();
        EXPECT_EQ(cursor->DataTable()->PhysicalRecordsUsed(), int32_t(count - 1));
        // Lets go of the table before Records opens it with another cursor.
        cursor.reset();
        EXPECT_EQ(Records().size(), count - 1);
        EXPECT_FALSE(Exists("ledger.swap"));
        EXPECT_FALSE(Exists("ledger.dat.old"));
        TLog verify;
        EXPECT_TRUE(Check(true, verify)) << verify.Text();
    }
}

// Another session that only tries to open the table while it is optimised
// (refused while the optimiser holds it, let in during and after the
// exchange) holds a file for a moment: the exchange waits for it and
// succeeds; the table is whole every time.
TEST_F(TOptimizeTest, AnotherSessionOpeningMeanwhileDoesNotFailTheOptimise) {
    MakeLedger(200);
    TDataSession* other = instance.Engine().StartDataSession();
    // With one retry and a short wait a refused open comes back quickly, so many tries fall within
    // one optimise.
    other->SetLockRetries(1);
    other->SetLockWait(1);
    TDataDirectory& otherFolder = other->OpenDataDirectory("Other", dir.Path(), false);
    struct TRound {
        // Set by the first progress call and read by the other thread, hence atomic. It holds the
        // opener back until the optimise is under way, so that the opener does not take the table
        // before it starts.
        std::atomic<bool> Started{false};
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TRound state;
        std::atomic<bool> done{false};
        std::atomic<int> opened{0};
        // Bounds the opener's loop in time, so that the thread ends and can be joined even if done
        // is set very late.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::thread opener([&] {
            while (!state.Started && !done) std::this_thread::yield();
            while (!done && std::chrono::steady_clock::now() < deadline) {
                TDataCursor cursor(otherFolder);
                cursor.SetTableName("Ledger");
                // A refused open is as good as a successful one here; what counts is that the
                // attempt touches the files in the middle of the optimise.
                if (ErrorOf([&] { cursor.OpenCursor(); }) == 0) ++opened;
                cursor.Reset();
            }
        });
        auto cursor = NewCursor("Ledger");
        cursor->SetProgressCallback(&state, [](void* data, uint16_t) {
            static_cast<TRound*>(data)->Started = true;
            return true;
        });
        // Mixes the cases over the twelve rounds: 0 and 6 run without an index and without
        // backups, 3 and 9 by name without backups, and the other eight keep backups, half of them
        // by name.
        const uint16_t error = ErrorOf([&] { cursor->OptimizeTable(round % 2 ? "ByName" : "", round % 3 == 0, true); });
        // Must be set before join, since the opener looks at it to leave its loops, including the
        // one that waits for the first progress call should none have come.
        done = true;
        opener.join();
        EXPECT_EQ(error, 0);
        cursor.reset();
        EXPECT_EQ(CountRecords(), 200);
    }
    TLog verify;
    EXPECT_TRUE(Check(true, verify)) << verify.Text();
    other->CloseDataDirectory(otherFolder);
    instance.Engine().CloseDataSession(other);
}

// ---- killed at chosen points ----

bool KillAtHalf(void*, uint16_t percent) {
    // Uses >= because the reported percentages need not include exactly 50.
    if (percent >= 50) ::raise(SIGKILL);
    return true;
}

// The child: optimises the ledger of MAINT_FOLDER and dies at MAINT_KILL.
TEST(TMaintenanceChild, DISABLED_OptimiseUntilKilled) {
    const char* path = std::getenv("MAINT_FOLDER");
    const char* kill = std::getenv("MAINT_KILL");
    const char* suppress = std::getenv("MAINT_SUPPRESS");
    // Without its variables the child has nothing to work on. The failed assertion ends the
    // process with a code other than 3, so the parent does not mistake it for a completed run.
    ASSERT_TRUE(path && kill);
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", path, false);
    TDataCursor cursor(folder);
    cursor.SetTableName("Ledger");
    // Optimising needs exclusive access; without this line the call would be refused before it
    // reached the kill point.
    cursor.SetExclusive(true);
    const std::string at = kill;
    std::unique_ptr<TKillingFileSystem> fs;
    if (at == "progress") {
        cursor.SetProgressCallback(nullptr, KillAtHalf);
    } else {
        // "rename:7" is split into the operation "rename" and the number 7. The word "progress"
        // has no colon and is handled above.
        const size_t colon = at.find(':');
        fs = std::make_unique<TKillingFileSystem>(at.substr(0, colon), std::atoi(at.c_str() + colon + 1));
        // Installed after the engine, the session and the folder are set up, so the count starts
        // with the work that follows and the numbers do not depend on the set-up.
        os::SetFileSystem(fs.get());
    }
    session->SetProgress(100);
    cursor.OptimizeTable("ByName", suppress != nullptr, true);
    os::SetFileSystem(nullptr);
    // Leaves at once with a code of its own, without running destructors or returning to
    // GoogleTest, whose exit codes would be 0 or 1.
    std::_Exit(3);  // the kill point was not reached
}

TEST_F(TOptimizeTest, KilledAtChosenPointsLeavesATableWithAllItsRecords) {
    struct TPoint {
        const char* Kill;
        bool Suppress;
    };
    // Mid-copy, and a few points of the journal and the exchange (the test
    // below tries every rename, folder sync and remove in turn).
    const TPoint points[] = {{"progress", false}, {"rename:1", false}, {"syncfolder:1", false},
                             {"rename:7", false}, {"remove:1", true}};
    int round = 0;
    for (const TPoint& point : points) {
        SCOPED_TRACE(point.Kill);
        const std::string table = "Ledger";
        // Only the table's own files are removed, so that MakeLedger can create them again;
        // backups from an earlier round may stay, as this test does not look at them.
        for (const char* ext : {".dat", ".idx", ".blb"}) std::remove(dir.File(std::string("ledger") + ext).c_str());
        MakeLedger();
        const auto before = Records();
        std::vector<std::pair<std::string, std::string>> env = {{"MAINT_FOLDER", dir.Path()},
                                                                {"MAINT_KILL", point.Kill}};
        if (point.Suppress) env.emplace_back("MAINT_SUPPRESS", "1");
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TMaintenanceChild.DISABLED_OptimiseUntilKilled", env));
        // Each point in the list has to be reached: an exit with 3, which OptimiseInChild accepts,
        // is a failure here.
        EXPECT_EQ(child.Wait(30), -1) << child.Output();
        // This is the first open after the kill, so whatever the interrupted run left behind has
        // to be settled by it before the records can be read.
        const auto after = Records();
        ASSERT_EQ(after.size(), before.size());
        std::map<int32_t, TRecordImage> byKey(before.begin(), before.end());
        for (const auto& [key, image] : after) {
            EXPECT_EQ(image.ID, byKey[key].ID);
            EXPECT_EQ(image.Note, byKey[key].Note);
        }
        TLog verify;
        EXPECT_TRUE(Check(true, verify)) << verify.Text();
        ++round;
    }
    EXPECT_EQ(round, 5);
}

// A kill at every rename, folder sync and remove of the run in turn, with
// backups kept and without: a plain open then finds the old table or the
// optimised one, whole, with every record, and no work file left over.
TEST_F(TOptimizeTest, KilledAtEveryRenameSyncAndRemoveAPlainOpenFindsAWholeTable) {
    auto keys = [](const std::vector<std::pair<int32_t, TRecordImage>>& records) {
        std::vector<int32_t> order;
        for (const auto& record : records) order.push_back(record.first);
        return order;
    };
    for (bool suppress : {false, true}) {
        for (const char* op : {"rename", "syncfolder", "remove"}) {
            bool sawOld = false, sawNew = false;
            int n = 1;
            // The child is killed at the 1st call, then the 2nd, and so on, until a run ends with
            // 3 because it makes fewer than n calls. The limit of 60 only stops a loop that would
            // not end by itself.
            for (; n <= 60; ++n) {
                const std::string kill = std::string(op) + ":" + std::to_string(n);
                SCOPED_TRACE(kill + (suppress ? " without backups" : ""));
                ClearFolder();
                MakeLedger();
                const auto before = Records();
                // Optimising by name turns the key order round, since the names descend as the
                // keys rise: old 1 to 20, new 20 to 1. The order alone therefore tells which of
                // the two tables the open found.
                std::vector<int32_t> oldOrder = keys(before), newOrder(oldOrder.rbegin(), oldOrder.rend());
                const int exit = OptimiseInChild(kill, suppress);
                ASSERT_TRUE(exit == -1 || exit == 3);
                const auto after = Records();
                ASSERT_EQ(after.size(), before.size());
                std::map<int32_t, TRecordImage> byKey(before.begin(), before.end());
                for (const auto& [key, image] : after) {
                    EXPECT_EQ(image.ID, byKey[key].ID);
                    EXPECT_EQ(image.Hash, byKey[key].Hash);
                    EXPECT_EQ(image.Note, byKey[key].Note);
                }
                const std::vector<int32_t> order = keys(after);
                // A mixture of the two orders would mean that the files had been exchanged only in
                // part.
                EXPECT_TRUE(order == oldOrder || order == newOrder);
                (order == newOrder ? sawNew : sawOld) = true;
                TLog verify;
                EXPECT_TRUE(Check(true, verify)) << verify.Text();
                for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                    const std::string name = entry.path().filename();
                    const bool table = name == "ledger.dat" || name == "ledger.idx" || name == "ledger.blb";
                    const bool backup = name == "ledger.dbk" || name == "ledger.ibk" || name == "ledger.bbk";
                    // Backup names are allowed only in the rounds that keep backups. Anything else
                    // but a lock file, such as a journal or a half-written table, counts as left
                    // over.
                    EXPECT_TRUE(table || (backup && !suppress) || entry.path().extension() == ".lck") << name;
                }
                if (exit == 3) break;  // the run ended before the nth call
            }
            // The loop must have ended through the break, so that the kills reached the last call
            // of this kind.
            EXPECT_LT(n, 60) << op;
            // At least two kills took place: if the first run to get through is n = 3, numbers 1
            // and 2 were hit.
            EXPECT_GT(n, 2) << op;
            EXPECT_TRUE(sawNew) << op;
            if (std::string(op) != "remove") {
                // Both outcomes are required for renames and folder syncs, which shows that the
                // kills fell on both sides of the exchange. For removes only the new table is
                // asked for.
                EXPECT_TRUE(sawOld) << op;
            }
        }
    }
}

// Killed while the old files are leaving: a verification, a repair or a new
// optimise finishes the exchange before it looks at the table.
TEST_F(TOptimizeTest, AfterAKillMidExchangeRepairAndOptimiseFinishItFirst) {
    // Each entry is the first thing to touch the table after the kill. A separate open in between
    // would finish the exchange itself and leave these operations nothing to prove.
    const std::vector<std::pair<const char*, std::function<void()>>> firsts = {
        {"verify", [&] { TLog log; EXPECT_TRUE(Check(true, log)) << log.Text(); }},
        {"repair", [&] { TLog log; EXPECT_TRUE(Check(false, log)) << log.Text(); }},
        {"optimise", [&] { EXPECT_EQ(NewCursor("Ledger")->OptimizeTable("", true, false), kRecords); }},
    };
    for (const auto& [name, first] : firsts) {
        SCOPED_TRACE(name);
        ClearFolder();
        MakeLedger();
        // The fifth rename falls in the middle of the exchange. The three assertions below confirm
        // that state, with the journal present and the data and index files gone; if the order of
        // the renames changes, they fail and the number has to be chosen again.
        ASSERT_EQ(OptimiseInChild("rename:5", false), -1);
        ASSERT_TRUE(Exists("ledger.swap"));
        ASSERT_FALSE(Exists("ledger.dat"));
        ASSERT_FALSE(Exists("ledger.idx"));
        first();
        EXPECT_FALSE(Exists("ledger.swap"));
        EXPECT_EQ(CountRecords(), kRecords);
    }
}

// ---- copy and empty ----

TEST_F(TOptimizeTest, CopyTakesStructureIndexesAndDataAsAsked) {
    MakeLedger();
    auto source = NewCursor("Ledger");
    source->OpenCursor();
    // As the checks below show, the third argument asks for the secondary indexes and the last for
    // the records.
    source->CopyTable("", "Plain", false, false, true);
    source->CopyTable("", "Whole", true, false, true);
    source->CopyTable("", "Shape", true, false, false);
    const int32_t lastAuto = source->LastAutoIncID();
    // Records opens the ledger again further down, so the source is closed first.
    source->CloseCursor();
    auto plain = NewCursor("Plain");
    plain->OpenCursor();
    EXPECT_TRUE(plain->AutoPrimaryIndex());
    EXPECT_EQ(plain->IndexCount(), 0);
    EXPECT_EQ(plain->TotalRecordCount(), kRecords);
    // Even the copy without secondary indexes has its index at position 0, with one key per
    // record.
    EXPECT_EQ(plain->VerifyIndexTree().Keys, kRecords);
    auto whole = NewCursor("Whole");
    whole->OpenCursor();
    EXPECT_EQ(whole->IndexCount(), 2);
    for (uint8_t pos = 0; pos <= 2; ++pos) {
        whole->SetIndexPos(pos);
        EXPECT_EQ(whole->VerifyIndexTree().Keys, kRecords);
    }
    whole->CloseCursor();
    EXPECT_EQ(Records("Whole").size(), size_t(kRecords));
    const auto copied = Records("Whole");
    const auto original = Records("Ledger");
    for (size_t k = 0; k < copied.size(); ++k) EXPECT_EQ(copied[k].second.Note, original[k].second.Note);
    auto shape = NewCursor("Shape");
    shape->OpenCursor();
    EXPECT_EQ(shape->TotalRecordCount(), 0);
    EXPECT_EQ(shape->IndexCount(), 2);
    // The auto-increment counter comes over with the structure, even when no record does.
    EXPECT_EQ(shape->LastAutoIncID(), lastAuto);
}

// The child: copies the ledger of MAINT_FOLDER onto the existing table Copy
// and dies at the MAINT_KILL-th change of a file.
// The copy's trees are written from sorted keys after its records: each index
// of the copy walks the same records in the same order as the source's, a
// filtered source gives only what it shows, and the copy checks out whole.
TEST_F(TOptimizeTest, ACopysIndexesWalkAsTheSourcesDo) {
    MakeLedger(300);
    DeleteSlots({1, 17, 150, 299});
    // Walks one index from the start and returns the keys in the order met. The tree's own key
    // count must agree with the length of the walk, so a key that the walk misses or meets twice
    // is noticed.
    auto keysInOrder = [&](const std::string& tableName, uint8_t pos) {
        auto cursor = NewCursor(tableName);
        cursor->OpenCursor();
        cursor->SetIndexPos(pos);
        cursor->SetToBegin();
        std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
        std::vector<int32_t> keys;
        while (cursor->GetNextRecord(buffer.data()) == 0) {
            int32_t key = 0;
            std::memcpy(&key, buffer.data() + cursor->FieldDefinition(1).Offset + 1, 4);
            keys.push_back(key);
        }
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, int32_t(keys.size())) << tableName << " index " << int(pos);
        return keys;
    };
    {
        auto source = NewCursor("Ledger");
        source->OpenCursor();
        source->CopyTable("", "Whole", true, false, true);
        int32_t handle = 0;
        // Scores are seven times the key, so the filter shows keys from 143 (1001) upwards; key
        // 142 has 994.
        source->AddFilter(nullptr, "Score > 1000", nullptr, true, nullptr, false, false, false, false, handle);
        source->ActivateFilter(handle);
        source->CopyTable("", "Part", true, false, true);
    }
    for (uint8_t pos = 0; pos <= 2; ++pos) {
        const std::vector<int32_t> original = keysInOrder("Ledger", pos);
        // 300 records less the four deleted ones, in each of the three indexes.
        EXPECT_EQ(original.size(), 296u);
        EXPECT_EQ(keysInOrder("Whole", pos), original) << "index " << int(pos);
        // The expected keys are picked from the source's walk in its order, so the comparison
        // checks the order of the filtered copy as well as its contents.
        std::vector<int32_t> shown;
        for (int32_t key : original)
            if (key * 7 > 1000) shown.push_back(key);
        EXPECT_EQ(keysInOrder("Part", pos), shown) << "index " << int(pos);
    }
    for (const char* name : {"Whole", "Part"}) {
        TLog verify;
        auto cursor = NewCursor(name);
        cursor->SetLogCallback(&verify, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        EXPECT_TRUE(cursor->RepairTable(options)) << name << "\n" << verify.Text();
    }
}

TEST(TMaintenanceChild, DISABLED_CopyOntoTableUntilKilled) {
    const char* path = std::getenv("MAINT_FOLDER");
    const char* kill = std::getenv("MAINT_KILL");
    ASSERT_TRUE(path && kill);
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", path, false);
    TDataCursor cursor(folder);
    cursor.SetTableName("Ledger");
    // The source is opened before the counting file system goes in, so change 1 is the first one
    // made by the copy.
    cursor.OpenCursor();
    // The empty name counts each of the changing operations, so one number can place the kill
    // anywhere in the copy's writes, syncs, renames and removes.
    TKillingFileSystem fs("", std::atoi(kill));
    os::SetFileSystem(&fs);
    cursor.CopyTable("", "Copy", true, false, true);
    os::SetFileSystem(nullptr);
    std::_Exit(3);  // the kill point was not reached
}

// A copy onto an existing table killed at any change of a file (sampled)
// leaves that table whole: the old one or the copy, never one that does not
// open.
TEST_F(TOptimizeTest, ACopyOntoAnExistingTableKilledAnywhereLeavesItWhole) {
    MakeLedger();
    {
        auto source = NewCursor("Ledger");
        source->OpenCursor();
        source->CopyTable("", "Copy", true, false, true);
    }
    // Makes the two possible results tell themselves apart by their number of records: 20 in the
    // old copy, 18 in a new one.
    DeleteSlots({3, 7});  // the ledger now differs from its old copy
    std::map<std::string, std::vector<uint8_t>> oldCopy;
    for (const char* name : {"copy.dat", "copy.idx", "copy.blb"}) oldCopy[name] = testsupport::ReadFileBytes(dir.File(name));
    bool sawOld = false, sawNew = false;
    int n = 1;
    // Tries changes 1, 4, 7 and so on. A child that ends with 3 breaks the loop, so n stays below
    // 400 only if the sampling got past the last change.
    for (; n < 400; n += 3) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TMaintenanceChild.DISABLED_CopyOntoTableUntilKilled",
                                {{"MAINT_FOLDER", dir.Path()}, {"MAINT_KILL", std::to_string(n)}}));
        const int exit = child.Wait(30);
        ASSERT_TRUE(exit == -1 || exit == 3) << child.Output();
        auto copy = NewCursor("Copy");
        // Opening comes first and must succeed, because a copy that cannot be opened is the very
        // result this test rules out.
        ASSERT_EQ(ErrorOf([&] { copy->OpenCursor(); }), 0);
        const int32_t count = copy->TotalRecordCount();
        EXPECT_TRUE(count == kRecords || count == kRecords - 2) << count;
        (count == kRecords ? sawOld : sawNew) = true;
        // The record count alone does not show that the three files belong together; a data file
        // next to an index file from the other table could give itself away by a different number
        // of keys.
        for (uint8_t pos = 0; pos <= copy->IndexCount(); ++pos) {
            copy->SetIndexPos(pos);
            EXPECT_EQ(copy->VerifyIndexTree().Keys, count);
        }
        copy->CloseCursor();
        TLog verify;
        auto checker = NewCursor("Copy");
        checker->SetLogCallback(&verify, LogLine);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        EXPECT_TRUE(checker->RepairTable(options)) << verify.Text();
        if (exit == 3) break;
        // Back to the old copy for the next round.
        for (const auto& [name, bytes] : oldCopy) testsupport::WriteFileBytes(dir.File(name), bytes);
    }
    EXPECT_LT(n, 400);
    // Both results must have come up, which shows that the samples fell before and after the point
    // at which the copy takes the old table's place.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

TEST_F(TOptimizeTest, EmptyKeepsStructureAndTextParameters) {
    MakeLedger();
    auto cursor = NewCursor("Ledger");
    cursor->OpenCursor();
    const std::vector<std::string> words = {"kept"};
    // A set with the space alone, so that it can be told from the default set if emptying the
    // table were to put that back.
    TCharSet space;
    space.Include(' ');
    cursor->SetTextIndexParams(&words, space, GetDefaultTextIndexIncludeChars());
    cursor->EmptyTable();
    EXPECT_EQ(cursor->TotalRecordCount(), 0);
    EXPECT_EQ(cursor->RecordCount(), 0);
    EXPECT_EQ(cursor->IndexCount(), 2);
    cursor->CloseCursor();
    // Closed and opened again, the cursor has to take the parameters from the files and cannot
    // answer from what it had in memory.
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TextStopWords(), words);
    EXPECT_TRUE(cursor->TextSpaceChars() == space);
    cursor->CloseCursor();
    TLog verify;
    EXPECT_TRUE(Check(true, verify)) << verify.Text();
}

TEST_F(TOptimizeTest, EncryptedTableKeepsItsPasswordAndDescription) {
    session->AddPassword("hush");
    auto cursor = NewCursor("Secret");
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.NewEncrypted = true;
    params.NewPassword = "hush";
    params.NewDescription = "kept quiet";
    params.LeaveOpen = true;
    cursor->CreateTable(params, {Field(1, "Word", ftString, 20)}, 0, indexes);
    for (int i = 0; i < 30; ++i) {
        TRecordBuilder r(*cursor);
        r.SetText(1, "secret" + std::to_string(i));
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
    }
    cursor->CloseCursor();
    EXPECT_EQ(cursor->OptimizeTable("", true, false), 30);
    TDataHeader header{};
    std::string password;
    // The cursor is closed here, so header and password are read from the new file. The password
    // comes back through the second argument.
    cursor->GetDataHeader(header, password);
    EXPECT_TRUE(header.Encrypted);
    EXPECT_EQ(password, "hush");
    EXPECT_EQ(header.Description.Get(), "kept quiet");
    // In a plain file "secret1" would be found in the records for 1 and 10 to 19.
    EXPECT_EQ(ReadBytes(dir.File("secret.dat")).find("secret1"), std::string::npos);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TotalRecordCount(), 30);
}

TEST_F(TOptimizeTest, CopyIntoAnotherFolder) {
    MakeLedger(5);
    testsupport::TempDir other;
    auto source = NewCursor("Ledger");
    source->OpenCursor();
    source->CopyTable(other.Path(), "Moved", true, false, true);
    // Copying to another folder leaves the source cursor open, so it is closed explicitly.
    EXPECT_TRUE(source->IsOpen());
    source->CloseCursor();
    TDataDirectory& there = session->OpenDataDirectory("Other", other.Path(), false);
    TDataCursor copy(there);
    copy.SetTableName("Moved");
    copy.SetExclusive(true);
    copy.OpenCursor();
    EXPECT_EQ(copy.TotalRecordCount(), 5);
    EXPECT_EQ(copy.IndexCount(), 2);
    copy.CloseCursor();
}

// ---- full-text parameters ----

TEST_F(TOptimizeTest, TextParametersSpanPagesAndDamageRaises8965) {
    auto cursor = MakeTable("Words", {Field(1, "Text", ftString, 40)}, {}, 1024);
    // A table whose parameters were not set answers with the default words.
    EXPECT_EQ(cursor->TextStopWords(), DefaultTextIndexStopWords());
    std::vector<std::string> words;
    // The words are 15 to 17 characters long and come to 3290 characters together, so they need
    // several pages of 1024 bytes and the chain between them is put to use.
    for (int i = 0; i < 200; ++i) words.push_back("word" + std::to_string(i) + std::string(10, 'x'));
    words.push_back(std::string(3000, 'L'));  // longer than a page's data area
    cursor->SetTextIndexParams(&words, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars());
    cursor->CloseCursor();
    cursor->OpenCursor();
    const auto read = cursor->TextStopWords();
    ASSERT_EQ(read.size(), words.size());
    EXPECT_EQ(read[7], words[7]);
    // A word that does not fit into a page's data area is cut to that size, so the 3000 letters
    // come back shortened while the number of words stays the same.
    EXPECT_EQ(read.back(), std::string(size_t(cursor->IndexPageBufferSize()), 'L'));
    TIndexHeader header{};
    cursor->GetIndexHeader(header);
    const int32_t root = header.DataRootPages[FullTextIndexPos];
    cursor->CloseCursor();
    // The damage below is placed by page number, so the parameters must have a page of their own
    // for the offsets to mean anything.
    ASSERT_GT(root, 0);
    const std::string path = dir.File("words" + instance.Engine().IndexExtension());
    struct TCorruption {
        size_t At;
        std::string Bytes;
    };
    const size_t page = size_t(PagePosition(1024, root));
    // The four-byte numbers are little-endian: 00 10 00 00 is 4096, more than a whole page of
    // 1024. The explicit length 4 is needed because a string made from a literal alone would end
    // at its first zero byte.
    const TCorruption corruptions[] = {
        {page, std::string(1, '\x02')},                          // another page type
        {page + 13, std::string("\xff\xff\xff\xff", 4)},          // a negative count
        {page + 17, std::string("\x00\x10\x00\x00", 4)},          // a length past the data area
        {page + 7, std::string("\x00\x00\x00\x00", 4)},           // a chain ended too soon
    };
    const std::string original = ReadBytes(path);
    for (const TCorruption& c : corruptions) {
        // Each round starts from the undamaged bytes, so one kind of damage cannot hide behind
        // another.
        std::string bytes = original;
        bytes.replace(c.At, c.Bytes.size(), c.Bytes);
        WriteBytes(path, bytes);
        auto reader = NewCursor("Words");
        // Opening still succeeds with the damaged page; the error comes only when the words are
        // read.
        reader->OpenCursor();
        EXPECT_EQ(ErrorOf([&] { reader->TextStopWords(); }), QUARRY_INDEXCORRUPT) << c.At;
    }
}

// ---- headers and space ----

TEST_F(TOptimizeTest, HeadersAndBlobSpace) {
    auto cursor = MakeTable("Space", {Field(1, "Notes", ftBlob, 0, fstMemo)});
    const int32_t room = cursor->BlobBlockBufferSize();
    EXPECT_EQ(cursor->GetBlobSpaceUsed(), 0);
    // Two blocks' worth of text fills exactly two blocks, and one byte more needs a third, so 2 +
    // 3 = 5 blocks are in use afterwards.
    for (const size_t length : {size_t(2 * room), size_t(2 * room + 1)}) {
        TRecordBuilder r(*cursor);
        PutText(*cursor, r.Data(), 1, std::string(length, 'b'));
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        cursor->FreeBlob(1, r.Data(), false, false);
    }
    EXPECT_EQ(cursor->GetBlobSpaceUsed(), int64_t(5) * cursor->BlobBlockSize());
    TDataHeader open{};
    // Starts with some text so that the check below can tell that the call cleared it for a table
    // without a password.
    std::string password = "x";
    cursor->GetDataHeader(open, password);
    EXPECT_EQ(int32_t{open.RecordCount}, 2);
    EXPECT_TRUE(password.empty());
    cursor->CloseCursor();
    TDataHeader closed{};
    cursor->GetDataHeader(closed, password);
    EXPECT_EQ(int32_t{closed.RecordCount}, 2);
    EXPECT_EQ(uint8_t{closed.VersionNum}, CurrentTableVersion);
    TIndexHeader untouched{};
    // An arbitrary mark: on the closed cursor GetIndexHeader leaves the structure as it was, so
    // the 77 is still there.
    untouched.IndexCount = 77;
    cursor->GetIndexHeader(untouched);
    EXPECT_EQ(uint8_t{untouched.IndexCount}, 77);
    // A foreign version byte.
    const std::string path = dir.File("space" + instance.Engine().DataExtension());
    std::string bytes = ReadBytes(path);
    // Byte 8 of the data file is the version number. With a value other than the current one,
    // reading the header of the closed table is refused.
    bytes[8] = 9;
    WriteBytes(path, bytes);
    EXPECT_EQ(ErrorOf([&] { cursor->GetDataHeader(closed, password); }), QUARRY_BADSIGNATURE);
}

}  // namespace
}  // namespace quarry::cursortest
