// UPDATE and DELETE over many rows when the files cannot be written: the
// statement raises the engine's error and the table stays as it was.
#include "engine/core/engine/EngineErrors.h"
#include "engine/sql/tests/SqlResultRows.h"
#include "platform/os/FaultFileSystem.h"

namespace quarry::sqltest {
namespace {

using Strings = std::vector<std::string>;

// The fault file system is in place before the engine opens any file.
struct TFaultFirst {
    os::TFaultFileSystemScope fs;
};

class SqlChangeWriteFault : public TFaultFirst, public TSqlExecutionTest {
protected:
    static constexpr int Rows_ = 600;
    SqlChangeWriteFault() {
        Run("CREATE TABLE entries (id INTEGER, file INTEGER, picked BOOLEAN, memo VARCHAR(60), PRIMARY KEY (id))");
        Run("CREATE INDEX ByFile ON entries (file, picked)");
        Run("START TRANSACTION");
        for (int id = 1; id <= Rows_; ++id)
            Run("INSERT INTO entries VALUES (" + std::to_string(id) + ", " + std::to_string(id % 2) +
                ", FALSE, 'entry number " + std::to_string(id) + "')");
        Run("COMMIT");
    }
    Strings Picked() { return Rows("SELECT COUNT(*) FROM entries WHERE picked = TRUE"); }
    Strings Count() { return Rows("SELECT COUNT(*) FROM entries"); }
};

TEST_F(SqlChangeWriteFault, AChangeOnAFullDiskRaisesTheErrorAndChangesNothing) {
    const char* texts[] = {"UPDATE entries SET picked = TRUE WHERE file = 1", "UPDATE entries SET picked = TRUE",
                           "DELETE FROM entries WHERE file = 1"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        fs->SetDiskFull(true);
        auto failure = RunFailure(text);
        fs->SetDiskFull(false);
        ASSERT_TRUE(failure.has_value()) << "reported as done";
        EXPECT_FALSE(folder->InTransaction());
        EXPECT_EQ(Picked(), (Strings{"0"}));
        EXPECT_EQ(Count(), (Strings{std::to_string(Rows_)}));
    }
}

}  // namespace
}  // namespace quarry::sqltest
