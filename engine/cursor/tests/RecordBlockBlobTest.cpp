// Record-block adds and updates whose parameter record carries BLOB contents,
// and clones of records with BLOBs: every BLOB field ends with exactly the
// contents given (NULL without), text and binary, empty and many blocks long.
#include <optional>

#include "engine/cursor/tests/BlobFixture.h"

namespace quarry::cursortest {
namespace {

using TContents = std::optional<std::string>;  // nullopt: NULL, "": has a value but no bytes

// Expected contents of one record. Params turns a row into call input and ExpectBlobs compares a
// record with it, so both sides of a check come from the same row.
struct TBlobRow {
    int32_t Code;
    TContents Memo, Notes, Picture;
};

class TRecordBlockBlobTest : public TBlobTest {
protected:
    void SetUp() override { cursor = MakeBlobTable("Ledger", false); }

    // The parameter record of a row, with the BLOB contents it names.
    std::vector<uint8_t> Params(const TBlobRow& row, std::vector<std::vector<uint8_t>>& blobs) {
        // Fields are packed in position order with no padding, each starting with a has-value
        // byte. A BLOB field carries a reference into blobs instead of its contents.
        std::vector<uint8_t> params;
        for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
            const TFieldDefinition& f = cursor->GetFieldDefinitionByPos(pos);
            if (f.DataType == ftBlob) {
                const TContents& c = pos == fMemo ? row.Memo : pos == fNotes ? row.Notes : row.Picture;
                // A BLOB entry is 9 bytes: the has-value byte, then a 4-byte length and a 4-byte
                // index into blobs. For Rows[0], Memo becomes 1, 12, 0 and Picture 1, 200000, 1,
                // while Notes stays all zeros for NULL and takes no index.
                uint8_t entry[9] = {};
                if (c) {
                    entry[0] = 1;
                    // The index is the size before the append below, so it names the element about
                    // to be added.
                    const uint32_t length = uint32_t(c->size()), index = uint32_t(blobs.size());
                    std::memcpy(entry + 1, &length, 4);
                    std::memcpy(entry + 5, &index, 4);
                    blobs.emplace_back(c->begin(), c->end());
                }
                params.insert(params.end(), entry, entry + 9);
                continue;
            }
            // Fields other than fCode and fPayee are sent as zero bytes with the has-value byte
            // set, not as NULL.
            std::vector<uint8_t> value(size_t(f.DataSize) + 1, 0);
            value[0] = 1;
            if (pos == fCode) std::memcpy(value.data() + 1, &row.Code, 4);
            if (pos == fPayee) std::memcpy(value.data() + 1, "payee", 5);
            params.insert(params.end(), value.begin(), value.end());
        }
        return params;
    }

    // The record at a bookmark as a reader last saw it.
    std::vector<uint8_t> Image(const std::vector<uint8_t>& bookmark) {
        // Failures are only recorded here, because GoogleTest's fatal ASSERT macros cannot be used
        // in a function that returns a value.
        std::vector<uint8_t> image(size_t(cursor->RecordSize()), 0);
        EXPECT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
        EXPECT_EQ(cursor->GetCurrentRecord(image.data(), false), 0);
        return image;
    }
    // A failed record holds its error code in the four bytes after the status byte. On success
    // those bytes are field data, so the result means something only after a failure.
    static uint32_t Code(const std::vector<uint8_t>& record) {
        uint32_t code = 0;
        std::memcpy(&code, record.data() + 1, 4);
        return code;
    }

    // The record at a bookmark as stored, checked against a row.
    void ExpectStored(const std::vector<uint8_t>& bookmark, const TBlobRow& row) {
        ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
        std::vector<uint8_t> image(size_t(cursor->RecordSize()), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(image.data(), false), 0);
        ExpectBlobs(image.data(), row);
    }
    void ExpectBlobs(uint8_t* image, const TBlobRow& row) {
        for (uint16_t pos : {fMemo, fNotes, fPicture}) {
            SCOPED_TRACE(pos);
            const TContents& c = pos == fMemo ? row.Memo : pos == fNotes ? row.Notes : row.Picture;
            const bool hasValue = image[cursor->FieldDefinition(pos).Offset] != 0;
            // Empty contents are sent with the has-value byte set and length 0, yet are expected
            // back as NULL, just like nullopt.
            if (!c || c->empty()) {
                EXPECT_FALSE(hasValue) << "a BLOB without bytes is NULL";
                continue;
            }
            // Leaves the helper at a missing value, so ReadFrom is not called on a NULL field.
            ASSERT_TRUE(hasValue);
            EXPECT_TRUE(ReadFrom(*cursor, image, pos) == *c);
        }
    }

    std::unique_ptr<TDataCursor> cursor;
};

// Repeatable pseudo-random bytes from a xorshift generator: the same size and seed give the same
// text. The state must not start at 0, where it would stay; adding 1 makes seed 0 start at 1.
std::string Bytes(size_t size, uint32_t seed) {
    std::string text(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return text;
}

const std::string Binary = Bytes(200000, 7);  // many blocks, NUL bytes among them
// Must stay below Binary, which it copies during initialisation. The last row's single NUL byte
// counts as a value, unlike the empty Memo of the second row.
const TBlobRow Rows[] = {
    {1, "a short memo", std::nullopt, Binary},
    {2, "", Bytes(70000, 3), std::nullopt},
    {3, std::nullopt, std::nullopt, std::nullopt},
    {4, std::string(1, '\0'), "notes", std::string(512, 'x')},
};

TEST_F(TRecordBlockBlobTest, AddsAndUpdatesWriteTheContentsGiven) {
    std::vector<std::vector<uint8_t>> marks;
    for (const TBlobRow& row : Rows) {
        SCOPED_TRACE(row.Code);
        // A new list for each row, so the indexes in its parameter record start at 0 again.
        std::vector<std::vector<uint8_t>> blobs;
        const std::vector<uint8_t> params = Params(row, blobs);
        std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0), bookmark(cursor->BookmarkSize(), 0);
        int32_t added = 0;
        cursor->AddRecordBlock(added, params.data(), record.data(), bookmark.data(), &blobs);
        ASSERT_EQ(added, 1);
        EXPECT_EQ(record[0], rsActive);
        marks.push_back(bookmark);
    }
    EXPECT_EQ(cursor->OpenBlobCount(), 0) << "the block writes keep no BLOB buffer open";
    // Checked only after all the adds, so an add that damaged an earlier record's BLOBs would
    // show.
    for (size_t i = 0; i < std::size(Rows); ++i) ExpectStored(marks[i], Rows[i]);

    // Each record takes the next row's BLOBs: filled ones emptied, NULL ones filled.
    for (size_t i = 0; i < std::size(Rows); ++i) {
        // The last record wraps round to Rows[0]. The first one takes the second row: its Memo is
        // emptied, its Notes go from NULL to 70000 bytes and its Picture becomes NULL.
        TBlobRow next = Rows[(i + 1) % std::size(Rows)];
        next.Code = Rows[i].Code;
        SCOPED_TRACE(next.Code);
        std::vector<std::vector<uint8_t>> blobs;
        const std::vector<uint8_t> params = Params(next, blobs);
        // The update expects the record as last read, and reports a failure in this same buffer.
        std::vector<uint8_t> record = Image(marks[i]);
        int32_t updated = 0;
        cursor->UpdateRecordBlock(updated, params.data(), record.data(), marks[i].data(), &blobs);
        ASSERT_EQ(updated, 1) << Code(record);
        ExpectStored(marks[i], next);
    }
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    EXPECT_EQ(cursor->TotalRecordCount(), int32_t(std::size(Rows)));
}

TEST_F(TRecordBlockBlobTest, ContentsThatAreNotGivenFailTheRecord) {
    std::vector<std::vector<uint8_t>> blobs;
    const std::vector<uint8_t> params = Params(Rows[0], blobs);
    std::vector<std::vector<uint8_t>> shorter = blobs;
    // The last contents are the Picture, now 199999 bytes, while its entry in params still says
    // 200000.
    shorter.back().pop_back();
    const std::vector<std::vector<uint8_t>>* givens[] = {nullptr, &shorter};
    for (const auto* given : givens) {
        std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0), bookmark(cursor->BookmarkSize(), 0);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int32_t added = -1;
        cursor->AddRecordBlock(added, params.data(), record.data(), bookmark.data(), given);
        EXPECT_EQ(added, 0);
        EXPECT_EQ(record[0], rsFailed);
        uint32_t code = 0;
        std::memcpy(&code, record.data() + 1, 4);
        EXPECT_EQ(code, QUARRY_INVALIDBLOBHANDLE);
    }
    EXPECT_EQ(cursor->TotalRecordCount(), 0);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
}

TEST_F(TRecordBlockBlobTest, ACloneOwnsCopiesOfTheBlobs) {
    std::vector<std::vector<uint8_t>> blobs;
    const std::vector<uint8_t> params = Params(Rows[0], blobs);
    std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0), bookmark(cursor->BookmarkSize(), 0);
    int32_t added = 0;
    cursor->AddRecordBlock(added, params.data(), record.data(), bookmark.data(), &blobs);
    ASSERT_EQ(added, 1);
    ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));

    std::vector<uint8_t> clone(size_t(cursor->RecordSize()), 0);
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    ExpectBlobs(clone.data(), Rows[0]);
    cursor->AppendRecord(clone.data(), {.RefreshFilter = true, .SetRecordHash = true});
    std::vector<uint8_t> copyMark(cursor->BookmarkSize(), 0);
    // Taken right after the append, while the cursor is still on the new record.
    cursor->GetBookmark(copyMark.data());
    ASSERT_NE(copyMark, bookmark) << "the cursor stands on the appended clone";
    cursor->FreeAllBlobs(true, false);

    // The original rewritten: the appended clone keeps its own contents.
    TBlobRow changed{1, "another memo", "new notes", std::nullopt};
    std::vector<std::vector<uint8_t>> newBlobs;
    const std::vector<uint8_t> newParams = Params(changed, newBlobs);
    int32_t updated = 0;
    // Moves the cursor from the clone back to the original and reads its current image for the
    // update.
    record = Image(bookmark);
    cursor->UpdateRecordBlock(updated, newParams.data(), record.data(), bookmark.data(), &newBlobs);
    ASSERT_EQ(updated, 1) << Code(record);
    ExpectStored(bookmark, changed);
    // The update changed all three BLOB fields of the original, so contents shared with the clone
    // would show up here as a mismatch.
    ExpectStored(copyMark, Rows[0]);
}

}  // namespace
}  // namespace quarry::cursortest
