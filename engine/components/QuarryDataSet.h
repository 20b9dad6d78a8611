#pragma once
// TQuarryDataSet: the dataset through which forms and controls read and write
// engine data, over exactly one engine cursor. A derived class makes and frees
// the cursor (CreateHandle, FreeHandle); this class carries out the
// framework's dataset contract over it: record buffers in the engine's stored
// form, field data, navigation, editing and posting, bookmarks, record numbers
// and counts, BLOB values, refresh.
//
// Record buffer, per buffered row (RecordBufferSize bytes):
//   0                engine record of the cursor (RecordSize bytes, unchanged)
//   RecordSize       calculated fields (CalcFieldsSize bytes)
//   FRecInfoOfs      record number (int32) and bookmark flag (one byte)
//   FBookmarkOfs     the cursor's bookmark of the row (BookmarkSize bytes)
//
// Errors: cursor failures propagate as EQuarryEngineError; misuse raises
// rtl::EDatabaseError. Navigation gives the framework's beginning and end
// results for the cursor's codes 8705 and 8706 instead of raising.
// Ownership: the cursor belongs to the derived class; the buffers to this one.
// Threads: main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/QuarryBaseDataSet.h"
#include "engine/components/QuarryDataSetEvents.h"
#include "platform/rtl/Streams.h"

namespace quarry {

namespace datasettexts {
inline constexpr const char* NoTableHandle = "Error creating table handle";
inline constexpr const char* NotIndexField = "Field '%s' is not in the current index";
inline constexpr const char* TooManyExchangeFields = "Too many fields for import or export";
}  // namespace datasettexts

// A key buffer: whether the key was set, how many leading key fields count,
// and an engine record whose index fields hold the key values.
struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
};
enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TQuarryRecord;

// What an OnCachedUpdateError handler answers for a record that failed to
// apply: uaFail raises the failure, uaAbort stops silently, uaSkip and
// uaApplied go on with the next record, uaRetry applies the record again.
enum class TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
// The kind of change that failed: 0 insert, 1 modify, 2 delete.
enum class TUpdateKind : uint8_t { ukInsert, ukModify, ukDelete };

class TQuarryDataSet : public TQuarryBaseDataSet, public TQuarryTableEvents {
public:
    explicit TQuarryDataSet(rtl::TComponent* owner = nullptr);
    ~TQuarryDataSet() override;

    bool AutoDisplayLabels = false;
    bool CopyOnAppend = false;
    void SetCopyOnAppend(bool value) { CopyOnAppend = value; }

    // --- the framework's contract
    bool GetFieldData(db::TField* field, db::TValueBuffer buffer) override;
    void SetFieldData(db::TField* field, db::TConstValueBuffer buffer) override;
    bool GetActiveRecordBuffer(db::TRecordBuffer& buffer) override;
    bool GetCurrentRecord(db::TRecordBuffer buffer) override;
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
    bool BookmarkValid(const db::TBookmark& bookmark) override;
    bool IsSequenced() override;
    void SetRecNo(int value) override;
    bool GetIsIndexField(const db::TField* field) override;
    void SetStateFieldValue(db::TDataSetState state, db::TField* field, const rtl::Variant& value) override;
    // A TQuarryBlobStream on the field (QuarryBlobStream.h).
    std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;

    // --- filters, FindRecord, Locate and Lookup
    bool FindRecord(bool restart, bool goForward) override;
    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, db::TLocateOptions options) override;
    rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                        const std::string& resultFields) override;
    // How far indexes answer the active filters (0 none, 1 partly, 2 fully).
    int FilterOptimizeLevel();
    double FilterExecutionTime() const { return FFilterExecutionTime; }

    // The whole BLOB of a field of the active record (grown, never shrunk,
    // to its size); its size.
    int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& buffer);
    // The cursor's buffers to disk when the table is held exclusively outside
    // a transaction, then the operating system's.
    void FlushBuffers();
    int32_t FilterRecordCount() const;
    // Reads the current index's key fields from the cursor.
    void GetIndexInfo();
    uint16_t KeySize() const { return FKeySize; }
    int32_t RecordID();
    void SetRecordID(int32_t value);
    // 32 upper-case hexadecimal digits.
    std::string RecordHash();
    // --- import, export and streams (a table or query fills them in over a
    // cursor of its own). An import or export without field names takes
    // every field in order; an import field the cursor lacks skips its
    // column, an export field it lacks raises 9985. With readHeaders the
    // file's first line names the fields. A stream is read whole from its
    // start; a saved stream holds only the new data.
    virtual void ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                             const std::vector<std::string>& fieldsToImport, const std::string& dateFormat,
                             const std::string& timeFormat, char decSeparator);
    virtual void ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                             const std::vector<std::string>& fieldsToExport, const std::string& dateFormat,
                             const std::string& timeFormat, char decSeparator);
    virtual void LoadFromStream(rtl::TStream& sourceStream);
    virtual void SaveToStream(rtl::TStream& destStream);

    // --- cached updates (QuarryCachedUpdates.cpp). While caching, edits go
    // to a private copy of the records; Apply writes all of them to the
    // table as one unit or none. Filters, key buffers and ranges (and a
    // table's master link) are kept aside meanwhile and come back after.
    void BeginCachedUpdates();
    // Nothing applied and the cache kept when a record fails (raised) or the
    // error event aborts; caching ends when every change is in the table.
    void ApplyCachedUpdates();
    void CancelCachedUpdates();
    bool CachingUpdates() const { return FCachingUpdates; }
    // The record shows the change that failed (the record as it would be
    // written, or for a delete the record as the table holds it).
    std::function<void(TQuarryDataSet* sender, TQuarryRecord& currentRecord, const std::exception& e,
                       TUpdateKind updateKind, TUpdateAction& action)>
        OnCachedUpdateError;

    int32_t RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int32_t value);
    int32_t LocalReadSize() const { return FLocalReadSize; }
    void SetLocalReadSize(int32_t value);

protected:
    // --- what a concrete dataset gives
    // Makes and opens the cursor (nullptr: none).
    virtual TDataCursor* CreateHandle() { return nullptr; }
    // Closes and frees the cursor made by CreateHandle.
    virtual void FreeHandle() {}
    // Applies what the cursor needs before the first read (a master range).
    virtual void PrepareCursor() {}
    virtual void ClearFieldDefinitions() { FieldDefs().Clear(); }
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();

    // --- the framework's hooks
    void SetFiltered(bool value) override;
    void SetFilterText(const std::string& text) override { SetFilterData(text, FilterOptions()); }
    void SetFilterOptions(db::TFilterOptions options) override { SetFilterData(Filter(), options); }
    void SetOnFilterRecord(db::TFilterRecordEvent handler) override;
    size_t RecordBufferSize() override { return FRecBufSize; }
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return FRecordSize; }
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InitRecord(db::TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const uint8_t* bookmark) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
    void GetBookmarkData(db::TRecordBuffer buffer, uint8_t* data) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const uint8_t* data) override;
    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override { return FCanModify; }
    void InternalRefresh() override;
    void ClearCalcFields(db::TRecordBuffer buffer) override;
    int GetNextRecords() override;
    int GetPriorRecords() override;
    void DoBeforeClose() override;
    void DoBeforeDelete() override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    void SetBlockReadSize(int value) override;

    // --- for the table and the query
    // The shared exchange routines over a cursor; an active dataset must be
    // in browse mode and comes back to its record afterwards.
    void ImportIntoCursor(TDataCursor& cursor, const std::string& fileToImport, char delimiter, bool readHeaders,
                          const std::vector<std::string>& fieldsToImport, const std::string& dateFormat,
                          const std::string& timeFormat, char decSeparator);
    void ExportFromCursor(TDataCursor& cursor, const std::string& exportToFile, char delimiter, bool writeHeaders,
                          const std::vector<std::string>& fieldsToExport, const std::string& dateFormat,
                          const std::string& timeFormat, char decSeparator);
    void LoadCursorFromStream(TDataCursor& cursor, rtl::TStream& sourceStream);
    void SaveCursorToStream(TDataCursor& cursor, rtl::TStream& destStream);
    // While caching: the table's own cursor (else the dataset's cursor).
    TDataCursor* RealHandle() const { return FCachingUpdates ? FCachedHandle : FHandle; }
    // What caching keeps aside and brings back (a table adds its master link).
    virtual void SaveDataSetState();
    virtual void RestoreDataSetState();
    db::TRecordBuffer OldRecordBuffer() { return {FOldRecordBuffer.data(), FOldRecordBuffer.size()}; }
    TKeyBuffer& KeyBuffer(TKeyIndex index) { return FKeyBuffers[index]; }
    void ClearKeyBuffer(TKeyBuffer& key);
    // The key buffer edited in dsSetKey (nullptr outside).
    TKeyBuffer* FKeyBuffer = nullptr;
    // The record under test in dsFilter.
    db::TRecordBuffer FFilterBuffer;
    // The key fields of the current index (field numbers of the cursor).
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    uint16_t IndexFieldNo(int32_t index) const { return FIndexFieldMap[size_t(index)]; }
    // After the cursor switched its index: the buffers are made again for
    // the new bookmark size and the index's key fields read.
    void CursorIndexChanged();
    // Raises code with the cursor's table as context.
    [[noreturn]] void RaiseCursorError(uint16_t code, const std::string& message = std::string()) const;

private:
    void ExchangeBegins();
    void ExchangeEnds(TDataCursor& cursor, bool reread);
    void ClearDataSetState();
    void EndCaching();
    static bool CacheErrorCallback(void* clientData, int32_t recordNumber, uint16_t recordSize,
                                   const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer,
                                   const std::exception& e, uint8_t operationType, bool retrying,
                                   uint8_t& response);
    void SetFilterData(const std::string& text, db::TFilterOptions options);
    int32_t MakeExpressionFilter(const std::string& text, db::TFilterOptions options);
    int32_t MakeCallbackFilter();
    void ReplaceFilter(int32_t& handle, int32_t newHandle);
    void ActivateFilters();
    void DeactivateFilters();
    static bool FilterRecordCallback(void* clientData, uint16_t recordSize, const uint8_t* recordBuffer,
                                     int32_t recordNumber);
    // Puts the key values into the temporary buffer and lets the cursor find
    // the first match (which it copies there).
    bool PrepareAndLocate(const std::string& keyFields, const rtl::Variant& keyValues, db::TLocateOptions options);
    int32_t RecordNumberOf(db::TRecordBuffer buffer) const;
    void SetRecordNumberOf(db::TRecordBuffer buffer, int32_t number) const;
    uint8_t* EnginePart(db::TRecordBuffer buffer) const { return buffer.At(0, FRecordSize); }
    template <class F>
    int WithReadAhead(F fill);

    uint16_t FRecordSize = 0;
    uint16_t FRecInfoOfs = 0;
    uint16_t FBookmarkOfs = 0;
    uint16_t FRecBufSize = 0;
    bool FCanModify = false;
    bool FCaseInsIndex = false;
    uint16_t FKeySize = 0;
    int32_t FIndexFieldCount = 0;
    std::array<uint16_t, MaxIndexKeyFields> FIndexFieldMap{};
    std::vector<uint8_t> FOldRecordBuffer;
    // With CopyOnAppend: the bookmark of the record current when an insert
    // or append began, the one the new record copies (empty: none).
    std::vector<uint8_t> FCopySource;
    std::array<TKeyBuffer, 6> FKeyBuffers;
    std::array<TKeyBuffer, 6> FSaveKeyBuffers;
    int32_t FExprFilter = 0;
    int32_t FFuncFilter = 0;
    bool FInternalFiltered = false;
    double FFilterExecutionTime = 0;
    int32_t FRemoteReadSize = 1;
    int32_t FLocalReadSize = 1;

    bool FCachingUpdates = false;
    TDataCursor* FCachedHandle = nullptr;
    bool FApplyAborted = false;
    std::unique_ptr<TQuarryRecord> FCacheRecord;
    // Kept aside while caching.
    struct TSavedState {
        std::string Filter;
        db::TFilterOptions FilterOptions;
        bool Filtered = false;
        db::TFilterRecordEvent OnFilterRecord;
        int32_t ExprFilter = 0, FuncFilter = 0;
        std::array<TKeyBuffer, 6> KeyBuffers;
    } FSavedState;
};

}  // namespace quarry
