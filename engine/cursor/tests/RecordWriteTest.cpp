// Record writes and locks: key checks that change nothing, slot reuse, the
// two lock protocols between sessions, stale buffers, triggers, the error
// callback's answers (with the bounded retry), a write that fails half-way
// and leaves every index as it was, and semaphores.
#include <cctype>
#include <cstring>
#include <map>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "platform/os/FaultFileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace quarry::cursortest {
namespace {

class TWriteTest : public TCursorTest {
protected:
    std::unique_ptr<TDataCursor> MakeRegister(bool exclusive) {
        auto maker = MakeTable("Register", RegisterFields(), {Index("ByCheck", {rfCheckNo}, true), Index("ByPayee", {rfPayee})},
                               1024, RegisterPrimary());
        std::vector<uint8_t> r(size_t(maker->RecordSize()));
        for (uint32_t i = 0; i < 200; ++i) {
            FillRegisterRecord(*maker, r.data(), MakeRegisterRow(i));
            maker->AppendRecord(r.data(), {.SetRecordHash = true});
        }
        maker.reset();
        auto cursor = NewCursor("Register", exclusive);
        cursor->OpenCursor();
        return cursor;
    }

    // Keys of every index, and the record count, as they stand.
    std::vector<int32_t> Shape(TDataCursor& cursor) {
        std::vector<int32_t> shape{cursor.TotalRecordCount(), cursor.NextFreeRecordNumber()};
        const uint8_t saved = cursor.IndexPos();
        for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
            cursor.SetIndexPos(pos);
            shape.push_back(cursor.VerifyIndexTree().Keys);
        }
        cursor.SetIndexPos(saved);
        return shape;
    }

    // Reads the current record and begins an edit with it.
    static uint16_t BeginEdit(TDataCursor& cursor, std::vector<uint8_t>& r) {
        const uint16_t result = cursor.GetCurrentRecord(r.data());
        return result != 0 ? result : cursor.GetCurrentRecord(r.data(), true);
    }

    // Positions on the record with that check number (index ByCheck).
    void GoToCheck(TDataCursor& cursor, int32_t checkNo) {
        cursor.SetIndexName("ByCheck");
        std::vector<uint8_t> r(size_t(cursor.RecordSize())), key(MaxKeyBufferSize, 0);
        cursor.InitRecord(r.data());
        cursor.PutField(rfCheckNo, r.data(), reinterpret_cast<const uint8_t*>(&checkNo));
        cursor.GetKeyValues(r.data(), key.data());
        ASSERT_TRUE(cursor.SetToBookmark(key.data()));
    }
};

TEST_F(TWriteTest, ADuplicateKeyChangesNothing) {
    auto cursor = MakeRegister(false);
    const auto before = Shape(*cursor);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    TRegisterRow row = MakeRegisterRow(5000);
    row.CheckNo = MakeRegisterRow(17).CheckNo;
    FillRegisterRecord(*cursor, r.data(), row);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_KEYVIOL);
    EXPECT_EQ(instance.Engine().LastErrorIndexName(), "ByCheck");
    EXPECT_EQ(Shape(*cursor), before);
    // A modify onto an existing key is refused the same way.
    GoToCheck(*cursor, MakeRegisterRow(3).CheckNo);
    ASSERT_EQ(BeginEdit(*cursor, r), 0);
    const int32_t taken = MakeRegisterRow(4).CheckNo;
    cursor->PutField(rfCheckNo, r.data(), reinterpret_cast<const uint8_t*>(&taken));
    EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true}); }),
              QUARRY_KEYVIOL);
    cursor->CancelRecord();
    EXPECT_FALSE(cursor->RecordIsLocked());
    EXPECT_EQ(Shape(*cursor), before);
}

TEST_F(TWriteTest, ModifyMovesKeysAndDeleteFreesTheSlotForTheNextAppend) {
    auto cursor = MakeRegister(false);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    GoToCheck(*cursor, MakeRegisterRow(10).CheckNo);
    ASSERT_EQ(BeginEdit(*cursor, r), 0);
    EXPECT_TRUE(cursor->RecordIsLocked());
    const int32_t slot = cursor->PhysicalRecordNumber();
    const int32_t id = TDataCursor::GetRecordID(r.data());
    const int32_t newCheck = 99999;
    cursor->PutField(rfCheckNo, r.data(), reinterpret_cast<const uint8_t*>(&newCheck));
    cursor->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>("zzz last"));
    cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
    EXPECT_FALSE(cursor->RecordIsLocked());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), slot) << "the cursor follows the record";
    EXPECT_EQ(TDataCursor::GetRecordID(cursor->GetCurrentRecordBuffer()), id) << "the record keeps its ID";
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), slot) << "largest check number now";
    cursor->SetIndexName("ByPayee");
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), slot);
    EXPECT_EQ(Shape(*cursor)[2], 200);

    // Delete it: the slot heads the free chain and the next append takes it.
    cursor->DeleteRecord(r.data(), true);
    EXPECT_EQ(cursor->TotalRecordCount(), 199);
    EXPECT_EQ(cursor->NextFreeRecordNumber(), slot);
    FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(777));
    cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
    EXPECT_EQ(TDataCursor::GetRecordNo(r.data()), slot);
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), 200);
    EXPECT_EQ(Shape(*cursor), (std::vector<int32_t>{200, 201, 200, 200, 200}));
}

TEST_F(TWriteTest, LockProtocolsBetweenSessions) {
    auto mine = MakeRegister(false);
    TDataSession* second = instance.Engine().StartDataSession();
    second->SetLockRetries(2);
    second->SetLockWait(1);
    TDataDirectory& folder2 = second->OpenDataDirectory("Ledger", dir.Path(), false);
    TDataCursor theirs(folder2);
    theirs.SetTableName("Register");
    theirs.OpenCursor();
    std::vector<uint8_t> r(size_t(mine->RecordSize())), t(r.size());
    // Pessimistic: an edit locks the record; the other session cannot.
    GoToCheck(*mine, MakeRegisterRow(20).CheckNo);
    ASSERT_EQ(BeginEdit(*mine, r), 0);
    GoToCheck(theirs, MakeRegisterRow(20).CheckNo);
    EXPECT_EQ(ErrorOf([&] { BeginEdit(theirs, t); }), QUARRY_RECLOCKFAILED);
    mine->CancelRecord();
    ASSERT_EQ(BeginEdit(theirs, t), 0);
    const int32_t changed = 424242;
    theirs.PutField(rfCheckNo, t.data(), reinterpret_cast<const uint8_t*>(&changed));
    theirs.ModifyRecord(t.data(), {.UnlockIt = true, .RefreshFilter = true});
    // The buffer read before the change is stale now.
    EXPECT_EQ(ErrorOf([&] { mine->GetCurrentRecord(r.data(), true); }), QUARRY_KEYORRECDELETED);
    EXPECT_FALSE(mine->RecordIsLocked());
    EXPECT_EQ(ErrorOf([&] { mine->DeleteRecord(r.data(), true); }), QUARRY_KEYORRECDELETED);
    EXPECT_FALSE(mine->RecordIsLocked());
    EXPECT_EQ(mine->TotalRecordCount(), 200);

    // Optimistic: nothing is locked while editing; the modify finds the change.
    session->SetLockProtocol(lpOptimistic);
    second->SetLockProtocol(lpOptimistic);
    GoToCheck(*mine, MakeRegisterRow(30).CheckNo);
    ASSERT_EQ(BeginEdit(*mine, r), 0);
    EXPECT_FALSE(mine->RecordIsLocked());
    GoToCheck(theirs, MakeRegisterRow(30).CheckNo);
    ASSERT_EQ(BeginEdit(theirs, t), 0);
    theirs.PutField(rfPayee, t.data(), reinterpret_cast<const uint8_t*>("theirs"));
    theirs.ModifyRecord(t.data(), {.UnlockIt = true, .RefreshFilter = true});
    mine->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>("mine"));
    EXPECT_EQ(ErrorOf([&] { mine->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true}); }),
              QUARRY_KEYORRECDELETED);
    EXPECT_FALSE(mine->RecordIsLocked());
    theirs.CloseCursor();
}

// A modify by a session that did not lock the record never writes over a
// record another session holds locked (its edit), whichever protocol the
// writer's session follows and whether or not it is inside a transaction;
// the holder's own write then stands.
TEST_F(TWriteTest, AModifyOfARecordAnotherSessionHoldsLockedIsRefused) {
    auto mine = MakeRegister(false);
    TDataSession* second = instance.Engine().StartDataSession();
    second->SetLockRetries(2);
    second->SetLockWait(1);
    TDataDirectory& folder2 = second->OpenDataDirectory("Ledger", dir.Path(), false);
    TDataCursor theirs(folder2);
    theirs.SetTableName("Register");
    theirs.OpenCursor();
    std::vector<uint8_t> r(size_t(mine->RecordSize())), t(r.size());
    struct {
        TLockProtocol Protocol;
        bool InTransaction;
        uint32_t Row;
    } const cases[] = {{lpPessimistic, false, 60}, {lpPessimistic, true, 61}, {lpOptimistic, false, 62},
                       {lpOptimistic, true, 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Row));
        second->SetLockProtocol(c.Protocol);
        const int32_t checkNo = MakeRegisterRow(c.Row).CheckNo;
        GoToCheck(*mine, checkNo);
        ASSERT_EQ(BeginEdit(*mine, r), 0);  // the holder edits under the pessimistic protocol
        ASSERT_TRUE(mine->RecordIsLocked());
        GoToCheck(theirs, checkNo);
        // An optimistic edit begins without a lock; a pessimistic writer
        // that skips the edit's lock only reads the record.
        if (c.Protocol == lpOptimistic)
            ASSERT_EQ(BeginEdit(theirs, t), 0);
        else
            ASSERT_EQ(theirs.GetCurrentRecord(t.data()), 0);
        if (c.InTransaction) folder2.StartTransaction(false, nullptr);
        theirs.PutField(rfPayee, t.data(), reinterpret_cast<const uint8_t*>("theirs"));
        EXPECT_EQ(ErrorOf([&] { theirs.ModifyRecord(t.data(), {.UnlockIt = true, .RefreshFilter = true}); }),
                  QUARRY_RECLOCKFAILED);
        if (c.InTransaction) folder2.CommitTransaction(false, true);
        mine->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>("mine"));
        mine->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
        if (mine->RecordIsLocked()) mine->UnlockRecord(0);
        GoToCheck(theirs, checkNo);
        ASSERT_EQ(theirs.GetCurrentRecord(t.data()), 0);
        std::vector<char> payee(64, 0);
        bool blank = true;
        theirs.GetField(rfPayee, t.data(), reinterpret_cast<uint8_t*>(payee.data()), blank);
        EXPECT_STREQ(payee.data(), "mine");
        EXPECT_FALSE(theirs.RecordIsLocked());
    }
    theirs.CloseCursor();
}

// A record deleted while its edit holds its lock gives the lock back: the
// record stored next in that slot can be edited by any session.
TEST_F(TWriteTest, ARecordDeletedUnderItsOwnLockLeavesItsSlotUnlocked) {
    auto mine = MakeRegister(false);
    TDataSession* second = instance.Engine().StartDataSession();
    second->SetLockRetries(2);
    second->SetLockWait(1);
    TDataDirectory& folder2 = second->OpenDataDirectory("Ledger", dir.Path(), false);
    TDataCursor theirs(folder2);
    theirs.SetTableName("Register");
    theirs.OpenCursor();
    std::vector<uint8_t> r(size_t(mine->RecordSize())), t(r.size());
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
        const uint32_t rowNumber = inTransaction ? 50 : 40;
        if (inTransaction) folder->StartTransaction(false, nullptr);
        GoToCheck(*mine, MakeRegisterRow(rowNumber).CheckNo);
        ASSERT_EQ(BeginEdit(*mine, r), 0);
        mine->DeleteRecord(r.data(), true);
        const int32_t slot = mine->NextFreeRecordNumber();  // the deleted record's
        if (inTransaction) folder->CommitTransaction(false, true);
        EXPECT_FALSE(mine->DataTable()->RecordIsLocked(slot));
        TRegisterRow row = MakeRegisterRow(rowNumber);
        row.CheckNo = 515151 + int32_t(rowNumber);
        FillRegisterRecord(*mine, r.data(), row);
        mine->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
        EXPECT_NE(mine->NextFreeRecordNumber(), slot);  // the append took the slot
        GoToCheck(theirs, row.CheckNo);
        ASSERT_EQ(BeginEdit(theirs, t), 0);
        theirs.CancelRecord();
    }
    theirs.CloseCursor();
}

struct TCallbackLog {
    std::vector<std::pair<uint8_t, int32_t>> Triggers;
    int Errors = 0;
    uint8_t Answer = 0;
    int AnswerTimes = 1 << 30;
};

bool LogTrigger(void* data, uint8_t type, TDataSession*, TDataDirectory*, TDataCursor*, int32_t number, const uint8_t*,
                const uint8_t*) {
    static_cast<TCallbackLog*>(data)->Triggers.emplace_back(type, number);
    return true;
}

bool AnswerError(void* data, uint8_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t, const uint8_t*,
                 const std::exception&, uint8_t& response) {
    auto* log = static_cast<TCallbackLog*>(data);
    ++log->Errors;
    response = log->Errors <= log->AnswerTimes ? log->Answer : 0;
    return true;
}

TEST_F(TWriteTest, TriggersAndTheErrorCallbacksAnswers) {
    auto cursor = MakeRegister(false);
    TCallbackLog log;
    TEngineHooks& hooks = instance.Engine().Hooks();
    hooks.SetTriggerCallback(&log, LogTrigger);
    hooks.SetErrorCallback(&log, AnswerError);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(1000));
    cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
    const int32_t slot = TDataCursor::GetRecordNo(r.data());
    ASSERT_EQ(BeginEdit(*cursor, r), 0);
    cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
    cursor->GetCurrentRecord(r.data());
    cursor->DeleteRecord(r.data(), true);
    EXPECT_EQ(log.Triggers, (std::vector<std::pair<uint8_t, int32_t>>{
                                {0, -1}, {1, slot}, {2, slot}, {3, slot}, {4, slot}, {5, slot}}));
    EXPECT_EQ(log.Errors, 0);

    // A duplicate: "retry" runs the insert again from its first trigger,
    // three times, then "raise".
    TRegisterRow dup = MakeRegisterRow(1001);
    dup.CheckNo = MakeRegisterRow(3).CheckNo;
    FillRegisterRecord(*cursor, r.data(), dup);
    log = {};
    log.Answer = 2;
    log.AnswerTimes = 3;
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_KEYVIOL);
    EXPECT_EQ(log.Errors, 4);
    EXPECT_EQ(log.Triggers.size(), 4u);
    // A callback that always says "retry" is heard a bounded number of times.
    log = {};
    log.Answer = 2;
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_KEYVIOL);
    EXPECT_EQ(log.Errors, TDataCursor::MaxWriteRetries + 1);
    // "Abort" ends silently; an answer outside the known ones raises.
    log = {};
    log.Answer = 1;
    EXPECT_THROW(cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}), rtl::EAbort);
    log = {};
    log.Answer = 7;
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_KEYVIOL);
    EXPECT_EQ(log.Errors, 1);
    // Suppressed triggers skip the triggers and the callback.
    log = {};
    cursor->SetSuppressTriggers(true);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_KEYVIOL);
    EXPECT_TRUE(log.Triggers.empty());
    EXPECT_EQ(log.Errors, 0);
    hooks.SetTriggerCallback(nullptr, nullptr);
    hooks.SetErrorCallback(nullptr, nullptr);
    EXPECT_EQ(cursor->TotalRecordCount(), 200);
}

TEST_F(TWriteTest, AWriteThatFailsHalfWayLeavesEveryIndexAsItWas) {
    os::TFaultFileSystemScope fs;
    auto cursor = MakeRegister(false);
    const auto before = Shape(*cursor);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    // The flush at the end of the write fails on the index file, after the
    // data file was written.
    FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(3000));
    fs->FailNth(os::TFaultOp::Write, 2);
    EXPECT_NE(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }), 0);
    fs->FailNth(os::TFaultOp::Write, 0);
    EXPECT_EQ(Shape(*cursor), before);
    // A modify and a delete that fail the same way.
    GoToCheck(*cursor, MakeRegisterRow(50).CheckNo);
    ASSERT_EQ(BeginEdit(*cursor, r), 0);
    const int32_t check = 55555;
    cursor->PutField(rfCheckNo, r.data(), reinterpret_cast<const uint8_t*>(&check));
    fs->FailNth(os::TFaultOp::Write, 2);
    EXPECT_NE(ErrorOf([&] { cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true}); }), 0);
    fs->FailNth(os::TFaultOp::Write, 0);
    cursor->CancelRecord();
    EXPECT_EQ(Shape(*cursor), before);
    GoToCheck(*cursor, MakeRegisterRow(50).CheckNo);
    cursor->GetCurrentRecord(r.data());
    fs->FailNth(os::TFaultOp::Write, 2);
    EXPECT_NE(ErrorOf([&] { cursor->DeleteRecord(r.data(), true); }), 0);
    fs->FailNth(os::TFaultOp::Write, 0);
    EXPECT_EQ(Shape(*cursor), before);
    // The next write flushes a consistent table; opened again it holds the
    // 200 records and one more.
    FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(3001));
    cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
    cursor.reset();
    cursor = NewCursor("Register", false);
    cursor->OpenCursor();
    EXPECT_EQ(Shape(*cursor), (std::vector<int32_t>{201, 202, 201, 201, 201}));
    GoToCheck(*cursor, MakeRegisterRow(50).CheckNo);
    cursor->SetIndexPos(PhysicalIndexPos);
    int32_t rows = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
        EXPECT_NE(ReadRegisterRecord(*cursor, r.data()).CheckNo, MakeRegisterRow(3000).CheckNo);
        ++rows;
    }
    EXPECT_EQ(rows, 201);
}

TEST_F(TWriteTest, SemaphoresAndTableLocks) {
    auto cursor = MakeRegister(false);
    EXPECT_FALSE(cursor->LockSemaphore(0));
    EXPECT_FALSE(cursor->LockSemaphore(1025));
    EXPECT_TRUE(cursor->LockSemaphore(1));
    EXPECT_TRUE(cursor->LockSemaphore(1024));
    EXPECT_TRUE(cursor->UnlockSemaphore(1));
    EXPECT_FALSE(cursor->UnlockSemaphore(2));
    cursor->LockTable();
    EXPECT_TRUE(cursor->TableIsLocked());
    EXPECT_EQ(ErrorOf([&] { cursor->LockTable(); }), QUARRY_LOCKED);
    cursor->UnlockTable();
    EXPECT_FALSE(cursor->TableIsLocked());
    EXPECT_GT(cursor->GetTableSize(), 0);
    cursor->SetReadOnly(true);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    FillRegisterRecord(*cursor, r.data(), MakeRegisterRow(9));
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              QUARRY_OSEACCES);
}

// A walk that edits every record as it passes: edits that leave the keys of
// the walked index alone (a plain field, the key of another index, or only
// the case of another index's case-insensitive key) keep the walk on course, and every
// index, the physical order and a second cursor then read exactly the
// edited records.
TEST_F(TWriteTest, EditsDuringAWalkKeepItsPlaceAndEveryOrderAgrees) {
    {
        auto maker = MakeTable("Register", RegisterFields(),
                               {Index("ByCheck", {rfCheckNo}, true), Index("ByPayee", {rfPayee}, false, false, true)},
                               1024, RegisterPrimary());
        std::vector<uint8_t> r(size_t(maker->RecordSize()));
        for (uint32_t i = 0; i < 200; ++i) {
            FillRegisterRecord(*maker, r.data(), MakeRegisterRow(i));
            maker->AppendRecord(r.data(), {.SetRecordHash = true});
        }
    }
    auto cursor = NewCursor("Register", false);
    cursor->OpenCursor();
    cursor->SetIndexName("ByCheck");
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    std::vector<int32_t> order;
    int32_t id = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
        ReadRegisterRecord(*cursor, r.data(), &id);
        order.push_back(id);
    }
    ASSERT_EQ(order.size(), 200u);

    std::map<int32_t, TRegisterRow> expected;
    std::vector<int32_t> visited;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) {
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
        TRegisterRow row = ReadRegisterRecord(*cursor, r.data(), &id);
        visited.push_back(id);
        row.Amount += 1.25;
        cursor->PutField(rfAmount, r.data(), reinterpret_cast<const uint8_t*>(&row.Amount));
        if (visited.size() % 10 == 3) {  // the key of the index ByPayee moves
            row.Payee = "moved " + std::to_string(visited.size());
            cursor->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>(row.Payee.c_str()));
        }
        if (visited.size() % 10 == 7) {  // other bytes, the same key
            for (char& c : row.Payee) c = char(std::toupper(static_cast<unsigned char>(c)));
            cursor->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>(row.Payee.c_str()));
        }
        cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
        int32_t after = 0;
        ReadRegisterRecord(*cursor, cursor->GetCurrentRecordBuffer(), &after);
        ASSERT_EQ(after, id) << "the cursor stays on the record it wrote";
        expected[id] = row;
    }
    EXPECT_EQ(visited, order);

    auto readAll = [&](TDataCursor& c, uint8_t pos) {
        c.SetIndexPos(pos);
        c.SetToBegin();
        std::map<int32_t, TRegisterRow> rows;
        std::vector<uint8_t> b(size_t(c.RecordSize()));
        // Each record's key, built from the record read, comes in ascending
        // order: an index whose keys were not moved with the record fails.
        std::vector<uint8_t> previous(MaxKeyBufferSize, 0), key(MaxKeyBufferSize, 0);
        while (c.GetNextRecord(b.data()) == 0) {
            int32_t rowID = 0;
            TRegisterRow row = ReadRegisterRecord(c, b.data(), &rowID);
            if (pos != PhysicalIndexPos) {
                c.GetKeyValues(b.data(), key.data());
                if (!rows.empty()) { EXPECT_LT(std::memcmp(previous.data(), key.data(), c.KeySize()), 0) << rowID; }
                previous = key;
            }
            rows[rowID] = row;
        }
        return rows;
    };
    auto second = NewCursor("Register", false);
    second->OpenCursor();
    for (TDataCursor* c : {cursor.get(), second.get()}) {
        for (uint8_t pos : {uint8_t(0), uint8_t(1), uint8_t(2), PhysicalIndexPos}) {
            const auto rows = readAll(*c, pos);
            ASSERT_EQ(rows.size(), expected.size()) << "index position " << int(pos);
            for (const auto& [rowID, row] : expected) {
                const TRegisterRow& got = rows.at(rowID);
                EXPECT_EQ(got.Amount, row.Amount) << rowID;
                EXPECT_EQ(got.CheckNo, row.CheckNo) << rowID;
                EXPECT_EQ(got.Payee, row.Payee) << rowID;
            }
        }
    }
    EXPECT_EQ(Shape(*cursor), (std::vector<int32_t>{200, 201, 200, 200, 200}));
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// Pessimistic edits share their record locks with the other cursors of the
// same table: one of them may move the key of the record being edited (its
// delete is refused, see below). The edit's modify must then refuse, not land on the record that now
// stands at the edited record's place.
TEST_F(TWriteTest, AnEditWhoseRecordAnotherCursorDeletedOrMovedIsRefused) {
    struct Case {
        const char* what;
        bool deleteIt;
    };
    // (A delete by the other cursor is refused: see the test below.)
    const Case cases[] = {{"its key moved by the other cursor", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mine = MakeRegister(false);
        auto sibling = NewCursor("Register", false);
        sibling->OpenCursor();
        std::vector<uint8_t> r(size_t(mine->RecordSize())), s(size_t(sibling->RecordSize()));
        const int32_t edited = MakeRegisterRow(30).CheckNo, following = MakeRegisterRow(31).CheckNo;
        GoToCheck(*mine, edited);
        ASSERT_EQ(BeginEdit(*mine, r), 0);

        // The lock is the table's: the other cursor reads and writes under it.
        GoToCheck(*sibling, edited);
        ASSERT_EQ(sibling->GetCurrentRecord(s.data()), 0);
        const int32_t moved = 900000;
        if (c.deleteIt) {
            sibling->DeleteRecord(s.data(), true);
        } else {
            sibling->PutField(rfCheckNo, s.data(), reinterpret_cast<const uint8_t*>(&moved));
            sibling->ModifyRecord(s.data(), {.UnlockIt = true, .RefreshFilter = true});
        }

        mine->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>("edited"));
        EXPECT_EQ(ErrorOf([&] { mine->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true}); }),
                  QUARRY_KEYORRECDELETED);

        // The record that followed is untouched, and nothing carries the edit.
        auto reader = NewCursor("Register", false);
        reader->OpenCursor();
        reader->SetIndexName("ByCheck");
        std::map<int32_t, std::string> payees;
        std::vector<uint8_t> b(size_t(reader->RecordSize()));
        reader->SetToBegin();
        while (reader->GetNextRecord(b.data()) == 0) {
            const TRegisterRow row = ReadRegisterRecord(*reader, b.data());
            payees[row.CheckNo] = row.Payee;
        }
        EXPECT_EQ(payees.size(), c.deleteIt ? 199u : 200u);
        EXPECT_EQ(payees.count(edited), 0u);
        ASSERT_EQ(payees.count(following), 1u);
        EXPECT_EQ(payees[following], MakeRegisterRow(31).Payee);
        if (!c.deleteIt) { EXPECT_EQ(payees[moved], MakeRegisterRow(30).Payee); }
        for (const auto& [check, payee] : payees) EXPECT_NE(payee, "edited") << check;
        reader.reset();
        sibling.reset();
        mine.reset();
        folder->DeleteDataTable("Register");
    }
}

// The record lock an edit takes is the session's, so a second cursor of the
// session could delete the record under the edit and the edit's post would
// find it gone. The delete is refused as the second cursor's own edit would
// be; the edit posts, and the record deletes once it is free.
TEST_F(TWriteTest, ADeleteRefusesARecordAnotherCursorOfTheSessionEdits) {
    auto mine = MakeRegister(false);
    auto sibling = NewCursor("Register", false);
    sibling->OpenCursor();
    std::vector<uint8_t> r(size_t(mine->RecordSize())), s(size_t(sibling->RecordSize()));
    const int32_t edited = MakeRegisterRow(30).CheckNo;
    GoToCheck(*mine, edited);
    ASSERT_EQ(BeginEdit(*mine, r), 0);
    GoToCheck(*sibling, edited);
    ASSERT_EQ(sibling->GetCurrentRecord(s.data()), 0);
    EXPECT_EQ(ErrorOf([&] { sibling->GetCurrentRecord(s.data(), true); }), QUARRY_RECLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { sibling->DeleteRecord(s.data(), true); }), QUARRY_RECLOCKFAILED);
    EXPECT_EQ(sibling->RecordCount(), 200);

    mine->PutField(rfPayee, r.data(), reinterpret_cast<const uint8_t*>("edited"));
    EXPECT_EQ(ErrorOf([&] { mine->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true}); }), 0);
    GoToCheck(*sibling, edited);
    ASSERT_EQ(sibling->GetCurrentRecord(s.data()), 0);
    EXPECT_EQ(ReadRegisterRecord(*sibling, s.data()).Payee, "edited") << "the edit was posted whole";
    EXPECT_EQ(ErrorOf([&] { sibling->DeleteRecord(s.data(), true); }), 0) << "the record is free again";
    auto count = [&] {
        auto reader = NewCursor("Register", false);
        reader->OpenCursor();
        return reader->RecordCount();
    };
    EXPECT_EQ(count(), 199);
    // A cursor deletes the record its own edit holds.
    GoToCheck(*mine, MakeRegisterRow(31).CheckNo);
    ASSERT_EQ(BeginEdit(*mine, r), 0);
    EXPECT_EQ(ErrorOf([&] { mine->DeleteRecord(r.data(), true); }), 0);
    EXPECT_EQ(count(), 198);
    sibling.reset();
    mine.reset();
    folder->DeleteDataTable("Register");
}

}  // namespace
}  // namespace quarry::cursortest
