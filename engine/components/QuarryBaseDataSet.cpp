/*
 * Links a dataset to the engine cursor in FHandle, moving field values, record hashes and whole
 * BLOBs between the cursor's record form and the framework's buffers. The static read and write
 * helpers keep no state: they get cursor, record and field numbering from the caller. The object
 * itself keeps a list of unowned pointers to the BLOB streams made on its fields. CloseCursor
 * empties that list before the framework closes, because releasing a stream still needs the cursor
 * and the record buffer.
 */
#include "engine/components/QuarryBaseDataSet.h"
#include "engine/components/QuarryBlobStream.h"
#include "platform/rtl/ScopeGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quarry {

TQuarryBaseDataSet::~TQuarryBaseDataSet() {
    // Streams are only detached here, not released: the derived part is already destroyed, and the
    // cursor it owned cannot be relied on. Detach does not call back into DetachBlobStream, so the
    // list stays unchanged during the loop.
    for (TQuarryBlobStream* stream : FBlobStreams) stream->Detach();
}

void TQuarryBaseDataSet::AttachBlobStream(TQuarryBlobStream* stream) { FBlobStreams.push_back(stream); }

void TQuarryBaseDataSet::DetachBlobStream(TQuarryBlobStream* stream) {
    FBlobStreams.erase(std::remove(FBlobStreams.begin(), FBlobStreams.end(), stream), FBlobStreams.end());
}

void TQuarryBaseDataSet::ReleaseBlobStreams() {
    std::vector<TQuarryBlobStream*> streams;
    // The list is taken over first, so the loop runs on a local copy that no attach or detach can
    // disturb. Release must precede Detach, which clears the dataset pointer Release works
    // through.
    streams.swap(FBlobStreams);
    for (TQuarryBlobStream* stream : streams) {
        stream->Release();
        stream->Detach();
    }
}

// The record buffers, the default fields and the cursor go with the close:
// a stream still open on one of them lets go of it first.
void TQuarryBaseDataSet::CloseCursor() {
    ReleaseBlobStreams();
    db::TDataSet::CloseCursor();
}

void TQuarryBaseDataSet::AddFieldDefinition(const TFieldDefValues& values) {
    if (values.DataType == db::ftUnknown) return;
    db::TFieldDefs& defs = FieldDefs();
    defs.BeginUpdate();
    rtl::TFinally restore{[&] { defs.EndUpdate(); }};
    db::TFieldDef* def = defs.AddFieldDef();
    def->SetName(values.Name);
    // The type goes before the size, since setting a type gives the definition that type's default
    // size and would overwrite one set earlier.
    def->SetDataType(values.DataType);
    def->SetSize(values.Size);
    def->SetRequired(values.Required && values.DataType != db::ftAutoInc);
    def->FieldNo = values.FieldNo;
}

void TQuarryBaseDataSet::DataConvert(db::TField* field, const void* source, void* dest, bool toNative) {
    if (field->DataType() == db::ftBCD && toNative) std::memset(dest, 0, 34);
    db::TDataSet::DataConvert(field, source, dest, toNative);
}

void TQuarryBaseDataSet::CloseBlob(db::TField* field) {
    db::TRecordBuffer record;
    if (!FHandle || field->FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return;
    const uint16_t number = uint16_t(field->FieldNo());
    const bool physical = UsesPhysicalFields();
    uint8_t* bytes = record.Data();
    // The handle test keeps FreeBlob to a field whose BLOB is really open in this record buffer.
    if (FHandle->ValidBlobHandle(number, bytes, physical)) FHandle->FreeBlob(number, bytes, physical, false);
}

bool TQuarryBaseDataSet::ReadCursorField(const TDataCursor& cursor, uint16_t fieldNo, bool physicalFields,
                                         const uint8_t* record, db::TValueBuffer buffer) {
    const TFieldDefinition& d =
        physicalFields ? cursor.GetPhysicalFieldDefinition(fieldNo) : cursor.GetFieldDefinition(fieldNo);
    // A field whose buffer form is shorter than the stored one (a wide
    // string keeps twice its length in the record) takes what fits.
    const bool fits = buffer && buffer.Size() >= size_t(d.DataSize);
    std::vector<uint8_t> scratch;
    uint8_t* target = nullptr;
    if (fits) {
        target = buffer.At(0, d.DataSize);
    } else {
        // The cursor writes the full stored form, so a short or absent buffer needs a scratch
        // area. With DataSize 100 and a 50-byte buffer, 101 zeroed bytes are filled, 50 are
        // copied, and for a string byte 49 becomes the terminator, leaving at most 49 bytes of
        // text.
        scratch.assign(size_t(d.DataSize) + 1, 0);
        target = scratch.data();
    }
    bool isBlank = true;
    if (physicalFields) cursor.GetPhysicalField(fieldNo, record, target, isBlank);
    else cursor.GetField(fieldNo, record, target, isBlank);
    if (buffer && !fits && buffer.Size() > 0) {
        std::memcpy(buffer.Data(), scratch.data(), buffer.Size());
        if (d.DataType == ftString) buffer.Data()[buffer.Size() - 1] = 0;
    }
    return !isBlank;
}

void TQuarryBaseDataSet::WriteCursorField(TDataCursor& cursor, uint16_t fieldNo, bool physicalFields,
                                          uint8_t* record, db::TConstValueBuffer buffer) {
    const TFieldDefinition& d =
        physicalFields ? cursor.GetPhysicalFieldDefinition(fieldNo) : cursor.GetFieldDefinition(fieldNo);
    const uint8_t* value = nullptr;
    std::vector<uint8_t> widened;
    // The put calls receive a pointer without a length, so a short value is padded to DataSize
    // first. An 8-byte value for a 20-byte field gets zeros in bytes 8 to 19.
    if (buffer && buffer.Size() < size_t(d.DataSize)) {
        widened.assign(size_t(d.DataSize), 0);
        std::memcpy(widened.data(), buffer.Data(), buffer.Size());
        value = widened.data();
    } else if (buffer) {
        value = buffer.At(0, d.DataSize);
    }
    if (physicalFields) cursor.PutPhysicalField(fieldNo, record, value);
    else cursor.PutField(fieldNo, record, value);
}

std::string TQuarryBaseDataSet::RecordHashText(const uint8_t* record) {
    const TMD5Digest digest = TDataCursor::GetRecordHash(record);
    std::string text;
    // Two digits and the terminator; %02X keeps the leading zero, so byte 10 gives "0A" and 16
    // bytes give 32 characters.
    char hex[3];
    for (uint8_t byte : digest.Bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    return text;
}

int32_t TQuarryBaseDataSet::ReadWholeBlob(TDataCursor& cursor, uint16_t fieldNo, uint8_t* record,
                                          bool physicalFields, std::vector<uint8_t>& buffer) {
    int32_t size = 0;
    cursor.OpenBlob(fieldNo, record, 1, physicalFields, false, size);
    rtl::TFinally restore{[&] { cursor.FreeBlob(fieldNo, record, physicalFields, false); }};
    if (size > 0) {
        // The result, not buffer.size(), tells how much is valid: a 1000-byte buffer reused for a
        // 200-byte BLOB returns 200 and keeps old bytes after that.
        if (buffer.size() < size_t(size)) buffer.resize(size_t(size));
        int32_t got = 0;
        cursor.GetBlob(fieldNo, record, 0, buffer.data(), size, got, physicalFields);
        size = got;
    }
    return size;
}

}  // namespace quarry
