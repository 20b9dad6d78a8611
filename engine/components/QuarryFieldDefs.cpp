/*
 * Moves field definitions between the engine's description, TFieldDefValues and the framework's
 * definition classes. An engine description becomes a value record first; TQuarryFieldDefs::Add
 * creates an item and fills it through SetValues, while Assign and AssignTo copy between
 * definition objects. TQuarryFieldDef::SetDataType also sets the type's default size, so the type
 * has to go in before the size. Changes to a definition that belongs to a collection are bracketed
 * by BeginUpdate and EndUpdate.
 */
#include "engine/components/QuarryFieldDefs.h"

#include "engine/components/FieldDefsTypeMap.h"
#include "platform/db/DataSet.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {

TFieldDefValues FieldDefinitionToFieldDef(const TFieldDefinition& definition) {
    TFieldDefValues v;
    v.FieldNo = definition.FieldNum;
    v.Name = os::AnsiToUtf8(definition.FieldName.Get());
    v.DataType = EngineToFieldType(definition.DataType, definition.SubType);
    v.Size = EngineFieldDefSize(definition);
    v.Required = definition.Required != 0;
    v.DefaultValue = os::AnsiToUtf8(definition.Default.Get());
    v.MinValue = os::AnsiToUtf8(definition.Minimum.Get());
    v.MaxValue = os::AnsiToUtf8(definition.Maximum.Get());
    v.Description = os::AnsiToUtf8(definition.Description.Get());
    v.CharCase = definition.CharCase;
    v.Compression = definition.Compression;
    return v;
}

void TQuarryFieldDef::SetDataType(db::TFieldType type) {
    rtl::TCollection* c = Collection();
    if (c) c->BeginUpdate();
    db::TFieldDef::SetDataType(type);
    db::TFieldDef::SetSize(DefaultFieldSize(type));
    if (c) c->EndUpdate();
}

void TQuarryFieldDef::SetSize(int32_t size) {
    if (DataType() != db::ftUnknown && size != 0) CheckFieldSize(DataType(), size);
    db::TFieldDef::SetSize(size);
}

void TQuarryFieldDef::SetValues(const TFieldDefValues& values) {
    // Runs before the first change, so a bad size leaves the definition as it was.
    CheckFieldSize(values.DataType, values.Size);
    rtl::TCollection* c = Collection();
    if (c) c->BeginUpdate();
    FieldNo = values.FieldNo;
    SetName(values.Name);
    SetDataType(values.DataType);
    SetSize(values.Size);
    SetRequired(values.Required);
    DefaultValue = values.DefaultValue;
    MinValue = values.MinValue;
    MaxValue = values.MaxValue;
    Description = values.Description;
    CharCase = values.CharCase;
    Compression = values.Compression;
    // The texts, CharCase and Compression are plain members without a setter, so the change is
    // reported here.
    Changed(false);
    if (c) c->EndUpdate();
}

void TQuarryFieldDef::Assign(const rtl::TCollectionItem& source) {
    const auto* def = dynamic_cast<const db::TFieldDef*>(&source);
    if (!def) {
        db::TFieldDef::Assign(source);
        return;
    }
    rtl::TCollection* c = Collection();
    if (c) c->BeginUpdate();
    // SetSize below can throw on a size that does not fit the type; the guard still closes the
    // update.
    rtl::TFinally restore{[&] { if (c) c->EndUpdate(); }};
    FieldNo = def->FieldNo;
    SetName(def->Name());
    // The base setter skips the default size, since the source's own size follows.
    db::TFieldDef::SetDataType(def->DataType());
    SetSize(def->Size());
    SetAttributes(def->Attributes());
    if (const auto* own = dynamic_cast<const TQuarryFieldDef*>(def)) {
        DefaultValue = own->DefaultValue;
        MinValue = own->MinValue;
        MaxValue = own->MaxValue;
        Description = own->Description;
        CharCase = own->CharCase;
        Compression = own->Compression;
    }
}

void TQuarryFieldDef::AssignTo(db::TFieldDef& dest) const {
    rtl::TCollection* c = dest.Collection();
    if (c) c->BeginUpdate();
    dest.FieldNo = FieldNo;
    dest.SetName(Name());
    // Qualified calls bypass the overrides even if dest is a TQuarryFieldDef, so the size is
    // copied without a check.
    dest.db::TFieldDef::SetDataType(DataType());
    dest.db::TFieldDef::SetSize(Size());
    dest.SetPrecision(0);
    dest.SetAttributes(Attributes());
    dest.InternalCalcField = false;
    if (dest.HasChildDefs()) dest.ChildDefs().Clear();
    if (c) c->EndUpdate();
}

TQuarryFieldDef* TQuarryFieldDefs::Add(const TFieldDefValues& values, int insertAt) {
    if (values.Name.empty()) db::DatabaseError(db::texts::FieldNameMissing);
    BeginUpdate();
    TQuarryFieldDef* def = insertAt < 0 ? AddFieldDef() : InsertFieldDef(insertAt);
    {
        // Removes the half-filled item and closes the update. The inner block ends the guard
        // before the regular EndUpdate, so the two cannot both run.
        rtl::TOnFailure undo{[&] {
            Delete(def->Index());
            EndUpdate();
        }};
        def->SetValues(values);
    }
    EndUpdate();
    return def;
}

void TQuarryFieldDefs::Update() {
    db::TDataSet* ds = DataSet();
    if (!ds) return;
    db::TFieldDefs& own = ds->FieldDefs();
    if (&own == this) {
        db::TFieldDefs::Update();
        return;
    }
    // The flag goes in first so that the dataset's definitions start from this collection's state.
    own.Updated = Updated;
    own.Update();
    Updated = own.Updated;
}

}  // namespace quarry
