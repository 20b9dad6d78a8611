#pragma once
// The run-time's variant value: one of the kinds below, copied by value.
// Conversions between kinds follow the conventional rules: numbers convert to
// one another (floats to integers round half to even, as the run-time does),
// strings are read with the process-wide format settings, Booleans are -1/0 as
// numbers and "True"/"False" as text, dates are floats. A conversion that
// cannot be made raises EVariantError ("Could not convert variant of type
// (Null) into type (Integer)") or, for a string that is no number, date or
// Boolean, EConvertError with the reading routine's text. Unassigned converts
// to 0, the empty text and false; Null converts to nothing but text is asked
// with VarToStr (the empty text).
// Not thread-safe per object; distinct objects may be used on distinct threads.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace rtl {

class EVariantError : public Exception {
public:
    using Exception::Exception;
};

enum class TVarType : uint8_t {
    varEmpty,
    varNull,
    varSmallint,
    varByte,
    varInteger,
    varWord,
    varInt64,
    varSingle,
    varDouble,
    varCurrency,
    varDate,
    varString,
    varBoolean,
    varByteArray,
    varArray,
};

// "Integer", "String", ... as the conversion errors name the kinds.
const char* VarTypeName(TVarType type);

class Variant {
public:
    Variant() = default;  // unassigned
    Variant(int16_t v) : FType(TVarType::varSmallint), FValue(static_cast<int64_t>(v)) {}
    Variant(uint8_t v) : FType(TVarType::varByte), FValue(static_cast<int64_t>(v)) {}
    Variant(int32_t v) : FType(TVarType::varInteger), FValue(static_cast<int64_t>(v)) {}
    Variant(uint16_t v) : FType(TVarType::varWord), FValue(static_cast<int64_t>(v)) {}
    Variant(int64_t v) : FType(TVarType::varInt64), FValue(v) {}
    Variant(float v) : FType(TVarType::varSingle), FValue(static_cast<double>(v)) {}
    Variant(double v) : FType(TVarType::varDouble), FValue(v) {}
    Variant(bool v) : FType(TVarType::varBoolean), FValue(static_cast<int64_t>(v ? 1 : 0)) {}
    Variant(const char* v) : FType(TVarType::varString), FValue(std::string(v)) {}
    Variant(std::string v) : FType(TVarType::varString), FValue(std::move(v)) {}
    Variant(std::vector<uint8_t> bytes) : FType(TVarType::varByteArray), FValue(std::move(bytes)) {}
    Variant(std::vector<Variant> items);

    static Variant Null();
    static Variant FromCurrency(Currency value);
    static Variant FromDate(TDateTime value);
    static Variant Array(std::vector<Variant> items) { return Variant(std::move(items)); }

    TVarType Type() const { return FType; }
    bool IsNull() const { return FType == TVarType::varNull; }
    bool IsEmpty() const { return FType == TVarType::varEmpty; }
    bool IsArray() const { return FType == TVarType::varArray; }
    bool IsNumeric() const;  // the integer and float kinds, currency

    // Conversions (raise as described above).
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDate() const;
    bool AsBoolean() const;
    std::string AsString() const;
    std::vector<uint8_t> AsBytes() const;

    // Variant arrays.
    int ArrayCount() const;              // 0 for anything but an array
    const Variant& operator[](int index) const;  // EVariantError outside the bounds
    const std::vector<Variant>& Items() const;

    // Same kind group and equal value (numbers compare by value across kinds,
    // strings exactly, Null equals Null).
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    [[noreturn]] void CannotConvert(TVarType to) const;
    TVarType FType = TVarType::varEmpty;
    std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>, std::vector<Variant>> FValue;
};

inline Variant Null() { return Variant::Null(); }
inline Variant Unassigned() { return Variant(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
// Null or unassigned.
inline bool VarIsClear(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
// The text of a value; Null and unassigned give the empty text.
std::string VarToStr(const Variant& v);

}  // namespace rtl
