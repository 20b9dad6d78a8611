/*
 * Keeps the named field and index definitions of a dataset and turns field definitions into field
 * objects. Changes to a collection arrive at TDefCollection::Update, which tells the dataset; in
 * the other direction, the parameterless Update methods ask the dataset to fill a collection not
 * yet marked Updated. CreateField takes the class from the dataset, copies the definition into a
 * new field and attaches it last. Index lookup prefers an exact field list over a longer one that
 * starts with it.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DataSet.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace db {

// --- TDefCollection

rtl::TNamedItem* TDefCollection::Find(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        auto* item = static_cast<rtl::TNamedItem*>(Items(i));
        // The first match wins when names differ only by case or repeat.
        if (rtl::SameText(item->Name(), name)) return item;
    }
    return nullptr;
}

int TDefCollection::IndexOf(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(static_cast<rtl::TNamedItem*>(Items(i))->Name(), name)) return i;
    return -1;
}

void TDefCollection::GetItemNames(rtl::TStrings& list) const {
    list.BeginUpdate();
    // Ends the list's update even if adding a name throws.
    rtl::TFinally restore{[&] { list.EndUpdate(); }};
    list.Clear();
    for (int i = 0; i < Count(); ++i) list.Add(static_cast<rtl::TNamedItem*>(Items(i))->Name());
}

void TDefCollection::Update(rtl::TCollectionItem*) {
    // A collection may have no dataset, and one being destroyed must not be called back.
    if (!FDataSet || FDataSet->IsDestroying()) return;
    FDataSet->DefChanged(this);
    FDataSet->DataEvent(deFieldListChange, 0);
}

// --- TFieldDef

void TFieldDef::SetDataType(TFieldType type) {
    FDataType = type;
    Changed(false);
}

void TFieldDef::SetSize(int32_t size) {
    FSize = size;
    Changed(false);
}

void TFieldDef::SetPrecision(int32_t precision) {
    FPrecision = precision;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
    FAttributes = attributes;
    Changed(false);
}

void TFieldDef::SetRequired(bool required) {
    // Starts from a copy so the other attributes survive, and stores it through the virtual
    // SetAttributes so that a subclass's override sees this change too.
    TFieldAttributes a = FAttributes;
    if (required) a.Include(faRequired);
    else a.Exclude(faRequired);
    SetAttributes(a);
}

TDataSet* TFieldDef::DataSet() const {
    // Gives nullptr both for a definition outside a collection and for one in a collection of
    // another kind.
    auto* defs = dynamic_cast<TDefCollection*>(Collection());
    return defs ? defs->DataSet() : nullptr;
}

TFieldClass TFieldDef::FieldClass() const {
    TDataSet* ds = DataSet();
    // The dataset may map a type to its own field class; the default mapping serves only
    // definitions without a dataset.
    return ds ? ds->GetFieldClassFor(FDataType) : DefaultFieldClass(FDataType);
}

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

TFieldDefs& TFieldDef::ChildDefs() {
    // Created on first use, so merely asking for the children allocates a collection; HasChildDefs
    // tests without doing so.
    if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>(DataSet());
    return *FChildDefs;
}

// The parent field and the create-children flag are ignored here; only the one field is made.
TField* TFieldDef::CreateField(rtl::TComponent* owner, TField*, const std::string& fieldName, bool) {
    const TFieldClass fieldClass = FieldClass();
    if (!fieldClass) DatabaseErrorFmt(texts::UnknownFieldType, {Name()});
    TField* field = fieldClass(owner);
    {
        // Deletes the half-built field if a later step throws, for instance SetDataSet on an open
        // dataset. After success the field belongs to its owner.
        rtl::TOnFailure undo{[&] { delete field; }};
        // Members are written directly, which bypasses the setters and any SetSize override of the
        // field class.
        field->FSize = FSize;
        if (FDataType == ftGuid && FSize == 0) field->FSize = 38;
        field->FFieldName = fieldName.empty() ? Name() : fieldName;
        field->Required = Required();
        field->ReadOnly = FAttributes.Contains(faReadonly);
        field->FDataType = FDataType;
        if (auto* s = dynamic_cast<TStringField*>(field))
            s->FixedChar = FDataType == ftFixedChar || FAttributes.Contains(faFixed);
        // A precision of 0 counts as unspecified and leaves the field's own default.
        if (auto* b = dynamic_cast<TBCDField*>(field))
            if (FPrecision > 0) b->Precision = FPrecision;
        // Attached last, so the dataset receives a field whose name, type and size are already
        // set.
        field->SetDataSet(DataSet());
    }
    return field;
}

void TFieldDef::Assign(const rtl::TCollectionItem& source) {
    const auto* def = dynamic_cast<const TFieldDef*>(&source);
    if (!def) {
        rtl::TNamedItem::Assign(source);
        return;
    }
    rtl::TCollection* c = Collection();
    // Groups the notifications of the whole copy; the members below are also set directly rather
    // than through their notifying setters.
    if (c) c->BeginUpdate();
    FieldNo = def->FieldNo;
    SetName(def->Name());
    FDataType = def->FDataType;
    FSize = def->FSize;
    FPrecision = def->FPrecision;
    FAttributes = def->FAttributes;
    InternalCalcField = def->InternalCalcField;
    // Old children are dropped even when the source has none; the collection object itself stays,
    // so references to it remain valid.
    if (FChildDefs) FChildDefs->Clear();
    if (def->HasChildDefs()) ChildDefs().Assign(*def->FChildDefs);
    Changed(false);
    if (c) c->EndUpdate();
}

// --- TFieldDefs

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
    if (name.empty()) DatabaseError(texts::FieldNameMissing);
    BeginUpdate();
    TFieldDef* def = nullptr;
    // Closes the update on return and also when a setter throws.
    rtl::TFinally restore{[&] { EndUpdate(); }};
    def = AddFieldDef();
    def->SetName(name);
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
    // The new definition is already counted, so numbers start at 1: the third one added gets 3.
    def->FieldNo = Count();
    return def;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
    // Hides the base Find and raises when the name is absent; call TDefCollection::Find for a
    // nullptr result instead.
    auto* def = static_cast<TFieldDef*>(TDefCollection::Find(name));
    if (!def) DatabaseErrorFmt(texts::FieldNotFound, {name});
    return def;
}

void TFieldDefs::Update() {
    // Updated is not set here, so the dataset is asked again on the next call unless something
    // else sets it.
    if (!Updated && DataSet()) DataSet()->InitFieldDefs();
}

// --- TIndexDef / TIndexDefs

void TIndexDef::Assign(const rtl::TCollectionItem& source) {
    const auto* def = dynamic_cast<const TIndexDef*>(&source);
    if (!def) {
        rtl::TNamedItem::Assign(source);
        return;
    }
    SetName(def->Name());
    Fields = def->Fields;
    DescFields = def->DescFields;
    CaseInsFields = def->CaseInsFields;
    Expression = def->Expression;
    Options = def->Options;
    // The index members are plain data without setters, so the change has to be announced
    // explicitly.
    Changed(false);
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
    TIndexDef* def = AddIndexDef();
    def->SetName(name);
    def->Fields = fields;
    def->Options = options;
    return def;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
    auto* def = static_cast<TIndexDef*>(TDefCollection::Find(name));
    if (!def) DatabaseErrorFmt(texts::IndexNotFound, {name});
    return def;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) {
    // Passing false does not exclude case-insensitive indexes; it merely does not insist on them.
    TIndexDef* def = GetIndexForFields(fields, false);
    if (!def) DatabaseErrorFmt(texts::NoIndexForFields, {fields});
    return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
    Update();
    const size_t length = fields.size();
    auto skip = [&](const TIndexDef* d) {
        return d->Options.Contains(ixExpression) || (caseInsensitive && !d->Options.Contains(ixCaseInsensitive));
    };
    // Exact matches get a full pass first: with indexes "A;B" and "A" in that order, a request for
    // "A" returns the second. The lists are compared as text, so field order and blanks matter.
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* d = Items(i);
        if (!skip(d) && rtl::SameText(d->Fields, fields)) return d;
    }
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* d = Items(i);
        // The length test keeps the prefix and the character after it within the string.
        if (skip(d) || d->Fields.size() < length) continue;
        // The prefix must end at a field boundary: "ID" is served by "ID;Name", where position 2
        // is a separator, but not by "IDCard".
        if (rtl::SameText(std::string_view(d->Fields).substr(0, length), fields) &&
            (d->Fields.size() == length || d->Fields[length] == ';'))
            return d;
    }
    return nullptr;
}

void TIndexDefs::Update() {
    if (!Updated && DataSet()) DataSet()->UpdateIndexDefs();
}

}  // namespace db
