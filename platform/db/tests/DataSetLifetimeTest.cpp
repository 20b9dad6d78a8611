// What a dataset class no longer has to remember: destroying an open dataset
// frees its record buffers and unhooks its sources and fields without calling
// the class, and a class reads and writes field values only inside the buffer
// it is handed.
#include <malloc.h>

#include <gtest/gtest.h>

#include "platform/db/DataSource.h"
#include "platform/db/FieldTypes.h"
#include "platform/db/tests/DataSetFixture.h"

namespace dbtest {
namespace {

// A dataset of one empty record buffer of a given size, with no destructor of
// its own: whatever its close must do, it does not do it.
class TBareDataSet : public db::TDataSet {
public:
    explicit TBareDataSet(size_t bufferSize) : FBufferSize(bufferSize) {}
    bool GetFieldData(db::TField*, db::TValueBuffer) override { return false; }
    void SetFieldData(db::TField*, db::TConstValueBuffer) override {}

protected:
    size_t RecordBufferSize() override { return FBufferSize; }
    db::TGetResult GetRecord(db::TRecordBuffer, db::TGetMode, bool) override { return db::grEOF; }
    void InternalOpen() override { FOpen = true; }
    void InternalClose() override { FOpen = false; }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {}
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalInitRecord(db::TRecordBuffer) override {}
    void InternalPost() override {}
    void InternalDelete() override {}
    void InternalAddRecord(db::TRecordBuffer, bool) override {}
    void InternalSetToRecord(db::TRecordBuffer) override {}
    void InternalGotoBookmark(const uint8_t*) override {}
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer) override { return db::bfCurrent; }
    void SetBookmarkFlag(db::TRecordBuffer, db::TBookmarkFlag) override {}
    void GetBookmarkData(db::TRecordBuffer, uint8_t*) override {}
    void SetBookmarkData(db::TRecordBuffer, const uint8_t*) override {}

private:
    size_t FBufferSize;
    bool FOpen = false;
};

// Bytes the allocator has handed out and not had back.
size_t BytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(DataSetLifetime, DestroyingAnOpenDataSetFreesItsRingAndTellsItsLinks) {
    std::string log;
    db::TDataSource source;
    RecordingLink link(&log);
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    const size_t before = BytesInUse();
    for (int round = 0; round < 3; ++round) {
        auto* ds = new TBareDataSet(1u << 20);  // five buffers of 1 MB each
        source.SetDataSet(ds);
        ds->Open();
        EXPECT_TRUE(link.Active());
        log.clear();
        delete ds;
        EXPECT_FALSE(link.Active());
        EXPECT_EQ(source.DataSet(), nullptr);
        EXPECT_EQ(log, "L.ActiveChanged");
    }
    // A leaked ring would still hold 3 x 5 MB.
    EXPECT_LT(BytesInUse(), before + (2u << 20));
}

TEST(DataSetLifetime, PersistentFieldsOutliveTheirDataSet) {
    auto* ds = new TVectorDataSet;
    db::TStringField name(nullptr);
    name.SetFieldName("Name");
    name.SetSize(20);
    ds->FieldDefs().Add("Name", db::ftString, 20);
    name.SetDataSet(ds);
    ds->Open();
    ds->AddRow({std::string("kept")});
    EXPECT_EQ(name.AsString(), "kept");
    delete ds;
    EXPECT_EQ(name.DataSet(), nullptr);
    EXPECT_TRUE(name.IsNull());
}

TEST(DataSetLifetime, AFieldSmallerThanItsColumnIsRefusedNotOverrun) {
    TVectorDataSet ds;
    ds.FieldDefs().Add("Name", db::ftString, 20);
    ds.Open();
    ds.AddRow({std::string("twenty characters ok")});
    ds.Close();
    // A persistent field of 5 characters over a column of 20: its 6-byte
    // buffer cannot take the stored 21 bytes.
    db::TStringField shortName(nullptr);
    shortName.SetFieldName("Name");
    shortName.SetSize(5);
    shortName.SetDataSet(&ds);
    ds.Open();
    ds.First();
    try {
        (void)shortName.AsString();
        FAIL() << "read past the field's buffer";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Buffer of 6 bytes has no room for 21 bytes at offset 0");
    }
    ds.Edit();
    EXPECT_THROW(shortName.SetAsString("abc"), rtl::EDatabaseError);
    ds.Cancel();
    ds.Close();
    shortName.SetDataSet(nullptr);
}

TEST(DataSetLifetime, RecordBufferPartsOutsideTheBufferAreRefused) {
    uint8_t bytes[8] = {};
    const db::TRecordBuffer buffer(bytes, sizeof bytes);
    EXPECT_EQ(buffer.At(0, 8), bytes);
    EXPECT_EQ(buffer.At(8, 0), bytes + 8);
    EXPECT_THROW(buffer.At(4, 5), rtl::EDatabaseError);
    EXPECT_THROW(buffer.At(9, 0), rtl::EDatabaseError);
    EXPECT_THROW(buffer.At(size_t(-1), 2), rtl::EDatabaseError);
    EXPECT_THROW(db::TRecordBuffer().At(0, 0), rtl::EDatabaseError);
}

}  // namespace
}  // namespace dbtest
