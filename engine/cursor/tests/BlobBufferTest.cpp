// BLOB buffers and block chains over real tables: contents of every size
// written and read back (compressed and not), truncation and growth, chains
// kept and reused, use counts, refused writes and handles, the handle table's
// limit, a deleted record's chains taken by the next record in its slot, a
// BLOB rewritten by another cursor, the files as an independent reader sees
// them, and damaged chains refused.
#include <cctype>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/routines/MD5.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/tests/BlobFixture.h"

namespace quarry::cursortest {
namespace {

// Payload bytes one block holds, 494. A BLOB of n bytes takes n / 494 blocks, rounded up, and the
// first test checks this value against the cursor's BlobBlockBufferSize.
constexpr int32_t Room = 512 - 18;

// Pairs a content size with the chain length it must produce, so that the sizes around a block
// boundary are pinned by number and not recomputed by the test.
struct TSizeCase {
    int32_t Size;
    int32_t Blocks;  // blocks of the plain chain
};

TEST_F(TBlobTest, ContentsOfEverySizeRoundTripPlainAndCompressed) {
    auto cursor = MakeBlobTable("sizes");
    EXPECT_EQ(cursor->BlobBlockBufferSize(), Room);
    // The sizes sit on both sides of each boundary: 494 bytes fill one block and 495 need a
    // second. For 100000 bytes, 202 full blocks hold 99788, and the remaining 212 go into block
    // 203.
    const TSizeCase cases[] = {{0, 0},         {1, 1},          {Room - 1, 1},    {Room, 1},
                               {Room + 1, 2},  {3 * Room, 3},   {100000, 203},    {10 * 1024 * 1024, 21227}};
    int32_t code = 0;
    for (const TSizeCase& c : cases) {
        SCOPED_TRACE(c.Size);
        const std::string plain = Pattern(size_t(c.Size), uint32_t(c.Size));
        std::string text;  // compressible: words repeated
        while (int32_t(text.size()) < c.Size) text += "ledger entry " + std::to_string(text.size() % 977) + " ";
        // The loop above adds whole phrases and may overshoot, so the text is cut to the exact
        // size. At size 0 the loop does not run and the text stays empty.
        text.resize(size_t(c.Size));
        // Taken before the record is stored, so that the size 0 case can show that storing empty
        // BLOBs allocates no block.
        const int32_t before = Table(*cursor).PhysicalBlocksUsed();
        TRecordBuilder record(*cursor);
        record.Set(fCode, ++code);
        const int32_t slot = StoreNew(*cursor, record, {{fPicture, plain}, {fNotes, text}});
        std::vector<uint8_t> image = Slot(*cursor, slot);
        // A BLOB field starts with an indicator byte: 1 when it has contents, 0 when it is NULL.
        // Empty contents are stored as NULL.
        EXPECT_EQ(image[cursor->FieldDefinition(fPicture).Offset], c.Size > 0 ? 1 : 0);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure, and
        // the largest case is 10 MB.
        EXPECT_TRUE(Read(*cursor, slot, fPicture) == plain);
        EXPECT_TRUE(Read(*cursor, slot, fNotes) == text);
        if (c.Size == 0) {
            EXPECT_EQ(FirstBlock(*cursor, image.data(), fPicture), 0);
            EXPECT_EQ(Table(*cursor).PhysicalBlocksUsed(), before);
            // With no first block there is no chain to examine, and front() and back() below must
            // not be called on an empty one.
            continue;
        }
        const auto chain = Chain(*cursor, FirstBlock(*cursor, image.data(), fPicture));
        // An assertion that stops the test, since the checks below index into the chain and rely
        // on its length.
        ASSERT_EQ(int32_t(chain.size()), c.Blocks);
        EXPECT_EQ(chain.front().TotalLength, c.Size);
        // The field's signature lies 5 bytes in, after the indicator byte and the 4-byte first
        // block number. It must match the copy in the chain's first block, which ties the chain to
        // this record.
        int32_t sig;
        std::memcpy(&sig, image.data() + cursor->FieldDefinition(fPicture).Offset + 5, 4);
        EXPECT_EQ(chain.front().Signature, sig);
        // All blocks but the last are full, so the last holds the rest: for 495 bytes in two
        // blocks that is 495 - 494 = 1, and for 1482 bytes in three it is a full 494.
        EXPECT_EQ(chain.back().Length, c.Size - (c.Blocks - 1) * Room);
        // Only the first block carries the signature and the total length; the blocks after it
        // hold zero in both.
        for (size_t i = 1; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].Signature, 0);
            EXPECT_EQ(chain[i].TotalLength, 0);
        }
        // The compressed field's chain holds the zlib stream of the text.
        const auto packed = Chain(*cursor, FirstBlock(*cursor, image.data(), fNotes));
        std::string stored;
        // Follows the links from the record's first block until a next number of 0. The next
        // number is read before PutBlock, because the block must not be used once it has been
        // handed back.
        for (int32_t n = FirstBlock(*cursor, image.data(), fNotes); n != 0;) {
            TBlock* block = nullptr;
            ASSERT_TRUE(Table(*cursor).GetBlock(nullptr, n, false, 0, block));
            stored.append(reinterpret_cast<const char*>(block->Buffer()), block->Length());
            n = block->NextNumber();
            Table(*cursor).PutBlock(block);
        }
        // For a compressed field the total length in the first block counts the stored, compressed
        // bytes and not the plain ones.
        ASSERT_EQ(int32_t(stored.size()), packed.front().TotalLength);
        // Short texts are left out because a zlib stream has a fixed overhead and little
        // repetition to work on; for one byte the stream is longer than the text.
        if (c.Size > 1000) {
            EXPECT_LT(stored.size(), text.size() / 4);
        }
        // Inflating the raw bytes with the engine's own hook shows that the chain holds exactly
        // one compression of the text, without going through the cursor's BLOB reading.
        std::vector<uint8_t> unpacked;
        instance.Engine().Hooks().Decompress(stored.data(), int32_t(stored.size()), INT32_MAX, unpacked);
        EXPECT_TRUE(std::string(unpacked.begin(), unpacked.end()) == text);
    }
}

// A client keeps its buffer open over two edits of the record: it still reads
// the plain contents, and the next write stores them compressed once.
TEST_F(TBlobTest, CompressedBufferStaysPlainAcrossWrites) {
    auto cursor = MakeBlobTable("packed");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fNotes, "first words first words first words"}});
    // Position is used here and not Slot because GetCurrentRecord and ModifyRecord below work on
    // the cursor's current record.
    std::vector<uint8_t> image = Position(*cursor, slot);
    int32_t size = 0;
    // Mode 2 opens for reading and writing. From here on the image holds a handle in place of the
    // first block number, so it must be passed to the calls below and not be read afresh.
    cursor->OpenBlob(fNotes, image.data(), 2, false, false, size);
    std::string current = std::string(3000, 'x') + " tail";
    cursor->TruncateBlob(fNotes, image.data(), 0, false);
    cursor->PutBlob(fNotes, image.data(), 0, current.data(), int32_t(current.size()), false);
    for (int round = 0; round < 2; ++round) {
        // The current record is read into a copy, since reading it into the image would overwrite
        // the handle of the open buffer.
        std::vector<uint8_t> probe = image;
        cursor->GetCurrentRecord(probe.data(), true);
        cursor->ModifyRecord(image.data(), {.UnlockIt = true});  // the client's buffer stays open
        ASSERT_TRUE(cursor->ValidBlobHandle(fNotes, image.data(), false));
        // Ten bytes more than the contents, so that a buffer that had grown or held other data
        // would return a different count and fail the comparison.
        std::string back(current.size() + 10, '\0');
        int32_t got = 0;
        cursor->GetBlob(fNotes, image.data(), 0, back.data(), int32_t(back.size()), got, false);
        back.resize(size_t(got));
        EXPECT_TRUE(back == current) << round;
        // The line above checked the open buffer; this one reads the stored record by its slot, so
        // both the client's view and the table are covered in each round.
        EXPECT_TRUE(Read(*cursor, slot, fNotes) == current) << round;
        // The changed byte makes the second round write again. Had the first write left compressed
        // bytes in the buffer, this put would land inside the zlib stream and the next round would
        // compress it a second time.
        cursor->PutBlob(fNotes, image.data(), 0, "y", 1, false);  // dirty again
        current[0] = 'y';
    }
    cursor->FreeBlob(fNotes, image.data(), false, false);
}

TEST_F(TBlobTest, TruncateGrowAndGaps) {
    auto cursor = MakeBlobTable("ranges");
    TRecordBuilder record(*cursor);
    // The record is never stored in this test, so every check concerns the open buffer and the
    // indicator byte in the record buffer.
    uint8_t* buffer = record.Data();
    const uint16_t offset = cursor->FieldDefinition(fMemo).Offset;
    // Starts at -1 so that the 0 expected below can only come from OpenBlob.
    int32_t size = -1;
    cursor->OpenBlob(fMemo, buffer, 2, false, false, size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer[offset], 0);
    cursor->PutBlob(fMemo, buffer, 10, "abc", 3, false);  // a gap before the bytes
    EXPECT_EQ(buffer[offset], 1);
    std::string back(20, '?');
    int32_t got = 0;
    cursor->GetBlob(fMemo, buffer, 0, back.data(), 20, got, false);
    EXPECT_EQ(got, 13);
    // Bytes 0 to 9 were never written and must read as zeros. The buffer was filled with question
    // marks, so zeros left there by chance cannot pass for them.
    EXPECT_EQ(back.substr(0, 13), std::string(10, '\0') + "abc");
    // A read past the end is cut short and not refused: from offset 11 of 13 bytes it returns 2,
    // and from 13 or 500 it returns 0.
    cursor->GetBlob(fMemo, buffer, 11, back.data(), 20, got, false);
    EXPECT_EQ(got, 2);
    cursor->GetBlob(fMemo, buffer, 13, back.data(), 20, got, false);
    EXPECT_EQ(got, 0);
    cursor->GetBlob(fMemo, buffer, 500, back.data(), 20, got, false);
    EXPECT_EQ(got, 0);
    // Truncating to a larger size extends the contents: 13 bytes become 20, with 7 zeros at the
    // end.
    cursor->TruncateBlob(fMemo, buffer, 20, false);  // growth is zero-filled
    cursor->GetBlob(fMemo, buffer, 0, back.data(), 20, got, false);
    EXPECT_EQ(back, std::string(10, '\0') + "abc" + std::string(7, '\0'));
    cursor->TruncateBlob(fMemo, buffer, 2, false);
    cursor->GetBlobSize(fMemo, buffer, size, false);
    EXPECT_EQ(size, 2);
    cursor->TruncateBlob(fMemo, buffer, 0, false);
    EXPECT_EQ(buffer[offset], 0);  // empty is NULL
    // The buffer stays open after it was emptied, and a new write must turn the NULL indicator
    // back to 1.
    cursor->PutBlob(fMemo, buffer, 0, "z", 1, false);
    EXPECT_EQ(buffer[offset], 1);
    cursor->FreeBlob(fMemo, buffer, false, false);
}

TEST_F(TBlobTest, ShrunkChainIsKeptAndReusedWhenItGrows) {
    auto cursor = MakeBlobTable("chains");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, Pattern(3 * Room, 1)}});
    // The block count and the first block number are the baseline: the rewrites below must work
    // within this chain, neither moving it nor adding to the file.
    const int32_t used = Table(*cursor).PhysicalBlocksUsed();
    const int32_t first = FirstBlock(*cursor, Slot(*cursor, slot).data(), fMemo);
    Rewrite(*cursor, slot, fMemo, "short");
    EXPECT_EQ(Read(*cursor, slot, fMemo), "short");
    EXPECT_EQ(FirstBlock(*cursor, Slot(*cursor, slot).data(), fMemo), first);
    EXPECT_EQ(Chain(*cursor, first).size(), 3u);  // the tail stays linked
    EXPECT_EQ(Chain(*cursor, first).front().TotalLength, 5);
    // 1475 bytes need three blocks again (494 + 494 + 487), so the tail kept by the short write is
    // filled and nothing is allocated.
    Rewrite(*cursor, slot, fMemo, Pattern(3 * Room - 7, 2));
    EXPECT_EQ(Read(*cursor, slot, fMemo), Pattern(3 * Room - 7, 2));
    EXPECT_EQ(Table(*cursor).PhysicalBlocksUsed(), used);
    // Emptying makes the field read as empty, yet the chain remains allocated with a total length
    // of 0, ready for a later write.
    Rewrite(*cursor, slot, fMemo, "");
    EXPECT_EQ(Read(*cursor, slot, fMemo), "");
    EXPECT_EQ(Chain(*cursor, first).front().TotalLength, 0);  // the first block stays
    EXPECT_EQ(Table(*cursor).PhysicalBlocksUsed(), used);
}

TEST_F(TBlobTest, UseCountsAndHandles) {
    auto cursor = MakeBlobTable("handles");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "memo text"}});
    std::vector<uint8_t> image = Slot(*cursor, slot);
    const int32_t first = FirstBlock(*cursor, image.data(), fMemo);
    int32_t size = 0;
    cursor->OpenBlob(fMemo, image.data(), 1, false, false, size);
    // The image already holds a handle, so the second open joins the existing buffer and raises
    // its use count. There is one buffer, and it takes two calls of FreeBlob to close it.
    cursor->OpenBlob(fMemo, image.data(), 1, false, false, size);
    EXPECT_EQ(size, 9);
    // While a BLOB is open the field holds a negative handle where the first block number was. The
    // sign tells the two apart.
    EXPECT_LT(FirstBlock(*cursor, image.data(), fMemo), 0);
    EXPECT_EQ(cursor->OpenBlobCount(), 1);
    cursor->FreeBlob(fMemo, image.data(), false, false);
    EXPECT_TRUE(cursor->ValidBlobHandle(fMemo, image.data(), false));
    cursor->FreeBlob(fMemo, image.data(), false, false);
    EXPECT_FALSE(cursor->ValidBlobHandle(fMemo, image.data(), false));
    // The last free puts the first block number back, so that the record buffer can be opened or
    // stored again.
    EXPECT_EQ(FirstBlock(*cursor, image.data(), fMemo), first);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);

    // Errors: a handle of no buffer, a field that holds no handle, no BLOB field.
    std::vector<uint8_t> stale = image;
    // A negative number has the form of a handle, but no buffer was opened under it. OpenBlob
    // reports this with an error code of its own, different from the one the other calls raise.
    const int32_t bogus = -77;
    std::memcpy(stale.data() + cursor->FieldDefinition(fMemo).Offset + 1, &bogus, 4);
    EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(fMemo, stale.data(), 1, false, false, size); }),
              QUARRY_INVALIDBLOBOFFSET);
    EXPECT_EQ(ErrorOf([&] { cursor->GetBlobSize(fMemo, stale.data(), size, false); }), QUARRY_INVALIDBLOBHANDLE);
    // After the last free the image holds a plain block number, so one free too many is refused
    // and does not touch another buffer.
    EXPECT_EQ(ErrorOf([&] { cursor->FreeBlob(fMemo, image.data(), false, false); }), QUARRY_INVALIDBLOBHANDLE);
    EXPECT_EQ(ErrorOf([&] { (void)cursor->FindBlobBuffer(5); }), QUARRY_INVALIDBLOBHANDLE);
    EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(fPayee, image.data(), 1, false, false, size); }), QUARRY_NOTABLOB);
    EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(99, image.data(), 1, false, false, size); }), QUARRY_NOTABLOB);
}

// Writes to a BLOB not opened read-write would be lost: they raise.
TEST_F(TBlobTest, WritesToReadOnlyAndCopiesRaise) {
    auto cursor = MakeBlobTable("readonly");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "kept"}});
    // Mode 1 opens for reading only and mode 3 makes a copy. Both must refuse a put and a
    // truncation at the call itself, not later when the record is written.
    for (uint8_t mode : {uint8_t(1), uint8_t(3)}) {
        std::vector<uint8_t> image = Slot(*cursor, slot);
        int32_t size = 0;
        cursor->OpenBlob(fMemo, image.data(), mode, false, false, size);
        EXPECT_EQ(ErrorOf([&] { cursor->PutBlob(fMemo, image.data(), 0, "x", 1, false); }), QUARRY_OSEACCES);
        EXPECT_EQ(ErrorOf([&] { cursor->TruncateBlob(fMemo, image.data(), 0, false); }), QUARRY_OSEACCES);
        // False means that nothing was written: the refused calls must not have marked the buffer
        // as changed.
        EXPECT_FALSE(cursor->WriteAllBlobs());
        cursor->FreeBlob(fMemo, image.data(), false, false);
        EXPECT_EQ(Read(*cursor, slot, fMemo), "kept");
    }
}

TEST_F(TBlobTest, TheHandleTableHoldsAtMost256Buffers) {
    auto cursor = MakeBlobTable("limit");
    // Each open needs a record buffer of its own, because opening the same field of the same
    // buffer again would only raise a use count. Zeroed records have NULL BLOBs, so no blocks are
    // read.
    std::vector<std::vector<uint8_t>> records(257, std::vector<uint8_t>(size_t(cursor->RecordSize()), 0));
    int32_t size = 0;
    for (int i = 0; i < 256; ++i) cursor->OpenBlob(fMemo, records[size_t(i)].data(), 2, false, false, size);
    // Kept to show that the refused open leaves the record buffer as it was, with no handle
    // written into it.
    const std::vector<uint8_t> before = records[256];
    EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(fMemo, records[256].data(), 2, false, false, size); }),
              QUARRY_OPENBLOBLIMIT);
    EXPECT_EQ(records[256], before);
    cursor->FreeAllBlobs(true, false);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    // The open that was refused now succeeds, which shows that the freed entries of the table can
    // be used again.
    cursor->OpenBlob(fMemo, records[256].data(), 2, false, false, size);
    cursor->FreeBlob(fMemo, records[256].data(), false, false);
}

TEST_F(TBlobTest, ADeletedRecordsChainsServeTheNextRecordInItsSlot) {
    auto cursor = MakeBlobTable("reuse");
    TRecordBuilder first(*cursor), second(*cursor), third(*cursor);
    first.Set(fCode, 1);
    second.Set(fCode, 2);
    third.Set(fCode, 3);
    // 2000 bytes take 5 blocks and 900 take 2. The 1500 bytes stored later need 4, so the old memo
    // chain is long enough.
    const int32_t a = StoreNew(*cursor, first, {{fMemo, Pattern(2000, 3)}, {fPicture, Pattern(900, 4)}});
    StoreNew(*cursor, second, {{fMemo, "the neighbour"}});
    const std::vector<uint8_t> old = Slot(*cursor, a);
    const int64_t fileSize = Table(*cursor).BlobFileSize();
    const int32_t blocks = Table(*cursor).PhysicalBlocksUsed();
    DeleteStored(*cursor, a);
    const std::vector<uint8_t> freed = Slot(*cursor, a);
    EXPECT_EQ(freed[0], rsDeleted);
    // A deleted record keeps the numbers of its first blocks, and its chains stay allocated with a
    // total length of 0. That is how the next record in the slot finds them.
    EXPECT_EQ(FirstBlock(*cursor, freed.data(), fMemo), FirstBlock(*cursor, old.data(), fMemo));
    EXPECT_EQ(Chain(*cursor, FirstBlock(*cursor, freed.data(), fMemo)).front().TotalLength, 0);

    // The picture is left unset on purpose: the record must still take over the old picture chain,
    // so that its blocks are not lost, while reading as empty.
    const int32_t c = StoreNew(*cursor, third, {{fMemo, Pattern(1500, 5)}});
    EXPECT_EQ(c, a);
    const std::vector<uint8_t> now = Slot(*cursor, c);
    EXPECT_EQ(FirstBlock(*cursor, now.data(), fMemo), FirstBlock(*cursor, old.data(), fMemo));
    EXPECT_EQ(FirstBlock(*cursor, now.data(), fPicture), FirstBlock(*cursor, old.data(), fPicture));
    EXPECT_EQ(Read(*cursor, c, fMemo), Pattern(1500, 5));
    EXPECT_EQ(Read(*cursor, c, fPicture), "");  // the emptied chain, not the old picture
    // Slot 2 is the neighbour's, the second record stored; its memo must not be touched by the
    // delete and the reuse next to it.
    EXPECT_EQ(Read(*cursor, 2, fMemo), "the neighbour");
    EXPECT_EQ(Table(*cursor).PhysicalBlocksUsed(), blocks);
    EXPECT_EQ(Table(*cursor).BlobFileSize(), fileSize);
}

TEST_F(TBlobTest, CancelCopiesAndReleaseOfARecordsBlobs) {
    auto cursor = MakeBlobTable("helpers");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, "memo"}, {fNotes, "notes"}, {fPicture, "picture"}});
    std::vector<uint8_t> image = Slot(*cursor, slot);
    const std::vector<uint8_t> stored = image;
    int32_t size = 0;
    cursor->OpenBlob(fMemo, image.data(), 2, false, false, size);     // a client's, unchanged
    cursor->OpenBlob(fNotes, image.data(), 2, false, false, size);    // a client's, changed
    cursor->OpenBlob(fPicture, image.data(), 2, false, true, size);   // the engine's, changed
    cursor->PutBlob(fNotes, image.data(), 0, "N", 1, false);
    cursor->PutBlob(fPicture, image.data(), 0, "P", 1, false);
    // Cancelling closes the unchanged buffer and the engine's own, changed or not. The client's
    // changed one stays open, because closing it would throw away data the client still holds.
    cursor->CancelAllBlobs(image.data());
    EXPECT_EQ(cursor->OpenBlobCount(), 1);
    EXPECT_FALSE(cursor->ValidBlobHandle(fMemo, image.data(), false));
    EXPECT_TRUE(cursor->ValidBlobHandle(fNotes, image.data(), false));  // the client's change stays open
    EXPECT_FALSE(cursor->ValidBlobHandle(fPicture, image.data(), false));
    EXPECT_EQ(FirstBlock(*cursor, image.data(), fPicture), FirstBlock(*cursor, stored.data(), fPicture));
    cursor->FreeBlob(fNotes, image.data(), false, false);

    // Copies for the old record of a trigger: never written, released whole.
    std::vector<uint8_t> old = stored;
    // Opens a copy for each of the three BLOB fields and puts the handles into this record buffer,
    // which is separate from the image used above.
    cursor->CreateBlobCopies(old.data(), true);
    EXPECT_EQ(cursor->OpenBlobCount(), 3);
    EXPECT_EQ(ReadFrom(*cursor, old.data(), fPicture), "picture");  // a reader joins the copy
    EXPECT_FALSE(cursor->WriteAllBlobs());
    cursor->ReleaseBlobHandles(old.data(), true);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    // Releasing must restore the whole record buffer byte for byte, including the first block
    // numbers that the handles had replaced.
    EXPECT_EQ(old, stored);
    // The changed letter was dropped by the free above, because no record was posted in between.
    EXPECT_EQ(Read(*cursor, slot, fNotes), "notes");
}

TEST_F(TBlobTest, BlobsOfDifferentRecordsInOneWriteAreRefused) {
    auto cursor = MakeBlobTable("mixed");
    std::vector<uint8_t> one(size_t(cursor->RecordSize()), 0), two = one;
    // Bytes 1 to 4 of a record hold its slot number, after the status byte. Different numbers here
    // make the two buffers belong to different records.
    const int32_t n1 = 1, n2 = 2;
    std::memcpy(one.data() + 1, &n1, 4);
    std::memcpy(two.data() + 1, &n2, 4);
    int32_t size = 0;
    cursor->OpenBlob(fMemo, one.data(), 2, false, true, size);
    cursor->OpenBlob(fMemo, two.data(), 2, false, true, size);
    cursor->PutBlob(fMemo, one.data(), 0, "a", 1, false);
    cursor->PutBlob(fMemo, two.data(), 0, "b", 1, false);
    // One write serves one record. With changed BLOBs of slots 1 and 2 both waiting, writing them
    // together could attach a chain to the wrong record, so the call raises.
    EXPECT_EQ(ErrorOf([&] { cursor->WriteAllBlobs(); }), QUARRY_MEMOCORRUPT);
    cursor->FreeAllBlobs(false, false);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
}

// Another cursor rewrote the BLOB after this one read the record: the open
// takes the record's current chain; when the record is gone it raises 8708.
TEST_F(TBlobTest, ABlobRewrittenByAnotherCursorIsReadAnew) {
    // The table is opened shared, since a second cursor has to open it at the same time.
    auto writer = MakeBlobTable("shared", false);
    auto reader = NewCursor("shared", false);
    reader->OpenCursor();
    TRecordBuilder record(*writer);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*writer, record, {{fMemo, Pattern(1200, 6)}});
    std::vector<uint8_t> stale = Slot(*reader, slot);
    EXPECT_EQ(ReadFrom(*reader, stale.data(), fMemo), Pattern(1200, 6));
    Rewrite(*writer, slot, fMemo, "rewritten");
    EXPECT_EQ(ReadFrom(*reader, stale.data(), fMemo), "rewritten");
    // This image is taken after the first rewrite and goes out of date twice, through another
    // rewrite and then the delete, so there is no current chain left to fall back on.
    std::vector<uint8_t> older = Slot(*reader, slot);
    Rewrite(*writer, slot, fMemo, "again");
    DeleteStored(*writer, slot);
    int32_t size = 0;
    EXPECT_EQ(ErrorOf([&] { reader->OpenBlob(fMemo, older.data(), 1, false, false, size); }),
              QUARRY_KEYORRECDELETED);
    EXPECT_EQ(reader->OpenBlobCount(), 0);
}

// The files as an independent reader sees them: every record's chains, their
// signatures, and the zlib streams of the compressed field.
TEST_F(TBlobTest, AnIndependentReaderFindsEveryBlob) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto cursor = MakeBlobTable("decoded");
    // Keyed by slot and field, so walking the map yields the lines in that order. The decoder's
    // output is compared as one string and must list the BLOBs in the same order.
    std::map<std::pair<int32_t, uint16_t>, std::string> expected;
    const int32_t sizes[] = {0, 7, Room, Room + 1, 5000, 60000};
    int32_t code = 0;
    for (int32_t size : sizes) {
        TRecordBuilder record(*cursor);
        record.Set(fCode, ++code);
        std::string words;
        while (int32_t(words.size()) < size) words += "memo line " + std::to_string(words.size() % 50) + "\n";
        words.resize(size_t(size));
        // The sizes differ between fields, so contents mixed up between them would show; for size
        // 7 the memo has 3 bytes and the other two have 7.
        const std::map<uint16_t, std::string> blobs = {
            {fMemo, Pattern(size_t(size) / 2, uint32_t(code))}, {fNotes, words}, {fPicture, Pattern(size_t(size), 99)}};
        const int32_t slot = StoreNew(*cursor, record, blobs);
        for (const auto& [field, text] : blobs) expected[{slot, field}] = text;
    }
    DeleteStored(*cursor, 2);  // a freed slot is not listed
    for (uint16_t field : {fMemo, fNotes, fPicture}) expected.erase({2, field});
    // Closed first, so that the other process reads the files after this cursor is done with them.
    cursor->CloseCursor();
    auto result = testsupport::RunCommand("python3 " + std::string(TEST_SOURCE_DIR) + "/decode_blobs.py " +
                                          dir.File("decoded"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string wanted;
    for (const auto& [place, text] : expected) {
        const TMD5Digest digest = MD5Digest(text.data(), text.size());
        std::string hex = MD5DigestToStr(digest);
        // The expected lines carry the digest in lower case, and the comparison is exact.
        for (char& ch : hex) ch = char(std::tolower(ch));
        wanted += "blob record=" + std::to_string(place.first) + " field=" + std::to_string(place.second) +
                  " size=" + std::to_string(text.size()) + " md5=" + hex + "\n";
    }
    EXPECT_EQ(result.output, wanted);
}

// ---- damaged chains ----

struct TDamageCase {
    const char* Name;
    uint16_t Error;
    // Receives the block to change, the number of the chain's first block and the table's block
    // count. The cases use lambdas that capture nothing, as only those convert to a plain function
    // pointer.
    void (*Damage)(TBlock& block, int32_t first, int32_t blocksUsed);
    int Block;  // which block of the three-block chain is damaged
};

// A chain cut after its second block is still well formed, but holds 988 of the promised 1482
// bytes, hence the separate end-of-BLOB error. Broken links and impossible lengths count as
// corruption.
const TDamageCase DamageCases[] = {
    {"next back to the first", QUARRY_MEMOCORRUPT, [](TBlock& b, int32_t first, int32_t) { b.SetNextNumber(first); }, 1},
    {"next to itself", QUARRY_MEMOCORRUPT, [](TBlock& b, int32_t, int32_t) { b.SetNextNumber(b.Number()); }, 1},
    {"next beyond the file", QUARRY_MEMOCORRUPT, [](TBlock& b, int32_t, int32_t used) { b.SetNextNumber(used + 1); }, 1},
    {"negative next", QUARRY_MEMOCORRUPT, [](TBlock& b, int32_t, int32_t) { b.SetNextNumber(-3); }, 0},
    {"chain ends early", QUARRY_ENDOFBLOB, [](TBlock& b, int32_t, int32_t) { b.SetNextNumber(0); }, 1},
    {"length beyond every block", QUARRY_MEMOCORRUPT,
     [](TBlock& b, int32_t, int32_t) { b.SetTotalLength(0x7FFFFFF0); }, 0},
    {"negative length", QUARRY_MEMOCORRUPT, [](TBlock& b, int32_t, int32_t) { b.SetTotalLength(-5); }, 0},
};

TEST_F(TBlobTest, DamagedChainsAreRefusedOnReadAndWrite) {
    for (const TDamageCase& c : DamageCases) {
        SCOPED_TRACE(c.Name);
        // The position in the array gives each case a table of its own, damage0, damage1 and so
        // on, so damage from one case cannot affect the next. This needs the loop variable to be a
        // reference into the array.
        auto cursor = MakeBlobTable(std::string("damage") + std::to_string(&c - DamageCases));
        TRecordBuilder record(*cursor);
        record.Set(fCode, 1);
        const int32_t slot = StoreNew(*cursor, record, {{fMemo, Pattern(3 * Room, 7)}});
        const int32_t first = FirstBlock(*cursor, Slot(*cursor, slot).data(), fMemo);
        std::vector<int32_t> numbers = {first};
        // Headers carry only the next number, so the list starts with the first block and adds
        // each link; the last block's 0 is skipped.
        for (const TBlockHeader& h : Chain(*cursor, first)) if (h.NextNumber) numbers.push_back(h.NextNumber);
        ASSERT_EQ(numbers.size(), 3u);
        const int32_t used = Table(*cursor).PhysicalBlocksUsed();
        ChangeBlock(*cursor, numbers[size_t(c.Block)], [&](TBlock& b) { c.Damage(b, first, used); });
        std::vector<uint8_t> image = Slot(*cursor, slot);
        int32_t size = 0;
        EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(fMemo, image.data(), 1, false, false, size); }), c.Error);
        EXPECT_EQ(cursor->OpenBlobCount(), 0);
        // A refused open must leave the first block number in the field. A handle left there would
        // refer to no buffer.
        EXPECT_EQ(FirstBlock(*cursor, image.data(), fMemo), first);  // the record buffer unchanged
    }
}

// A write along a chain whose blocks loop stops with 8963 instead of running
// round the loop and overwriting the BLOB's own earlier blocks.
TEST_F(TBlobTest, AWriteAlongALoopingChainStops) {
    auto cursor = MakeBlobTable("loopwrite");
    TRecordBuilder record(*cursor);
    record.Set(fCode, 1);
    const int32_t slot = StoreNew(*cursor, record, {{fMemo, Pattern(3 * Room, 8)}});
    std::vector<uint8_t> image = Position(*cursor, slot);
    const int32_t first = FirstBlock(*cursor, image.data(), fMemo);
    int32_t size = 0;
    // The open has to come before the damage, as opening the looping chain would be refused and
    // the write path never reached.
    cursor->OpenBlob(fMemo, image.data(), 2, false, false, size);  // read while sound
    const int32_t second = Chain(*cursor, first).front().NextNumber;
    // Links the second block back to the first. The new contents need ten blocks, so a write that
    // trusted the links would go round these two and overwrite its own start.
    ChangeBlock(*cursor, second, [&](TBlock& b) { b.SetNextNumber(first); });
    const std::string longer = Pattern(10 * Room, 9);
    cursor->PutBlob(fMemo, image.data(), 0, longer.data(), int32_t(longer.size()), false);
    std::vector<uint8_t> probe = image;
    cursor->GetCurrentRecord(probe.data(), true);
    // The put above changed only the buffer in memory; the chain is walked when the record is
    // posted, so the error appears here.
    EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(image.data(), {.UnlockIt = true}); }), QUARRY_MEMOCORRUPT);
    // The failed write leaves the changed buffer open, and it is dropped here without another
    // attempt to write it.
    cursor->FreeAllBlobs(true, false);
}

// The record buffer posted again while its BLOB buffer is still open (append,
// then a modify with the same buffer) keeps the BLOB readable.
TEST_F(TBlobTest, PostingTheSameBufferAgainKeepsTheBlob) {
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        auto cursor = MakeBlobTable(exclusive ? "Again1" : "Again2", exclusive);
        TRecordBuilder record(*cursor);
        record.Set(fCode, int32_t(1)).SetText(fPayee, "first");
        uint8_t* buffer = record.Data();
        int32_t size = 0;
        cursor->OpenBlob(fMemo, buffer, 2, false, false, size);
        cursor->PutBlob(fMemo, buffer, 0, "hello", 5, false);
        cursor->AppendRecord(buffer, {.RefreshFilter = true, .SetRecordHash = true});
        // The current record is read and then locked through a second buffer, because the first
        // still holds the BLOB handle that ModifyRecord has to find.
        std::vector<uint8_t> other(size_t(cursor->RecordSize()), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(other.data()), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(other.data(), true), 0);
        cursor->ModifyRecord(buffer, {.UnlockIt = true, .RefreshFilter = true});
        cursor->FreeBlob(fMemo, buffer, false, false);
        int32_t slot;
        // AppendRecord has put the new record's slot number into bytes 1 to 4 of the buffer, which
        // is how the test finds the stored record.
        std::memcpy(&slot, buffer + 1, 4);
        EXPECT_EQ(Read(*cursor, slot, fMemo), "hello");
    }
}

// A caller that keeps its BLOB buffer open after posting the record (it
// never frees it) goes on writing other records: appends, edits with and
// without their own BLOBs, a delete and the reuse of its slot, and the same
// record buffer appended once more. No record may take the open buffer's
// chain or signature, and the record appended twice gets a chain of its own.
TEST_F(TBlobTest, ABufferLeftOpenAfterAWriteNeverReachesAnotherRecord) {
    auto cursor = MakeBlobTable("leftopen");
    TRecordBuilder base(*cursor), left(*cursor), second(*cursor), third(*cursor);
    base.Set(fCode, int32_t(1));
    const int32_t b = StoreNew(*cursor, base, {{fMemo, "base memo"}});
    left.Set(fCode, int32_t(2));
    int32_t size = 0;
    const std::string kept = Pattern(1200, 7);  // three blocks
    cursor->OpenBlob(fMemo, left.Data(), 2, false, false, size);
    cursor->PutBlob(fMemo, left.Data(), 0, kept.data(), int32_t(kept.size()), false);
    // Stores the record and its three-block chain. The buffer is deliberately not freed, so it is
    // still open during every write up to the FreeBlob below.
    cursor->AppendRecord(left.Data(), {.SetRecordHash = true});
    int32_t l = 0;
    std::memcpy(&l, left.Data() + 1, 4);

    second.Set(fCode, int32_t(3));
    const int32_t s = StoreNew(*cursor, second, {{fMemo, "second memo"}});
    Rewrite(*cursor, b, fMemo, "base rewritten");
    {
        std::vector<uint8_t> image = Position(*cursor, s);
        ASSERT_EQ(cursor->GetCurrentRecord(image.data(), true), 0);
        // An edit that touches no BLOB of its own. The value goes one byte in, after the field's
        // indicator byte, and the post must not pick up the buffer left open for the other record.
        const int32_t code = 33;
        std::memcpy(image.data() + cursor->FieldDefinition(fCode).Offset + 1, &code, 4);
        cursor->ModifyRecord(image.data(), {.UnlockIt = true});
    }
    EXPECT_EQ(Read(*cursor, b, fMemo), "base rewritten");
    DeleteStored(*cursor, b);
    third.Set(fCode, int32_t(4));
    const int32_t t = StoreNew(*cursor, third, {{fMemo, "third memo"}});
    EXPECT_EQ(t, b) << "the freed slot is reused";
    // The same buffer is posted as a second new record. Its BLOB already has a chain owned by the
    // first one, so the contents must be written out again to different blocks.
    cursor->AppendRecord(left.Data(), {.SetRecordHash = true});
    int32_t l2 = 0;
    std::memcpy(&l2, left.Data() + 1, 4);
    cursor->FreeBlob(fMemo, left.Data(), false, false);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);

    const std::vector<uint8_t> one = Slot(*cursor, l), two = Slot(*cursor, l2);
    EXPECT_NE(FirstBlock(*cursor, one.data(), fMemo), FirstBlock(*cursor, two.data(), fMemo));
    // Deleting a record empties its chains, so if the two records shared one, the later read of
    // the twin would fail.
    DeleteStored(*cursor, l);
    const std::map<int32_t, std::string> expected{{s, "second memo"}, {t, "third memo"}, {l2, kept}};
    // The first round reads through the cursor that made the changes and the second after closing
    // and reopening, so that state kept only in memory cannot hide a bad file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "open" : "reopened");
        for (const auto& [slot, text] : expected) EXPECT_TRUE(Read(*cursor, slot, fMemo) == text) << slot;
        cursor->CloseCursor();
        std::string log;
        // The log is passed as the callback's data pointer because the lambda captures nothing. It
        // lives for one round only, so the callback is removed below before it goes out of scope.
        cursor->SetLogCallback(&log, [](void* data, const std::string& line) {
            *static_cast<std::string*>(data) += line + "\n";
            return true;
        });
        TDataCursor::TRepairOptions options;
        // Checks the table without changing it, so the second round still sees the files as the
        // cursor wrote them.
        options.VerifyOnly = true;
        EXPECT_TRUE(cursor->RepairTable(options)) << log;
        cursor->SetLogCallback(nullptr, nullptr);
        cursor->OpenCursor();
    }
}

}  // namespace
}  // namespace quarry::cursortest
