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

// Thrown by the helpers below and caught in ConvertFieldValue, so it does not leave the
// conversion; there it becomes a false result and a zeroed value.
struct Failed {};  // a conversion step that does not succeed

// Copies the bytes out because the buffer has no guaranteed alignment for T; a pointer cast could
// read misaligned.
template <typename T>
T ReadAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Wraps the one buffer that holds the source value on entry and the converted value on exit. It
// does not own the memory. Since both forms share the same bytes, a source value has to be read
// out before anything is written.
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
        // Text that is too long is cut to leave room for the terminating zero. The limit is the
        // whole buffer, not the destination field's size, which EvaluateCast applies afterwards.
        size_t n = std::min(text.size(), FSize - 1);
        std::memcpy(FBuffer, text.data(), n);
        FBuffer[n] = 0;
    }
    std::string Text(int32_t sourceSize) const {
        // The text ends at the first zero byte, at the source size or at the end of the buffer,
        // whichever comes first. A negative size counts as empty.
        size_t limit = std::min(FSize, size_t(std::max(sourceSize, 0)));
        const char* p = reinterpret_cast<const char*>(FBuffer);
        return std::string(p, strnlen(p, limit));
    }
    void Zero(int32_t count) { std::memset(FBuffer, 0, std::min(FSize, size_t(std::max(count, 0)))); }

    uint8_t* FBuffer;
    size_t FSize;
};

int64_t CheckedRange(long double v, long double low, long double high) {
    // The test comes before the cast because converting NaN, infinity or an out-of-range value to
    // int64_t is undefined. The cast itself drops any fraction.
    if (!std::isfinite(v) || v < low || v > high) throw Failed{};
    return int64_t(v);
}

// An integer value written to an integer destination; a value that does not
// fit fails rather than keeping its low bits.
void WriteInteger(Converter& c, uint8_t destType, int64_t v) {
    // The same value can fit one type and not another: 40000 fails for ftSmallInt but is written
    // for ftWord, and -1 does the reverse.
    switch (destType) {
        case ftSmallInt:
            if (v < INT16_MIN || v > INT16_MAX) throw Failed{};
            c.Write<int16_t>(int16_t(v));
            break;
        case ftWord:
            if (v < 0 || v > UINT16_MAX) throw Failed{};
            c.Write<uint16_t>(uint16_t(v));
            break;
        case ftInteger:
            if (v < INT32_MIN || v > INT32_MAX) throw Failed{};
            c.Write<int32_t>(int32_t(v));
            break;
        case ftLargeInt: c.Write<int64_t>(v); break;
        default: throw Failed{};
    }
}

// Takes the value as a currency, that is, scaled by 10000, so 15000 stands for 1.5. Any exception
// from the conversion is turned into the ordinary failure.
void WriteBcd(Converter& c, int64_t currency, uint8_t decimals) {
    try {
        rtl::TBcd bcd = CurrToBcdValue(decimals, currency);
        c.Write(bcd);
    } catch (...) {
        throw Failed{};
    }
}

int64_t IntegerToCurrency(int64_t v) {
    // Checked by division before multiplying, since signed overflow is undefined. The largest
    // value that passes is 922337203685477.
    if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) throw Failed{};
    return v * 10000;
}

int64_t FloatToCurrency(long double v) {
    // Rounding happens after scaling, so digits beyond the fourth decimal are rounded off rather
    // than cut, and the range check sees the final scaled number.
    long double scaled = RoundEven(v * 10000.0L);
    return CheckedRange(scaled, -9223372036854775807.0L, 9223372036854775807.0L);
}

// A currency value as fixed-point text with the given decimals (at most 4),
// rounded half away from zero, "." as the decimal separator.
std::string CurrencyText(int64_t value, int decimals) {
    decimals = std::clamp(decimals, 0, 4);
    // The wider type lets the most negative int64_t be negated and the rounding half be added
    // without overflow.
    __int128 v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    static const int64_t scale[] = {10000, 1000, 100, 10, 1};
    int64_t unit = scale[decimals];
    // With value -10050 (-1.005) and 2 decimals, unit is 100 and v becomes (10050 + 50) / 100 =
    // 101. With p = 100 that splits into 1 and 1, and padding the fraction to two digits gives
    // -1.01.
    v = (v + unit / 2) / unit;  // now in units of 10^-decimals
    int64_t p = 1;
    for (int i = 0; i < decimals; ++i) p *= 10;
    std::string text = std::to_string(int64_t(v / p));
    if (decimals > 0) {
        std::string fraction = std::to_string(int64_t(v % p));
        text += "." + std::string(size_t(decimals) - fraction.size(), '0') + fraction;
    }
    // The sign is dropped when rounding leaves nothing: -4 with 2 decimals gives 0.00, not -0.00.
    return (negative && v != 0 ? "-" : "") + text;
}

// A timestamp is held as milliseconds: the day number times 86400000, plus the milliseconds within
// that day.
double DateToTimestamp(int32_t day) { return double(day) * 86400000.0; }

// Converts in place; st, ss and sd are the source's type, size and decimals, dt, ds and dd the
// destination's. Each case copies the source value into a local before it writes, because b points
// at the very bytes that Write replaces. A pair of types with no conversion throws Failed, and a
// bare return leaves the bytes as they stand.
void Convert(Converter& c, uint8_t st, int32_t ss, uint8_t sd, uint8_t dt, int32_t ds, uint8_t dd) {
    const uint8_t* b = c.FBuffer;
    auto need = [&](size_t n) {
        if (c.FSize < n) throw Failed{};
    };
    switch (st) {
        case ftString: {  // String
            std::string text = c.Text(ss);
            switch (dt) {
                case ftDate: c.Write<int32_t>(rtl::DateTimeToTimeStamp(AnsiStrToDate(text)).Date); return;
                case ftBoolean: c.Write<uint16_t>(AnsiStrToBoolean(text) ? 1 : 0); return;
                case ftSmallInt: case ftWord: case ftInteger: {
                    int64_t v;
                    // Blanks around the number are trimmed first. Text that is not a whole integer
                    // fails here, and one too large for the destination fails in WriteInteger.
                    if (!TryStrToInt64A(TrimStr(text), v)) throw Failed{};
                    WriteInteger(c, dt, v);
                    return;
                }
                case ftLargeInt: {
                    int64_t v;
                    if (!TryStrToInt64A(TrimStr(text), v)) throw Failed{};
                    c.Write<int64_t>(v);
                    return;
                }
                case ftFloat: c.Write<double>(AnsiStrToFloat(text)); return;
                case ftBCD: {
                    // The engine's number text: "." whatever the user's locale.
                    rtl::Currency value;
                    if (!rtl::TryStrToCurr(text, '.', value)) throw Failed{};
                    WriteBcd(c, value, dd);
                    return;
                }
                case ftTime: c.Write<int32_t>(rtl::DateTimeToTimeStamp(AnsiStrToTime(text)).Time); return;
                case ftTimestamp: {
                    rtl::TTimeStamp s = rtl::DateTimeToTimeStamp(AnsiStrToDateTime(text));
                    c.Write<double>(DateToTimestamp(s.Date) + s.Time);
                    return;
                }
                case ftBytes: case ftVarBytes: return;  // the text's bytes, as they are
                default: throw Failed{};
            }
        }
        case ftDate: {  // Date
            need(4);
            int32_t day = ReadAt<int32_t>(b);
            if (dt == ftString) {
                // The time part comes first in TTimeStamp, so this is midnight of the given day.
                rtl::TTimeStamp s{0, day};
                c.WriteText(FormatAnsiDate(rtl::TimeStampToDateTime(s)));
                return;
            }
            if (dt == ftTimestamp) { c.Write<double>(DateToTimestamp(day)); return; }
            if (dt == ftBytes || dt == ftVarBytes) return;
            throw Failed{};
        }
        case ftBoolean: {  // Boolean
            need(2);
            bool v = ReadAt<uint16_t>(b) != 0;
            switch (dt) {
                case ftString: c.WriteText(BooleanToAnsiStr(v)); return;
                case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt: WriteInteger(c, dt, v ? 1 : 0); return;
                case ftFloat: c.Write<double>(v ? 1.0 : 0.0); return;
                case ftBCD: WriteBcd(c, v ? 10000 : 0, dd); return;
                case ftBytes: case ftVarBytes: return;
                default: throw Failed{};
            }
        }
        case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt: {  // integers
            // Checks that the buffer holds the source's full width before reading: 8 bytes for
            // ftLargeInt, 4 for ftInteger, 2 for ftSmallInt and ftWord.
            need(st == ftLargeInt ? 8 : st == ftInteger ? 4 : 2);
            int64_t v = st == ftSmallInt ? ReadAt<int16_t>(b) : st == ftInteger ? ReadAt<int32_t>(b)
                      : st == ftWord ? ReadAt<uint16_t>(b) : ReadAt<int64_t>(b);
            switch (dt) {
                case ftString: c.WriteText(std::to_string(v)); return;
                // True is written as 0xFFFF from a number but as 1 from text. Readers should test
                // for non-zero, as the Boolean case does; EvaluateCast normalises the word at its
                // end.
                case ftBoolean: c.Write<uint16_t>(v != 0 ? 0xFFFF : 0); return;
                case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt: WriteInteger(c, dt, v); return;
                case ftFloat: c.Write<double>(double(v)); return;
                case ftBCD: WriteBcd(c, IntegerToCurrency(v), dd); return;
                case ftBytes: case ftVarBytes: return;
                default: throw Failed{};
            }
        }
        case ftFloat: {  // Float
            need(8);
            double v = ReadAt<double>(b);
            switch (dt) {
                case ftString:
                    if (!std::isfinite(v)) throw Failed{};
                    c.WriteText(FloatToAnsiStr(v));
                    return;
                case ftBoolean: c.Write<uint16_t>(v != 0 ? 0xFFFF : 0); return;
                case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt:
                    // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The range
                    // is checked twice: for int64_t here, then for the actual destination type in
                    // WriteInteger.
                    WriteInteger(c, dt, CheckedRange(std::trunc((long double)v), -9223372036854775808.0L,
                                                     9223372036854775807.0L));
                    return;
                case ftBCD: WriteBcd(c, FloatToCurrency(v), dd); return;
                case ftBytes: case ftVarBytes: return;
                default: throw Failed{};
            }
        }
        case ftBCD: {  // BCD
            rtl::TBcd bcd;
            need(sizeof(bcd));
            std::memcpy(&bcd, b, sizeof(bcd));
            rtl::Currency value;
            // Every conversion from BCD passes through currency, so a value that BCDToCurr refuses
            // fails even when the destination is text or bytes.
            if (!rtl::BCDToCurr(bcd, value)) throw Failed{};
            switch (dt) {
                case ftString: c.WriteText(CurrencyText(value, sd)); return;
                case ftBoolean: c.Write<uint16_t>(value != 0 ? 0xFFFF : 0); return;
                case ftSmallInt:
                case ftInteger:
                case ftWord:
                // Dividing the scaled value cuts the fraction toward zero: 19999 (1.9999) gives 1.
                case ftLargeInt: WriteInteger(c, dt, value / 10000); return;
                case ftFloat: c.Write<double>(double(static_cast<long double>(value) / 10000.0L)); return;
                case ftBytes: case ftVarBytes: return;
                default: throw Failed{};
            }
        }
        case ftTime: {  // Time
            need(4);
            int32_t ms = ReadAt<int32_t>(b);
            if (dt == ftString) {
                rtl::TTimeStamp s{ms, rtl::DateDelta};
                c.WriteText(TimeToAnsiStr(true, rtl::TimeStampToDateTime(s)));
                return;
            }
            if (dt == ftTimestamp) {
                // A time carries no day, so the current date is used; the same time therefore
                // converts to a different timestamp on another day.
                int32_t today = rtl::DateTimeToTimeStamp(rtl::Date()).Date;
                c.Write<double>(DateToTimestamp(today) + ms);
                return;
            }
            if (dt == ftBytes || dt == ftVarBytes) return;
            throw Failed{};
        }
        case ftTimestamp: {  // Timestamp
            need(8);
            long double ms = std::round((long double)ReadAt<double>(b));
            // The upper limit keeps the day within int32_t: 1e17 / 86400000 is about 1157407407.
            // NaN and infinity are refused before the cast to an integer.
            if (!std::isfinite(ms) || ms < 0 || ms > 1e17L) throw Failed{};
            int64_t whole = int64_t(ms);
            // For 172801000 the day is 2 and the time 1000 milliseconds.
            int32_t day = int32_t(whole / 86400000);
            int32_t time = int32_t(whole % 86400000);
            if (dt == ftString) {
                // A timestamp below 86400000 has day 0 and cannot become text, though its date and
                // time parts can still be taken.
                if (day < 1) throw Failed{};
                c.WriteText(DateTimeToAnsiStr(true, rtl::TimeStampToDateTime(rtl::TTimeStamp{time, day})));
                return;
            }
            if (dt == ftDate) { c.Write<int32_t>(day); return; }
            if (dt == ftTime) { c.Write<int32_t>(time); return; }
            if (dt == ftBytes || dt == ftVarBytes) return;
            throw Failed{};
        }
        case ftBytes: case ftVarBytes:  // Bytes
            if (dt == ftBlob) throw Failed{};
            // The bytes are not interpreted. A destination shorter than the source only has its
            // last byte set to zero.
            if (ds < ss && ds >= 1 && size_t(ds) <= c.FSize) c.FBuffer[ds - 1] = 0;
            return;
        default:
            return;  // BLOB and unknown codes: left as they are
    }
}

}  // namespace

// Converts the value inside buffer, which must have room for both forms. Equal types succeed at
// once with no conversion; only a String going to a smaller size is changed, by placing a zero in
// its last byte, so size 5 keeps at most 4 characters. A null buffer gives false.
bool ConvertFieldValue(uint8_t sourceType, int32_t sourceSize, uint8_t sourceDecimals, uint8_t destType,
                       int32_t destSize, uint8_t destDecimals, uint8_t* buffer, size_t bufferSize) {
    if (!buffer) return false;
    Converter c(buffer, bufferSize);
    if (sourceType == destType) {
        if (sourceType == ftString && destSize < sourceSize && destSize >= 1 && size_t(destSize) <= bufferSize)
            buffer[destSize - 1] = 0;
        return true;
    }
    try {
        Convert(c, sourceType, sourceSize, sourceDecimals, destType, destSize, destDecimals);
        // Catches everything, so exceptions from the text parsing routines end the same way as
        // Failed. At least 8 bytes are cleared, or 34 for BCD, but never past the end of the
        // buffer.
        return true;
    } catch (...) {
        // A text that does not parse, a value out of range: result false, value zero.
        c.Zero(std::max(destSize, destType == ftBCD ? 34 : 8));
        return false;
    }
}

// Fills token with source's value in the type already set in token's FDataType. NULL stays NULL;
// two non-BLOB types go through ConvertFieldValue in a scratch buffer, so source is not changed;
// casts that involve a BLOB copy bytes without parsing them.
void EvaluateCast(TExpToken* token, const TExpToken* source) {
    const uint8_t tt = token->FDataType;
    if (source->FIsNull) {
        token->FIsNull = true;
        if (tt == ftBlob) token->SetDataSize(1);
        token->ZeroValue();
    } else if (tt != ftBlob && source->FDataType != ftBlob) {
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
            // Only the declared size is kept. With size 4 the text 12345 is first copied as 1234,
            // then its last byte becomes zero, leaving 123.
            if (size > 0) std::memcpy(token->Value(), buffer.data(), size_t(size));
            if (tt == ftString && size >= 1) token->Value()[size - 1] = 0;
        } else {
            // A value that cannot be converted makes the cast NULL; no error reaches the caller.
            token->ZeroValue();
            token->FIsNull = true;
        }
    } else if (tt == ftString) {  // a String from a BLOB
        token->FIsNull = false;
        // The copy is limited by both the bytes present in the source and the declared size of the
        // String, whose last byte is kept for the terminating zero.
        int32_t n = std::min(std::clamp(source->FDataSize, 0, source->ValueBufferSize()), token->FDataSize);
        token->SetValueBufferSize(std::max(token->FDataSize, 1));
        if (n > 0) std::memcpy(token->Value(), source->Value(), size_t(n));
        if (token->FDataSize >= 1) token->Value()[token->FDataSize - 1] = 0;
    } else {
        token->FIsNull = false;
        bool memo = tt == ftBlob && token->FSubType == fstMemo;
        bool sourceText = source->FDataType == ftString || (source->FDataType == ftBlob && source->FSubType == fstMemo);
        int32_t sourceSize = std::clamp(source->FDataSize, 0, source->ValueBufferSize());
        // A memo holds its text and one terminating zero, whether or not the
        // source's size counts a zero of its own.
        int32_t content = sourceSize;
        // Only one trailing zero is taken off. The text abc gives content 3 and memo size 4,
        // whether the source counts 3 bytes or 4 with its zero.
        if (sourceText && content > 0 && source->Value()[content - 1] == 0) --content;
        int32_t size = memo ? content + 1 : sourceSize;
        // Here the result's size follows the source, unlike the branches above, where the declared
        // size of the token limits the value.
        token->SetDataSize(size);
        token->SetValueBufferSize(std::max(size, 1));
        token->ZeroValue();
        if (sourceSize > 0) std::memcpy(token->Value(), source->Value(), size_t(std::min(sourceSize, size)));
        if (memo && size >= 1) token->Value()[size - 1] = 0;
    }
    // Runs after every branch, since the word may hold 1 from text, 0xFFFF from a number or raw
    // bytes copied as they were.
    if (tt == ftBoolean) token->Set<uint16_t>(NormalizeWordBool(token->Get<uint16_t>()));
}

}  // namespace quarry
