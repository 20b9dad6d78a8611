// Cached updates: a private copy of a table edited and then applied to the
// table in one go, cancelled, or failing half-way; hidden fields stay out of
// the copy and keep their values in the table.
#include "engine/cursor/tests/RestructureFixture.h"

namespace quarry::cursortest {
namespace {

// Edits a cursor's cached-updates copy and checks what reaches the table it was filled from. The
// tests on this fixture start from the three-record Accounts table of SetUp, ask source for its
// copy, edit the copy by payee, and then apply, discard or fail. Results are read back from source
// itself through Table(), hidden note included. The copy belongs to source: a reference to it is
// dead once source frees its cached updates or closes. The tests on TCursorTest build tables of
// their own, for shifted field numbers, memos and auto-increment values.
class TCachedUpdatesTest : public TCursorTest {
protected:
    // The hidden field comes last, so fields 1 to 3 have the same numbers in the table and in its
    // copy and the helpers can serve both. The unique index on Payee is what later makes a second
    // "Zed" fail.
    void SetUp() override {
        TFieldDefinition note = Field(4, "Note", ftString, 10);
        note.Hidden = 1;
        source = MakeTable("Accounts", {Field(1, "ID", ftInteger), Field(2, "Payee", ftString, 20),
                                        Field(3, "Amount", ftInteger), note},
                           {Index("ByPayee", {2}, true)});
        for (int32_t i = 0; i < 3; ++i) AppendSource(i + 1, Payees[i], (i + 1) * 10, Notes[i]);
    }

    void AppendSource(int32_t id, const std::string& payee, int32_t amount, const std::string& note) {
        TRecordBuilder r(*source);
        r.Set<int32_t>(1, id).SetText(2, payee).Set<int32_t>(3, amount).SetText(4, note);
        source->AppendRecord(r.Data(), {});
    }
    // Sets no note, because field 4 does not exist in the copy; a record inserted this way reaches
    // the table with an empty one.
    void AppendCopy(TDataCursor& copy, int32_t id, const std::string& payee, int32_t amount) {
        TRecordBuilder r(copy);
        r.Set<int32_t>(1, id).SetText(2, payee).Set<int32_t>(3, amount);
        copy.AppendRecord(r.Data(), {});
    }
    // The copy's record of a payee, or none.
    std::vector<uint8_t> Find(TDataCursor& cursor, const std::string& payee) {
        for (const auto& record : LiveRecords(cursor))
            if (TextOf(cursor, record, 2) == payee) return record;
        // An empty vector means no such payee, so a caller that reads fields from the result must
        // know the payee exists.
        return {};
    }
    // Puts the cursor on the record of a payee and reads it into buffer.
    void Position(TDataCursor& cursor, const std::string& payee, std::vector<uint8_t>& buffer) {
        // Slots are numbered from 1, so 0 stands for "not found yet" and also ends the scan at the
        // first match. The record comes back through buffer because the ASSERT macros need a
        // function returning void.
        int32_t number = 0;
        TDataTable& table = *cursor.DataTable();
        for (int32_t n = 1; n <= table.PhysicalRecordsUsed() && number == 0; ++n) {
            TRecord* record = nullptr;
            ASSERT_TRUE(table.GetRecord(nullptr, n, false, 0, record));
            // The bytes are copied out because the record is handed back with PutRecord before the
            // next slot is fetched.
            const std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor.RecordSize());
            // A deleted slot is still visited by the scan, so its status is checked before its
            // payee may count as a match.
            if (record->Status() != rsDeleted && TextOf(cursor, image, 2) == payee) number = n;
            table.PutRecord(record);
        }
        ASSERT_NE(number, 0) << payee;
        // In physical order the bookmark is simply the four-byte record number. The cursor stays
        // in this order afterwards, so a test that needs ByPayee has to select it again.
        cursor.SetIndexPos(PhysicalIndexPos);
        ASSERT_TRUE(cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&number)));
        buffer.assign(size_t(cursor.RecordSize()), 0);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    }
    void SetAmount(TDataCursor& copy, const std::string& payee, int32_t amount) {
        std::vector<uint8_t> buffer;
        Position(copy, payee, buffer);
        const TFieldDefinition& f = copy.FieldDefinition(3);
        // A field is stored as a leading byte followed by its value: the byte at the offset is set
        // to 1 and the amount goes into the four bytes after it.
        buffer[f.Offset] = 1;
        std::memcpy(buffer.data() + f.Offset + 1, &amount, 4);
        copy.ModifyRecord(buffer.data(), {.UnlockIt = true});
    }
    // Works on any cursor with Payee as field 2; the failure tests also use it on source to take
    // Zed out of the table.
    void DeleteCopy(TDataCursor& cursor, const std::string& payee) {
        std::vector<uint8_t> buffer;
        Position(cursor, payee, buffer);
        cursor.DeleteRecord(buffer.data(), false);
    }
    // Payee -> amount / note of the source table.
    std::map<std::string, std::pair<int32_t, std::string>> Table() {
        // Keyed by payee, which loses no rows only because the unique index rules out two records
        // with the same payee.
        std::map<std::string, std::pair<int32_t, std::string>> rows;
        for (const auto& record : LiveRecords(*source))
            rows[TextOf(*source, record, 2)] = {ValueOf<int32_t>(*source, record, 3), TextOf(*source, record, 4)};
        return rows;
    }

    // Runs parallel to Notes: record i of SetUp has payee i, note i and amount (i + 1) * 10, so
    // Bob has 20 and "h2".
    static constexpr const char* Payees[] = {"Ann", "Bob", "Cy"};
    static constexpr const char* Notes[] = {"h1", "h2", "h3"};
    std::unique_ptr<TDataCursor> source;
};

TEST_F(TCachedUpdatesTest, TheCopyLeavesOutHiddenFieldsAndKeepsIDs) {
    // Selected before the copy is made, since the copy is expected to come up on the same index.
    source->SetIndexName("ByPayee");
    TDataCursor* copy = source->GetCachedUpdatesCursor();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->CachedUpdates());
    EXPECT_FALSE(source->CachedUpdates());
    EXPECT_EQ(copy->FieldCount(), 3);
    EXPECT_EQ(copy->IndexName(), "ByPayee");
    // Errors raised on the copy name the user's table, not the private one behind it.
    EXPECT_EQ(copy->ErrorTableName(), "Accounts");
    const auto mine = LiveRecords(*source);
    const auto theirs = LiveRecords(*copy);
    ASSERT_EQ(theirs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Compared pair by pair: a copied record carries the ID of the table record it came from.
        EXPECT_EQ(IDOf(theirs[i]), IDOf(mine[i]));
        EXPECT_EQ(TextOf(*copy, theirs[i], 2), Payees[i]);
    }
    // Applying to itself is nothing: the table is not a copy.
    source->ApplyCachedUpdatesToCursor(*source, false);
    EXPECT_EQ(source->TotalRecordCount(), 3);
}

TEST_F(TCursorTest, AnIndexOverAHiddenFieldStaysOutOfTheCopy) {
    TFieldDefinition hidden = Field(1, "Owner", ftInteger);
    hidden.Hidden = 1;
    // The hidden field is first here, so leaving it out shifts the rest: Name goes from 2 to 1 and
    // Amount from 3 to 2. The last argument is the index at position 0, on Name.
    auto source = MakeTable("Shared", {hidden, Field(2, "Name", ftString, 10), Field(3, "Amount", ftInteger)},
                            {Index("ByOwner", {1}), Index("ByAmount", {3})}, 4096, Index("", {2}, true));
    TRecordBuilder r(*source);
    r.Set<int32_t>(1, 7).SetText(2, "a").Set<int32_t>(3, 5);
    source->AppendRecord(r.Data(), {});
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    ASSERT_EQ(copy.FieldCount(), 2);
    EXPECT_EQ(copy.FieldDefinition(1).FieldName.Get(), "Name");
    // ByOwner is dropped with its only key field, so ByAmount moves up from position 2 to 1. The
    // count leaves out the index at position 0.
    ASSERT_EQ(copy.IndexCount(), 1);
    EXPECT_EQ(copy.DataTable()->GetIndexDefinition(1)->IndexName.Get(), "ByAmount");
    // Key fields are renumbered with the fields: Amount was 3 in the table and is 2 in the copy.
    // Kept as 3, the key would point past the copy's two fields.
    EXPECT_EQ(copy.DataTable()->GetIndexDefinition(1)->KeyFields[0], 2);
    EXPECT_EQ(copy.DataTable()->GetIndexDefinition(0)->KeyFields[0], 1);
    const auto records = LiveRecords(copy);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ValueOf<int32_t>(copy, records[0], 2), 5);
}

TEST_F(TCachedUpdatesTest, InsertsChangesAndDeletesAreAppliedWithHiddenValuesKept) {
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    SetAmount(copy, "Bob", 25);
    SetAmount(copy, "Bob", 26);  // changed twice: one update with the last values
    DeleteCopy(copy, "Cy");
    AppendCopy(copy, 4, "Dee", 40);
    AppendCopy(copy, 5, "Tmp", 50);
    DeleteCopy(copy, "Tmp");  // added and removed again: nothing to apply
    // Taken before the apply, to show that only Dee uses up a new record ID; Tmp, gone again from
    // the copy, must not cost one.
    const int32_t lastID = source->LastRecordID();
    copy.ApplyCachedUpdatesToCursor(*source, false);
    using TRow = std::pair<int32_t, std::string>;
    // Bob goes from 20 to 26 and keeps "h2", though the copy never held his note.
    const std::map<std::string, TRow> expected{{"Ann", {10, "h1"}}, {"Bob", {26, "h2"}}, {"Dee", {40, ""}}};
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(source->TotalRecordCount(), 3);
    EXPECT_EQ(source->LastRecordID(), lastID + 1);
    source->SetIndexName("ByPayee");
    // One key per record: Cy's key is gone, Dee's is in, and Bob's change left no second one.
    EXPECT_EQ(source->VerifyIndexTree().Keys, 3);
    // Filled again, the copy starts from the table as it is now.
    TDataCursor& again = *source->GetCachedUpdatesCursor();
    // Refilling reuses the same cursor object, so the earlier reference stays usable but now shows
    // the new contents.
    EXPECT_EQ(&again, &copy);
    EXPECT_EQ(LiveRecords(again).size(), 3u);
    // With no edits since the refill, an apply must leave the table as it is.
    again.ApplyCachedUpdatesToCursor(*source, false);
    EXPECT_EQ(Table(), expected);
}

TEST_F(TCachedUpdatesTest, TheTablesIndexAndRangeComeBackAfterTheApply) {
    source->SetIndexName("ByPayee");
    std::vector<uint8_t> low(MaxKeyBufferSize, 0), high(MaxKeyBufferSize, 0);
    TRecordBuilder a(*source), b(*source);
    a.SetText(2, "Ann");
    b.SetText(2, "Bob");
    // Keys are built for the active index, so ByPayee has to be selected before this call.
    source->GetKeyValues(a.Data(), low.data());
    source->GetKeyValues(b.Data(), high.data());
    source->SetBeginKey(low.data());
    source->SetEndKey(high.data());
    source->SetRangeInEffect(true);
    source->RefreshRange();
    // Ann and Bob lie within the keys; Cy sorts after Bob and is left out.
    ASSERT_EQ(source->RecordCount(), 2);
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    AppendCopy(copy, 4, "Abe", 5);  // inside the range
    AppendCopy(copy, 5, "Zoe", 6);  // outside it
    copy.ApplyCachedUpdatesToCursor(*source, false);
    EXPECT_EQ(source->IndexName(), "ByPayee");
    EXPECT_EQ(source->RecordCount(), 2) << "Ann and Bob: Abe sorts before Ann";
    // Three records plus the two inserts. Both new payees fall outside Ann to Bob, which is why
    // the total grows while the range count stays at 2.
    EXPECT_EQ(source->TotalRecordCount(), 5);
}

TEST_F(TCachedUpdatesTest, CancelledChangesNeverReachTheTable) {
    // Closing gets the records of SetUp into the file before its bytes are taken as the baseline;
    // the close near the end does the same for the comparison.
    source->CloseCursor();
    source->OpenCursor();
    const auto before = Table();
    const auto data = testsupport::ReadFileBytes(dir.File("accounts.dat"));
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    SetAmount(copy, "Ann", 99);
    DeleteCopy(copy, "Bob");
    AppendCopy(copy, 7, "Zoe", 1);
    // Starting again throws the changes away; so does freeing the copy.
    TDataCursor& fresh = *source->GetCachedUpdatesCursor();
    // Bob is back and the first Zoe is gone, so the refill dropped both the delete and the insert.
    EXPECT_EQ(LiveRecords(fresh).size(), 3u);
    EXPECT_EQ(ValueOf<int32_t>(fresh, Find(fresh, "Ann"), 3), 10);
    AppendCopy(fresh, 8, "Yan", 2);
    source->FreeCachedUpdates();
    EXPECT_EQ(Table(), before);
    source->CloseCursor();
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("accounts.dat")), data);
}

// The copy, its in-memory database and its private session go when the
// cursor they were made from closes, whichever way it closes; what was left
// unapplied never reaches the table, and the next copy is filled afresh.
TEST_F(TCachedUpdatesTest, ClosingTheCursorFreesTheCopyItsDatabaseAndItsSession) {
    TDataEngine& engine = instance.Engine();
    // Counted while source is open and has no copy, so each copy shows up as exactly one session
    // more.
    const size_t sessions = engine.DataSessionCount();
    const auto before = Table();
    const std::vector<std::function<void()>> closes = {[&] { source->CloseCursor(); }, [&] { source->Reset(); }};
    for (size_t way = 0; way < closes.size(); ++way) {
        SCOPED_TRACE(way);
        TDataCursor& copy = *source->GetCachedUpdatesCursor();
        AppendCopy(copy, 7, "Zoe", 1);
        EXPECT_EQ(engine.DataSessionCount(), sessions + 1);
        closes[way]();
        EXPECT_EQ(engine.DataSessionCount(), sessions);
        // Both ways leave the cursor closed, so it is opened again before the table can be read
        // and the next copy made.
        source->OpenCursor();
        EXPECT_EQ(Table(), before);
        TDataCursor& fresh = *source->GetCachedUpdatesCursor();
        EXPECT_EQ(LiveRecords(fresh).size(), 3u);
        EXPECT_TRUE(Find(fresh, "Zoe").empty());
        source->FreeCachedUpdates();
    }
    // A cursor destroyed with its copy in use leaves no session behind either.
    source->GetCachedUpdatesCursor();
    EXPECT_EQ(engine.DataSessionCount(), sessions + 1);
    // The engine belongs to the test instance, not to the cursor, so its session count can still
    // be read after this.
    source.reset();
    EXPECT_EQ(engine.DataSessionCount(), sessions);
}

// Notes every call of the cache error callback and answers it through Answer. The tests show the
// answers' effects: 0 raises the error, 1 ends the apply without one, 2 tries the record again, 3
// skips it.
struct TErrorLog {
    std::vector<bool> Retrying;
    std::vector<uint8_t> Types;
    std::vector<int32_t> Numbers;
    std::vector<std::string> Payees;
    // Receives the zero-based number of the call, so a test can answer differently as the retries
    // go on.
    std::function<uint8_t(size_t)> Answer;
    static bool Callback(void* data, int32_t recordNumber, uint16_t recordSize, const uint8_t* recordBuffer,
                         const uint8_t*, const std::exception& e, uint8_t operationType, bool retrying,
                         uint8_t& response) {
        auto* log = static_cast<TErrorLog*>(data);
        EXPECT_NE(dynamic_cast<const EQuarryEngineError*>(&e), nullptr);
        EXPECT_GT(recordSize, 0);
        log->Retrying.push_back(retrying);
        log->Types.push_back(operationType);
        log->Numbers.push_back(recordNumber);
        // Payee's text starts 31 bytes in: 25 before the first field, 5 for ID (its leading byte
        // and four of value) and 1 for Payee's own leading byte. A change to the first two fields
        // of Accounts must be followed here. Without a buffer nothing is logged, so this list can
        // be shorter than the others.
        if (recordBuffer) log->Payees.push_back(reinterpret_cast<const char*>(recordBuffer) + 25 + 5 + 1);
        // The call was logged just above, so the size less one is its number: 0 for the first.
        response = log->Answer(log->Retrying.size() - 1);
        return true;
    }
};

class TCachedUpdatesFailureTest : public TCachedUpdatesTest {
protected:
    // Ann changed, Eve added, and Zed added both in the copy and (after the
    // copy was filled) in the table: Zed's insert fails on the unique index.
    TDataCursor& Prepare() {
        TDataCursor& copy = *source->GetCachedUpdatesCursor();
        SetAmount(copy, "Ann", 11);
        DeleteCopy(copy, "Cy");
        AppendCopy(copy, 5, "Eve", 50);
        AppendCopy(copy, 6, "Zed", 60);
        // Must come after the copy is filled. Earlier, the copy would already hold Zed and the
        // clash would not wait for the apply.
        AppendSource(9, "Zed", 90, "late");
        // The snapshot holds four rows: Ann still at 10, Cy still there, and the table's own Zed
        // with 90 and "late".
        before = Table();
        return copy;
    }
    std::map<std::string, std::pair<int32_t, std::string>> before;
};

TEST_F(TCachedUpdatesFailureTest, WithoutACallbackTheFirstFailureUndoesTheWholeApply) {
    TDataCursor& copy = Prepare();
    EXPECT_EQ(ErrorOf([&] { copy.ApplyCachedUpdatesToCursor(*source, false); }), QUARRY_KEYVIOL);
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(source->TotalRecordCount(), 4);
    source->SetIndexName("ByPayee");
    // The undo has to cover the index too: four keys for four records, with none left over from
    // Eve.
    EXPECT_EQ(source->VerifyIndexTree().Keys, 4);
    EXPECT_FALSE(source->DataDirectory().InTransaction());
}

TEST_F(TCachedUpdatesFailureTest, FailAndAbortAnswersApplyNothing) {
    for (uint8_t answer : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(answer));
        TDataCursor& copy = Prepare();
        TErrorLog log;
        log.Answer = [&](size_t) { return answer; };
        // The callback is set on the table's cursor, the target of the apply, not on the copy.
        source->SetCacheErrorCallback(&log, &TErrorLog::Callback);
        const uint16_t error = ErrorOf([&] { copy.ApplyCachedUpdatesToCursor(*source, false); });
        // Both answers stop the apply and undo it, but only 0 lets the key violation out; after 1
        // the call returns normally and ErrorOf gives 0.
        EXPECT_EQ(error, answer == 0 ? QUARRY_KEYVIOL : 0);
        // A single entry shows that the apply stopped at the first failure; 0 is the operation
        // type reported for an insert.
        EXPECT_EQ(log.Types, std::vector<uint8_t>{0});
        EXPECT_EQ(log.Numbers, std::vector<int32_t>{0});
        EXPECT_EQ(log.Payees, std::vector<std::string>{"Zed"});
        EXPECT_EQ(Table(), before);
        // Zed goes again for the next round.
        DeleteCopy(*source, "Zed");
        // The log lives only for this round, so the cursor must not keep a pointer to it.
        source->SetCacheErrorCallback(nullptr, nullptr);
    }
}

TEST_F(TCachedUpdatesFailureTest, RetryRepeatsTheRecordAndSkipGoesOn) {
    TDataCursor& copy = Prepare();
    TErrorLog log;
    // Calls 0 and 1 answer retry and call 2 answers skip, so Zed is tried three times in all.
    log.Answer = [](size_t n) { return uint8_t(n < 2 ? 2 : 3); };  // retry twice, then skip
    source->SetCacheErrorCallback(&log, &TErrorLog::Callback);
    copy.ApplyCachedUpdatesToCursor(*source, false);
    // The flag is false on the first failure and true on the two that follow a retry.
    EXPECT_EQ(log.Retrying, (std::vector<bool>{false, true, true}));
    auto expected = before;
    // Only the amount is replaced; the note "h1" must survive the update.
    expected["Ann"].first = 11;
    expected["Eve"] = {50, ""};
    expected.erase("Cy");
    EXPECT_EQ(Table(), expected);
    // Zed's row comes from the snapshot, so this pins down that the comparison above was against
    // the table's 90 and "late", not the copy's 60.
    EXPECT_EQ(expected.at("Zed"), (std::pair<int32_t, std::string>{90, "late"}));
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// Takes the record by value: the BLOB calls need a writable buffer, and open, read and free must
// all be given the same one.
std::string MemoOf(TDataCursor& cursor, std::vector<uint8_t> record, uint16_t pos) {
    int32_t size = 0;
    cursor.OpenBlob(pos, record.data(), 1, false, false, size);
    std::string text(size_t(size), '\0');
    int32_t got = 0;
    if (size > 0) cursor.GetBlob(pos, record.data(), 0, text.data(), size, got, false);
    cursor.FreeBlob(pos, record.data(), false, false);
    // Cut to the bytes actually delivered, so a short read shows up as a shorter text instead of
    // trailing zeros.
    return text.substr(0, size_t(got));
}

// Leaves the BLOB open on the record buffer. The caller stores the record first and then calls
// FreeBlob with the same buffer.
void SetMemo(TDataCursor& cursor, uint8_t* record, uint16_t pos, const std::string& text) {
    int32_t size = 0;
    cursor.OpenBlob(pos, record, 2, false, false, size);
    // Without this a shorter text would keep the old tail: 3 bytes written over the 10 of "first
    // body" would leave 7 of them behind.
    cursor.TruncateBlob(pos, record, 0, false);
    cursor.PutBlob(pos, record, 0, text.data(), int32_t(text.size()), false);
}

TEST_F(TCursorTest, MemosGoIntoTheCopyAndTheirChangesComeBack) {
    const std::string longText(5000, 'm');
    auto source = MakeTable("Journal", {Field(1, "Title", ftString, 10), Field(2, "Body", ftBlob, 0, fstMemo)});
    for (const auto& [title, body] : {std::pair<std::string, std::string>{"one", "first body"}, {"two", longText}}) {
        TRecordBuilder r(*source);
        r.SetText(1, title);
        SetMemo(*source, r.Data(), 2, body);
        source->AppendRecord(r.Data(), {.SetRecordHash = true});
        source->FreeBlob(2, r.Data(), false, false);
    }
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    auto records = LiveRecords(copy);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(MemoOf(copy, records[0], 2), "first body");
    // Compared inside EXPECT_TRUE so that a failure does not print 5,000 characters twice.
    EXPECT_TRUE(MemoOf(copy, records[1], 2) == longText);
    // Change the first body in the copy; add a record with a body.
    copy.SetIndexPos(PhysicalIndexPos);
    // "one" was appended first, so it is in slot 1, and in physical order that number serves as
    // the bookmark.
    int32_t first = 1;
    ASSERT_TRUE(copy.SetToBookmark(reinterpret_cast<const uint8_t*>(&first)));
    std::vector<uint8_t> image(size_t(copy.RecordSize()), 0);
    ASSERT_EQ(copy.GetCurrentRecord(image.data(), true), 0);
    SetMemo(copy, image.data(), 2, "changed body");
    copy.ModifyRecord(image.data(), {.UnlockIt = true});
    copy.FreeBlob(2, image.data(), false, false);
    TRecordBuilder added(copy);
    added.SetText(1, "three");
    SetMemo(copy, added.Data(), 2, "third body");
    copy.AppendRecord(added.Data(), {.SetRecordHash = true});
    copy.FreeBlob(2, added.Data(), false, false);

    copy.ApplyCachedUpdatesToCursor(*source, false);
    std::map<std::string, std::string> bodies;
    for (const auto& record : LiveRecords(*source)) bodies[TextOf(*source, record, 1)] = MemoOf(*source, record, 2);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies["one"], "changed body");
    EXPECT_TRUE(bodies["two"] == longText);
    EXPECT_EQ(bodies["three"], "third body");
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// The table hands out a number while the copy is being edited; the copy's
// inserts numbered from the counter it was filled with must not reuse it.
TEST_F(TCursorTest, CachedInsertsNeverShareAnAutoIncrementValue) {
    auto source = MakeTable("Numbered", {Field(1, "Id", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 10)});
    auto append = [](TDataCursor& cursor, const std::string& name, int32_t id = 0) {
        TRecordBuilder r(cursor);
        r.SetText(2, name);
        // An id of 0 leaves the field unset, so the cursor's own counter supplies the value.
        if (id != 0) r.Set<int32_t>(1, id);
        cursor.AppendRecord(r.Data(), {});
    };
    append(*source, "one");
    // The copy starts with the table's counter at 1, so from here both sides give out 2 next.
    TDataCursor& copy = *source->GetCachedUpdatesCursor();
    append(*source, "theirs");    // the table's 2
    append(copy, "mine");         // the copy's 2 as well
    append(copy, "mine too");     // the copy's 3
    append(copy, "chosen", 50);   // above everything the table gave out
    copy.ApplyCachedUpdatesToCursor(*source, false);
    std::map<std::string, int32_t> ids;
    for (const auto& record : LiveRecords(*source)) ids[TextOf(*source, record, 2)] = ValueOf<int32_t>(*source, record, 1);
    // The copy's 2 and 3 move up to 3 and 4 because the table has given 2 to "theirs"; the
    // explicit 50 clashes with nothing and is kept.
    const std::map<std::string, int32_t> expected{
        {"one", 1}, {"theirs", 2}, {"mine", 3}, {"mine too", 4}, {"chosen", 50}};
    EXPECT_EQ(ids, expected);
    // The counter follows the explicit value, so later automatic numbers start above 50.
    EXPECT_EQ(source->LastAutoIncID(), 50);
}

}  // namespace
}  // namespace quarry::cursortest
