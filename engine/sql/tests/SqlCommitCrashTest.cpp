// Transactions over two tables written through SQL and killed inside their
// commit. A writer process moves transfers: START TRANSACTION WITH outgo,
// income; an INSERT into each; an UPDATE of the writer's counter row in each;
// COMMIT. Writers are killed at random moments (one and two at once) and at
// sampled writes, syncs and removes of one commit, and lose their power at
// sampled writes and syncs of a commit with forced flushes on (the fault file
// system: what was not synced is gone). Afterwards this process
// checks through SQL and through the cursor that every commit that returned
// is there whole, nothing of an unfinished one is, every index holds one key
// per record and a verification finds nothing.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/tests/KillingFileSystem.h"
#include "engine/sql/tests/SqlResultRows.h"
#include "engine/sql/tests/SqlStatementFixture.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::sqltest {
namespace {

using Strings = std::vector<std::string>;

// A check number is tag * TagBase + run * RunBase + k: writer 1, run 2, transfer 3 gives 1020003.
// The amount is the part below TagBase, here 20003.
constexpr int32_t TagBase = 1000000;
constexpr int32_t RunBase = 10000;
// These transfers commit in full first, so the commit under test is the third.
constexpr int WarmUpTransfers = 2;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class TSqlCommitCrashTest : public TSqlStatementTest {
protected:
    // Rows 1 and 2 of each table are the writers' counters. Transfers have numbers far above 100,
    // which is how the checks tell the two apart.
    TSqlCommitCrashTest() {
        Run("CREATE TABLE outgo (checkno INTEGER, amount INTEGER, memo MEMO, PRIMARY KEY (checkno))");
        Run("CREATE INDEX ByAmount ON outgo (amount)");
        Run("CREATE TABLE income (checkno INTEGER, amount INTEGER, PRIMARY KEY (checkno))");
        for (const char* table : {"outgo", "income"})
            for (int tag : {1, 2})
                Run("INSERT INTO " + std::string(table) + " (checkno, amount) VALUES (" + std::to_string(tag) + ", 0)");
    }

    std::vector<std::pair<std::string, std::string>> ChildEnv(int tag, int killAt = 0, int powerAt = 0) {
        // Every writer started gets a new run number, so no later writer repeats a check number
        // and hits the primary key. CheckBooks also uses the count as its bound.
        ++FRun;
        return {{"SC_FOLDER", dir.Path()},          {"SC_TAG", std::to_string(tag)},
                {"SC_RUN", std::to_string(FRun)},   {"SC_PROGRESS", dir.File("progress.txt")},
                {"SC_KILL_AT", std::to_string(killAt)}, {"SC_POWER_AT", std::to_string(powerAt)}};
    }

    std::set<std::string> Returned() {
        std::set<std::string> out;
        // If no writer has reported yet the file does not exist, and the set is simply empty.
        std::ifstream in(dir.File("progress.txt"));
        for (std::string v; in >> v;) out.insert(v);
        return out;
    }

    std::set<std::string> Column(const std::string& text) {
        auto rows = Rows(text);
        return std::set<std::string>(rows.begin(), rows.end());
    }

    Strings Rows(const std::string& text) {
        // The handle has to live until the rows are read, because the result cursor belongs to it.
        auto handle = Prepare(text);
        TDataCursor* result = nullptr;
        std::string plan;
        handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        return CursorRows(*result);
    }

    bool IndexesAgreeAndVerify(const std::string& name) {
        TDataCursor cursor(*folder);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        bool agree = true;
        for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
            cursor.SetIndexPos(pos);
            // Every index is walked even after a mismatch. One key too many or too few against the
            // record count shows an index and its table out of step.
            agree &= cursor.VerifyIndexTree().Keys == cursor.TotalRecordCount();
        }
        // Closed first, because the verification below works on the table by itself and this
        // cursor holds it exclusively.
        cursor.CloseCursor();
        TDataCursor::TRepairOptions options;
        options.VerifyOnly = true;
        return agree && cursor.RepairTable(options);
    }

    // Compares the two tables with each other and with the reported commits. It runs after every
    // kill on the same growing tables, so damage left by an earlier round would show as well.
    void CheckBooks(const std::string& where) {
        const std::set<std::string> returned = Returned();
        const std::set<std::string> out = Column("SELECT checkno FROM outgo WHERE checkno > 100");
        const std::set<std::string> in = Column("SELECT checkno FROM income WHERE checkno > 100");
        EXPECT_EQ(out, in) << where << ": a transfer is half there";
        for (const std::string& check : returned) EXPECT_TRUE(out.count(check)) << where << " lost " << check;
        // A writer can die after its commit took effect but before it reported it, at most once
        // for each writer. With 3 reported and 2 writers started, up to 5 transfers may be there.
        EXPECT_LE(out.size(), returned.size() + size_t(FRun)) << where;
        // The counters moved with the transfers.
        EXPECT_EQ(Rows("SELECT checkno, amount FROM outgo WHERE checkno < 100 ORDER BY checkno"),
                  Rows("SELECT checkno, amount FROM income WHERE checkno < 100 ORDER BY checkno"))
            << where;
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM outgo WHERE checkno > 100 AND memo IS NULL"), Strings{"0"}) << where;
        EXPECT_TRUE(IndexesAgreeAndVerify("outgo")) << where;
        EXPECT_TRUE(IndexesAgreeAndVerify("income")) << where;
    }

    int FRun = 0;
};

TEST(TSqlCommitChild, DISABLED_Transfers) {
    // Without the folder variable this was not started by one of the tests below, and there is
    // nothing to work on.
    if (Env("SC_FOLDER").empty()) GTEST_SKIP();
    const int killAt = std::atoi(Env("SC_KILL_AT").c_str());
    const int powerAt = std::atoi(Env("SC_POWER_AT").c_str());
    std::unique_ptr<cursortest::TKillingFileSystem> killer;
    std::unique_ptr<os::TFaultFileSystemScope> fault;
    // In place before the engine opens its first file, so that it knows of every write that was
    // not synced.
    if (powerAt > 0) fault = std::make_unique<os::TFaultFileSystemScope>();
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetLockRetries(255);
    session->SetLockWait(2);
    // Only forced flushes make a returned commit outlast a power cut; a killed process loses
    // nothing it has already handed to the system.
    session->SetForceBufferFlush(powerAt > 0);
    TDataDirectory& folder = session->OpenDataDirectory("Books", Env("SC_FOLDER"), false);
    auto run = [&](const std::string& text) {
        TSqlQueryStatement handle(folder);
        handle.SetMaxNumOfRows(-1);
        handle.PrepareStatement(text, 1, 1);
        TDataCursor* result = nullptr;
        std::string plan;
        handle.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    };
    const int32_t tag = std::atoi(Env("SC_TAG").c_str());
    const int32_t runNumber = std::atoi(Env("SC_RUN").c_str());
    std::ofstream progress(Env("SC_PROGRESS"), std::ios::app);
    for (int32_t k = 1; k < RunBase; ++k) {
        const int32_t check = tag * TagBase + runNumber * RunBase + k;
        const std::string c = std::to_string(check), v = std::to_string(check % TagBase);
        run("START TRANSACTION WITH outgo, income");
        // The memo text grows with k, from 201 characters upwards, so the transfers differ in how
        // much BLOB data they write.
        run("INSERT INTO outgo (checkno, amount, memo) VALUES (" + c + ", -" + v + ", 'transfer " + c + " " +
            std::string(size_t(200 + k % 300), 'm') + "')");
        run("INSERT INTO income (checkno, amount) VALUES (" + c + ", " + v + ")");
        run("UPDATE outgo SET amount = " + v + " WHERE checkno = " + std::to_string(tag));
        run("UPDATE income SET amount = " + v + " WHERE checkno = " + std::to_string(tag));
        const bool triggered = k == WarmUpTransfers + 1 && (killAt > 0 || powerAt > 0);
        if (triggered && killAt > 0) {
            // Installed just before the COMMIT, so its steps are counted from there and not from
            // the statements before it.
            killer = std::make_unique<cursortest::TKillingFileSystem>("", killAt);
            os::SetFileSystem(killer.get());
        }
        if (triggered && powerAt > 0) (*fault)->CutPowerAtNth(powerAt);
        try {
            run("COMMIT");
        } catch (...) {
            // The machine is off: nothing more reaches the disk.
            if (fault && (*fault)->PowerIsOff()) ::_exit(0);
            // With the power still on, a failed COMMIT is a real error; the exception fails this
            // process and its exit code fails the parent's check.
            throw;
        }
        // Written only after COMMIT has returned, and flushed so that a kill cannot take it back.
        // It goes through the standard stream, not the fault file system, so a power cut leaves it
        // alone.
        progress << c << '\n' << std::flush;
        // Exit code 3 tells the parent that the commit came through with its chosen step not
        // stopping it, so higher steps need no trial.
        if (triggered) ::_exit(3);
    }
}

TEST_F(TSqlCommitCrashTest, SqlWritersKilledAtRandomMomentsLeaveWholeTransfers) {
    std::mt19937 rng(1712);
    for (int round = 1; round <= 4; ++round) {
        const std::string where = "round " + std::to_string(round);
        // Rounds 2 and 4 run two writers at once, which compete for the same tables.
        const bool two = round % 2 == 0;
        testsupport::TChildProcess a, b;
        ASSERT_TRUE(a.Start("TSqlCommitChild.DISABLED_Transfers", ChildEnv(1)));
        if (two) {
            ASSERT_TRUE(b.Start("TSqlCommitChild.DISABLED_Transfers", ChildEnv(2)));
        }
        // Waits 250 to 549 milliseconds. The generator's seed is fixed, but where the kill lands
        // still depends on the machine's speed.
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + rng() % 300));
        a.Kill();
        if (two) b.Kill();
        CheckBooks(where);
    }
    // Without a single reported commit, the checks for lost transfers would have passed on
    // nothing.
    EXPECT_FALSE(Returned().empty());
}

TEST_F(TSqlCommitCrashTest, ASqlWriterKilledAtAnyWriteSyncOrRemoveOfItsCommitLeavesWholeTransfers) {
    std::mt19937 rng(2612);
    // Starts at 1, 2 or 3 and tries every third step: from 2 it goes 2, 5, 8 and so on.
    int step = 1 + int(rng() % 3);
    for (; step < 300; step += 3) {
        const std::string where = "kill at step " + std::to_string(step);
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TSqlCommitChild.DISABLED_Transfers", ChildEnv(1, step)));
        const int code = child.Wait(60);
        // A killed child gives -1, a completed commit gives 3; anything else is a failure in the
        // writer itself.
        ASSERT_TRUE(code == -1 || code == 3) << where << "\n" << child.Output();
        CheckBooks(where);
        if (code == 3) break;
    }
    // Shows that at least two kills took place before a commit completed; the upper bound shows
    // that the loop ended by its break.
    EXPECT_GT(step, 6);
    EXPECT_LT(step, 300);
}

TEST_F(TSqlCommitCrashTest, APowerCutAtAnyWriteOrSyncOfADurableSqlCommitLeavesWholeTransfers) {
    std::mt19937 rng(1812);
    int step = 1 + int(rng() % 3);
    for (; step < 300; step += 3) {
        const std::string where = "power cut at step " + std::to_string(step);
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TSqlCommitChild.DISABLED_Transfers", ChildEnv(1, 0, step)));
        const int code = child.Wait(60);
        // Here 0 is the expected end of a cut commit: the child sees that the power is off and
        // exits by itself.
        ASSERT_TRUE(code == 0 || code == 3) << where << "\n" << child.Output();
        CheckBooks(where);
        if (code == 3) break;
    }
    EXPECT_GT(step, 6);
    EXPECT_LT(step, 300);
}

}  // namespace
}  // namespace quarry::sqltest
