// What an open finds beside a table that a dead writer left: a damaged
// journal is kept aside and named in the log, an empty one (its writer died
// before filling it) and a stale commit mark go without a word; the table
// opens as it was each time.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/database/CommitRecord.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tests/DatabaseFixture.h"

namespace quarry {
namespace {

using dbtest::AppendValue;
using dbtest::ReadValue;

struct TLogLines {
    std::vector<std::string> Lines;
    static bool OnLog(void* data, const std::string& line) {
        static_cast<TLogLines*>(data)->Lines.push_back(line);
        return true;
    }
};

class TableRecoveryTest : public dbtest::TDatabaseTest {
protected:
    void SetUp() override {
        MakeTable("ledger");
        TDataDirectory& folder = OpenFolder();
        TDataTable& table = folder.OpenDataTable("ledger", "ledger", {});
        for (int32_t v : {11, 22, 33}) AppendValue(table, v);
        folder.CloseDataTable(table, {});
        session->CloseDataDirectory(folder);
        before = testsupport::ReadFileBytes(dir.File("ledger.dat"));
    }

    // Opens the table with the log attached and reads its three values.
    void OpenAndCheck(TLogLines& log) {
        TDataDirectory& folder = OpenFolder();
        folder.SetLogCallback(&log, &TLogLines::OnLog);
        TDataTable& table = folder.OpenDataTable("ledger", "ledger", {});
        EXPECT_EQ(table.RecordCount(), 3);
        EXPECT_EQ(ReadValue(table, 3), 33);
        folder.CloseDataTable(table, {});
        session->CloseDataDirectory(folder);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat")), before);
    }

    bool Exists(const std::string& name) { return std::filesystem::exists(dir.File(name)); }

    std::vector<uint8_t> before;
};

TEST_F(TableRecoveryTest, ADamagedJournalIsKeptAsideAndNamedInTheLog) {
    const std::vector<uint8_t> damaged = {'Q', 'J', 'N', 'L', 1, 0, 0, 0, 0xEE, 0xEE, 0xEE};
    testsupport::WriteFileBytes(dir.File("ledger.dat-journal"), damaged);
    TLogLines log;
    OpenAndCheck(log);
    EXPECT_FALSE(Exists("ledger.dat-journal"));
    ASSERT_TRUE(Exists("ledger.dat-journal.damaged"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat-journal.damaged")), damaged);
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_NE(log.Lines[0].find("ledger.dat-journal.damaged"), std::string::npos) << log.Lines[0];
    // A second one does not replace the first.
    testsupport::WriteFileBytes(dir.File("ledger.dat-journal"), {'x'});
    TLogLines again;
    OpenAndCheck(again);
    EXPECT_TRUE(Exists("ledger.dat-journal.damaged.1"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ledger.dat-journal.damaged")), damaged);
}

// Journals whose digest is right but whose old sizes or positions no flush of
// these files could have written: each is kept aside, and no file grows.
TEST_F(TableRecoveryTest, AJournalBeyondWhatTheFilesHoldIsKeptAside) {
    auto journal = [](int64_t oldSize, int64_t position, uint32_t bytes) {
        std::vector<uint8_t> out = {'Q', 'J', 'N', 'L'};
        auto put = [&](const auto& v) {
            const auto* p = reinterpret_cast<const uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        };
        put(uint32_t(1));
        put(uint8_t(0));  // the data file
        put(oldSize);
        put(uint32_t(0));  // no header image
        put(uint32_t(1));
        put(position);
        put(bytes);
        out.insert(out.end(), bytes, 0xAB);
        const TMD5Digest digest = MD5Digest(out.data(), out.size());
        const auto* d = reinterpret_cast<const uint8_t*>(&digest);
        out.insert(out.end(), d, d + 16);
        out.insert(out.end(), {'D', 'O', 'N', 'E'});
        return out;
    };
    const int64_t size = int64_t(before.size());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"an old size of 46 TB", journal(int64_t(46) << 40, 0, 4)},
        {"an old size past the file's end", journal(size + 4096, 0, 4)},
        {"old bytes past the old size", journal(size, size - 2, 4)},
        {"a position far past the old size", journal(size, int64_t(1) << 45, 4)},
    };
    int aside = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFileBytes(dir.File("ledger.dat-journal"), c.bytes);
        TLogLines log;
        OpenAndCheck(log);
        EXPECT_FALSE(Exists("ledger.dat-journal"));
        EXPECT_TRUE(Exists(aside == 0 ? "ledger.dat-journal.damaged"
                                      : "ledger.dat-journal.damaged." + std::to_string(aside)));
        ++aside;
        EXPECT_EQ(std::filesystem::file_size(dir.File("ledger.dat")), uint64_t(size));
    }
}

TEST_F(TableRecoveryTest, AnEmptyJournalAndAStaleCommitMarkGoWithoutAWord) {
    const TCommitMark stale{42, "ledger.dat-commit"};
    const std::vector<uint8_t> staleBytes = EncodeCommitMark(stale);
    TCommitRecord other;
    other.CommitID = 43;  // another commit's record under the same name
    other.Members.push_back({"ledger.dat", {}});
    const struct {
        const char* what;
        std::vector<uint8_t> journal;
        std::vector<uint8_t> record;  // empty: none
    } cases[] = {
        {"an empty journal", {}, {}},
        {"a mark without its record", staleBytes, {}},
        {"a mark whose record is another commit's", staleBytes, EncodeCommitRecord(other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFileBytes(dir.File("ledger.dat-journal"), c.journal);
        if (!c.record.empty()) testsupport::WriteFileBytes(dir.File("ledger.dat-commit"), c.record);
        TLogLines log;
        OpenAndCheck(log);
        EXPECT_FALSE(Exists("ledger.dat-journal"));
        EXPECT_TRUE(log.Lines.empty());
        std::filesystem::remove(dir.File("ledger.dat-commit"));
    }
}

}  // namespace
}  // namespace quarry
