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
#include "engine/cursor/DataCursor.h"
#include "platform/db/DataSet.h"

namespace quarry {

class TQuarryBaseDataSet : public db::TDataSet {
public:
    explicit TQuarryBaseDataSet(rtl::TComponent* owner = nullptr) : db::TDataSet(owner) {}

    TDataCursor* Handle() const { return FHandle; }
    // The engine record buffer the current state reads and writes; false when
    // the state has none.
    virtual bool GetActiveRecordBuffer(db::TRecordBuffer& buffer) = 0;
    // Adds a framework field definition for a type the framework knows;
    // auto-increment fields are never required.
    virtual void AddFieldDefinition(const TFieldDefValues& values);
    // A BCD value's 34-byte destination is cleared before it is written.
    void DataConvert(db::TField* field, const void* source, void* dest, bool toNative) override;

protected:
    // The record's MD5 hash as 32 upper-case hexadecimal digits.
    static std::string RecordHashText(const uint8_t* record);
    // The whole BLOB of a field of record (buffer grown, never shrunk, to
    // its size), read through a BLOB opened and freed again here; its size.
    static int32_t ReadWholeBlob(TDataCursor& cursor, uint16_t fieldNo, uint8_t* record, bool physicalFields,
                                 std::vector<uint8_t>& buffer);
    TDataCursor* FHandle = nullptr;
};

}  // namespace quarry
