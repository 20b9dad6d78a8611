// ConvertFieldValue and EvaluateCast: the one conversion of a value between
// two field data types.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpValues.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/rtl/DateTime.h"

namespace quarry {

namespace {

using namespace detail;

struct Failed {};  // a conversion step that does not succeed

template <typename T>
T ReadAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

class Converter {
public:
    Converter(uint8_t* buffer, size_t size) : FBuffer(buffer), FSize(size) {}

    template <typename T>
    void Write(T v) {
        if (FSize < sizeof(T)) throw Failed{};
        std::memcpy(FBuffer, &v, sizeof(T));
    }
    void WriteText(const std::string& text) {
        if (FSize == 0) throw Failed{};
        size_t n = std::min(text.size(), FSize - 1);
        std::memcpy(FBuffer, text.data(), n);
        FBuffer[n] = 0;
    }
    std::string Text(int32_t sourceSize) const {
        size_t limit = std::min(FSize, size_t(std::max(sourceSize, 0)));
        const char* p = reinterpret_cast<const char*>(FBuffer);
        return std::string(p, strnlen(p, limit));
    }
    void Zero(int32_t count) { std::memset(FBuffer, 0, std::min(FSize, size_t(std::max(count, 0)))); }

    uint8_t* FBuffer;
    size_t FSize;
};

int64_t CheckedRange(long double v, long double low, long double high) {
    if (!std::isfinite(v) || v < low || v > high) throw Failed{};
    return int64_t(v);
}

// An integer value written to an integer destination; a value that does not
// fit fails rather than keeping its low bits.
void WriteInteger(Converter& c, uint8_t destType, int64_t v) {
    switch (destType) {
        case 5:
            if (v < INT16_MIN || v > INT16_MAX) throw Failed{};
            c.Write<int16_t>(int16_t(v));
            break;
        case 12:
            if (v < 0 || v > UINT16_MAX) throw Failed{};
            c.Write<uint16_t>(uint16_t(v));
            break;
        case 6:
            if (v < INT32_MIN || v > INT32_MAX) throw Failed{};
            c.Write<int32_t>(int32_t(v));
            break;
        case 18: c.Write<int64_t>(v); break;
        default: throw Failed{};
    }
}

void WriteBcd(Converter& c, int64_t currency, uint8_t decimals) {
    try {
        rtl::TBcd bcd = CurrToBcdValue(decimals, currency);
        c.Write(bcd);
    } catch (...) {
        throw Failed{};
    }
}

int64_t IntegerToCurrency(int64_t v) {
    if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) throw Failed{};
    return v * 10000;
}

int64_t FloatToCurrency(long double v) {
    long double scaled = RoundEven(v * 10000.0L);
    return CheckedRange(scaled, -9223372036854775807.0L, 9223372036854775807.0L);
}

// A currency value as fixed-point text with the given decimals (at most 4),
// rounded half away from zero, "." as the decimal separator.
std::string CurrencyText(int64_t value, int decimals) {
    decimals = std::clamp(decimals, 0, 4);
    __int128 v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    static const int64_t scale[] = {10000, 1000, 100, 10, 1};
    int64_t unit = scale[decimals];
    v = (v + unit / 2) / unit;  // now in units of 10^-decimals
    int64_t p = 1;
    for (int i = 0; i < decimals; ++i) p *= 10;
    std::string text = std::to_string(int64_t(v / p));
    if (decimals > 0) {
        std::string fraction = std::to_string(int64_t(v % p));
        text += "." + std::string(size_t(decimals) - fraction.size(), '0') + fraction;
    }
    return (negative && v != 0 ? "-" : "") + text;
}

double DateToTimestamp(int32_t day) { return double(day) * 86400000.0; }

void Convert(Converter& c, uint8_t st, int32_t ss, uint8_t sd, uint8_t dt, int32_t ds, uint8_t dd) {
    const uint8_t* b = c.FBuffer;
    auto need = [&](size_t n) {
        if (c.FSize < n) throw Failed{};
    };
    switch (st) {
        case 1: {  // String
            std::string text = c.Text(ss);
            switch (dt) {
                case 2: c.Write<int32_t>(rtl::DateTimeToTimeStamp(AnsiStrToDate(text)).Date); return;
                case 4: c.Write<uint16_t>(AnsiStrToBoolean(text) ? 1 : 0); return;
                case 5: case 12: case 6: {
                    int64_t v;
                    if (!TryStrToInt64A(TrimStr(text), v)) throw Failed{};
                    WriteInteger(c, dt, v);
                    return;
                }
                case 18: {
                    int64_t v;
                    if (!TryStrToInt64A(TrimStr(text), v)) throw Failed{};
                    c.Write<int64_t>(v);
                    return;
                }
                case 7: c.Write<double>(AnsiStrToFloat(text)); return;
                case 8: {
                    // The engine's number text: "." whatever the user's locale.
                    rtl::Currency value;
                    if (!rtl::TryStrToCurr(text, '.', value)) throw Failed{};
                    WriteBcd(c, value, dd);
                    return;
                }
                case 10: c.Write<int32_t>(rtl::DateTimeToTimeStamp(AnsiStrToTime(text)).Time); return;
                case 11: {
                    rtl::TTimeStamp s = rtl::DateTimeToTimeStamp(AnsiStrToDateTime(text));
                    c.Write<double>(DateToTimestamp(s.Date) + s.Time);
                    return;
                }
                case 9: case 15: return;  // the text's bytes, as they are
                default: throw Failed{};
            }
        }
        case 2: {  // Date
            need(4);
            int32_t day = ReadAt<int32_t>(b);
            if (dt == 1) {
                rtl::TTimeStamp s{0, day};
                c.WriteText(FormatAnsiDate(rtl::TimeStampToDateTime(s)));
                return;
            }
            if (dt == 11) { c.Write<double>(DateToTimestamp(day)); return; }
            if (dt == 9 || dt == 15) return;
            throw Failed{};
        }
        case 4: {  // Boolean
            need(2);
            bool v = ReadAt<uint16_t>(b) != 0;
            switch (dt) {
                case 1: c.WriteText(BooleanToAnsiStr(v)); return;
                case 5: case 6: case 12: case 18: WriteInteger(c, dt, v ? 1 : 0); return;
                case 7: c.Write<double>(v ? 1.0 : 0.0); return;
                case 8: WriteBcd(c, v ? 10000 : 0, dd); return;
                case 9: case 15: return;
                default: throw Failed{};
            }
        }
        case 5: case 6: case 12: case 18: {  // integers
            need(st == 18 ? 8 : st == 6 ? 4 : 2);
            int64_t v = st == 5 ? ReadAt<int16_t>(b) : st == 6 ? ReadAt<int32_t>(b)
                      : st == 12 ? ReadAt<uint16_t>(b) : ReadAt<int64_t>(b);
            switch (dt) {
                case 1: c.WriteText(std::to_string(v)); return;
                case 4: c.Write<uint16_t>(v != 0 ? 0xFFFF : 0); return;
                case 5: case 6: case 12: case 18: WriteInteger(c, dt, v); return;
                case 7: c.Write<double>(double(v)); return;
                case 8: WriteBcd(c, IntegerToCurrency(v), dd); return;
                case 9: case 15: return;
                default: throw Failed{};
            }
        }
        case 7: {  // Float
            need(8);
            double v = ReadAt<double>(b);
            switch (dt) {
                case 1:
                    if (!std::isfinite(v)) throw Failed{};
                    c.WriteText(FloatToAnsiStr(v));
                    return;
                case 4: c.Write<uint16_t>(v != 0 ? 0xFFFF : 0); return;
                case 5: case 6: case 12: case 18:
                    WriteInteger(c, dt, CheckedRange(std::trunc((long double)v), -9223372036854775808.0L,
                                                     9223372036854775807.0L));
                    return;
                case 8: WriteBcd(c, FloatToCurrency(v), dd); return;
                case 9: case 15: return;
                default: throw Failed{};
            }
        }
        case 8: {  // BCD
            rtl::TBcd bcd;
            need(sizeof(bcd));
            std::memcpy(&bcd, b, sizeof(bcd));
            rtl::Currency value;
            if (!rtl::BCDToCurr(bcd, value)) throw Failed{};
            switch (dt) {
                case 1: c.WriteText(CurrencyText(value, sd)); return;
                case 4: c.Write<uint16_t>(value != 0 ? 0xFFFF : 0); return;
                case 5: case 6: case 12: case 18: WriteInteger(c, dt, value / 10000); return;
                case 7: c.Write<double>(double(static_cast<long double>(value) / 10000.0L)); return;
                case 9: case 15: return;
                default: throw Failed{};
            }
        }
        case 10: {  // Time
            need(4);
            int32_t ms = ReadAt<int32_t>(b);
            if (dt == 1) {
                rtl::TTimeStamp s{ms, rtl::DateDelta};
                c.WriteText(TimeToAnsiStr(true, rtl::TimeStampToDateTime(s)));
                return;
            }
            if (dt == 11) {
                int32_t today = rtl::DateTimeToTimeStamp(rtl::Date()).Date;
                c.Write<double>(DateToTimestamp(today) + ms);
                return;
            }
            if (dt == 9 || dt == 15) return;
            throw Failed{};
        }
        case 11: {  // Timestamp
            need(8);
            long double ms = std::round((long double)ReadAt<double>(b));
            if (!std::isfinite(ms) || ms < 0 || ms > 1e17L) throw Failed{};
            int64_t whole = int64_t(ms);
            int32_t day = int32_t(whole / 86400000);
            int32_t time = int32_t(whole % 86400000);
            if (dt == 1) {
                if (day < 1) throw Failed{};
                c.WriteText(DateTimeToAnsiStr(true, rtl::TimeStampToDateTime(rtl::TTimeStamp{time, day})));
                return;
            }
            if (dt == 2) { c.Write<int32_t>(day); return; }
            if (dt == 10) { c.Write<int32_t>(time); return; }
            if (dt == 9 || dt == 15) return;
            throw Failed{};
        }
        case 9: case 15:  // Bytes
            if (dt == 3) throw Failed{};
            if (ds < ss && ds >= 1 && size_t(ds) <= c.FSize) c.FBuffer[ds - 1] = 0;
            return;
        default:
            return;  // BLOB and unknown codes: left as they are
    }
}

}  // namespace

bool ConvertFieldValue(uint8_t sourceType, int32_t sourceSize, uint8_t sourceDecimals, uint8_t destType,
                       int32_t destSize, uint8_t destDecimals, uint8_t* buffer, size_t bufferSize) {
    if (!buffer) return false;
    Converter c(buffer, bufferSize);
    if (sourceType == destType) {
        if (sourceType == 1 && destSize < sourceSize && destSize >= 1 && size_t(destSize) <= bufferSize)
            buffer[destSize - 1] = 0;
        return true;
    }
    try {
        Convert(c, sourceType, sourceSize, sourceDecimals, destType, destSize, destDecimals);
        return true;
    } catch (...) {
        // A text that does not parse, a value out of range: result false, value zero.
        c.Zero(std::max(destSize, destType == 8 ? 34 : 8));
        return false;
    }
}

void EvaluateCast(TExpToken* token, const TExpToken* source) {
    const uint8_t tt = token->FDataType;
    if (source->FIsNull) {
        token->FIsNull = true;
        if (tt == 3) token->SetDataSize(1);
        token->ZeroValue();
    } else if (tt != 3 && source->FDataType != 3) {
        // Room for the larger of the two forms and for any text produced.
        int32_t sourceSize = std::clamp(source->FDataSize, 0, source->ValueBufferSize());
        size_t room = size_t(std::max({sourceSize, token->FDataSize, 512})) + 1;
        std::vector<uint8_t> buffer(room, 0);
        if (sourceSize > 0) std::memcpy(buffer.data(), source->Value(), size_t(sourceSize));
        token->FIsNull = false;
        if (ConvertFieldValue(source->FDataType, source->FDataSize, source->FDataDecimals, tt, token->FDataSize,
                              token->FDataDecimals, buffer.data(), buffer.size())) {
            int32_t size = token->FDataSize;
            token->SetValueBufferSize(std::max(size, 1));
            if (size > 0) std::memcpy(token->Value(), buffer.data(), size_t(size));
            if (tt == 1 && size >= 1) token->Value()[size - 1] = 0;
        } else {
            token->ZeroValue();
            token->FIsNull = true;
        }
    } else if (tt == 1) {  // a String from a BLOB
        token->FIsNull = false;
        int32_t n = std::min(std::clamp(source->FDataSize, 0, source->ValueBufferSize()), token->FDataSize);
        token->SetValueBufferSize(std::max(token->FDataSize, 1));
        if (n > 0) std::memcpy(token->Value(), source->Value(), size_t(n));
        if (token->FDataSize >= 1) token->Value()[token->FDataSize - 1] = 0;
    } else {
        token->FIsNull = false;
        bool memo = tt == 3 && token->FSubType == 22;
        bool sourceText = source->FDataType == 1 || (source->FDataType == 3 && source->FSubType == 22);
        int32_t sourceSize = std::clamp(source->FDataSize, 0, source->ValueBufferSize());
        // A memo holds its text and one terminating zero, whether or not the
        // source's size counts a zero of its own.
        int32_t content = sourceSize;
        if (sourceText && content > 0 && source->Value()[content - 1] == 0) --content;
        int32_t size = memo ? content + 1 : sourceSize;
        token->SetDataSize(size);
        token->SetValueBufferSize(std::max(size, 1));
        token->ZeroValue();
        if (sourceSize > 0) std::memcpy(token->Value(), source->Value(), size_t(std::min(sourceSize, size)));
        if (memo && size >= 1) token->Value()[size - 1] = 0;
    }
    if (tt == 4) token->Set<uint16_t>(NormalizeWordBool(token->Get<uint16_t>()));
}

}  // namespace quarry
