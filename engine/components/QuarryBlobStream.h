#pragma once
// TQuarryBlobStream: the stream through which a BLOB field (memo, graphic,
// binary) of an engine dataset reads and writes the BLOB of the record in the
// dataset's active record buffer. The contents live in the cursor's BLOB
// buffers; the stream keeps only its position, which may lie past the end
// (a write there grows the BLOB).
//
// A read stream (and any stream in the filter or old-value state) opens the
// BLOB read-only and frees it when it goes. A write or read-write stream
// needs an edit: "Field '%s' cannot be modified" for a read-only field,
// "Dataset is not in edit or insert mode" for a dataset of the engine that is
// not editing (the one-record dataset of the trigger events falls back to
// reading); it opens the BLOB read-write, a write stream empties it at once,
// and a BLOB it changed stays open in the record buffer until the record is
// posted or cancelled, so a second stream of the same edit sees the change.
// Without a record buffer (an empty dataset) every operation does nothing.
//
// A stream may outlive the open it was made in: when its dataset closes (a
// database's disconnect closes it too) or is freed, the stream lets go of
// its BLOB and of the dataset; any later read, write or size raises
// "Cannot perform this operation on a closed dataset", and freeing it does
// nothing more.
//
// Errors: cursor failures pass as EQuarryEngineError. Ownership: the stream
// refers to its field and dataset while they are open. Threads: the
// dataset's.
#include <cstdint>

#include "engine/components/QuarryBaseDataSet.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/Streams.h"

namespace quarry {

class TQuarryBlobStream : public rtl::TStream {
public:
    TQuarryBlobStream(db::TBlobField* field, db::TBlobStreamMode mode);
    ~TQuarryBlobStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    // Cuts the BLOB at the position.
    void Truncate();

    // Called by the dataset: Release frees the BLOB as the stream's end
    // would (before the cursor closes), Detach forgets field and dataset.
    void Release();
    void Detach();

private:
    uint8_t* Record() const { return FBuffer.Data(); }
    uint16_t FieldNum() const { return uint16_t(FFieldNo); }
    // The field numbering of the dataset (a trigger's record: the table's).
    bool Physical() const { return FDataSet->UsesPhysicalFields(); }
    bool ReadOnlyState() const;
    // The edit the stream was opened in has ended (posted or cancelled).
    bool EditEnded() const;
    // Writes need the edit the stream was opened in.
    void CheckEditing() const;
    void MarkModified();
    // Raises when the dataset closed under the stream.
    void CheckAttached() const;

    db::TBlobField* FField;
    TQuarryBaseDataSet* FDataSet;
    db::TRecordBuffer FBuffer;
    int32_t FFieldNo = 0;
    bool FOpened = false;
    bool FModified = false;
    bool FInEdit = false;  // opened for writing in an edit or insert
    int32_t FPosition = 0;
};

}  // namespace quarry
