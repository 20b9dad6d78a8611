#pragma once
// TQuarryParams: the named, typed values that a query, a database's Execute
// and the update object hand to an SQL statement; the scan that finds the
// parameter markers of SQL text and splits a script into statements; and the
// packing of the values into the engine's parameter definitions and record
// buffer (and back).
//
// Parameters of one name share one value: DataType and Value of an item act
// on the first parameter of its name in the list (case-insensitive).
// Text values are UTF-8; they meet the engine in the ANSI code page, and
// sizes count the ANSI bytes. BLOB values other than memos (AsBlob,
// SetBlobData, LoadFromStream of a binary type) are bytes, kept whole.
//
// Errors: rtl::EDatabaseError with the texts below.
// Ownership: the list owns its items; the owner component is not owned.
// Threads: main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/ParameterBlobs.h"
#include "engine/core/tables/FieldDefinition.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Collection.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"

namespace db {
class TField;
}

namespace quarry {

class TQuarryDataSet;

namespace paramtexts {
inline constexpr const char* ParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* NoParameterType = "No parameter type for parameter '%s'";
inline constexpr const char* UnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* UnsupportedFieldType = "Field '%s' is of an unsupported type";
inline constexpr const char* ParametersTooLarge = "The values of the parameters do not fit in one record buffer";
inline constexpr const char* ParameterOutsideBuffer = "Parameter '%s' lies outside its record buffer";
}  // namespace paramtexts

class TQuarryParams;

class TQuarryParam : public rtl::TCollectionItem {
public:
    // --- the shared value (of the first parameter of this name)
    const rtl::Variant& Value() const;
    void SetValue(const rtl::Variant& value);
    db::TFieldType DataType() const;
    // Clears the value.
    void SetDataType(db::TFieldType type);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name);
    bool Bound() const { return Ref().FBound; }
    void SetBound(bool value) { Ref().FBound = value; }
    // The null flag set, or the value null or unassigned.
    bool IsNull() const;
    void Clear();

    // --- typed access; getters give 0, 0.0, false or "" for a null value
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int32_t AsSmallInt() const { return AsInteger(); }
    void SetAsSmallInt(int32_t value);
    int32_t AsWord() const { return AsInteger(); }
    void SetAsWord(int32_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    // Rounded to four decimals.
    rtl::Currency AsCurrency() const;
    void SetAsCurrency(rtl::Currency value);
    rtl::Currency AsBCD() const { return AsCurrency(); }
    void SetAsBCD(rtl::Currency value);
    // The value as a date-time, whichever of the three types it has.
    rtl::TDateTime AsDateTime() const;
    rtl::TDateTime AsDate() const { return AsDateTime(); }
    rtl::TDateTime AsTime() const { return AsDateTime(); }
    void SetAsDate(rtl::TDateTime value);
    void SetAsTime(rtl::TDateTime value);
    void SetAsDateTime(rtl::TDateTime value);
    // "True"/"False" for a Boolean value.
    std::string AsString() const;
    void SetAsString(const std::string& value);
    std::string AsMemo() const { return AsString(); }
    void SetAsMemo(const std::string& value);
    // The bytes of a BLOB value (or the text of another one).
    std::string AsBlob() const;
    void SetAsBlob(const std::string& bytes);

    // --- the engine's binary form of the value
    // Bytes of the binary form ("Field '%s' is of an unknown type" / "... of
    // an unsupported type" for types without one).
    int32_t GetDataSize() const;
    std::vector<uint8_t> GetData() const;
    // Reads the binary form of this parameter's type from size bytes.
    void SetData(const uint8_t* buffer, size_t size);
    // The bytes as the value, type ftBlob.
    void SetBlobData(const void* buffer, size_t size);
    // The text as the value, type kept.
    void SetText(const std::string& value);

    // --- assignment and streams
    // From another TQuarryParam: type, value, bound flag and name.
    void Assign(const rtl::TCollectionItem& source) override;
    // The field's value (AssignFieldValue) and name.
    void AssignField(db::TField* field);
    // Type by the field (fixed-character strings ftFixedChar, memos over 512
    // characters ftString); null clears; a byte array is kept whole.
    void AssignFieldValue(db::TField* field, const rtl::Variant& value);
    // The records of a table or query as a binary table stream, type ftBlob;
    // and back: this parameter's bytes appended to the dataset's records.
    void Assign(TQuarryDataSet& source);
    void AssignTo(TQuarryDataSet& dest) const;
    // The whole stream from position 0 as the value, of type blobType.
    void LoadFromStream(rtl::TStream& stream, db::TFieldType blobType);
    void SaveToStream(rtl::TStream& stream) const;
    void LoadFromFile(const std::string& fileName, db::TFieldType blobType);
    void SaveToFile(const std::string& fileName) const;
    std::string GetDisplayName() const override;

private:
    friend class TQuarryParams;
    TQuarryParam& Ref() const;
    void Store(db::TFieldType type, rtl::Variant value);
    mutable TQuarryParam* FParamRef = nullptr;
    rtl::Variant FData;
    bool FNull = true;
    std::string FName;
    db::TFieldType FDataType = db::ftUnknown;
    bool FBound = false;
};

// Where the scan of a script stands: the 1-based byte position and its line
// and column in the whole text, and where the statement last read began.
struct TSQLScanPosition {
    size_t Position = 1;
    int32_t Line = 1, Column = 1;
    int32_t StatementLine = 1, StatementColumn = 1;
};

// Parameters packed for a statement: one definition per parameter, the record
// buffer, and the copies of BLOB values that stay readable while it runs.
struct TPackedParameters {
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> RecordBuffer;
    TParameterBlobCopies BlobCopies;
    std::vector<const TFieldDefinition*> Pointers() const;
};

class TQuarryParams : public rtl::TCollection {
public:
    explicit TQuarryParams(rtl::TComponent* owner = nullptr) : FOwner(owner) {}
    rtl::TComponent* Owner() const { return FOwner; }
    TQuarryParam* Items(int index) const { return static_cast<TQuarryParam*>(TCollection::Items(index)); }
    TQuarryParam* operator[](int index) const { return Items(index); }
    TQuarryParam* AddParam() { return static_cast<TQuarryParam*>(TCollection::Add()); }
    // "Parameter '%s' not found".
    TQuarryParam* ParamByName(const std::string& name) const;
    TQuarryParam* FindParam(const std::string& name) const;
    TQuarryParam* CreateParam(db::TFieldType type, const std::string& name);
    // Each parameter of source whose name is here goes to the first of it.
    void AssignValues(const TQuarryParams& source);
    bool IsEqual(const TQuarryParams& other) const;
    // One name: its value; a ";"-separated list: a variant array in list order.
    rtl::Variant ParamValues(const std::string& names) const;
    void SetParamValues(const std::string& names, const rtl::Variant& values);

    // Reads one statement of sql from at.Position, each marker replaced by
    // "?", and leaves at on the first character of the next statement; with
    // createParams the list is cleared first and a parameter appended per
    // named marker.
    std::string ParseSQL(const std::string& sql, TSQLScanPosition& at, bool createParams);

    // The engine's definitions and record buffer of the values; the count.
    int PackToDefinitions(TPackedParameters& packed) const;
    // Parameters of definitions and a record buffer coming back from the
    // engine (the list is replaced).
    void UnpackFromDefinitions(const std::vector<TFieldDefinition>& definitions, const uint8_t* recordBuffer,
                               size_t recordBufferSize);

protected:
    std::unique_ptr<rtl::TCollectionItem> CreateItem() override { return std::make_unique<TQuarryParam>(); }
    void Update(rtl::TCollectionItem* item) override;

private:
    rtl::TComponent* FOwner;
};

}  // namespace quarry
