/*
 * Gives a test one table with a field of each listed type, sample rows for it, and readers that
 * turn stored records into byte vectors that can be compared. A test creates the table with
 * EveryTypeTable and hands SampleRows to Fill, which packs each row through BuildRow and appends
 * it. FieldImages or Column then pull the records back; both rewind the cursor and run it to the
 * end, so its earlier position is lost. TextOf and ValueOf decode one image from Column. The enum
 * positions tie definitions, row builder and readers together.
 */
#pragma once
// Tables of every stored field type for the stream and text exchange tests,
// rows of typed values written into them, and the records read back in
// the cursor's order as the bytes of their fields.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {

// Field positions of the every-type table.
enum : uint16_t {
    // Positions start at 1 and must follow the order of the list in EveryTypeFields. kCountEnd
    // repeats the last one, so loops over the fields can use it as an inclusive bound.
    kName = 1, kBorn, kActive, kSmall, kCount, kRatio, kAmount, kCode, kAt, kStamp, kWord, kBig, kRaw, kCountEnd = kRaw
};

inline std::vector<TFieldDefinition> EveryTypeFields() {
    std::vector<TFieldDefinition> f = {
        Field(kName, "Name", ftString, 20),  Field(kBorn, "Born", ftDate),        Field(kActive, "Active", ftBoolean),
        Field(kSmall, "Small", ftSmallInt),  Field(kCount, "Count", ftInteger),    Field(kRatio, "Ratio", ftFloat),
        Field(kAmount, "Amount", ftBCD),     Field(kCode, "Code", ftBytes, 6),     Field(kAt, "At", ftTime),
        Field(kStamp, "Stamp", ftTimestamp), Field(kWord, "Word", ftWord),         Field(kBig, "Big", ftLargeInt),
        Field(kRaw, "Raw", ftVarBytes, 8),
    };
    // Positions are 1-based and the vector is 0-based, hence the minus one. The 2 has to agree
    // with the decimals BuildRow passes to CurrToBcdValue.
    f[kAmount - 1].Decimals = 2;
    return f;
}

// One row of the every-type table; a field whose flag in Null is set stays NULL.
struct TEveryTypeRow {
    std::string Name;
    int32_t Born = 0;  // day number
    bool Active = false;
    int16_t Small = 0;
    int32_t Count = 0;
    double Ratio = 0;
    int64_t Amount = 0;  // currency, 4 implied decimals
    std::string Code;
    int32_t At = 0;  // ms
    double Stamp = 0;
    uint16_t Word = 0;
    int64_t Big = 0;
    std::string Raw;
    std::vector<uint16_t> Null;
};

// 2024-01-31 and friends as day numbers (0001-01-01 = 1).
constexpr int32_t kDay20240131 = 738916;

inline std::vector<TEveryTypeRow> SampleRows() {
    std::vector<TEveryTypeRow> rows;
    // Amount 12345600 with four implied decimals is 1234.56, and 45296789 ms is 12:34:56.789.
    // Stamp is the day number times 86400000 plus those milliseconds, so it names the same moment
    // as Born and At. The quote and comma in Name are characters a text format has to escape.
    rows.push_back({"Alpha \"Quote\", comma", kDay20240131, true, -12, 123456, 1234.5678, 12345600, "AB,CD", 45296789,
                    double(kDay20240131) * 86400000.0 + 45296789, 65535, -9000000000LL, "v1", {}});
    rows.push_back({"beta", 1, false, 32767, -2147483647, -0.25, -50000, "xyz", 0, 86400000.0, 0, 9000000000000LL,
                    "a'b", {}});
    TEveryTypeRow nulls;
    nulls.Name = "nulls";
    // Starts at kBorn, so Name keeps its value and still identifies the row.
    for (uint16_t f = kBorn; f <= kCountEnd; ++f) nulls.Null.push_back(f);
    rows.push_back(nulls);
    rows.push_back({"", 738000, true, 0, 0, 1e-3, 10000, "q", 43200000, 738000.0 * 86400000.0, 7, 0, "zz", {kName}});
    return rows;
}

inline std::vector<uint8_t> BuildRow(const TDataCursor& cursor, const TEveryTypeRow& row) {
    TRecordBuilder b(cursor);
    if (!row.Name.empty()) b.SetText(kName, row.Name);
    b.Set(kBorn, row.Born).Set(kActive, uint16_t(row.Active)).Set(kSmall, row.Small).Set(kCount, row.Count);
    b.Set(kRatio, row.Ratio).Set(kAmount, CurrToBcdValue(2, row.Amount)).Set(kAt, row.At).Set(kStamp, row.Stamp);
    b.Set(kWord, row.Word).Set(kBig, row.Big).SetText(kCode, row.Code).SetText(kRaw, row.Raw);
    // Runs after the values are set, so a flagged field ends up NULL whatever was written to it.
    // Unflagged zeros stay real values.
    for (uint16_t f : row.Null) b.SetNull(f);
    std::vector<uint8_t> out(b.Data(), b.Data() + cursor.RecordSize());
    return out;
}

class TExchangeTest : public TCursorTest {
protected:
    std::unique_ptr<TDataCursor> EveryTypeTable(const std::string& name) { return MakeTable(name, EveryTypeFields()); }

    void Fill(TDataCursor& cursor, const std::vector<TEveryTypeRow>& rows) {
        for (const TEveryTypeRow& row : rows) {
            std::vector<uint8_t> record = BuildRow(cursor, row);
            cursor.AppendRecord(record.data(), {.RefreshFilter = true, .SetRecordHash = true});
        }
    }

    // Each record's fields (has-value byte and value bytes), in index order.
    static std::vector<std::vector<uint8_t>> FieldImages(TDataCursor& cursor) {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> record(size_t(cursor.RecordSize()));
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            // Dropping the bytes before the first field leaves only field content in the
            // comparison.
            const TFieldDefinition& first = cursor.FieldDefinition(1);
            out.emplace_back(record.begin() + first.Offset, record.end());
        }
        return out;
    }

    // One field of every record: has-value then value bytes.
    static std::vector<std::vector<uint8_t>> Column(TDataCursor& cursor, uint16_t pos) {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> record(size_t(cursor.RecordSize()));
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            out.emplace_back(record.begin() + f.Offset, record.begin() + f.Offset + 1 + f.DataSize);
        }
        return out;
    }

    static std::string TextOf(const std::vector<uint8_t>& image) {
        if (image.empty() || image[0] == 0) return "<null>";
        const char* p = reinterpret_cast<const char*>(image.data() + 1);
        // The length is bounded by the image, so text that fills its field with no terminator is
        // still read correctly. An empty value gives "", distinct from "<null>".
        return std::string(p, strnlen(p, image.size() - 1));
    }

    template <typename T>
    static T ValueOf(const std::vector<uint8_t>& image) {
        T v{};
        // Copies from offset 1, past the has-value byte, where a direct cast could be misaligned.
        // T must match the field's stored width, and the has-value byte is not consulted.
        std::memcpy(&v, image.data() + 1, sizeof v);
        return v;
    }
};

}  // namespace quarry::cursortest
