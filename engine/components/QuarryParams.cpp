/*
 * Stores parameter values so that items of one name act as a single parameter, and converts them
 * to and from typed values, fields, streams and files. Reads and writes of value, type, null flag
 * and bound flag go through Ref(), which finds the first item of the name and caches it until the
 * list's Update drops the cached pointers. The typed setters and the stream loaders end in Store,
 * which fixes the type and then calls SetValue. The list methods find items by name and copy,
 * compare or exchange their values in bulk.
 */
#include "engine/components/QuarryParams.h"

#include <cmath>

#include "engine/components/QuarryDataSet.h"
#include "platform/db/DBErrors.h"
#include "platform/db/FieldTypes.h"

namespace quarry {

using rtl::TVarType;
using rtl::Variant;

namespace {

// The type a value gives an untyped parameter.
db::TFieldType TypeOfVariant(const Variant& v) {
    // Currency values map to ftBCD here, while SetAsCurrency stores ftCurrency explicitly. Kinds
    // not listed, such as byte arrays, give ftUnknown, so the parameter stays untyped and a later
    // value can still set its type.
    switch (v.Type()) {
        case TVarType::varSmallint:
        case TVarType::varByte: return db::ftSmallint;
        case TVarType::varInteger: return db::ftInteger;
        case TVarType::varSingle:
        case TVarType::varDouble: return db::ftFloat;
        case TVarType::varCurrency: return db::ftBCD;
        case TVarType::varDate: return db::ftDateTime;
        case TVarType::varString: return db::ftString;
        case TVarType::varBoolean: return db::ftBoolean;
        case TVarType::varWord: return db::ftWord;
        case TVarType::varInt64: return db::ftLargeint;
        default: return db::ftUnknown;
    }
}

// Building from the iterator range keeps zero bytes, which a conversion from a C string would cut
// off.
std::string BytesToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// ------------------------------------------------------------------ TQuarryParam

TQuarryParam& TQuarryParam::Ref() const {
    // The lookup runs once per cached pointer. With items "ID" and "id" in that order, both
    // resolve to "ID", since FindParam ignores case; an unnamed item, or one outside a
    // TQuarryParams list, refers to itself.
    if (!FParamRef) {
        FParamRef = const_cast<TQuarryParam*>(this);
        auto* list = dynamic_cast<TQuarryParams*>(Collection());
        if (list && !FName.empty())
            if (TQuarryParam* first = list->FindParam(FName)) FParamRef = first;
    }
    return *FParamRef;
}

const Variant& TQuarryParam::Value() const { return Ref().FData; }

void TQuarryParam::SetValue(const Variant& value) {
    TQuarryParam& p = Ref();
    // An unassigned value unbinds the parameter, whereas a null one counts as bound; both set the
    // null flag.
    p.FBound = !value.IsEmpty();
    p.FNull = rtl::VarIsClear(value);
    // Only an untyped parameter takes its type from the value. One already typed ftString keeps
    // that type when given an integer, and the variant is stored unconverted.
    if (p.FDataType == db::ftUnknown) p.FDataType = TypeOfVariant(value);
    p.FData = value;
}

void TQuarryParam::Store(db::TFieldType type, Variant value) {
    // The type goes in first, so that SetValue finds it known and does not infer another: a BLOB
    // held as a string variant stays ftBlob.
    Ref().FDataType = type;
    SetValue(value);
}

db::TFieldType TQuarryParam::DataType() const { return Ref().FDataType; }

void TQuarryParam::SetDataType(db::TFieldType type) {
    TQuarryParam& p = Ref();
    // The old value may not suit the new type, so it is dropped and the parameter becomes null;
    // the bound flag is not touched.
    p.FDataType = type;
    p.FData = Variant();
    p.FNull = true;
}

void TQuarryParam::SetName(const std::string& name) {
    if (name == FName) return;
    FName = name;
    // Cached references depend on names, so the list has to hear of a rename; its Update resets
    // them.
    Changed(false);
}

bool TQuarryParam::IsNull() const {
    const TQuarryParam& p = Ref();
    return p.FNull || rtl::VarIsClear(p.FData);
}

void TQuarryParam::Clear() {
    TQuarryParam& p = Ref();
    // Type and bound flag survive, so a cleared parameter can still be passed as a typed null.
    p.FNull = true;
    p.FData = Variant();
}

bool TQuarryParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
void TQuarryParam::SetAsBoolean(bool value) { Store(db::ftBoolean, Variant(value)); }
int32_t TQuarryParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
void TQuarryParam::SetAsInteger(int32_t value) { Store(db::ftInteger, Variant(value)); }
void TQuarryParam::SetAsSmallInt(int32_t value) { Store(db::ftSmallint, Variant(value)); }
void TQuarryParam::SetAsWord(int32_t value) { Store(db::ftWord, Variant(value)); }
int64_t TQuarryParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
void TQuarryParam::SetAsLargeInt(int64_t value) { Store(db::ftLargeint, Variant(value)); }
double TQuarryParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
void TQuarryParam::SetAsFloat(double value) { Store(db::ftFloat, Variant(value)); }
rtl::Currency TQuarryParam::AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
void TQuarryParam::SetAsCurrency(rtl::Currency value) { Store(db::ftCurrency, Variant::FromCurrency(value)); }
void TQuarryParam::SetAsBCD(rtl::Currency value) { Store(db::ftBCD, Variant::FromCurrency(value)); }
rtl::TDateTime TQuarryParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDate(); }
void TQuarryParam::SetAsDate(rtl::TDateTime value) { Store(db::ftDate, Variant::FromDate(value)); }
void TQuarryParam::SetAsTime(rtl::TDateTime value) { Store(db::ftTime, Variant::FromDate(value)); }
void TQuarryParam::SetAsDateTime(rtl::TDateTime value) { Store(db::ftDateTime, Variant::FromDate(value)); }

std::string TQuarryParam::AsString() const {
    if (IsNull()) return std::string();
    const Variant& v = Value();
    if (v.Type() == TVarType::varBoolean) return v.AsBoolean() ? "True" : "False";
    if (v.Type() == TVarType::varByteArray) return BytesToString(v.AsBytes());
    return v.AsString();
}

void TQuarryParam::SetAsString(const std::string& value) { Store(db::ftString, Variant(value)); }
void TQuarryParam::SetAsMemo(const std::string& value) { Store(db::ftMemo, Variant(value)); }
std::string TQuarryParam::AsBlob() const { return AsString(); }
void TQuarryParam::SetAsBlob(const std::string& bytes) { Store(db::ftBlob, Variant(bytes)); }

void TQuarryParam::SetBlobData(const void* buffer, size_t size) {
    SetAsBlob(std::string(static_cast<const char*>(buffer), size));
}

void TQuarryParam::SetText(const std::string& value) {
    const db::TFieldType type = DataType();
    SetValue(Variant(value));
    // SetValue would turn an untyped parameter into ftString, so the earlier type is put back. An
    // ftInteger parameter given "12" stays ftInteger and holds the text.
    Ref().FDataType = type;
}

void TQuarryParam::Assign(const rtl::TCollectionItem& source) {
    const auto* other = dynamic_cast<const TQuarryParam*>(&source);
    if (!other) {
        rtl::TCollectionItem::Assign(source);
        return;
    }
    // The name comes first because it decides which item Ref() returns; the values below then land
    // in the first parameter of the new name.
    SetName(other->Name());
    TQuarryParam& p = Ref();
    p.FDataType = other->DataType();
    if (other->IsNull()) {
        p.FNull = true;
        p.FData = Variant();
    } else {
        p.FNull = false;
        p.FData = other->Value();
    }
    p.FBound = other->Bound();
}

void TQuarryParam::AssignFieldValue(db::TField* field, const Variant& value) {
    if (!field) return;
    db::TFieldType type = field->DataType();
    if (auto* s = dynamic_cast<db::TStringField*>(field); s && s->FixedChar) type = db::ftFixedChar;
    else if (type == db::ftMemo && field->Size() > 512) type = db::ftString;
    TQuarryParam& p = Ref();
    // The type is set before the value so that SetValue does not infer one; a null field value
    // still leaves the parameter typed.
    p.FDataType = type;
    if (rtl::VarIsClear(value)) {
        Clear();
    } else if (value.Type() == TVarType::varByteArray && type != db::ftBytes && type != db::ftVarBytes) {
        // Every byte of the array, zero bytes included.
        SetValue(Variant(BytesToString(value.AsBytes())));
    } else {
        SetValue(value);
    }
    // Clear does not touch the bound flag, so it is set here to make a null field value count as
    // supplied.
    p.FBound = true;
}

void TQuarryParam::Assign(TQuarryDataSet& source) {
    rtl::TMemoryStream stream;
    source.SaveToStream(stream);
    LoadFromStream(stream, db::ftBlob);
}

void TQuarryParam::AssignTo(TQuarryDataSet& dest) const {
    rtl::TMemoryStream stream;
    SaveToStream(stream);
    dest.LoadFromStream(stream);
}

void TQuarryParam::AssignField(db::TField* field) {
    if (!field) return;
    AssignFieldValue(field, field->Value());
    SetName(field->FieldName());
}

void TQuarryParam::LoadFromStream(rtl::TStream& stream, db::TFieldType blobType) {
    stream.SetPosition(0);
    const std::vector<uint8_t> bytes = stream.ReadAll();
    Store(blobType, Variant(BytesToString(bytes)));
}

void TQuarryParam::SaveToStream(rtl::TStream& stream) const {
    // AsString returns byte arrays unchanged and an empty string for null, so a null parameter
    // writes no bytes.
    const std::string bytes = AsString();
    stream.SetPosition(0);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TQuarryParam::LoadFromFile(const std::string& fileName, db::TFieldType blobType) {
    rtl::TMemoryStream stream;
    stream.LoadFromFile(fileName);
    LoadFromStream(stream, blobType);
}

void TQuarryParam::SaveToFile(const std::string& fileName) const {
    rtl::TMemoryStream stream;
    SaveToStream(stream);
    stream.SaveToFile(fileName);
}

std::string TQuarryParam::GetDisplayName() const {
    return FName.empty() ? rtl::TCollectionItem::GetDisplayName() : FName;
}

// ------------------------------------------------------------------ TQuarryParams

void TQuarryParams::Update(rtl::TCollectionItem* item) {
    // Without this reset, an item could go on pointing to a first parameter that has since been
    // renamed or deleted.
    for (int i = 0; i < Count(); ++i) Items(i)->FParamRef = nullptr;
    rtl::TCollection::Update(item);
}

TQuarryParam* TQuarryParams::FindParam(const std::string& name) const {
    // Ref() relies on this order: the first match is the item that holds the shared value.
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

TQuarryParam* TQuarryParams::ParamByName(const std::string& name) const {
    TQuarryParam* p = FindParam(name);
    if (!p) {
        const std::string message = db::FormatText(paramtexts::ParameterNotFound, {name});
        // An owner named "Query1" gives "Query1: Parameter 'X' not found". The error is raised, so
        // callers get a non-null pointer.
        db::DatabaseError(FOwner && !FOwner->Name().empty() ? FOwner->Name() + ": " + message : message);
    }
    return p;
}

TQuarryParam* TQuarryParams::CreateParam(db::TFieldType type, const std::string& name) {
    TQuarryParam* p = AddParam();
    p->SetName(name);
    // The field is written on the new item itself. Going through Ref() or SetDataType would change
    // the type, or clear the value, of an earlier parameter with the same name.
    p->FDataType = type;
    return p;
}

void TQuarryParams::AssignValues(const TQuarryParams& source) {
    for (int i = 0; i < source.Count(); ++i) {
        const TQuarryParam* from = source.Items(i);
        // Names absent from this list are skipped. Assign copies the name too, so a match that
        // differs only in case takes the source's spelling.
        if (TQuarryParam* to = FindParam(from->Name())) to->Assign(*from);
    }
}

bool TQuarryParams::IsEqual(const TQuarryParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        const TQuarryParam* a = Items(i);
        const TQuarryParam* b = other.Items(i);
        // Items are compared by position and names with case, unlike FindParam; values are
        // compared only when both sides are non-null.
        if (a->Name() != b->Name() || a->DataType() != b->DataType() || a->Bound() != b->Bound() ||
            a->IsNull() != b->IsNull() || (!a->IsNull() && a->Value() != b->Value()))
            return false;
    }
    return true;
}

Variant TQuarryParams::ParamValues(const std::string& names) const {
    const std::vector<std::string> list = db::SplitFieldNames(names);
    // A semicolon asks for an array even with one name: "A" returns the plain value, "A;B" an
    // array with A at index 0.
    if (list.size() == 1 && names.find(';') == std::string::npos) return ParamByName(list[0])->Value();
    std::vector<Variant> values;
    for (const std::string& name : list) values.push_back(ParamByName(name)->Value());
    return Variant(std::move(values));
}

void TQuarryParams::SetParamValues(const std::string& names, const Variant& values) {
    const std::vector<std::string> list = db::SplitFieldNames(names);
    if (list.size() == 1 && names.find(';') == std::string::npos) {
        // A single name takes values whole, so an array passed here becomes the value of that one
        // parameter.
        ParamByName(list[0])->SetValue(values);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) ParamByName(list[i])->SetValue(values[static_cast<int>(i)]);
}

std::vector<const TFieldDefinition*> TPackedParameters::Pointers() const {
    std::vector<const TFieldDefinition*> pointers;
    // The loop variable must stay a reference, as the pointers lead into Definitions itself. They
    // are valid only until that vector is resized or destroyed.
    for (const TFieldDefinition& d : Definitions) pointers.push_back(&d);
    return pointers;
}

}  // namespace quarry
