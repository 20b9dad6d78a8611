#pragma once
// TQuarryFieldDef(s): the field definitions through which a table describes
// its structure to the engine, with everything the engine's own description
// holds (default, minimum and maximum texts, description, character case,
// BLOB compression). Sizes are checked against the type as they are set
// ("Invalid field size"). FieldDefinitionToFieldDef reads an engine
// description into the same values.
// Ownership: a collection owns its definitions, not its dataset.
// Threads: main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/tables/FieldDefinition.h"
#include "platform/db/FieldDefs.h"

namespace quarry {


// The values of one field definition, as Add takes them and as an engine
// description gives them. Texts are UTF-8.
struct TFieldDefValues {
    int32_t FieldNo = 0;
    std::string Name;
    db::TFieldType DataType = db::ftUnknown;
    int32_t Size = 0;
    bool Required = false;
    std::string DefaultValue{}, MinValue{}, MaxValue{}, Description{};
    uint8_t CharCase = fcNoChange;
    uint8_t Compression = 0;
};

// The values of an engine field description (its type through the engine to
// framework table, its size by the type's rule).
TFieldDefValues FieldDefinitionToFieldDef(const TFieldDefinition& definition);

class TQuarryFieldDef : public db::TFieldDef {
public:
    // Sets the type and the type's default size.
    void SetDataType(db::TFieldType type) override;
    // Checks the size against the type when both are non-zero.
    void SetSize(int32_t size) override;
    std::string DefaultValue, MinValue, MaxValue, Description;
    uint8_t CharCase = fcNoChange;
    uint8_t Compression = 0;  // 0 none, 1 to 9 the zlib level of BLOB data
    // Every value at once; the size is checked first.
    void SetValues(const TFieldDefValues& values);
    // From a framework definition: number, name, type, size, attributes; from
    // another TQuarryFieldDef: everything.
    void Assign(const rtl::TCollectionItem& source) override;
    // Into a framework definition: number, name, type, size, precision 0,
    // attributes, not internally calculated, no child definitions.
    void AssignTo(db::TFieldDef& dest) const;
};

class TQuarryFieldDefs : public db::TFieldDefs {
public:
    explicit TQuarryFieldDefs(db::TDataSet* dataSet) : db::TFieldDefs(dataSet) {}
    TQuarryFieldDef* AddFieldDef() { return static_cast<TQuarryFieldDef*>(TCollection::Add()); }
    TQuarryFieldDef* InsertFieldDef(int position) { return static_cast<TQuarryFieldDef*>(TCollection::Insert(position)); }
    // A filled definition appended (insertAt < 0) or inserted; "Field name
    // missing" for an empty name; a failing value leaves no definition behind.
    TQuarryFieldDef* Add(const TFieldDefValues& values, int insertAt = -1);
    TQuarryFieldDef* Items(int index) const { return static_cast<TQuarryFieldDef*>(TCollection::Items(index)); }
    TQuarryFieldDef* operator[](int index) const { return Items(index); }
    TQuarryFieldDef* Find(const std::string& name) const {
        return static_cast<TQuarryFieldDef*>(db::TFieldDefs::Find(name));
    }
    // The dataset's own definitions are brought up to date, and this
    // collection takes over their Updated flag.
    void Update();

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TQuarryFieldDef>(); }
};

}  // namespace quarry
