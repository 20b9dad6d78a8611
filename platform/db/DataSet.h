#pragma once
// TDataSet: the framework's dataset. It owns a ring of record buffers (their
// size and bytes are the dataset class's), the state machine of browsing and
// editing, the events in their fixed order, the fields and field definitions,
// and the data sources that show it. A dataset class (a table, a query, the
// in-memory datasets of tests) derives from it and provides the hooks of the
// "What a class provides" section below.
//
// Ring invariants: BufferCount() is the largest BufferCount of the attached
// data links (at least 1); the ring has BufferCount() + 1 buffers, the last
// being TempBuffer(); the first RecordCountInRing() hold records, the one at
// ActiveRecordIndex() being the current one.
//
// Errors are rtl::EDatabaseError with the texts of DBErrors.h. A failing hook
// leaves the dataset in browse mode (or closed, for Open) and propagates.
// Ownership: default fields belong to the dataset; persistent fields to
// whoever made them. Data sources are not owned. The record buffers belong to
// the framework, which allocates them zero-filled in the size the class asks
// for (RecordBufferSize) and frees them. Destroying an open dataset closes it
// without events and calls no hook of the class (its part is gone by then):
// a class keeps what it must release in members that release themselves.
// Threads: main thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBErrors.h"
#include "platform/db/DBTypes.h"
#include "platform/db/Field.h"
#include "platform/db/FieldDefs.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"

namespace db {

class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TDataSetErrorEvent = std::function<void(TDataSet*, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

// Where an exception raised inside a data-aware control's write, or inside a
// filter callback, goes: the application sets the guard's handler; without one
// the exception propagates.
void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler);
void HandleApplicationException(std::exception_ptr error);

class TDataSet : public rtl::TComponent {
public:
    explicit TDataSet(rtl::TComponent* owner = nullptr);
    ~TDataSet() override;

    // --- opening and closing
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    void SetActive(bool value);
    TDataSetState State() const { return FState; }

    // --- navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // The records actually moved (negative backwards).
    int MoveBy(int distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const;
    int RecordCount();
    int RecNo();
    // Moves to the record number (the class's; the default does nothing).
    virtual void SetRecNo(int) {}
    void Refresh();
    void Resync(TResyncMode mode);

    // --- editing
    void Insert();
    void Append();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void CheckBrowseMode();
    void UpdateRecord();
    // Every field releases what it holds for the edit (FreeBuffers): done
    // when a post, a cancel or a delete ends the edit.
    void FreeFieldBuffers();
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    bool CanModify() { return GetCanModify(); }
    void CheckCanModify();

    // --- fields
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FindField(const std::string& name) const { return FFields.FindField(name); }
    TField* FieldByName(const std::string& name) const { return FFields.FieldByName(name); }
    // The fields named in a ";"-separated list ("Field '%s' not found").
    void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
    void GetFieldNames(rtl::TStrings& list);
    TFieldDefs& FieldDefs() { return *FFieldDefs; }
    // Field values by name; several names give a variant array.
    Variant FieldValues(const std::string& names) const;
    void SetFieldValues(const std::string& names, const Variant& value);
    bool DefaultFields() const { return FDefaultFields; }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    bool AutoCalcFields = true;

    // --- filters (the setters are virtual for the classes that filter)
    const std::string& Filter() const { return FFilterText; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    bool Filtered() const { return FFiltered; }
    void SetFilteredValue(bool value) { SetFiltered(value); }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptionsValue(TFilterOptions options) { SetFilterOptions(options); }
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    void SetOnFilterRecordValue(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    virtual bool FindRecord(bool restart, bool goForward);
    virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
    virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields);

    // --- bookmarks
    TBookmark Bookmark();
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    TBookmark GetBookmark() { return Bookmark(); }
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark&) {}
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // -1, 0, 1; two empty bookmarks are equal, an empty one sorts last.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    int BookmarkSize() const { return FBookmarkSize; }

    // --- screen updates
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    // --- BLOBs
    virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    virtual void CloseBlob(TField*) {}

    // --- misc
    int BlockReadSize() const { return FBlockReadSize; }
    void SetBlockReadSizeValue(int value) { SetBlockReadSize(value); }
    virtual bool IsSequenced() { return true; }
    virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
    // Field data of the record the state selects (see the hooks).
    // The buffer holds the field's DataSize bytes (none: only the has-value
    // test, or for a write no value); a class writes or reads only inside it.
    virtual bool GetFieldData(TField* field, TValueBuffer buffer) = 0;
    virtual void SetFieldData(TField* field, TConstValueBuffer buffer) = 0;
    // The master source of a detail dataset (nullptr otherwise).
    virtual TDataSource* GetDataSource() { return nullptr; }
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
    virtual bool GetIsIndexField(const TField*) { return false; }
    virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
    virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
    // Every data event; a class that overrides it calls this one.
    virtual void DataEvent(TDataEvent event, intptr_t info);
    // A definition collection changed.
    virtual void DefChanged(TDefCollection*) {}
    // Reads the field definitions from the class (InternalInitFieldDefs) and
    // marks them Updated.
    void InitFieldDefs();
    TFieldClass GetFieldClassFor(TFieldType type) { return GetFieldClass(type); }
    virtual void UpdateIndexDefs() {}
    // Moves a value between a field and a buffer (identity here).
    virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
    virtual void InternalHandleException(std::exception_ptr error) { HandleApplicationException(error); }

    // --- buffers, readable by data links and classes
    int BufferCount() const { return FBufferCount; }
    int RecordCountInRing() const { return FRecordCount; }
    int ActiveRecordIndex() const { return FActiveRecord; }
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer TempBuffer() const;
    TRecordBuffer CalcBuffer() const { return FState == dsCalcFields ? FCalcBuffer : ActiveBuffer(); }
    TRecordBuffer Buffer(int index) const { return FBuffers[index]; }

    // --- events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
        BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
        BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // --- What a class provides: buffers and hooks
    // Bytes of each record buffer the framework allocates (asked whenever the
    // ring grows, so a class may change it between opens).
    virtual size_t RecordBufferSize() = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() { return 0; }
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual TFieldClass GetFieldClass(TFieldType type);
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    virtual void InternalPost() = 0;
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual bool GetCanModify() { return true; }
    virtual void InternalRefresh() {}
    virtual void ClearCalcFields(TRecordBuffer buffer);
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void SetBlockReadSize(int value);
    virtual void SetFiltered(bool value) { FFiltered = value; }
    virtual void SetFilterText(const std::string& text) { FFilterText = text; }
    virtual void SetFilterOptions(TFilterOptions options) { FFilterOptions = options; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual bool GetNextRecord();
    virtual bool GetPriorRecord();
    // Event raisers: an override runs its own step, then the framework's.
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { Fire(AfterRefresh); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    // --- helpers for the classes
    // Closes without events (through the hooks: a class may call it in its
    // own destructor when its close must run there).
    void CloseWithoutEvents();
    void SetState(TDataSetState value);
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void CheckActive() const;
    void CheckInactive() const;
    void CursorPosChanged() { FCurrentRecord = -1; }
    void UpdateCursorPos();
    void ClearBuffers();
    void ActivateBuffers();
    void SetBufListSize(int value);
    void GetCalcFields(TRecordBuffer buffer);
    void CalculateFields(TRecordBuffer buffer);
    void CreateFields();
    void DestroyFields();
    // Binds the fields to the definitions (binding) or unbinds them, and
    // places the calculated fields (CalcFieldsSize).
    void BindFields(bool binding);
    void SetBookmarkSize(int size) { FBookmarkSize = size; }
    // The checks of every field write (state, read-only) and OnValidate.
    void CheckFieldWrite(TField* field, const void* buffer);
    // After a field's bytes were written: the field-change event.
    void FieldWritten(TField* field);
    // Calculated part of a buffer, from calcOffset: one has-value byte, then
    // DataSize bytes, at each field's Offset.
    bool ReadCalcField(TRecordBuffer record, size_t calcOffset, const TField* field, TValueBuffer buffer) const;
    void WriteCalcField(TRecordBuffer record, size_t calcOffset, const TField* field, TConstValueBuffer buffer) const;
    // The states in which calculated fields have values.
    bool CalcFieldsReadable() const;
    // Runs an internal step under its error event (daFail raises, daAbort
    // raises EAbort, daRetry runs it again).
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
    void Fire(const TDataSetNotifyEvent& event) {
        if (event) event(this);
    }

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    void UpdateBufferCount();
    void SetBufferCount(int value);
    void MoveBuffer(int from, int to);
    void SetCurrentRecord(int index);
    void BeginInsertAppend();
    void EndInsertAppend();
    void DoInternalOpen();
    void CheckRequiredFields();
    void AddField(TField* field);
    void RemoveField(TField* field);
    bool ResyncRing(TResyncMode mode);
    // After a post while the controls are disabled: the window shrinks to the
    // current record, read again (no control shows the others, and steps
    // from there read their records as they go); false when the current
    // record cannot be read. EnableControls fills the window again.
    bool ResyncCurrentOnly();

    TDataSetState FState = dsInactive;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    int FDisableCount = 0;
    int FTempStateDepth = 0;
    std::vector<bool> FSavedModified;
    bool FModified = false;
    bool FBOF = true;
    bool FEOF = true;
    bool FDefaultFields = false;
    bool FInternalOpenComplete = false;
    bool FLastResyncFromPrior = false;
    bool FWindowShrunk = false;  // by ResyncCurrentOnly, until filled again
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    int FBookmarkSize = 0;
    int FCalcFieldsSize = 0;
    int FBlockReadSize = 0;
    TRecordBuffer FCalcBuffer;
    std::vector<TRecordBuffer> FBuffers;
    std::vector<std::unique_ptr<uint8_t[]>> FBufferMemory;  // the bytes behind FBuffers, in any order
    TFields FFields;
    std::vector<TField*> FDefaultFieldList;
    std::unique_ptr<TFieldDefs> FFieldDefs;
    std::vector<TDataSource*> FDataSources;
    std::string FFilterText;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
    TFilterRecordEvent FOnFilterRecord;
};

}  // namespace db
