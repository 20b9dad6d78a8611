#pragma once
// TQuarryIndexDef(s): the index definitions through which a table describes
// its indexes to the engine, with the descending fields, the key compression
// and whether index pages keep key counts.
// Fields and DescFields are ";"-separated field names. Giving descending
// fields adds ixDescending; setting ixDescending on an index without
// descending fields makes all its fields descending.
// Ownership: a collection owns its definitions, not its dataset.
// Threads: main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/tables/FieldDefinition.h"
#include "platform/db/FieldDefs.h"

namespace quarry {

class TQuarryIndexDef : public rtl::TNamedItem {
public:
    // Empty for an expression index, else the field list.
    std::string Fields() const;
    // A different list (or any while ixExpression is set) clears ixExpression.
    void SetFields(const std::string& fields);
    const std::string& FieldExpression() const { return FFieldExpression; }
    const std::string& DescFields() const { return FDescFields; }
    void SetDescFields(const std::string& fields);
    db::TIndexOptions Options() const { return FOptions; }
    void SetOptions(db::TIndexOptions options);
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t compression);
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    void SetNoKeyStatistics(bool value);
    // Stores every value as given.
    void SetValues(const std::string& name, const std::string& fields, db::TIndexOptions options,
                   const std::string& descFields, uint8_t compression, bool noKeyStatistics);
    // "<Primary>" for an unnamed primary index.
    std::string GetDisplayName() const override;
    // From a framework definition (compression none, key statistics kept) or
    // another TQuarryIndexDef (all five values).
    void Assign(const rtl::TCollectionItem& source) override;
    // Into a framework definition: name, fields, descending fields, options.
    void AssignTo(db::TIndexDef& dest) const;

private:
    std::string FFieldExpression;
    std::string FDescFields;
    db::TIndexOptions FOptions;
    uint8_t FCompression = icNone;
    bool FNoKeyStatistics = false;
};

class TQuarryIndexDefs : public db::TDefCollection {
public:
    explicit TQuarryIndexDefs(db::TDataSet* dataSet) : db::TDefCollection(dataSet) {}
    TQuarryIndexDef* AddIndexDef() { return static_cast<TQuarryIndexDef*>(TCollection::Add()); }
    // "Duplicate index name '%s'" when the name exists.
    TQuarryIndexDef* Add(const std::string& name, const std::string& fields, db::TIndexOptions options,
                         const std::string& descFields = std::string(), uint8_t compression = icNone,
                         bool noKeyStatistics = false);
    TQuarryIndexDef* Items(int index) const { return static_cast<TQuarryIndexDef*>(TCollection::Items(index)); }
    TQuarryIndexDef* operator[](int index) const { return Items(index); }
    // "Index '%s' not found" when absent.
    TQuarryIndexDef* Find(const std::string& name) const;
    // "No index for fields '%s'" when none serves them.
    TQuarryIndexDef* FindIndexForFields(const std::string& fields);
    // The first index whose fields are these, else the first whose fields
    // begin with them (followed by ";"); expression indexes never count, and
    // with caseInsensitive only case-insensitive ones. nullptr when none.
    TQuarryIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
    // Asks the dataset to read its indexes when not Updated.
    void Update();

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TQuarryIndexDef>(); }
};

}  // namespace quarry
