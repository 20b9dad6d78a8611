// BLOB buffers of the cursor: opening and freeing BLOBs of a record buffer,
// reading and writing their ranges, and the record-level operations that the
// record writes use around a write.
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "engine/core/database/DataTable.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/tables/DataFile.h"
#include "engine/cursor/records/BlobText.h"
#include "engine/cursor/remote/RemotePath.h"

namespace quarry {

namespace {

int32_t FieldInt(const uint8_t* recordBuffer, const TFieldDefinition& field, int at) {
    int32_t value;
    std::memcpy(&value, recordBuffer + field.Offset + 1 + at, 4);
    return value;
}

void SetFieldInt(uint8_t* recordBuffer, const TFieldDefinition& field, int at, int32_t value) {
    std::memcpy(recordBuffer + field.Offset + 1 + at, &value, 4);
}

int32_t BlobValue(const uint8_t* recordBuffer, const TFieldDefinition& field) { return FieldInt(recordBuffer, field, 0); }
int32_t BlobSignature(const uint8_t* recordBuffer, const TFieldDefinition& field) {
    return FieldInt(recordBuffer, field, 4);
}

// The field holds the negated handle; its has-value byte says whether the BLOB
// has contents.
void PutHandle(uint8_t* recordBuffer, const TFieldDefinition& field, int32_t handle, bool blobEmpty) {
    recordBuffer[field.Offset] = blobEmpty ? 0 : 1;
    SetFieldInt(recordBuffer, field, 0, -handle);
}

// A buffer belongs to the record being written when the record's field holds
// its handle. A client's buffer left open after an earlier write stands for
// another record's chain: the record-level steps leave it alone, or they
// would give that chain (or its signature) to this record.
bool OpenOn(const TBlobBuffer& buffer, const uint8_t* recordBuffer) {
    return buffer.FOpenMode != bmCopy && BlobValue(recordBuffer, buffer.FFieldDefinition) == -buffer.Handle();
}

}  // namespace

// ---- TBlobBuffer ----

void TBlobBuffer::SetSize(int32_t value) {
    if (value < 0) value = 0;
    if (value == Size()) return;
    FIsDirty = true;
    if (value == 0) {
        std::vector<uint8_t>().swap(FBuffer);
        return;
    }
    FBuffer.resize(size_t(value), 0);
}

const uint8_t* TBlobBuffer::CompressBuffer(std::vector<uint8_t>& storage, int32_t& storedSize) const {
    if (FFieldDefinition.Compression == 0 || FBuffer.empty()) {
        storedSize = Size();
        return FBuffer.data();
    }
    FDataCursor.DataEngine().Hooks().Compress(FBuffer.data(), Size(), FFieldDefinition.Compression, storage);
    storedSize = int32_t(storage.size());
    return storage.data();
}

void TBlobBuffer::DecompressBuffer() {
    if (FFieldDefinition.Compression == 0 || FBuffer.empty()) return;
    std::vector<uint8_t> plain;
    FDataCursor.DataEngine().Hooks().Decompress(FBuffer.data(), Size(), INT32_MAX, plain);
    FBuffer.swap(plain);
}

bool TBlobBuffer::BelongsToField(const TFieldDefinition& field, bool resultSet) const {
    return resultSet ? FFieldDefinition.OriginFieldNum == field.OriginFieldNum : FFieldDefinition.FieldNum == field.FieldNum;
}

std::vector<TBlobBuffer*> TDataCursor::TBlobTextState::Buffers() const {
    std::vector<TBlobBuffer*> result;
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (FBlobBuffers.NextObject(handle, object)) result.push_back(static_cast<TBlobBuffer*>(object));
    return result;
}

void TDataCursor::TBlobTextStateDeleter::operator()(TBlobTextState* state) const noexcept { delete state; }

TDataCursor::TBlobTextState& TDataCursor::BlobText() const {
    if (!FBlobText) FBlobText.reset(new TBlobTextState);
    return *FBlobText;
}

// ---- fields and handles ----

const TFieldDefinition& TDataCursor::BlobFieldDefinition(uint16_t fieldNum, bool usePhysicalFields) const {
    const TFieldDefinition* field = nullptr;
    if (usePhysicalFields) {
        field = FDataTable ? FDataTable->GetFieldDefinitionByNumber(fieldNum) : nullptr;
    } else if (fieldNum >= 1 && fieldNum <= FFieldDefinitions.size()) {
        field = &FFieldDefinitions[fieldNum - 1];
    }
    if (!field || field->DataType != ftBlob || int32_t(field->Offset) + 1 + BlobFieldValueSize > FRecordSize)
        RaiseError(QUARRY_NOTABLOB, "", field ? field->FieldName.Get() : std::to_string(fieldNum));
    return *field;
}

TBlobBuffer* TDataCursor::FindBlobBuffer(int32_t handle) const {
    auto* buffer = static_cast<TBlobBuffer*>(BlobText().FBlobBuffers.FindObject(handle));
    if (!buffer) RaiseError(QUARRY_INVALIDBLOBHANDLE);
    return buffer;
}

int32_t TDataCursor::CheckBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const {
    const int32_t value = BlobValue(recordBuffer, BlobFieldDefinition(fieldNum, usePhysicalFields));
    if (value >= 0 || value == INT32_MIN) RaiseError(QUARRY_INVALIDBLOBHANDLE);
    return -value;
}

TBlobBuffer& TDataCursor::OpenedBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer,
                                           bool usePhysicalFields) const {
    return *FindBlobBuffer(CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields));
}

bool TDataCursor::ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) {
    const int32_t value = BlobValue(recordBuffer, BlobFieldDefinition(fieldNum, usePhysicalFields));
    return value < 0 && value != INT32_MIN && BlobText().FBlobBuffers.FindObject(-value) != nullptr;
}

int32_t TDataCursor::OpenBlobCount() const { return int32_t(BlobText().Buffers().size()); }

void TDataCursor::FreeBlobBuffer(TBlobBuffer* blobBuffer) {
    BlobText().FBlobBuffers.RemoveObject(blobBuffer);
    delete blobBuffer;
}

// ---- open and free ----

void TDataCursor::OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                           bool systemBlob, int32_t& newSize, bool) {
    if (FRemote) return FRemote->OpenBlob(fieldNum, recordBuffer, mode, usePhysicalFields, systemBlob, newSize);
    const TFieldDefinition& field = BlobFieldDefinition(fieldNum, usePhysicalFields);
    const bool wasReadLocked = FReadLocked;
    BeginRead();
    struct TReadUnlock {
        TDataCursor& Cursor;
        bool Keep;
        ~TReadUnlock() noexcept(false) {
            if (Keep) return;
            if (std::uncaught_exceptions() == 0) {
                Cursor.EndRead();
                return;
            }
            try {
                Cursor.EndRead();
            } catch (...) {
                // the open's own error is the one that counts
            }
        }
    } unlock{*this, wasReadLocked};

    const int32_t value = BlobValue(recordBuffer, field);
    if (value < 0) {
        auto* existing = value == INT32_MIN ? nullptr
                                            : static_cast<TBlobBuffer*>(BlobText().FBlobBuffers.FindObject(-value));
        if (!existing) RaiseError(QUARRY_INVALIDBLOBOFFSET);
        if (mode == bmReadWrite && !systemBlob && existing->FEngineAllocated)
            existing->FEngineAllocated = false;  // handed over to the client
        else
            existing->IncUseCount();
        newSize = existing->Size();
        return;
    }

    auto* buffer = new TBlobBuffer(*this);
    try {
        BlobText().FBlobBuffers.AddObject(buffer);
    } catch (const std::exception&) {
        if (buffer->Handle() == 0) delete buffer;
        RaiseError(QUARRY_OPENBLOBLIMIT);
    }
    uint8_t savedField[1 + BlobFieldValueSize];
    std::memcpy(savedField, recordBuffer + field.Offset, sizeof(savedField));
    try {
        buffer->FFieldDefinition = field;
        buffer->FPhysicalField = usePhysicalFields;
        buffer->FBlockNumber = value;
        std::memcpy(&buffer->FRecordNumber, recordBuffer + RecordNumberOffset, 4);
        buffer->FOpenMode = mode;
        buffer->FEngineAllocated = systemBlob;
        buffer->FSignature = BlobSignature(recordBuffer, field);
        bool changed = false;
        ReadBlobBlocks(*buffer, changed);
        if (changed) {
            // Another user rewrote the BLOB after this record was read: take
            // the chain the record holds now, when it is still the same record.
            const int32_t number = buffer->FRecordNumber;
            if (number <= 0 || number > FDataTable->PhysicalRecordsUsed()) RaiseError(QUARRY_KEYORRECDELETED);
            TRecord* record = nullptr;
            if (!FDataTable->GetRecord(nullptr, number, false, 0, record)) RaiseError(QUARRY_KEYORRECDELETED);
            int32_t callerID;
            std::memcpy(&callerID, recordBuffer + RecordIDOffset, 4);
            const bool same = record->Status() != rsDeleted && record->ID() == callerID;
            const int32_t block = BlobValue(record->Buffer(), field);
            const int32_t signature = BlobSignature(record->Buffer(), field);
            FDataTable->PutRecord(record);
            if (!same) RaiseError(QUARRY_KEYORRECDELETED);
            SetFieldInt(recordBuffer, field, 0, block);
            SetFieldInt(recordBuffer, field, 4, signature);
            buffer->FBlockNumber = block;
            buffer->FSignature = signature;
            ReadBlobBlocks(*buffer, changed);
            if (changed) RaiseError(QUARRY_MEMOCORRUPT);
        }
        buffer->FUseCount = 1;
        newSize = buffer->Size();
        if (IsTextIndexField(field.FieldNum)) buffer->SaveBuffer();
        PutHandle(recordBuffer, field, buffer->Handle(), buffer->Size() == 0);
    } catch (...) {
        std::memcpy(recordBuffer + field.Offset, savedField, sizeof(savedField));
        FreeBlobBuffer(buffer);
        throw;
    }
}

void TDataCursor::FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool) {
    if (FRemote) return FRemote->FreeBlob(fieldNum, recordBuffer, usePhysicalFields);
    const TFieldDefinition& field = BlobFieldDefinition(fieldNum, usePhysicalFields);
    TBlobBuffer& buffer = OpenedBlobBuffer(fieldNum, recordBuffer, usePhysicalFields);
    buffer.DecUseCount();
    if (buffer.FUseCount > 0) return;
    SetFieldInt(recordBuffer, field, 0, buffer.FBlockNumber);
    FreeBlobBuffer(&buffer);
}

// ---- ranges ----

void TDataCursor::GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, void* buffer,
                          int32_t readBytes, int32_t& actualBytes, bool usePhysicalFields) {
    if (FRemote) return FRemote->GetBlob(fieldNum, recordBuffer, offset, buffer, readBytes, actualBytes, usePhysicalFields);
    TBlobBuffer& blob = OpenedBlobBuffer(fieldNum, recordBuffer, usePhysicalFields);
    actualBytes = 0;
    if (offset < 0) RaiseError(QUARRY_INVALIDBLOBOFFSET);
    if (readBytes <= 0 || offset >= blob.Size()) return;
    actualBytes = std::min(readBytes, blob.Size() - offset);
    std::memcpy(buffer, blob.FBuffer.data() + offset, size_t(actualBytes));
}

void TDataCursor::SetBlobSize(TBlobBuffer& blobBuffer, uint8_t* recordBuffer, int32_t newSize) {
    blobBuffer.SetSize(newSize);
    recordBuffer[blobBuffer.FFieldDefinition.Offset] = blobBuffer.Size() == 0 ? 0 : 1;
}

// A write to a BLOB that is not open read-write would be lost without a word:
// it is refused.
void TDataCursor::PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const void* buffer,
                          int32_t writeBytes, bool usePhysicalFields) {
    if (FRemote) return FRemote->PutBlob(fieldNum, recordBuffer, offset, buffer, writeBytes, usePhysicalFields);
    TBlobBuffer& blob = OpenedBlobBuffer(fieldNum, recordBuffer, usePhysicalFields);
    if (blob.FOpenMode != bmReadWrite) RaiseError(QUARRY_OSEACCES);
    if (offset < 0 || writeBytes < 0 || int64_t(offset) + writeBytes > INT32_MAX) RaiseError(QUARRY_INVALIDBLOBLEN);
    if (writeBytes == 0 && offset <= blob.Size()) return;
    const int32_t end = offset + writeBytes;
    if (end > blob.Size()) blob.SetSize(end);
    if (writeBytes > 0) std::memcpy(blob.FBuffer.data() + offset, buffer, size_t(writeBytes));
    blob.FIsDirty = true;
    recordBuffer[blob.FFieldDefinition.Offset] = blob.Size() == 0 ? 0 : 1;
}

void TDataCursor::TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields) {
    if (FRemote) return FRemote->TruncateBlob(fieldNum, recordBuffer, newBytes, usePhysicalFields);
    TBlobBuffer& blob = OpenedBlobBuffer(fieldNum, recordBuffer, usePhysicalFields);
    if (blob.FOpenMode != bmReadWrite) RaiseError(QUARRY_OSEACCES);
    if (newBytes < 0) RaiseError(QUARRY_INVALIDBLOBLEN);
    SetBlobSize(blob, recordBuffer, newBytes);
}

void TDataCursor::GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields) {
    if (FRemote) return FRemote->GetBlobSize(fieldNum, recordBuffer, size, usePhysicalFields);
    size = OpenedBlobBuffer(fieldNum, recordBuffer, usePhysicalFields).Size();
}

// ---- record level ----

void TDataCursor::CancelAllBlobs(uint8_t* recordBuffer) {
    if (!FBlobText) return;
    for (uint16_t pos = 1; pos <= FFieldDefinitions.size(); ++pos) {
        const TFieldDefinition& field = FFieldDefinitions[pos - 1];
        if (field.DataType != ftBlob) continue;
        const int32_t value = BlobValue(recordBuffer, field);
        if (value >= 0 || value == INT32_MIN) continue;
        auto* buffer = static_cast<TBlobBuffer*>(BlobText().FBlobBuffers.FindObject(-value));
        if (buffer && (!buffer->FIsDirty || buffer->FEngineAllocated)) FreeBlob(pos, recordBuffer, false, true);
    }
}

void TDataCursor::FreeAllBlobs(bool forceFree, bool noRemoteCall) {
    if (FRemote && FIsOpen && !noRemoteCall) return FRemote->FreeAllBlobs(forceFree);
    if (!FBlobText) return;
    for (TBlobBuffer* buffer : BlobText().Buffers())
        if (forceFree || buffer->FEngineAllocated) FreeBlobBuffer(buffer);
}

void TDataCursor::DeleteAllBlobs(uint8_t* recordBuffer) {
    const uint16_t count = FDataTable->FieldCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(pos);
        if (!field || field->DataType != ftBlob) continue;
        int32_t size = 0;
        OpenBlob(field->FieldNum, recordBuffer, bmReadWrite, true, true, size);
        // Emptied whatever mode an earlier open gave the buffer: the record goes.
        SetBlobSize(OpenedBlobBuffer(field->FieldNum, recordBuffer, true), recordBuffer, 0);
    }
}

// The slot's chains go to the new record. A field with a buffer open on it
// keeps the handle (so the later steps know the buffer is this record's), and
// the buffer takes the slot's chain and is written into it: a chain the buffer
// held before belongs to the record it was read or written for, which must
// not share it with the new one.
void TDataCursor::CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer,
                                 bool usePhysicalFields) {
    const uint16_t count = usePhysicalFields ? FDataTable->FieldCount() : uint16_t(FFieldDefinitions.size());
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition* field =
            usePhysicalFields ? FDataTable->GetFieldDefinitionByPos(pos) : &FFieldDefinitions[pos - 1];
        if (!field || field->DataType != ftBlob) continue;
        const int32_t value = BlobValue(destRecordBuffer, *field);
        auto* open = value < 0 && value != INT32_MIN
                         ? static_cast<TBlobBuffer*>(BlobText().FBlobBuffers.FindObject(-value))
                         : nullptr;
        if (open && open->FOpenMode != bmCopy) {
            open->FBlockNumber = std::max(BlobValue(sourceRecordBuffer, *field), 0);
            open->FIsDirty = true;
            continue;
        }
        std::memcpy(destRecordBuffer + field->Offset + 1, sourceRecordBuffer + field->Offset + 1, BlobFieldValueSize);
    }
}

// A buffer's field lies at the same place of the record whichever numbering
// opened it, so its own definition places it. Each buffer open on the record
// gives its chain to its field. For an append (reuseBlockNumbers) the buffers
// already took the reused slot's chains when its blocks were copied, and the
// fields keep their handles until the BLOBs are written.
void TDataCursor::UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool) {
    if (!FBlobText || reuseBlockNumbers) return;
    for (TBlobBuffer* buffer : BlobText().Buffers())
        if (OpenOn(*buffer, recordBuffer)) SetFieldInt(recordBuffer, buffer->FFieldDefinition, 0, buffer->FBlockNumber);
}

void TDataCursor::UpdateBlobSignatures(uint8_t* recordBuffer, bool) {
    if (!FBlobText) return;
    for (TBlobBuffer* buffer : BlobText().Buffers()) {
        if (!OpenOn(*buffer, recordBuffer)) continue;
        const TFieldDefinition& field = buffer->FFieldDefinition;
        // A clean buffer stands for the chain it last wrote or read: a record
        // posted again with it carries that chain's signature, not whatever
        // the caller's record buffer still holds.
        if (!buffer->FIsDirty) {
            if (buffer->FSignature != 0) SetFieldInt(recordBuffer, field, 4, buffer->FSignature);
            continue;
        }
        buffer->FSignature = FDataTable->DataFile().GetNextBlobSignature();
        SetFieldInt(recordBuffer, field, 4, buffer->FSignature);
    }
}

bool TDataCursor::WriteAllBlobs() {
    if (!FBlobText) return false;
    std::vector<TBlobBuffer*> dirty;
    for (TBlobBuffer* buffer : BlobText().Buffers())
        if (buffer->FIsDirty && buffer->FOpenMode != bmCopy) dirty.push_back(buffer);
    for (TBlobBuffer* buffer : dirty)
        if (buffer->FRecordNumber != dirty.front()->FRecordNumber) RaiseError(QUARRY_MEMOCORRUPT);
    for (TBlobBuffer* buffer : dirty) {
        if (buffer->Size() > 0)
            WriteBlobBlocks(*buffer);
        else
            WriteEmptyBlob(*buffer);
        // What the file now holds is what the next change of the full-text
        // index starts from.
        if (buffer->FHasOldBuffer) buffer->SaveBuffer();
    }
    return !dirty.empty();
}

void TDataCursor::CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
    const uint16_t count = usePhysicalFields ? FDataTable->FieldCount() : uint16_t(FFieldDefinitions.size());
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition* field =
            usePhysicalFields ? FDataTable->GetFieldDefinitionByPos(pos) : &FFieldDefinitions[pos - 1];
        if (!field || field->DataType != ftBlob) continue;
        int32_t size = 0;
        OpenBlob(usePhysicalFields ? field->FieldNum : pos, recordBuffer, bmCopy, usePhysicalFields, false, size,
                 true);
    }
}

void TDataCursor::ReleaseBlobHandles(uint8_t* recordBuffer, bool usePhysicalFields) {
    if (!FBlobText) return;
    const uint16_t count = usePhysicalFields ? FDataTable->FieldCount() : uint16_t(FFieldDefinitions.size());
    for (uint16_t pos = 1; pos <= count; ++pos) {
        const TFieldDefinition* field =
            usePhysicalFields ? FDataTable->GetFieldDefinitionByPos(pos) : &FFieldDefinitions[pos - 1];
        if (!field || field->DataType != ftBlob) continue;
        const int32_t value = BlobValue(recordBuffer, *field);
        if (value >= 0 || value == INT32_MIN || !BlobText().FBlobBuffers.FindObject(-value)) continue;
        FreeBlob(usePhysicalFields ? field->FieldNum : pos, recordBuffer, usePhysicalFields, false);
    }
}

}  // namespace quarry
