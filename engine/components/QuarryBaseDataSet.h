#pragma once
// TQuarryBaseDataSet: the root of every engine dataset. It holds the engine
// cursor behind the dataset (Handle) and turns engine field descriptions into
// the framework's field definitions.
// Ownership: the cursor is the derived class's (a table's own, or a query's
// statement's); this class only points at it.
// Threads: main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/QuarryFieldDefs.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "platform/db/DataSet.h"

namespace quarry {

class TQuarryBlobStream;

class TQuarryBaseDataSet : public db::TDataSet {
public:
    explicit TQuarryBaseDataSet(rtl::TComponent* owner = nullptr) : db::TDataSet(owner) {}
    ~TQuarryBaseDataSet() override;

    TDataCursor* Handle() const { return FHandle; }
    // The engine record buffer the current state reads and writes; false when
    // the state has none.
    virtual bool GetActiveRecordBuffer(db::TRecordBuffer& buffer) = 0;
    // Adds a framework field definition for a type the framework knows;
    // auto-increment fields are never required.
    virtual void AddFieldDefinition(const TFieldDefValues& values);
    // Whether field numbers are the table's physical ones (the record of a
    // trigger event) rather than the cursor's own.
    virtual bool UsesPhysicalFields() const { return false; }
    // Frees the cursor's open BLOB of the field in the active record buffer.
    void CloseBlob(db::TField* field) override;
    // A BCD value's 34-byte destination is cleared before it is written.
    void DataConvert(db::TField* field, const void* source, void* dest, bool toNative) override;
    // The BLOB streams made on this dataset's fields enter and leave here; a
    // stream still alive when the cursor closes (or the dataset goes) is
    // released and detached first, so that its later use raises and its
    // freeing touches nothing of the dataset.
    void AttachBlobStream(TQuarryBlobStream* stream);
    void DetachBlobStream(TQuarryBlobStream* stream);

protected:
    void CloseCursor() override;

    // Reads field fieldNo of record (the cursor's own numbering, or the
    // table's with physicalFields) into buffer, the field's buffer form (none:
    // only the has-value test); whether it has a value. A buffer shorter than
    // the stored form takes its first bytes (a text stays zero-terminated).
    static bool ReadCursorField(const TDataCursor& cursor, uint16_t fieldNo, bool physicalFields,
                                const uint8_t* record, db::TValueBuffer buffer);
    // Writes buffer (none: null) as field fieldNo of record; a buffer shorter
    // than the stored form is widened with zero bytes.
    static void WriteCursorField(TDataCursor& cursor, uint16_t fieldNo, bool physicalFields, uint8_t* record,
                                 db::TConstValueBuffer buffer);
    // The record's MD5 hash as 32 upper-case hexadecimal digits.
    static std::string RecordHashText(const uint8_t* record);
    // The whole BLOB of a field of record (buffer grown, never shrunk, to
    // its size), read through a BLOB opened and freed again here; its size.
    static int32_t ReadWholeBlob(TDataCursor& cursor, uint16_t fieldNo, uint8_t* record, bool physicalFields,
                                 std::vector<uint8_t>& buffer);
    TDataCursor* FHandle = nullptr;

private:
    void ReleaseBlobStreams();
    std::vector<TQuarryBlobStream*> FBlobStreams;
};

}  // namespace quarry
