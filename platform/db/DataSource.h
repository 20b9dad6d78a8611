#pragma once
// Data sources and data links: how controls, grids and detail datasets follow
// a dataset. A dataset sends each data event to its data sources in the order
// they were attached; a source passes it to its links in the order they were
// attached and raises its own events. While the dataset's controls are
// disabled (DisableControls) nothing reaches the sources.
// A link's window is BufferCount consecutive records of the dataset's ring
// that holds the current record.
// Ownership: neither sources nor links own each other or the dataset; a link
// or source that is deleted detaches itself.
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

namespace db {

class TDataSource : public rtl::TComponent {
public:
    explicit TDataSource(rtl::TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    // "Circular data links are not allowed" when the dataset follows this source.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool AutoEdit = true;
    // The dataset's state, or dsInactive without an enabled, open dataset.
    TDataSetState State() const { return FState; }
    // Puts a browsing dataset into an edit mode when AutoEdit.
    void Edit();
    // True when the source's dataset is dataSet or its master source is.
    bool IsLinkedTo(TDataSet* dataSet) const;

    std::function<void(TDataSource*, TField*)> OnDataChange;
    std::function<void(TDataSource*)> OnStateChange;
    std::function<void(TDataSource*)> OnUpdateData;

    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    TDataSetState FState = dsInactive;
    std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // Index of the current record in the window; setting it points the
    // dataset at record i of the window without any event (restore it!).
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int value);
    // Records in the window.
    int RecordCount() const;
    // Asks the source for an edit mode; true when the dataset is in one now.
    bool Edit();
    // Has the link write its pending value (UpdateData), once.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    // The link whose control shows field takes the focus and clears field.
    virtual void FocusControl(TField*&) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    void UpdateRange();
    TDataSource* FDataSource = nullptr;
    int FFirstRecord = 0;
    int FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

// A link through which a dataset follows another one.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// The link of a detail dataset to its master: OnMasterChange after the master
// opens, scrolls, is refreshed or changes its data, and after a change of one
// of Fields (not in dsSetKey); OnMasterDisable when the master closes or the
// source is cleared. Before the master moves the detail goes to browse mode.
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}
    TDataSet* DetailDataSet() const override { return FDetail; }
    const std::string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const std::string& names);
    // The master's fields, resolved when the link becomes active.
    const std::vector<TField*>& Fields() const { return FFields; }
    std::function<void(TMasterDataLink*)> OnMasterChange;
    std::function<void(TMasterDataLink*)> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet* FDetail;
    std::string FFieldNames;
    std::vector<TField*> FFields;
};

// The link of a control that shows one field.
class TFieldDataLink : public TDataLink {
public:
    TField* Field() const { return FField; }
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    void* Control = nullptr;
    // False for a read-only dataset, a read-only field, a calculated field
    // outside the edit modes, or no field.
    bool CanModify() const;
    bool Editing() const { return FFieldEditing; }
    // The control's text differs from the field; written at UpdateRecord.
    bool GetModified() const { return FModified; }
    void Modified() { FModified = true; }
    bool Edit();
    // Shows the field's value again (drops the control's change).
    void Reset();

    std::function<void()> OnDataChange;
    std::function<void()> OnEditingChange;
    std::function<void()> OnUpdateData;
    std::function<void()> OnActiveChange;
    std::function<void()> OnFocusControl;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void FocusControl(TField*& field) override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    void UpdateField();
    void SetField(TField* field);
    void SetFieldEditing(bool value);
    TField* FField = nullptr;
    std::string FFieldName;
    bool FModified = false;
    bool FFieldEditing = false;
};

}  // namespace db
