// The cursor over real tables: opening, the structure checks, records kept in
// several indexes, index builds over duplicates, removing indexes, the rebuild
// of a missing index file, the collator version beside an index, damaged
// trees, and another process's change seen by the next seek.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "engine/core/tables/DataFile.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/tests/DatabaseFixture.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "platform/os/OSLocale.h"

namespace quarry::cursortest {
namespace {

// ---- structure checks ----

struct TStructureCase {
    // Serves as the failure message and, with other characters turned into underscores, as the
    // test's name. Two cases must therefore still differ after that replacement.
    const char* Name;
    // 0 means that the table must be created.
    uint16_t Error;
    // Edits a valid starting definition in place: the parameters, the fields Amount (integer) and
    // Name (string of 20), the number of secondary indexes, and the index slots.
    void (*Change)(TCreateTableParams&, std::vector<TFieldDefinition>&, uint8_t&, std::array<TIndexDefinition, 32>&);
};

using TFields = std::vector<TFieldDefinition>;
using TIndexes = std::array<TIndexDefinition, 32>;

// Several cases come in pairs on the two sides of a limit, such as strings of 512 and 513 or keys
// of 329 and 330 bytes. When a limit moves, both sides have to move with it.
const TStructureCase StructureCases[] = {
    {"plain table passes", 0, [](TCreateTableParams&, TFields&, uint8_t&, TIndexes&) {}},
    {"no field", QUARRY_FLDLIMIT, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f.clear(); }},
    {"1025 fields", QUARRY_FLDLIMIT,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) {
         f.clear();
         // Names and numbers stay distinct, F1 to F1025, so that the number of fields is the only
         // thing left to refuse.
         for (uint16_t i = 1; i <= 1025; ++i) f.push_back(Field(i, "F" + std::to_string(i), ftInteger));
     }},
    {"page size 1020 rounds to 1024", 0, [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) { p.NewIndexPageSize = 1020; }},
    {"page size 16388 rounds past the limit", QUARRY_INDEXLIMIT,
     [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) { p.NewIndexPageSize = 16388; }},
    {"block size 60 rounds to 64", 0, [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) { p.NewBlobBlockSize = 60; }},
    {"block size 65540", QUARRY_BLOBLIMIT, [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) { p.NewBlobBlockSize = 65540; }},
    {"encrypted without password", QUARRY_INVALIDPASSWORD,
     [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) {
         // Blanks alone must not pass as a password.
         p.NewEncrypted = true;
         p.NewPassword = "   ";
     }},
    {"locale not installed", QUARRY_CANNOTLOADLDDRV, [](TCreateTableParams& p, TFields&, uint8_t&, TIndexes&) { p.NewLocaleID = 0x7FFF0000; }},
    {"reserved name with blanks", QUARRY_INVALIDFIELDNAME,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[0].FieldName.Set("  recordid "); }},
    {"underscore name passes", 0, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[0].FieldName.Set("_recordid"); }},
    {"names equal but for case", QUARRY_INVALIDFIELDNAME,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].FieldName.Set("AMOUNT"); }},
    {"name starting with a digit", QUARRY_INVALIDFIELDNAME,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].FieldName.Set("1st"); }},
    {"duplicate field number", QUARRY_INVALIDFLDTYPE, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].FieldNum = 1; }},
    {"type 0", QUARRY_INVALIDFLDTYPE, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].DataType = 0; }},
    {"wide string of 257", QUARRY_INVALIDFLDTYPE,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1] = Field(2, "Name", ftString, 257, fstWideChar); }},
    {"string of 512 passes", 0, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1] = Field(2, "Name", ftString, 512); }},
    {"string of 513", QUARRY_INVALIDFLDTYPE, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1] = Field(2, "Name", ftString, 513); }},
    {"bad default", QUARRY_INVALIDVCHKSTRUCT, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[0].Default.Set("twelve"); }},
    {"compressed BLOB passes", 0,
     [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) {
         // Compression is accepted on this BLOB even at 9, while the next case shows that a string
         // field is refused with as little as 1.
         f.push_back(Field(3, "Notes", ftBlob, 0, fstMemo));
         f.back().Compression = 9;
     }},
    {"compressed string", QUARRY_INVALIDFLDTYPE, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].Compression = 1; }},
    {"calculated field in a table", QUARRY_INVALIDFLDTYPE, [](TCreateTableParams&, TFields& f, uint8_t&, TIndexes&) { f[1].ExpressionField = 1; }},
    {"index name starting with a blank digit", QUARRY_INVALIDINDEXNAME,
     [](TCreateTableParams&, TFields&, uint8_t& n, TIndexes& x) {
         // The count has to be raised together with filling slot 1, since it tells the check how
         // many secondary slots are in use. The blank before the 9 must not hide the digit from
         // the name check.
         n = 1;
         x[1] = Index(" 9th", {1});
     }},
    {"two indexes of one name", QUARRY_INDEXEXISTS,
     [](TCreateTableParams&, TFields&, uint8_t& n, TIndexes& x) {
         n = 2;
         // The names differ only in case and the key fields differ altogether, so the refusal can
         // come from the name alone.
         x[1] = Index("ByAmount", {1});
         x[2] = Index("byamount", {2});
     }},
    {"key field that names no field", QUARRY_INVALIDIDXDESC,
     [](TCreateTableParams&, TFields&, uint8_t& n, TIndexes& x) {
         n = 1;
         // The table has fields 1 and 2 only, so 7 refers to nothing.
         x[1] = Index("Bad", {7});
     }},
    {"key field list with a gap", QUARRY_INVALIDIDXDESC,
     [](TCreateTableParams&, TFields&, uint8_t& n, TIndexes& x) {
         n = 1;
         x[1] = Index("Gap", {1});
         // The key list becomes 1, 0, 2. A zero ends the list, so a field after it is refused,
         // whereas trailing zeros are accepted and trimmed, as IndexDefinitionsAreNormalised
         // shows.
         x[1].KeyFields[2] = 2;
     }},
    {"BLOB key field", QUARRY_SEARCHCOLREQD,
     [](TCreateTableParams&, TFields& f, uint8_t& n, TIndexes& x) {
         f.push_back(Field(3, "Notes", ftBlob, 0, fstMemo));
         n = 1;
         // The BLOB field itself is valid, as an earlier case shows; only its use as a key is
         // refused.
         x[1] = Index("ByNotes", {3});
     }},
    // A node page must hold three entries (key, child number and lower-key
    // count): 329 bytes is the largest key on 1024-byte pages.
    {"key of 329 bytes on 1024 pages passes", 0,
     [](TCreateTableParams& p, TFields& f, uint8_t& n, TIndexes& x) {
         p.NewIndexPageSize = 1024;
         // The key is the 327 characters, one terminating byte and one flag byte: 327 + 1 + 1 =
         // 329.
         f[1] = Field(2, "Name", ftString, 327);
         n = 1;
         x[1] = Index("ByName", {2}, true);
     }},
    {"key of 330 bytes on 1024 pages", QUARRY_INVALIDKEY,
     [](TCreateTableParams& p, TFields& f, uint8_t& n, TIndexes& x) {
         p.NewIndexPageSize = 1024;
         // One character more than the case before: 328 + 1 + 1 = 330, the first size refused.
         f[1] = Field(2, "Name", ftString, 328);
         n = 1;
         x[1] = Index("ByName", {2}, true);
     }},
    {"key of 337 bytes on 1024 pages", QUARRY_INVALIDKEY,
     [](TCreateTableParams& p, TFields& f, uint8_t& n, TIndexes& x) {
         p.NewIndexPageSize = 1024;
         f[1] = Field(2, "Name", ftString, 335);
         n = 1;
         x[1] = Index("ByName", {2}, true);
     }},
    {"non-unique key of 326 + 4 bytes on 1024 pages", QUARRY_INVALIDKEY,
     [](TCreateTableParams& p, TFields& f, uint8_t& n, TIndexes& x) {
         p.NewIndexPageSize = 1024;
         // A non-unique key carries four more bytes, so 324 + 1 + 1 + 4 = 330. It is refused
         // although its text is shorter than that of the unique key that passes.
         f[1] = Field(2, "Name", ftString, 324);
         n = 1;
         x[1] = Index("ByName", {2});
     }},
    {"full-text index on an integer", QUARRY_SEARCHCOLREQD,
     [](TCreateTableParams&, TFields&, uint8_t&, TIndexes& x) { x[FullTextIndexPos].KeyFields[0] = 1; }},
};

// Each case runs in a new fixture with its own engine and directory, so the table name "Checked"
// is free every time.
class TStructureChecks : public TCursorTest, public ::testing::WithParamInterface<TStructureCase> {};

// Starts from a definition that passes, lets the case spoil or vary it, and then tries to create
// the table. The first case changes nothing and so shows that the starting point is itself valid.
TEST_P(TStructureChecks, RaiseTheirError) {
    const TStructureCase& c = GetParam();
    TCreateTableParams params;
    TFields fields{Field(1, "Amount", ftInteger), Field(2, "Name", ftString, 20)};
    uint8_t count = 0;
    TIndexes indexes;
    // The array is declared without an initialiser, so this loop gives every slot its empty state,
    // including those the case leaves alone.
    for (auto& d : indexes) d = EmptyIndexDefinition();
    c.Change(params, fields, count, indexes);
    auto cursor = NewCursor("Checked");
    EXPECT_EQ(ErrorOf([&] { cursor->CreateTable(params, fields, count, indexes); }), c.Error) << c.Name;
    // A refused definition must leave no table behind, not even part of one.
    EXPECT_EQ(folder->DataTableExists("Checked", false, false), c.Error == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TStructureChecks, ::testing::ValuesIn(StructureCases), [](const auto& info) {
    std::string name = info.param.Name;
    // The framework allows only letters, digits and underscores here. The cast matters because
    // isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Calls the two checks directly, without creating a table, and looks at what they write back into
// the definitions they are given.
TEST_F(TCursorTest, IndexDefinitionsAreNormalised) {
    TFields fields{Field(1, "Amount", ftInteger)};
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    x[1] = Index("Unique", {1}, true);
    x[2] = Index("NotUnique", {1}, false);
    // Starts with a field count of 3, from the length of the list; the check must trim the
    // trailing zeros and bring it down to 1.
    x[3] = Index("TwoFields", {1, 0, 0});
    auto cursor = NewCursor("Norm");
    // The fields are checked before the indexes that refer to them.
    cursor->CheckFieldDefinitions(true, fields, false);
    cursor->CheckIndexDefinitions(0, 4096, 3, x, fields);
    // No primary was given, so slot 0 is filled in with a key on RecordID: four data bytes and one
    // flag byte.
    EXPECT_EQ(int(x[0].KeySize), 5);  // the automatic RecordID index
    EXPECT_EQ(int(x[0].KeyFields[0]), RecordIDFieldNum);
    EXPECT_EQ(int(x[1].KeySize), 5);
    // Same field as the unique index above, 4 + 1 bytes, plus the four extra bytes of a non-unique
    // key.
    EXPECT_EQ(int(x[2].KeySize), 9);
    EXPECT_EQ(int(x[3].KeyFieldCount), 1);
    EXPECT_STREQ(x[FullTextIndexPos].IndexName.Get().c_str(), "Sys Text");
    EXPECT_EQ(int(x[FullTextIndexPos].KeySize), 68);
    TIndexes big = x;
    TFields wide{Field(1, "Name", ftString, 254)};
    big[1] = Index("Wide", {1}, true);
    EXPECT_EQ(TDataCursor::GetMaxPageSize(wide, 1, big), 4096);  // 254 + 1 + 1 = 256 bytes
    // One character more makes 255 + 1 + 1 = 257 bytes, which no longer fits the limit for
    // 4096-byte pages and moves the table to the next size.
    wide[0] = Field(1, "Name", ftString, 255);
    EXPECT_EQ(TDataCursor::GetMaxPageSize(wide, 1, big), 8192);
}

// Decides which differences count as a change of structure, first for a single field and then for
// an index together with the fields it covers.
TEST_F(TCursorTest, RestructureComparisons) {
    TFieldDefinition base = Field(1, "Amount", ftInteger);
    // Field leaves the data size unset, so it is filled in here. Each case then edits its own copy
    // of this base.
    SetFieldDataSize(base);
    struct {
        const char* Name;
        void (*Change)(TFieldDefinition&);
        // A new name or description is no change, since neither alters what is stored. Type,
        // subtype, default and the required flag do count.
        bool Changed;
    } cases[] = {
        {"same", [](TFieldDefinition&) {}, false},
        {"a default", [](TFieldDefinition& f) { f.Default.Set("0"); }, true},
        {"description", [](TFieldDefinition& f) { f.Description.Set("money"); }, false},
        {"becomes auto-increment", [](TFieldDefinition& f) { f.SubType = fstAutoInc; }, true},
        {"required", [](TFieldDefinition& f) { f.Required = 1; }, true},
        {"renamed", [](TFieldDefinition& f) { f.FieldName.Set("Total"); }, false},
        {"another type", [](TFieldDefinition& f) { f.DataType = ftSmallInt; }, true},
    };
    for (const auto& c : cases) {
        TFieldDefinition changed = base;
        c.Change(changed);
        EXPECT_EQ(TDataCursor::FieldDefinitionChanged(base, changed), c.Changed) << c.Name;
    }
    TFieldDefinition a = base, b = base;
    // Defaults that differ only in case count as equal.
    a.Default.Set("abc");
    b.Default.Set("ABC");
    EXPECT_FALSE(TDataCursor::FieldDefinitionChanged(a, b));

    auto cursor = MakeTable("Shape", {Field(1, "Amount", ftInteger), Field(2, "Name", ftString, 10)},
                            {Index("ByName", {2})});
    // Takes a copy, because the pointer leads to the table's own definition, which must stay as it
    // is.
    TIndexDefinition old = *cursor->DataTable()->GetIndexDefinition(1);
    std::vector<TFieldDefinition> fields{cursor->FieldDefinition(1), cursor->FieldDefinition(2)};
    EXPECT_FALSE(cursor->IndexDefinitionChanged(old, old, fields));
    TIndexDefinition descending = old;
    descending.KeyDescendingFields[0] = 1;
    EXPECT_TRUE(cursor->IndexDefinitionChanged(old, descending, fields));
    // Both index definitions are the same here. The change must be noticed from the key field
    // alone, which grew from 10 to 12 characters since the table was made.
    fields[1].Length = 12;
    SetFieldDataSize(fields[1]);
    EXPECT_TRUE(cursor->IndexDefinitionChanged(old, old, fields));
    // The index still refers to field 2, which is now missing from the list. That must raise an
    // error and not be answered with yes or no.
    fields.pop_back();
    EXPECT_EQ(ErrorOf([&] { cursor->IndexDefinitionChanged(old, old, fields); }), QUARRY_OUTOFRANGE);
}

// Follows one table through creation, overwriting, renaming and deletion, and checks at each stage
// what an open and a closed cursor may do.
TEST_F(TCursorTest, CreateDeleteRenameAndOpenState) {
    auto cursor = MakeTable("Accounts", {Field(1, "Amount", ftInteger)});
    EXPECT_TRUE(cursor->IsOpen());
    // MakeTable gave no primary index, so position 0 is the automatic one.
    EXPECT_EQ(cursor->IndexPos(), 0);
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    // Both calls need a closed cursor: while it is open it stays bound to its table.
    EXPECT_EQ(ErrorOf([&] { cursor->SetTableName("Other"); }), QUARRY_TABLEOPEN);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteTable(); }), QUARRY_TABLEOPEN);
    cursor->OpenCursor();  // opening an open cursor does nothing
    cursor->CloseCursor();
    cursor->CloseCursor();
    EXPECT_FALSE(cursor->IsOpen());

    // Creating it again: 13060 unless overwriting.
    auto again = NewCursor("Accounts");
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    TCreateTableParams params;
    EXPECT_EQ(ErrorOf([&] { again->CreateTable(params, {Field(1, "Amount", ftInteger)}, 0, x); }), QUARRY_TABLEEXISTS);
    params.OverwriteExisting = true;
    EXPECT_EQ(ErrorOf([&] { again->CreateTable(params, {Field(1, "Amount", ftInteger)}, 0, x); }), 0);

    // Directory and extension are removed from a full path, leaving the table's own name.
    cursor->SetTableName("/some/where/Accounts" + instance.Engine().DataExtension());
    EXPECT_EQ(cursor->TableName(), "Accounts");
    // A name of 70 characters is cut to 60 and not refused.
    cursor->SetTableName(std::string(70, 'T'));
    EXPECT_EQ(cursor->TableName(), std::string(60, 'T'));
    // Returns to the real table, because the cut name above is still set on the cursor and the
    // rename works on the current name.
    cursor->SetTableName("Accounts");
    cursor->RenameTable("Ledger2026");
    EXPECT_FALSE(folder->DataTableExists("Accounts", false, false));
    EXPECT_TRUE(folder->DataTableExists("Ledger2026", false, false));
    cursor->SetTableName("Ledger2026");
    cursor->DeleteTable();
    EXPECT_FALSE(folder->DataTableExists("Ledger2026", false, false));
    // The failed open must also leave the cursor closed, so that it can be used again.
    EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), QUARRY_OSENOENT);
    EXPECT_FALSE(cursor->IsOpen());
}

// The data pointer has to be the int that was registered along with the callback; each call adds
// one to it.
bool CountLog(void* data, const std::string&) {
    ++*static_cast<int*>(data);
    return true;
}
bool CountStep(void* data, const std::string&, uint16_t) {
    ++*static_cast<int*>(data);
    return true;
}

// CreateTable runs without LeaveOpen, so the cursor is closed for the first half of the test. The
// values passed at creation must be readable all the same, and the counters must answer zero.
TEST_F(TCursorTest, ClosedCursorAnswersFromTheDataHeaderAndForgetsItsCallbacks) {
    TCreateTableParams params;
    params.NewIndexPageSize = 2048;
    params.NewBlobBlockSize = 1024;
    params.NewLastAutoIncID = 41;
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    auto cursor = NewCursor("Closed");
    cursor->CreateTable(params, {Field(1, "Amount", ftInteger), Field(2, "Memo", ftBlob, 0, fstMemo)}, 0, x);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->BlobBlockSize(), 1024);
    EXPECT_EQ(cursor->LastAutoIncID(), 41);
    EXPECT_EQ(cursor->IndexPageSize(), 2048);
    EXPECT_EQ(cursor->TotalRecordCount(), 0);
    EXPECT_EQ(cursor->LastRecordID(), 0);
    EXPECT_EQ(cursor->NextFreeRecordNumber(), 0);
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_EQ(cursor->RecordCount(), 0);
    uint8_t buffer[64] = {};
    // A read on a closed cursor reports that there is no current record and does not raise an
    // error.
    EXPECT_EQ(cursor->GetNextRecord(buffer), QUARRY_NOCURRREC);
    EXPECT_EQ(cursor->GetPriorRecord(buffer), QUARRY_NOCURRREC);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer), QUARRY_NOCURRREC);
    // Navigation and the table's counters of a closed cursor change nothing
    // and reach no table.
    EXPECT_FALSE(cursor->SetToRecordNumber(1));
    cursor->SetToBegin();
    cursor->SetToEnd();
    cursor->MoveBy(1);
    cursor->ResetRange();
    cursor->SetIndexPos(1);
    cursor->FreeBuffers({});
    cursor->FlushOSBuffers();
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), 0);
    EXPECT_EQ(cursor->PhysicalPagesUsed(), 0);
    EXPECT_EQ(cursor->PhysicalBlocksUsed(), 0);
    EXPECT_FALSE(cursor->TableIsLocked());
    EXPECT_FALSE(cursor->RecordIsLocked());

    // The close clears the log and stepped-progress callbacks with the
    // others: a later verification reaches neither.
    int lines = 0, steps = 0;
    cursor->OpenCursor();
    cursor->SetLogCallback(&lines, CountLog);
    cursor->SetSteppedProgressCallback(&steps, CountStep);
    cursor->CloseCursor();
    TDataCursor::TRepairOptions verify;
    verify.VerifyOnly = true;
    // The verification runs on a closed cursor after the close has dropped the callbacks. If
    // either were still registered, its counter, a local of this test, would have been raised.
    EXPECT_TRUE(cursor->RepairTable(verify));
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(steps, 0);
}

// The largest key the structure check lets through works: inserts at the
// front of the index (each one a split there) and appends go on.
TEST_F(TCursorTest, TheLargestKeyOnSmallPagesTakesFrontInsertsAndAppends) {
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    x[1] = Index("ByName", {2}, true);
    auto cursor = MakeTable("Wide", {Field(1, "Amount", ftInteger), Field(2, "Name", ftString, 327)}, {x[1]}, 1024);
    // The same 327 characters without uniqueness need 327 + 1 + 1 + 4 = 333 bytes, above the 329
    // that fit. An index added later must meet the same limit as one made with the table.
    EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(Index("ByNameToo", {2}), false, false, false); }),
              QUARRY_INVALIDKEY);
    auto add = [&](int32_t n) {
        char name[16];
        // The leading zeros make text order agree with number order: 000009 sorts before 000010,
        // as 9 and 10 alone would not.
        std::snprintf(name, sizeof name, "%06d", n);
        TRecordBuilder r(*cursor);
        r.Set<int32_t>(1, n).SetText(2, name);
        cursor->AppendRecord(r.Data(), {});
    };
    // Counting down puts each new key in front of all the others; the next loop then adds 200 keys
    // behind them, for 600 in total.
    for (int32_t n = 400; n >= 1; --n) add(n);
    for (int32_t n = 401; n <= 600; ++n) add(n);
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 600);
}

// ---- records in several indexes ----

class TPeopleTest : public TCursorTest {
protected:
    // The tests refer to these indexes by position: 1 is the name without case, 2 the score
    // descending, 3 the unique id. Position 0 is the automatic primary index. Changing the order
    // here breaks them.
    void SetUp() override {
        cursor = MakeTable("People",
                           {Field(1, "Id", ftInteger), Field(2, "Name", ftString, 24), Field(3, "Score", ftFloat)},
                           {Index("ByName", {2}, false, false, true), Index("ByScore", {3}, false, true),
                            Index("ById", {1}, true)},
                           1024);
    }
    // Appends a record and notes it in the map, which the tests use as the expected contents of
    // the table.
    int32_t Add(int32_t id, const std::string& name, double score) {
        TRecordBuilder r(*cursor);
        r.Set<int32_t>(1, id).SetText(2, name).Set<double>(3, score);
        cursor->AppendRecord(r.Data(), {});
        // AppendRecord has written the new record's number into bytes 1 to 4 of the buffer. That
        // number is the key of the map.
        int32_t number;
        std::memcpy(&number, r.Data() + 1, 4);
        records[number] = {id, name, score};
        return number;
    }
    struct TRow {
        int32_t Id;
        std::string Name;
        double Score;
    };
    // The record numbers in the order of the index at pos.
    std::vector<int32_t> Walk(uint8_t pos) {
        // Leaves the cursor on this index, so a caller that needs another one must choose it
        // again.
        cursor->SetIndexPos(pos);
        std::vector<int32_t> numbers;
        // An empty index has no first key, so the walk ends here with an empty list. Otherwise the
        // cursor already stands on the first key, which is why the loop notes a number before it
        // steps.
        if (!cursor->MoveToFirst()) return numbers;
        do numbers.push_back(cursor->PhysicalRecordNumber());
        while (cursor->StepNext());
        return numbers;
    }
    std::unique_ptr<TDataCursor> cursor;
    std::map<int32_t, TRow> records;
};

std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(TPeopleTest, EveryIndexFollowsAppendsAndDeletes) {
    // The fixed seed gives the same names and scores on every run. Few names and numbers are used,
    // so that many keys are equal.
    std::mt19937 rng(7);
    const char* names[] = {"ada", "Bob", "carla", "Dan", "eve", "BOB", "Ada"};
    for (int32_t id = 1; id <= 600; ++id) Add(id, names[rng() % 7] + std::to_string(rng() % 40), double(rng() % 1000) / 7);
    // A duplicate of the unique index is refused and nothing is stored.
    const int32_t before = cursor->TotalRecordCount();
    TRecordBuilder dup(*cursor);
    // Id 17 is already taken, while the other indexes allow duplicates. The refusal can only come
    // from ById, and the total afterwards shows that no record was kept.
    dup.Set<int32_t>(1, 17).SetText(2, "x").Set<double>(3, 1.0);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(dup.Data(), {}); }), QUARRY_KEYVIOL);
    EXPECT_EQ(cursor->TotalRecordCount(), before);
    // Delete every third record.
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()));
    int n = 0;
    // In physical order the bookmark is the four-byte record number, which is why a key of the map
    // can be passed as one.
    cursor->SetIndexPos(PhysicalIndexPos);
    for (auto it = records.begin(); it != records.end();) {
        // Removes the first, fourth, seventh record and so on: 200 of the 600, leaving 400.
        if (n++ % 3 == 0) {
            ASSERT_TRUE(cursor->SetToBookmark(reinterpret_cast<const uint8_t*>(&it->first)));
            // DeleteRecord is given the record's image, so the record is read into the buffer
            // first.
            ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
            cursor->DeleteRecord(buffer.data(), false);
            // erase returns the next entry; advancing the old iterator after the removal would be
            // undefined.
            it = records.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(cursor->TotalRecordCount(), int32_t(records.size()));
    // Verifies position 0 as well as the secondary indexes. A key left behind by a delete would
    // make that tree's count differ from the map.
    for (uint8_t pos = 0; pos <= 3; ++pos) {
        cursor->SetIndexPos(pos);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, int32_t(records.size())) << int(pos);
        EXPECT_EQ(cursor->RecordCount(), int32_t(records.size()));
    }
    // Orders: by name without case (ties by record ID, that is insertion),
    // by score descending, by id.
    std::vector<std::pair<std::string, int32_t>> byName;
    std::vector<std::pair<double, int32_t>> byScore;
    std::vector<std::pair<int32_t, int32_t>> byId;
    for (const auto& [number, row] : records) {
        byName.push_back({Upper(row.Name), number});
        // The score is negated so that an ascending sort gives descending scores while equal
        // scores still go by ascending record number. Sorting the pairs in reverse would turn the
        // ties around as well.
        byScore.push_back({-row.Score, number});
        byId.push_back({row.Id, number});
    }
    std::sort(byName.begin(), byName.end());
    std::sort(byScore.begin(), byScore.end());
    std::sort(byId.begin(), byId.end());
    auto numbers = [](const auto& v) {
        std::vector<int32_t> out;
        for (const auto& e : v) out.push_back(e.second);
        return out;
    };
    EXPECT_EQ(Walk(1), numbers(byName));
    EXPECT_EQ(Walk(2), numbers(byScore));
    EXPECT_EQ(Walk(3), numbers(byId));
    EXPECT_EQ(Walk(0).size(), records.size());
    // Position by record number within the index.
    cursor->SetIndexPos(3);
    // Numbers within an index start at 1, so 10 is the entry at place 9 of the sorted list. One
    // past the last record is refused.
    ASSERT_TRUE(cursor->SetToRecordNumber(10));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), byId[9].second);
    EXPECT_FALSE(cursor->SetToRecordNumber(int32_t(records.size()) + 1));
    // Index switching by name: same name in another case changes nothing.
    cursor->SetIndexName("byid");
    EXPECT_EQ(cursor->IndexPos(), 3);
    EXPECT_EQ(ErrorOf([&] { cursor->SetIndexName("Nowhere"); }), QUARRY_INVALIDINDEXNAME);
}

TEST_F(TPeopleTest, DumpAndSpaceFiguresWalkEveryPage) {
    // An index without keys gives an empty dump, not a heading for an empty root page.
    EXPECT_EQ(cursor->DumpIndex(3), "");
    for (int32_t id = 1; id <= 200; ++id) Add(id, "n" + std::to_string(id), id);
    int32_t internalCount, externalCount, keyCount;
    int64_t internalSpace, externalSpace, freeInternal, freeExternal;
    cursor->GetIndexSpaceStats(3, internalCount, internalSpace, externalCount, externalSpace, keyCount);
    EXPECT_EQ(keyCount, 200);
    EXPECT_GE(internalCount, 1);
    // Each entry in an external page takes its key and four more bytes. For this index that is 5 +
    // 4 = 9 bytes, or 1800 for 200 records.
    EXPECT_EQ(externalSpace, 200 * (cursor->DataTable()->GetIndexDefinition(3)->KeySize + 4));
    cursor->GetIndexFreeSpaceStats(3, internalCount, freeInternal, externalCount, freeExternal);
    // Used and free space must add up to the full buffers of all the external pages. The second
    // call overwrites the page counts of the first.
    EXPECT_EQ(freeExternal + externalSpace, int64_t(externalCount) * cursor->IndexPageBufferSize());
    const std::string dump = cursor->DumpIndex(3);
    // Searching backwards from position 0 can only match at the start, so this checks how the dump
    // begins.
    EXPECT_EQ(dump.rfind("\r\n\r\nRoot Page # ", 0), 0u);
    EXPECT_NE(dump.find("External Page # "), std::string::npos);
    EXPECT_NE(dump.find("Key Count: "), std::string::npos);
    EXPECT_EQ(cursor->IndexPos(), 0);  // the dump switches back
}

// Sets a range by its two keys and checks the number of records in it, for a normal range, a
// reversed one and none.
TEST_F(TPeopleTest, RangeBoundsCountTheKeysBetween) {
    for (int32_t id = 1; id <= 300; ++id) Add(id, "n" + std::to_string(id), id);
    cursor->SetIndexPos(3);
    std::vector<uint8_t> low(MaxKeyBufferSize, 0), high(MaxKeyBufferSize, 0);
    TRecordBuilder a(*cursor), b(*cursor);
    a.Set<int32_t>(1, 100);
    b.Set<int32_t>(1, 149);
    // The key is built for the active index, so the index must be chosen before this call.
    cursor->GetKeyValues(a.Data(), low.data());
    cursor->GetKeyValues(b.Data(), high.data());
    cursor->SetBeginKey(low.data());
    cursor->SetEndKey(high.data());
    cursor->SetRangeInEffect(true);
    // The range is refreshed after each change, before the count is read. Both bounds belong to
    // it: 149 - 100 + 1 = 50.
    cursor->RefreshRange();
    EXPECT_EQ(cursor->RecordCount(), 50);
    // With the bounds exchanged the range holds nothing; the count must be 0 and neither an error
    // nor a negative number.
    cursor->SetBeginKey(high.data());
    cursor->SetEndKey(low.data());
    cursor->RefreshRange();
    EXPECT_EQ(cursor->RecordCount(), 0);
    cursor->ClearRange();
    cursor->RefreshRange();
    EXPECT_EQ(cursor->RecordCount(), 300);
}

// ---- index builds over duplicates ----

struct TLossAnswer {
    // Continue is the answer the test wants to give; the other members note the calls, with Cause
    // and Context kept from the last one.
    int Calls = 0;
    bool Continue = true;
    uint8_t Cause = 255;
    std::string Context;
};

// The decision goes back through doContinue, so the result is true whether or not the build should
// go on. The last parameter is left as it came in.
bool AnswerLoss(void* data, uint8_t cause, const std::string& context, bool& doContinue, bool&) {
    auto* answer = static_cast<TLossAnswer*>(data);
    ++answer->Calls;
    answer->Cause = cause;
    answer->Context = context;
    doContinue = answer->Continue;
    return true;
}

TEST_F(TPeopleTest, UniqueIndexOverDuplicates) {
    // Ids 10, 20, 30 and 40 share one name and the others have names of their own. One of the four
    // can stay, so a unique index meets three violations.
    for (int32_t id = 1; id <= 40; ++id) Add(id, id % 10 == 0 ? "same" : "n" + std::to_string(id), id);
    const TIndexDefinition unique = Index("UniqueName", {2}, true);
    const uint8_t indexes = cursor->IndexCount();
    // No callback: 9729, no record dropped, no index added.
    EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(unique, false, false, false); }), QUARRY_KEYVIOL);
    EXPECT_EQ(cursor->TotalRecordCount(), 40);
    EXPECT_EQ(cursor->IndexCount(), indexes);
    // A callback that stops: everything as it was.
    TLossAnswer stop;
    stop.Continue = false;
    cursor->SetDataLostCallback(&stop, AnswerLoss);
    cursor->AddSecondaryIndex(unique, false, false, true);
    // The first refusal ends the build, so there is one call and not three.
    EXPECT_EQ(stop.Calls, 1);
    EXPECT_EQ(stop.Cause, dlKeyViolation);
    EXPECT_NE(stop.Context.find("UniqueName"), std::string::npos);
    EXPECT_EQ(cursor->TotalRecordCount(), 40);
    EXPECT_EQ(cursor->IndexCount(), indexes);
    // Checks every tree, because a build that was stopped halfway could have removed keys from
    // some indexes while the record count still looked right.
    for (uint8_t pos = 0; pos <= indexes; ++pos) {
        cursor->SetIndexPos(pos);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 40);
    }
    // A callback that agrees: the three later "same" records go.
    TLossAnswer agree;
    cursor->SetDataLostCallback(&agree, AnswerLoss);
    cursor->AddSecondaryIndex(unique, false, false, true);
    EXPECT_EQ(agree.Calls, 3);
    EXPECT_EQ(cursor->TotalRecordCount(), 37);
    ASSERT_EQ(cursor->IndexCount(), indexes + 1);
    // IndexCount leaves the primary index out, so the positions run from 0 up to and including the
    // count.
    for (uint8_t pos = 0; pos <= cursor->IndexCount(); ++pos) {
        cursor->SetIndexPos(pos);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 37) << int(pos);
    }
    // A non-unique index: size 5 + 4, every record.
    cursor->AddSecondaryIndex(Index("ScoreToo", {3}), false, false, false);
    cursor->SetIndexName("ScoreToo");
    // The score is a float: eight data bytes, one flag byte and the four extra bytes of a
    // non-unique key make 13.
    EXPECT_EQ(cursor->KeySize(), 8 + 1 + 4);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 37);
}

TEST_F(TPeopleTest, DeleteAllIndexesLeavesTheAutomaticPrimary) {
    for (int32_t id = 1; id <= 120; ++id) Add(id, "n" + std::to_string(id), id);
    // Replaces the automatic primary index, so there is one of the table's own for
    // DeleteAllIndexes to take away.
    cursor->AddPrimaryIndex(Index("", {1}), false, false, false);
    EXPECT_FALSE(cursor->AutoPrimaryIndex());
    cursor->SetIndexPos(0);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 120);
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    // The cursor was on the deleted primary index and must end on the automatic one that replaces
    // it, with every record in it.
    EXPECT_EQ(cursor->IndexPos(), 0);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 120);
    EXPECT_EQ(cursor->TotalRecordCount(), 120);
    // Freed pages are used again: the file does not grow for a new index.
    const int32_t pages = cursor->DataTable()->PhysicalPagesUsed();
    cursor->AddSecondaryIndex(Index("ById", {1}, true), false, false, false);
    EXPECT_EQ(cursor->DataTable()->PhysicalPagesUsed(), pages);
    cursor->DeleteIndex("byid");
    // Index names are found without regard to case, so the first call removed ById. The second
    // finds nothing and must say so.
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteIndex("byid"); }), QUARRY_INVALIDINDEXNAME);
}

// A primary index added over many ascending keys (a tree several levels
// deep, on the pages the automatic primary index gave back) holds every
// record, and the cursor stays on its index, not on none.
TEST_F(TPeopleTest, AddedPrimaryIndexOverManyAscendingKeys) {
    for (int32_t id = 1; id <= 3500; ++id) Add(id, "n" + std::to_string(id), id);
    // Chosen before the primary index is replaced, to show that the cursor keeps its own index
    // through the change.
    cursor->SetIndexName("ByName");
    cursor->AddPrimaryIndex(Index("", {1}), false, false, false);
    EXPECT_EQ(cursor->IndexName(), "ByName");
    cursor->SetIndexPos(0);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3500);
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
    cursor->SetToBegin();
    int32_t walked = 0, last = 0;
    // Reads the whole table in the new order. Ids must rise strictly, so a key visited twice or
    // out of place is caught, and the count then shows that none was missed.
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        int32_t id;
        // The extra byte skips the field's null flag.
        std::memcpy(&id, buffer.data() + cursor->FieldDefinition(1).Offset + 1, 4);
        EXPECT_GT(id, last);
        last = id;
        ++walked;
    }
    EXPECT_EQ(walked, 3500);
    // Appends go on into the new index.
    for (int32_t id = 3501; id <= 3600; ++id) Add(id, "n" + std::to_string(id), id);
    // The cursor is still on position 0, so this verifies the new primary index: 3500 keys plus
    // the 100 just added.
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 3600);

    // One integer field on 4096-byte pages, the cursor on the automatic index.
    auto plain = MakeTable("Plain", {Field(1, "Id", ftInteger)});
    for (int32_t id = 1; id <= 3500; ++id) {
        TRecordBuilder r(*plain);
        r.Set<int32_t>(1, id);
        plain->AppendRecord(r.Data(), {});
    }
    plain->AddPrimaryIndex(Index("", {1}), false, false, false);
    EXPECT_EQ(plain->IndexPos(), 0);
    EXPECT_EQ(plain->VerifyIndexTree().Keys, 3500);
    EXPECT_EQ(plain->RecordCount(), 3500);
}

TEST_F(TPeopleTest, MissingIndexFileIsRebuiltWithThePrimaryIndex) {
    for (int32_t id = 1; id <= 50; ++id) Add(id, "n" + std::to_string(id), id);
    cursor->CloseCursor();
    // The table is called People but its file name is in lower case, so the path has to be spelled
    // that way.
    const std::string indexFile = dir.File("people" + instance.Engine().IndexExtension());
    ASSERT_EQ(std::remove(indexFile.c_str()), 0);
    // The index definitions went with the file: an ordinary open is refused,
    // an open for a repair rebuilds the automatic primary index.
    EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), QUARRY_OSENOENT);
    // The flag is needed only while opening, and it is taken back straight afterwards so that the
    // cursor behaves as usual again.
    cursor->SetRepairing(true);
    cursor->OpenCursor();
    cursor->SetRepairing(false);
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    // The records are in the data file and outlast the loss of the index file; the secondary
    // indexes do not come back.
    EXPECT_EQ(cursor->TotalRecordCount(), 50);
    // An open for a repair chooses no index: the repair picks its own order.
    EXPECT_EQ(cursor->IndexPos(), NoIndexPos);
    cursor->SetIndexPos(0);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 50);
    EXPECT_EQ(cursor->RecordCount(), 50);
}

// Checks that an index remembers which version of the collation rules sorted its keys, and that
// opening the table repairs an index whose version is no longer the current one.
TEST_F(TCursorTest, CollatorVersionIsKeptAndAStaleIndexRebuilt) {
    // The versions compared here belong to the German locale, so without it there is nothing to
    // check.
    if (!os::IsLocaleInstalled(os::kLocaleGermanGermany)) GTEST_SKIP() << "no German locale";
    auto cursor = NewCursor("Names");
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    x[1] = Index("ByName", {1});
    TCreateTableParams params;
    params.NewLocaleID = os::kLocaleGermanGermany;
    params.LeaveOpen = true;
    cursor->CreateTable(params, {Field(1, "Name", ftString, 20)}, 1, x);
    for (const char* name : {"Zebra", "Äpfel", "apfel", "Öl", "Ober", "Ufer", "Über"}) {
        TRecordBuilder r(*cursor);
        r.SetText(1, name);
        cursor->AppendRecord(r.Data(), {});
    }
    const uint32_t current = instance.Engine().GetLocaleCollationVersion(os::kLocaleGermanGermany);
    uint32_t stored = 0;
    // The call must succeed before the value is used; its result says whether the definition
    // carries a version at all.
    ASSERT_TRUE(TDataCursor::StoredCollationVersion(*cursor->DataTable()->GetIndexDefinition(1), stored));
    EXPECT_EQ(stored, current);
    // Pretend the keys were sorted by another collator version: the open
    // rebuilds the index and records the version of now.
    TIndexDefinition* d = cursor->DataTable()->GetIndexDefinition(1);
    // One above the current version can't match it, whatever the current version is.
    TDataCursor::StoreCollationVersion(*d, current + 1);
    cursor->DataTable()->IndexFile().UpdateIndexDefinition(1, *d);
    // The changed definition must be in the file before the cursor closes, since the next open is
    // what reads it and compares the versions.
    cursor->DataTable()->IndexFile().WriteIndexDefinitions(true);
    cursor->CloseCursor();
    cursor->OpenCursor();
    // The pointer is fetched again because the table was closed and opened in between.
    ASSERT_TRUE(TDataCursor::StoredCollationVersion(*cursor->DataTable()->GetIndexDefinition(1), stored));
    EXPECT_EQ(stored, current);
    cursor->SetIndexPos(1);
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, 7);
}

// A new table's definitions are stored with the collator mark in their spare
// bytes and zeros in the rest, whatever the caller's definitions held there.
TEST_F(TCursorTest, ANewTableStoresTheCollatorMarkWithItsDefinitions) {
    auto cursor = NewCursor("Marked");
    TIndexes x;
    for (auto& d : x) d = EmptyIndexDefinition();
    x[1] = Index("ByName", {1});
    // Fills the spare bytes with a value that is neither zero nor a real mark, so that anything
    // carried over from the caller would show up below.
    std::memset(x[1].EmptySpace, 0x5A, sizeof x[1].EmptySpace);
    cursor->CreateTable(TCreateTableParams{}, {Field(1, "Name", ftString, 20)}, 1, x);
    cursor->OpenCursor();
    const uint32_t current = instance.Engine().GetLocaleCollationVersion(0);
    for (uint8_t pos : {0, 1}) {
        const TIndexDefinition& d = *cursor->DataTable()->GetIndexDefinition(pos);
        // Starts with a wrong value, so a call that reports success without writing the version
        // would fail the comparison.
        uint32_t stored = current + 1;
        ASSERT_TRUE(TDataCursor::StoredCollationVersion(d, stored)) << int(pos);
        EXPECT_EQ(stored, current) << int(pos);
        // The mark takes the first eight spare bytes and all those behind it must be zero.
        // Position 0, the automatic primary index, is held to the same rule.
        EXPECT_TRUE(std::all_of(d.EmptySpace + 8, d.EmptySpace + sizeof d.EmptySpace, [](uint8_t b) { return b == 0; }))
            << int(pos);
    }
}

// ---- damaged trees ----

TEST_F(TCursorTest, PagesPointingBackAreCorruptionNotAHang) {
    // Keys of 102 bytes: nine to a page, so 2000 keys make four levels.
    auto cursor = MakeTable("Loop", {Field(1, "Code", ftString, 100)}, {Index("ByCode", {1}, true)}, 1024);
    // Eight digits with leading zeros make text order agree with number order.
    auto code = [](int32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%08d", v);
        return std::string(text);
    };
    for (int32_t v = 0; v < 2000; ++v) {
        TRecordBuilder r(*cursor);
        // Multiplying by three leaves gaps between the keys, which run from 0 to 5997.
        r.SetText(1, code(v * 3));
        cursor->AppendRecord(r.Data(), {});
    }
    // An exclusive cursor keeps its writes in the cache until told to flush;
    // the damage below works on the pages as the file holds them.
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->SetIndexPos(1);
    // The damage goes into a child of the root that must itself have children, so the tree needs
    // at least three levels.
    ASSERT_GE(cursor->VerifyIndexTree().Levels, 3);
    TDataTable& table = *cursor->DataTable();
    const int32_t root = table.GetRootPageNumber(1);
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetPage(nullptr, 1, root, page));
    // The root's second child. The first two kinds of damage are put into this page, the third
    // into the root.
    const int32_t child = page->Keys().GetRecordNumber(2);
    // An insert of a key that descends through the damaged slot.
    std::vector<uint8_t> firstKey(MaxKeyBufferSize, 0), childKey(MaxKeyBufferSize, 0);
    // The keys are copied while the page is held, because GetKey points into it and PutPage gives
    // the page back.
    std::memcpy(firstKey.data(), page->Keys().GetKey(1), cursor->KeySize());
    std::memcpy(childKey.data(), page->Keys().GetKey(2), cursor->KeySize());
    table.PutPage(page);
    struct TDamage {
        const char* Name;
        // The key whose insert must run into the damage: childKey leads into the second child,
        // firstKey into the root's first slot.
        std::vector<uint8_t>* Probe;
        std::function<void(TDataTable&)> Apply;
    } damages[] = {
        {"child is the root", &childKey, [&](TDataTable& t) {
             TPage* p = nullptr;
             t.GetPage(nullptr, 1, child, p);
             // Sends a descent from the child back to the root, so without a check it would go
             // round forever.
             p->Keys().SetRecordNumber(1, root);
             p->SetIsDirty(true);
             t.PutPage(p);
         }},
        {"child is itself", &childKey, [&](TDataTable& t) {
             TPage* p = nullptr;
             t.GetPage(nullptr, 1, child, p);
             p->Keys().SetRecordNumber(1, child);
             p->SetIsDirty(true);
             t.PutPage(p);
         }},
        {"child beyond the file", &firstKey, [&](TDataTable& t) {
             TPage* p = nullptr;
             t.GetPage(nullptr, 1, root, p);
             // Far beyond any page in the file, so it must be refused before a page of that number
             // is used.
             p->Keys().SetRecordNumber(1, 1 << 30);
             p->SetIsDirty(true);
             t.PutPage(p);
         }},
    };
    for (const auto& damage : damages) {
        // Every damage on a fresh copy of the pages: drop the cache first.
        table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
        // The damage is made in the cached pages, without a flush, so the file stays sound and the
        // next round can start from it again.
        damage.Apply(table);
        EXPECT_EQ(ErrorOf([&] { cursor->VerifyIndexTree(); }), QUARRY_INDEXCORRUPT) << damage.Name;
        // Spreads seeks and moves by sequence number over the whole tree. The key made from v is
        // number v + 1 in order: v = 37 gives 00000111, the 38th key. At least one of these must
        // meet the damage, and the first error ends the loop.
        EXPECT_EQ(ErrorOf([&] {
                      for (int32_t v = 0; v < 2000; v += 37) {
                          TRecordBuilder r(*cursor);
                          r.SetText(1, code(v * 3));
                          std::vector<uint8_t> k(MaxKeyBufferSize, 0);
                          cursor->GetKeyValues(r.Data(), k.data());
                          cursor->SeekKey(k.data(), false, false);
                          cursor->GoToSequenceNumber(v + 1);
                      }
                  }),
                  QUARRY_INDEXCORRUPT)
            << damage.Name;
        // Inserting walks down the tree on its own path, so it needs the same check. The record
        // number 1 is never stored, since the descent must fail first.
        EXPECT_EQ(ErrorOf([&] { cursor->InsertKey(damage.Probe->data(), 1); }), QUARRY_INDEXCORRUPT) << damage.Name;
    }
}

TEST_F(TCursorTest, ALeafChainThatLoopsEndsTheWalk) {
    auto cursor = MakeTable("Chain", {Field(1, "Code", ftString, 100)}, {Index("ByCode", {1}, true)}, 1024);
    for (int32_t v = 0; v < 200; ++v) {
        TRecordBuilder r(*cursor);
        r.SetText(1, std::to_string(100000 + v));
        cursor->AppendRecord(r.Data(), {});
    }
    cursor->SetIndexPos(1);
    ASSERT_TRUE(cursor->MoveToFirst());
    const int32_t first = cursor->CurrentPageNumber();
    ASSERT_TRUE(cursor->MoveToLast());
    const int32_t last = cursor->CurrentPageNumber();
    // The damage links two different leaves, so the index must have more than one.
    ASSERT_NE(first, last);
    // The last leaf points on to the first, and the first back to the last:
    // each step alone looks sound.
    TDataTable& table = *cursor->DataTable();
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetPage(nullptr, 1, last, page));
    page->SetRightNumber(first);
    page->SetIsDirty(true);
    table.PutPage(page);
    ASSERT_TRUE(table.GetPage(nullptr, 1, first, page));
    page->SetLeftNumber(last);
    page->SetIsDirty(true);
    table.PutPage(page);
    EXPECT_EQ(ErrorOf([&] { cursor->VerifyIndexTree(); }), QUARRY_INDEXCORRUPT);
    // Counts the steps that succeed. The bound in the loop turns an endless walk into a failed
    // comparison.
    int steps = 0;
    EXPECT_EQ(ErrorOf([&] {
                  cursor->MoveToFirst();
                  while (cursor->StepNext() && steps < 100000) ++steps;
              }),
              QUARRY_INDEXCORRUPT);
    // From the first of 200 keys there are 199 good steps to the last. The next one would follow
    // the false link back to the first leaf and must raise the error.
    EXPECT_EQ(steps, 199);
    // The same check in the other direction: the first leaf now claims a left neighbour, so
    // stepping back from the first key must fail and not land on the last leaf.
    EXPECT_EQ(ErrorOf([&] {
                  cursor->MoveToFirst();
                  cursor->StepPrior();
              }),
              QUARRY_INDEXCORRUPT);
}

// Damages the root so that one page can be reached twice, and checks that removing the index is
// refused before pages are given back. A page freed twice could later be handed to two indexes.
TEST_F(TCursorTest, RemovingAnIndexWhosePagesShareAChildFreesNothingTwice) {
    auto cursor = MakeTable("Shared", {Field(1, "Code", ftString, 100)}, {Index("ByCode", {1}, true)}, 1024);
    for (int32_t v = 0; v < 300; ++v) {
        TRecordBuilder r(*cursor);
        r.SetText(1, std::to_string(100000 + v));
        cursor->AppendRecord(r.Data(), {});
    }
    cursor->SetIndexPos(1);
    TDataTable& table = *cursor->DataTable();
    const int32_t pages = table.PhysicalPagesUsed();
    // The root's second slot names the first child again.
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetPage(nullptr, 1, table.GetRootPageNumber(1), page));
    // With 300 keys the root must already have children; a root that is a leaf has no second child
    // to redirect.
    ASSERT_TRUE(page->Keys().IsNode());
    page->Keys().SetRecordNumber(2, page->Keys().GetRecordNumber(1));
    page->SetIsDirty(true);
    table.PutPage(page);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteIndex("ByCode"); }), QUARRY_INDEXCORRUPT);
    // The free list was left alone: new indexes get pages of their own.
    cursor->AddSecondaryIndex(Index("Again", {1}, true), false, false, false);
    cursor->AddSecondaryIndex(Index("Down", {1}, false, true), false, false, false);
    // The failed removal must not have made the file's page count smaller.
    EXPECT_GE(table.PhysicalPagesUsed(), pages);
    // Both new indexes are built before either is verified. If they had been given a page in
    // common, the later build would have overwritten the earlier one.
    for (const char* name : {"Again", "Down"}) {
        cursor->SetIndexName(name);
        EXPECT_EQ(cursor->VerifyIndexTree().Keys, 300) << name;
    }
}

// ---- another process ----

TEST(TCursorChild, DISABLED_AppendOneRecord) {
    const char* folderPath = std::getenv("CURSOR_CHILD_FOLDER");
    if (!folderPath) GTEST_SKIP();
    TQuarryEngineInstance instance;
    instance.Engine().Initialize("quarry.lck");
    TDataSession* session = instance.Engine().StartDataSession();
    session->SetLockRetries(200);
    session->SetLockWait(5);
    TDataDirectory& folder = session->OpenDataDirectory("Ledger", folderPath, false);
    TDataCursor cursor(folder);
    cursor.SetTableName("Shared");
    cursor.OpenCursor();
    TRecordBuilder r(cursor);
    // The same value that the parent looks for, above its keys 1 to 300.
    r.Set<int32_t>(1, 4242);
    cursor.AppendRecord(r.Data(), {});
    cursor.CloseCursor();
    // Written after the cursor is closed, so the file appears only once the append is over. The
    // stream is a temporary and closes the file at the end of this statement.
    std::ofstream(std::string(folderPath) + "/child.done") << "done";
}

TEST_F(TCursorTest, AnotherProcessInsertIsSeenByTheNextSeek) {
    {
        // The cursor from MakeTable is exclusive. The enclosing block destroys it before the
        // shared cursor below and the child process open the same table.
        auto maker = MakeTable("Shared", {Field(1, "Amount", ftInteger)}, {Index("ByAmount", {1}, true)});
        for (int32_t v = 1; v <= 300; ++v) {
            TRecordBuilder r(*maker);
            r.Set<int32_t>(1, v);
            maker->AppendRecord(r.Data(), {});
        }
    }
    auto cursor = NewCursor("Shared", false);
    cursor->OpenCursor();
    cursor->SetIndexPos(1);
    TRecordBuilder r(*cursor);
    r.Set<int32_t>(1, 4242);
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    cursor->GetKeyValues(r.Data(), key.data());
    // This seek must miss. It also makes the cursor read the index, so that it holds pages from
    // before the child's insert.
    EXPECT_FALSE(cursor->SeekKey(key.data(), false, false));
    // A key of zeros sorts before every value, so this search, which accepts a near match, puts
    // the cursor on the first record.
    cursor->SeekKey(std::vector<uint8_t>(MaxKeyBufferSize, 0).data(), true, false);
    EXPECT_EQ(cursor->RecordNumber(), 1);
    dbtest::TChildProcess child("TCursorChild.DISABLED_AppendOneRecord", {"CURSOR_CHILD_FOLDER=" + dir.Path()});
    ASSERT_TRUE(child.Started());
    // The exit code comes first: a child that failed would otherwise show up only as a missing
    // record.
    ASSERT_EQ(child.Wait(), 0);
    ASSERT_TRUE(dbtest::WaitForFile(dir.File("child.done")));
    // Nothing tells the cursor to refresh. The seek itself has to notice that the index changed
    // and find the key it missed before.
    EXPECT_TRUE(cursor->SeekKey(key.data(), false, false));
    EXPECT_EQ(cursor->TotalRecordCount(), 301);
    // 4242 is larger than all 300 earlier keys, so the record stands last in this index.
    EXPECT_EQ(cursor->RecordNumber(), 301);
}

}  // namespace
}  // namespace quarry::cursortest
