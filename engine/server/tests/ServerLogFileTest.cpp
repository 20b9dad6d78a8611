// The log store of the server program: records across its two files, oldest
// first, what survives a reopen, and a record cut by a crash.
#include <gtest/gtest.h>

#include <string>

#include "engine/server/ServerLog.h"
#include "engine/server/ServerLogFile.h"
#include "platform/os/WholeFiles.h"
#include "tests/support/TestSupport.h"

namespace quarry::server {
namespace {

TDataLogRecord Entry(int n) { return MakeLogRecord(46000.0 + n, lcInformation, leNone, "entry " + std::to_string(n), {}); }

std::string TextOf(TServerLogFile& log, int32_t number) {
    TDataLogRecord record;
    return log.Record(number, record) ? record.Text.Get() : "none";
}

TEST(ServerLogFileTest, RecordsRotateIntoOneOlderFileAndSurviveAReopen) {
    testsupport::TempDir dir;
    const std::string path = dir.File("vaultd.slg");
    {
        TServerLogFile log(path, 3);
        for (int n = 1; n <= 7; ++n) log.Append(Entry(n));
        // 1-3 went when 7 began a file: 4-6 are the older file, 7 the current one.
        EXPECT_EQ(log.Count(), 4);
        EXPECT_EQ(TextOf(log, 1), "entry 4");
        EXPECT_EQ(TextOf(log, 4), "entry 7");
        EXPECT_EQ(TextOf(log, 0), "none");
        EXPECT_EQ(TextOf(log, 5), "none");
    }
    // A crash in the middle of a record leaves a cut tail: it is not counted,
    // and the next entry begins where the cut one did.
    ASSERT_TRUE(os::AppendToFile(path, std::string(100, 'x')));
    TServerLogFile again(path, 3);
    EXPECT_EQ(again.Count(), 4);
    again.Append(Entry(8));
    EXPECT_EQ(again.Count(), 5);
    EXPECT_EQ(TextOf(again, 5), "entry 8");
}

}  // namespace
}  // namespace quarry::server
