#pragma once
// A register-shaped table with BLOB fields and a full-text index, records
// written through the cursor's record writes with BLOBs filled through BLOB
// buffers, and readers of the chains as the BLOB file holds them.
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

    // The stored image of a record slot, numbered as the cursor's reads number
    // the records they deliver.
    static std::vector<uint8_t> Slot(TDataCursor& cursor, int32_t number) {
        TRecord* record = nullptr;
        EXPECT_TRUE(Table(cursor).GetRecord(nullptr, number, false, 0, record));
        std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor.RecordSize());
        Table(cursor).PutRecord(record);
        if (image[0] != rsDeleted) std::memcpy(image.data() + 1, &number, 4);
        return image;
    }

    // The record of a slot made current; its image.
    static std::vector<uint8_t> Position(TDataCursor& cursor, int32_t number) {
        std::vector<uint8_t> image(size_t(cursor.RecordSize()), 0);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(image.data()) == 0) {
            int32_t n;
            std::memcpy(&n, image.data() + 1, 4);
            if (n == number) return image;
        }
        ADD_FAILURE() << "no record in slot " << number;
        return image;
    }

    // Appends a record with the given BLOB contents, written through BLOB
    // buffers of the caller opened on its record buffer; returns its slot.
    static int32_t StoreNew(TDataCursor& cursor, TRecordBuilder& record, const std::map<uint16_t, std::string>& blobs) {
        uint8_t* buffer = record.Data();
        for (const auto& [pos, text] : blobs) {
            int32_t size = 0;
            cursor.OpenBlob(pos, buffer, 2, false, false, size);
            cursor.PutBlob(pos, buffer, 0, text.data(), int32_t(text.size()), false);
        }
        cursor.AppendRecord(buffer, {.SetRecordHash = true});
        for (const auto& [pos, text] : blobs) cursor.FreeBlob(pos, buffer, false, false);
        int32_t slot;
        std::memcpy(&slot, buffer + 1, 4);
        return slot;
    }

    static void DeleteStored(TDataCursor& cursor, int32_t number) {
        std::vector<uint8_t> image = Position(cursor, number);
        cursor.DeleteRecord(image.data(), false);
    }

    // Replaces one BLOB of a stored record through an edit of the record.
    static void Rewrite(TDataCursor& cursor, int32_t number, uint16_t pos, const std::string& text) {
        std::vector<uint8_t> image = Position(cursor, number);
        cursor.GetCurrentRecord(image.data(), true);
        int32_t size = 0;
        cursor.OpenBlob(pos, image.data(), 2, false, false, size);
        cursor.TruncateBlob(pos, image.data(), 0, false);
        cursor.PutBlob(pos, image.data(), 0, text.data(), int32_t(text.size()), false);
        cursor.ModifyRecord(image.data(), {.UnlockIt = true});
        cursor.FreeBlob(pos, image.data(), false, false);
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
