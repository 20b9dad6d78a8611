// Record writes from several processes: two processes appending to one table
// and updating one shared record lose nothing; a process killed at random
// points of a stream of appends leaves a table that opens and holds every
// record whose append had returned.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/cursor/tests/CursorFixture.h"
#include "platform/os/FileSystem.h"

namespace quarry::cursortest {
namespace {

constexpr int32_t CounterCheck = 1;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A session of its own on the shared folder, patient with locks.
struct TChildEngine {
    TChildEngine() {
        instance.Engine().Initialize("quarry.lck");
        session = instance.Engine().StartDataSession();
        session->SetLockRetries(255);
        session->SetLockWait(2);
        folder = &session->OpenDataDirectory("Ledger", Env("REC_CHILD_FOLDER"), false);
    }
    TQuarryEngineInstance instance;
    TDataSession* session = nullptr;
    TDataDirectory* folder = nullptr;
};

std::vector<uint8_t> CheckKey(TDataCursor& cursor, int32_t checkNo) {
    std::vector<uint8_t> r(size_t(cursor.RecordSize())), key(MaxKeyBufferSize, 0);
    cursor.InitRecord(r.data());
    cursor.PutField(rfCheckNo, r.data(), reinterpret_cast<const uint8_t*>(&checkNo));
    cursor.GetKeyValues(r.data(), key.data());
    return key;
}

// Adds one to the counter record's amount under the record lock, reading
// again when another process changed it first.
void BumpCounter(TDataCursor& cursor) {
    std::vector<uint8_t> r(size_t(cursor.RecordSize()));
    const std::vector<uint8_t> key = CheckKey(cursor, CounterCheck);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!cursor.SetToBookmark(key.data())) throw std::runtime_error("counter record missing");
        cursor.GetCurrentRecord(r.data());
        try {
            cursor.GetCurrentRecord(r.data(), true);
        } catch (const EQuarryEngineError& e) {
            if (e.ErrorCode != QUARRY_KEYORRECDELETED && e.ErrorCode != QUARRY_RECLOCKFAILED) throw;
            continue;
        }
        double amount = 0;
        bool blank = false;
        cursor.GetField(rfAmount, r.data(), reinterpret_cast<uint8_t*>(&amount), blank);
        amount += 1;
        cursor.PutField(rfAmount, r.data(), reinterpret_cast<const uint8_t*>(&amount));
        cursor.ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
        return;
    }
    throw std::runtime_error("counter never locked");
}

TEST(TRecordChild, DISABLED_AppendAndBump) {
    if (Env("REC_CHILD_FOLDER").empty()) GTEST_SKIP();
    TChildEngine engine;
    TDataCursor cursor(*engine.folder);
    cursor.SetTableName("Shared");
    cursor.OpenCursor();
    cursor.SetIndexName("ByCheck");
    const int32_t tag = std::atoi(Env("REC_CHILD_TAG").c_str());
    const int32_t rows = std::atoi(Env("REC_CHILD_ROWS").c_str());
    std::vector<uint8_t> r(size_t(cursor.RecordSize()));
    for (int32_t i = 0; i < rows; ++i) {
        TRegisterRow row = MakeRegisterRow(uint32_t(i));
        row.CheckNo = tag * 1000000 + i;
        FillRegisterRecord(cursor, r.data(), row);
        cursor.AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
        if (i % 5 == 0) BumpCounter(cursor);
    }
    cursor.CloseCursor();
}

// Appends until killed; after each append returns its check number goes to
// the progress file.
TEST(TRecordChild, DISABLED_AppendUntilKilled) {
    if (Env("REC_CHILD_FOLDER").empty()) GTEST_SKIP();
    TChildEngine engine;
    engine.session->SetForceBufferFlush(Env("REC_CHILD_DURABLE") == "1");
    TDataCursor cursor(*engine.folder);
    cursor.SetTableName("Shared");
    cursor.OpenCursor();
    const int32_t tag = std::atoi(Env("REC_CHILD_TAG").c_str());
    std::ofstream progress(Env("REC_CHILD_PROGRESS"), std::ios::app);
    std::vector<uint8_t> r(size_t(cursor.RecordSize()));
    for (int32_t i = 0; i < 1000000; ++i) {
        TRegisterRow row = MakeRegisterRow(uint32_t(i));
        row.CheckNo = tag * 1000000 + i;
        FillRegisterRecord(cursor, r.data(), row);
        cursor.AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
        progress << row.CheckNo << '\n' << std::flush;
    }
}

// Changes the records around check 100 of the walk table: check 110 gets the
// amount 999, check 120 goes, check 125 comes.
TEST(TRecordChild, DISABLED_ChangeAroundTheWalk) {
    if (Env("REC_CHILD_FOLDER").empty()) GTEST_SKIP();
    TChildEngine engine;
    TDataCursor cursor(*engine.folder);
    cursor.SetTableName("Shared");
    cursor.OpenCursor();
    cursor.SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(cursor.RecordSize()));
    if (!cursor.SetToBookmark(CheckKey(cursor, 110).data())) throw std::runtime_error("check 110 missing");
    cursor.GetCurrentRecord(r.data());
    cursor.GetCurrentRecord(r.data(), true);
    const double amount = 999;
    cursor.PutField(rfAmount, r.data(), reinterpret_cast<const uint8_t*>(&amount));
    cursor.ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
    if (!cursor.SetToBookmark(CheckKey(cursor, 120).data())) throw std::runtime_error("check 120 missing");
    cursor.GetCurrentRecord(r.data());
    cursor.DeleteRecord(r.data(), true);
    TRegisterRow row = MakeRegisterRow(125);
    row.CheckNo = 125;
    FillRegisterRecord(cursor, r.data(), row);
    cursor.AppendRecord(r.data(), {.SetRecordHash = true});
    cursor.CloseCursor();
}

class TProcessTest : public TCursorTest {
protected:
    void MakeShared() {
        auto maker = MakeTable("Shared", RegisterFields(), {Index("ByCheck", {rfCheckNo}, true), Index("ByPayee", {rfPayee})},
                               4096, RegisterPrimary());
        std::vector<uint8_t> r(size_t(maker->RecordSize()));
        TRegisterRow counter = MakeRegisterRow(0);
        counter.CheckNo = CounterCheck;
        counter.Amount = 0;
        FillRegisterRecord(*maker, r.data(), counter);
        maker->AppendRecord(r.data(), {.SetRecordHash = true});
    }

    // Check numbers of every record, read in physical order and, separately,
    // found through the check number index.
    std::set<int32_t> Checks(TDataCursor& cursor) {
        std::set<int32_t> out;
        std::vector<uint8_t> r(size_t(cursor.RecordSize()));
        cursor.SetIndexPos(PhysicalIndexPos);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(r.data()) == 0) out.insert(ReadRegisterRecord(cursor, r.data()).CheckNo);
        return out;
    }
};

// A walk one record a call over a table whose pages and records all sit in the
// cache still sees, at its very next step, what another process changed in
// between: a new amount, a record gone, a record added, forward and back.
TEST_F(TProcessTest, AWalkSeesAnotherProcessChangeAtItsNextStep) {
    MakeShared();
    auto cursor = NewCursor("Shared", false);
    cursor->OpenCursor();
    cursor->SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    for (int32_t check = 10; check <= 400; check += 10) {
        TRegisterRow row = MakeRegisterRow(uint32_t(check));
        row.CheckNo = check;
        FillRegisterRecord(*cursor, r.data(), row);
        cursor->AppendRecord(r.data(), {.SetRecordHash = true});
    }
    auto walk = [&](int steps, bool forward) {
        std::vector<std::pair<int32_t, double>> seen;
        for (int i = 0; i < steps; ++i) {
            if ((forward ? cursor->GetNextRecord(r.data()) : cursor->GetPriorRecord(r.data())) != 0) break;
            const TRegisterRow row = ReadRegisterRecord(*cursor, r.data());
            seen.emplace_back(row.CheckNo, row.Amount);
        }
        return seen;
    };
    // Every page and record is read once, so the steps below find them cached.
    cursor->SetToBegin();
    ASSERT_EQ(walk(100, true).size(), 41u);
    ASSERT_TRUE(cursor->SetToBookmark(CheckKey(*cursor, 100).data()));
    ASSERT_EQ(cursor->GetCurrentRecord(r.data()), 0);
    ASSERT_EQ(walk(1, true).front().first, 110);
    ASSERT_EQ(walk(1, false).front().first, 100);

    testsupport::TChildProcess child;
    ASSERT_TRUE(child.Start("TRecordChild.DISABLED_ChangeAroundTheWalk", {{"REC_CHILD_FOLDER", dir.Path()}}));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();

    const auto forward = walk(3, true);
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[0], std::make_pair(110, 999.0));
    EXPECT_EQ(forward[1].first, 125);
    EXPECT_EQ(forward[2].first, 130);
    const auto back = walk(3, false);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].first, 125);
    EXPECT_EQ(back[1], std::make_pair(110, 999.0));
    EXPECT_EQ(back[2].first, 100);
}

// Another program cuts the data file to nothing while a walk holds its pages
// in the cache (and reads the update stamp without a system call): the next
// step ends with an engine error or no record, never with the process.
TEST_F(TProcessTest, AWalkOverADataFileCutUnderItFailsWithoutEndingTheProcess) {
    MakeShared();
    auto cursor = NewCursor("Shared", false);
    cursor->OpenCursor();
    cursor->SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    for (int32_t check = 10; check <= 100; check += 10) {
        TRegisterRow row = MakeRegisterRow(uint32_t(check));
        row.CheckNo = check;
        FillRegisterRecord(*cursor, r.data(), row);
        cursor->AppendRecord(r.data(), {.SetRecordHash = true});
    }
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);

    os::TOpenMode mode;
    mode.Access = os::TAccess::ReadWrite;
    std::unique_ptr<os::TOSFile> other;
    for (const char* name : {"/Shared.dat", "/shared.dat", "/SHARED.DAT"})
        if (!other) other = os::FileSystem().OpenFile(dir.Path() + name, mode);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->Truncate(0));
    for (int i = 0; i < 3; ++i) {
        int32_t result = -1;
        const uint16_t error = ErrorOf([&] { result = cursor->GetNextRecord(r.data()); });
        EXPECT_TRUE(error != 0 || result != 0) << "step " << i << " read a record of an empty file";
    }
}

// A read of the current record after a seek gives what the table holds at
// the read: a change another process or another cursor made since the seek is
// seen, and without one the record the seek found.
TEST_F(TProcessTest, AReadOfTheCurrentRecordSeesChangesMadeSinceTheSeek) {
    MakeShared();
    auto cursor = NewCursor("Shared", false);
    cursor->OpenCursor();
    cursor->SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    for (int32_t check = 100; check <= 130; check += 10) {
        TRegisterRow row = MakeRegisterRow(uint32_t(check));
        row.CheckNo = check;
        FillRegisterRecord(*cursor, r.data(), row);
        cursor->AppendRecord(r.data(), {.SetRecordHash = true});
    }
    auto amountNow = [&] {
        EXPECT_EQ(cursor->GetCurrentRecord(r.data()), 0);
        return ReadRegisterRecord(*cursor, r.data()).Amount;
    };
    ASSERT_TRUE(cursor->SetToBookmark(CheckKey(*cursor, 110).data()));
    const double before = amountNow();
    EXPECT_EQ(amountNow(), before);
    ASSERT_NE(before, 999.0);

    testsupport::TChildProcess child;
    ASSERT_TRUE(child.Start("TRecordChild.DISABLED_ChangeAroundTheWalk", {{"REC_CHILD_FOLDER", dir.Path()}}));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    EXPECT_EQ(amountNow(), 999.0);

    // Another cursor of this process, on the same table object.
    auto other = NewCursor("Shared", false);
    other->OpenCursor();
    other->SetIndexName("ByCheck");
    std::vector<uint8_t> o(size_t(other->RecordSize()));
    ASSERT_TRUE(other->SetToBookmark(CheckKey(*other, 110).data()));
    ASSERT_EQ(other->GetCurrentRecord(o.data()), 0);
    ASSERT_EQ(other->GetCurrentRecord(o.data(), true), 0);
    const double amount = 4321;
    other->PutField(rfAmount, o.data(), reinterpret_cast<const uint8_t*>(&amount));
    other->ModifyRecord(o.data(), {.UnlockIt = true, .RefreshFilter = true});
    EXPECT_EQ(amountNow(), 4321.0);
    EXPECT_EQ(amountNow(), 4321.0);
}

TEST_F(TProcessTest, TwoProcessesAppendAndUpdateWithoutLosingARecord) {
    MakeShared();
    constexpr int32_t Rows = 300;
    testsupport::TChildProcess a, b;
    auto env = [&](int tag) {
        return std::vector<std::pair<std::string, std::string>>{
            {"REC_CHILD_FOLDER", dir.Path()}, {"REC_CHILD_TAG", std::to_string(tag)}, {"REC_CHILD_ROWS", std::to_string(Rows)}};
    };
    ASSERT_TRUE(a.Start("TRecordChild.DISABLED_AppendAndBump", env(1)));
    ASSERT_TRUE(b.Start("TRecordChild.DISABLED_AppendAndBump", env(2)));
    EXPECT_EQ(a.Wait(120), 0) << a.Output();
    EXPECT_EQ(b.Wait(120), 0) << b.Output();
    auto cursor = NewCursor("Shared", false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TotalRecordCount(), 1 + 2 * Rows);
    const std::set<int32_t> checks = Checks(*cursor);
    EXPECT_EQ(checks.size(), size_t(1 + 2 * Rows));
    for (int tag : {1, 2})
        for (int32_t i = 0; i < Rows; ++i) EXPECT_TRUE(checks.count(tag * 1000000 + i)) << tag << " " << i;
    for (uint8_t pos = 0; pos <= 2; ++pos) {
        cursor->SetIndexPos(pos);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 1 + 2 * Rows);
    }
    // Every update of the shared record counted once.
    cursor->SetIndexName("ByCheck");
    const std::vector<uint8_t> key = CheckKey(*cursor, CounterCheck);
    ASSERT_TRUE(cursor->SetToBookmark(key.data()));
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    cursor->GetCurrentRecord(r.data());
    EXPECT_EQ(ReadRegisterRecord(*cursor, r.data()).Amount, 2.0 * ((Rows + 4) / 5));
}

TEST_F(TProcessTest, AProcessKilledMidStreamLosesNoReturnedAppend) {
    MakeShared();
    const std::string progress = dir.File("progress.txt");
    std::mt19937 rng(20261217);
    for (int round = 1; round <= 4; ++round) {
        testsupport::TChildProcess child;
        ASSERT_TRUE(child.Start("TRecordChild.DISABLED_AppendUntilKilled",
                                {{"REC_CHILD_FOLDER", dir.Path()},
                                 {"REC_CHILD_TAG", std::to_string(round)},
                                 {"REC_CHILD_PROGRESS", progress},
                                 {"REC_CHILD_DURABLE", round % 2 == 0 ? "1" : "0"}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 400));
        child.Kill();
        std::set<int32_t> returned;
        std::ifstream in(progress);
        for (int32_t v; in >> v;) returned.insert(v);
        ASSERT_FALSE(returned.empty()) << "round " << round;
        auto cursor = NewCursor("Shared", false);
        ASSERT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), 0) << "round " << round;
        const std::set<int32_t> checks = Checks(*cursor);
        for (int32_t v : returned) ASSERT_TRUE(checks.count(v)) << "round " << round << " lost " << v;
        // Each of them is found through the index as well.
        cursor->SetIndexName("ByCheck");
        for (int32_t v : returned) ASSERT_TRUE(cursor->SetToBookmark(CheckKey(*cursor, v).data())) << v;
        EXPECT_GE(cursor->TotalRecordCount(), int32_t(returned.size()) + 1);
        // At most one append per kill finished without reaching the progress file.
        EXPECT_LE(cursor->TotalRecordCount(), int32_t(returned.size()) + 1 + round);
        for (uint8_t pos = 0; pos <= 2; ++pos) {
            cursor->SetIndexPos(pos);
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, cursor->TotalRecordCount()) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest
