/*
 * Keeps index definitions consistent while their values are edited, and finds them by name or by
 * field list. FFieldExpression holds either a field list or an expression, and ixExpression in
 * FOptions decides which, so text and flag must be read together. The setters for fields,
 * descending fields and options adjust each other's values, while SetValues, which Add and Assign
 * use, derives nothing. A search by fields first calls Update, so that the dataset can read its
 * indexes.
 */
#include "engine/components/QuarryIndexDefs.h"

#include <string_view>

#include "platform/db/DataSet.h"
#include "platform/rtl/Strings.h"

namespace quarry {

std::string TQuarryIndexDef::Fields() const {
    return FOptions.Contains(db::ixExpression) ? std::string() : FFieldExpression;
}

void TQuarryIndexDef::SetFields(const std::string& fields) {
    // The same text still counts as a change while ixExpression is set, because it then turns from
    // an expression into a field list.
    if (fields == FFieldExpression && !FOptions.Contains(db::ixExpression)) return;
    FOptions.Exclude(db::ixExpression);
    FFieldExpression = fields;
    Changed(false);
}

void TQuarryIndexDef::SetDescFields(const std::string& fields) {
    if (fields == FDescFields) return;
    if (!fields.empty()) FOptions.Include(db::ixDescending);
    FDescFields = fields;
    Changed(false);
}

void TQuarryIndexDef::SetOptions(db::TIndexOptions options) {
    if (options == FOptions) return;
    FOptions = options;
    // With fields "A;B" and no descending fields, setting ixDescending stores "A;B" as the
    // descending list; a list given earlier stays.
    if (FOptions.Contains(db::ixDescending) && FDescFields.empty()) FDescFields = FFieldExpression;
    Changed(false);
}

void TQuarryIndexDef::SetCompression(uint8_t compression) {
    FCompression = compression;
    Changed(false);
}

void TQuarryIndexDef::SetNoKeyStatistics(bool value) {
    FNoKeyStatistics = value;
    Changed(false);
}

void TQuarryIndexDef::SetValues(const std::string& name, const std::string& fields, db::TIndexOptions options,
                                const std::string& descFields, uint8_t compression, bool noKeyStatistics) {
    SetName(name);
    FFieldExpression = fields;
    FOptions = options;
    FDescFields = descFields;
    FCompression = compression;
    FNoKeyStatistics = noKeyStatistics;
    Changed(false);
}

std::string TQuarryIndexDef::GetDisplayName() const {
    if (Name().empty() && FOptions.Contains(db::ixPrimary)) return "<Primary>";
    return rtl::TNamedItem::GetDisplayName();
}

void TQuarryIndexDef::Assign(const rtl::TCollectionItem& source) {
    rtl::TCollection* c = Collection();
    if (const auto* own = dynamic_cast<const TQuarryIndexDef*>(&source)) {
        if (c) c->BeginUpdate();
        // FFieldExpression is copied directly, since Fields() would return an empty string for an
        // expression index and lose its text.
        SetValues(own->Name(), own->FFieldExpression, own->FOptions, own->FDescFields, own->FCompression,
                  own->FNoKeyStatistics);
        if (c) c->EndUpdate();
    } else if (const auto* def = dynamic_cast<const db::TIndexDef*>(&source)) {
        if (c) c->BeginUpdate();
        SetValues(def->Name(), def->Fields, def->Options, def->DescFields, icNone, false);
        if (c) c->EndUpdate();
    } else {
        rtl::TNamedItem::Assign(source);
    }
}

void TQuarryIndexDef::AssignTo(db::TIndexDef& dest) const {
    dest.SetName(Name());
    // An expression index passes on an empty field list, so its expression text does not reach
    // dest.
    dest.Fields = Fields();
    dest.DescFields = FDescFields;
    dest.Options = FOptions;
}

TQuarryIndexDef* TQuarryIndexDefs::Add(const std::string& name, const std::string& fields, db::TIndexOptions options,
                                       const std::string& descFields, uint8_t compression, bool noKeyStatistics) {
    // The name is checked before an item is added, so a duplicate leaves the list as it was.
    if (IndexOf(name) >= 0) db::DatabaseErrorFmt(db::texts::DuplicateIndexName, {name});
    // SetValues does not derive this flag from descFields, so it is set here, on the by-value copy
    // of options.
    if (!descFields.empty()) options.Include(db::ixDescending);
    BeginUpdate();
    TQuarryIndexDef* def = AddIndexDef();
    def->SetValues(name, fields, options, descFields, compression, noKeyStatistics);
    EndUpdate();
    return def;
}

TQuarryIndexDef* TQuarryIndexDefs::Find(const std::string& name) const {
    auto* def = static_cast<TQuarryIndexDef*>(db::TDefCollection::Find(name));
    if (!def) db::DatabaseErrorFmt(db::texts::IndexNotFound, {name});
    return def;
}

TQuarryIndexDef* TQuarryIndexDefs::FindIndexForFields(const std::string& fields) {
    TQuarryIndexDef* def = GetIndexForFields(fields, false);
    if (!def) db::DatabaseErrorFmt(db::texts::NoIndexForFields, {fields});
    return def;
}

TQuarryIndexDef* TQuarryIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
    Update();
    auto skip = [&](const TQuarryIndexDef* d) {
        return d->Options().Contains(db::ixExpression) ||
               (caseInsensitive && !d->Options().Contains(db::ixCaseInsensitive));
    };
    // Exact matches are tried over the whole list first: for "A", an index on "A" wins even when
    // one on "A;B" stands before it.
    for (int i = 0; i < Count(); ++i) {
        TQuarryIndexDef* d = Items(i);
        if (!skip(d) && rtl::SameText(d->Fields(), fields)) return d;
    }
    const size_t length = fields.size();
    for (int i = 0; i < Count(); ++i) {
        TQuarryIndexDef* d = Items(i);
        const std::string list = d->Fields();
        if (skip(d) || list.size() < length) continue;
        // The prefix must end at a field boundary: "A" matches "A;B" because list[1] is ';', but
        // it does not match "AB;C".
        if (rtl::SameText(std::string_view(list).substr(0, length), fields) &&
            (list.size() == length || list[length] == ';'))
            return d;
    }
    return nullptr;
}

void TQuarryIndexDefs::Update() {
    if (!Updated && DataSet()) DataSet()->UpdateIndexDefs();
}

}  // namespace quarry
