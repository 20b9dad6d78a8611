#pragma once
// The field classes and their buffer forms (the engine's stored forms):
//   TStringField (ftString, ftWideString, ftFixedChar)  Size + 1 bytes, zero-terminated ANSI text
//   TGuidField (ftGuid)                                   as a string of Size 38
//   TSmallintField / TWordField                           int16 / uint16
//   TIntegerField / TAutoIncField                         int32
//   TLargeintField                                        int64
//   TBooleanField                                         uint16, 0 or 1
//   TFloatField / TCurrencyField                          double
//   TBCDField (Size = decimals)                           34-byte rtl::TBcd
//   TDateField                                            int32 day number, 0001-01-01 = 1
//   TTimeField                                            int32 milliseconds of the day
//   TDateTimeField                                        double milliseconds since the start of day 1
//   TBytesField / TVarBytesField                          Size raw bytes
//   TBlobField / TMemoField / TGraphicField               8 bytes (the engine's BLOB reference);
//                                                         values only through CreateBlobStream
// Text crosses to the buffer form through the ANSI code page (UTF-8 above);
// a string longer than Size ANSI bytes is cut.
// Writing a text: numbers parse with StrToInt/StrToFloat and an empty text
// clears; Booleans take a case-insensitive prefix of "True" or "False" or
// raise "'%s' is not a valid boolean value for field '%s'"; dates and times
// use StrToDate/StrToTime/StrToDateTime.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Field.h"
#include "platform/rtl/Bcd.h"

namespace db {

class TStringField : public TField {
public:
    explicit TStringField(rtl::TComponent* owner);
    int32_t DataSize() const override { return Size() + 1; }
    bool FixedChar = false;
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    Currency AsCurrency() const override;
    TDateTime AsDateTime() const override;
    bool AsBoolean() const override;
    void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
    void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
    void SetAsFloat(double value) override;
    void SetAsCurrency(Currency value) override;
    void SetAsDateTime(TDateTime value) override;
    void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }

protected:
    int32_t DefaultWidth() const override { return Size(); }
    // The stored bytes without the terminator; false when null.
    bool GetRaw(std::string& ansi) const;
};

class TGuidField : public TStringField {
public:
    explicit TGuidField(rtl::TComponent* owner);
};

// Integers, floats and BCD: right-aligned, with display and edit formats.
class TNumericField : public TField {
public:
    explicit TNumericField(rtl::TComponent* owner);
    std::string DisplayFormat;
    std::string EditFormat;
};

// The integer classes share one implementation over int64.
class TIntegerFieldBase : public TNumericField {
public:
    TIntegerFieldBase(rtl::TComponent* owner, TFieldType type, int64_t minValue, int64_t maxValue);
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
    void SetAsFloat(double value) override;
    Currency AsCurrency() const override;
    TDateTime AsDateTime() const override { return AsFloat(); }
    bool AsBoolean() const override { return AsLargeInt() != 0; }
    // Bounds the program may narrow (0 and 0: the type's range).
    int64_t MinValue = 0;
    int64_t MaxValue = 0;

protected:
    std::string GetText(bool displayText) const override;
    bool GetValue(int64_t& value) const;
    virtual Variant MakeVariant(int64_t value) const = 0;

private:
    int64_t FTypeMin, FTypeMax;
};

class TSmallintField : public TIntegerFieldBase {
public:
    explicit TSmallintField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 2; }

protected:
    Variant MakeVariant(int64_t v) const override { return Variant(static_cast<int16_t>(v)); }
    int32_t DefaultWidth() const override { return 6; }
};

class TWordField : public TIntegerFieldBase {
public:
    explicit TWordField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 2; }

protected:
    Variant MakeVariant(int64_t v) const override { return Variant(static_cast<int32_t>(v)); }
    int32_t DefaultWidth() const override { return 5; }
};

class TIntegerField : public TIntegerFieldBase {
public:
    explicit TIntegerField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 4; }

protected:
    TIntegerField(rtl::TComponent* owner, TFieldType type);
    Variant MakeVariant(int64_t v) const override { return Variant(static_cast<int32_t>(v)); }
    int32_t DefaultWidth() const override { return 11; }
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(rtl::TComponent* owner);
};

class TLargeintField : public TIntegerFieldBase {
public:
    explicit TLargeintField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 8; }

protected:
    Variant MakeVariant(int64_t v) const override { return Variant(v); }
    int32_t DefaultWidth() const override { return 15; }
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 2; }
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;

protected:
    int32_t DefaultWidth() const override { return 5; }
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 8; }
    // Shows as money (display "%m", edit fixed with CurrencyDecimals).
    bool Currency = false;
    int32_t Precision = 15;
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsFloat(value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    rtl::Currency AsCurrency() const override;
    void SetAsCurrency(rtl::Currency value) override;
    TDateTime AsDateTime() const override { return AsFloat(); }
    void SetAsDateTime(TDateTime value) override { SetAsFloat(value); }
    bool AsBoolean() const override { return AsFloat() != 0; }

protected:
    std::string GetText(bool displayText) const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(rtl::TComponent* owner);
};

class TBCDField : public TNumericField {
public:
    explicit TBCDField(rtl::TComponent* owner);
    int32_t DataSize() const override { return static_cast<int32_t>(sizeof(rtl::TBcd)); }
    bool Currency = false;
    int32_t Precision = 32;
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    void SetAsInteger(int32_t value) override { SetAsCurrency(static_cast<rtl::Currency>(value) * 10000); }
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    rtl::Currency AsCurrency() const override;
    void SetAsCurrency(rtl::Currency value) override;
    TDateTime AsDateTime() const override { return AsFloat(); }
    void SetAsDateTime(TDateTime value) override { SetAsFloat(value); }
    bool AsBoolean() const override { return AsCurrency() != 0; }

protected:
    std::string GetText(bool displayText) const override;
    bool GetValue(rtl::Currency& value) const;
};

// Date, time and date-time fields.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 8; }
    std::string DisplayFormat;
    std::string EditFormat;
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override { return GetText(false); }
    void SetAsString(const std::string& value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override { return AsInteger(); }

protected:
    TDateTimeField(rtl::TComponent* owner, TFieldType type);
    std::string GetText(bool displayText) const override;
    int32_t DefaultWidth() const override { return 18; }
    virtual bool ReadValue(TDateTime& value) const;
    virtual void WriteValue(TDateTime value);
    virtual std::string DefaultFormat() const;
    virtual TDateTime ParseText(const std::string& text) const;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 4; }

protected:
    int32_t DefaultWidth() const override { return 10; }
    bool ReadValue(TDateTime& value) const override;
    void WriteValue(TDateTime value) override;
    std::string DefaultFormat() const override;
    TDateTime ParseText(const std::string& text) const override;
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 4; }

protected:
    int32_t DefaultWidth() const override { return 10; }
    bool ReadValue(TDateTime& value) const override;
    void WriteValue(TDateTime value) override;
    std::string DefaultFormat() const override;
    TDateTime ParseText(const std::string& text) const override;
};

class TBytesField : public TField {
public:
    explicit TBytesField(rtl::TComponent* owner);
    int32_t DataSize() const override { return Size(); }
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;

protected:
    TBytesField(rtl::TComponent* owner, TFieldType type);
    std::string GetText(bool) const override { return std::string(); }
    int32_t DefaultWidth() const override { return Size() * 2; }
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(rtl::TComponent* owner);
};

class TBlobField : public TField {
public:
    explicit TBlobField(rtl::TComponent* owner);
    int32_t DataSize() const override { return 8; }
    bool IsBlob() const override { return true; }
    Variant Value() const override;
    void SetValue(const Variant& value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    // The whole value as bytes.
    std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(const std::vector<uint8_t>& bytes);
    void LoadFromStream(rtl::TStream& stream);
    void SaveToStream(rtl::TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    int64_t BlobSize() const;
    // A BLOB changed in the edit is closed (the dataset's CloseBlob) and
    // Modified cleared.
    void FreeBuffers() override;
    // Set by a BLOB stream that changed the value in the current edit.
    bool Modified = false;

protected:
    TBlobField(rtl::TComponent* owner, TFieldType type);
    std::string GetText(bool displayText) const override;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(rtl::TComponent* owner);
    // The text, converted from the ANSI code page.
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    Variant Value() const override;

protected:
    std::string GetText(bool displayText) const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(rtl::TComponent* owner);
};

// The class of section "field classes" for a type; nullptr for the others.
TFieldClass DefaultFieldClass(TFieldType type);

}  // namespace db
