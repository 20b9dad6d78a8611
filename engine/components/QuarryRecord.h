#pragma once
// TQuarryRecord: the record that trigger and write-error events show, a
// one-record dataset over an engine record buffer it does not own (the record
// the engine is about to write, or wrote). A handler reads its fields and, in
// a before-event, writes them: the values go straight into the engine's
// buffer and are what the engine writes.
// Field numbers are the table's physical ones (trigger and error events) or
// the cursor's own (cached-update errors).
// Ownership: the record owns its dataset; the buffers and the cursor are the
// engine's, valid only during the event.
// Threads: the thread of the write that raised the event.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/QuarryBaseDataSet.h"

namespace quarry {

class TQuarryRecordDataSet : public TQuarryBaseDataSet {
public:
    TQuarryRecordDataSet() = default;

    bool GetActiveRecordBuffer(db::TRecordBuffer& buffer) override;
    bool GetFieldData(db::TField* field, db::TValueBuffer buffer) override;
    void SetFieldData(db::TField* field, db::TConstValueBuffer buffer) override;
    void SetStateFieldValue(db::TDataSetState state, db::TField* field, const rtl::Variant& value) override;
    bool GetIsIndexField(const db::TField* field) override;
    // The whole BLOB of a field of the active buffer; its size.
    int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& buffer);
    int32_t RecordID();
    std::string RecordHash();
    int32_t RecordNumber() const { return FRecordNumber; }
    bool PhysicalFields() const { return FPhysicalFields; }
    bool UsesPhysicalFields() const override { return FPhysicalFields; }
    // A TQuarryBlobStream on the field (QuarryBlobStream.h).
    std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;
    // Whether the dataset shows this record of this cursor.
    bool BoundTo(const TDataCursor* cursor, const uint8_t* recordBuffer) const {
        return FHandle == cursor && FRecordBuffer == recordBuffer;
    }

    // Points the dataset at a cursor's record, then refreshes or opens it.
    void Bind(TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer,
              bool physicalFields);
    // Forgets the buffers of a write that is over, so that nothing reads them
    // any more (the edit is then cancelled).
    void Detach() {
        FRecordBuffer = nullptr;
        FOldRecordBuffer = nullptr;
    }
    // Fields are never required here: the engine checks its own rules.
    void AddFieldDefinition(const TFieldDefValues& values) override;

protected:
    size_t RecordBufferSize() override { return 1; }
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalInitFieldDefs() override;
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
    int GetRecordCount() override { return 1; }
    int GetRecNo() override { return FRecordNumber; }
    bool GetCanModify() override { return true; }

private:
    size_t EngineRecordSize() const;
    void GetIndexInfo();

    bool FPhysicalFields = true;
    int32_t FPosition = 0;  // 0 before the record, 1 on it, 2 after it
    std::array<uint16_t, MaxIndexKeyFields> FIndexFieldMap{};
    bool FCaseInsIndex = false;
    uint16_t FKeySize = 0;
    int32_t FRecordNumber = -1;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FOldRecordBuffer = nullptr;
    int32_t FIndexFieldCount = 0;
};

class TQuarryRecord {
public:
    TQuarryRecord();
    ~TQuarryRecord();
    TQuarryRecord(const TQuarryRecord&) = delete;
    TQuarryRecord& operator=(const TQuarryRecord&) = delete;

    TQuarryRecordDataSet& DataSet() { return *FDataSet; }
    int FieldCount() const { return FDataSet->FieldCount(); }
    db::TFields& Fields() { return FDataSet->Fields(); }
    bool Modified() const { return FDataSet->Modified(); }
    int32_t RecNo() const { return FDataSet->RecordNumber(); }
    int32_t RecordID() { return FDataSet->RecordID(); }
    std::string RecordHash() { return FDataSet->RecordHash(); }
    int32_t RecordSize() const;
    rtl::Variant GetFieldValue(const std::string& fieldName) const { return FDataSet->FieldValues(fieldName); }
    void SetFieldValue(const std::string& fieldName, const rtl::Variant& value) {
        FDataSet->SetFieldValues(fieldName, value);
    }
    db::TField* FieldByName(const std::string& fieldName) const { return FDataSet->FieldByName(fieldName); }
    db::TField* FindField(const std::string& fieldName) const { return FDataSet->FindField(fieldName); }
    void GetFieldNames(rtl::TStrings& list) { FDataSet->GetFieldNames(list); }
    int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& buffer) {
        return FDataSet->GetBlobFieldData(fieldNo, buffer);
    }

    // --- used by the event bridges
    void Bind(TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer,
              bool physicalFields) {
        FDataSet->Bind(cursor, recordNumber, recordBuffer, oldRecordBuffer, physicalFields);
    }
    void BeginRecordEdit() { FDataSet->Edit(); }
    bool IsRecordEditing() const { return FDataSet->State() == db::dsEdit; }
    // Posts when modified, else cancels.
    void EndRecordEdit();
    // Ends the edit of a write that failed without an error event to end it:
    // its buffers may be gone, so the edit is cancelled without reading them.
    void AbandonRecordEdit();
    // An error event answered daRetry: the write's next before-event keeps
    // the edit (and the values the handler mended). Taking it clears it.
    void SetRetryPending() { FRetryPending = true; }
    bool TakeRetryPending() { return std::exchange(FRetryPending, false); }

private:
    std::unique_ptr<TQuarryRecordDataSet> FDataSet;
    bool FRetryPending = false;
};

}  // namespace quarry
