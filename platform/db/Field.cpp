/*
 * Implements the base behaviour of dataset fields and their ordered list. Reads run from an
 * accessor such as AsInteger through the class's Value to GetData, which asks the dataset, or the
 * candidate buffer while Validate runs. Base writes funnel through SetValue into SetAsString, and
 * raw bytes go through SetData to the dataset. Layout changes and moves between datasets are
 * refused while the dataset is open. Conversion failures in the numeric, date and boolean getters
 * surface as errors that name the field.
 */
#include "platform/db/Field.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DataSet.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace db {

TField::TField(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TField::~TField() {
    Destroying();
    if (FDataSet) FDataSet->RemoveField(this);
}

void TField::SetFieldName(const std::string& name) {
    // A field without a dataset may be renamed freely; the same guard protects the kind and the
    // size.
    if (FDataSet && FDataSet->Active()) DatabaseError(texts::DataSetOpen);
    FFieldName = name;
}

void TField::SetFieldKind(TFieldKind kind) {
    if (FDataSet && FDataSet->Active()) DatabaseError(texts::DataSetOpen);
    FFieldKind = kind;
}

void TField::SetSize(int32_t size) {
    if (FDataSet && FDataSet->Active()) DatabaseError(texts::DataSetOpen);
    FSize = size;
}

// -1 means that the field has no dataset or is not in its list.
int TField::Index() const { return FDataSet ? FDataSet->FFields.IndexOf(this) : -1; }

void TField::SetDataSet(TDataSet* dataSet) {
    // Setting the current dataset again is a no-op even while it is open, since this test comes
    // before the open check.
    if (dataSet == FDataSet) return;
    // Both datasets are checked before the field leaves the old one, so a refused move changes
    // nothing.
    if ((FDataSet && FDataSet->Active()) || (dataSet && dataSet->Active())) DatabaseError(texts::DataSetOpen);
    if (FDataSet) FDataSet->RemoveField(this);
    if (dataSet) dataSet->AddField(this);
}

bool TField::IsIndexField() const { return FDataSet && FDataSet->GetIsIndexField(this); }

bool TField::CanModify() const {
    if (ReadOnly || !FDataSet) return false;
    if (FFieldKind == TFieldKind::fkData) {
        // In key-setting mode a data field is writable only when it belongs to the index, whatever
        // the dataset's own CanModify says.
        if (FDataSet->State() == dsSetKey) return IsIndexField();
        return FDataSet->CanModify();
    }
    // Calculated and lookup fields do not ask the dataset's CanModify; its state alone decides.
    return IsEditMode(FDataSet->State()) || FDataSet->State() == dsCalcFields;
}

void TField::FocusControl() {
    if (!FDataSet) return;
    TField* field = this;
    // The address of a local pointer travels as the event's info, so the link that takes the focus
    // can clear it. It is valid only during this call and must not be kept.
    FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

bool TField::GetData(void* buffer) const {
    // While OnValidate runs, ordinary accessors that end here see the value being checked instead
    // of the stored one. A null candidate reads as no value.
    if (FValidating) {
        if (!FValidateBuffer) return false;
        if (buffer) std::memcpy(buffer, FValidateBuffer, static_cast<size_t>(DataSize()));
        return true;
    }
    if (!FDataSet || FDataSet->State() == dsInactive || FDataSet->State() == dsOpening) return false;
    // A null buffer still carries DataSize as its length, so the receiver must test the pointer,
    // not the length, to recognise a mere has-value query.
    return FDataSet->GetFieldData(const_cast<TField*>(this),
                                  TValueBuffer(static_cast<uint8_t*>(buffer), static_cast<size_t>(DataSize())));
}

void TField::SetData(const void* buffer) {
    if (!FDataSet) DatabaseErrorFmt(texts::NoDataSet, {DisplayName()});
    if (!FDataSet->Active()) DatabaseError(texts::DataSetClosed);
    // As in GetData, clearing passes a null pointer with a nonzero length.
    FDataSet->SetFieldData(this, TConstValueBuffer(static_cast<const uint8_t*>(buffer),
                                                   static_cast<size_t>(DataSize())));
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    FValidating = true;
    FValidateBuffer = buffer;
    // The guard also runs when the handler throws to reject the value; otherwise later reads would
    // still go to a buffer that may be gone.
    rtl::TFinally restore{[&] {
        FValidating = false;
        FValidateBuffer = nullptr;
    }};
    OnValidate(this);
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) {
        Clear();
        return;
    }
    // The base class writes values as text: SetAsInteger(5) becomes a Variant, arrives here and
    // ends as SetAsString("5"). A class must override SetValue or SetAsString, because the base
    // SetAsString only raises.
    SetAsString(value.AsString());
}

// The base accessors go through Value; the classes override what they hold.
std::string TField::AsString() const { return rtl::VarToStr(Value()); }
void TField::SetAsString(const std::string&) { AccessError("String"); }

int32_t TField::AsInteger() const {
    const Variant v = Value();
    // No value reads as 0, so callers that must tell it from a stored 0 need IsNull. The other
    // getters below follow the same pattern.
    if (rtl::VarIsClear(v)) return 0;
    try {
        return v.AsInteger();
    } catch (const rtl::EVariantError&) {
        // Replaces the variant error with one naming the field. AccessError does not return, hence
        // no return statement after the catch.
        AccessError("Integer");
    }
}
void TField::SetAsInteger(int32_t value) { SetValue(Variant(value)); }

int64_t TField::AsLargeInt() const {
    const Variant v = Value();
    if (rtl::VarIsClear(v)) return 0;
    try {
        return v.AsInt64();
    } catch (const rtl::EVariantError&) {
        AccessError("Largeint");
    }
}
void TField::SetAsLargeInt(int64_t value) { SetValue(Variant(value)); }

double TField::AsFloat() const {
    const Variant v = Value();
    if (rtl::VarIsClear(v)) return 0;
    try {
        return v.AsDouble();
    } catch (const rtl::EVariantError&) {
        AccessError("Float");
    }
}
void TField::SetAsFloat(double value) { SetValue(Variant(value)); }

Currency TField::AsCurrency() const {
    const Variant v = Value();
    if (rtl::VarIsClear(v)) return 0;
    try {
        return v.AsCurrency();
    } catch (const rtl::EVariantError&) {
        AccessError("Currency");
    }
}
void TField::SetAsCurrency(Currency value) { SetValue(Variant::FromCurrency(value)); }

TDateTime TField::AsDateTime() const {
    const Variant v = Value();
    if (rtl::VarIsClear(v)) return 0;
    try {
        return v.AsDate();
    } catch (const rtl::EVariantError&) {
        AccessError("DateTime");
    }
}
void TField::SetAsDateTime(TDateTime value) { SetValue(Variant::FromDate(value)); }

bool TField::AsBoolean() const {
    const Variant v = Value();
    if (rtl::VarIsClear(v)) return false;
    try {
        return v.AsBoolean();
    } catch (const rtl::EVariantError&) {
        AccessError("Boolean");
    }
}
void TField::SetAsBoolean(bool value) { SetValue(Variant(value)); }

std::string TField::GetText(bool) const { return AsString(); }

std::string TField::Text() const {
    std::string text;
    if (OnGetText) {
        // The handler starts with an empty text and its result is final: if it sets nothing, the
        // text is empty, not the default form.
        OnGetText(const_cast<TField*>(this), text, false);
        return text;
    }
    return GetText(false);
}

void TField::SetText(const std::string& text) {
    // With a handler nothing is stored here; the handler has to write the value itself.
    if (OnSetText) OnSetText(this, text);
    else SetAsString(text);
}

std::string TField::DisplayText() const {
    std::string text;
    if (OnGetText) {
        OnGetText(const_cast<TField*>(this), text, true);
        return text;
    }
    return GetText(true);
}

Variant TField::OldValue() const {
    // The dataset works out the value for the pseudo-state dsOldValue; without a dataset the
    // result is null, not an error.
    return FDataSet ? FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this)) : rtl::Null();
}

Variant TField::NewValue() const {
    return FDataSet ? FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField*>(this)) : rtl::Null();
}

void TField::AccessError(const char* typeName) const {
    throw rtl::EConvertError(FormatText(texts::FieldAccessError, {DisplayName(), typeName}));
}

void TField::RangeError(const std::string& value, const std::string& low, const std::string& high) const {
    DatabaseErrorFmt(texts::FieldRangeError, {value, DisplayName(), low, high});
}

rtl::TFormatSettings TField::Settings() { return rtl::GetFormatSettings(); }

std::vector<std::string> SplitFieldNames(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes size() so that a trailing separator is harmless: for "A;" start becomes
    // 2, substr(2) gives an empty part, and the loop ends. " A; B;;C" gives A, B, C.
    while (start <= names.size()) {
        const size_t end = names.find(';', start);
        std::string part = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!part.empty() && static_cast<unsigned char>(part.front()) <= ' ') part.erase(part.begin());
        while (!part.empty() && static_cast<unsigned char>(part.back()) <= ' ') part.pop_back();
        if (!part.empty()) out.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// --- TFields

TField* TFields::Fields(int index) const {
    if (index < 0 || index >= Count()) throw rtl::EListError::IndexOutOfBounds(index);
    return FList[index];
}

TField* TFields::FindField(const std::string& name) const {
    // Linear search; if names repeat, the first field in list order wins.
    for (TField* f : FList)
        if (rtl::SameText(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
    TField* f = FindField(name);
    if (!f) DatabaseErrorFmt(texts::FieldNotFound, {name});
    return f;
}

int TFields::IndexOf(const TField* field) const {
    // Compares pointers, not names, so a different field with the same name is not found.
    const auto it = std::find(FList.begin(), FList.end(), field);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

}  // namespace db
