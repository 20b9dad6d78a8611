// Transactions over two tables killed inside their commit. A writer process
// moves "transfers" through the cursor: each appends one row (with a memo) to
// Outgo and one to Income and sets the writer's counter row in both to the
// transfer's number, all in one transaction. Writers are killed at random
// moments (one and two writers at once), at sampled writes, syncs and
// removes of one commit (SIGKILL through the killing file system), and by a
// power cut at sampled writes and syncs with forced flushes on (the fault file
// system). Afterwards this process opens the tables fresh and checks that
// every commit that returned is there whole, nothing of an unfinished one is,
// every index holds one key per record, the memos read back and a
// verification finds nothing.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/cursor/tests/CursorFixture.h"
#include "engine/cursor/tests/KillingFileSystem.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::cursortest {
namespace {

enum : uint16_t { cfID = 1, cfCheck = 2, cfAmount = 3, cfMemo = 4 };
// A transfer's check number: tag * TagBase + run * RunBase + k, so that the
// runs of one test never meet.
constexpr int32_t TagBase = 1000000;
constexpr int32_t RunBase = 10000;
constexpr int WarmUpTransfers = 2;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string MemoFor(int32_t check) {
    std::string memo = "transfer " + std::to_string(check) + ": ";
    while (memo.size() < size_t(300 + check % 700)) memo += char('a' + memo.size() % 26);
    return memo;
}

std::vector<uint8_t> CheckKey(TDataCursor& cursor, int32_t check) {
    std::vector<uint8_t> r(size_t(cursor.RecordSize())), key(MaxKeyBufferSize, 0);
    cursor.InitRecord(r.data());
    cursor.PutField(cfCheck, r.data(), reinterpret_cast<const uint8_t*>(&check));
    cursor.GetKeyValues(r.data(), key.data());
    return key;
}

void AppendRow(TDataCursor& cursor, int32_t check, double amount, bool memo) {
    TRecordBuilder r(cursor);
    r.Set(cfCheck, check).Set(cfAmount, amount);
    if (memo) {
        const std::string text = MemoFor(check);
        int32_t size = 0;
        cursor.OpenBlob(cfMemo, r.Data(), 2, false, false, size);
        cursor.PutBlob(cfMemo, r.Data(), 0, text.data(), int32_t(text.size()), false);
    }
    cursor.AppendRecord(r.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    if (memo) cursor.FreeBlob(cfMemo, r.Data(), false, false);
}

void SetCounter(TDataCursor& cursor, int32_t tag, double value) {
    std::vector<uint8_t> r(size_t(cursor.RecordSize()));
    if (!cursor.SetToBookmark(CheckKey(cursor, tag).data())) throw std::runtime_error("counter row missing");
    cursor.GetCurrentRecord(r.data());
    cursor.GetCurrentRecord(r.data(), true);
    cursor.PutField(cfAmount, r.data(), reinterpret_cast<const uint8_t*>(&value));
    cursor.ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
}

// The writer's side: transfers until killed, or until the one after the
// warm-up has committed under a kill or power trigger (exit code 3: the
// trigger lay beyond that commit).
TEST(TCommitChild, DISABLED_Transfers) {
    if (Env("CC_FOLDER").empty()) GTEST_SKIP();
    const int killAt = std::atoi(Env("CC_KILL_AT").c_str());
    const int powerAt = std::atoi(Env("CC_POWER_AT").c_str());
    std::unique_ptr<os::TFaultFileSystemScope> fault;
    if (powerAt > 0) fault = std::make_unique<os::TFaultFileSystemScope>();
    std::unique_ptr<TKillingFileSystem> killer;
    {
        TQuarryEngineInstance instance;
        instance.Engine().Initialize("quarry.lck");
        TDataSession* session = instance.Engine().StartDataSession();
        session->SetLockRetries(255);
        session->SetLockWait(2);
        const bool durable = powerAt > 0 || Env("CC_DURABLE") == "1";
        session->SetForceBufferFlush(durable);
        TDataDirectory& folder = session->OpenDataDirectory("Books", Env("CC_FOLDER"), false);
        TDataCursor outgo(folder), income(folder);
        for (TDataCursor* c : {&outgo, &income}) {
            c->SetTableName(c == &outgo ? "Outgo" : "Income");
            c->OpenCursor();
            c->SetIndexName("ByCheck");
        }
        const int32_t tag = std::atoi(Env("CC_TAG").c_str());
        std::ofstream progress(Env("CC_PROGRESS"), std::ios::app);
        const std::vector<std::string> tables = {"Outgo", "Income"};
        const int32_t run = std::atoi(Env("CC_RUN").c_str());
        const bool plain = Env("CC_PLAIN") == "1";
        for (int32_t k = 1; k < RunBase; ++k) {
            const bool triggered = k == WarmUpTransfers + 1 && (killAt > 0 || powerAt > 0);
            if (triggered && killAt > 0) {
                killer = std::make_unique<TKillingFileSystem>("", killAt);
                os::SetFileSystem(killer.get());
            }
            const int32_t check = tag * TagBase + run * RunBase + k;
            if (plain) {
                // One append outside a transaction: a flush under its own journal.
                AppendRow(outgo, check, -double(k), true);
                progress << check << '\n' << std::flush;
                if (triggered) ::_exit(3);
                continue;
            }
            folder.StartTransaction(false, &tables);
            try {
                AppendRow(outgo, check, -double(k), true);
                AppendRow(income, check, double(k), false);
                SetCounter(outgo, tag, double(check % TagBase));
                SetCounter(income, tag, double(check % TagBase));
                if (triggered && powerAt > 0) (*fault)->CutPowerAtNth(powerAt);
                folder.CommitTransaction(durable, true);
            } catch (...) {
                // The machine is off: nothing more reaches the disk.
                if (fault && (*fault)->PowerIsOff()) ::_exit(0);
                throw;
            }
            progress << check << '\n' << std::flush;
            if (triggered) ::_exit(3);
        }
    }
}

class TCommitCrashTest : public TCursorTest {
protected:
    TCommitCrashTest() {
        for (const char* name : {"Outgo", "Income"}) {
            std::array<TIndexDefinition, 32> indexes{};
            for (auto& d : indexes) d = EmptyIndexDefinition();
            indexes[0] = Index("", {cfID}, true);
            indexes[1] = Index("ByCheck", {cfCheck}, true);
            indexes[2] = Index("ByAmount", {cfAmount});
            auto cursor = NewCursor(name);
            TCreateTableParams params;
            params.NewIndexPageSize = 1024;
            params.LeaveOpen = true;
            cursor->CreateTable(params,
                                {Field(cfID, "ID", ftInteger, 0, fstAutoInc), Field(cfCheck, "CheckNo", ftInteger),
                                 Field(cfAmount, "Amount", ftFloat, 0, fstMoney), Field(cfMemo, "Memo", ftBlob, 0, fstMemo)},
                                2, indexes);
            for (int32_t tag : {1, 2}) AppendRow(*cursor, tag, 0, false);
            cursor->CloseCursor();
        }
    }

    std::vector<std::pair<std::string, std::string>> Env(int tag, int killAt = 0, int powerAt = 0, bool durable = false,
                                                         bool plain = false) {
        ++FRun;
        return {{"CC_FOLDER", dir.Path()},
                {"CC_PLAIN", plain ? "1" : "0"},
                {"CC_RUN", std::to_string(FRun)},
                {"CC_TAG", std::to_string(tag)},
                {"CC_PROGRESS", dir.File("progress.txt")},
                {"CC_KILL_AT", std::to_string(killAt)},
                {"CC_POWER_AT", std::to_string(powerAt)},
                {"CC_DURABLE", durable ? "1" : "0"}};
    }

    int FRun = 0;

    std::set<int32_t> Returned() {
        std::set<int32_t> out;
        std::ifstream in(dir.File("progress.txt"));
        for (int32_t v; in >> v;) out.insert(v);
        return out;
    }

    struct TTableState {
        std::set<int32_t> Transfers;
        std::map<int32_t, double> Counters;  // tag -> value
        std::map<int32_t, double> Amounts;   // check -> amount
    };

    // One table read fresh: its rows, one index key per record in every
    // index, and the memos whole.
    TTableState Read(const std::string& name, const std::string& where) {
        TTableState state;
        auto cursor = NewCursor(name, false);
        EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), 0) << where << " " << name;
        if (!cursor->IsOpen()) return state;
        std::vector<uint8_t> r(size_t(cursor->RecordSize()));
        cursor->SetIndexPos(PhysicalIndexPos);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(r.data()) == 0) {
            int32_t check = 0;
            double amount = 0;
            bool blank = false;
            cursor->GetField(cfCheck, r.data(), reinterpret_cast<uint8_t*>(&check), blank);
            cursor->GetField(cfAmount, r.data(), reinterpret_cast<uint8_t*>(&amount), blank);
            if (check < TagBase) {
                state.Counters[check] = amount;
                continue;
            }
            state.Transfers.insert(check);
            state.Amounts[check] = amount;
            if (name != "Outgo") continue;
            int32_t size = 0, got = 0;
            cursor->OpenBlob(cfMemo, r.data(), 1, false, false, size);
            std::string memo(size_t(std::max(size, 0)), '\0');
            cursor->GetBlob(cfMemo, r.data(), 0, memo.data(), size, got, false);
            cursor->FreeBlob(cfMemo, r.data(), false, false);
            EXPECT_EQ(memo, MemoFor(check)) << where << " memo of " << check;
        }
        for (uint8_t pos = 0; pos <= cursor->IndexCount(); ++pos) {
            cursor->SetIndexPos(pos);
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, cursor->TotalRecordCount()) << where << " " << name << " index " << int(pos);
        }
        cursor->CloseCursor();
        return state;
    }

    bool Verified(const std::string& name) {
        auto cursor = NewCursor(name);
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        return cursor->RepairTable(options);
    }

    // Every returned transfer is in both tables, no transfer is in one table
    // only, the counters agree with the transfers, and verify finds nothing.
    void CheckBooks(const std::string& where) {
        const std::set<int32_t> returned = Returned();
        const TTableState out = Read("Outgo", where), in = Read("Income", where);
        EXPECT_EQ(out.Transfers, in.Transfers) << where << ": a transfer is half there";
        for (int32_t check : returned) EXPECT_TRUE(out.Transfers.count(check)) << where << " lost " << check;
        // At most one unreported commit per writer started went through.
        EXPECT_LE(out.Transfers.size(), returned.size() + size_t(FRun)) << where;
        for (int32_t tag : {1, 2}) {
            int32_t last = 0;
            for (int32_t check : out.Transfers)
                if (check / TagBase == tag) last = std::max(last, check % TagBase);
            EXPECT_EQ(out.Counters.at(tag), double(last)) << where << " Outgo counter " << tag;
            EXPECT_EQ(in.Counters.at(tag), double(last)) << where << " Income counter " << tag;
        }
        for (const auto& [check, amount] : out.Amounts) EXPECT_EQ(amount, -in.Amounts.at(check)) << where;
        EXPECT_TRUE(Verified("Outgo")) << where;
        EXPECT_TRUE(Verified("Income")) << where;
    }

    // Runs a writer that is killed (or loses its power) at the nth step of
    // its third commit; false when the commit finished before that step.
    bool TriggeredRun(int killAt, int powerAt, const std::string& where) {
        testsupport::TChildProcess child;
        EXPECT_TRUE(child.Start("TCommitChild.DISABLED_Transfers", Env(1, killAt, powerAt)));
        const int code = child.Wait(60);
        EXPECT_TRUE(code == -1 || code == 0 || code == 3) << where << " exit " << code << "\n" << child.Output();
        CheckBooks(where);
        return code != 3;
    }
};

TEST_F(TCommitCrashTest, WritersKilledAtRandomMomentsLeaveWholeTransfers) {
    std::mt19937 rng(20261217);
    for (int round = 1; round <= 4; ++round) {
        const std::string where = "round " + std::to_string(round);
        const bool two = round % 2 == 0;
        testsupport::TChildProcess a, b;
        ASSERT_TRUE(a.Start("TCommitChild.DISABLED_Transfers", Env(1, 0, 0, round == 3)));
        if (two) { ASSERT_TRUE(b.Start("TCommitChild.DISABLED_Transfers", Env(2))); }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 300));
        a.Kill();
        if (two) b.Kill();
        ASSERT_FALSE(Returned().empty()) << where;
        CheckBooks(where);
    }
}

TEST_F(TCommitCrashTest, AWriterKilledAtAnyWriteSyncOrRemoveOfItsCommitLeavesWholeTransfers) {
    // Every second step, from a random first one, until the commit finishes
    // before the kill.
    std::mt19937 rng(12172026);
    int step = 1 + int(rng() % 2);
    for (; step < 200; step += 2)
        if (!TriggeredRun(step, 0, "kill at step " + std::to_string(step))) break;
    EXPECT_GT(step, 6) << "the commit has fewer steps than a commit record needs";
}

TEST_F(TCommitCrashTest, APowerCutAtAnyWriteOrSyncOfADurableCommitLeavesWholeTransfers) {
    std::mt19937 rng(17122026);
    int step = 1 + int(rng() % 2);
    for (; step < 200; step += 2)
        if (!TriggeredRun(0, step, "power cut at step " + std::to_string(step))) break;
    EXPECT_GT(step, 6);
}

// A session that has the table open when another process dies in the middle
// of its flush: its next read lock rolls the dead writer's bytes back before
// it reads, and its next write inside a transaction before it writes, so that
// nothing is read or built on a half-written table.
TEST_F(TCommitCrashTest, ASessionWithTheTableOpenRollsBackADeadWritersFlushBeforeReadingOrWriting) {
    auto reader = NewCursor("Outgo", false);
    reader->OpenCursor();
    auto writer = NewCursor("Outgo", false);
    writer->OpenCursor();
    writer->SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(reader->RecordSize()));
    bool sawJournal = false;
    int step = 1;
    for (; step < 100; ++step) {
        const std::string where = "kill at step " + std::to_string(step);
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TCommitChild.DISABLED_Transfers", Env(1, step, 0, false, true)));
        const int code = child.Wait(60);
        ASSERT_TRUE(code == -1 || code == 3) << where << "\n" << child.Output();
        const std::set<int32_t> returned = Returned();
        sawJournal |= std::ifstream(dir.File("outgo.dat-journal")).good();
        // The open reader walks what the table holds now, never a half-written state.
        reader->SetIndexPos(1);
        reader->SetToBegin();
        int32_t walked = 0;
        while (reader->GetNextRecord(r.data()) == 0) ++walked;
        EXPECT_EQ(walked, reader->TotalRecordCount()) << where;
        EXPECT_FALSE(std::ifstream(dir.File("outgo.dat-journal")).good()) << where;
        // A write inside a transaction builds on the rolled-back table.
        folder->StartTransaction(false, nullptr);
        AppendRow(*writer, 9 * TagBase + step, 1, true);
        folder->CommitTransaction(false, true);
        std::set<int32_t> present;
        for (uint8_t pos = 0; pos <= reader->IndexCount(); ++pos) {
            reader->SetIndexPos(pos);
            EXPECT_EQ(reader->VerifyIndexTree().Keys, reader->TotalRecordCount()) << where << " index " << int(pos);
        }
        reader->SetIndexPos(PhysicalIndexPos);
        reader->SetToBegin();
        while (reader->GetNextRecord(r.data()) == 0) {
            int32_t check = 0;
            bool blank = false;
            reader->GetField(cfCheck, r.data(), reinterpret_cast<uint8_t*>(&check), blank);
            present.insert(check);
        }
        for (int32_t check : returned) EXPECT_TRUE(present.count(check)) << where << " lost " << check;
        EXPECT_TRUE(present.count(9 * TagBase + step)) << where;
        if (code == 3) break;
    }
    EXPECT_TRUE(sawJournal) << "no kill fell inside a flush";
    reader->CloseCursor();
    writer->CloseCursor();
    EXPECT_TRUE(Verified("Outgo"));
}

// The side of a process that finds a dead writer's commit record or flush
// journal: it opens both tables (each open rolls back what the dead writer
// left) and walks them, killed at the nth write, sync or remove from its
// start (exit code 3: it finished first).
TEST(TCommitChild, DISABLED_Recover) {
    if (Env("CC_FOLDER").empty()) GTEST_SKIP();
    TKillingFileSystem killer("", std::atoi(Env("CC_KILL_AT").c_str()));
    os::SetFileSystem(&killer);
    {
        TQuarryEngineInstance instance;
        instance.Engine().Initialize("quarry.lck");
        TDataSession* session = instance.Engine().StartDataSession();
        session->SetLockRetries(255);
        session->SetLockWait(2);
        TDataDirectory& folder = session->OpenDataDirectory("Books", Env("CC_FOLDER"), false);
        for (const char* name : {"Outgo", "Income"}) {
            TDataCursor cursor(folder);
            cursor.SetTableName(name);
            cursor.OpenCursor();
            std::vector<uint8_t> r(size_t(cursor.RecordSize()));
            cursor.SetToBegin();
            while (cursor.GetNextRecord(r.data()) == 0) {
            }
            cursor.CloseCursor();
        }
    }
    ::_exit(3);
}

// The exclusive writer's side: small caches, appends (with memos) until
// killed, between flushes only when the caches are full.
TEST(TCommitChild, DISABLED_ExclusiveAppends) {
    if (Env("CC_FOLDER").empty()) GTEST_SKIP();
    TQuarryEngineInstance instance;
    instance.Engine().SetMaxDataBufferSize(8192);
    instance.Engine().SetMaxIndexBufferSize(8192);
    instance.Engine().SetMaxBlobBufferSize(8192);
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    TDataDirectory& folder = session->OpenDataDirectory("Books", Env("CC_FOLDER"), false);
    TDataCursor outgo(folder);
    outgo.SetTableName("Outgo");
    outgo.SetExclusive(true);
    outgo.OpenCursor();
    const int32_t run = std::atoi(Env("CC_RUN").c_str());
    for (int32_t k = 1; k < RunBase; ++k) AppendRow(outgo, 3 * TagBase + run * RunBase + k, -double(k), true);
}

// A process with the table open exclusively, killed while its caches write
// buffers out between the flushes of a long run of appends, leaves a table
// that opens, whose indexes agree with its records, whose memos read whole
// and that verifies.
TEST_F(TCommitCrashTest, AnExclusiveWriterKilledBetweenFlushesLeavesATableThatOpensWhole) {
    std::mt19937 rng(20261218);
    for (int round = 1; round <= 5; ++round) {
        const std::string where = "round " + std::to_string(round);
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TCommitChild.DISABLED_ExclusiveAppends", Env(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 350));
        child.Kill();
        const TTableState state = Read("Outgo", where);
        EXPECT_TRUE(Verified("Outgo")) << where;
        (void)state;
    }
}

// A process that rolls back a dead writer's commit record (a transaction
// over both tables) or flush journal (one append), killed at any write, sync
// or remove of that recovery: the next process still recovers whole. Each
// kill starts from the same files the dead writer left.
TEST_F(TCommitCrashTest, AProcessKilledWhileItRecoversADeadWriterLeavesWholeTransfersForTheNext) {
    namespace fs = std::filesystem;
    auto snapshot = [&]() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    auto restore = [&](const std::map<std::string, std::string>& files) {
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.is_regular_file() && !files.count(entry.path().filename().string())) fs::remove(entry.path());
        for (const auto& [name, bytes] : files) {
            std::ofstream out(dir.File(name), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
    };
    auto leftBehind = [&](const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files)
            if (name.size() > 7 && (name.ends_with("-commit") || name.ends_with("-journal"))) return true;
        return false;
    };
    int recoveries = 0;
    for (const bool plain : {false, true}) {
        int found = 0;
        for (int writerStep = 3; writerStep < 200 && found < 3; writerStep += 5) {
            const std::string where = std::string(plain ? "journal" : "commit record") + ", writer killed at step " +
                                      std::to_string(writerStep);
            testsupport::TChildProcess writer;
            ASSERT_TRUE(writer.Start("TCommitChild.DISABLED_Transfers", Env(1, writerStep, 0, true, plain)));
            const int code = writer.Wait(60);
            ASSERT_TRUE(code == -1 || code == 3) << where << "\n" << writer.Output();
            if (code == 3) break;
            // One append outside a transaction touches Outgo alone.
            auto check = [&](const std::string& at) {
                if (!plain) return CheckBooks(at);
                const TTableState out = Read("Outgo", at);
                for (int32_t returned : Returned()) EXPECT_TRUE(out.Transfers.count(returned)) << at << " lost " << returned;
                EXPECT_TRUE(Verified("Outgo")) << at;
            };
            const std::map<std::string, std::string> left = snapshot();
            if (!leftBehind(left)) {
                check(where);
                continue;
            }
            ++found;
            for (int step = 1; step < 120; step += 2) {
                const std::string at = where + ", recovery killed at step " + std::to_string(step);
                restore(left);
                testsupport::TChildProcess recoverer;
                ASSERT_TRUE(recoverer.Start("TCommitChild.DISABLED_Recover",
                                            {{"CC_FOLDER", dir.Path()}, {"CC_KILL_AT", std::to_string(step)}}));
                const int recovered = recoverer.Wait(60);
                ASSERT_TRUE(recovered == -1 || recovered == 3) << at << "\n" << recoverer.Output();
                check(at);
                ++recoveries;
                if (recovered == 3) break;
            }
        }
        EXPECT_GT(found, 0) << (plain ? "no kill left a flush journal" : "no kill left a commit record");
    }
    EXPECT_GT(recoveries, 6);
}

}  // namespace
}  // namespace quarry::cursortest
