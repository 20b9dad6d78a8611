// A cursor showing its own field list: reordered and renamed table fields and
// calculated fields after the record, read through every navigation path and
// written through to the table, whose keys and indexes stay sound.
#include <functional>

#include "engine/cursor/tests/BlobFixture.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

namespace quarry::cursortest {

namespace {

using Strings = std::vector<std::string>;

// The view: Who (Payee), Twice (Code * 2), Num (Code), MemoLen (LENGTH(Memo)),
// Shout (UPPER(Payee)).
enum : uint16_t { vWho = 1, vTwice = 2, vNum = 3, vMemoLen = 4, vShout = 5 };

// The tests store three ledger records, lay a five-field view over the table and compare what the
// cursor returns as text rows. Fill runs before Map because it addresses fields by the table's
// numbers, which give way to the view's numbers once the mapping is set. Map parses the
// expressions, hands their trees to the cursor as bare pointers and leaves them owned by the
// fixture. Row then turns a record buffer into one line of text, so the navigation, write and copy
// tests can check whole records against AllRows or a literal.
class TFieldMappingTest : public TBlobTest {
protected:
    // An expression over the table's fields, verified as a filter's would be.
    TExpToken* Parse(TDataCursor& cursor, const std::string& text) {
        // The first NextToken loads the token that ParseExpression1 starts from. The holder owns
        // the tree during verification, so an exception there does not leak it; Release then
        // passes ownership to the caller.
        TExpressionParser parser;
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        TExpTreeHolder tree(parser.ParseExpression1(TParseOptions{}));
        TExpressionVerifier verifier;
        verifier.SetFieldCallback(&cursor, TDataCursor::VerifyFilterField);
        verifier.VerifyExpression(tree.Tree, true, false);
        return tree.Release();
    }

    // The type and length come from the tree, so it must have been verified first. A string's data
    // size counts one byte more than its characters: a size of 41 gives a length of 40.
    TFieldDefinition Calculated(uint16_t number, const std::string& name, const TExpToken& tree) {
        TFieldDefinition f = Field(number, name, tree.FDataType);
        if (tree.FDataType == ftString) f.Length = uint16_t(tree.FDataSize - 1);
        f.ExpressionField = 1;
        return f;
    }

    // Starting from a copy of the table's definition keeps its type and offset, so the view field
    // reads the same bytes under another number and name. The physical lookup also works while a
    // view is already mapped, which later tests rely on.
    TFieldDefinition Plain(const TDataCursor& cursor, uint16_t tableField, uint16_t number, const std::string& name) {
        TFieldDefinition f = cursor.GetPhysicalFieldDefinitionByNumber(tableField);
        f.FieldNum = number;
        f.FieldName.Set(name);
        f.OriginFieldNum = tableField;
        return f;
    }

    void Map(TDataCursor& cursor) {
        const char* texts[] = {"Code * 2", "LENGTH(Memo)", "UPPER(Payee)"};
        // All three texts are parsed before the mapping is set, since they name the table's fields
        // (Code, Memo, Payee) and not the view's.
        for (int i = 0; i < 3; ++i) trees[i].Tree = Parse(cursor, texts[i]);
        std::vector<TFieldDefinition> fields = {
            Plain(cursor, fPayee, vWho, "Who"), Calculated(vTwice, "Twice", *trees[0].Tree),
            Plain(cursor, fCode, vNum, "Num"), Calculated(vMemoLen, "MemoLen", *trees[1].Tree),
            Calculated(vShout, "Shout", *trees[2].Tree)};
        // The tree list runs parallel to the field list: a null entry marks a plain field, and a
        // calculated field's tree must stand at the same position as its definition.
        cursor.SetFieldMapping(uint16_t(fields.size()), fields,
                               {nullptr, trees[0].Tree, nullptr, trees[1].Tree, trees[2].Tree});
    }

    // Three records: a memo, an empty memo, and a NULL payee without memo.
    void Fill(TDataCursor& cursor) {
        TRecordBuilder a(cursor), b(cursor), c(cursor);
        a.Set(fCode, int32_t(1)).SetText(fPayee, "acme");
        b.Set(fCode, int32_t(2)).SetText(fPayee, "bolt");
        c.Set(fCode, int32_t(3));
        StoreNew(cursor, a, {{fMemo, "hello world"}});
        StoreNew(cursor, b, {});
        StoreNew(cursor, c, {});
    }

    // A record of the view as "Who|Twice|Num|MemoLen|Shout".
    static std::string Row(const TDataCursor& cursor, const uint8_t* record) {
        std::string row;
        for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            // The buffer is new for each field and one byte longer than the value, so a string is
            // zero-terminated and nothing remains from the previous field.
            std::vector<uint8_t> value(size_t(f.DataSize) + 1, 0);
            bool blank = true;
            cursor.GetField(pos, record, value.data(), blank);
            if (pos > 1) row += "|";
            if (blank) row += "NULL";
            else if (f.DataType == ftString) row += reinterpret_cast<const char*>(value.data());
            else {
                // Whatever is not a string is read as a 32-bit integer, so Row suits views and
                // copies whose other fields have that type. The copy through memcpy avoids an
                // unaligned read.
                int32_t n = 0;
                std::memcpy(&n, value.data(), 4);
                row += std::to_string(n);
            }
        }
        return row;
    }

    // The cursors are local to each test and the trees belong to the fixture, so the trees outlive
    // the cursor that evaluates them.
    TExpTreeHolder trees[3];
};

// LENGTH of a blank memo is 0; UPPER of a NULL payee is NULL, so the field is blank.
const Strings AllRows = {"acme|2|1|11|ACME", "bolt|4|2|0|BOLT", "NULL|6|3|0|NULL"};

TEST_F(TFieldMappingTest, TheViewShowsReorderedRenamedAndCalculatedFieldsAfterTheRecord) {
    auto cursor = MakeBlobTable("ledger");
    // Taken before Map, because afterwards RecordSize also counts the calculated fields.
    const int32_t physical = cursor->RecordSize();
    Fill(*cursor);
    Map(*cursor);
    ASSERT_EQ(cursor->FieldCount(), 5);
    EXPECT_TRUE(cursor->HasExpressionFields());
    // The lower-case name finds "Num": field names are matched without regard to case.
    EXPECT_EQ(cursor->GetFieldDefinitionByName("num").FieldNum, vNum);
    EXPECT_EQ(cursor->GetFieldDefinitionByNumber(vWho).Offset, cursor->GetPhysicalFieldDefinitionByNumber(fPayee).Offset);
    // Calculated fields follow one another after the table's bytes.
    const TFieldDefinition& twice = cursor->FieldDefinition(vTwice);
    const TFieldDefinition& memoLen = cursor->FieldDefinition(vMemoLen);
    const TFieldDefinition& shout = cursor->FieldDefinition(vShout);
    EXPECT_EQ(twice.Offset, physical);
    // Each field takes one byte besides its data. With a 4-byte Twice, MemoLen begins at physical
    // + 5.
    EXPECT_EQ(memoLen.Offset, physical + twice.DataSize + 1);
    EXPECT_EQ(shout.Offset, memoLen.Offset + memoLen.DataSize + 1);
    EXPECT_EQ(cursor->RecordSize(), shout.Offset + shout.DataSize + 1);
    EXPECT_EQ(cursor->GetPhysicalRecordSize(), physical);
    const TFieldDefinition* behind = cursor->GetPhysicalFieldDefinitionForFieldName("Who");
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(behind->FieldNum, fPayee);
    // A list that does not pass the structure checks changes nothing.
    std::vector<TFieldDefinition> twins = {Plain(*cursor, fPayee, 1, "Same"), Plain(*cursor, fCode, 2, "same")};
    EXPECT_EQ(ErrorOf([&] { cursor->SetFieldMapping(2, twins); }), QUARRY_INVALIDFIELDNAME);
    std::vector<TFieldDefinition> outside = {Plain(*cursor, fPayee, 1, "Who")};
    // This offset is the first byte past the table's record, where a plain field has nothing to
    // read.
    outside[0].Offset = uint16_t(physical);
    EXPECT_EQ(ErrorOf([&] { cursor->SetFieldMapping(1, outside); }), QUARRY_INVALIDFLDTYPE);
    EXPECT_EQ(cursor->FieldCount(), 5);
}

TEST_F(TFieldMappingTest, AListWhoseRecordPassesTheLargestRecordSizeIsRefusedBeforeAnythingChanges) {
    auto cursor = MakeBlobTable("ledger");
    Fill(*cursor);
    Map(*cursor);
    const int32_t physical = cursor->GetPhysicalRecordSize();
    const int32_t mapped = cursor->RecordSize();
    // The code, then calculated strings that take `room` bytes after the
    // record (a string of length L takes L + 2 bytes).
    auto list = [&](int32_t room) {
        std::vector<TFieldDefinition> fields = {Plain(*cursor, fCode, 1, "Num")};
        for (int32_t left = room; left > 0;) {
            // A string holds at most 512 characters and so takes at most 514 bytes; what is left
            // goes to the next one.
            int32_t length = std::min(512, left - 2);
            const int32_t rest = left - (length + 2);
            // The smallest string takes 3 bytes, so a rest of 1 or 2 could not be filled. This
            // string is shortened to leave exactly 3. With 516 left, 512 would leave 2, so the
            // length becomes 511, which takes 513, and a string of length 1 fills the last 3.
            if (rest == 1 || rest == 2) length -= 3 - rest;
            TFieldDefinition f = Field(uint16_t(fields.size() + 1), "C" + std::to_string(fields.size()), ftString,
                                       uint16_t(length));
            // No expression trees are passed with these lists; the test concerns the layout and
            // the record size alone.
            f.ExpressionField = 1;
            fields.push_back(f);
            left -= length + 2;
        }
        return fields;
    };
    // One plain field and 140 strings of 514 bytes each make 71960 bytes after the record. A total
    // kept in 16 bits would wrap to 6424 and look acceptable, so this case needs a wider sum.
    std::vector<TFieldDefinition> wide(141, EmptyFieldDefinition());
    wide[0] = Plain(*cursor, fCode, 1, "Num");
    for (uint16_t i = 1; i < 141; ++i) {
        wide[i] = Field(uint16_t(i + 1), "W" + std::to_string(i), ftString, 512);
        wide[i].ExpressionField = 1;
    }
    // An Error of 0 means the list is accepted. That case stands last because it replaces the view
    // that the refused cases expect to find unchanged.
    struct Case {
        const char* Name;
        std::vector<TFieldDefinition> Fields;
        uint16_t Error;
    } cases[] = {
        {"one byte over the largest record", list(int32_t(MaxRecordLength) - physical + 1), QUARRY_RECTOOBIG},
        {"140 strings of 512", wide, QUARRY_RECTOOBIG},
        {"the largest record", list(int32_t(MaxRecordLength) - physical), 0},
    };
    std::vector<uint8_t> r;
    for (Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto count = uint16_t(c.Fields.size());
        const uint16_t error = ErrorOf([&] { cursor->SetFieldMapping(count, c.Fields); });
        EXPECT_EQ(error, c.Error);
        if (error != 0) {
            // The view stays as it was.
            EXPECT_EQ(cursor->FieldCount(), 5);
            EXPECT_EQ(cursor->RecordSize(), mapped);
            Strings rows;
            r.assign(size_t(cursor->RecordSize()), 0);
            cursor->SetToBegin();
            while (cursor->GetNextRecord(r.data()) == 0) rows.push_back(Row(*cursor, r.data()));
            EXPECT_EQ(rows, AllRows);
            continue;
        }
        // Every calculated field lies after the table's bytes, one after
        // another, the last ending at the largest record.
        ASSERT_EQ(cursor->FieldCount(), count);
        EXPECT_EQ(cursor->RecordSize(), int32_t(MaxRecordLength));
        int32_t next = physical;
        for (uint16_t pos = 2; pos <= count; ++pos) {
            const TFieldDefinition& f = cursor->FieldDefinition(pos);
            EXPECT_EQ(f.Offset, next) << pos;
            next += f.DataSize + 1;
        }
        EXPECT_EQ(next, int32_t(MaxRecordLength));
        // The accepted mapping has a larger record than the view before it, so the buffer is sized
        // again before any read.
        r.assign(size_t(cursor->RecordSize()), 0);
        cursor->SetIndexName("ByCode");
        cursor->SetToBegin();
        ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
        int32_t code = 0;
        bool blank = true;
        cursor->GetField(1, r.data(), reinterpret_cast<uint8_t*>(&code), blank);
        EXPECT_EQ(code, 1);
    }
}

TEST_F(TFieldMappingTest, EveryNavigationPathComputesTheCalculatedFields) {
    auto cursor = MakeBlobTable("ledger");
    Fill(*cursor);
    Map(*cursor);
    // The size includes the calculated fields, which are written into the same buffer as the
    // table's bytes.
    const size_t size = size_t(cursor->RecordSize());
    struct Path {
        const char* Name;
        std::function<Strings(TDataCursor&)> Read;
    } paths[] = {
        {"forward",
         [&](TDataCursor& c) {
             Strings rows;
             std::vector<uint8_t> r(size, 0);
             c.SetToBegin();
             while (c.GetNextRecord(r.data()) == 0) rows.push_back(Row(c, r.data()));
             return rows;
         }},
        {"backward",
         [&](TDataCursor& c) {
             // Rows read from the end are inserted at the front, so the result has the same order
             // as the forward pass.
             Strings rows;
             std::vector<uint8_t> r(size, 0);
             c.SetToEnd();
             while (c.GetPriorRecord(r.data()) == 0) rows.insert(rows.begin(), Row(c, r.data()));
             return rows;
         }},
        {"physical order and MoveBy",
         [&](TDataCursor& c) {
             Strings rows;
             std::vector<uint8_t> r(size, 0);
             c.SetIndexPos(PhysicalIndexPos);
             c.SetToBegin();
             // SetToBegin stands before the first record, so one step is needed before
             // GetCurrentRecord has a record to return. The loop then reads first and steps after.
             c.MoveBy(1);
             for (int i = 0; i < 3; ++i, c.MoveBy(1))
                 if (c.GetCurrentRecord(r.data()) == 0) rows.push_back(Row(c, r.data()));
             // All paths share one cursor, so each path that changes the index sets it back for
             // the next.
             c.SetIndexPos(0);
             return rows;
         }},
        {"record blocks",
         [&](TDataCursor& c) {
             Strings rows;
             std::vector<uint8_t> records(size * 8, 0), bookmarks(size_t(c.BookmarkSize()) * 8, 0);
             // On the way in n is the room in the buffers, on the way out the number of records
             // read: 8 becomes 3 here.
             int32_t n = 8;
             c.ReadFirstRecordBlock(n, records.data(), bookmarks.data());
             for (int32_t i = 0; i < n; ++i) rows.push_back(Row(c, records.data() + size_t(i) * size));
             return rows;
         }},
        {"bookmarks",
         [&](TDataCursor& c) {
             Strings rows;
             std::vector<uint8_t> r(size, 0);
             std::vector<std::vector<uint8_t>> marks;
             c.SetToBegin();
             while (c.GetNextRecord(r.data()) == 0) {
                 marks.emplace_back(c.BookmarkSize(), 0);
                 c.GetBookmark(marks.back().data());
             }
             // The marks are visited only after the whole pass, so each row must come from
             // repositioning and a new read, not from the buffer the pass left behind.
             for (const auto& mark : marks) {
                 c.SetToBookmark(mark.data());
                 c.GetCurrentRecord(r.data());
                 rows.push_back(Row(c, r.data()));
             }
             return rows;
         }},
        {"find and locate",
         [&](TDataCursor& c) {
             Strings rows;
             c.SetIndexName("ByCode");
             for (int32_t code : {1, 2}) {
                 TRecordBuilder key(c);
                 // The key value goes in under the view's number. Num keeps Code's offset, so
                 // GetKeyValues finds it where the ByCode index expects Code.
                 key.Set(vNum, code);
                 std::vector<uint8_t> found(size, 0);
                 std::vector<uint8_t> keyBuffer(MaxKeyBufferSize, 0);
                 c.GetKeyValues(key.Data(), keyBuffer.data());
                 if (c.Find(true, keyBuffer.data(), 1, false, 0, found.data())) rows.push_back(Row(c, found.data()));
             }
             c.SetIndexPos(0);
             TRecordBuilder wanted(c);
             wanted.Set(vNum, int32_t(3));
             std::array<uint16_t, 128> fields{};
             // The field list names the table's field while the value was set through the view;
             // both lead to the same bytes. Find supplied codes 1 and 2, and Locate adds 3 to
             // complete AllRows.
             fields[0] = fCode;
             std::vector<uint8_t> found(size, 0);
             if (c.Locate(1, fields, wanted.Data(), false, 0, found.data())) rows.push_back(Row(c, found.data()));
             return rows;
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.Name);
        EXPECT_EQ(path.Read(*cursor), AllRows);
    }
}

TEST_F(TFieldMappingTest, WritesThroughTheViewReachTheTableAndKeepItsIndexesSound) {
    auto cursor = MakeBlobTable("ledger");
    Fill(*cursor);
    Map(*cursor);
    const size_t size = size_t(cursor->RecordSize());
    std::vector<uint8_t> r(size, 0);
    // Edit: the second record gets a new code and payee; a calculated field
    // takes no value of its own and follows its inputs.
    cursor->SetToBegin();
    cursor->GetNextRecord(r.data());
    cursor->GetNextRecord(r.data());
    cursor->GetCurrentRecord(r.data(), true);
    const int32_t code = 20, bogus = 999;
    cursor->PutField(vNum, r.data(), reinterpret_cast<const uint8_t*>(&code));
    cursor->PutField(vTwice, r.data(), reinterpret_cast<const uint8_t*>(&bogus));
    cursor->PutField(vWho, r.data(), reinterpret_cast<const uint8_t*>("zinc"));
    // The buffer is already up to date before anything is stored: code 20 gives 40, not the 999
    // put into Twice, and "zinc" gives "ZINC".
    EXPECT_EQ(Row(*cursor, r.data()), "zinc|40|20|0|ZINC");
    cursor->ModifyRecord(r.data(), {.UnlockIt = true, .RefreshFilter = true});
    // Reading the record again shows that the values were stored and do not merely remain in the
    // buffer.
    cursor->GetCurrentRecord(r.data());
    EXPECT_EQ(Row(*cursor, r.data()), "zinc|40|20|0|ZINC");
    // Append through the view, then delete the first record.
    std::vector<uint8_t> fresh(size, 0);
    cursor->InitRecord(fresh.data());
    const int32_t newCode = 7;
    cursor->PutField(vNum, fresh.data(), reinterpret_cast<const uint8_t*>(&newCode));
    cursor->PutField(vWho, fresh.data(), reinterpret_cast<const uint8_t*>("nova"));
    cursor->AppendRecord(fresh.data(), {.RefreshFilter = true, .SetRecordHash = true});
    cursor->SetToBegin();
    cursor->GetNextRecord(r.data());
    cursor->DeleteRecord(r.data(), true);
    // By code the rows come as 3, 7, 20. The edited record has moved from second place to last, so
    // its index key followed the change made through the view.
    cursor->SetIndexName("ByCode");
    Strings rows;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) rows.push_back(Row(*cursor, r.data()));
    EXPECT_EQ(rows, (Strings{"NULL|6|3|0|NULL", "nova|14|7|0|NOVA", "zinc|40|20|0|ZINC"}));
    cursor->CloseCursor();

    // The table as a plain cursor sees it: its own fields, sound indexes.
    auto plain = NewCursor("ledger");
    plain->OpenCursor();
    EXPECT_EQ(plain->FieldCount(), 5);
    EXPECT_EQ(plain->RecordSize(), plain->GetPhysicalRecordSize());
    for (uint8_t pos : {uint8_t(0), uint8_t(1), FullTextIndexPos}) {
        plain->SetIndexPos(pos);
        const TIndexTreeStats stats = plain->VerifyIndexTree();
        // Three records, one appended and one deleted, leave three keys. The full-text index is
        // verified as well, but one key per record is not expected of it.
        if (pos != FullTextIndexPos) { EXPECT_EQ(stats.Keys, 3) << int(pos); }
    }
    plain->SetIndexName("ByCode");
    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
    TRecordBuilder wanted(*plain);
    wanted.Set(fCode, int32_t(20));
    plain->GetKeyValues(wanted.Data(), key.data());
    std::vector<uint8_t> found(size_t(plain->RecordSize()), 0);
    ASSERT_TRUE(plain->Find(true, key.data(), 1, false, 0, found.data()));
    char payee[41] = {};
    bool blank = true;
    plain->GetField(fPayee, found.data(), reinterpret_cast<uint8_t*>(payee), blank);
    EXPECT_STREQ(payee, "zinc");
    plain->CloseCursor();
    TDataCursor::TRepairOptions verify;
    verify.VerifyOnly = true;
    EXPECT_TRUE(plain->RepairTable(verify));
}

TEST_F(TFieldMappingTest, TheDefaultMappingKeepsTheTableFieldsWithTheirOrigins) {
    auto cursor = MakeBlobTable("ledger");
    Fill(*cursor);
    cursor->SetDefaultFieldMapping();
    // The second call checks that repeating the default mapping adds no fields and leaves the
    // origins as they were.
    cursor->SetDefaultFieldMapping();
    EXPECT_EQ(cursor->FieldCount(), 5);
    EXPECT_FALSE(cursor->HasExpressionFields());
    EXPECT_EQ(cursor->RecordSize(), cursor->GetPhysicalRecordSize());
    EXPECT_EQ(cursor->FieldDefinition(fPayee).FieldOrigin.Get(), "ledger.Payee");
    EXPECT_EQ(cursor->FieldDefinition(fPayee).OriginFieldNum, fPayee);
}

TEST_F(TFieldMappingTest, ACopyOfTheViewHoldsItsCalculatedValuesAsPlainFields) {
    auto cursor = MakeBlobTable("ledger");
    Fill(*cursor);
    Map(*cursor);
    // The records were stored in code order, so index 0 and physical order must both give AllRows.
    // Each order copies to a table of its own name.
    for (uint8_t order : {uint8_t(0), PhysicalIndexPos}) {
        SCOPED_TRACE(int(order));
        cursor->SetIndexPos(order);
        const std::string name = "copied" + std::to_string(order);
        cursor->CopyTable("", name, false, false, true);
        auto copy = NewCursor(name);
        copy->OpenCursor();
        ASSERT_EQ(copy->FieldCount(), 5);
        EXPECT_FALSE(copy->HasExpressionFields());
        Strings rows;
        // The buffer is sized by the copy, whose record holds the former calculated values as
        // stored fields.
        std::vector<uint8_t> r(size_t(copy->RecordSize()), 0);
        copy->SetToBegin();
        while (copy->GetNextRecord(r.data()) == 0) rows.push_back(Row(*copy, r.data()));
        EXPECT_EQ(rows, AllRows);
    }
}

}  // namespace

}  // namespace quarry::cursortest
