// Indexes changed through the cursor on a statement's result: the server's
// result cursor belongs to its statement, so the client's cursor neither
// opens, closes nor frees it, and the index definitions here follow the
// server's change.
#include <gtest/gtest.h>

#include "engine/core/remote/TraceRecord.h"
#include "engine/core/tables/FieldDefinition.h"
#include "engine/server/tests/RemoteSqlFixture.h"

namespace quarry::server::testing {
namespace {

// One test runs a canned remote SELECT, then adds and drops secondary indexes through the cursor
// it returned, checking the index count, the name and the row order after each change. While this
// goes on, a trace callback gathers the request codes, and the end of the test checks which codes
// were sent and how often. StartWithBob has to run before RemoteMain, since it starts the server
// and adds the user.
class RemoteResultIndexTest : public TRemoteSqlTest {};

// Gets the test's vector back through the untyped pointer given to SetTraceCallback. Events other
// than teRequest are passed over, so the count of a code at the end is a count of requests.
bool NoteRequest(void* requests, const void* traceRecord) {
    const auto& record = *static_cast<const TDataTraceRecord*>(traceRecord);
    if (record.EventType == teRequest) static_cast<std::vector<uint16_t>*>(requests)->push_back(record.RemoteRequestID);
    return true;
}

TIndexDefinition ByName() {
    TIndexDefinition index = EmptyIndexDefinition();
    index.IndexName.Set("ByName");
    // Key fields are numbered from 1, so 2 is the name column of SELECT id, name.
    index.KeyFields[0] = 2;
    index.KeyFieldCount = 1;
    return index;
}

TEST_F(RemoteResultIndexTest, TheResultCursorFollowsItsIndexChangesWithoutReopening) {
    StartWithBob();
    TDataDirectory& main = RemoteMain();
    TSqlSide side(Engine(), main, dir.File("main"), "Main");
    ASSERT_EQ(side.Run("CREATE TABLE t (id INTEGER, name VARCHAR(20))"), "affected=0");
    for (const char* row : {"1, 'c'", "2, 'a'", "3, 'b'"})
        ASSERT_EQ(side.Run(std::string("INSERT INTO t VALUES (") + row + ")"), "affected=1");

    TSqlQueryStatement statement(main);
    statement.SetMaxNumOfRows(-1);
    statement.PrepareStatement("SELECT id, name FROM t");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    ASSERT_NE(result, nullptr);
    ASSERT_FALSE(statement.IsLiveResult());
    const uint8_t indexesBefore = result->DataTable()->IndexCount();

    std::vector<uint16_t> requests;
    main.DataSession().Remote().SetTracing(true);
    // Set only after the statement has run, so the requests that prepared and executed it are not
    // among the codes checked below.
    main.DataSession().SetTraceCallback(&requests, NoteRequest);
    result->AddSecondaryIndex(ByName(), false, false, false);
    ASSERT_EQ(result->DataTable()->IndexCount(), indexesBefore + 1);
    EXPECT_EQ(result->DataTable()->GetIndexDefinition(indexesBefore + 1)->IndexName.Get(), "ByName");
    result->SetIndexName("ByName");
    EXPECT_EQ(Joined(sqltest::CursorRows(*result)), "2|a;3|b;1|c") << "the server's new index, read through it";

    // The index is added as "ByName" and dropped as "byname", so the lookup has to ignore case. It
    // is also the active index, so the cursor must fall back to position 0 and the order of
    // insertion.
    result->DeleteIndex("byname");
    EXPECT_EQ(result->DataTable()->IndexCount(), indexesBefore);
    EXPECT_EQ(result->IndexPos(), 0);
    EXPECT_EQ(Joined(sqltest::CursorRows(*result)), "1|c;2|a;3|b");
    result->AddSecondaryIndex(ByName(), false, false, false);
    result->DeleteAllIndexes();
    EXPECT_EQ(result->DataTable()->IndexCount(), 0);
    EXPECT_EQ(Joined(sqltest::CursorRows(*result)), "1|c;2|a;3|b");
    // The vector is declared after the statement and so destroyed before it. Without this
    // detachment, a request traced while the statement is torn down would be written to a dead
    // vector.
    main.DataSession().SetTraceCallback(nullptr, nullptr);

    for (uint16_t code : requests) {
        EXPECT_NE(code, 150) << "the result cursor is not opened";
        EXPECT_NE(code, 160) << "nor closed";
        EXPECT_NE(code, 170) << "nor freed";
    }
    EXPECT_EQ(std::count(requests.begin(), requests.end(), uint16_t(610)), 2);
}

}  // namespace
}  // namespace quarry::server::testing
