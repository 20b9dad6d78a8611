// What an open finds beside a table that a dead writer left: a damaged
// journal is kept aside and named in the log, an empty one (its writer died
// before filling it) and a stale commit mark go without a word; the table
// opens as it was each time.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/database/CommitRecord.h"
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
        TDataTable& table = folder.OpenDataTable("ledger", "ledger", false, false, false, false, false, true);
        for (int32_t v : {11, 22, 33}) AppendValue(table, v);
        folder.CloseDataTable(table, false, false, false, false);
        session->CloseDataDirectory(folder);
        before = testsupport::ReadFileBytes(dir.File("ledger.dat"));
    }

    // Opens the table with the log attached and reads its three values.
    void OpenAndCheck(TLogLines& log) {
        TDataDirectory& folder = OpenFolder();
        folder.SetLogCallback(&log, &TLogLines::OnLog);
        TDataTable& table = folder.OpenDataTable("ledger", "ledger", false, false, false, false, false, true);
        EXPECT_EQ(table.RecordCount(), 3);
        EXPECT_EQ(ReadValue(table, 3), 33);
        folder.CloseDataTable(table, false, false, false, false);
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
