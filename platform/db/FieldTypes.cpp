/*
 * Converts between the raw buffer form a dataset keeps for a field and the values a program works
 * with: numbers, text, dates, bytes and variants. Reads copy the stored form into a local buffer
 * with GetData, whose false result means null; the typed getters then give 0, false or an empty
 * string, while Value gives a Null variant. Writes by text, variant or another number type funnel
 * into one typed setter per class, which checks the range and hands a finished buffer to SetData.
 * BLOB fields go through a stream from the dataset instead, so they need an active one.
 * DefaultFieldClass at the end links a field type to the class that handles it.
 */
#include "platform/db/FieldTypes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/DataSet.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/ConvertError.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/IntText.h"
#include "platform/rtl/NumberFormat.h"

namespace db {
namespace {

// True for an empty string too. The cast keeps UTF-8 bytes from 0x80 up from turning negative
// where char is signed, which would make them count as blanks.
bool IsBlankText(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// Narrows the half-open range b..e from both ends; a string of blanks ends with b equal to e and
// gives an empty result.
std::string TrimText(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// With the word "True", the texts "t" and "TRU" match, while "Truth" fails because it is longer
// than the word. An empty prefix is refused, or it would match both Boolean words. The casts are
// needed because tolower is undefined for negative char values.
bool IsPrefixNoCase(const std::string& prefix, const char* word) {
    const size_t n = std::strlen(word);
    if (prefix.empty() || prefix.size() > n) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(prefix[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// nearbyint follows the current floating-point rounding mode; in the default mode ties go to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4. Code that changes the mode changes these
// conversions as well.
double RoundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

// ---------------------------------------------------------------- strings

TStringField::TStringField(rtl::TComponent* owner) : TField(owner) {
    SetDataType(ftString);
    TField::SetSize(20);
}

// The buffer is one byte longer than DataSize and starts zeroed, so a zero follows the text even
// if the stored form fills its whole width. The text ends at the first zero byte. When the field
// is null, ansi is left untouched.
bool TStringField::GetRaw(std::string& ansi) const {
    std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, 0);
    if (!GetData(buffer.data())) return false;
    ansi.assign(buffer.data());
    return true;
}

std::string TStringField::AsString() const {
    std::string ansi;
    if (!GetRaw(ansi)) return std::string();
    return os::AnsiToUtf8(ansi);
}

// The length is checked after the conversion to ANSI because Size counts ANSI bytes, not UTF-8
// ones. With Size 5, "abcdefg" is stored as "abcde" and a zero. Cutting first also keeps the
// memcpy within the Size + 1 bytes of the buffer, whose zero fill supplies the terminator. An
// empty text is stored as an empty string here, not cleared as in the numeric fields.
void TStringField::SetAsString(const std::string& value) {
    std::string ansi = os::Utf8ToAnsi(value);
    if (static_cast<int32_t>(ansi.size()) > Size()) ansi.resize(static_cast<size_t>(Size()));
    std::vector<char> buffer(static_cast<size_t>(DataSize()), 0);
    std::memcpy(buffer.data(), ansi.data(), ansi.size());
    SetData(buffer.data());
}

// The raw read serves only to tell null from an empty string, since AsString returns an empty
// string for both.
Variant TStringField::Value() const {
    std::string ansi;
    if (!GetRaw(ansi)) return rtl::Null();
    return Variant(AsString());
}

void TStringField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else SetAsString(value.AsString());
}

// The null test comes first in these getters because AsString turns a null into an empty text,
// which would otherwise reach the parsers.
int32_t TStringField::AsInteger() const { return IsNull() ? 0 : rtl::StrToInt(AsString()); }
int64_t TStringField::AsLargeInt() const { return IsNull() ? 0 : rtl::StrToInt64(AsString()); }
double TStringField::AsFloat() const {
    return IsNull() ? 0 : rtl::StrToFloat(AsString(), rtl::GetDecimalSeparator());
}
Currency TStringField::AsCurrency() const {
    return IsNull() ? 0 : rtl::StrToCurr(AsString(), rtl::GetDecimalSeparator());
}
TDateTime TStringField::AsDateTime() const { return IsNull() ? 0 : rtl::StrToDateTime(AsString()); }
bool TStringField::AsBoolean() const { return IsNull() ? false : Variant(AsString()).AsBoolean(); }
void TStringField::SetAsFloat(double value) { SetAsString(rtl::FloatToStr(value)); }
void TStringField::SetAsCurrency(Currency value) { SetAsString(rtl::CurrToStr(value, rtl::GetDecimalSeparator())); }
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(rtl::DateTimeToStr(value, Settings())); }

TGuidField::TGuidField(rtl::TComponent* owner) : TStringField(owner) {
    SetDataType(ftGuid);
    // Replaces the 20 that the TStringField constructor has just set, which makes the buffer 39
    // bytes with the terminator.
    TField::SetSize(38);
}

// ---------------------------------------------------------------- integers

TNumericField::TNumericField(rtl::TComponent* owner) : TField(owner) {
    SetAlignment(TAlignment::taRightJustify);
}

// minValue and maxValue are the limits of the stored type, and SetAsLargeInt never goes past them.
// The subclass must pass a range that fits its DataSize, because the buffer code picks the integer
// width from DataSize alone.
TIntegerFieldBase::TIntegerFieldBase(rtl::TComponent* owner, TFieldType type, int64_t minValue, int64_t maxValue)
    : TNumericField(owner), FTypeMin(minValue), FTypeMax(maxValue) {
    SetDataType(type);
}

// Widens the stored integer to int64. Two-byte fields need the type as well as the width: the
// bytes FF FF are 65535 in a Word field but -1 in a Smallint. memcpy is used because a byte buffer
// may not be read through a pointer to another integer type. When the field is null, value is not
// changed.
bool TIntegerFieldBase::GetValue(int64_t& value) const {
    uint8_t buffer[8] = {};
    if (!GetData(buffer)) return false;
    switch (DataSize()) {
        case 2:
            if (DataType() == ftWord) {
                uint16_t w;
                std::memcpy(&w, buffer, 2);
                value = w;
            } else {
                int16_t s;
                std::memcpy(&s, buffer, 2);
                value = s;
            }
            break;
        case 4: {
            int32_t i;
            std::memcpy(&i, buffer, 4);
            value = i;
            break;
        }
        default:
            std::memcpy(&value, buffer, 8);
    }
    return true;
}

// Null and a stored 0 both come back as 0; use Value or IsNull to tell them apart.
int64_t TIntegerFieldBase::AsLargeInt() const {
    int64_t v = 0;
    return GetValue(v) ? v : 0;
}

int32_t TIntegerFieldBase::AsInteger() const {
    const int64_t v = AsLargeInt();
    // Matters for Largeint fields, as the narrower types always fit: 3000000000 is a valid stored
    // value but has no int32 form.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) AccessError("Integer");
    return static_cast<int32_t>(v);
}

Currency TIntegerFieldBase::AsCurrency() const {
    const int64_t v = AsLargeInt();
    // Tested against the limits divided by the scale, before the multiplication below, because the
    // product itself could overflow int64.
    if (v > rtl::MaxCurrencyValue / rtl::CurrencyScale || v < rtl::MinCurrencyValue / rtl::CurrencyScale)
        AccessError("Currency");
    return v * rtl::CurrencyScale;
}

void TIntegerFieldBase::SetAsLargeInt(int64_t value) {
    // Bounds set on the field narrow the type's range; they never widen it,
    // or the value would be cut to the buffer's width.
    const bool bounded = MinValue != 0 || MaxValue != 0;
    // Once either bound is nonzero both apply: MinValue -5 with MaxValue left at 0 accepts -5 to
    // 0. A Smallint field with bounds 0 and 100000 accepts 0 to 32767, since the type's own limit
    // is the tighter one.
    const int64_t low = bounded ? std::max(MinValue, FTypeMin) : FTypeMin;
    const int64_t high = bounded ? std::min(MaxValue, FTypeMax) : FTypeMax;
    if (value < low || value > high) RangeError(std::to_string(value), std::to_string(low), std::to_string(high));
    uint8_t buffer[8] = {};
    // The range check above makes the narrowing casts lossless. Widths and the Word case must stay
    // matched with GetValue, or values would read back differently from how they were written.
    switch (DataSize()) {
        case 2: {
            if (DataType() == ftWord) {
                const uint16_t w = static_cast<uint16_t>(value);
                std::memcpy(buffer, &w, 2);
            } else {
                const int16_t s = static_cast<int16_t>(value);
                std::memcpy(buffer, &s, 2);
            }
            break;
        }
        case 4: {
            const int32_t i = static_cast<int32_t>(value);
            std::memcpy(buffer, &i, 4);
            break;
        }
        default:
            std::memcpy(buffer, &value, 8);
    }
    SetData(buffer);
}

void TIntegerFieldBase::SetAsFloat(double value) {
    const double r = RoundHalfEven(value);
    // The constant is 2^63. The lower end is included because -2^63 fits an int64, the upper end
    // is not because 2^63 doesn't. Writing the test as a negated "in range" also catches NaN, for
    // which both comparisons are false. Without it the cast below would be undefined; the field's
    // own bounds are checked afterwards in SetAsLargeInt.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
        RangeError(rtl::FloatToStr(value), std::to_string(FTypeMin), std::to_string(FTypeMax));
    SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TIntegerFieldBase::AsString() const {
    int64_t v = 0;
    return GetValue(v) ? std::to_string(v) : std::string();
}

void TIntegerFieldBase::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else SetAsLargeInt(rtl::StrToInt64(value));
}

// MakeVariant is supplied by the subclass, so the variant's type follows the field: int16 for
// Smallint, int32 for Word, since 65535 doesn't fit an int16, and int64 for Largeint.
Variant TIntegerFieldBase::Value() const {
    int64_t v = 0;
    return GetValue(v) ? MakeVariant(v) : rtl::Null();
}

// Text variants take the SetAsString route so that a blank one clears the field instead of going
// through the variant's number conversion.
void TIntegerFieldBase::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varString) SetAsString(value.AsString());
    else SetAsLargeInt(value.AsInt64());
}

// Edit text uses EditFormat if there is one and otherwise falls back to DisplayFormat; display
// text never looks at EditFormat. A format sends the value through double, which holds all
// integers exactly only up to 2^53, while the path without a format prints the exact digits.
std::string TIntegerFieldBase::GetText(bool displayText) const {
    int64_t v = 0;
    if (!GetValue(v)) return std::string();
    const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
    if (format.empty()) return std::to_string(v);
    return rtl::FormatFloat(format, static_cast<double>(v), Settings());
}

TSmallintField::TSmallintField(rtl::TComponent* owner) : TIntegerFieldBase(owner, ftSmallint, -32768, 32767) {}
TWordField::TWordField(rtl::TComponent* owner) : TIntegerFieldBase(owner, ftWord, 0, 65535) {}
TIntegerField::TIntegerField(rtl::TComponent* owner)
    : TIntegerFieldBase(owner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}
// Lets a subclass such as TAutoIncField keep the int32 range and buffer under its own field type.
TIntegerField::TIntegerField(rtl::TComponent* owner, TFieldType type)
    : TIntegerFieldBase(owner, type, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}
TAutoIncField::TAutoIncField(rtl::TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
TLargeintField::TLargeintField(rtl::TComponent* owner)
    : TIntegerFieldBase(owner, ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()) {}

// ---------------------------------------------------------------- Boolean

TBooleanField::TBooleanField(rtl::TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

// Any nonzero stored value reads as true, though SetAsBoolean writes only 0 or 1. Null reads as
// false.
bool TBooleanField::AsBoolean() const {
    uint16_t v = 0;
    return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const uint16_t v = value ? 1 : 0;
    SetData(&v);
}

std::string TBooleanField::AsString() const {
    uint16_t v = 0;
    if (!GetData(&v)) return std::string();
    return v ? "True" : "False";
}

// Blanks around the word are ignored, so " fal " stores false. The empty case must be handled
// first because IsPrefixNoCase refuses an empty text, which would then end in the exception
// instead of clearing. Digits such as "1" are not accepted. The message quotes the text as given,
// before trimming.
void TBooleanField::SetAsString(const std::string& value) {
    const std::string t = TrimText(value);
    if (t.empty()) {
        Clear();
    } else if (IsPrefixNoCase(t, "True")) {
        SetAsBoolean(true);
    } else if (IsPrefixNoCase(t, "False")) {
        SetAsBoolean(false);
    } else {
        throw rtl::EConvertError(FormatText(texts::InvalidBoolValue, {value, DisplayName()}));
    }
}

Variant TBooleanField::Value() const {
    uint16_t v = 0;
    if (!GetData(&v)) return rtl::Null();
    return Variant(v != 0);
}

void TBooleanField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varString) SetAsString(value.AsString());
    else SetAsBoolean(value.AsBoolean());
}

// ---------------------------------------------------------------- floats

TFloatField::TFloatField(rtl::TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

double TFloatField::AsFloat() const {
    double v = 0;
    return GetData(&v) ? v : 0;
}

void TFloatField::SetAsFloat(double value) {
    // NaN and the infinities are refused here, which covers the integer, Currency, text and
    // variant setters too, as they end in this one. The two limits are only text for the message;
    // no comparison uses them.
    if (!std::isfinite(value)) RangeError(rtl::FloatToStr(value), "-1.7E308", "1.7E308");
    SetData(&value);
}

int32_t TFloatField::AsInteger() const {
    const double r = RoundHalfEven(AsFloat());
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
        AccessError("Integer");
    return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() const {
    const double r = RoundHalfEven(AsFloat());
    // The upper bound is exclusive, unlike in AsInteger: the largest int64 has no exact double,
    // and the nearest one, 2^63, is already too big for the cast.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) AccessError("Largeint");
    return static_cast<int64_t>(r);
}

rtl::Currency TFloatField::AsCurrency() const {
    rtl::Currency c = 0;
    if (!rtl::TryFloatToCurr(AsFloat(), c)) AccessError("Currency");
    return c;
}

void TFloatField::SetAsCurrency(rtl::Currency value) { SetAsFloat(rtl::CurrToFloat(value)); }

std::string TFloatField::AsString() const {
    double v = 0;
    return GetData(&v) ? rtl::FloatToStr(v) : std::string();
}

// The blank test comes before parsing, so clearing an edit box stores null and not 0.
void TFloatField::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else SetAsFloat(rtl::StrToFloat(value, rtl::GetDecimalSeparator()));
}

Variant TFloatField::Value() const {
    double v = 0;
    return GetData(&v) ? Variant(v) : rtl::Null();
}

void TFloatField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varString) SetAsString(value.AsString());
    else SetAsFloat(value.AsDouble());
}

// An explicit format wins over the Currency flag, and the flag over the general form. As money,
// the display text uses ffCurrency and the edit text ffFixed, both with the decimals from the
// settings; the general form is limited by Precision instead.
std::string TFloatField::GetText(bool displayText) const {
    double v = 0;
    if (!GetData(&v)) return std::string();
    const rtl::TFormatSettings s = Settings();
    const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
    if (!format.empty()) return rtl::FormatFloat(format, v, s);
    if (Currency)
        return rtl::FloatToStrF(v, displayText ? rtl::TFloatFormat::ffCurrency : rtl::TFloatFormat::ffFixed, Precision,
                                s.CurrencyDecimals, s);
    return rtl::FloatToStrF(v, rtl::TFloatFormat::ffGeneral, Precision, 0, s);
}

// Differs from a float field only in its type and in the money form GetText then chooses; the
// value is still stored as a double.
TCurrencyField::TCurrencyField(rtl::TComponent* owner) : TFloatField(owner) {
    SetDataType(ftCurrency);
    Currency = true;
}

// ---------------------------------------------------------------- BCD

TBCDField::TBCDField(rtl::TComponent* owner) : TNumericField(owner) {
    SetDataType(ftBCD);
    // For this class Size is the number of decimals, not a byte count; the buffer length comes
    // from sizeof(rtl::TBcd) and does not depend on it.
    TField::SetSize(4);
}

// Reads of this class pass through Currency, AsFloat and the integer getters included. False means
// null; a stored number that Currency can't hold goes to AccessError instead, so it is not
// mistaken for null.
bool TBCDField::GetValue(rtl::Currency& value) const {
    rtl::TBcd bcd;
    if (!GetData(&bcd)) return false;
    if (!rtl::BCDToCurr(bcd, value)) AccessError("Currency");
    return true;
}

rtl::Currency TBCDField::AsCurrency() const {
    rtl::Currency c = 0;
    return GetValue(c) ? c : 0;
}

// Writes of this class end here, apart from clearing. Size gives the decimals and Precision the
// total digits, with 32 used when Precision is not positive. Precision 6 and Size 2 leave four
// digits before the point, so the error names -9999 and 9999 as limits.
void TBCDField::SetAsCurrency(rtl::Currency value) {
    rtl::TBcd bcd;
    const int decimals = Size() < 0 ? 0 : Size();
    int precision = Precision > 0 ? Precision : 32;
    // Keeps precision - decimals from going negative; cast to size_t, a negative count would ask
    // for an enormous string in the error text.
    if (precision < decimals) precision = decimals;
    if (!rtl::CurrToBCD(value, bcd, precision, decimals))
        RangeError(rtl::CurrToStr(value), "-" + std::string(static_cast<size_t>(precision - decimals), '9'),
                   std::string(static_cast<size_t>(precision - decimals), '9'));
    SetData(&bcd);
}

void TBCDField::SetAsLargeInt(int64_t value) {
    // The test must come before the scaling below, which would overflow int64 for larger values.
    // The limits in the message are whole units, not scaled ones.
    if (value > rtl::MaxCurrencyValue / rtl::CurrencyScale || value < rtl::MinCurrencyValue / rtl::CurrencyScale)
        RangeError(std::to_string(value), "-922337203685477", "922337203685477");
    SetAsCurrency(value * rtl::CurrencyScale);
}

// The variant's Currency conversion does the rounding and range handling, so these getters agree
// with converting the result of Value.
int32_t TBCDField::AsInteger() const { return Variant::FromCurrency(AsCurrency()).AsInteger(); }
int64_t TBCDField::AsLargeInt() const { return Variant::FromCurrency(AsCurrency()).AsInt64(); }
double TBCDField::AsFloat() const { return rtl::CurrToFloat(AsCurrency()); }

void TBCDField::SetAsFloat(double value) {
    rtl::Currency c = 0;
    if (!rtl::TryFloatToCurr(value, c)) RangeError(rtl::FloatToStr(value), "-922337203685477", "922337203685477");
    SetAsCurrency(c);
}

std::string TBCDField::AsString() const {
    rtl::Currency c = 0;
    return GetValue(c) ? rtl::CurrToStr(c, rtl::GetDecimalSeparator()) : std::string();
}

void TBCDField::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else SetAsCurrency(rtl::StrToCurr(value, rtl::GetDecimalSeparator()));
}

Variant TBCDField::Value() const {
    rtl::Currency c = 0;
    return GetValue(c) ? Variant::FromCurrency(c) : rtl::Null();
}

void TBCDField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varString) SetAsString(value.AsString());
    else SetAsCurrency(value.AsCurrency());
}

// Same order of choice as in TFloatField::GetText, but the Currency value is formatted directly,
// without passing through double, and Precision plays no part.
std::string TBCDField::GetText(bool displayText) const {
    rtl::Currency c = 0;
    if (!GetValue(c)) return std::string();
    const rtl::TFormatSettings s = Settings();
    const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
    if (!format.empty()) return rtl::FormatCurr(format, c, s);
    if (Currency)
        return rtl::CurrToStrF(c, displayText ? rtl::TFloatFormat::ffCurrency : rtl::TFloatFormat::ffFixed,
                               s.CurrencyDecimals, s);
    return rtl::CurrToStr(c, s.DecimalSeparator);
}

// ---------------------------------------------------------------- dates

namespace {

// The stored forms hold 0001-01-01 to 9999-12-31; a value outside (a NaN
// too) has no stored form and is refused before it is converted.
constexpr int32_t kLastStoredDay = rtl::DateDelta + 2958465;  // 9999-12-31

// Both ends are open because the fraction is a time of day. Before day 0 it still counts forward
// from midnight, so -693593.75 is 0001-01-01 at 18:00 and values down to just above -693594 belong
// to that day. At the other end, 2958465.75 is 18:00 on the last day.
bool StorableDate(TDateTime value) { return value > -693594.0 && value < 2958466.0; }

// Checks the day again after conversion: a moment just before midnight on the last day passes
// StorableDate, but going to whole milliseconds may carry it into the next day.
bool StorableStamp(const rtl::TTimeStamp& stamp) { return stamp.Date >= 1 && stamp.Date <= kLastStoredDay; }

}  // namespace

TDateTimeField::TDateTimeField(rtl::TComponent* owner) : TField(owner) { SetDataType(ftDateTime); }
TDateTimeField::TDateTimeField(rtl::TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

// ReadValue, WriteValue, DefaultFormat and ParseText are the four points where date and time
// fields differ. The other methods here are shared by TDateField and TTimeField and reach the
// stored form only through them.
bool TDateTimeField::ReadValue(TDateTime& value) const {
    double ms = 0;
    if (!GetData(&ms)) return false;
    value = rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(ms));
    return true;
}

void TDateTimeField::WriteValue(TDateTime value) {
    if (!StorableDate(value)) RangeError(rtl::FloatToStr(value), "0001-01-01", "9999-12-31");
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    if (!StorableStamp(stamp)) RangeError(rtl::FloatToStr(value), "0001-01-01", "9999-12-31");
    // The cast makes the product a double, as it is far beyond int32. Day 2 at 06:00 becomes 2 *
    // 86400000 + 21600000 = 194400000. The largest result is about 3.2e14, well below 2^53, so
    // whole milliseconds stay exact.
    const double ms = static_cast<double>(stamp.Date) * rtl::MSecsPerDay + stamp.Time;
    SetData(&ms);
}

std::string TDateTimeField::DefaultFormat() const {
    const rtl::TFormatSettings s = Settings();
    return s.ShortDateFormat + " " + s.ShortTimeFormat;
}

TDateTime TDateTimeField::ParseText(const std::string& text) const { return rtl::StrToDateTime(text, Settings()); }

// Null comes back as 0, which is also a real date, 1899-12-30; Value keeps the two apart.
TDateTime TDateTimeField::AsDateTime() const {
    TDateTime v = 0;
    return ReadValue(v) ? v : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { WriteValue(value); }

int32_t TDateTimeField::AsInteger() const { return Variant(AsDateTime()).AsInteger(); }

void TDateTimeField::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else WriteValue(ParseText(value));
}

Variant TDateTimeField::Value() const {
    TDateTime v = 0;
    return ReadValue(v) ? Variant::FromDate(v) : rtl::Null();
}

void TDateTimeField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varString) SetAsString(value.AsString());
    else WriteValue(value.AsDate());
}

// AsString calls this with displayText false, so setting EditFormat, or DisplayFormat while
// EditFormat is empty, changes AsString as well. The default format is virtual and gives the date,
// the time or both.
std::string TDateTimeField::GetText(bool displayText) const {
    TDateTime v = 0;
    if (!ReadValue(v)) return std::string();
    const std::string& format = displayText || EditFormat.empty() ? DisplayFormat : EditFormat;
    return rtl::FormatDateTime(format.empty() ? DefaultFormat() : format, v, Settings());
}

TDateField::TDateField(rtl::TComponent* owner) : TDateTimeField(owner, ftDate) {}

bool TDateField::ReadValue(TDateTime& value) const {
    int32_t day = 0;
    if (!GetData(&day)) return false;
    // Day 1 becomes 1 - 693594 = -693593, and day 693594 becomes 0. The result has no time part.
    value = static_cast<double>(day) - rtl::DateDelta;
    return true;
}

void TDateField::WriteValue(TDateTime value) {
    if (!StorableDate(value)) RangeError(rtl::FloatToStr(value), "0001-01-01", "9999-12-31");
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    if (!StorableStamp(stamp)) RangeError(rtl::FloatToStr(value), "0001-01-01", "9999-12-31");
    // Only the day number is stored; the time of day in the value is dropped without an error.
    SetData(&stamp.Date);
}

std::string TDateField::DefaultFormat() const { return Settings().ShortDateFormat; }
TDateTime TDateField::ParseText(const std::string& text) const { return rtl::StrToDate(text, Settings()); }

TTimeField::TTimeField(rtl::TComponent* owner) : TDateTimeField(owner, ftTime) {}

bool TTimeField::ReadValue(TDateTime& value) const {
    int32_t ms = 0;
    if (!GetData(&ms)) return false;
    // The cast avoids an integer division, which would give 0 for any time of day: 21600000 /
    // 86400000 must be 0.25, that is 06:00.
    value = static_cast<double>(ms) / rtl::MSecsPerDay;
    return true;
}

// The date part is dropped, yet StorableDate still runs so that a NaN or a huge number never
// reaches the conversion. The day is not checked again afterwards because it isn't stored.
void TTimeField::WriteValue(TDateTime value) {
    if (!StorableDate(value)) RangeError(rtl::FloatToStr(value), "0001-01-01", "9999-12-31");
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    SetData(&stamp.Time);
}

std::string TTimeField::DefaultFormat() const { return Settings().ShortTimeFormat; }
TDateTime TTimeField::ParseText(const std::string& text) const { return rtl::StrToTime(text, Settings()); }

// ---------------------------------------------------------------- bytes

TBytesField::TBytesField(rtl::TComponent* owner) : TField(owner) {
    SetDataType(ftBytes);
    // Size is the length in bytes here and also the DataSize, with no room added for a terminator.
    TField::SetSize(16);
}
TBytesField::TBytesField(rtl::TComponent* owner, TFieldType type) : TField(owner) {
    SetDataType(type);
    TField::SetSize(16);
}

Variant TBytesField::Value() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(DataSize()));
    if (!GetData(bytes.data())) return rtl::Null();
    return Variant(std::move(bytes));
}

// The stored form has a fixed length, so shorter data is filled with zeros and longer data is cut.
// With Size 4, the bytes 1 2 are stored as 1 2 0 0, and reading returns all four; the original
// length is not kept.
void TBytesField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) {
        Clear();
        return;
    }
    std::vector<uint8_t> bytes = value.AsBytes();
    bytes.resize(static_cast<size_t>(DataSize()), 0);
    SetData(bytes.data());
}

// Returns the bytes unconverted, zeros and padding included, so the result is not necessarily
// valid UTF-8.
std::string TBytesField::AsString() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(DataSize()));
    if (!GetData(bytes.data())) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsString(const std::string& value) { SetValue(Variant(value)); }

TVarBytesField::TVarBytesField(rtl::TComponent* owner) : TBytesField(owner, ftVarBytes) {}

// ---------------------------------------------------------------- BLOBs

TBlobField::TBlobField(rtl::TComponent* owner) : TField(owner) { SetDataType(ftBlob); }
TBlobField::TBlobField(rtl::TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

// Without an active dataset the result is empty and no error is raised, unlike in SetAsBytes. The
// const_cast is there because CreateBlobStream takes a non-const field, though the stream is
// opened for reading. The stream is owned here and released on return.
std::vector<uint8_t> TBlobField::AsBytes() const {
    if (!DataSet() || !DataSet()->Active()) return {};
    std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!stream) return {};
    stream->SetPosition(0);
    return stream->ReadAll();
}

// A write that can't be stored must be reported, so a missing or closed dataset is an error here.
// The bytes replace the value through a stream that lives only until the end of this method.
void TBlobField::SetAsBytes(const std::vector<uint8_t>& bytes) {
    if (!DataSet()) DatabaseErrorFmt(texts::NoDataSet, {DisplayName()});
    if (!DataSet()->Active()) DatabaseError(texts::DataSetClosed);
    std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (stream) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string TBlobField::AsString() const {
    const std::vector<uint8_t> bytes = AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsString(const std::string& value) {
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

// Null is tested separately because AsBytes gives an empty result for a null, an empty value and a
// closed dataset alike.
Variant TBlobField::Value() const {
    if (IsNull()) return rtl::Null();
    return Variant(AsString());
}

// A byte array is stored as it is, while other values go through the virtual SetAsString. For a
// memo this means text is converted to the ANSI code page but a byte array is not.
void TBlobField::SetValue(const Variant& value) {
    if (rtl::VarIsClear(value)) Clear();
    else if (value.Type() == rtl::TVarType::varByteArray) SetAsBytes(value.AsBytes());
    else SetAsString(value.AsString());
}

// Loads the whole stream whatever its position on entry, and moves the caller's stream in doing
// so.
void TBlobField::LoadFromStream(rtl::TStream& stream) {
    stream.SetPosition(0);
    SetAsBytes(stream.ReadAll());
}

// Writes at the target's current position, without rewinding, so the value can be added after data
// already written.
void TBlobField::SaveToStream(rtl::TStream& stream) const {
    const std::vector<uint8_t> bytes = AsBytes();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const std::string& fileName) {
    // Sharing denies writers, so the file can't be changed by others while it is being read.
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
    // The file is created, and an existing one emptied, before the BLOB is read; with an inactive
    // dataset the result is an empty file.
    rtl::TFileStream file(fileName, rtl::fmCreate);
    SaveToStream(file);
}

// Asks the stream for its size instead of loading the value. For a memo this counts stored ANSI
// bytes, which can differ from the length of the UTF-8 text AsString returns.
int64_t TBlobField::BlobSize() const {
    if (!DataSet() || !DataSet()->Active()) return 0;
    std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? stream->Size() : 0;
}

// Does nothing for a BLOB that was only read. The flag is cleared before CloseBlob is called, so a
// repeated call returns at once.
void TBlobField::FreeBuffers() {
    if (!Modified) return;
    Modified = false;
    if (DataSet()) DataSet()->CloseBlob(this);
}

// Grids and labels get a fixed placeholder, so showing a record doesn't load the BLOB; only the
// edit text reads the content.
std::string TBlobField::GetText(bool displayText) const { return displayText ? "(BLOB)" : AsString(); }

TMemoField::TMemoField(rtl::TComponent* owner) : TBlobField(owner, ftMemo) {}

// The explicit TBlobField:: picks the base version, which handles raw bytes; an unqualified call
// would be virtual and recurse without end. AsBytes and the stream and file methods skip this
// conversion and work with the ANSI bytes.
std::string TMemoField::AsString() const { return os::AnsiToUtf8(TBlobField::AsString()); }
void TMemoField::SetAsString(const std::string& value) { TBlobField::SetAsString(os::Utf8ToAnsi(value)); }
Variant TMemoField::Value() const {
    if (IsNull()) return rtl::Null();
    return Variant(AsString());
}
std::string TMemoField::GetText(bool displayText) const { return displayText ? "(MEMO)" : AsString(); }

TGraphicField::TGraphicField(rtl::TComponent* owner) : TBlobField(owner, ftGraphic) {}

// ---------------------------------------------------------------- classes by type

TFieldClass DefaultFieldClass(TFieldType type) {
    switch (type) {
        case ftString:
        case ftWideString:
        case ftFixedChar: return &NewField<TStringField>;
        case ftGuid: return &NewField<TGuidField>;
        case ftSmallint: return &NewField<TSmallintField>;
        case ftWord: return &NewField<TWordField>;
        case ftInteger: return &NewField<TIntegerField>;
        case ftAutoInc: return &NewField<TAutoIncField>;
        case ftLargeint: return &NewField<TLargeintField>;
        case ftBoolean: return &NewField<TBooleanField>;
        case ftFloat: return &NewField<TFloatField>;
        case ftCurrency: return &NewField<TCurrencyField>;
        case ftBCD: return &NewField<TBCDField>;
        case ftDate: return &NewField<TDateField>;
        case ftTime: return &NewField<TTimeField>;
        case ftDateTime: return &NewField<TDateTimeField>;
        case ftBytes: return &NewField<TBytesField>;
        case ftVarBytes: return &NewField<TVarBytesField>;
        case ftBlob:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
        // Handled as plain bytes, so text from an ftOraClob column is not converted from the ANSI
        // code page as it is for the memo types below.
        case ftOraClob: return &NewField<TBlobField>;
        case ftMemo:
        case ftFmtMemo: return &NewField<TMemoField>;
        case ftGraphic: return &NewField<TGraphicField>;
        default: return nullptr;
    }
}

}  // namespace db
