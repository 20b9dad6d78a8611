// A bulk load (binary stream, text import) into a cursor that has its table
// to itself finds the position once at the end instead of after every
// record. The position it leaves, and the one a progress callback sees on the
// way, must be those of a shared cursor, which finds it after every append.
#include <gtest/gtest.h>

#include "engine/cursor/exchange/TableStreamFormat.h"
#include "engine/cursor/tests/ExchangeFixture.h"

namespace quarry::cursortest {
namespace {

enum : uint16_t { kLabel = 1, kN = 2 };

struct TSeen {
    uint16_t Result = 0;
    int32_t Record = 0;
    bool Bof = false, Eof = false;
    std::vector<uint8_t> Image;
    bool operator==(const TSeen&) const = default;
};

TSeen Observe(TDataCursor& cursor) {
    TSeen seen;
    seen.Image.assign(size_t(cursor.RecordSize()), 0);
    seen.Result = cursor.GetCurrentRecord(seen.Image.data());
    seen.Record = TDataCursor::GetRecordNo(seen.Image.data());
    seen.Bof = cursor.Bof();
    seen.Eof = cursor.Eof();
    return seen;
}

struct TProgressLog {
    TDataCursor* Cursor = nullptr;
    std::vector<TSeen> Seen;
};

bool LogPosition(void* data, uint16_t) {
    auto* log = static_cast<TProgressLog*>(data);
    log->Seen.push_back(Observe(*log->Cursor));
    return true;
}

class BulkLoadPositionTest : public TExchangeTest {
protected:
    std::vector<TFieldDefinition> Fields() { return {Field(kLabel, "Label", ftString, 12), Field(kN, "N", ftInteger)}; }

    void AppendRow(TDataCursor& cursor, const std::string& label, int32_t n) {
        TRecordBuilder row(cursor);
        row.SetText(kLabel, label).Set(kN, n);
        cursor.AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true});
    }

    // A table of three records, opened exclusively or shared, with the
    // cursor on its second record of the order and the view given.
    std::unique_ptr<TDataCursor> Target(const std::string& name, bool exclusive, bool byN, int32_t low, int32_t high,
                                        bool withProgress, TProgressLog& log) {
        {
            auto maker = MakeTable(name, Fields(), {Index("ByN", {kN})});
            AppendRow(*maker, "one", 15);
            AppendRow(*maker, "two", 25);
            AppendRow(*maker, "three", 5);
        }
        auto cursor = NewCursor(name, exclusive);
        cursor->OpenCursor();
        if (byN) {
            cursor->SetIndexName("ByN");
            if (low <= high) {
                TRecordBuilder begin(*cursor), end(*cursor);
                begin.Set(kN, low);
                end.Set(kN, high);
                cursor->SetRange(false, begin.Data(), 1, end.Data(), 1);
            }
        }
        std::vector<uint8_t> record(size_t(cursor->RecordSize()));
        cursor->SetToBegin();
        cursor->GetNextRecord(record.data());
        cursor->GetNextRecord(record.data());
        log.Cursor = cursor.get();
        if (withProgress) cursor->SetProgressCallback(&log, LogPosition);
        return cursor;
    }
};

TEST_F(BulkLoadPositionTest, AnExclusiveLoadEndsWhereAnAppendByAppendLoadEnds) {
    // The records loaded: N climbs, and the last one may lie outside the view.
    auto source = MakeTable("Source", Fields());
    for (int32_t i = 0; i < 120; ++i) AppendRow(*source, "r" + std::to_string(i), i % 2 == 0 ? 100 + i : 10 + i % 17);
    AppendRow(*source, "last", 90);
    std::vector<uint8_t> stream;
    source->SaveToStream(stream, smPlain, false);
    const std::string text = dir.File("rows.txt");
    std::vector<TFieldDefinition> fields = {source->FieldDefinition(kLabel), source->FieldDefinition(kN)};
    ASSERT_EQ(source->ExportTable(text, ',', 2, fields, "yyyy-mm-dd", "hh:mm:ss", '.', false, false), 121);

    struct Case {
        const char* what;
        bool byN;
        int32_t low, high;  // a range on ByN when low <= high
    };
    const Case cases[] = {
        {"physical order", false, 1, 0},
        {"by N", true, 1, 0},
        {"by N, the last record outside the range", true, 10, 30},
        {"by N, the last record inside the range", true, 80, 95},
        {"by N, a range past every record", true, 500, 600},
    };
    int table = 0;
    for (const Case& c : cases) {
        for (const bool viaText : {false, true}) {
            for (const bool withProgress : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (viaText ? ", text import" : ", stream") +
                             (withProgress ? ", with progress" : ""));
                std::vector<TSeen> ends;
                std::vector<std::vector<TSeen>> during;
                for (const bool exclusive : {true, false}) {
                    TProgressLog log;
                    auto cursor = Target("t" + std::to_string(table++), exclusive, c.byN, c.low, c.high, withProgress, log);
                    if (viaText) {
                        ASSERT_EQ(cursor->ImportTable(text, ',', 2, fields, "yyyy-mm-dd", "hh:mm:ss", '.', false, false),
                                  121);
                    } else {
                        cursor->LoadFromStream(stream.data(), stream.size(), smPlain, false, false);
                    }
                    ends.push_back(Observe(*cursor));
                    during.push_back(log.Seen);
                }
                EXPECT_EQ(ends[0], ends[1]);
                EXPECT_EQ(during[0], during[1]);
                if (withProgress) {
                    EXPECT_FALSE(during[0].empty());
                }
            }
        }
    }
}

// A failed append in the middle of a load leaves the position the last
// successful one found: the records before the failure are kept and seen.
TEST_F(BulkLoadPositionTest, AFailedAppendInTheMiddleLeavesTheSamePosition) {
    auto source = MakeTable("Dup", Fields());
    for (int32_t n : {40, 41, 42, 15, 43}) AppendRow(*source, "n" + std::to_string(n), n);
    std::vector<uint8_t> stream;
    source->SaveToStream(stream, smPlain, false);

    std::vector<TSeen> ends;
    for (const bool exclusive : {true, false}) {
        const std::string name = exclusive ? "uex" : "ush";
        {
            auto maker = MakeTable(name, Fields(), {Index("ByN", {kN}, true)});
            AppendRow(*maker, "fifteen", 15);
        }
        auto cursor = NewCursor(name, exclusive);
        cursor->OpenCursor();
        cursor->SetIndexName("ByN");
        EXPECT_THROW(cursor->LoadFromStream(stream.data(), stream.size(), smPlain, false, false), EQuarryEngineError);
        EXPECT_EQ(cursor->TotalRecordCount(), 4);
        ends.push_back(Observe(*cursor));
    }
    EXPECT_EQ(ends[0], ends[1]);
}

// An exclusive load lets its caches grow for its time only: whether it ends
// well or by an error, the caches are back at their budgets afterwards, the
// pages over them written out, and the records it appended are in the files.
TEST_F(BulkLoadPositionTest, AnExclusiveLoadLeavesTheCachesAtTheirBudgets) {
    auto source = MakeTable("Many", Fields());
    for (int32_t n = 1; n <= 3000; ++n) AppendRow(*source, "n" + std::to_string(n), n == 2500 ? 0 : n);
    std::vector<uint8_t> stream;
    source->SaveToStream(stream, smPlain, false);
    source.reset();

    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "whole");
        const std::string name = failing ? "lfail" : "lwhole";
        {
            auto maker = MakeTable(name, Fields(), {Index("ByN", {kN}, true)});
            if (failing) AppendRow(*maker, "zero", 0);  // the stream's 2,500th record repeats it
        }
        auto cursor = NewCursor(name, true);
        cursor->OpenCursor();
        if (failing)
            EXPECT_THROW(cursor->LoadFromStream(stream.data(), stream.size(), smPlain, false, false),
                         EQuarryEngineError);
        else
            cursor->LoadFromStream(stream.data(), stream.size(), smPlain, false, false);
        const int32_t expected = failing ? 1 + 2499 : 3000;
        EXPECT_EQ(cursor->TotalRecordCount(), expected);
        TDataTable& table = *cursor->DataTable();
        EXPECT_FALSE(table.BulkCaches());
        if (!failing) {
            for (TBufferedFile* file : {static_cast<TBufferedFile*>(&table.DataFile()),
                                        static_cast<TBufferedFile*>(&table.IndexFile())})
                EXPECT_LE(file->BufferCount(), 2 * std::max(1, file->CalcMaxBuffers()));
        }
        cursor.reset();
        auto reopened = NewCursor(name, false);
        reopened->OpenCursor();
        EXPECT_EQ(reopened->TotalRecordCount(), expected);
    }
}

}  // namespace
}  // namespace quarry::cursortest
