/*
 * Builds, converts and compares a value whose kind tag FType decides which alternative of FValue
 * is read. Integer kinds, Booleans and currency share the int64_t alternative, and the float kinds
 * and dates share the double one, so the tag must be tested before FValue is read and also decides
 * what the number means. AsInt64 and AsDouble carry most of the numeric work: AsInteger,
 * AsCurrency, AsDate and the comparison build on them. A conversion with no matching branch ends
 * in CannotConvert, which throws.
 */
#include "platform/rtl/Variant.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/IntText.h"

namespace rtl {
namespace {

// Boolean belongs here because it is stored as an int64_t; AsInt64 then turns its stored 1 into
// -1.
bool IsIntegerKind(TVarType t) {
    return t == TVarType::varSmallint || t == TVarType::varByte || t == TVarType::varInteger ||
           t == TVarType::varWord || t == TVarType::varInt64 || t == TVarType::varBoolean;
}

bool IsFloatKind(TVarType t) {
    return t == TVarType::varSingle || t == TVarType::varDouble || t == TVarType::varDate;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // The loop stops at the end of the shorter text, so both must have ended: "Tru" does not equal
    // "True".
    return i == a.size() && b[i] == 0;
}

// Strips spaces and control characters at both ends. The unsigned comparison keeps UTF-8 bytes
// from 0x80 up, which a signed char would make negative. An all-blank text becomes empty.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

}  // namespace

const char* VarTypeName(TVarType type) {
    switch (type) {
        case TVarType::varEmpty: return "Empty";
        case TVarType::varNull: return "Null";
        case TVarType::varSmallint: return "Smallint";
        case TVarType::varByte: return "Byte";
        case TVarType::varInteger: return "Integer";
        case TVarType::varWord: return "Word";
        case TVarType::varInt64: return "Int64";
        case TVarType::varSingle: return "Single";
        case TVarType::varDouble: return "Double";
        case TVarType::varCurrency: return "Currency";
        case TVarType::varDate: return "Date";
        case TVarType::varString: return "String";
        case TVarType::varBoolean: return "Boolean";
        case TVarType::varByteArray: return "Array Byte";
        case TVarType::varArray: return "Array Variant";
    }
    return "Unknown";
}

Variant::Variant(std::vector<Variant> items) : FType(TVarType::varArray), FValue(std::move(items)) {}

// Only the tag changes; FValue still holds std::monostate, so a std::get for a number or text on a
// Null would throw std::bad_variant_access.
Variant Variant::Null() {
    Variant v;
    v.FType = TVarType::varNull;
    return v;
}

// The int64_t constructor stores the already scaled number and tags it varInt64; without the new
// tag 1.5, held as 15000, would read as fifteen thousand.
Variant Variant::FromCurrency(Currency value) {
    Variant v(static_cast<int64_t>(value));
    v.FType = TVarType::varCurrency;
    return v;
}

Variant Variant::FromDate(TDateTime value) {
    Variant v(value);
    v.FType = TVarType::varDate;
    return v;
}

// Dates are left out although they are stored as doubles, so AsDate and operator== test for them
// separately. Booleans count as numeric.
bool Variant::IsNumeric() const {
    return IsIntegerKind(FType) || FType == TVarType::varSingle || FType == TVarType::varDouble ||
           FType == TVarType::varCurrency;
}

void Variant::CannotConvert(TVarType to) const {
    throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(FType) +
                        ") into type (" + VarTypeName(to) + ")");
}

int64_t Variant::AsInt64() const {
    if (FType == TVarType::varEmpty) return 0;
    if (IsIntegerKind(FType)) {
        const int64_t v = std::get<int64_t>(FValue);
        return FType == TVarType::varBoolean ? -v : v;
    }
    if (FType == TVarType::varCurrency) {
        // Round half to even at the unit, as the run-time does for currency.
        const int64_t c = std::get<int64_t>(FValue);
        int64_t q = c / CurrencyScale, r = c % CurrencyScale;
        if (r < 0) r = -r;
        // The sign comes from c because q is 0 for amounts between -1 and 1. At an exact half only
        // an odd q moves: 2.5 stays 2, 3.5 becomes 4 and -3.5 becomes -4.
        if (r > CurrencyScale / 2 || (r == CurrencyScale / 2 && (q & 1))) q += c < 0 ? -1 : 1;
        return q;
    }
    if (IsFloatKind(FType)) {
        const double d = std::nearbyint(std::get<double>(FValue));
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The upper bound is exclusive because 2^63 is a valid double but one more than the
        // largest int64_t.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) CannotConvert(TVarType::varInt64);
        return static_cast<int64_t>(d);
    }
    if (FType == TVarType::varString) {
        const std::string& s = std::get<std::string>(FValue);
        int64_t value = 0;
        if (TryStrToInt64(s, value)) return value;
        double d = 0;
        // Integer text is tried first because a double cannot hold every int64_t exactly. Text
        // such as "2.5" then takes the float branch and gives 2; if that number is out of range,
        // the error names Double as the source, not String.
        if (TryStrToFloat(s, GetDecimalSeparator(), d)) return Variant(d).AsInt64();
        RaiseInvalidInteger(s);
    }
    CannotConvert(TVarType::varInt64);
}

int32_t Variant::AsInteger() const {
    const int64_t v = AsInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        CannotConvert(TVarType::varInteger);
    return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
    if (FType == TVarType::varEmpty) return 0;
    // Goes through AsInt64 so that True becomes -1. Magnitudes above 2^53 may be rounded.
    if (IsIntegerKind(FType)) return static_cast<double>(AsInt64());
    if (FType == TVarType::varCurrency) return CurrToFloat(std::get<int64_t>(FValue));
    if (IsFloatKind(FType)) return std::get<double>(FValue);
    if (FType == TVarType::varString) return StrToFloat(std::get<std::string>(FValue), GetDecimalSeparator());
    CannotConvert(TVarType::varDouble);
}

Currency Variant::AsCurrency() const {
    if (FType == TVarType::varCurrency) return std::get<int64_t>(FValue);
    if (FType == TVarType::varEmpty) return 0;
    if (IsIntegerKind(FType)) {
        const int64_t v = AsInt64();
        // Checked before multiplying, since the product could overflow int64_t. The divided limits
        // are the largest and smallest whole amounts that still fit once scaled.
        if (v > MaxCurrencyValue / CurrencyScale || v < MinCurrencyValue / CurrencyScale)
            CannotConvert(TVarType::varCurrency);
        return v * CurrencyScale;
    }
    if (FType == TVarType::varString) return StrToCurr(std::get<std::string>(FValue), GetDecimalSeparator());
    if (IsFloatKind(FType)) {
        Currency c = 0;
        if (!TryFloatToCurr(std::get<double>(FValue), c)) CannotConvert(TVarType::varCurrency);
        return c;
    }
    CannotConvert(TVarType::varCurrency);
}

TDateTime Variant::AsDate() const {
    if (FType == TVarType::varString) return StrToDateTime(std::get<std::string>(FValue));
    // Numbers are taken as the date value itself, with no range check, and an unassigned value
    // gives 0.
    if (FType == TVarType::varEmpty || IsNumeric()) return AsDouble();
    if (FType == TVarType::varDate) return std::get<double>(FValue);
    CannotConvert(TVarType::varDate);
}

bool Variant::AsBoolean() const {
    if (FType == TVarType::varEmpty) return false;
    if (FType == TVarType::varBoolean) return std::get<int64_t>(FValue) != 0;
    if (FType == TVarType::varCurrency) return std::get<int64_t>(FValue) != 0;
    if (IsIntegerKind(FType)) return std::get<int64_t>(FValue) != 0;
    // Compared without rounding, so 0.4 is true here although AsInt64 makes it 0.
    if (IsFloatKind(FType)) return std::get<double>(FValue) != 0;
    if (FType == TVarType::varString) {
        const std::string s = Trimmed(std::get<std::string>(FValue));
        if (EqualsNoCase(s, "True")) return true;
        if (EqualsNoCase(s, "False")) return false;
        double d = 0;
        if (TryStrToFloat(s, GetDecimalSeparator(), d)) return d != 0;
        // The message quotes the text as stored, not the trimmed copy that was tested.
        throw EConvertError("'" + std::get<std::string>(FValue) + "' is not a valid boolean");
    }
    CannotConvert(TVarType::varBoolean);
}

std::string Variant::AsString() const {
    switch (FType) {
        case TVarType::varEmpty: return std::string();
        case TVarType::varString: return std::get<std::string>(FValue);
        case TVarType::varBoolean: return std::get<int64_t>(FValue) ? "True" : "False";
        case TVarType::varCurrency: return CurrToStr(std::get<int64_t>(FValue), GetDecimalSeparator());
        case TVarType::varDate: return DateTimeToStr(std::get<double>(FValue), GetFormatSettings());
        case TVarType::varSingle: {
            // A single keeps 7 significant digits.
            const double d = std::get<double>(FValue);
            char buffer[32];
            // The float 0.1 is stored as 0.100000001490116 once widened to double; seven digits
            // and a read back give the double nearest 0.1, which prints as "0.1". Both C calls use
            // the same decimal point, and the separator asked for is applied afterwards.
            std::snprintf(buffer, sizeof buffer, "%.7g", d);
            return FloatToStrGeneral(std::strtod(buffer, nullptr), GetDecimalSeparator());
        }
        case TVarType::varDouble: return FloatToStrGeneral(std::get<double>(FValue), GetDecimalSeparator());
        case TVarType::varByteArray: {
            const auto& b = std::get<std::vector<uint8_t>>(FValue);
            // Bytes are copied one for one with no change of encoding, zeros included; AsBytes
            // does the reverse.
            return std::string(b.begin(), b.end());
        }
        default:
            if (IsIntegerKind(FType)) return std::to_string(std::get<int64_t>(FValue));
            CannotConvert(TVarType::varString);
    }
}

std::vector<uint8_t> Variant::AsBytes() const {
    if (FType == TVarType::varByteArray) return std::get<std::vector<uint8_t>>(FValue);
    if (FType == TVarType::varString) {
        const auto& s = std::get<std::string>(FValue);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    if (FType == TVarType::varEmpty) return {};
    CannotConvert(TVarType::varByteArray);
}

int Variant::ArrayCount() const {
    return FType == TVarType::varArray ? static_cast<int>(std::get<std::vector<Variant>>(FValue).size()) : 0;
}

// The reference points into this variant's own storage, so it must not be used after the variant
// is assigned to or destroyed.
const Variant& Variant::operator[](int index) const {
    if (FType != TVarType::varArray) CannotConvert(TVarType::varArray);
    const auto& items = std::get<std::vector<Variant>>(FValue);
    if (index < 0 || index >= static_cast<int>(items.size())) throw EVariantError("Variant array index out of bounds");
    return items[index];
}

const std::vector<Variant>& Variant::Items() const {
    // Gives callers a valid reference for any other kind, so a loop over Items() simply runs zero
    // times.
    static const std::vector<Variant> none;
    return FType == TVarType::varArray ? std::get<std::vector<Variant>>(FValue) : none;
}

bool Variant::operator==(const Variant& other) const {
    if (FType == TVarType::varNull || other.FType == TVarType::varNull) return FType == other.FType;
    // Unassigned equals only unassigned, even though it converts to 0 and to the empty text.
    if (FType == TVarType::varEmpty || other.FType == TVarType::varEmpty) return FType == other.FType;
    const bool numeric = IsNumeric() || FType == TVarType::varDate;
    const bool otherNumeric = other.IsNumeric() || other.FType == TVarType::varDate;
    if (numeric && otherNumeric) {
        // Integers are compared as int64_t because 2^53 and 2^53 + 1 become the same double. True
        // equals -1 here, not 1.
        if (IsIntegerKind(FType) && IsIntegerKind(other.FType)) return AsInt64() == other.AsInt64();
        if (FType == TVarType::varCurrency && other.FType == TVarType::varCurrency)
            return std::get<int64_t>(FValue) == std::get<int64_t>(other.FValue);
        return AsDouble() == other.AsDouble();
    }
    // Text is not parsed for a comparison, so "1" and 1 differ.
    if (FType != other.FType) return false;
    // Arrays compare item by item through this same operator, so an array holding Integer 1 equals
    // one holding Double 1.0.
    return FValue == other.FValue;
}

// The test is needed for Null, which AsString refuses; arrays still raise.
std::string VarToStr(const Variant& v) { return VarIsClear(v) ? std::string() : v.AsString(); }

}  // namespace rtl
