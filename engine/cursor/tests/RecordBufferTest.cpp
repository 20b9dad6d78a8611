// Record images: how field writes store values, column defaults, the validity
// checks (required, minimum, maximum) with their errors, record IDs,
// auto-increment values, the record hash and the definition lookups.
#include <optional>

#include "engine/core/tables/DataFile.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "platform/rtl/DateTime.h"

namespace quarry::cursortest {
namespace {

// Returns a text field's content as a string and hands GetField's blank flag back through the
// reference. The array starts zeroed, so a field shorter than 128 characters comes out terminated,
// whatever GetField leaves behind it.
std::string TextOf(const TDataCursor& cursor, uint16_t field, const uint8_t* buffer, bool& blank) {
    char text[128] = {};
    cursor.GetField(field, buffer, reinterpret_cast<uint8_t*>(text), blank);
    return text;
}

// One record image is reused for every write, so each read back shows that a new value fully
// replaces the previous, possibly longer one. No record is appended here: PutField and GetField
// work on the caller's buffer alone.
TEST_F(TCursorTest, FieldWritesTrimCaseAndClamp) {
    auto fixed = Field(2, "Code", ftString, 10, fstFixedChar);
    auto upper = Field(3, "Upper", ftString, 10);
    upper.CharCase = fcUpperCase;
    auto cursor = MakeTable("Fields", {Field(1, "Name", ftString, 10), fixed, upper, Field(4, "Flag", ftBoolean)});
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    cursor->InitRecord(r.data());
    bool blank = true;
    // A plain string loses its trailing spaces but keeps the leading ones, so six characters
    // become four. The fixed-char field below takes the same text and keeps all six.
    cursor->PutField(1, r.data(), reinterpret_cast<const uint8_t*>("  ab  "));
    EXPECT_EQ(TextOf(*cursor, 1, r.data(), blank), "  ab");
    EXPECT_FALSE(blank);
    cursor->PutField(2, r.data(), reinterpret_cast<const uint8_t*>("  ab  "));
    EXPECT_EQ(TextOf(*cursor, 2, r.data(), blank), "  ab  ");
    cursor->PutField(3, r.data(), reinterpret_cast<const uint8_t*>("mixed Case"));
    EXPECT_EQ(TextOf(*cursor, 3, r.data(), blank), "MIXED CASE");
    // Longer than the field: cut to its length.
    cursor->PutField(1, r.data(), reinterpret_cast<const uint8_t*>("abcdefghijklmnop"));
    EXPECT_EQ(TextOf(*cursor, 1, r.data(), blank), "abcdefghij");
    // Trailing spaces are cut before the blank test, so a text of three spaces ends up as NULL
    // just as an empty one does.
    for (const char* empty : {"", "   "}) {
        cursor->PutField(1, r.data(), reinterpret_cast<const uint8_t*>(empty));
        TextOf(*cursor, 1, r.data(), blank);
        EXPECT_TRUE(blank) << "'" << empty << "'";
    }
    // Booleans pass through the buffers as two-byte values. Any difference from a plain copy shows
    // here: 2 goes in and 1 comes back, the stored form of TRUE.
    const uint16_t two = 2;
    cursor->PutField(4, r.data(), reinterpret_cast<const uint8_t*>(&two));
    uint16_t stored = 0;
    cursor->GetField(4, r.data(), reinterpret_cast<uint8_t*>(&stored), blank);
    EXPECT_EQ(stored, 1);
    // A null data pointer clears the field. The variable still holds 1 from the read before, so
    // the 0 found afterwards proves that GetField writes zeros for a blank field and does not just
    // leave the target alone.
    cursor->PutField(4, r.data(), nullptr);
    cursor->GetField(4, r.data(), reinterpret_cast<uint8_t*>(&stored), blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(stored, 0);
    // The pseudo-fields read the header and are never blank nor written.
    const int32_t id = 77;
    // The record ID is four bytes at offset 5 of the image. The test sets it directly because
    // PutField leaves this pseudo-field alone, as the write of 5 further down shows: it raises no
    // error and the ID stays 77.
    std::memcpy(r.data() + 5, &id, 4);
    int32_t got = 0;
    cursor->GetField(RecordIDFieldNum, r.data(), reinterpret_cast<uint8_t*>(&got), blank);
    EXPECT_EQ(got, 77);
    EXPECT_FALSE(blank);
    const int32_t other = 5;
    cursor->PutField(RecordIDFieldNum, r.data(), reinterpret_cast<const uint8_t*>(&other));
    EXPECT_EQ(TDataCursor::GetRecordID(r.data()), 77);
    // Unknown fields.
    EXPECT_EQ(ErrorOf([&] { cursor->PutField(9, r.data(), nullptr); }), QUARRY_OUTOFRANGE);
    EXPECT_EQ(ErrorOf([&] { cursor->GetFieldDefinitionByName("nowhere"); }), QUARRY_OUTOFRANGE);
    // Name lookups ignore case: "UPPER" finds the field "Upper" and "flag" finds "Flag".
    EXPECT_TRUE(cursor->FieldExists("UPPER"));
    EXPECT_EQ(cursor->GetFieldDefinitionByName("flag").FieldNum, 4);
    // A cursor field computed from no table field has no physical field.
    TFieldDefinition computed = cursor->GetFieldDefinitionByPos(3);
    // The definition was taken as a copy, so the change counts only once it is written back by
    // position. Position 3 is "Upper"; the other fields keep their link to the table, which the
    // lookup of "Name" confirms.
    computed.OriginFieldNum = 0;
    cursor->UpdateFieldDefinitionByPos(3, computed);
    EXPECT_EQ(cursor->GetPhysicalFieldDefinitionForFieldName("Upper"), nullptr);
    EXPECT_NE(cursor->GetPhysicalFieldDefinitionForFieldName("Name"), nullptr);
}

// Defaults are set as text, and InitRecord converts each to the type of its field: "42" to an
// integer, "true" to 1, "2.5" to a double. The CURRENT_ words are evaluated when the record is
// initialised, and the lower-case "current_date" works too.
TEST_F(TCursorTest, DefaultsFillANewRecord) {
    auto date = Field(1, "Day", ftDate);
    date.Default.Set("current_date");
    auto count = Field(2, "Count", ftInteger);
    count.Default.Set("42");
    auto name = Field(3, "Name", ftString, 20);
    name.Default.Set("unknown");
    auto flag = Field(4, "Flag", ftBoolean);
    flag.Default.Set("true");
    auto rate = Field(5, "Rate", ftFloat);
    rate.Default.Set("2.5");
    auto clock = Field(6, "At", ftTimestamp);
    clock.Default.Set("CURRENT_TIME");
    auto guid = Field(7, "Guid", ftString, 38);
    guid.Default.Set("CURRENT_GUID");
    auto cursor = MakeTable("Defaults", {date, count, name, flag, rate, clock, guid, Field(8, "Plain", ftInteger)});
    // The buffer starts as garbage instead of zeros, so the checks at the end (first byte 0,
    // record ID 0, "Plain" blank) can hold only if InitRecord clears the image itself.
    std::vector<uint8_t> r(size_t(cursor->RecordSize()), 0xAB);
    // Taken before InitRecord. If midnight passes between the two calls the default is one day
    // later, which is why the check below accepts today + 1 as well.
    const int32_t today = rtl::DateTimeToTimeStamp(rtl::Date()).Date;
    cursor->InitRecord(r.data());
    bool blank = true;
    int32_t day = 0, n = 0;
    cursor->GetField(1, r.data(), reinterpret_cast<uint8_t*>(&day), blank);
    EXPECT_TRUE(day == today || day == today + 1);
    cursor->GetField(2, r.data(), reinterpret_cast<uint8_t*>(&n), blank);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(TextOf(*cursor, 3, r.data(), blank), "unknown");
    uint16_t b = 0;
    cursor->GetField(4, r.data(), reinterpret_cast<uint8_t*>(&b), blank);
    EXPECT_EQ(b, 1);
    double v = 0;
    cursor->GetField(5, r.data(), reinterpret_cast<uint8_t*>(&v), blank);
    EXPECT_EQ(v, 2.5);
    cursor->GetField(6, r.data(), reinterpret_cast<uint8_t*>(&v), blank);
    // A timestamp is a double that counts milliseconds. Integer division by the milliseconds of a
    // day drops the time of day and leaves the day number, which must be the base date because
    // CURRENT_TIME carries no date.
    EXPECT_EQ(int64_t(v) / rtl::MSecsPerDay, rtl::DateDelta) << "the time of day on day zero";
    const std::string g = TextOf(*cursor, 7, r.data(), blank);
    // 32 hexadecimal digits, four hyphens and two braces make 38 characters, exactly the length of
    // the field.
    EXPECT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    // With no target buffer GetField only reports whether the field is blank.
    cursor->GetField(8, r.data(), nullptr, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(TDataCursor::GetRecordID(r.data()), 0);
}

// One row of the limits table. The limits are texts, as in a field definition. When Null is set,
// Value and Text are ignored and the field stays as InitRecord left it. An Error of 0 means that
// the record must be accepted.
struct TLimitCase {
    const char* Name;
    uint8_t Type;
    const char* Minimum;
    const char* Maximum;
    bool Required;
    bool Null;
    int64_t Value;  // integers and Booleans; strings use Text
    const char* Text;
    uint16_t Error;
};

// Both limits are inclusive: with 10 and 20, the values 10 and 20 pass while 9 and 21 fail. Dates
// are day numbers in which 1 January of year 1 is day 1, so 737425 is 2020-01-01 and 737424 is the
// day before.
const TLimitCase LimitCases[] = {
    {"required and NULL", ftInteger, "", "", true, true, 0, nullptr, QUARRY_REQDERR},
    {"required with a value", ftInteger, "", "", true, false, 3, nullptr, 0},
    {"NULL integer skips the minimum", ftInteger, "10", "", false, true, 0, nullptr, 0},
    {"integer below the minimum", ftInteger, "10", "20", false, false, 9, nullptr, QUARRY_MINVALERR},
    {"integer at the minimum", ftInteger, "10", "20", false, false, 10, nullptr, 0},
    {"integer at the maximum", ftInteger, "10", "20", false, false, 20, nullptr, 0},
    {"integer above the maximum", ftInteger, "10", "20", false, false, 21, nullptr, QUARRY_MAXVALERR},
    {"negative minimum", ftSmallInt, "-5", "", false, false, -6, nullptr, QUARRY_MINVALERR},
    {"NULL string is the empty string", ftString, "b", "", false, true, 0, nullptr, QUARRY_MINVALERR},
    {"string above the maximum", ftString, "", "m", false, false, 0, "zebra", QUARRY_MAXVALERR},
    {"string inside", ftString, "b", "m", false, false, 0, "dog", 0},
    // FALSE sorts below TRUE: only a minimum of TRUE or a maximum of FALSE
    // can refuse a value.
    {"Boolean minimum TRUE refuses FALSE", ftBoolean, "TRUE", "", false, false, 0, nullptr, QUARRY_MINVALERR},
    {"Boolean minimum TRUE takes TRUE", ftBoolean, "TRUE", "", false, false, 1, nullptr, 0},
    {"Boolean minimum FALSE takes TRUE", ftBoolean, "FALSE", "", false, false, 1, nullptr, 0},
    {"Boolean minimum FALSE takes FALSE", ftBoolean, "FALSE", "", false, false, 0, nullptr, 0},
    {"Boolean maximum FALSE refuses TRUE", ftBoolean, "", "FALSE", false, false, 1, nullptr, QUARRY_MAXVALERR},
    {"Boolean maximum TRUE takes FALSE", ftBoolean, "", "TRUE", false, false, 0, nullptr, 0},
    {"Boolean maximum TRUE takes TRUE", ftBoolean, "", "TRUE", false, false, 1, nullptr, 0},
    {"large integer above", ftLargeInt, "", "5000000000", false, false, 5000000001, nullptr, QUARRY_MAXVALERR},
    {"date before the minimum", ftDate, "2020-01-01", "", false, false, 737424, nullptr, QUARRY_MINVALERR},
    {"date on the minimum", ftDate, "2020-01-01", "", false, false, 737425, nullptr, 0},
};

// Each row of the table runs as a test of its own with a fresh fixture, so a refused append cannot
// affect the count seen by the next case.
class TLimits : public TCursorTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(TLimits, RaiseTheirErrorAndStoreNothing) {
    const TLimitCase& c = GetParam();
    auto f = Field(1, "Value", c.Type, c.Type == ftString ? 20 : 0);
    f.Minimum.Set(c.Minimum);
    f.Maximum.Set(c.Maximum);
    f.Required = c.Required;
    auto cursor = MakeTable("Limits", {f});
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    cursor->InitRecord(r.data());
    if (!c.Null) {
        if (c.Type == ftString) {
            cursor->PutField(1, r.data(), reinterpret_cast<const uint8_t*>(c.Text));
        } else {
            uint8_t value[8];
            // All eight bytes are copied whatever the type, and PutField takes as many as the
            // field needs. This relies on little-endian order: -6 begins with the bytes FA FF,
            // which read as a small integer are again -6.
            std::memcpy(value, &c.Value, 8);
            cursor->PutField(1, r.data(), value);
        }
    }
    // The check is called directly first and then reached through AppendRecord, which must raise
    // the same error before it stores anything. A refused record therefore leaves the count at 0.
    EXPECT_EQ(ErrorOf([&] { cursor->CheckRecordValidity(r.data()); }), c.Error);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true}); }),
              c.Error);
    EXPECT_EQ(cursor->TotalRecordCount(), c.Error == 0 ? 1 : 0);
    if (c.Error != 0) {
        EXPECT_EQ(instance.Engine().LastErrorFieldName(), "Value");
    }
}

// Google Test refuses spaces and punctuation in test names, so they become underscores: "integer
// at the minimum" turns into integer_at_the_minimum. Names must still differ after this
// replacement, because duplicates are refused too.
INSTANTIATE_TEST_SUITE_P(Cases, TLimits, ::testing::ValuesIn(LimitCases), [](const auto& info) {
    std::string name = info.param.Name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST_F(TCursorTest, AutoIncrementAndRecordIDs) {
    auto cursor = NewCursor("Counter");
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    TCreateTableParams params;
    params.LeaveOpen = true;
    // The largest 32-bit integer, so the very first append already has no higher number to take.
    params.NewLastAutoIncID = 2147483647;
    cursor->CreateTable(params, {Field(1, "N", ftInteger, 0, fstAutoInc), Field(2, "V", ftInteger)}, 0, indexes);
    std::vector<uint8_t> r(size_t(cursor->RecordSize()));
    // Without a number the field stays blank and AppendRecord assigns one. The result is read from
    // the cursor's current record and not from the caller's image, so it is the value the table
    // really holds.
    auto append = [&](std::optional<int32_t> n) {
        cursor->InitRecord(r.data());
        if (n) cursor->PutField(1, r.data(), reinterpret_cast<const uint8_t*>(&*n));
        cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
        int32_t got = 0;
        bool blank = false;
        cursor->GetField(1, cursor->GetCurrentRecordBuffer(), reinterpret_cast<uint8_t*>(&got), blank);
        return got;
    };
    // After the largest value the numbering starts again at 1, and the counter
    // takes the record's value.
    EXPECT_EQ(append(std::nullopt), 1);
    EXPECT_EQ(cursor->LastAutoIncID(), 1);
    EXPECT_EQ(append(std::nullopt), 2);
    // A value given stays and raises the counter.
    EXPECT_EQ(append(500), 500);
    EXPECT_EQ(cursor->LastAutoIncID(), 500);
    EXPECT_EQ(session->SessionLastAutoInc(), 500u);
    // A given value below the counter is stored as it is but does not pull the counter back, so
    // the next assigned number is 501 and not 101.
    EXPECT_EQ(append(100), 100);
    EXPECT_EQ(cursor->LastAutoIncID(), 500);
    EXPECT_EQ(append(std::nullopt), 501);
    // Record IDs count every append.
    EXPECT_EQ(cursor->LastRecordID(), 5);
    EXPECT_EQ(TDataCursor::GetRecordID(cursor->GetCurrentRecordBuffer()), 5);
    // With record IDs suppressed, AppendRecord keeps the ID found in the image instead of
    // assigning 6, and the table's last ID follows it to 90. The ID has to be written after
    // InitRecord, which resets it to 0.
    cursor->SetSuppressRecordIDs(true);
    cursor->InitRecord(r.data());
    const int32_t id = 90;
    std::memcpy(r.data() + 5, &id, 4);
    cursor->AppendRecord(r.data(), {.RefreshFilter = true, .SetRecordHash = true});
    EXPECT_EQ(TDataCursor::GetRecordID(cursor->GetCurrentRecordBuffer()), 90);
    EXPECT_EQ(cursor->LastRecordID(), 90);
}

TEST_F(TCursorTest, RecordHashIgnoresBlobsAndHiddenFields) {
    auto hidden = Field(3, "Secret", ftInteger);
    hidden.Hidden = 1;
    auto cursor = MakeTable("Hashes", {Field(1, "Name", ftString, 10), Field(2, "Memo", ftBlob, 0, fstMemo), hidden});
    std::vector<uint8_t> a(size_t(cursor->RecordSize())), b(a.size());
    cursor->InitRecord(a.data());
    cursor->PutField(1, a.data(), reinterpret_cast<const uint8_t*>("same"));
    b = a;
    const TFieldDefinition& memo = cursor->GetFieldDefinitionByPos(2);
    // Fills the BLOB field by hand: the byte at the field's offset marks it as not blank, and the
    // block number follows one byte later. No BLOB is opened or written; only the bytes of the
    // image differ from the first record.
    b[memo.Offset] = 1;
    const int32_t block = 12;
    std::memcpy(b.data() + memo.Offset + 1, &block, 4);
    const int32_t secret = 7;
    cursor->PutField(3, b.data(), reinterpret_cast<const uint8_t*>(&secret));
    EXPECT_EQ(cursor->CalcRecordHash(a.data()), cursor->CalcRecordHash(b.data()));
    // The counter-check: a change in a visible, ordinary field must alter the hash, or a constant
    // result would pass the comparison above.
    cursor->PutField(1, b.data(), reinterpret_cast<const uint8_t*>("other"));
    EXPECT_NE(cursor->CalcRecordHash(a.data()), cursor->CalcRecordHash(b.data()));
    // Without BLOB fields the hash is one digest over the fields' bytes.
    auto plain = MakeTable("Plain", {Field(1, "Name", ftString, 10)});
    std::vector<uint8_t> p(size_t(plain->RecordSize()));
    plain->InitRecord(p.data());
    plain->PutField(1, p.data(), reinterpret_cast<const uint8_t*>("x"));
    // The first 25 bytes are the record header, which includes the record ID, and stay out of the
    // digest. Two records with equal fields therefore hash alike whatever their IDs are.
    EXPECT_EQ(plain->CalcRecordHash(p.data()), MD5Digest(p.data() + 25, p.size() - 25));
    // Hashes taken four at a time are those taken one by one, for both kinds
    // of table and for counts that leave some records outside a group of four.
    for (TDataCursor* table : {cursor.get(), plain.get()}) {
        std::vector<std::vector<uint8_t>> records(7, std::vector<uint8_t>(size_t(table->RecordSize())));
        std::vector<const uint8_t*> pointers;
        for (size_t i = 0; i < records.size(); ++i) {
            table->InitRecord(records[i].data());
            // The names run from n0 to n222 and all differ, so a digest delivered in the wrong
            // slot would be noticed.
            const std::string name = "n" + std::to_string(i * 37);
            table->PutField(1, records[i].data(), reinterpret_cast<const uint8_t*>(name.c_str()));
            pointers.push_back(records[i].data());
        }
        // 1 stays below a group, 4 fills exactly one, and 7 is one group with three records left
        // over.
        for (size_t count : {size_t(1), size_t(4), size_t(7)}) {
            std::vector<TMD5Digest> digests(count);
            table->CalcRecordHashes(pointers.data(), count, digests.data());
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(digests[i], table->CalcRecordHash(records[i].data())) << i;
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest
