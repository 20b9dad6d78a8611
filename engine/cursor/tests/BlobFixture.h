#pragma once
// A register-shaped table with BLOB fields and a full-text index, and the
// steps of a record write around the BLOBs: the new record's BLOBs opened and
// filled, the slot's old chains taken over, the BLOBs written and the record's
// slot given their first blocks and signatures; a delete empties every BLOB and
// keeps its chain in the freed slot.
#include <map>
#include <string>
#include <vector>

#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {

enum : uint16_t { fCode = 1, fPayee = 2, fMemo = 3, fNotes = 4, fPicture = 5 };
constexpr uint8_t NotesCompression = 6;

class TBlobTest : public TCursorTest {
protected:
    std::unique_ptr<TDataCursor> MakeBlobTable(const std::string& name, bool exclusive = true,
                                               int32_t blockSize = 512) {
        std::vector<TFieldDefinition> fields = {Field(fCode, "Code", ftInteger), Field(fPayee, "Payee", ftString, 40),
                                                Field(fMemo, "Memo", ftBlob, 0, fstMemo),
                                                Field(fNotes, "Notes", ftBlob, 0, fstMemo),
                                                Field(fPicture, "Picture", ftBlob, 0, fstGraphic)};
        fields[fNotes - 1].Compression = NotesCompression;
        auto cursor = NewCursor(name, true);
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[1] = Index("ByCode", {fCode});
        indexes[FullTextIndexPos].KeyFields[0] = fPayee;
        indexes[FullTextIndexPos].KeyFields[1] = fMemo;
        indexes[FullTextIndexPos].KeyFields[2] = fNotes;
        TCreateTableParams params;
        params.NewBlobBlockSize = blockSize;
        params.LeaveOpen = true;
        cursor->CreateTable(params, std::move(fields), 1, indexes);
        if (!exclusive) {
            cursor->CloseCursor();
            cursor->SetExclusive(false);
            cursor->OpenCursor();
        }
        return cursor;
    }

    static TDataTable& Table(TDataCursor& cursor) { return *cursor.DataTable(); }

    // The stored image of a record slot.
    static std::vector<uint8_t> Slot(TDataCursor& cursor, int32_t number) {
        TRecord* record = nullptr;
        EXPECT_TRUE(Table(cursor).GetRecord(nullptr, number, false, 0, record));
        std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor.RecordSize());
        Table(cursor).PutRecord(record);
        return image;
    }

    // Puts the BLOB fields of image into the record slot.
    static void StoreBlobFields(TDataCursor& cursor, int32_t number, const uint8_t* image) {
        TRecord* record = nullptr;
        ASSERT_TRUE(Table(cursor).GetRecord(nullptr, number, false, 0, record));
        for (uint16_t pos : {fMemo, fNotes, fPicture}) {
            const TFieldDefinition& f = cursor.FieldDefinition(pos);
            std::memcpy(record->Buffer() + f.Offset, image + f.Offset, 9);
        }
        record->SetIsDirty(true);
        Table(cursor).PutRecord(record);
    }

    static void WriteBlobs(TDataCursor& cursor, uint8_t* image, bool physical) {
        cursor.UpdateBlobSignatures(image, physical);
        cursor.WriteAllBlobs();
        cursor.UpdateBlobBlocks(image, false, physical);
        cursor.FreeAllBlobs(false, false);
    }

    // Appends a record with the given BLOB contents (engine-allocated buffers,
    // freed by the write) and returns its slot number.
    static int32_t StoreNew(TDataCursor& cursor, TRecordBuilder& record, const std::map<uint16_t, std::string>& blobs) {
        uint8_t* buffer = record.Data();
        for (const auto& [pos, text] : blobs) {
            int32_t size = 0;
            cursor.OpenBlob(pos, buffer, 2, false, true, size);
            cursor.TruncateBlob(pos, buffer, 0, false);
            cursor.PutBlob(pos, buffer, 0, text.data(), int32_t(text.size()), false);
        }
        std::vector<uint8_t> scratch(buffer, buffer + cursor.RecordSize());
        const int32_t slot = Table(cursor).GetNextFreeRecordNumber();
        if (slot <= Table(cursor).PhysicalRecordsUsed()) {
            const std::vector<uint8_t> old = Slot(cursor, slot);
            cursor.CopyBlobBlocks(old.data(), scratch.data(), false);
        } else {
            for (uint16_t pos : {fMemo, fNotes, fPicture})
                std::memset(scratch.data() + cursor.FieldDefinition(pos).Offset + 1, 0, 8);
        }
        cursor.AppendRecord(scratch.data(), false, false, false, false, false);
        cursor.AddTextIndexWords(scratch.data());
        cursor.UpdateBlobBlocks(scratch.data(), true, false);
        WriteBlobs(cursor, scratch.data(), false);
        StoreBlobFields(cursor, slot, scratch.data());
        Table(cursor).FlushBuffers(false, true, true, true, false);
        std::memcpy(buffer, scratch.data(), size_t(cursor.RecordSize()));
        return slot;
    }

    // Deletes the record of a slot the way a delete treats its BLOBs.
    static void DeleteStored(TDataCursor& cursor, int32_t number) {
        std::vector<uint8_t> image = Slot(cursor, number);
        std::memcpy(image.data() + 1, &number, 4);
        cursor.DeleteAllBlobs(image.data());
        cursor.DeleteTextIndexWords(image.data());
        WriteBlobs(cursor, image.data(), true);
        StoreBlobFields(cursor, number, image.data());
        cursor.DeleteRecord(image.data(), false);
    }

    // Replaces one BLOB of a stored record.
    static void Rewrite(TDataCursor& cursor, int32_t number, uint16_t pos, const std::string& text) {
        std::vector<uint8_t> image = Slot(cursor, number);
        const std::vector<uint8_t> old = image;
        int32_t size = 0;
        cursor.OpenBlob(pos, image.data(), 2, false, true, size);
        cursor.TruncateBlob(pos, image.data(), 0, false);
        cursor.PutBlob(pos, image.data(), 0, text.data(), int32_t(text.size()), false);
        cursor.UpdateTextIndexWords(image.data(), old.data());
        WriteBlobs(cursor, image.data(), false);
        StoreBlobFields(cursor, number, image.data());
        Table(cursor).FlushBuffers(false, true, true, true, false);
    }

    // The contents of a stored record's BLOB, read through a buffer of its own.
    static std::string Read(TDataCursor& cursor, int32_t number, uint16_t pos) {
        std::vector<uint8_t> image = Slot(cursor, number);
        return ReadFrom(cursor, image.data(), pos);
    }

    static std::string ReadFrom(TDataCursor& cursor, uint8_t* image, uint16_t pos) {
        int32_t size = 0;
        cursor.OpenBlob(pos, image, 1, false, false, size);
        std::string text(size_t(size), '\0');
        int32_t got = 0;
        cursor.GetBlob(pos, image, 0, text.data(), size, got, false);
        cursor.FreeBlob(pos, image, false, false);
        EXPECT_EQ(got, size);
        return text;
    }

    static int32_t FirstBlock(TDataCursor& cursor, const uint8_t* image, uint16_t pos) {
        int32_t block;
        std::memcpy(&block, image + cursor.FieldDefinition(pos).Offset + 1, 4);
        return block;
    }

    // The blocks of a chain from its first block, as the file holds them.
    static std::vector<TBlockHeader> Chain(TDataCursor& cursor, int32_t first, int limit = 100000) {
        std::vector<TBlockHeader> headers;
        for (int32_t n = first; n != 0 && int(headers.size()) < limit;) {
            TBlock* block = nullptr;
            EXPECT_TRUE(Table(cursor).GetBlock(nullptr, n, false, 0, block));
            headers.push_back(block->Header());
            n = block->NextNumber();
            Table(cursor).PutBlock(block);
        }
        return headers;
    }

    template <typename F>
    static void ChangeBlock(TDataCursor& cursor, int32_t number, F&& change) {
        TBlock* block = nullptr;
        ASSERT_TRUE(Table(cursor).GetBlock(nullptr, number, false, 0, block));
        change(*block);
        block->SetIsDirty(true);
        Table(cursor).PutBlock(block);
        Table(cursor).FlushBuffers(false, true, true, true, false);
    }

    static std::string Pattern(size_t size, uint32_t seed) {
        std::string text(size, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            text[i] = char(x);
        }
        return text;
    }
};

}  // namespace quarry::cursortest
