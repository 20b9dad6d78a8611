#pragma once
// Field and index definitions: what a dataset's columns and indexes are, as
// the dataset class reads them from its source (InternalInitFieldDefs,
// UpdateIndexDefs) or a program writes them before creating a table.
// A definition does not check sizes; the engine's own subclasses do.
// Ownership: a collection owns its definitions; it does not own its dataset.
// Threads: main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/DBTypes.h"
#include "platform/db/Field.h"
#include "platform/rtl/Collection.h"
#include "platform/rtl/Strings.h"

namespace db {

class TDataSet;

// A collection of named definitions of one dataset. Find compares names
// without regard to case and gives nullptr when absent. Updated says that the
// dataset class has read the definitions from its source; every change of the
// collection reaches the dataset's DefChanged and marks its field list out of
// date (deFieldListChange).
class TDefCollection : public rtl::TCollection {
public:
    explicit TDefCollection(TDataSet* dataSet) : FDataSet(dataSet) {}
    TDataSet* DataSet() const { return FDataSet; }
    bool Updated = false;
    rtl::TNamedItem* Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    void GetItemNames(rtl::TStrings& list) const;
    void* GetOwner() const override { return FDataSet; }

protected:
    void Update(rtl::TCollectionItem* item) override;

private:
    TDataSet* FDataSet;
};

class TFieldDefs;

class TFieldDef : public rtl::TNamedItem {
public:
    TFieldType DataType() const { return FDataType; }
    virtual void SetDataType(TFieldType type);
    int32_t Size() const { return FSize; }
    virtual void SetSize(int32_t size);
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t precision);
    TFieldAttributes Attributes() const { return FAttributes; }
    virtual void SetAttributes(TFieldAttributes attributes);
    bool Required() const { return FAttributes.Contains(faRequired); }
    void SetRequired(bool required);
    int32_t FieldNo = 0;
    bool InternalCalcField = false;
    // The field class the dataset gives for the type (nullptr: none).
    TFieldClass FieldClass() const;
    TFieldDefs& ChildDefs();
    bool HasChildDefs() const;
    // Makes the field: "Field '%s' is of an unknown type" without a class.
    virtual TField* CreateField(rtl::TComponent* owner, TField* parentField = nullptr,
                                const std::string& fieldName = std::string(), bool createChildren = true);
    void Assign(const rtl::TCollectionItem& source) override;
    TDataSet* DataSet() const;

private:
    TFieldType FDataType = ftUnknown;
    int32_t FSize = 0;
    int32_t FPrecision = 0;
    TFieldAttributes FAttributes;
    std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}
    TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
    TFieldDef* Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
    TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
    TFieldDef* operator[](int index) const { return Items(index); }
    // "Field '%s' not found" when absent.
    TFieldDef* Find(const std::string& name) const;
    // Asks the dataset to read its definitions when not Updated.
    void Update();

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TFieldDef>(); }
};

class TIndexDef : public rtl::TNamedItem {
public:
    // Field names separated by ";".
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    std::string Expression;
    TIndexOptions Options;
    std::string GetDisplayName() const override { return Name(); }
    void Assign(const rtl::TCollectionItem& source) override;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}
    TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
    TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
    TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
    TIndexDef* operator[](int index) const { return Items(index); }
    // "Index '%s' not found" when absent.
    TIndexDef* Find(const std::string& name) const;
    // "No index for fields '%s'" when none serves the fields.
    TIndexDef* FindIndexForFields(const std::string& fields);
    // An index whose fields are the given ones, else one whose fields begin
    // with them; expression indexes never, and with caseInsensitive only
    // case-insensitive indexes. nullptr when none.
    TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
    // Asks the dataset to read its indexes when not Updated.
    void Update();

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TIndexDef>(); }
};

}  // namespace db
