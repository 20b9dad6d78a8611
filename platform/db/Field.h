#pragma once
// Field objects: one column of a dataset as the program sees it. A field
// reads and writes its value through its dataset (GetFieldData/SetFieldData)
// in the buffer form of its class (FieldTypes.h) and converts between that and
// the accessors' kinds.
// Ownership: a field is a component; its owner deletes it. Default fields are
// owned by their dataset and deleted when it closes. A field belongs to at
// most one dataset's Fields list; SetDataSet moves it (only while both
// datasets are closed).
// Reads of a field without value give a null Value, the empty text, 0, 0.0 and
// false; so does every read while the dataset is closed. Writes need an edit
// mode of the dataset (or dsCalcFields for a calculated field).
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBErrors.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"

namespace db {

using rtl::Currency;
using rtl::TDateTime;
using rtl::Variant;

class TDataSet;
class TField;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A field class: makes a field of that class with the given owner.
using TFieldClass = TField* (*)(rtl::TComponent* owner);
template <class T>
TField* NewField(rtl::TComponent* owner) {
    return new T(owner);
}

class TField : public rtl::TComponent {
public:
    explicit TField(rtl::TComponent* owner);
    ~TField() override;

    // --- identity and layout
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return FFieldKind == TFieldKind::fkCalculated; }
    bool Lookup() const { return FFieldKind == TFieldKind::fkLookup; }
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    virtual void SetSize(int32_t size);
    // Bytes of the buffer form.
    virtual int32_t DataSize() const = 0;
    int32_t FieldNo() const { return FFieldNo; }
    // Offset of a calculated or lookup field in the calculated part of a
    // record buffer (its has-value byte); set when the dataset opens.
    int32_t Offset() const { return FOffset; }
    int Index() const;
    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* dataSet);
    virtual bool IsBlob() const { return false; }
    // Releases what the field holds for the record being edited (a BLOB
    // changed in the edit); the dataset calls it when the edit ends.
    virtual void FreeBuffers() {}
    bool IsIndexField() const;
    bool CanModify() const;

    // --- presentation
    std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
    std::string DisplayName() const { return DisplayLabel(); }
    int32_t DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultWidth(); }
    void SetDisplayWidth(int32_t width) { FDisplayWidth = width; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a) { FAlignment = a; }
    bool Visible = true;
    bool ReadOnly = false;
    bool Required = false;
    std::string Origin;
    // The control that shows the field takes the focus (deFocusControl).
    void FocusControl();

    // --- lookup fields
    TDataSet* LookupDataSet = nullptr;
    std::string LookupKeyFields;    // fields of LookupDataSet, ";"-separated
    std::string LookupResultField;  // field of LookupDataSet
    std::string KeyFields;          // fields of this dataset, ";"-separated

    // --- values
    bool IsNull() const;
    void Clear() { SetData(nullptr); }
    virtual Variant Value() const = 0;
    virtual void SetValue(const Variant& value);
    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual Currency AsCurrency() const;
    virtual void SetAsCurrency(Currency value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    // The edit form and the display form (OnGetText may replace both).
    std::string Text() const;
    void SetText(const std::string& text);
    std::string DisplayText() const;
    // The value before the current edit, and the value being written.
    Variant OldValue() const;
    Variant NewValue() const;

    // --- raw access in the buffer form
    // True when the field has a value; copies DataSize bytes when buffer is set.
    bool GetData(void* buffer) const;
    // Writes DataSize bytes (nullptr: no value) through the dataset.
    void SetData(const void* buffer);
    // OnValidate with buffer visible as the field's value (called by datasets).
    void Validate(const void* buffer);
    // OnChange (called by the dataset after a write).
    void Change();

    // --- events
    std::function<void(TField*)> OnChange;
    std::function<void(TField*)> OnValidate;
    std::function<void(TField*, std::string& text, bool displayText)> OnGetText;
    std::function<void(TField*, const std::string& text)> OnSetText;

protected:
    // The text forms; displayText false gives the edit form.
    virtual std::string GetText(bool displayText) const;
    virtual int32_t DefaultWidth() const { return 10; }
    void SetDataType(TFieldType type) { FDataType = type; }
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void RangeError(const std::string& value, const std::string& low, const std::string& high) const;
    // The dataset's format settings snapshot.
    static rtl::TFormatSettings Settings();

private:
    friend class TDataSet;
    friend class TFields;
    friend class TFieldDef;
    std::string FFieldName;
    std::string FDisplayLabel;
    TFieldKind FFieldKind = TFieldKind::fkData;
    TFieldType FDataType = ftUnknown;
    int32_t FSize = 0;
    int32_t FFieldNo = 0;
    int32_t FOffset = 0;
    int32_t FDisplayWidth = 0;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    TDataSet* FDataSet = nullptr;
    const void* FValidateBuffer = nullptr;
    bool FValidating = false;
};

// The names of a ";"-separated list, blanks around each trimmed, empty ones left out.
std::vector<std::string> SplitFieldNames(const std::string& names);

// The fields of a dataset in order (not owning).
class TFields {
public:
    int Count() const { return static_cast<int>(FList.size()); }
    TField* operator[](int index) const { return Fields(index); }
    TField* Fields(int index) const;  // EListError outside the bounds
    TField* FindField(const std::string& name) const;  // without regard to case
    TField* FieldByName(const std::string& name) const;  // "Field '%s' not found"
    int IndexOf(const TField* field) const;
    std::vector<TField*>::const_iterator begin() const { return FList.begin(); }
    std::vector<TField*>::const_iterator end() const { return FList.end(); }

private:
    friend class TDataSet;
    friend class TField;
    std::vector<TField*> FList;
};

}  // namespace db
