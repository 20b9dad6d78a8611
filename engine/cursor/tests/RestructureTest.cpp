// Restructuring a table: which kind of work each change needs, the records
// carried into a new structure (fields added, dropped, retyped, reordered,
// hidden ones kept), the data-lost questions and their answers, and indexes
// built again.
#include <algorithm>
#include <filesystem>

#include "engine/core/files/FileRegistry.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/tests/RestructureFixture.h"

namespace quarry::cursortest {
namespace {

using TAlterKind = TDataCursor::TAlterKind;

// Changes real tables on disk or in memory through AlterTable, then opens them again and compares
// records, indexes, files and the questions asked. MakePeople builds the starting table,
// CurrentStructure reads its definitions for a test to edit, Alter hands them back through a fresh
// cursor, and Open gives the result. Each helper works with its own cursor, because AlterTable
// refuses a cursor that is open or not exclusive. The fields recorded by MakePeople let later
// checks tell whether record IDs and counters were carried over. Tests for passwords, BLOBs, flags
// and the full-text index make their own tables instead.
class TRestructureTest : public TCursorTest {
protected:
    // People: ID, Name, Amount, Code (a text of digits, mostly), Secret (hidden).
    void MakePeople(bool withRows = true) {
        // A hidden field sits last, at position 5. CurrentStructure leaves it out by default, so
        // tests that pass the other fields back check that AlterTable carries it along unasked.
        TFieldDefinition secret = Field(5, "Secret", ftInteger);
        secret.Hidden = 1;
        auto cursor = MakeTable("People",
                                {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20), Field(3, "Amount", ftFloat),
                                 Field(4, "Code", ftString, 10), secret},
                                {Index("ByName", {2}, true)});
        if (!withRows) return;
        struct TRow {
            int32_t ID;
            const char* Name;
            double Amount;
            const char* Code;
            int32_t Secret;
        };
        // The rows are picked for conversions: "12" and "7" turn into integers while "x" cannot,
        // and Cy has no Amount.
        for (const TRow& row : {TRow{1, "Ann", 1.5, "12", 101}, TRow{2, "Bob", 2.25, "x", 102},
                                TRow{3, "Cy", 0, "7", 103}}) {
            TRecordBuilder r(*cursor);
            r.Set<int32_t>(1, row.ID).SetText(2, row.Name).SetText(4, row.Code).Set<int32_t>(5, row.Secret);
            // Zero stands for "no amount": the field is not set, so Cy has no value for a later
            // maximum to refuse.
            if (row.Amount != 0) r.Set<double>(3, row.Amount);
            cursor->AppendRecord(r.Data(), {});
        }
        // Taken after the appends, so rebuild tests can check that the counter is neither reset
        // nor run ahead.
        lastRecordID = cursor->LastRecordID();
        // The IDs are kept in slot order, the same order LiveRecords gives after a restructure, so
        // the two lists can be compared item by item.
        for (const auto& record : LiveRecords(*cursor)) ids.push_back(IDOf(record));
    }

    // The table's definitions as they are now, to change and hand back.
    void CurrentStructure(std::vector<TFieldDefinition>& fields, uint8_t& count,
                          std::array<TIndexDefinition, 32>& indexes, bool withHidden = false) {
        // This cursor lives only as long as the call. It must be gone before Alter asks for the
        // table exclusively.
        auto cursor = NewCursor("People");
        cursor->OpenCursor();
        fields.clear();
        // Field positions count from 1, but the vector counts from 0: position 2, Name, becomes
        // fields[1] in the tests.
        for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
            TFieldDefinition f = StoredFieldImage(*cursor->DataTable()->GetFieldDefinitionByPos(pos));
            if (!f.Hidden || withHidden) fields.push_back(f);
        }
        // The count covers the secondary indexes alone: People has ByName in slot 1 and gives 1,
        // while slot 0 belongs to the primary.
        count = cursor->IndexCount();
        // The unused slots are copied too, so that handing the array back unedited describes no
        // index change.
        for (uint8_t pos = 0; pos < 32; ++pos) indexes[pos] = *cursor->DataTable()->GetIndexDefinition(pos);
    }

    // Runs the restructure on a cursor that was never opened and returns the kind of work the
    // change called for. The arguments are taken by value, so a test can edit its lists and call
    // again.
    TAlterKind Alter(std::vector<TFieldDefinition> fields, uint8_t count, std::array<TIndexDefinition, 32> indexes,
                     TDataCursor::TAlterTableParams params = {}, TDataLostLog* log = nullptr) {
        auto cursor = NewCursor("People");
        // Set for every caller, whatever the params passed in say. Without a log no callback is
        // installed, so such a call has nothing recording its questions.
        params.SendDataLost = true;
        if (log) cursor->SetDataLostCallback(log, &TDataLostLog::Callback);
        return cursor->AlterTable(params, std::move(fields), count, indexes);
    }

    // The caller owns the cursor. In a chain such as Open()->FieldCount() it is destroyed at the
    // end of the statement, which leaves the table free for the next Alter.
    std::unique_ptr<TDataCursor> Open() {
        auto cursor = NewCursor("People");
        cursor->OpenCursor();
        return cursor;
    }

    // Callers pass lower-case names: the table is made as "People" and its files are looked up as
    // people.dat and people.idx.
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir.File(name)); }

    // Both are filled by MakePeople and stay at zero and empty when it is called without rows.
    int32_t lastRecordID = 0;
    std::vector<int32_t> ids;
};

// The one restructure that does everything at once: Name widened and moved
// first, ID second, Code from text to integer, Amount dropped, a new field
// with a default, and the hidden field carried along.
TEST_F(TRestructureTest, AddDropRetypeReorderKeepsEveryValueThatCanBeKept) {
    MakePeople();
    // The first argument is the field number, by which new definitions are matched to old ones. No
    // old field has number 100, so this one counts as added.
    TFieldDefinition added = Field(100, "Added", ftInteger);
    added.Default.Set("7");
    std::vector<TFieldDefinition> fields{Field(2, "Name", ftString, 40), Field(1, "ID", ftInteger),
                                         Field(4, "Code", ftInteger), added};
    TDataLostLog log;
    // The index names its field by the old number 2, although Name now comes first. The result is
    // checked further down, where the key field reads 1.
    EXPECT_EQ(Alter(fields, 1, Indexes({Index("ByName", {2}, true)}), {}, &log), TAlterKind::FullRebuild);
    // The question about a dropped field is asked for each record, also for Cy, who has no amount.
    EXPECT_EQ(log.Count(dlFieldDeletion, "Amount"), 3u);
    // Of the three codes only Bob's "x" is no number. With the three deletions that makes four
    // questions in all.
    EXPECT_EQ(log.Count(dlFieldConversion, "Code"), 1u);
    EXPECT_EQ(log.Questions.size(), 4u);

    auto cursor = Open();
    ASSERT_EQ(cursor->FieldCount(), 5);
    const char* names[] = {"Name", "ID", "Code", "Added", "Secret"};
    for (uint16_t pos = 1; pos <= 5; ++pos) {
        EXPECT_EQ(cursor->FieldDefinition(pos).FieldName.Get(), names[pos - 1]);
        // Fields are numbered afresh by position after a rebuild, so the numbers 2, 1, 4 and 100
        // handed in become 1, 2, 3 and 4.
        EXPECT_EQ(cursor->FieldDefinition(pos).FieldNum, pos);
    }
    // Secret was not in the list passed in; it follows the visible fields and stays hidden.
    EXPECT_TRUE(cursor->FieldDefinition(5).Hidden);
    // A text field takes one byte more than its length, so 40 gives 41.
    EXPECT_EQ(cursor->FieldDefinition(1).DataSize, 41);
    const auto records = LiveRecords(*cursor);
    ASSERT_EQ(records.size(), 3u);
    struct TExpected {
        const char* Name;
        int32_t ID;
        int32_t Code;  // -1: NULL
        int32_t Secret;
    } expected[] = {{"Ann", 1, 12, 101}, {"Bob", 2, -1, 102}, {"Cy", 3, 7, 103}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(TextOf(*cursor, records[i], 1), expected[i].Name);
        EXPECT_EQ(ValueOf<int32_t>(*cursor, records[i], 2), expected[i].ID);
        if (expected[i].Code < 0)
            EXPECT_TRUE(IsNull(*cursor, records[i], 3));
        else
            EXPECT_EQ(ValueOf<int32_t>(*cursor, records[i], 3), expected[i].Code);
        // The default is filled into records that existed before the field did, not just into
        // those appended later.
        EXPECT_EQ(ValueOf<int32_t>(*cursor, records[i], 4), 7);
        EXPECT_EQ(ValueOf<int32_t>(*cursor, records[i], 5), expected[i].Secret);
        // This is the record's internal ID, not the ID field. It has to survive the move into the
        // new table.
        EXPECT_EQ(IDOf(records[i]), ids[i]);
    }
    EXPECT_EQ(cursor->LastRecordID(), lastRecordID);
    // The index follows its field to its new place.
    EXPECT_EQ(cursor->DataTable()->GetIndexDefinition(1)->KeyFields[0], 1);
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3);
    // The probe is laid out by the new structure, where Name is field 1. Its key must be found in
    // the rebuilt index, which shows that the keys hold the right values and not merely the right
    // count.
    TRecordBuilder probe(*cursor);
    probe.SetText(1, "Bob");
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    cursor->GetKeyValues(probe.Data(), key.data());
    EXPECT_TRUE(cursor->FindKeyInIndex(key.data()));
    // The old files stay as backups; nothing of the work is left.
    EXPECT_TRUE(Exists("people.dbk"));
    EXPECT_TRUE(Exists("people.ibk"));
    EXPECT_FALSE(Exists("people.swap"));
    // Counting every .dat file in the folder also catches a work table left under a name the test
    // does not know.
    size_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".dat") ++tables;
    EXPECT_EQ(tables, 1u);
}

TEST_F(TRestructureTest, StopAnsweredLeavesTheTableByteForByte) {
    MakePeople();
    // Both files are kept whole, so even a changed header byte would show.
    const auto data = testsupport::ReadFileBytes(dir.File("people.dat"));
    const auto index = testsupport::ReadFileBytes(dir.File("people.idx"));
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    fields.erase(fields.begin() + 2);  // Amount
    TDataLostLog log;
    // Question 0 is answered true and question 1 false, so the work is broken off midway, with one
    // record already agreed to and the third never asked about.
    log.Answer = [](size_t n, const TDataLostLog::TQuestion&) { return n < 1; };  // the second answer stops
    // The returned kind says what the change would need, not that it was carried out: it is
    // FullRebuild here although the table stays as it was.
    EXPECT_EQ(Alter(fields, count, indexes, {}, &log), TAlterKind::FullRebuild);
    EXPECT_EQ(log.Questions.size(), 2u);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.dat")), data);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.idx")), index);
    EXPECT_FALSE(Exists("people.dbk"));
    EXPECT_FALSE(Exists("people.swap"));
    // Any leftover work file raises this count, whatever it is called.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3u) << "the table's two files and the folder's lock file";
}

TEST_F(TRestructureTest, StopAskingHoldsTheLastAnswer) {
    MakePeople();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    fields.erase(fields.begin() + 2);
    TDataLostLog log;
    // The callback sets stopAsking on the first question and leaves doContinue alone, so the first
    // answer, to go on, stands for the other two records.
    log.StopAfterFirst = true;
    EXPECT_EQ(Alter(fields, count, indexes, {}, &log), TAlterKind::FullRebuild);
    EXPECT_EQ(log.Questions.size(), 1u);
    // Of five fields Amount is gone, and the hidden Secret still counts: four remain. The rebuild
    // was completed although it stopped asking.
    EXPECT_EQ(Open()->FieldCount(), 4);
}

TEST_F(TRestructureTest, NamesAndDescriptionsOnlyAreWrittenInPlace) {
    MakePeople();
    // The size is taken to compare with the file afterwards: new names and descriptions must fit
    // into the space already there.
    const auto before = testsupport::ReadFileBytes(dir.File("people.dat")).size();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    // The field keeps its number 2, so the new name is a rename. Matching by name would have meant
    // one field dropped and another added.
    fields[1].FieldName.Set("FullName");
    fields[1].Description.Set("who it is");
    indexes[1].IndexName.Set("ByFullName");
    TDataCursor::TAlterTableParams params;
    params.NewDescription = "people we know";
    EXPECT_EQ(Alter(fields, count, indexes, params), TAlterKind::HeaderUpdate);
    // No backup is made when nothing but the header is written.
    EXPECT_FALSE(Exists("people.dbk"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.dat")).size(), before);
    auto cursor = Open();
    EXPECT_EQ(cursor->FieldDefinition(2).FieldName.Get(), "FullName");
    EXPECT_EQ(cursor->FieldDefinition(2).Description.Get(), "who it is");
    EXPECT_EQ(cursor->DataTable()->Description(), "people we know");
    EXPECT_TRUE(cursor->FieldDefinition(5).Hidden);
    EXPECT_EQ(LiveRecords(*cursor).size(), 3u);
    cursor->SetIndexName("ByFullName");
    // The index opens under its new name with its three keys still in place.
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3);
}

TEST_F(TRestructureTest, ANewIndexIsBuiltInPlace) {
    MakePeople();
    const auto data = testsupport::ReadFileBytes(dir.File("people.dat"));
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    // The slot and the count passed to Alter go together: slot 2 is filled and the count rises to
    // 2. The key is Code first, then ID, and need not be unique.
    indexes[2] = Index("ByCode", {4, 1});
    TDataCursor::TAlterTableParams params;
    // An index rebuild would otherwise leave a copy of the old index file, so this is what makes
    // the check for people.ibk below meaningful.
    params.SuppressBackups = true;
    EXPECT_EQ(Alter(fields, 2, indexes, params), TAlterKind::IndexRebuild);
    EXPECT_FALSE(Exists("people.ibk"));
    EXPECT_FALSE(Exists("people.swap"));
    auto cursor = Open();
    EXPECT_EQ(cursor->IndexCount(), 2);
    cursor->SetIndexName("ByCode");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3);
    // The index that was already there must come through the rebuild as well as the new one.
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3);
    // Closed by hand because the cursor lives on to the end of the test, while the table is
    // altered once more below.
    cursor->CloseCursor();
    // The records themselves were not touched.
    const auto after = testsupport::ReadFileBytes(dir.File("people.dat"));
    EXPECT_EQ(after.size(), data.size());
    // Taking it away again is an index change too.
    indexes[2] = EmptyIndexDefinition();
    // The slot is emptied and the count goes back to 1; ByName in slot 1 is left as it was.
    EXPECT_EQ(Alter(fields, 1, indexes, params), TAlterKind::IndexRebuild);
    EXPECT_EQ(Open()->IndexCount(), 1);
}

TEST_F(TRestructureTest, AUniqueIndexOverDuplicatesAsksAndDropsThemOnlyWhenTheWorkIsDone) {
    MakePeople();
    {
        auto cursor = Open();
        TRecordBuilder r(*cursor);
        // Dee repeats Ann's code "12", so a unique index over Code has to refuse one of the two.
        r.Set<int32_t>(1, 4).SetText(2, "Dee").SetText(4, "12").Set<int32_t>(5, 104);
        cursor->AppendRecord(r.Data(), {});
    }
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    indexes[2] = Index("UniqueCode", {4}, true);
    // Taken after Dee was added, so this is the state a stopped restructure must leave behind.
    const auto data = testsupport::ReadFileBytes(dir.File("people.dat"));
    const auto index = testsupport::ReadFileBytes(dir.File("people.idx"));

    TDataLostLog stop;
    stop.Answer = [](size_t, const TDataLostLog::TQuestion&) { return false; };
    Alter(fields, 2, indexes, {}, &stop);
    // Refusing at once ends the work, so there is exactly one question, and its context is the
    // index name rather than a field name.
    ASSERT_EQ(stop.Questions.size(), 1u);
    EXPECT_EQ(stop.Questions[0].Cause, dlKeyViolation);
    EXPECT_EQ(stop.Questions[0].Context, "UniqueCode");
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.dat")), data);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.idx")), index);
    EXPECT_EQ(Open()->IndexCount(), 1);

    TDataLostLog go;
    // The stopped attempt changed nothing, so the same definitions can be used again. This time no
    // answer is scripted and the work goes on.
    Alter(fields, 2, indexes, {}, &go);
    EXPECT_EQ(go.Count(dlKeyViolation, "UniqueCode"), 1u);
    auto cursor = Open();
    EXPECT_EQ(cursor->IndexCount(), 2);
    EXPECT_EQ(cursor->TotalRecordCount(), 3);
    // The later record loses: Ann came first with "12" and stays, Dee goes.
    for (const auto& record : LiveRecords(*cursor)) EXPECT_NE(TextOf(*cursor, record, 2), "Dee");
    // Both indexes must hold three keys. A fourth in ByName would point to the dropped record.
    for (const char* name : {"UniqueCode", "ByName"}) {
        cursor->SetIndexName(name);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3) << name;
    }
}

// Unique indexes built from gathered keys drop what the tree built key by key
// dropped: a record refused by one index leaves no key in the others, so a
// later record with its ID is kept; the questions name the index each record
// failed first. The same in place and in a full rebuild.
TEST_F(TRestructureTest, NewUniqueIndexesDropTheRecordsTheyDroppedKeyByKey) {
    // The same rows and indexes go through both ways of working, in place and by rebuild, and must
    // lose the same records.
    for (const bool widen : {false, true}) {
        SCOPED_TRACE(widen ? "full rebuild" : "index rebuild");
        // The folder is emptied so that the second round can create People again from nothing.
        std::filesystem::remove_all(dir.Path());
        std::filesystem::create_directories(dir.Path());
        MakePeople();
        {
            auto cursor = Open();
            struct TRow {
                int32_t ID;
                const char* Name;
                const char* Code;
            };
            // Dee repeats Ann's code "12" and is refused by UniqueCode. Her ID 4 must then leave
            // no key in UniqueID, so Eve with ID 4 is kept. Fay has a free code, "55", but Ann's
            // ID 1, and is refused by UniqueID.
            for (const TRow& row : {TRow{4, "Dee", "12"}, TRow{4, "Eve", "99"}, TRow{1, "Fay", "55"}}) {
                TRecordBuilder r(*cursor);
                r.Set<int32_t>(1, row.ID).SetText(2, row.Name).SetText(4, row.Code).Set<int32_t>(5, 100);
                cursor->AppendRecord(r.Data(), {});
            }
        }
        std::vector<TFieldDefinition> fields;
        uint8_t count = 0;
        std::array<TIndexDefinition, 32> indexes{};
        CurrentStructure(fields, count, indexes);
        // Widening Name from 20 to 30 changes the record layout, which turns the index change into
        // a full rebuild.
        if (widen) fields[1].Length = 30;
        indexes[2] = Index("UniqueCode", {4}, true);
        indexes[3] = Index("UniqueID", {1}, true);
        TDataLostLog go;
        Alter(fields, 3, indexes, {}, &go);
        EXPECT_EQ(go.Count(dlKeyViolation, "UniqueCode"), 1u);
        EXPECT_EQ(go.Count(dlKeyViolation, "UniqueID"), 1u);
        // Two records are refused and each is asked about once, under the index it failed first.
        EXPECT_EQ(go.Count(dlKeyViolation), 2u);
        auto cursor = Open();
        std::vector<std::string> names;
        for (const auto& record : LiveRecords(*cursor)) names.push_back(TextOf(*cursor, record, 2));
        // Sorted because the test is about which records are kept, not about their order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy", "Eve"}));
        for (const char* name : {"ByName", "UniqueCode", "UniqueID"}) {
            cursor->SetIndexName(name);
            // Six records less Dee and Fay leave four, and each index must agree.
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, 4) << name;
        }
        cursor->CloseCursor();
        TDataCursor::TRepairOptions verify;
        // Verifying alone reports whether table and indexes fit together without mending them, so
        // a fault left by the restructure is not hidden.
        verify.VerifyOnly = true;
        EXPECT_TRUE(NewCursor("People")->RepairTable(verify));
    }
}

TEST_F(TRestructureTest, ARequiredFieldWithoutDefaultRefusesEveryRecord) {
    MakePeople();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    TFieldDefinition must = Field(50, "Must", ftInteger);
    // The field is required, has no default and does not exist in the old table, so no record can
    // supply a value for it.
    must.Required = 1;
    fields.push_back(must);
    TDataLostLog log;
    Alter(fields, count, indexes, {}, &log);
    // Each refused record brings its own question, with the field's name as context. Since each is
    // answered with going on, all three records are dropped.
    EXPECT_EQ(log.Count(dlValidityCheckFail, "Must"), 3u);
    EXPECT_EQ(Open()->TotalRecordCount(), 0);
}

// Through the cursor's own reads: the records in index order, typed values,
// the defaults of added fields, and a new maximum that refuses a record.
TEST_F(TRestructureTest, ReadBackThroughTheCursorWithDefaultsAndLimits) {
    MakePeople();
    TFieldDefinition added = Field(100, "Added", ftInteger);
    added.Default.Set("7");
    TFieldDefinition since = Field(101, "Since", ftDate);
    // A default may be a keyword worked out at the time of the restructure, not just a literal as
    // for Added.
    since.Default.Set("CURRENT_DATE");
    // Amount keeps its number 3, so its values are converted from float to BCD and then held
    // against the new maximum.
    TFieldDefinition amount = Field(3, "Amount", ftBCD, 0);
    amount.Decimals = 2;
    amount.Maximum.Set("2");
    TDataLostLog log;
    // Six fields are named here, and Secret follows them as field 7, which is the position read in
    // the loop below.
    Alter({Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20), amount, Field(4, "Code", ftString, 10), added, since}, 1,
          Indexes({Index("ByName", {2}, true)}), {}, &log);
    // Bob's 2.25 is above the new maximum: his record cannot be kept.
    ASSERT_EQ(log.Questions.size(), 1u);
    EXPECT_EQ(log.Questions[0].Cause, dlValidityCheckFail);
    EXPECT_EQ(log.Questions[0].Context, "Amount");

    auto cursor = Open();
    cursor->SetIndexName("ByName");
    cursor->SetToBegin();
    std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0);
    std::vector<std::string> names;
    std::vector<uint8_t> value(64, 0);
    bool blank = false;
    // Zero means a record was read. With ByName chosen the records arrive by name, which is why
    // the names are compared unsorted at the end.
    while (cursor->GetNextRecord(record.data()) == 0) {
        cursor->GetField(2, record.data(), value.data(), blank);
        names.emplace_back(reinterpret_cast<const char*>(value.data()));
        int32_t n = 0;
        cursor->GetField(5, record.data(), value.data(), blank);
        std::memcpy(&n, value.data(), 4);
        EXPECT_FALSE(blank);
        EXPECT_EQ(n, 7);
        cursor->GetField(6, record.data(), value.data(), blank);
        // The date itself changes from day to day, so the check is that a value was filled in.
        EXPECT_FALSE(blank) << "today's date";
        // The hidden field came along.
        cursor->GetField(7, record.data(), value.data(), blank);
        std::memcpy(&n, value.data(), 4);
        // The remaining secrets are 101 and 103. A hidden field that lost its values would read 0
        // or blank.
        EXPECT_GT(n, 100);
    }
    // Ann's 1.5 is within the maximum of 2, and Cy has no amount, which the limit does not refuse.
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cy"}));
}

TEST_F(TRestructureTest, CountersAndIDsSurviveARebuild) {
    MakePeople();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    // Each call below widens Name a little further, since an unchanged structure would not cause a
    // rebuild. The list from CurrentStructure can be used again because the fields keep their
    // order and so their numbers.
    fields[1].Length = 30;
    TDataCursor::TAlterTableParams params;
    params.NewLastAutoIncID = 50;
    Alter(fields, count, indexes, params);
    EXPECT_EQ(Open()->LastAutoIncID(), 50);
    fields[1].Length = 35;
    params.NewLastAutoIncID = 10;  // lower: kept at 50
    Alter(fields, count, indexes, params);
    // With -1 no new counter is asked for, and the one in the table is carried over.
    params.NewLastAutoIncID = -1;
    fields[1].Length = 36;
    Alter(fields, count, indexes, params);
    auto cursor = Open();
    EXPECT_EQ(cursor->LastAutoIncID(), 50);
    EXPECT_EQ(cursor->LastRecordID(), lastRecordID);
    std::vector<int32_t> now;
    for (const auto& record : LiveRecords(*cursor)) now.push_back(IDOf(record));
    // After three rebuilds the records still have the same IDs in the same slot order.
    EXPECT_EQ(now, ids);
    // The next record gets the next ID, not an old one again.
    TRecordBuilder r(*cursor);
    r.Set<int32_t>(1, 9).SetText(2, "Eve");
    cursor->AppendRecord(r.Data(), {});
    EXPECT_EQ(cursor->LastRecordID(), lastRecordID + 1);
}

TEST_F(TRestructureTest, WithoutBackupsTheOldTableGoesAndEarlierBackupsStay) {
    MakePeople();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    fields[1].Length = 30;
    Alter(fields, count, indexes);
    // This backup holds the table with Name at 20, from before the first change. The second change
    // must not replace or remove it.
    const auto backup = testsupport::ReadFileBytes(dir.File("people.dbk"));
    fields[1].Length = 31;
    TDataCursor::TAlterTableParams params;
    // Without backups the table replaced by this rebuild has to vanish entirely, which the loop
    // below checks by looking for .old files.
    params.SuppressBackups = true;
    EXPECT_EQ(Alter(fields, count, indexes, params), TAlterKind::FullRebuild);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("people.dbk")), backup);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().extension(), ".old") << entry.path();
    // The length 31 plus one byte shows that the second rebuild really took effect.
    EXPECT_EQ(Open()->FieldDefinition(2).DataSize, 32);
}

TEST_F(TRestructureTest, ProgressRisesToAHundredOnce) {
    MakePeople();
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    fields[1].Length = 25;
    std::vector<uint16_t> steps;
    // Made here rather than through Alter, which offers no way to install a progress callback.
    auto cursor = NewCursor("People");
    // The lambda captures nothing and reaches the list through the data pointer, so steps must
    // outlive the AlterTable call.
    cursor->SetProgressCallback(&steps, [](void* data, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
        return true;
    });
    TDataCursor::TAlterTableParams params;
    params.SendProgress = true;
    cursor->AlterTable(params, fields, count, indexes);
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(steps.back(), 100);
    // A sorted list may still repeat values, so reaching 100 more than once has to be ruled out
    // separately.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), uint16_t(100)), 1);
}

TEST_F(TRestructureTest, RefusedWhereTheTableCannotBeChanged) {
    // No rows are needed, as each attempt is expected to be refused.
    MakePeople(false);
    std::vector<TFieldDefinition> fields;
    uint8_t count = 0;
    std::array<TIndexDefinition, 32> indexes{};
    CurrentStructure(fields, count, indexes);
    auto open = Open();
    EXPECT_EQ(ErrorOf([&] { open->AlterTable({}, fields, count, indexes); }), QUARRY_TABLEOPEN);
    // The cursor must let go of the table here, or the attempts below could fail for that reason
    // instead of their own.
    open->CloseCursor();
    // The second argument makes the cursor shared, and a restructure needs the table exclusively.
    auto shared = NewCursor("People", false);
    EXPECT_EQ(ErrorOf([&] { shared->AlterTable({}, fields, count, indexes); }), QUARRY_NEEDEXCLACCESS);
    auto readOnly = NewCursor("People");
    readOnly->SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { readOnly->AlterTable({}, fields, count, indexes); }), QUARRY_OSEACCES);
    // This spoils the field list, so it comes after the cases that need a valid one.
    fields[0].DataType = 0;
    EXPECT_EQ(ErrorOf([&] { NewCursor("People")->AlterTable({}, fields, count, indexes); }), QUARRY_INVALIDFLDTYPE);
}

TEST_F(TRestructureTest, InTheMemoryDatabaseNoBackupIsKept) {
    TDataDirectory& memory = session->OpenDataDirectory("Memory", "Temp", false);
    auto cursor = std::make_unique<TDataCursor>(memory);
    cursor->SetTableName("Scratch");
    // Set by hand because this cursor is made directly and not by NewCursor; AlterTable would
    // refuse it otherwise.
    cursor->SetExclusive(true);
    TCreateTableParams create;
    create.LeaveOpen = true;
    cursor->CreateTable(create, {Field(1, "A", ftInteger), Field(2, "B", ftString, 5)}, 0, Indexes({}));
    TRecordBuilder r(*cursor);
    r.Set<int32_t>(1, 5).SetText(2, "abc");
    cursor->AppendRecord(r.Data(), {});
    // AlterTable refuses an open cursor, so the one used for creating and appending is closed
    // first.
    cursor->CloseCursor();
    // The fields swap places while keeping their old numbers 2 and 1, and the integer grows to 64
    // bits. Value and text must each follow their own field.
    cursor->AlterTable({}, {Field(2, "B", ftString, 9), Field(1, "A", ftLargeInt)}, 0, Indexes({}));
    // These files are not on the disk, so the engine's file registry is asked instead of the file
    // system.
    auto inMemory = [&](const std::string& name) {
        return instance.Engine().FileRegistry().FileExists(memory.Directory() + name, true, false);
    };
    EXPECT_TRUE(inMemory("scratch.dat"));
    EXPECT_FALSE(inMemory("scratch.dbk"));
    cursor->OpenCursor();
    const auto records = LiveRecords(*cursor);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(TextOf(*cursor, records[0], 1), "abc");
    EXPECT_EQ(ValueOf<int64_t>(*cursor, records[0], 2), 5);
    cursor->CloseCursor();
    std::vector<std::string> names;
    memory.ListTableNames(names);
    // A work table left behind would show up here as a second name.
    EXPECT_EQ(names.size(), 1u);
    // An index built in place there too, with no copy left behind.
    EXPECT_EQ(cursor->AlterTable({}, {Field(1, "B", ftString, 9), Field(2, "A", ftLargeInt)}, 1,
                                 Indexes({Index("ByA", {2}, true)})),
              TDataCursor::TAlterKind::IndexRebuild);
    // No backup was suppressed in the params, so it is the memory database itself that leaves
    // none.
    EXPECT_FALSE(inMemory("scratch.ibk"));
    cursor->OpenCursor();
    cursor->SetIndexName("ByA");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 1);
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

TEST_F(TCursorTest, ANewPasswordTheSessionDoesNotKnowStillCompletesAndIsNotKept) {
    // The session knows this password and never hears of the new one before the restructure. That
    // is the case under test.
    session->AddPassword("old secret");
    {
        // The block ends the cursor's life, so that the restructure can have the table
        // exclusively.
        auto cursor = NewCursor("Vault");
        TCreateTableParams create;
        create.NewEncrypted = true;
        create.NewPassword = "old secret";
        create.LeaveOpen = true;
        cursor->CreateTable(create, {Field(1, "N", ftInteger), Field(2, "T", ftString, 8)}, 0, Indexes({}));
        for (int32_t i = 1; i <= 5; ++i) {
            TRecordBuilder r(*cursor);
            r.Set<int32_t>(1, i).SetText(2, "t" + std::to_string(i));
            cursor->AppendRecord(r.Data(), {});
        }
    }
    TDataCursor::TAlterTableParams params;
    params.NewEncrypted = true;
    params.NewPassword = "new secret";
    // Fields and indexes are the same as before; the new password alone is enough to call for a
    // full rebuild.
    EXPECT_EQ(NewCursor("Vault")->AlterTable(params, {Field(1, "N", ftInteger), Field(2, "T", ftString, 8)}, 0,
                                             Indexes({})),
              TDataCursor::TAlterKind::FullRebuild);
    // The rebuild must not leave its own use of the password behind in the session.
    EXPECT_FALSE(session->CheckForPassword("new secret"));
    auto cursor = NewCursor("Vault");
    // The old password is still known to the session, so this also shows that it no longer opens
    // the table.
    EXPECT_NE(ErrorOf([&] { cursor->OpenCursor(); }), 0);
    session->AddPassword("new secret");
    // With the old password taken away, the open below can succeed through the new one alone.
    session->DeletePassword("old secret");
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->DataTable()->Encrypted());
    const auto records = LiveRecords(*cursor);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(TextOf(*cursor, records[4], 2), "t5");
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// Reads a whole BLOB field into a string. The record is taken by value because the BLOB calls want
// a writable buffer, and the caller's copy stays as it was read.
std::string BlobOf(TDataCursor& cursor, std::vector<uint8_t> record, uint16_t pos) {
    int32_t size = 0;
    cursor.OpenBlob(pos, record.data(), 1, false, false, size);
    std::string bytes(size_t(size), '\0');
    int32_t got = 0;
    // An empty BLOB is not read at all, and got stays 0, so the result is an empty string.
    if (size > 0) cursor.GetBlob(pos, record.data(), 0, bytes.data(), size, got, false);
    cursor.FreeBlob(pos, record.data(), false, false);
    // Cut to the bytes really delivered, so a short read shows up as a difference and not as
    // trailing zeros.
    bytes.resize(size_t(got));
    return bytes;
}

// BLOBs go whole into the new table, whatever its block size; a text becomes
// a memo and a memo a text (cut to the field, with a question).
// Numbers into a flag and into wider bytes keep what they mean without a
// question; a true flag is stored as 1, as every record write stores it.
TEST_F(TCursorTest, NumbersBecomeFlagsAndBytesWithoutAQuestion) {
    auto cursor = MakeTable("Flags", {Field(1, "V", ftSmallInt), Field(2, "W", ftWord)});
    // The values of V are a negative number, zero and one, since a flag asks just whether the
    // number is zero. Those of W fill one or both of its bytes: 258 is 02 01 in memory and 65535
    // is FF FF.
    const std::pair<int16_t, uint16_t> rows[] = {{-123, 258}, {0, 0}, {1, 65535}};
    for (const auto& [v, w] : rows) {
        TRecordBuilder r(*cursor);
        r.Set(1, v).Set(2, w);
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
    }
    cursor->CloseCursor();
    TDataLostLog log;
    cursor->SetDataLostCallback(&log, &TDataLostLog::Callback);
    TDataCursor::TAlterTableParams params;
    params.SendDataLost = true;
    EXPECT_EQ(cursor->AlterTable(params, {Field(1, "V", ftBoolean), Field(2, "W", ftBytes, 4)}, 0, Indexes({})),
              TDataCursor::TAlterKind::FullRebuild);
    EXPECT_EQ(log.Questions.size(), 0u);
    cursor->OpenCursor();
    const auto records = LiveRecords(*cursor);
    ASSERT_EQ(records.size(), 3u);
    // The number -123 must end as 1: a copy of its bits would be true as well, but not the stored
    // form the engine uses.
    const uint16_t flags[] = {1, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ValueOf<uint16_t>(*cursor, records[i], 1), flags[i]);
        // The two bytes go to the front of the four and the rest are zero, so 02 01 00 00 read as
        // a little-endian integer is 258 again.
        EXPECT_EQ(ValueOf<uint32_t>(*cursor, records[i], 2), uint32_t(rows[i].second));
    }
}

TEST_F(TCursorTest, BlobsAreCarriedWholeAndMemosTradeWithTexts) {
    // The text comes to 3490 bytes, more than three of the 1024-byte blocks asked for later, so it
    // has to be spread over several of them.
    const std::string memo = [] {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }();
    // The pattern gives a zero byte at 0, 256 and 512, so a copy that treats the picture as text
    // would end early and be noticed.
    std::string picture(700, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7);
    {
        auto cursor = MakeTable("Notes", {Field(1, "ID", ftInteger), Field(2, "Title", ftString, 10),
                                          Field(3, "Memo", ftBlob, 0, fstMemo), Field(4, "Picture", ftBlob, 0, fstGraphic),
                                          Field(5, "Short", ftBlob, 0, fstMemo)});
        struct TRow {
            int32_t ID;
            const char* Title;
            std::string Memo, Picture, Short;
        };
        for (const TRow& row : {TRow{1, "ab", memo, picture, "hi"}, TRow{2, "longer", "", "", "too long text"}}) {
            TRecordBuilder r(*cursor);
            r.Set<int32_t>(1, row.ID).SetText(2, row.Title);
            uint8_t* buffer = r.Data();
            for (const auto& [pos, text] : {std::pair<uint16_t, std::string>{3, row.Memo}, {4, row.Picture}, {5, row.Short}}) {
                // An empty text leaves its BLOB unopened, so the second record has no memo and no
                // picture.
                if (text.empty()) continue;
                int32_t size = 0;
                cursor->OpenBlob(pos, buffer, 2, false, false, size);
                cursor->PutBlob(pos, buffer, 0, text.data(), int32_t(text.size()), false);
            }
            cursor->AppendRecord(buffer, {.SetRecordHash = true});
            // Freed after the append, while the record still needed its open BLOBs. The handle is
            // tested first because the fields skipped above were never opened.
            for (uint16_t pos : {3, 4, 5})
                if (cursor->ValidBlobHandle(pos, buffer, false)) cursor->FreeBlob(pos, buffer, false, false);
        }
    }
    TDataCursor::TAlterTableParams params;
    params.NewBlobBlockSize = 1024;
    params.SendDataLost = true;
    TDataLostLog log;
    auto alter = NewCursor("Notes");
    alter->SetDataLostCallback(&log, &TDataLostLog::Callback);
    // Title goes from text to memo and Short from memo to a text of 5. Memo and Picture keep their
    // type and just move to the new block size.
    EXPECT_EQ(alter->AlterTable(params,
                                {Field(1, "ID", ftInteger), Field(2, "Title", ftBlob, 0, fstMemo),
                                 Field(3, "Memo", ftBlob, 0, fstMemo), Field(4, "Picture", ftBlob, 0, fstGraphic),
                                 Field(5, "Short", ftString, 5)},
                                0, Indexes({})),
              TDataCursor::TAlterKind::FullRebuild);
    // Only "too long text" is cut, to "too l"; "hi" fits, and a text always fits into a memo.
    ASSERT_EQ(log.Questions.size(), 1u);
    EXPECT_EQ(log.Questions[0].Cause, dlFieldConversion);
    EXPECT_EQ(log.Questions[0].Context, "Short");

    auto cursor = NewCursor("Notes");
    cursor->OpenCursor();
    EXPECT_EQ(cursor->BlobBlockSize(), 1024);
    const auto records = LiveRecords(*cursor);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(BlobOf(*cursor, records[0], 2), "ab");
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
    EXPECT_TRUE(BlobOf(*cursor, records[0], 3) == memo);
    EXPECT_TRUE(BlobOf(*cursor, records[0], 4) == picture);
    EXPECT_EQ(TextOf(*cursor, records[0], 5), "hi");
    EXPECT_EQ(BlobOf(*cursor, records[1], 2), "longer");
    EXPECT_EQ(BlobOf(*cursor, records[1], 3), "");
    EXPECT_EQ(TextOf(*cursor, records[1], 5), "too l");
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

TEST_F(TCursorTest, AFieldAddedToTheFullTextIndexGetsItsWordsInPlace) {
    auto indexes = Indexes({});
    // The full-text index has a fixed slot of its own and is not part of the index count, which
    // stays 0 throughout.
    indexes[FullTextIndexPos].KeyFields[0] = 1;
    std::vector<TFieldDefinition> fields{Field(1, "Title", ftString, 30), Field(2, "Body", ftBlob, 0, fstMemo)};
    {
        auto cursor = NewCursor("Texts");
        TCreateTableParams create;
        create.LeaveOpen = true;
        cursor->CreateTable(create, fields, 0, indexes);
        for (const auto& [title, body] : {std::pair<std::string, std::string>{"rent paid", "march rent to landlord"},
                                          {"groceries", "milk bread apples"}}) {
            TRecordBuilder r(*cursor);
            r.SetText(1, title);
            int32_t size = 0;
            cursor->OpenBlob(2, r.Data(), 2, false, false, size);
            cursor->PutBlob(2, r.Data(), 0, body.data(), int32_t(body.size()), false);
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
            cursor->FreeBlob(2, r.Data(), false, false);
        }
    }
    // Body joins Title as the second field of the index. The records stay as they are, so
    // rebuilding the index is enough.
    indexes[FullTextIndexPos].KeyFields[1] = 2;
    EXPECT_EQ(NewCursor("Texts")->AlterTable({}, fields, 0, indexes), TDataCursor::TAlterKind::IndexRebuild);
    auto cursor = NewCursor("Texts");
    cursor->OpenCursor();
    EXPECT_EQ(cursor->DataTable()->GetIndexDefinition(FullTextIndexPos)->KeyFields[1], 2);
    // Each record is checked against the words the index holds for it. The loop copies the record
    // because the check wants a writable buffer.
    for (auto record : LiveRecords(*cursor)) EXPECT_TRUE(cursor->VerifyTextIndexWords(record.data()));
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// New stop words rebuild only the full-text index; a full rebuild keeps the
// table's own stop words.
TEST_F(TCursorTest, StopWordsChangeInPlaceAndSurviveARebuild) {
    auto indexes = Indexes({});
    indexes[FullTextIndexPos].KeyFields[0] = 1;
    std::vector<TFieldDefinition> fields{Field(1, "Title", ftString, 30), Field(2, "Amount", ftInteger)};
    {
        auto cursor = NewCursor("Texts");
        TCreateTableParams create;
        create.LeaveOpen = true;
        cursor->CreateTable(create, fields, 0, indexes);
        // With both stop words in force "the milk" has no word left to index, which covers a
        // record without any entries.
        for (const char* title : {"the rent paid", "the milk"}) {
            TRecordBuilder r(*cursor);
            r.SetText(1, title);
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        }
    }
    const std::vector<std::string> words{"milk", "the"};
    TDataCursor::TAlterTableParams params;
    // The params hold a pointer to the list, so words must live until the last call that uses
    // them.
    params.NewTextIndexStopWords = &words;
    EXPECT_EQ(NewCursor("Texts")->AlterTable(params, fields, 0, indexes), TDataCursor::TAlterKind::IndexRebuild);
    {
        auto cursor = NewCursor("Texts");
        cursor->OpenCursor();
        EXPECT_EQ(cursor->TextStopWords(), words);
        for (auto record : LiveRecords(*cursor)) EXPECT_TRUE(cursor->VerifyTextIndexWords(record.data()));
    }
    // The same settings again: nothing to do but the header.
    EXPECT_EQ(NewCursor("Texts")->AlterTable(params, fields, 0, indexes), TDataCursor::TAlterKind::HeaderUpdate);
    // A wider Title forces the rebuild. The call passes no stop words, so the table's own list has
    // to be carried over.
    fields[0].Length = 40;
    EXPECT_EQ(NewCursor("Texts")->AlterTable({}, fields, 0, indexes), TDataCursor::TAlterKind::FullRebuild);
    auto cursor = NewCursor("Texts");
    cursor->OpenCursor();
    EXPECT_EQ(cursor->TextStopWords(), words);
    // The words are checked again because the rebuild makes the full-text index anew, and it must
    // apply the carried list while doing so.
    for (auto record : LiveRecords(*cursor)) EXPECT_TRUE(cursor->VerifyTextIndexWords(record.data()));
}

}  // namespace
}  // namespace quarry::cursortest
