// Whole-index builds write their trees bottom-up from sorted keys. Such a tree
// must hold the same keys in the same order as one grown key by key, pass the
// tree check and the table verification, and keep working under the ordinary
// inserts and deletes afterwards (splits, node merges, root changes).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/cursor/trees/IndexKeySort.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

// ---- the sorter ----

TEST(IndexKeySortTest, GivesKeysInOrderWithTiesByRecordNumberInMemoryAndThroughSpilledRuns) {
    constexpr uint16_t keySize = 6;
    std::mt19937 random(7);
    // At most 15 distinct keys come out, five leading bytes by three second bytes, so 5000 entries
    // average over 300 per key and the tie order is really tested. The second byte may be zero, so
    // a key must be handled by length and never as a C string.
    std::vector<std::pair<std::string, int32_t>> entries;
    for (int32_t n = 1; n <= 5000; ++n) {
        std::string key(keySize, '\0');
        // Few distinct leading bytes: many equal keys, sorted by record number.
        key[0] = char('a' + random() % 5);
        key[1] = char(random() % 3);
        entries.emplace_back(key, int32_t(random() % 100000));
    }
    auto expected = entries;
    // Pairs compare by string first and then by number, and std::string compares its characters as
    // unsigned bytes, which is the same order memcmp gives the sorter.
    std::sort(expected.begin(), expected.end());
    struct TCase {
        // The entries carry 5000 * (6 + 4) = 50,000 bytes of keys and numbers, which lies between
        // 4096 and 1 << 20. So the first budget is expected to hold them all, and the other two to
        // force runs out.
        size_t Budget;
        bool Spills;
    };
    // A comparison function, and the byte order an empty one stands for.
    for (const bool byteOrder : {false, true})
    for (const TCase c : {TCase{size_t(1) << 20, false}, TCase{200, true}, TCase{4096, true}}) {
        SCOPED_TRACE(byteOrder ? "byte order" : "function");
        TIndexKeySort::TCompare compare;
        if (!byteOrder) compare = [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, keySize); };
        // The third argument throws, so a sorter that calls it ends the test with an exception
        // instead of carrying on with a partial order.
        TIndexKeySort sort(keySize, compare, [] { throw std::runtime_error("spill failed"); }, c.Budget);
        for (const auto& [key, number] : entries) sort.Add(reinterpret_cast<const uint8_t*>(key.data()), number);
        sort.Finish();
        EXPECT_EQ(sort.SpilledRuns() > 0, c.Spills) << c.Budget;
        EXPECT_EQ(sort.Count(), int64_t(entries.size()));
        std::vector<std::pair<std::string, int32_t>> got;
        // Next hands out a pointer to the key, and the loop copies the bytes before calling again,
        // so nothing here depends on how long that pointer stays good.
        const uint8_t* key = nullptr;
        int32_t number = 0;
        while (sort.Next(key, number)) got.emplace_back(std::string(reinterpret_cast<const char*>(key), keySize), number);
        EXPECT_EQ(got, expected) << c.Budget;
    }
    // Nothing is added and Finish is not called, and the very first Next must still answer false.
    TIndexKeySort empty(
        keySize, [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, keySize); }, [] {}, 100);
    const uint8_t* key = nullptr;
    int32_t number = 0;
    EXPECT_FALSE(empty.Next(key, number));
}

// ---- trees built whole against trees grown key by key ----

struct TBuildCase {
    const char* Name;
    int32_t PageSize;
    uint8_t Compression;
    bool Descending;
    bool CaseInsensitive;
    bool Compound;      // name and group, else the name alone
    int32_t Records;
    // NameOf takes its modulus from this, so it may not be zero once records are appended.
    int32_t Distinct;   // distinct names
    uint16_t NameLength;
};

std::ostream& operator<<(std::ostream& out, const TBuildCase& c) { return out << c.Name; }

class TIndexBulkBuildTest : public TCursorTest, public ::testing::WithParamInterface<TBuildCase> {
protected:
    // Mixed case, so that a case-insensitive index orders differently.
    static std::string NameOf(int32_t n, const TBuildCase& c) {
        // 7919 is prime and larger than any Distinct used here, so that many consecutive n give
        // that many different names, in scattered order. With Distinct 3000, n = 1 gives v = 1919
        // and "Name-24947", and n = 2 gives v = 838 and "name-10894". The wide product keeps a
        // large n from overflowing.
        const int32_t v = int32_t((int64_t(n) * 7919) % c.Distinct);
        std::string name = (v % 2 ? "Name-" : "name-") + std::to_string(v * 13 % 1000003);
        // Short names are padded with x to half the field length, and none exceeds the field.
        // "Name-24947" stays as it is in a field of 20, but gets twenty x in a field of 60, so
        // long fields give keys with equal tails.
        name.resize(std::min<size_t>(c.NameLength, std::max<size_t>(name.size(), c.NameLength / 2)), 'x');
        return name;
    }
    TIndexDefinition Definition(const TBuildCase& c) const {
        std::vector<uint16_t> fields{2};
        if (c.Compound) fields.push_back(3);
        return Index("Built", fields, false, c.Descending, c.CaseInsensitive, c.Compression);
    }
    void Append(TDataCursor& cursor, int32_t n, const TBuildCase& c) {
        TRecordBuilder r(cursor);
        // The group varies among records that share a name: with 300 names, records 1 and 301 have
        // the same name but groups 1 and 0.
        r.Set(1, n).SetText(2, NameOf(n, c)).Set(3, n % 7);
        cursor.AppendRecord(r.Data(), {.SetRecordHash = true});
    }
    // Takes n as a physical record number, which matches the n given to Append only while records
    // sit in the order they were appended. The test keeps to this by deleting only records of the
    // first batch, and by doing so before it appends the second.
    void DeleteSlot(TDataCursor& cursor, int32_t n) {
        const uint8_t saved = cursor.IndexPos();
        // The bookmark passed below is just the four bytes of the record number, so the cursor
        // must be in physical order before it is used.
        cursor.SetIndexPos(PhysicalIndexPos);
        ASSERT_TRUE(cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&n)));
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()), 0);
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
        cursor.DeleteRecord(buffer.data(), false);
        cursor.SetIndexPos(saved);
    }
    // The record numbers in the order of index pos.
    static std::vector<int32_t> Walk(TDataCursor& cursor, uint8_t pos) {
        // The cursor stays on this index afterwards. Any nonzero result ends the loop, so a read
        // that fails midway shows up as a shorter list.
        cursor.SetIndexPos(pos);
        cursor.SetToBegin();
        std::vector<uint8_t> buffer(size_t(cursor.RecordSize()), 0);
        std::vector<int32_t> numbers;
        while (cursor.GetNextRecord(buffer.data()) == 0) numbers.push_back(TDataCursor::GetRecordNo(buffer.data()));
        return numbers;
    }
    std::unique_ptr<TDataCursor> Make(const std::string& name, const TBuildCase& c, bool withIndex) {
        std::vector<TIndexDefinition> secondary;
        if (withIndex) secondary.push_back(Definition(c));
        return MakeTable(name,
                         {Field(1, "Key", ftInteger), Field(2, "Name", ftString, c.NameLength),
                          Field(3, "Group", ftInteger)},
                         secondary, c.PageSize);
    }
};

TEST_P(TIndexBulkBuildTest, HoldsWhatAKeyByKeyTreeHoldsAndStaysWorkable) {
    const TBuildCase& c = GetParam();
    auto grown = Make("Grown", c, true);
    // This table starts without the index, so its records are all in place, holes included, when
    // the index is built in one go.
    auto built = Make("Built", c, false);
    for (auto* cursor : {grown.get(), built.get()}) {
        for (int32_t n = 1; n <= c.Records; ++n) Append(*cursor, n, c);
        // Deletes 5, 12, 19 and so on before the build, so the builder has to pass over deleted
        // slots. Both tables go through the same steps in the same order, which is what makes
        // their record numbers comparable.
        for (int32_t n = 5; n <= c.Records; n += 7) DeleteSlot(*cursor, n);
    }
    built->AddSecondaryIndex(Definition(c), false, false, false);
    const int32_t count = built->TotalRecordCount();
    EXPECT_EQ(Walk(*built, 1), Walk(*grown, 1));
    built->SetIndexPos(1);
    EXPECT_EQ(built->VerifyIndexTree().Keys, count);

    // The same changes to both: deletes that empty leaves and merge nodes,
    // appends that split pages, then the trees compared again.
    std::mt19937 random(11);
    std::vector<int32_t> live;
    for (int32_t n = 1; n <= c.Records; ++n)
        if (n < 5 || (n - 5) % 7 != 0) live.push_back(n);
    std::shuffle(live.begin(), live.end(), random);
    // One shuffled list serves both tables. For 3000 records, 428 are already gone and 2572 live;
    // 1714 of those are deleted here and 1000 appended, which leaves 1858 keys. With no records,
    // every step does nothing.
    live.resize(live.size() * 2 / 3);
    for (auto* cursor : {grown.get(), built.get()}) {
        for (const int32_t n : live) DeleteSlot(*cursor, n);
        for (int32_t n = c.Records + 1; n <= c.Records + c.Records / 3; ++n) Append(*cursor, n, c);
    }
    EXPECT_EQ(Walk(*built, 1), Walk(*grown, 1));
    built->SetIndexPos(1);
    EXPECT_EQ(built->VerifyIndexTree().Keys, built->TotalRecordCount());
    built->CloseCursor();
    TDataCursor::TRepairOptions verify;
    verify.VerifyOnly = true;
    EXPECT_TRUE(NewCursor("Built")->RepairTable(verify));
}

// ManyDuplicates puts 750 records on each of four names, so runs of equal keys cross page borders
// and only the record number orders them. OneLeaf starts its build from ten live records, since 5
// and 12 are deleted first.
const TBuildCase kBuildCases[] = {
    {"Empty", 4096, icNone, false, false, false, 0, 1, 20},
    {"OneLeaf", 4096, icNone, false, false, false, 12, 12, 20},
    {"Plain", 4096, icNone, false, false, false, 3000, 3000, 20},
    {"SmallPages", 1024, icNone, false, false, false, 3000, 3000, 20},
    {"LargePages", 16384, icNone, false, false, false, 2500, 2500, 20},
    {"Descending", 2048, icNone, true, false, false, 2000, 2000, 20},
    {"CaseInsensitive", 2048, icNone, false, true, false, 2000, 2000, 20},
    {"CompoundDescending", 2048, icNone, true, false, true, 2000, 2000, 20},
    {"ManyDuplicates", 1024, icNone, false, false, false, 3000, 4, 20},
    {"LeadingCompression", 1024, icDuplicateByte, false, false, false, 3000, 40, 30},
    {"TrailingCompression", 1024, icTrailingByte, false, false, false, 3000, 3000, 60},
    {"FullCompression", 1024, icFull, false, true, true, 3000, 300, 60},
    {"KeysNearTheLimit", 1024, icNone, false, false, false, 600, 600, 320},
    {"LongCompressedKeys", 1024, icFull, false, false, false, 600, 50, 320},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TIndexBulkBuildTest, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A unique index over duplicates keeps the first record of each key (the
// lowest record number), as a key-by-key build does.
TEST_F(TCursorTest, UniqueIndexBuiltOverDuplicatesKeepsTheFirstRecordOfEachKey) {
    auto cursor = MakeTable("Dups", {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 20)}, {}, 1024);
    std::map<std::string, int32_t> first;
    for (int32_t n = 1; n <= 1500; ++n) {
        const std::string name = "n" + std::to_string((n * 31) % 400);
        // emplace leaves an existing entry alone, so the lowest n stays. As 31 and 400 share no
        // factor, the first 400 records cover all names, and 401 repeats the "n31" of record 1.
        first.emplace(name, n);
        TRecordBuilder r(*cursor);
        r.Set(1, n).SetText(2, name);
        cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
    }
    // With the first flag set, records that repeat a key leave the table as well as the index:
    // 1500 records become 400.
    cursor->AddSecondaryIndex(Index("Unique", {2}, true), true, false, false);
    EXPECT_EQ(cursor->TotalRecordCount(), int32_t(first.size()));
    cursor->SetIndexName("Unique");
    EXPECT_EQ(cursor->VerifyIndexTree().Keys, int32_t(first.size()));
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
    auto it = first.begin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        // Stops before the end iterator is read if the index holds too many keys; the check after
        // the loop catches too few.
        ASSERT_NE(it, first.end());
        EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), it->second) << it->first;
        ++it;
    }
    EXPECT_EQ(it, first.end());
}

}  // namespace
}  // namespace quarry::cursortest

namespace quarry::cursortest {
namespace {

// A restructure writes its rebuilt indexes without duplicate checks bottom-up
// (the unique ones still grow key by key): after an index rebuild and after a
// full rebuild every index holds one key per record in the order of its
// field, and the table verifies clean.
TEST_F(TCursorTest, RestructuredIndexesHoldEveryRecordInOrder) {
    {
        auto cursor = MakeTable("Alter", {Field(1, "Key", ftInteger), Field(2, "Name", ftString, 20)},
                                {Index("ByName", {2})}, 1024, Index("", {1}, true));
        for (int32_t n = 1; n <= 2500; ++n) {
            TRecordBuilder r(*cursor);
            // 3001 is prime and above 2500, so every record gets its own name.
            r.Set(1, n).SetText(2, "n" + std::to_string((n * 7919) % 3001));
            cursor->AppendRecord(r.Data(), {.SetRecordHash = true});
        }
        cursor->CloseCursor();
    }
    // Starts from the table's present layout and changes only the length of the name and index
    // slots 1 and 2. The second index can be unique because it begins with the record's own
    // number.
    auto structure = [&](uint16_t nameLength, std::vector<TFieldDefinition>& fields,
                         std::array<TIndexDefinition, 32>& indexes) {
        auto cursor = NewCursor("Alter");
        cursor->OpenCursor();
        fields.clear();
        for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos)
            fields.push_back(StoredFieldImage(*cursor->DataTable()->GetFieldDefinitionByPos(pos)));
        fields[1].Length = nameLength;
        for (uint8_t pos = 0; pos < 32; ++pos) indexes[pos] = *cursor->DataTable()->GetIndexDefinition(pos);
        indexes[1] = Index("ByNameDown", {2}, false, true);
        indexes[2] = Index("ByKeyToo", {1, 2}, true);
    };
    auto check = [&] {
        auto cursor = NewCursor("Alter");
        cursor->OpenCursor();
        // The count leaves out the primary index at position 0, hence the loop below runs to 2
        // inclusive.
        ASSERT_EQ(cursor->IndexCount(), 2);
        for (uint8_t pos = 0; pos <= 2; ++pos) {
            cursor->SetIndexPos(pos);
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, 2500) << int(pos);
        }
        cursor->SetIndexName("ByNameDown");
        cursor->SetToBegin();
        std::vector<uint8_t> buffer(size_t(cursor->RecordSize()), 0);
        std::string before;
        int32_t seen = 0;
        while (cursor->GetNextRecord(buffer.data()) == 0) {
            // The text begins one byte past the field's offset and is read up to its first zero
            // byte.
            const std::string name(reinterpret_cast<const char*>(buffer.data() + cursor->FieldDefinition(2).Offset + 1));
            if (seen++ > 0) { EXPECT_GE(before, name); }
            before = name;
        }
        EXPECT_EQ(seen, 2500);
        cursor->CloseCursor();
        TDataCursor::TRepairOptions verify;
        verify.VerifyOnly = true;
        EXPECT_TRUE(NewCursor("Alter")->RepairTable(verify));
    };
    std::vector<TFieldDefinition> fields;
    std::array<TIndexDefinition, 32> indexes{};
    TDataCursor::TAlterTableParams params;
    params.NewIndexPageSize = 1024;
    // The name keeps its length of 20, so only index definitions differ and an index rebuild is
    // enough. The later call with 30 changes the record layout and must rewrite the records too.
    structure(20, fields, indexes);
    EXPECT_EQ(NewCursor("Alter")->AlterTable(params, fields, 2, indexes), TDataCursor::TAlterKind::IndexRebuild);
    check();
    structure(30, fields, indexes);
    indexes[1] = Index("ByNameDown", {2}, false, true);
    EXPECT_EQ(NewCursor("Alter")->AlterTable(params, fields, 2, indexes), TDataCursor::TAlterKind::FullRebuild);
    check();
}

}  // namespace
}  // namespace quarry::cursortest
