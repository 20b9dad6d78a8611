// Remote cursors beside each other and beside a local session on the same
// folder, the rights of the logged-in user, and handles that name nothing of
// the session.
#include <gtest/gtest.h>

#include <filesystem>

#include <climits>
#include <unistd.h>

#include "engine/core/remote/TraceRecord.h"
#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using namespace cursortest;

TRecord RegisterRecord(TCursorKind& kind, uint32_t i) {
    TRecord record(size_t(kind.Shape().RecordSize()), 0);
    FillRegisterRecord(kind.Shape(), record.data(), MakeRegisterRow(i));
    return record;
}

int32_t Count(TCursorKind& kind) {
    kind.First();
    return kind.RecordCount();
}

class RemoteCursorSharingTest : public TRemoteCursorServerTest {
protected:
    // notes (ID automatic, a memo), primary key ID, made and opened through a.
    static void CreateNotes(TRemoteKind& a) {
        a.Create("notes", {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Memo", ftBlob, 0, fstMemo)}, {},
                 Index("", {1}, true));
        a.Open("notes");
    }
};

TEST_F(RemoteCursorSharingTest, TwoRemoteClientsAndALocalSessionSeeEachOthersChangesAndLocks) {
    StartWithRights();
    TRemoteKind a(RemoteMain(), *shapes), b(RemoteMain(), *shapes);
    TLocalKind local(LocalMain());
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    b.Open("register");
    local.Open("register");

    for (uint32_t i = 1; i <= 3; ++i) a.Append(RegisterRecord(a, i));
    EXPECT_EQ(3, Count(b));
    EXPECT_EQ(3, Count(local));
    local.Append(RegisterRecord(local, 4));
    EXPECT_EQ(4, Count(a));
    EXPECT_EQ(4, Count(b));

    // A record lock of one is refused to the other two until it goes.
    a.First();
    const TRead held = a.Next(1).back();
    ASSERT_EQ(0, held.Result);
    a.Current(true, &held.Record);
    b.First();
    const TRead seenByB = b.Next(1).back();
    EXPECT_NE(0, CodeOf([&] { b.Current(true, &seenByB.Record); }));
    local.First();
    const TRead seenLocally = local.Next(1).back();
    EXPECT_NE(0, CodeOf([&] { local.Current(true, &seenLocally.Record); }));
    a.UnlockRecord(TDataCursor::GetRecordNo(held.Record.data()));
    EXPECT_EQ(0, CodeOf([&] { b.Current(true, &seenByB.Record); }));
    b.UnlockRecord(TDataCursor::GetRecordNo(seenByB.Record.data()));

    // A change of one is read by the others.
    TRegisterRow row = ReadRegisterRecord(b.Shape(), seenByB.Record.data());
    row.Payee = "Seen by all";
    TRecord changed = seenByB.Record;
    FillRegisterRecord(b.Shape(), changed.data(), row);
    std::memcpy(changed.data(), seenByB.Record.data(), 25);
    int32_t id = 0;
    bool blank = false;
    b.Shape().GetField(rfID, seenByB.Record.data(), reinterpret_cast<uint8_t*>(&id), blank);
    b.Shape().PutField(rfID, changed.data(), reinterpret_cast<uint8_t*>(&id));
    b.Modify(changed);
    local.First();
    EXPECT_EQ("Seen by all", ReadRegisterRecord(local.Shape(), local.Next(1).back().Record.data()).Payee);
    a.First();
    EXPECT_EQ("Seen by all", ReadRegisterRecord(a.Shape(), a.Next(1).back().Record.data()).Payee);

    // A table lock of the local session keeps both clients from locking the table.
    local.LockTable();
    EXPECT_NE(0, CodeOf([&] { a.LockTable(); }));
    EXPECT_NE(0, CodeOf([&] { b.LockTable(); }));
    local.UnlockTable();
    EXPECT_EQ(0, CodeOf([&] { a.LockTable(); }));
    a.UnlockTable();

    // Semaphores: one holder at a time, whichever kind of session.
    EXPECT_TRUE(a.LockSemaphore(3));
    EXPECT_FALSE(b.LockSemaphore(3));
    EXPECT_FALSE(local.LockSemaphore(3));
    EXPECT_TRUE(a.UnlockSemaphore(3));
    EXPECT_TRUE(local.LockSemaphore(3));
    EXPECT_FALSE(b.LockSemaphore(3));
    EXPECT_TRUE(local.UnlockSemaphore(3));
}

TEST_F(RemoteCursorSharingTest, RightsOfTheUserAreTestedBeforeTheRequestActs) {
    StartWithRights();
    TConfiguration& c = server->ServerConfiguration();
    c.AddUser("rita", "rita-pw", "", false, 4);
    c.AddDatabaseUser("Main", "rita", drRead);
    {
        TRemoteKind owner(RemoteMain(), *shapes);
        owner.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
        owner.Open("register");
        owner.Append(RegisterRecord(owner, 1));
        EXPECT_FALSE(owner.StaticReadOnly);
    }
    // Read only: the structure says read-only, and an append is refused and writes nothing.
    TRemoteKind reader(RemoteMain("rita", "rita-pw"), *shapes);
    reader.Open("register");
    EXPECT_TRUE(reader.StaticReadOnly);
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { reader.Append(RegisterRecord(reader, 2)); }));
    EXPECT_EQ(1, Count(reader));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { reader.Empty(); }));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { reader.DeleteTable("register"); }));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH,
              CodeOf([&] { reader.Create("other", RegisterFields(), {}, RegisterPrimary()); }));

    // Read and insert (alice): writable, but a change or a delete is refused.
    TRemoteKind inserter(RemoteMain("alice", "alice-pw"), *shapes);
    inserter.Open("register");
    EXPECT_FALSE(inserter.StaticReadOnly);
    EXPECT_EQ(0, CodeOf([&] { inserter.Append(RegisterRecord(inserter, 2)); }));
    inserter.First();
    const TRead first = inserter.Next(1).back();
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { inserter.Modify(first.Record); }));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { inserter.Delete(first.Record); }));
    EXPECT_EQ(2, Count(inserter));
}

TEST_F(RemoteCursorSharingTest, AHandleOfAnotherSessionOrAFreedCursorNamesNothing) {
    StartWithRights();
    TDataDirectory& mainA = RemoteMain();
    TDataDirectory& mainB = RemoteMain();
    TRemoteKind a(mainA, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    TRemoteCursorCallbacks none;
    TRemoteCursor ofB(mainB.DataSession().Remote(), none, 0, 4);
    const uint32_t handleOfB = ofB.CreateCursor(mainB.RemoteID());
    // The same number in A's session is no cursor of A's.
    TRemoteCursor stranger(mainA.DataSession().Remote(), none, 0, 4);
    stranger.SetRemoteID(handleOfB + 100);
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { stranger.SetToBegin(); }));
    ofB.FreeCursor();
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { ofB.SetToBegin(); }));
    // A database handle that is not open in the session makes no cursor.
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { stranger.CreateCursor(mainA.RemoteID() + 7); }));
    // The session goes on as before.
    a.Open("register");
    a.Append(RegisterRecord(a, 1));
    EXPECT_EQ(1, Count(a));
}

TEST_F(RemoteCursorSharingTest, ARecordBlockLargerThanTheBoundIsRefusedBeforeItIsRead) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    a.Append(RegisterRecord(a, 1));
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    cursor.OpenCursor("register", false, false, false, {}, pos);
    // The client refuses a count its replies could not carry.
    EXPECT_EQ(QUARRY_UNCOMPRESS, CodeOf([&] { cursor.ReadRecordBlock(1290, INT32_MAX / 2); }));
    // A client that lets it through is refused by the server.
    main.DataSession().Remote().SetMaxReplySize(INT32_MAX);
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { cursor.ReadRecordBlock(1290, 10000000); }));
    EXPECT_EQ(1, cursor.ReadRecordBlock(1290, 10).Count);
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

// Answers the server's questions the way a client with a callback filter and
// a progress display would.
class TAskedCallbacks : public TRemoteCursorCallbacks {
public:
    explicit TAskedCallbacks(int32_t checkNoField, int32_t recordSize) : FOffset(checkNoField), FSize(recordSize) {}
    bool FilterRecord(int32_t recordSize, const uint8_t* record, int32_t) override {
        ++Asked;
        int32_t checkNo = 0;
        if (recordSize != FSize) return false;
        std::memcpy(&checkNo, record + FOffset + 1, 4);
        return checkNo % 2 == 0;
    }
    void DoSteppedProgress(const std::string& step, uint16_t) override { Steps.push_back(step); }
    void DoLog(const std::string& line) override { Lines.push_back(line); }
    int Asked = 0;
    std::vector<std::string> Steps, Lines;

private:
    int32_t FOffset, FSize;
};

using RemoteCursorCallbackTest = RemoteCursorSharingTest;

TEST_F(RemoteCursorCallbackTest, TheServerAsksTheClientAboutEachRecordOfACallbackFilter) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    for (uint32_t i = 1; i <= 6; ++i) a.Append(RegisterRecord(a, i));
    TAskedCallbacks asked(a.Shape().FieldDefinition(rfCheckNo).Offset, a.Shape().RecordSize());
    TRemoteCursor cursor(main.DataSession().Remote(), asked, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    TRemoteCursorInfo info = cursor.OpenCursor("register", false, false, false, {}, pos);
    const uint32_t filter = cursor.AddCallbackFilter(false, false);
    // The client's answer names no filter, so a cursor holds one callback filter.
    EXPECT_EQ(QUARRY_INVALIDFILTER, CodeOf([&] { cursor.AddCallbackFilter(false, false); }));
    double time = 0;
    info = cursor.ActivateFilter(info.Bookmark, info.Bof, info.Eof, filter, time);
    info = cursor.SetToBegin();
    EXPECT_EQ(3, info.RecordCount);  // checks 1002, 1004, 1006
    EXPECT_GE(asked.Asked, 6);
    const std::vector<TRemoteRecord> reads = cursor.GetRecords(true, info.Bookmark, info.Bof, info.Eof, 10);
    ASSERT_EQ(4u, reads.size());
    EXPECT_EQ(QUARRY_EOF, reads.back().ResultCode);
    cursor.FreeCursor();
}

TEST_F(RemoteCursorCallbackTest, ARepairReportsItsStepsAndFindingsToTheClient) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    {
        TRemoteKind a(main, *shapes);
        a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
        a.Open("register");
        a.Append(RegisterRecord(a, 1));
    }
    TAskedCallbacks asked(0, 0);
    TRemoteCursor cursor(main.DataSession().Remote(), asked, 0, 4);
    cursor.CreateCursor(main.RemoteID());
    TRemoteRepairFlags flags;
    flags.VerifyOnly = true;
    flags.SendProgress = true;
    flags.SendLog = true;
    EXPECT_EQ(1, cursor.RepairTable("register", flags));
    EXPECT_FALSE(asked.Steps.empty());
    EXPECT_FALSE(asked.Lines.empty());
    cursor.FreeCursor();
}

TEST_F(RemoteCursorCallbackTest, AnAppendNamingABlobTheCursorDoesNotHaveWritesNothing) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    CreateNotes(a);
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    const TRemoteCursorInfo info = cursor.OpenCursor("notes", false, false, false, {}, pos);
    TRecord record(size_t(a.Shape().RecordSize()), 0);
    a.Shape().InitRecord(record.data());
    TRemoteBlobChange unknown;
    unknown.RemoteID = 77;
    unknown.Contents = {'z'};
    EXPECT_EQ(QUARRY_INVALIDBLOBHANDLE,
              CodeOf([&] { cursor.AppendRecord(info.Bookmark, info.Bof, info.Eof, record, true, {unknown}); }));
    EXPECT_EQ(0, cursor.SetToBegin().RecordCount);
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorNamesTest = RemoteCursorSharingTest;

bool FileThere(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Files and databases a client names are the server's: exports, imports,
// renames and copies stay inside the databases of the configuration.
TEST_F(RemoteCursorNamesTest, WhatAClientNamesStaysInsideTheConfiguredDatabases) {
    StartWithRights();
    TConfiguration& c = server->ServerConfiguration();
    bool directoryError = false;
    c.AddDatabase("Other", "", dir.File("other"), directoryError);
    c.AddDatabaseUser("Other", "carl", AllDatabaseRights);
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    a.Append(RegisterRecord(a, 1));

    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    const TRemoteCursorInfo info = cursor.OpenCursor("register", false, false, false, {}, pos);
    TRemoteTextExchange exchange;
    exchange.DateFormat = "yyyy-mm-dd";
    exchange.TimeFormat = "hh:nn:ss";
    for (uint16_t f = 1; f <= 3; ++f) {
        TFieldDefinition field = a.Shape().FieldDefinition(f);
        const auto* p = reinterpret_cast<const uint8_t*>(&field);
        exchange.FieldDefinitions.emplace_back(p, p + sizeof field);
    }
    const std::string outside = shapeDir.File("exported.txt");
    // Links in the database's folder that lead out of it, to a folder and to a file not made yet.
    std::filesystem::create_symlink(shapeDir.Path(), dir.File("main") + "/link");
    std::filesystem::create_symlink(shapeDir.File("dangling.txt"), dir.File("main") + "/dangling.txt");
    for (const std::string& name : {outside, std::string("../exported.txt"), std::string("sub/../../x.txt"),
                                    std::string("link/exported.txt"), std::string("dangling.txt")}) {
        exchange.FileName = name;
        EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { cursor.ExportTable(info.Bookmark, false, false, exchange); }))
            << name;
        EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { cursor.ImportTable(info.Bookmark, false, false, exchange); }))
            << name;
    }
    EXPECT_FALSE(FileThere(outside));
    EXPECT_FALSE(FileThere(shapeDir.File("dangling.txt")));
    exchange.FileName = "exported.txt";
    EXPECT_EQ(0, CodeOf([&] { cursor.ExportTable(info.Bookmark, false, false, exchange); }));
    EXPECT_TRUE(FileThere(dir.File("main") + "/exported.txt"));

    EXPECT_EQ(QUARRY_REMOTENODB, CodeOf([&] { cursor.CopyTable(shapeDir.Path(), "copied", true, false, true); }));
    EXPECT_EQ(QUARRY_REMOTENODB, CodeOf([&] { cursor.CopyTable("Nowhere", "copied", true, false, true); }));
    EXPECT_EQ(0, CodeOf([&] { cursor.CopyTable("Other", "copied", true, false, true); }));
    EXPECT_TRUE(FileThere(dir.File("other") + "/copied" + Engine().DataExtension()));
    cursor.FreeCursor();

    a.Close();
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { a.Rename("register", "../escaped"); }));
    EXPECT_FALSE(FileThere(dir.File("escaped") + Engine().DataExtension()));
    EXPECT_EQ(0, CodeOf([&] { a.Open("register"); }));
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

class TProgressSeen : public TRemoteCursorCallbacks {
public:
    void DoProgress(uint16_t percent) override { Percents.push_back(percent); }
    std::vector<uint16_t> Percents;
};

using RemoteCursorLifeTest = RemoteCursorSharingTest;

// Closing a database in the server's session frees its cursors; their handles
// then name nothing, and a request with one is refused, not served on freed memory.
TEST_F(RemoteCursorLifeTest, CursorsOfAClosedDatabaseLeaveTheSessionsTable) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);  // holds the table open: the next open gets no structure
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, 0, 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    ASSERT_EQ(0, CodeOf([&] { cursor.OpenCursor("register", false, false, false, {}, pos); }));
    {
        auto session = std::dynamic_pointer_cast<TServerSession>(
            server->Sessions().Find(main.DataSession().Remote().RemoteID(), true, 300, 10, false));
        ASSERT_TRUE(session);
        auto* database = dynamic_cast<TDataDirectory*>(
            session->DataSession().DataDirectories().FindObject(int32_t(main.RemoteID())));
        ASSERT_NE(nullptr, database);
        EXPECT_NE(nullptr, session->FindDataCursor(int32_t(cursor.RemoteID())));
        session->DataSession().CloseDataDirectory(*database);
        EXPECT_EQ(nullptr, session->FindDataCursor(int32_t(cursor.RemoteID())));
        session->Unlock();
    }
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { cursor.SetToBegin(); }));
}

TEST_F(RemoteCursorLifeTest, AnOptimiseReportsItsProgressToTheClient) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    {
        TRemoteKind a(main, *shapes);
        a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
        a.Open("register");
        for (uint32_t i = 1; i <= 40; ++i) a.Append(RegisterRecord(a, i));
    }
    TProgressSeen seen;
    TRemoteCursor cursor(main.DataSession().Remote(), seen, 0, 4);
    cursor.CreateCursor(main.RemoteID());
    EXPECT_EQ(0, cursor.OptimizeTable("register", "ByDate", true, true));
    ASSERT_FALSE(seen.Percents.empty());
    EXPECT_EQ(100, seen.Percents.back());
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorBlobBoundTest = RemoteCursorSharingTest;

TEST_F(RemoteCursorBlobBoundTest, ABlobGrowsByNoMoreThanARequestCarries) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    CreateNotes(a);
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    cursor.OpenCursor("notes", false, false, false, {}, pos);
    TRecord record(size_t(a.Shape().RecordSize()), 0);
    a.Shape().InitRecord(record.data());
    const TRemoteBlob blob = cursor.OpenBlob(2, record, 2, false, false);
    EXPECT_EQ(QUARRY_INVALIDBLOBLEN, CodeOf([&] { cursor.PutBlob(2, blob.Record, 1 << 30, {'a'}, false); }));
    EXPECT_EQ(QUARRY_INVALIDBLOBLEN, CodeOf([&] { cursor.TruncateBlob(2, blob.Record, INT32_MAX, false); }));
    EXPECT_EQ(0, cursor.GetBlobSize(2, blob.Record, false));
    cursor.PutBlob(2, blob.Record, 0, {'a', 'b'}, false);
    EXPECT_EQ(2, cursor.GetBlobSize(2, blob.Record, false));
    EXPECT_EQ((std::vector<uint8_t>{'b'}), cursor.GetBlob(2, blob.Record, 1, 10, false));
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorClosedTest = RemoteCursorSharingTest;

// A request that needs the table, on a cursor that is not open, is refused:
// the engine's own callers never ask it, a client may.
TEST_F(RemoteCursorClosedTest, RequestsOnACursorThatIsNotOpenAreRefused) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, 0, 4);
    cursor.CreateCursor(main.RemoteID());
    const std::vector<std::function<void()>> requests = {
        [&] { cursor.FlushOSBuffers(); },
        [&] { cursor.FlushBuffers(true, false, true, true, true); },
        [&] { cursor.SetToBegin(); },
        [&] { cursor.LockTable(); },
        [&] { cursor.LockSemaphore(1); },
        [&] { cursor.ReadRecordBlock(1290, 2); },
        [&] { cursor.FreeAllBlobs(true); },
        [&] { cursor.GetTextIndexParams(); },
        [&] { cursor.TableSize(); },
    };
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf(requests[i])) << i;
    // Named-table requests take the closed cursor, and the session goes on.
    EXPECT_EQ(1, cursor.RepairTable("register", TRemoteRepairFlags{true, false, false, false, false}));
    a.Open("register");
    a.Append(RegisterRecord(a, 1));
    EXPECT_EQ(1, Count(a));
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorItemsTest = RemoteCursorSharingTest;

TEST_F(RemoteCursorItemsTest, StructureCountsAndBlockItemsThatDoNotFitAreRefused) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    CreateNotes(a);
    TRemoteCursorCallbacks none;
    TRemoteCursor cursor(main.DataSession().Remote(), none, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());

    // 1025 fields: more than a table holds, refused before a definition is read.
    TRemoteCreateTable wide;
    wide.TableName = "wide";
    wide.IndexPageSize = 4096;
    wide.BlobBlockSize = 512;
    wide.TextIndex.HasStopWords = false;
    wide.FieldDefinitions.assign(1025, std::vector<uint8_t>(768, 0));
    wide.IndexDefinitions.assign(1, std::vector<uint8_t>(768, 0));
    wide.TextIndexDefinition.assign(768, 0);
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST, CodeOf([&] { cursor.CreateTable(wide); }));

    uint8_t pos = 0;
    const TRemoteCursorInfo info = cursor.OpenCursor("notes", false, false, false, {}, pos);
    const size_t size = size_t(a.Shape().RecordSize());
    // Two records said, one sent.
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST,
              CodeOf([&] { cursor.RefreshRecordBlock(2, TRecord(size, 0), std::vector<uint8_t>(8, 0)); }));
    EXPECT_EQ(QUARRY_REMOTEINVREQUEST,
              CodeOf([&] { cursor.DeleteRecordBlock(2, TRecord(size, 0), std::vector<uint8_t>(8, 0)); }));

    // A block add whose BLOB field carries an empty value writes an empty BLOB.
    TRecord record(size, 0);
    a.Shape().InitRecord(record.data());
    std::vector<uint8_t> id(1 + a.Shape().FieldDefinition(1).DataSize, 0);
    std::vector<uint8_t> blobEntry(9, 0);
    const TRemoteBlockWrite added =
        cursor.WriteRecordBlock(false, record, info.Bookmark, {id, blobEntry, std::vector<uint8_t>()});
    EXPECT_EQ(1, added.Count);
    EXPECT_EQ(1, cursor.SetToBegin().RecordCount);
    a.First();
    const std::vector<TRead> reads = a.Next(1);
    ASSERT_EQ(0, reads.back().Result);
    EXPECT_EQ(0, a.BlobSize(2, reads.back().Record));
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorReconnectTest = RemoteCursorSharingTest;

// A callback filter added before the server dropped the connection asks the
// connection the client came back on.
TEST_F(RemoteCursorReconnectTest, ACallbackFilterAsksTheConnectionOfTheMoment) {
    StartWithRights();
    TDataDirectory& main = RemoteMain();
    TRemoteKind a(main, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    for (uint32_t i = 1; i <= 4; ++i) a.Append(RegisterRecord(a, i));
    TAskedCallbacks asked(a.Shape().FieldDefinition(rfCheckNo).Offset, a.Shape().RecordSize());
    TRemoteCursor cursor(main.DataSession().Remote(), asked, a.Shape().RecordSize(), 4);
    cursor.CreateCursor(main.RemoteID());
    uint8_t pos = 0;
    TRemoteCursorInfo info = cursor.OpenCursor("register", false, false, false, {}, pos);
    const uint32_t filter = cursor.AddCallbackFilter(false, false);

    const uint32_t id = main.DataSession().Remote().RemoteID();
    ASSERT_TRUE(server->DisconnectServerSession(id));
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }));
    info = cursor.SetToBegin();  // a read: the client reconnects and sends it again
    EXPECT_EQ(id, main.DataSession().Remote().RemoteID());
    double time = 0;
    info = cursor.ActivateFilter(info.Bookmark, info.Bof, info.Eof, filter, time);
    EXPECT_EQ(2, cursor.SetToBegin().RecordCount);
    EXPECT_GE(asked.Asked, 4);
    cursor.FreeCursor();
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using namespace cursortest;

using RemoteCursorDeadClientTest = RemoteCursorSharingTest;

// A client whose connection closes while it is inside a transaction or holds
// a table, record or semaphore lock never comes back for them: the server removes its
// session at once, so the transaction is rolled back and another writer gets
// the table without waiting for the dead-session expiry. A session that held
// nothing stays for a reconnect.
TEST_F(RemoteCursorDeadClientTest, AConnectionThatClosesHoldingLocksGivesThemUp) {
    StartWithRights();
    {
        TLocalKind maker(LocalMain());
        maker.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
        maker.Open("register");
        for (uint32_t i = 1; i <= 3; ++i) maker.Append(RegisterRecord(maker, i));
    }
    TLocalKind local(LocalMain());
    local.Open("register");
    enum TWhat { Transaction, TableLock, RecordLock, Semaphore, Nothing };
    for (TWhat what : {Transaction, TableLock, RecordLock, Semaphore, Nothing}) {
        SCOPED_TRACE(int(what));
        TDataDirectory& main = RemoteMain();
        TDataSession& dying = main.DataSession();
        auto cursor = std::make_unique<TDataCursor>(main);
        cursor->SetTableName("register");
        cursor->OpenCursor();
        TRecord record(size_t(cursor->RecordSize()), 0);
        if (what == Transaction) {
            main.StartTransaction(false, nullptr);
            FillRegisterRecord(*cursor, record.data(), MakeRegisterRow(90));
            cursor->AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
        } else if (what == TableLock) {
            cursor->LockTable();
        } else if (what == RecordLock) {
            cursor->SetToBegin();
            ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
            ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
        } else if (what == Semaphore) {
            ASSERT_TRUE(cursor->LockSemaphore(3));
        }
        const uint32_t id = dying.Remote().RemoteID();
        dying.Remote().Disconnect();  // as a killed process: the socket closes, no logout
        ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }, 10000));
        const bool kept = what == Nothing;
        if (kept)
            EXPECT_NE(server->Sessions().Find(id, false, 0, 0, false), nullptr);
        else
            EXPECT_TRUE(WaitFor([&] { return server->Sessions().Find(id, false, 0, 0, false) == nullptr; }, 10000));
        // Another writer changes the table at once, and the transaction's record is gone.
        local.First();
        const TRead first = local.Next(1).back();
        ASSERT_EQ(first.Result, 0);
        EXPECT_EQ(0, CodeOf([&] { local.Current(true, &first.Record); }));
        TRegisterRow row = ReadRegisterRecord(local.Shape(), first.Record.data());
        row.Memo = "after " + std::to_string(int(what));
        TRecord changed = first.Record;
        FillRegisterRecord(local.Shape(), changed.data(), row);
        std::memcpy(changed.data(), first.Record.data(), 25);
        EXPECT_EQ(0, CodeOf([&] { local.Modify(changed); }));
        EXPECT_EQ(3, Count(local));
        EXPECT_TRUE(local.LockSemaphore(3));
        EXPECT_TRUE(local.UnlockSemaphore(3));
        if (kept) server->RemoveServerSession(id);
        cursor.reset();
    }
}

// A connection the server closes itself because it sat idle past the
// time-out is no dead client: its session keeps its transaction and locks for
// the client's reconnect, which its next request makes.
TEST_F(RemoteCursorDeadClientTest, AnIdleConnectionClosedByTheServerKeepsItsLocksForTheReconnect) {
    StartWithRights();
    {
        TLocalKind maker(LocalMain());
        maker.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
        maker.Open("register");
        for (uint32_t i = 1; i <= 2; ++i) maker.Append(RegisterRecord(maker, i));
    }
    TConfigServerSettings settings;
    server->ServerConfiguration().GetServer(settings);
    settings.Timeout = 1;
    server->ServerConfiguration().ModifyServer(settings);
    TDataDirectory& main = RemoteMain();
    TDataCursor cursor(main);
    cursor.SetTableName("register");
    cursor.OpenCursor();
    TRecord record(size_t(cursor.RecordSize()), 0), added(record.size(), 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    main.StartTransaction(false, nullptr);
    FillRegisterRecord(cursor, added.data(), MakeRegisterRow(91));
    cursor.AppendRecord(added.data(), {.RefreshFilter = true, .SetRecordHash = true});
    const uint32_t id = main.DataSession().Remote().RemoteID();
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectedServerSessionCount() == 0; }, 20000));
    EXPECT_NE(server->Sessions().Find(id, false, 0, 0, false), nullptr) << "the session went with the connection";
    // The client goes on where it was: its next request reconnects.
    EXPECT_EQ(0, CodeOf([&] { main.CommitTransaction(false, false); }));
    TRegisterRow row = ReadRegisterRecord(cursor, record.data());
    row.Memo = "kept";
    TRecord changed = record;
    FillRegisterRecord(cursor, changed.data(), row);
    std::memcpy(changed.data(), record.data(), 25);
    EXPECT_EQ(0, CodeOf([&] { cursor.ModifyRecord(changed.data(), {.UnlockIt = true, .RefreshFilter = true}); }));
    TLocalKind local(LocalMain());
    local.Open("register");
    EXPECT_EQ(3, Count(local));
}

// A writer blocked by another session's transaction is answered within its
// own session's lock settings (request 40), not after the engine's whole wait.
TEST_F(RemoteCursorDeadClientTest, AWriterBlockedByATransactionWaitsAsItsSessionSays) {
    StartWithRights();
    TDataDirectory& first = RemoteMain();
    TRemoteKind a(first, *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    TRemoteKind b(RemoteMain(), *shapes);  // LockRetries 2, LockWait 5
    b.Open("register");
    first.StartTransaction(false, nullptr);
    a.Append(RegisterRecord(a, 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QUARRY_WRITELOCK, CodeOf([&] { b.Append(RegisterRecord(b, 2)); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    first.CommitTransaction(false, true);
    EXPECT_EQ(0, CodeOf([&] { b.Append(RegisterRecord(b, 2)); }));
    EXPECT_EQ(2, Count(b));
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using namespace cursortest;

using RemoteSessionBoundsTest = RemoteCursorSharingTest;

// Two sessions of one client process (so of one process text): each has an
// in-memory database of its own, and a removal of in-memory tables removes
// only the asking session's.
TEST_F(RemoteSessionBoundsTest, InMemoryTablesBelongToTheSessionNotToTheClientsText) {
    StartWithRights();
    auto memoryOf = [&](TDataSession& s) -> TDataDirectory& {
        s.Remote().Login();
        return s.OpenDataDirectory("Memory", "", false);
    };
    TDataSession &first = Client("carl", "carl-pw"), &second = Client("carl", "carl-pw");
    TDataDirectory& mine = memoryOf(first);
    TDataDirectory& theirs = memoryOf(second);
    {
        TRemoteKind a(mine, *shapes);
        a.Create("scratch", RegisterFields(), {}, RegisterPrimary());
    }
    std::vector<std::string> names;
    mine.ListTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"scratch"});
    theirs.ListTableNames(names);
    EXPECT_TRUE(names.empty()) << "another session reads the in-memory tables";
    second.Remote().RemoveAllRemoteMemoryTables();
    mine.ListTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"scratch"}) << "another session deleted them";
}

// A BLOB open of five items (without the later clients' system flag) opens
// the ordinary BLOB.
TEST_F(RemoteSessionBoundsTest, ABlobOpenWithoutTheSystemFlagIsServed) {
    StartWithRights();
    TRemoteKind a(RemoteMain(), *shapes);
    CreateNotes(a);
    TRecord record(size_t(a.Shape().RecordSize()), 0);
    const std::vector<uint8_t> contents(300, 'n');
    a.AppendWithBlob(record, 2, contents);
    a.First();
    const TRead stored = a.Next(1).back();
    ASSERT_EQ(stored.Result, 0);
    TRemoteConnection& c = a.Connection();
    TRemoteRequest request(c);
    c.CheckForConnection(true);
    c.SetRequestCode(640);
    c.BeginPack();
    c.PackValue<uint32_t>(a.Remote().RemoteID());
    c.PackValue<uint16_t>(2);
    c.Pack(stored.Record.data(), uint32_t(stored.Record.size()));
    c.PackValue<uint8_t>(1);
    c.PackBool(false);
    c.EndPack();
    c.SendReceive();
    ASSERT_EQ(0, CodeOf([&] { c.CheckForException(); }));
    TRecord opened(stored.Record.size(), 0);
    c.Unpack(opened.data(), uint32_t(opened.size()));
    const uint32_t size = c.UnpackValue<uint32_t>();
    ASSERT_EQ(size, contents.size());
    std::vector<uint8_t> read(size, 0);
    c.Unpack(read.data(), size);
    EXPECT_EQ(read, contents);
    a.Remote().FreeBlob(2, opened, false);
}

// Rights lowered, or the user removed, after a database was opened count
// from the next request on.
TEST_F(RemoteSessionBoundsTest, RightsAreThoseOfTheConfigurationAtEachRequest) {
    StartWithRights();
    TRemoteKind a(RemoteMain(), *shapes);
    a.Create("register", RegisterFields(), RegisterIndexes(), RegisterPrimary());
    a.Open("register");
    EXPECT_EQ(0, CodeOf([&] { a.Append(RegisterRecord(a, 1)); }));
    TConfiguration& c = server->ServerConfiguration();
    ASSERT_TRUE(c.ModifyDatabaseUser("Main", "carl", drRead));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { a.Append(RegisterRecord(a, 2)); }));
    ASSERT_TRUE(c.ModifyDatabaseUser("Main", "carl", AllDatabaseRights));
    EXPECT_EQ(0, CodeOf([&] { a.Append(RegisterRecord(a, 3)); }));
    ASSERT_TRUE(c.DeleteUser("carl"));
    EXPECT_EQ(QUARRY_REMOTENOTAUTH, CodeOf([&] { a.Append(RegisterRecord(a, 4)); }));
    EXPECT_EQ(2, Count(a));
}

}  // namespace
}  // namespace quarry::server::testing

namespace quarry::server::testing {
namespace {

using RemoteCursorWalkTest = RemoteCursorSharingTest;

bool NoteWalkRequest(void* requests, const void* traceRecord) {
    const auto& record = *static_cast<const TDataTraceRecord*>(traceRecord);
    if (record.EventType == teRequest) static_cast<std::vector<uint16_t>*>(requests)->push_back(record.RemoteRequestID);
    return true;
}

// A walk reads ahead: far fewer requests than records, the same records in
// both directions as a local cursor reads, and a change made through the
// same connection in the middle of a walk is seen by the rest of it.
TEST_F(RemoteCursorWalkTest, AWalkReadsAheadAndSeesTheConnectionsOwnChanges) {
    StartWithRights();
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("payee " + std::to_string(1000 + i));
    CreatePayees(LocalMain(), names);
    TDataDirectory& main = RemoteMain();
    TDataCursor walker(main), writer(main);
    for (TDataCursor* c : {&walker, &writer}) {
        c->SetTableName("payees");
        c->OpenCursor();
        c->SetIndexName("ByName");
    }
    std::vector<uint16_t> requests;
    main.DataSession().Remote().SetTracing(true);
    main.DataSession().SetTraceCallback(&requests, NoteWalkRequest);
    EXPECT_EQ(PayeeNames(walker), names);
    const auto moves = std::count(requests.begin(), requests.end(), uint16_t(250));
    EXPECT_LT(moves, 20) << "one request per record";
    std::vector<std::string> backwards;
    std::vector<uint8_t> record(size_t(walker.RecordSize()), 0);
    walker.SetToEnd();
    while (walker.GetPriorRecord(record.data()) == 0) {
        char text[21] = {};
        bool blank = true;
        walker.GetField(2, record.data(), reinterpret_cast<uint8_t*>(text), blank);
        backwards.emplace_back(text);
    }
    EXPECT_EQ(backwards, std::vector<std::string>(names.rbegin(), names.rend()));
    main.DataSession().SetTraceCallback(nullptr, nullptr);

    // Ten records in, the walker holds records read ahead; the writer renames
    // one of them (keeping its place in the order).
    walker.SetToBegin();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(walker.GetNextRecord(record.data()), 0);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0), changed(size_t(writer.RecordSize()), 0);
    writer.InitRecord(changed.data());
    PutPayeeName(writer, changed, names[12]);
    writer.GetKeyValues(changed.data(), key.data());
    ASSERT_TRUE(writer.Find(true, key.data(), 1, false, 0, nullptr));
    ASSERT_EQ(writer.GetCurrentRecord(changed.data()), 0);
    ASSERT_EQ(writer.GetCurrentRecord(changed.data(), true), 0);
    PutPayeeName(writer, changed, names[12] + "x");
    writer.ModifyRecord(changed.data(), {.UnlockIt = true, .RefreshFilter = true});
    std::vector<std::string> rest;
    while (walker.GetNextRecord(record.data()) == 0 && rest.size() < 3) {
        char text[21] = {};
        bool blank = true;
        walker.GetField(2, record.data(), reinterpret_cast<uint8_t*>(text), blank);
        rest.emplace_back(text);
    }
    EXPECT_EQ(rest, (std::vector<std::string>{names[10], names[11], names[12] + "x"}));
}

}  // namespace
}  // namespace quarry::server::testing
