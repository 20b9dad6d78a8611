// A canned result executed again holds only the rows of the new execution,
// whatever the caller did to the old rows in between: a filter or a range
// over them, or deleting them all.
#include <functional>

#include "engine/core/database/DataTable.h"
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

// Fills t with fifty rows and runs one ordered, canned SELECT twice through the same handle, with
// a step in between that hides or deletes the rows of the first result. Each case prepares a new
// handle, so no filter or deletion carries over to the next case. The second run has to give fifty
// rows again, in the table beneath the cursor and in its indexes.
class ResultReexecution : public TSqlExecutionTest {
protected:
    ResultReexecution() {
        Run("CREATE TABLE t (id INTEGER, grp INTEGER, PRIMARY KEY (id))");
        for (int i = 1; i <= 50; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) + ")");
    }
};

TEST_F(ResultReexecution, TheOldRowsGoWhateverTheCallerDidToThem) {
    struct TCase {
        const char* Name;
        std::function<void(TDataCursor&)> Between;
    };
    const TCase cases[] = {
        {"filter matching nothing",
         [](TDataCursor& result) {
             // grp is i % 5 and so lies between 0 and 4; no row passes grp = 99.
             int32_t handle = 0;
             result.AddFilter(nullptr, "grp = 99", nullptr, true, nullptr, false, false, false, false, handle);
             result.ActivateFilter(handle);
             ASSERT_EQ(result.RecordCount(), 0);
         }},
        {"filter matching some",
         [](TDataCursor& result) {
             // Ten rows have grp 1: ids 1, 6, 11 and so on up to 46.
             int32_t handle = 0;
             result.AddFilter(nullptr, "grp = 1", nullptr, true, nullptr, false, false, false, false, handle);
             result.ActivateFilter(handle);
             ASSERT_EQ(result.RecordCount(), 10);
         }},
        {"every row deleted",
         [](TDataCursor& result) {
             std::vector<uint8_t> record(size_t(result.RecordSize()), 0);
             // Each pass starts again from the beginning, because the row just read is gone after
             // the delete; the loop ends when no first row is left.
             for (;;) {
                 result.SetToBegin();
                 if (result.GetNextRecord(record.data()) != 0) break;
                 result.DeleteRecord(record.data(), false);
             }
             ASSERT_EQ(result.DataTable()->RecordCount(), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto sorted = Prepare("SELECT id, grp FROM t ORDER BY grp, id", false);
        TDataCursor* result = nullptr;
        std::string plan;
        sorted->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(result, nullptr);
        const std::vector<std::string> first = CursorRows(*result);
        ASSERT_EQ(first.size(), 50u);
        c.Between(*result);
        sorted->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->DataTable()->RecordCount(), 50);
        // The upper bound is inclusive: position 0 is the primary index and the others follow from
        // 1.
        for (uint8_t pos = 0; pos <= result->IndexCount(); ++pos) {
            result->SetIndexPos(pos);
            EXPECT_EQ(result->VerifyIndexTree().Keys, 50) << "index " << int(pos);
        }
    }
}

}  // namespace

}  // namespace quarry::sqltest
