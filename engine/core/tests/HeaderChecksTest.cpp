/*
 * Damages table, index and BLOB headers in one place at a time and holds two functions against
 * each other: the open check, which raises an error code on a bad header, and the repair, which
 * logs a line for each finding and mends the header in memory. Table and Indexes start out as
 * headers that pass both. A case is damaged, refused by the check, verified on a copy, repaired
 * and then checked and verified again. That last round matters most, because a log line saying
 * "error fixed" proves nothing unless the header now passes.
 */
#include "engine/core/tables/HeaderChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/FieldTypes.h"

namespace quarry {
namespace {

// Carries the error code out of the check to the Check helpers, which turn it back into a plain
// number.
struct Raised : std::runtime_error {
    explicit Raised(uint16_t c) : std::runtime_error("raised"), code(c) {}
    uint16_t code;
};
// Throwing ends the check at its first finding, so a test sees one code even if a header is
// damaged in several ways.
const THeaderRaiser kRaise = [](uint16_t code) { throw Raised(code); };

// The offset is not set here, since it depends on the fields in front; the Table constructor fills
// it in.
TFieldDefinition Field(uint16_t num, const std::string& name, uint8_t type, uint16_t length = 0, uint8_t sub = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = num;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = sub;
    f.Length = length;
    SetFieldDataSize(f);
    return f;
}

// A consistent table of three fields (String(10), Integer, Memo) and two records.
struct Table {
    TDataHeader header = NewDataHeader(MD5Digest(std::string("s")));
    std::vector<TFieldDefinition> fields;
    int64_t fileSize = 0;

    Table() {
        fields = {Field(1, "Payee", ftString, 10), Field(2, "Amount", ftInteger), Field(3, "Notes", ftBlob, 0, fstMemo)};
        uint16_t offset = RecordHeaderSize;
        for (auto& f : fields) {
            f.Offset = offset;
            // A field takes its data size and one byte more. With sizes 11, 4 and 8 the fields
            // start at 0, 12 and 17 behind the record header and end at 26.
            offset = uint16_t(offset + f.DataSize + 1);
        }
        header.FieldCount = 3;
        header.BlobFieldCount = 1;
        // Rounds the record up to a multiple of 8: 33 becomes 40, and 40 stays 40.
        header.RecordLength = uint16_t((offset + 7) / 8 * 8);
        // One past the last record, so 3 stands for two records.
        header.NextEndingRecord = 3;
        header.IndexPageSize = 1024;
        header.BlobBlockSize = 512;
        // The place where record 3 would start is the end of record 2, so the file holds two whole
        // records and nothing behind them.
        fileSize = RecordPosition(3, header.RecordLength, 3);
    }
    // Returns 0 for a header that passes, else the code raised. The check works on this table's
    // own fields and may recompute their sizes, so a test that needs them as stored must check a
    // copy.
    uint16_t Check() {
        try {
            CheckDataHeader(header, fields, fileSize, kRaise);
        } catch (const Raised& r) {
            return r.code;
        }
        return 0;
    }
};

// Runs the repair and returns its log. The repair does not cut the file itself but names the new
// size in TruncateTo, negative for no cut, and the cut is played out here on fileSize so that a
// later check sees the shortened file.
std::vector<std::string> Repair(Table& t, bool verifyOnly, TRepairResult* out = nullptr) {
    std::vector<std::string> lines;
    TRepairResult r = RepairDataHeader(t.header, t.fields, t.fileSize, verifyOnly,
                                       [&](const std::string& l) { lines.push_back(l); });
    if (r.TruncateTo >= 0) t.fileSize = r.TruncateTo;
    if (out) *out = r;
    // Holds for every call, with or without verifyOnly: Clean must agree with an empty log.
    EXPECT_EQ(r.Clean, lines.empty());
    return lines;
}

TEST(HeaderChecksTest, UndamagedDataHeaderPasses) {
    Table t;
    EXPECT_EQ(t.Check(), 0);
    EXPECT_TRUE(Repair(t, true).empty());
    // Record 2 exists, so the pointer is valid, and version 5 is accepted as well. The repair
    // changes both without logging a line, because neither is damage.
    t.header.NextFreeRecord = 2;
    t.header.VersionNum = 5;
    EXPECT_TRUE(Repair(t, false).empty());
    EXPECT_EQ(t.header.VersionNum, 6);      // a repair always writes the current version
    // The plus makes a copy: EXPECT_EQ takes its arguments by reference, which a packed field does
    // not allow.
    EXPECT_EQ(+t.header.NextFreeRecord, 0);  // and leaves the free chain to be rebuilt
}

TEST(HeaderChecksTest, DamagedDataHeadersAreRefusedAndRepairedIntoCheckableOnes) {
    // The first line of the log is compared, and nullptr leaves the wording open so that some
    // finding is enough. Names count as duplicates without regard to case and trailing blanks,
    // which is why "payee " clashes with "Payee".
    const struct {
        const char* what;
        std::function<void(Table&)> damage;
        const char* verifyLine;
        const char* repairLine;
        bool checkRefuses = true;  // the open check does not look at every counter
    } cases[] = {
        {"blank name", [](Table& t) { t.fields[2].FieldName.Set(""); },
         "Invalid field name (blank) for field # 3 in table header",
         "Invalid field name (blank) for field # 3 in table header, error fixed"},
        {"digit first", [](Table& t) { t.fields[0].FieldName.Set("9Payee"); },
         "Invalid field name (first character) for field 9Payee in table header",
         "Invalid field name (first character) for field 9Payee in table header, error fixed"},
        {"duplicate name", [](Table& t) { t.fields[1].FieldName.Set("payee "); },
         "Invalid field name (duplicate) for field payee  in table header",
         "Invalid field name (duplicate) for field payee  in table header, error fixed"},
        {"first byte 0xFF (upper-cased it would pass)", [](Table& t) { t.fields[0].FieldName.Set("\xFFPayee"); },
         "Invalid field name (first character) for field \xFFPayee in table header",
         "Invalid field name (first character) for field \xFFPayee in table header, error fixed"},
        {"name length byte past its room", [](Table& t) { t.fields[1].FieldName.Length = 99; },
         nullptr, nullptr},
        {"string too long", [](Table& t) { t.fields[0].Length = 600; },
         "Invalid field length for field Payee in table header (600)",
         "Invalid field length for field Payee in table header (600), error fixed"},
        {"length on an integer", [](Table& t) { t.fields[1].Length = 4; },
         "Invalid field length for field Amount in table header",
         "Invalid field length for field Amount in table header, error fixed"},
        // A code the engine does not know is named first; the repair types
        // the field by its stored size.
        {"length on a type code sized by its length", [](Table& t) {
             t.fields[1].DataType = 13;
             // 4 is also the stored size of the integer this field was, so size and offsets still
             // agree and the type code is the one thing wrong.
             t.fields[1].Length = 4;
         },
         "Invalid field data type (Unknown) for field Amount in table header",
         "Invalid field data type (Unknown) for field Amount in table header, error fixed"},
        {"bad default", [](Table& t) { t.fields[1].Default.Set("abc"); },
         "Invalid default value for field Amount in table header",
         "Invalid default value for field Amount in table header, error fixed"},
        {"text default on a BLOB", [](Table& t) { t.fields[2].Minimum.Set("x"); },
         "Invalid minimum value for field Notes in table header", nullptr},
        {"decimals on a string", [](Table& t) { t.fields[0].Decimals = 2; },
         "Invalid field decimals for field Payee in table header", nullptr},
        {"offset", [](Table& t) { t.fields[1].Offset = 7; },
         "Invalid field offset for field Amount in table header", nullptr},
        {"field number", [](Table& t) { t.fields[2].FieldNum = 9; },
         "Invalid field number for field Notes in table header", nullptr},
        {"record length", [](Table& t) { t.header.RecordLength = 8; },
         "Invalid physical record length in table header", nullptr},
        {"record length zero", [](Table& t) { t.header.RecordLength = 0; },
         "Invalid physical record length in table header", nullptr},
        {"half a record at the end", [](Table& t) { t.fileSize += 10; },
         "Physical records not aligned on even record size boundaries", nullptr},
        {"record count", [](Table& t) { t.header.NextEndingRecord = 40; }, "Physical record count not correct",
         nullptr},
        {"free pointer", [](Table& t) { t.header.NextFreeRecord = -5; }, "Invalid next free record pointer",
         nullptr},
        {"BLOB count", [](Table& t) { t.header.BlobFieldCount = 0; }, "Invalid BLOB field count in table header",
         nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        c.damage(t);
        EXPECT_EQ(t.Check(), c.checkRefuses ? QUARRY_HEADERCORRUPT : 0);
        // The verifying run gets a copy, so the repair further down starts from the damaged header
        // and not from one already gone over.
        Table verified = t;
        std::vector<std::string> lines = Repair(verified, true);
        ASSERT_FALSE(lines.empty());
        if (c.verifyLine) {
            EXPECT_EQ(lines[0], c.verifyLine);
        }
        lines = Repair(t, false);
        ASSERT_FALSE(lines.empty());
        if (c.repairLine) {
            EXPECT_EQ(lines[0], c.repairLine);
        }
        EXPECT_EQ(t.Check(), 0) << "the repaired header must pass its own check";
        // A second run must find nothing, so one repair has to mend the consequences of a damage
        // along with the damage itself.
        EXPECT_TRUE(Repair(t, true).empty());
    }
}

// A type code the engine does not know, the rest of the definition whole: the
// repair takes the type the stored size, sub-type and length name, bytes of the
// stored size where they name none alone; every offset stays. A stored size no
// type has cannot be mended.
TEST(HeaderChecksTest, UnknownTypeCodeIsRepairedFromTheStoredSize) {
    // Four stored bytes could be an integer, a date or a time, so that field becomes 4 plain
    // bytes. Eleven bytes with length 10 can be told to be a string. Eight bytes become a BLOB if
    // the header counts one BLOB field more than the definitions show, and plain bytes if the
    // count already fits.
    const struct {
        const char* what;
        uint16_t field;       // 0-based
        uint8_t code;
        uint16_t blobCount;   // the header's BLOB field count
        uint16_t dataSize;    // 0: as created
        uint8_t type;         // after the repair
        uint8_t subType;
        uint16_t length;
        bool fixed;
    } cases[] = {
        {"an integer of code 0", 1, 0, 1, 0, ftBytes, fstNone, 4, true},
        {"an integer of code 0x63", 1, 0x63, 1, 0, ftBytes, fstNone, 4, true},
        {"a string by its length", 0, 0x80, 1, 0, ftString, fstNone, 10, true},
        {"a memo by its sub-type", 2, 0, 1, 0, ftBlob, fstMemo, 0, true},
        {"an 8-byte field the BLOB count misses", 1, 0, 2, 8, ftBlob, fstNone, 0, true},
        {"an 8-byte field and no BLOB missing", 1, 0, 1, 8, ftBytes, fstNone, 8, true},
        {"a size no type has", 1, 0, 1, 600, 0, fstNone, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        if (c.dataSize != 0) {
            // The record laid out for a field of that size.
            t.fields[1].DataSize = c.dataSize;
            // The next field, the record length and the file size follow the new size, so the type
            // code stays the only damage. For 8 bytes the Notes field moves from 17 to 21 behind
            // the record header.
            t.fields[2].Offset = uint16_t(t.fields[1].Offset + c.dataSize + 1);
            // The 1 is the extra byte of the last field, the 7 rounds up to a multiple of 8.
            t.header.RecordLength = uint16_t((t.fields[2].Offset + t.fields[2].DataSize + 1 + 7) / 8 * 8);
            t.fileSize = RecordPosition(3, t.header.RecordLength, 3);
        }
        t.header.BlobFieldCount = c.blobCount;
        if (c.field == 1 && c.dataSize == 0) t.fields[1].Default.Set("");
        t.fields[c.field].DataType = c.code;
        // Taken before the repair: the records are already laid out by these offsets, so a changed
        // type that moved one would make the fields behind it unreadable.
        std::vector<uint16_t> offsets;
        for (const auto& f : t.fields) offsets.push_back(f.Offset);
        // The repair below needs t with its stored sizes, for they are what it tells the type
        // from.
        Table opened = t;  // the open check recomputes the sizes it is given
        EXPECT_EQ(opened.Check(), QUARRY_HEADERCORRUPT);
        const std::vector<std::string> lines = Repair(t, false);
        ASSERT_FALSE(lines.empty());
        const std::string name = t.fields[c.field].FieldName.Get();
        EXPECT_EQ(lines[0], "Invalid field data type (Unknown) for field " + name + " in table header, " +
                                (c.fixed ? "error fixed" : "error cannot be fixed"));
        // The field that cannot be fixed ends here, since its header would still be refused.
        if (!c.fixed) continue;
        EXPECT_EQ(t.fields[c.field].DataType, c.type);
        EXPECT_EQ(t.fields[c.field].SubType, c.subType);
        EXPECT_EQ(t.fields[c.field].Length, c.length);
        for (size_t i = 0; i < t.fields.size(); ++i) EXPECT_EQ(t.fields[i].Offset, offsets[i]) << i;
        EXPECT_EQ(t.Check(), 0) << "the repaired header must pass its own check";
    }
}

TEST(HeaderChecksTest, RepairNamesAndTruncation) {
    Table t;
    // A blank name leaves nothing to build on, so the new one is made from the field number, 3.
    t.fields[2].FieldName.Set("");
    Repair(t, false);
    EXPECT_EQ(t.fields[2].FieldName.Get(), "Repaired_Fld3");

    // Of two fields with one name the later is renamed: the first keeps the name
    // that queries and forms use. The number alone in front would start the name
    // with a digit, which the open check refuses.
    Table d;
    d.fields[1].FieldName.Set("PAYEE");
    Repair(d, false);
    EXPECT_EQ(d.fields[0].FieldName.Get(), "Payee");
    EXPECT_EQ(d.fields[1].FieldName.Get(), "_2PAYEE");
    EXPECT_EQ(d.Check(), 0);

    Table h;
    const int64_t whole = h.fileSize;
    // Half a record behind the last whole one is what gets cut off; the record count was right and
    // must stay 3.
    h.fileSize += h.header.RecordLength / 2;
    TRepairResult result;
    Repair(h, false, &result);
    EXPECT_EQ(result.TruncateTo, whole);
    EXPECT_EQ(+h.header.NextEndingRecord, 3);
}

TEST(HeaderChecksTest, RecordsLongerThanTheLargestRecordCannotBeFixed) {
    Table t;
    t.fields.clear();
    uint16_t offset = RecordHeaderSize;
    // 130 x 513 is 66690, which a 16-bit record length cannot hold.
    for (uint16_t i = 1; i <= 130; ++i) {  // 130 x 513 bytes: more than 65534
        t.fields.push_back(Field(i, "F" + std::to_string(i), ftBytes, 512));
        t.fields.back().Offset = offset;
        // The sum wraps at 16 bits. Field 129 would start 128 x 513 = 65664 bytes behind the
        // record header, so from there on at the latest the stored offsets are too small.
        offset = uint16_t(offset + 513);
    }
    t.header.FieldCount = 130;
    t.header.BlobFieldCount = 0;
    t.header.NextEndingRecord = 1;
    // The start of record 1 is the end of a file without records, which agrees with a
    // NextEndingRecord of 1.
    t.fileSize = RecordPosition(130, 0, 1);
    const uint16_t stored = t.header.RecordLength;
    std::vector<std::string> lines = Repair(t, false);  // offsets past 65535 are findings too
    // The whole log is searched because the findings about the offsets may stand in front of this
    // one.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Invalid physical record length in table header, error cannot be fixed"),
              lines.end());
    // A length that cannot be fixed is left as stored, not replaced by one cut down to 16 bits.
    EXPECT_EQ(+t.header.RecordLength, stored);
}

TEST(HeaderChecksTest, UninstalledLocaleIsItsOwnError) {
    Table t;
    t.header.LocaleID = 0x7FFF0;
    // The code differs from QUARRY_HEADERCORRUPT, so a caller can tell a locale it cannot load
    // from a damaged header.
    EXPECT_EQ(t.Check(), QUARRY_CANNOTLOADLDDRV);
}

// Slot 0 holds the primary index, slot 1 a secondary one on Payee, and slot 31 the full-text index
// on the memo field; the slots between are empty. The table of the same object is there because
// key fields are checked against its definitions.
struct Indexes {
    Table table;
    TIndexHeader header = NewIndexHeader(MD5Digest(std::string("s")));
    TIndexDefinition slots[IndexSlotCount];

    Indexes() {
        for (auto& s : slots) s = EmptyIndexDefinition();
        slots[0] = AutoPrimaryIndexDefinition();
        slots[1] = EmptyIndexDefinition();
        slots[1].IndexName.Set("ByPayee");
        slots[1].KeyFieldCount = 1;
        // Key fields are given by field number, counted from 1, so 1 is Payee and the 3 of the
        // full-text index is Notes. A 0 marks an unused entry.
        slots[1].KeyFields[0] = 1;
        slots[1].KeySize = 12 + 4;  // String(10) key bytes + has-value, record ID
        slots[31] = EmptyFullTextIndexDefinition();
        slots[31].KeyFieldCount = 1;
        slots[31].KeyFields[0] = 3;
        // Counts secondary indexes alone: the primary and the full-text index are present but not
        // included.
        header.IndexCount = 1;
        // Pages 1 to 3 exist, so root page 2 is valid, while the 4 used as a damage below is the
        // first page that does not.
        header.NextEndingPage = 4;
        header.RootPages[1] = 2;
    }
    uint16_t Check() {
        try {
            CheckIndexHeader(header, slots, table.header, table.fields, kRaise);
        } catch (const Raised& r) {
            return r.code;
        }
        return 0;
    }
    // Unlike the function for tables it plays out no cut of a file; only the header and the slots
    // are passed in and changed.
    std::vector<std::string> Repair(bool verifyOnly) {
        std::vector<std::string> lines;
        TRepairResult r = RepairIndexHeader(header, slots, table.header, table.fields, verifyOnly,
                                            [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(r.Clean, lines.empty());
        return lines;
    }
};

TEST(HeaderChecksTest, DamagedIndexHeaders) {
    // Removing a bad key field keeps the index as long as another field is left. Where the BLOB
    // was the only one the whole index goes and the count falls to 0. Entries behind KeyFieldCount
    // are looked at too, which is how field number 44 in the second entry of a one-field index is
    // found.
    const struct {
        const char* what;
        std::function<void(Indexes&)> damage;
        const char* repairLine;
        uint8_t indexCountAfter;
        bool checkRefuses = true;  // the open check does not compare the stored key size
    } cases[] = {
        {"free page", [](Indexes& x) { x.header.NextFreePage = 9; }, "Invalid free index page pointer, error fixed", 1},
        {"blank secondary name", [](Indexes& x) { x.slots[1].IndexName.Set(""); },
         "Invalid index name for index , error fixed", 1},
        {"secondary name with first byte 0xFF", [](Indexes& x) { x.slots[1].IndexName.Set("\xFFPayee"); },
         "Invalid index name for index \xFFPayee, error fixed", 1},
        {"duplicate secondary names",
         [](Indexes& x) {
             x.slots[2] = x.slots[1];
             // Leading blanks and case are ignored in the comparison, so this name equals ByPayee.
             x.slots[2].IndexName.Set(" bypayee");
             x.header.IndexCount = 2;
         },
         "Duplicate index name for index  bypayee, error fixed", 2},
        {"named primary", [](Indexes& x) { x.slots[0].IndexName.Set("P"); },
         "Invalid primary index definition, error fixed", 1},
        {"unknown key field", [](Indexes& x) { x.slots[1].KeyFields[1] = 44; },
         "Invalid field number 44 in index ByPayee, error fixed and field removed from index", 1},
        {"gap in the key fields", [](Indexes& x) { x.slots[1].KeyFields[2] = 2; },
         "Invalid field number 0 in index ByPayee, error fixed and field removed from index", 1},
        {"BLOB as the only key field", [](Indexes& x) { x.slots[1].KeyFields[0] = 3; },
         "Invalid field type MEMO in index ByPayee, error fixed and field removed from index", 0},
        {"key too large for the page",
         [](Indexes& x) {
             // Forty times the 12 key bytes of Payee make 480, too much for a page of 1024 bytes.
             // No single field is at fault, so the repair drops the index.
             for (int e = 0; e < 40; ++e) x.slots[1].KeyFields[e] = 1;
             x.slots[1].KeyFieldCount = 40;
         },
         nullptr, 0},
        {"stored key size", [](Indexes& x) { x.slots[1].KeySize = 3; }, "Invalid key size of 3 for index ByPayee, error fixed", 1, false},
        {"key field count", [](Indexes& x) { x.slots[1].KeyFieldCount = 0; }, nullptr, 1},
        {"root page", [](Indexes& x) { x.header.RootPages[1] = 77; },
         "Invalid root page pointer for index ByPayee, error fixed", 1},
        {"data root page", [](Indexes& x) { x.header.DataRootPages[0] = -3; },
         "Invalid data root page pointer for index , error fixed", 1},
        {"full-text root page", [](Indexes& x) { x.header.RootPages[31] = 4; },
         "Invalid root page pointer for index Sys Text, error fixed", 1},
        {"full-text definition", [](Indexes& x) { x.slots[31].IndexName.Set("Words"); },
         "Invalid index definition for index Words, error fixed", 1},
        {"integer in the full-text list", [](Indexes& x) {
             // Field 2 is the integer Amount, which has no text to index. Notes stays in the list,
             // so the full-text index survives.
             x.slots[31].KeyFields[1] = 2;
             x.slots[31].KeyFieldCount = 2;
         }, "Invalid field type INTEGER in index Sys Text, error fixed and field removed from index", 1},
        {"index count beyond the slots", [](Indexes& x) { x.header.IndexCount = 200; },
         "Invalid index count of 200 in index header, error fixed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Indexes x;
        // Makes sure that the undamaged header passes, so that a refusal further down comes from
        // the damage.
        ASSERT_EQ(x.Check(), 0);
        c.damage(x);
        EXPECT_EQ(x.Check(), c.checkRefuses ? QUARRY_HEADERCORRUPT : 0);
        Indexes verified = x;
        EXPECT_FALSE(verified.Repair(true).empty());
        std::vector<std::string> lines = x.Repair(false);
        ASSERT_FALSE(lines.empty());
        if (c.repairLine) {
            EXPECT_EQ(lines[0], c.repairLine);
        }
        // An index count of 200 has to come back as 1, the number of secondary slots in use.
        EXPECT_EQ(x.header.IndexCount, c.indexCountAfter);
        // Every line that says "error fixed" was mended: the header passes its own check.
        EXPECT_EQ(x.Check(), 0) << "the repaired header must pass its own check";
        EXPECT_TRUE(x.Repair(true).empty());
    }
}

// A mended name must differ from every other name, or the repaired header
// still fails its check while the log says "error fixed": "_" in front and the
// cut to 60 characters leave names of 60 characters equal, so a number goes in.
TEST(HeaderChecksTest, MendedNamesAreUnique) {
    // The worst case for a mended name: with another "_" in front and the cut to 60 characters it
    // is the same name again.
    const std::string full(60, '_');
    Indexes x;
    // All three slots get the same definition and name; copying slot 1 onto itself in the first
    // round changes nothing.
    for (uint8_t s = 1; s <= 3; ++s) {
        x.slots[s] = x.slots[1];
        x.slots[s].IndexName.Set(full);
    }
    x.header.IndexCount = 3;
    std::vector<std::string> lines = x.Repair(false);
    // Three equal names give two lines, because the first index keeps its name.
    EXPECT_EQ(lines, (std::vector<std::string>{"Duplicate index name for index " + full + ", error fixed",
                                               "Duplicate index name for index " + full + ", error fixed"}));
    EXPECT_EQ(x.slots[1].IndexName.Get(), full);
    EXPECT_EQ(x.Check(), 0);
    EXPECT_TRUE(x.Repair(true).empty());

    // Fields: the numbered name of the later duplicate is taken by a third field.
    const std::string name = "F" + std::string(59, 'x');
    Table t;
    t.fields[0].FieldName.Set(name);
    t.fields[1].FieldName.Set(name);
    // The name the repair would give field 2, "_2" in front and cut to 60 characters, already
    // belongs to field 3, so it has to try a further one.
    t.fields[2].FieldName.Set(("_2" + name).substr(0, 60));
    Repair(t, false);
    EXPECT_EQ(t.fields[0].FieldName.Get(), name);
    EXPECT_EQ(t.Check(), 0);
    EXPECT_TRUE(Repair(t, true).empty());
}

TEST(HeaderChecksTest, DeletingAnIndexMovesTheLaterOnesDown) {
    Indexes x;
    for (uint8_t s = 1; s <= 30; ++s) {
        x.slots[s] = x.slots[1];
        x.slots[s].IndexName.Set("I" + std::to_string(s));
        // The root page equals the slot number, so after the move a page shows which slot it came
        // from.
        x.header.RootPages[s] = s;
    }
    // Slots 1 to 30 are all the room there is for secondary indexes, which tests the move up to
    // its last slot.
    x.header.IndexCount = 30;
    // Definitions and root pages have to move together, or index I2 would be read from the pages
    // of another index. Slot 30 is vacated and its root page set to 0.
    DeleteIndexSlot(x.header, x.slots, 1);
    EXPECT_EQ(x.header.IndexCount, 29);
    EXPECT_EQ(x.slots[1].IndexName.Get(), "I2");
    EXPECT_EQ(+x.header.RootPages[1], 2);
    EXPECT_EQ(+x.header.RootPages[29], 30);
    EXPECT_EQ(+x.header.RootPages[30], 0);
    // The full-text index has a fixed slot and must not move down with the others.
    EXPECT_EQ(x.slots[31].IndexName.Get(), "Sys Text");
}

TEST(HeaderChecksTest, BlobHeaders) {
    auto check = [](const TBlobHeader& h, int32_t blockSize) -> uint16_t {
        try {
            CheckBlobHeader(h, blockSize, kRaise);
        } catch (const Raised& r) {
            return r.code;
        }
        return 0;
    };
    TBlobHeader h = NewBlobHeader(MD5Digest(std::string("s")));
    // Blocks 1 and 2 exist. The free pointer set to 3 next is therefore one past the last block
    // and must be refused.
    h.NextEndingBlock = 3;
    EXPECT_EQ(check(h, 512), 0);
    h.NextFreeBlock = 3;
    EXPECT_EQ(check(h, 512), QUARRY_HEADERCORRUPT);
    EXPECT_EQ(check(NewBlobHeader({}), 0), QUARRY_HEADERCORRUPT);  // a zero block size divides nothing

    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    TBlobHeader r = NewBlobHeader({});
    // The size is 512 bytes in front of block 1, two whole blocks and half a block. Cutting the
    // half leaves 1536, and (1536 - 512) / 512 gives 2 blocks, so the next one is 3.
    TRepairResult result = RepairBlobHeader(r, 512, 512 + 2 * 512 + 256, false, log);
    EXPECT_EQ(result.TruncateTo, 512 + 2 * 512);
    EXPECT_EQ(lines.at(0), "BLOB blocks not aligned on even block size boundaries, error fixed");
    EXPECT_EQ(lines.at(1), "Physical BLOB block count not correct, error fixed");
    EXPECT_EQ(+r.NextEndingBlock, 3);
    EXPECT_EQ(check(r, 512), 0);
    // The logging lambda appends to this same vector, so the lines of the first repair have to go
    // before the next one is read.
    lines.clear();
    // With a block size of 0 no block count can be worked out, so the repair must report the size
    // before it divides by it.
    EXPECT_FALSE(RepairBlobHeader(r, 0, 4096, true, log).Clean);
    EXPECT_EQ(lines.at(0), "Invalid BLOB block size of 0 in table header");
}

}  // namespace
}  // namespace quarry
