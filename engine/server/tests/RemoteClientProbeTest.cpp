// What a program sees through a remote session's cursor where the local
// cursor would reach into the table's files: a re-read of the current record,
// the weighing of a new filter and the filling and applying of cached updates
// are the server's work, never a read of files the client does not have.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/remote/RemotePath.h"
#include "engine/server/tests/RemoteCursorFixture.h"

namespace quarry::server::testing {
namespace {

using cursortest::Field;
using cursortest::Index;

class RemoteClientProbeTest : public TRemoteCursorServerTest {
protected:
    static std::string CurrentName(const TDataCursor& c) {
        char text[21] = {};
        bool blank = true;
        c.GetField(2, c.GetCurrentRecordBuffer(), reinterpret_cast<uint8_t*>(text), blank);
        return blank ? "~" : text;
    }
    // The copy's record of that name made current and read (locked).
    static std::vector<uint8_t> Seek(TDataCursor& copy, const std::string& name) {
        std::vector<uint8_t> record(size_t(copy.RecordSize()), 0);
        copy.SetToBegin();
        while (copy.GetNextRecord(record.data()) == 0) {
            char text[21] = {};
            bool blank = true;
            copy.GetField(2, record.data(), reinterpret_cast<uint8_t*>(text), blank);
            if (name == text) {
                EXPECT_EQ(copy.GetCurrentRecord(record.data(), true), 0);
                return record;
            }
        }
        ADD_FAILURE() << name;
        return record;
    }
};

// A nearest find or a move by record number followed by a re-read of the
// current record (as the table component does) shows the record the server's
// cursor stands on, on both kinds of session alike.
TEST_F(RemoteClientProbeTest, TheCurrentRecordIsReReadAtTheServersPosition) {
    StartWithRights();
    CreatePayees(LocalMain(), {"Carol", "Alice", "Bob", "Dave"});
    TDataDirectory* folders[] = {&LocalMain(), &RemoteMain()};
    for (TDataDirectory* folder : folders) {
        SCOPED_TRACE(folder->IsRemote() ? "remote" : "local");
        TDataCursor c(*folder);
        c.SetTableName("payees");
        c.OpenCursor();
        c.SetIndexName("ByName");
        struct TCase {
            const char* Key;
            const char* Shows;
        } cases[] = {{"B", "Bob"}, {"Bz", "Carol"}, {"Alice", "Alice"}, {"Da", "Dave"}};
        for (const TCase& k : cases) {
            std::vector<uint8_t> values(size_t(c.RecordSize()), 0);
            c.InitRecord(values.data());
            char text[21] = {};
            std::strncpy(text, k.Key, 20);
            c.PutField(2, values.data(), reinterpret_cast<const uint8_t*>(text));
            c.Find(false, values.data(), 1, true, 0, nullptr);
            c.RefreshCurrentRecord(0);
            EXPECT_EQ(CurrentName(c), k.Shows) << k.Key;
        }
        c.SetIndexName("");
        ASSERT_TRUE(c.SetToRecordNumber(3));
        c.RefreshCurrentRecord(0);
        EXPECT_EQ(CurrentName(c), "Bob");
    }
}

// A filter naming an indexed field is weighed by the server: adding it to a
// remote cursor works, selects what it selects locally and carries the
// server's optimisation level.
TEST_F(RemoteClientProbeTest, AFilterOnAnIndexedFieldIsWeighedByTheServer) {
    StartWithRights();
    CreatePayees(LocalMain(), {"Carol", "Alice", "Bob", "Dave"});
    TDataDirectory* folders[] = {&LocalMain(), &RemoteMain()};
    std::vector<TOptimizeLevel> levels;
    for (TDataDirectory* folder : folders) {
        SCOPED_TRACE(folder->IsRemote() ? "remote" : "local");
        TDataCursor c(*folder);
        c.SetTableName("payees");
        c.OpenCursor();
        for (const char* expression : {"Name = 'Bob' OR ID = 4", "Name >= 'C' AND ID > 1"}) {
            int32_t handle = 0;
            c.AddFilter(nullptr, expression, nullptr, true, nullptr, false, true, false, false, handle);
            c.ActivateFilter(handle);
            levels.push_back(c.GetFilterOptimizeLevel());
            c.DeactivateFilter(handle);
            c.DropFilter(handle);
        }
        int32_t handle = 0;
        c.AddFilter(nullptr, "Name = 'Bob' OR ID = 4", nullptr, true, nullptr, false, true, false, false, handle);
        c.ActivateFilter(handle);
        EXPECT_EQ((std::vector<std::string>{"Bob", "Dave"}), PayeeNames(c));
    }
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[2], levels[0]);
    EXPECT_EQ(levels[3], levels[1]);
    EXPECT_EQ(levels[0], olFull);
}

// What a cursor says of the locks it holds is the same through the server as
// locally: the record lock of a locking read until the write that releases it
// or a cancel, and the table lock until its unlock.
TEST_F(RemoteClientProbeTest, ACursorKnowsTheLocksTheServerGrantedIt) {
    StartWithRights();
    CreatePayees(LocalMain(), {"Carol", "Alice", "Bob"});
    TDataDirectory* folders[] = {&LocalMain(), &RemoteMain()};
    for (TDataDirectory* folder : folders) {
        SCOPED_TRACE(folder->IsRemote() ? "remote" : "local");
        TDataCursor c(*folder);
        c.SetTableName("payees");
        c.OpenCursor();
        std::vector<uint8_t> record(size_t(c.RecordSize()), 0);
        c.SetToBegin();
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        EXPECT_FALSE(c.RecordIsLocked());
        ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
        EXPECT_TRUE(c.RecordIsLocked());
        c.CancelRecord();
        EXPECT_FALSE(c.RecordIsLocked());
        ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
        PutPayeeName(c, record, "Cora");
        c.ModifyRecord(record.data(), {.UnlockIt = true});
        EXPECT_FALSE(c.RecordIsLocked());
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        ASSERT_EQ(c.GetCurrentRecord(record.data(), true), 0);
        EXPECT_TRUE(c.RecordIsLocked());
        c.UnlockRecord(0);
        EXPECT_FALSE(c.RecordIsLocked());
        EXPECT_FALSE(c.TableIsLocked());
        c.LockTable();
        EXPECT_TRUE(c.TableIsLocked());
        c.UnlockTable();
        EXPECT_FALSE(c.TableIsLocked());
    }
}

// Cached updates of a remote cursor: the copy holds every record the server's
// table has, and applying sends its changes to the server in one go: all of
// them, or none when one fails (another writer changed its record) and no
// handler skips it; a handler that skips lets the others in.
TEST_F(RemoteClientProbeTest, CachedUpdatesAreFilledFromAndAppliedThroughTheServer) {
    StartWithRights();
    CreatePayees(LocalMain(), {"Carol", "Alice", "Bob", "Dave"});
    TDataCursor source(RemoteMain());
    source.SetTableName("payees");
    source.OpenCursor();
    source.SetIndexName("ByName");
    TDataCursor local(LocalMain());
    local.SetTableName("payees");
    local.OpenCursor();
    local.SetIndexName("ByName");
    auto change = [&] {
        TDataCursor& copy = *source.GetCachedUpdatesCursor();
        std::vector<uint8_t> record = Seek(copy, "Alice");
        PutPayeeName(copy, record, "Alicia");
        copy.ModifyRecord(record.data(), {.UnlockIt = true});
        record = Seek(copy, "Dave");
        copy.DeleteRecord(record.data(), false);
        record.assign(size_t(copy.RecordSize()), 0);
        copy.InitRecord(record.data());
        PutPayeeName(copy, record, "Erin");
        copy.AppendRecord(record.data(), {.SetRecordHash = true});
        return &copy;
    };
    // Another writer, straight on the files: renames one payee.
    auto RenameLocally = [&local](const char* from, const char* to) {
        std::vector<uint8_t> record(size_t(local.RecordSize()), 0);
        local.SetToBegin();
        while (local.GetNextRecord(record.data()) == 0 && CurrentName(local) != from) {
        }
        ASSERT_EQ(local.GetCurrentRecord(record.data(), true), 0);
        PutPayeeName(local, record, to);
        local.ModifyRecord(record.data(), {.UnlockIt = true});
    };
    TDataCursor* copy = change();
    EXPECT_EQ((std::vector<std::string>{"Alicia", "Bob", "Carol", "Erin"}), PayeeNames(*copy));
    // Another writer changes Bob after the copy was filled; the copy changes Bob too.
    std::vector<uint8_t> bob = Seek(*copy, "Bob");
    PutPayeeName(*copy, bob, "Robert");
    copy->ModifyRecord(bob.data(), {.UnlockIt = true});
    RenameLocally("Bob", "Bobby");
    EXPECT_EQ(QUARRY_KEYORRECDELETED, CodeOf([&] { copy->ApplyCachedUpdatesToCursor(source, false); }));
    local.ForceRefresh();
    EXPECT_EQ((std::vector<std::string>{"Alice", "Bobby", "Carol", "Dave"}), PayeeNames(local)) << "none of them went in";

    struct TAnswers {
        int Asked = 0;
    } answers;
    source.SetCacheErrorCallback(&answers, [](void* data, int32_t, uint16_t, const uint8_t*, const uint8_t*,
                                              const std::exception&, uint8_t, bool, uint8_t& response) {
        ++static_cast<TAnswers*>(data)->Asked;
        response = 3;  // skip
        return true;
    });
    copy = change();
    bob = Seek(*copy, "Bobby");
    PutPayeeName(*copy, bob, "Robert");
    copy->ModifyRecord(bob.data(), {.UnlockIt = true});
    local.ForceRefresh();
    RenameLocally("Bobby", "Bo");
    copy->ApplyCachedUpdatesToCursor(source, true);
    EXPECT_EQ(answers.Asked, 1);
    local.ForceRefresh();
    EXPECT_EQ((std::vector<std::string>{"Alicia", "Bo", "Carol", "Erin"}), PayeeNames(local));
    EXPECT_EQ((std::vector<std::string>{"Alicia", "Bo", "Carol", "Erin"}), PayeeNames(source));
}

}  // namespace
}  // namespace quarry::server::testing
