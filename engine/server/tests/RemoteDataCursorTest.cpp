// Cursors of a remote session's database: several cursors of one session
// share the table object that holds the server's structure, see each other's
// changes after a refresh, and write to the server's files.
#include <gtest/gtest.h>

#include "engine/cursor/remote/RemotePath.h"
#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using cursortest::Field;
using cursortest::Index;

using RemoteDataCursorTest = TRemoteCursorServerTest;

// Compares what cursors see through a remote session with what the server's own folder holds. The
// first two tests write payees through RemoteMain and read them back both there and through
// LocalMain, so a change kept only on the client would show. The first also follows the shared
// table object through opening, refreshing and closing, where the order of the closes matters. The
// last one sends no cursor request: it calls the callback interface directly and checks what
// reaches the cursor's handler and what comes back.
TEST_F(RemoteDataCursorTest, CursorsOfOneSessionShareTheServersTable) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    // Without this check the test could pass on a local directory and prove nothing about the
    // server.
    ASSERT_TRUE(main.IsRemote());
    CreatePayees(main);
    TDataCursor a(main), b(main);
    a.SetTableName("payees");
    b.SetTableName("payees");
    a.OpenCursor();
    for (const char* name : {"Carol", "Alice", "Bob"}) AppendPayee(a, name);
    b.OpenCursor();  // the table's structure is here already: the server sends none this time
    EXPECT_EQ(a.FieldCount(), b.FieldCount());
    EXPECT_EQ(a.RecordSize(), b.RecordSize());
    // Equal field counts could come from two separate copies; the same table object proves the
    // sharing.
    EXPECT_EQ(a.DataTable(), b.DataTable());
    b.SetIndexName("ByName");
    EXPECT_EQ((std::vector<std::string>{"Alice", "Bob", "Carol"}), PayeeNames(b));
    AppendPayee(a, "Aaron");
    // The refresh comes before the count, so that b takes in the row that a has just appended.
    b.ForceRefresh();
    EXPECT_EQ(4, b.RecordCount());
    EXPECT_EQ((std::vector<std::string>{"Aaron", "Alice", "Bob", "Carol"}), PayeeNames(b));
    // One cursor closes while the other goes on reading: the shared table must last until its last
    // user has closed.
    a.CloseCursor();
    EXPECT_EQ(4u, PayeeNames(b).size());
    b.CloseCursor();

    // Opened again once the table object went: the structure comes again.
    a.OpenCursor();
    EXPECT_EQ(2, a.FieldCount());
    EXPECT_EQ(4, a.RecordCount());
    a.CloseCursor();

    // The records are the server's.
    TDataCursor local(LocalMain());
    local.SetTableName("payees");
    local.OpenCursor();
    EXPECT_EQ(4, local.RecordCount());
}

// Positions by number and bookmark, blocks from an offset or a bookmark, and
// the data header of a closed cursor: the same through the server as on the
// server's own folder.
TEST_F(RemoteDataCursorTest, NumbersBookmarksAndHeadersAreTheServersOwn) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    CreatePayees(main);
    {
        // The names go in against the alphabet, so ByName order (Abe, Bea, Cid, Dan, Eve) differs
        // from the order of insertion. The block ends the writer before the compared cursors open.
        TDataCursor writer(main);
        writer.SetTableName("payees");
        writer.OpenCursor();
        for (const char* name : {"Eve", "Dan", "Cid", "Bea", "Abe"}) AppendPayee(writer, name);
    }
    // Runs one fixed series of steps on the cursor given and returns each outcome as text, so two
    // cursors can be compared as a whole. It expects an open cursor and leaves it closed.
    auto trace = [](TDataCursor& c) {
        std::vector<std::string> lines;
        auto name = [&](const uint8_t* record) {
            // The buffer starts as zeros, so a name of up to 20 characters is always terminated,
            // and a field that writes nothing gives an empty string.
            char text[21] = {};
            bool blank = true;
            c.GetField(2, record, reinterpret_cast<uint8_t*>(text), blank);
            return std::string(text);
        };
        c.SetIndexName("ByName");
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        lines.push_back("to 3: " + std::to_string(c.SetToRecordNumber(3)) + " #" + std::to_string(c.RecordNumber()));
        c.GetCurrentRecord(record.data(), false);
        lines.push_back("current " + name(record.data()));
        std::vector<uint8_t> bookmark(c.BookmarkSize(), 0);
        c.GetBookmark(bookmark.data());
        // Moves off the bookmarked record first; otherwise a bookmark call that did nothing would
        // still look right.
        c.SetToEnd();
        lines.push_back("back: " + std::to_string(c.SetToBookmark(bookmark.data())) + " #" +
                        std::to_string(c.RecordNumber()));
        // There are only five records. The outcome is recorded, not judged: what counts is that
        // both cursors answer alike.
        lines.push_back("to 9: " + std::to_string(c.SetToRecordNumber(9)));
        std::vector<uint8_t> records(record.size() * 4), bookmarks(size_t(MaxKeyBufferSize) * 4);
        // n goes in as 4, the number of records the buffers have room for, and the loop below
        // takes it as the number filled.
        int32_t n = 4;
        uint16_t result = c.ReadAbsoluteRecordBlock(2, n, records.data(), bookmarks.data());
        std::string line = "from 2: " + std::to_string(result) + " n=" + std::to_string(n);
        for (int32_t i = 0; i < n; ++i) line += " " + name(records.data() + record.size() * size_t(i));
        lines.push_back(line);
        // Set again because the read before may have changed it.
        n = 2;
        result = c.ReadBookmarkRecordBlock(0, bookmark.data(), false, n, records.data(), bookmarks.data());
        line = "from bookmark: " + std::to_string(result) + " n=" + std::to_string(n);
        for (int32_t i = 0; i < n; ++i) line += " " + name(records.data() + record.size() * size_t(i));
        lines.push_back(line);
        const std::string table = c.TableName();
        // The header is asked for after the close on purpose, to cover the path that has no open
        // cursor to answer from.
        c.CloseCursor();
        TDataHeader header{};
        std::string password;
        c.GetDataHeader(header, password);
        lines.push_back("closed: " + std::to_string(header.RecordCount) + " fields " +
                        std::to_string(header.FieldCount));
        return lines;
    };
    TDataCursor remote(main), local(LocalMain());
    for (TDataCursor* c : {&remote, &local}) {
        c->SetTableName("payees");
        c->OpenCursor();
    }
    const std::vector<std::string> remoteLines = trace(remote);
    EXPECT_EQ(trace(local), remoteLines);
    // Equal traces could both be wrong in the same way, so one line is checked against a known
    // value: record 3 by name is Cid.
    EXPECT_EQ("current Cid", remoteLines[1]);
}

TEST_F(RemoteDataCursorTest, AServersCachedUpdateErrorIsAnsweredByTheCursorsHandler) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    // The starting values differ from those expected below (7, 2 and true), so a handler that was
    // never called can't pass.
    struct TSeen {
        int32_t RecordNumber = 0;
        uint8_t Type = 99;
        bool Retrying = false;
    } seen;
    // The cursor is never opened; the callback needs only the handler set on it. It is declared
    // after seen, so it is destroyed before the data its handler points to.
    TDataCursor cursor(main);
    TRemotePath path(cursor);
    TRemoteCursorCallbacks& callbacks = path;
    const uint8_t record[4] = {}, old[4] = {};
    const EQuarryEngineError error(QUARRY_KEYVIOL);
    // Without a handler the answer is fail, as locally.
    EXPECT_EQ(callbacks.CacheError(record, old, 3, 1, false, error), 0);
    // The handler has no captures and reaches seen only through the data pointer. The response it
    // writes, 2, must come back as the result of CacheError, in place of the 0 given without a
    // handler.
    cursor.SetCacheErrorCallback(&seen, [](void* data, int32_t number, uint16_t, const uint8_t*, const uint8_t*,
                                           const std::exception&, uint8_t type, bool retrying, uint8_t& response) {
        auto& s = *static_cast<TSeen*>(data);
        s.RecordNumber = number;
        s.Type = type;
        s.Retrying = retrying;
        response = 2;  // retry
        return true;
    });
    EXPECT_EQ(callbacks.CacheError(record, old, 7, 2, true, error), 2);
    EXPECT_EQ(seen.RecordNumber, 7);
    EXPECT_EQ(seen.Type, 2);
    EXPECT_TRUE(seen.Retrying);
}

}  // namespace
}  // namespace quarry::server::testing
