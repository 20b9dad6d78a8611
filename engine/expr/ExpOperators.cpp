// The operators: NOT and the signs, comparisons with their NULL rules, AND,
// OR, arithmetic with its type promotions, date and time arithmetic, string
// concatenation, and the folded partial string comparison.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/BufferRoutines.h"
#include "engine/core/routines/NumberRoutines.h"
#include "engine/expr/ExpValueAccess.h"
#include "engine/expr/ExpValues.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "platform/os/OSLocale.h"

namespace quarry {

using namespace detail;

// Callers here go on to use the value right after their check, so they rely on this call leaving
// by an exception.
void RaiseEvaluationError(const std::string& message) {
    TErrorContext context;
    context.Message = message;
    CurrentDataEngine()->RaiseError(QUARRY_SQLEXEC, context);
}

namespace {

// Truth values are stored as 16-bit 1 or 0; NOT, AND and OR read them back at that same width.
void SetBool(TExpToken* r, bool v) { r->Set<uint16_t>(v ? 1 : 0); }

// The value bytes are cleared along with setting the flag, so code that reads a NULL without
// looking at the flag finds zeros.
void SetNull(TExpToken* r) {
    r->FIsNull = true;
    r->ZeroValue();
}

// value is the amount x 10,000. It comes in 128 bits so that a sum or product of two 64-bit
// amounts arrives whole and can be range-checked before it is narrowed.
void WriteCurrency(TExpToken* r, __int128 value, uint8_t decimals) {
    if (value > INT64_MAX || value < INT64_MIN) RaiseEvaluationError("Currency overflow");
    try {
        r->Set(CurrToBcdValue(decimals, int64_t(value)));
    } catch (const std::exception&) {
        // A value that fits 64 bits can still be refused by the BCD conversion; that failure is
        // reported as the same overflow.
        RaiseEvaluationError("Currency overflow");
    }
}

// The check is made on the long double, before narrowing, because a result can be finite there and
// still lie beyond the largest double.
void WriteFloat(TExpToken* r, long double v) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<double>::max())
        RaiseEvaluationError("Floating-point overflow");
    r->Set<double>(double(v));
}

// A BCD that cannot be decoded raises an error here; it is not read as zero.
int64_t CurrencyOrZero(const TExpToken* t) {
    int64_t c;
    if (!CurrencyOf(t, c)) RaiseEvaluationError("Invalid BCD value");
    return c;
}

// -1, 0, 1, or 2 when the pair does not compare.
constexpr int NotComparable = 2;

int Sign(long double a, long double b) { return a < b ? -1 : a > b ? 1 : 0; }
template <typename T>
int SignOf(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// The left type chooses the rule and the right type must suit it, otherwise the pair is
// NotComparable. NULL flags are not looked at, so Comparison settles them before calling, except
// for the ordering of texts.
int CompareValues(TExpOperator op, const TExpToken* l, const TExpToken* r, int32_t localeID) {
    const uint8_t lt = l->FDataType, rt = r->FDataType;
    const bool ordering = op != eoEQ && op != eoNE;
    if (IsTextType(lt)) {
        if (!IsTextType(rt) && rt != ftUnknown) return NotComparable;
        // The last argument asks for a case-sensitive comparison; only CompareTokenValues can ask
        // for folding.
        return os::LocaleCompareText(localeID, TextOf(l), TextOf(r), false);
    }
    switch (lt) {
        case ftDate:
            if (rt == ftDate) return SignOf(l->Get<int32_t>(), r->Get<int32_t>());
            // Dates count days and timestamps count milliseconds, so the date is scaled up first:
            // day 2 becomes 172,800,000.
            if (rt == ftTimestamp) return Sign(double(l->Get<int32_t>()) * 86400000.0, r->Get<double>());
            return NotComparable;
        case ftTimestamp:
            if (rt == ftTimestamp) return Sign(l->Get<double>(), r->Get<double>());
            if (rt == ftDate) return Sign(l->Get<double>(), double(r->Get<int32_t>()) * 86400000.0);
            return NotComparable;
        case ftTime:
            return rt == ftTime ? SignOf(l->Get<int32_t>(), r->Get<int32_t>()) : NotComparable;
        case ftBoolean:
            if (ordering || !(rt == ftBoolean || IsIntType(rt))) return NotComparable;
            // Any non-zero integer counts as true, so 5 equals TRUE. The 1 returned means only
            // "different", which is why the ordering operators are turned away above.
            return (IntOf(l) != 0) == (IntOf(r) != 0) ? 0 : 1;
        case ftBytes: case ftVarBytes: {
            if (ordering || (rt != ftBytes && rt != ftVarBytes)) return NotComparable;
            // The left size sets how many bytes are compared. A position past the end of either
            // buffer reads as zero, so a short value behaves as if padded with zeros.
            int32_t n = std::max(l->FDataSize, 0);
            for (int32_t i = 0; i < n; ++i) {
                uint8_t a = i < l->ValueBufferSize() ? l->Value()[i] : 0;
                uint8_t b = i < r->ValueBufferSize() ? r->Value()[i] : 0;
                if (a != b) return a < b ? -1 : 1;
            }
            return 0;
        }
        default:
            break;
    }
    if (!IsNumericType(lt)) return NotComparable;
    // This mirrors the boolean case above for an integer on the left; a float or BCD does not
    // compare with a boolean.
    if (rt == ftBoolean) {
        if (ordering || !IsIntType(lt)) return NotComparable;
        return (IntOf(l) != 0) == (IntOf(r) != 0) ? 0 : 1;
    }
    if (!IsNumericType(rt)) return NotComparable;
    // Integers are compared as 64-bit values and never pass through floating point, so large
    // neighbours stay distinct.
    if (IsIntType(lt) && IsIntType(rt)) return SignOf(IntOf(l), IntOf(r));
    if (lt == ftBCD || rt == ftBCD) {
        // Currency values against the other side x 10,000.
        auto scaled = [](const TExpToken* t) -> long double {
            if (t->FDataType == ftBCD) return static_cast<long double>(CurrencyOrZero(t));
            return NumberOf(t) * 10000.0L;
        };
        if (lt == ftBCD && rt == ftBCD) return SignOf(CurrencyOrZero(l), CurrencyOrZero(r));
        // Exact integer arithmetic: currency 12.5 is 125,000 and the integer 12 becomes 120,000,
        // giving 1. It needs 128 bits because a 64-bit integer x 10,000 may not fit in 64.
        if (IsIntType(lt) || IsIntType(rt)) {
            __int128 a = lt == ftBCD ? __int128(CurrencyOrZero(l)) : __int128(IntOf(l)) * 10000;
            __int128 b = rt == ftBCD ? __int128(CurrencyOrZero(r)) : __int128(IntOf(r)) * 10000;
            return SignOf(a, b);
        }
        // Only a float can be on the other side by now, so the comparison is made in floating
        // point.
        return Sign(scaled(l), scaled(r));
    }
    return Sign(NumberOf(l), NumberOf(r));
}

// The answer is plain true or false, never NULL: two NULLs are equal, and one NULL against a value
// satisfies only <>.
bool Comparison(TExpOperator op, const TExpToken* l, const TExpToken* r, int32_t localeID) {
    const bool textLeft = IsTextType(l->FDataType);
    // Texts compare by text whatever their NULL flags (a NULL text reads as
    // empty) in the ordering operators; also against the untyped NULL.
    if (op != eoEQ && op != eoNE && textLeft && (IsTextType(r->FDataType) || r->FDataType == ftUnknown)) {
        int c = CompareValues(op, l, r, localeID);
        switch (op) {
            // Results are matched against exactly 1 and -1, not by sign, so the locale comparison
            // has to return those very values.
            case eoGT: return c == 1;
            case eoLT: return c == -1;
            case eoGE: return c == 1 || c == 0;
            case eoLE: return c == -1 || c == 0;
            default: return false;
        }
    }
    const bool ln = l->FIsNull, rn = r->FIsNull;
    if (ln || rn) {
        bool both = ln && rn;
        switch (op) {
            case eoEQ: return both;
            case eoNE: return !both;
            // Two NULLs satisfy >= and <= because they count as equal, while > and < are false as
            // soon as either side is NULL.
            case eoGE: case eoLE: return both;
            default: return false;
        }
    }
    int c = CompareValues(op, l, r, localeID);
    // A pair without a common meaning, such as a date and an integer, is simply "not equal"; every
    // other operator gives false.
    if (c == NotComparable) return op == eoNE;
    return ComparisonHolds(op, c);
}

// Going through unsigned types keeps the low 32 bits with no signed overflow on the way:
// 2147483648 becomes -2147483648.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int64_t Wrap64(__int128 v) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(v))); }

// NULL flags are not consulted: a NULL text joins as empty, and the result is marked as not NULL
// even when both sides were.
void Concatenate(const TExpToken* l, const TExpToken* r, TExpToken* result) {
    std::string_view a = TextOf(l), b = TextOf(r);
    int64_t length = int64_t(a.size()) + int64_t(b.size());
    // The limit is tested with >= because the terminating zero needs one byte more than the text.
    if (length >= MaxExpValueSize) RaiseEvaluationError("String result too large");
    // The text is joined in a separate string, so both views have been read before the result's
    // buffer is resized. That matters when the result is also an operand.
    std::string text;
    text.reserve(size_t(length));
    text.append(a).append(b);
    // The buffer never goes below the result's declared size, which itself is not changed here.
    int32_t size = std::max(result->FDataSize, int32_t(length + 1));
    result->SetValueBufferSize(size);
    std::memcpy(result->Value(), text.data(), text.size());
    result->Value()[text.size()] = 0;
    result->FIsNull = false;
}

// Arithmetic calls this with + or - only, with at least one date, time or timestamp and no NULL.
// An integer counts days for a date and milliseconds for a time or timestamp.
void DateTimeArithmetic(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* result) {
    const uint8_t lt = l->FDataType, rt = r->FDataType;
    // Dropping the upper half of a 64-bit count changes nothing, since the date or time result is
    // itself cut to 32 bits.
    auto low32 = [](const TExpToken* t) { return int64_t(Wrap32(IntOf(t))); };
    if (op == eoADD) {
        // Addition works in either order, so the integer side is found first: 5 + date and date +
        // 5 give the same day.
        const TExpToken* moment = IsIntType(lt) ? r : l;
        const TExpToken* count = IsIntType(lt) ? l : r;
        if (moment->FDataType == ftTimestamp) {
            WriteFloat(result, (long double)moment->Get<double>() + (long double)IntOf(count));
        } else {
            result->Set<int32_t>(Wrap32(int64_t(moment->Get<int32_t>()) + low32(count)));
        }
        return;
    }
    // eoSUB
    if (lt == ftDate || lt == ftTime) {
        if (rt == lt || IsIntType(rt)) {
            // Two values of the same type give their distance, so day 10 minus day 7 is 3; an
            // integer on the right moves the date or time back instead.
            int64_t other = rt == lt ? r->Get<int32_t>() : low32(r);
            result->Set<int32_t>(Wrap32(int64_t(l->Get<int32_t>()) - other));
        }
        return;
    }
    // Timestamp minus a date, a time, a timestamp or a count of milliseconds.
    long double left = l->Get<double>();
    // The right side is brought to milliseconds first. Only a date needs scaling, as the other
    // types already count in them.
    long double right = rt == ftDate ? (long double)r->Get<int32_t>() * 86400000.0L
                      : rt == ftTime ? (long double)r->Get<int32_t>()
                      : rt == ftTimestamp ? (long double)r->Get<double>()
                                 : (long double)IntOf(r);
    WriteFloat(result, left - right);
}

// The order of the checks is the rule: text joining, then NULL, then dates, then numbers. An
// unsupported pair of types leaves the result as it was.
void Arithmetic(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* result) {
    const uint8_t lt = l->FDataType, rt = r->FDataType;
    // This has to come before the NULL check, which would otherwise turn text + NULL into NULL.
    if (op == eoADD && IsTextType(lt) && IsTextType(rt)) {
        Concatenate(l, r, result);
        return;
    }
    if (l->FIsNull || r->FIsNull) {
        SetNull(result);
        return;
    }
    const bool dateLeft = lt == ftDate || lt == ftTime || lt == ftTimestamp;
    const bool dateRight = rt == ftDate || rt == ftTime || rt == ftTimestamp;
    if ((op == eoADD || op == eoSUB) && (dateLeft || dateRight)) {
        DateTimeArithmetic(op, l, r, result);
        return;
    }
    if (!IsNumericType(lt) || !IsNumericType(rt)) return;
    // Division by zero: NULL, value left as it was.
    auto isZero = [](const TExpToken* t) {
        if (t->FDataType == ftBCD) return CurrencyOrZero(t) == 0;
        if (t->FDataType == ftFloat) return t->Get<double>() == 0.0;
        return IntOf(t) == 0;
    };
    // The check covers all numeric types before any of them is handled, so the divisions and the
    // remainder below can count on a non-zero divisor.
    if ((op == eoDIV || op == eoMOD) && isZero(r)) {
        result->FIsNull = true;
        return;
    }
    if (IsIntType(lt) && IsIntType(rt)) {
        // The result is 64 bits wide if either side is, otherwise 32. Integers wrap where currency
        // and floats raise an error: 2147483647 + 1 gives -2147483648 in 32 bits.
        const bool wide = lt == ftLargeInt || rt == ftLargeInt;
        int64_t a = IntOf(l), b = IntOf(r);
        __int128 v;
        switch (op) {
            case eoADD: v = __int128(a) + b; break;
            case eoSUB: v = __int128(a) - b; break;
            case eoMUL: v = __int128(a) * b; break;
            // Dividing integers gives a float, so 7 / 2 is 3.5.
            case eoDIV: WriteFloat(result, (long double)a / (long double)b); return;
            // The divisor -1 is answered directly, because the lowest 64-bit value % -1 overflows
            // in C++.
            case eoMOD: v = b == -1 ? 0 : a % b; break;  // the dividend's sign
            default: return;
        }
        if (wide)
            result->Set<int64_t>(Wrap64(v));
        else
            result->Set<int32_t>(Wrap32(Wrap64(v)));
        return;
    }
    if (op == eoMOD) return;
    // A BCD paired with a float skips this branch and is computed as a float at the end.
    if ((lt == ftBCD || rt == ftBCD) && lt != ftFloat && rt != ftFloat) {
        const uint8_t decimals = lt == ftBCD ? l->FDataDecimals : r->FDataDecimals;
        if (lt == ftBCD && rt == ftBCD) {
            __int128 a = CurrencyOrZero(l), b = CurrencyOrZero(r);
            switch (op) {
                case eoADD: WriteCurrency(result, a + b, decimals); return;
                case eoSUB: WriteCurrency(result, a - b, decimals); return;
                case eoMUL:
                    // Both factors carry the x 10,000, so one has to be divided out: 1.5 x 2.25 is
                    // 15,000 x 22,500 / 10,000 = 33,750, which is 3.375.
                    WriteCurrency(result, __int128(RoundEven((long double)a * (long double)b / 10000.0L)), decimals);
                    return;
                case eoDIV:
                    // Here the scales cancel and one is put back: 10 / 4 is 100,000 / 40,000 x
                    // 10,000 = 25,000, which is 2.5.
                    WriteCurrency(result, __int128(RoundEven((long double)a / (long double)b * 10000.0L)), decimals);
                    return;
                default: return;
            }
        }
        // A BCD with an integer: integers meet the currency value x 10,000.
        __int128 c = lt == ftBCD ? CurrencyOrZero(l) : CurrencyOrZero(r);
        __int128 n = lt == ftBCD ? IntOf(r) : IntOf(l);
        switch (op) {
            case eoADD: WriteCurrency(result, c + n * 10000, decimals); return;
            // Subtraction depends on the order, so the side that held the BCD decides which term
            // comes first.
            case eoSUB: WriteCurrency(result, lt == ftBCD ? c - n * 10000 : n * 10000 - c, decimals); return;
            // The integer is not scaled, so the product keeps the currency scale: 2.5 x 3 is
            // 25,000 x 3 = 75,000.
            case eoMUL: WriteCurrency(result, c * n, decimals); return;
            case eoDIV: {
                // Currency / integer keeps its scale. Integer / currency must regain it: 10 / 2.5
                // is 10 / (25,000 / 10,000) x 10,000 = 40,000.
                long double v = lt == ftBCD ? (long double)c / (long double)n
                                        : (long double)n / ((long double)c / 10000.0L) * 10000.0L;
                long double rounded = RoundEven(v);
                // The range is tested while the value is still floating point, before the cast to
                // an integer. The bound lies slightly under the 64-bit maximum.
                if (!std::isfinite(rounded) || std::fabs(rounded) > 9.2e18L) RaiseEvaluationError("Currency overflow");
                WriteCurrency(result, __int128(rounded), decimals);
                return;
            }
            default: return;
        }
    }
    long double a = NumberOf(l), b = NumberOf(r);
    switch (op) {
        case eoADD: WriteFloat(result, a + b); return;
        case eoSUB: WriteFloat(result, a - b); return;
        case eoMUL: WriteFloat(result, a * b); return;
        case eoDIV: WriteFloat(result, a / b); return;
        default: return;
    }
}

}  // namespace

// The operand's type selects the width that is read and written; for the signs, a type without a
// case leaves the result untouched. NOT goes by the stored 16-bit value alone and ignores the NULL
// flag.
void EvaluateUnaryOperator(TExpOperator op, const TExpToken* operand, TExpToken* result) {
    if (op == eoNOT) {
        SetBool(result, operand->Get<uint16_t>() == 0);
        return;
    }
    if (op != eoMINUS && op != eoPLUS) return;
    if (operand->FIsNull) {
        result->FIsNull = true;
        return;
    }
    const bool minus = op == eoMINUS;
    switch (operand->FDataType) {
        case ftDate: case ftTime: case ftInteger: {
            // Negating as unsigned avoids signed overflow; the lowest 32-bit value comes out as
            // itself.
            uint32_t v = uint32_t(operand->Get<int32_t>());
            result->Set<int32_t>(int32_t(minus ? 0u - v : v));
            break;
        }
        // Signed and unsigned 16-bit values share the same bits, so one path serves both: negating
        // 1 stores 0xFFFF, which is -1 or 65535 by type.
        case ftSmallInt: case ftWord: {
            uint16_t v = operand->Get<uint16_t>();
            result->Set<uint16_t>(uint16_t(minus ? 0u - v : v));
            break;
        }
        case ftFloat: case ftTimestamp: {
            double v = operand->Get<double>();
            result->Set<double>(minus ? -v : v);
            break;
        }
        case ftLargeInt: {
            uint64_t v = uint64_t(operand->Get<int64_t>());
            result->Set<int64_t>(int64_t(minus ? 0ull - v : v));
            break;
        }
        case ftBCD: {
            // Widening first lets the lowest 64-bit amount be negated; WriteCurrency then finds it
            // out of range and raises the overflow.
            __int128 c = CurrencyOrZero(operand);
            WriteCurrency(result, minus ? -c : c, operand->FDataDecimals);
            break;
        }
        default:
            break;
    }
}

// Both operands have already been evaluated, so AND and OR skip no work here. They read the stored
// 16-bit values without the NULL flags, and the locale matters to comparisons alone.
void EvaluateBinaryOperator(TExpOperator op, const TExpToken* left, const TExpToken* right, TExpToken* result,
                            int32_t localeID) {
    switch (op) {
        case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE:
            SetBool(result, Comparison(op, left, right, localeID));
            return;
        case eoAND:
            SetBool(result, left->Get<uint16_t>() != 0 && right->Get<uint16_t>() != 0);
            return;
        case eoOR:
            SetBool(result, left->Get<uint16_t>() != 0 || right->Get<uint16_t>() != 0);
            return;
        case eoADD: case eoSUB: case eoMUL: case eoDIV: case eoMOD:
            Arithmetic(op, left, right, result);
            return;
        default:
            return;
    }
}

// Adds case folding and a partial length to text equality. When the left side is not text, both
// settings are dropped and the ordinary operator is used.
void CompareTokenValues(TExpOperator op, int32_t partialLength, bool caseInsensitive, const TExpToken* left,
                        const TExpToken* right, TExpToken* result, int32_t localeID) {
    if (!IsTextType(left->FDataType)) {
        EvaluateBinaryOperator(op, left, right, result, localeID);
        return;
    }
    // Only = and <> are defined for this form; any other operator leaves the result as it was.
    if (op != eoEQ && op != eoNE) return;
    bool equal;
    if (left->FIsNull || right->FIsNull)
        equal = left->FIsNull && right->FIsNull;
    else if (left->FDataType == ftUnknown || right->FDataType == ftUnknown || !IsTextType(right->FDataType))
        equal = false;
    else
        equal = os::LocaleCompareText(localeID, TextOf(left), TextOf(right), caseInsensitive,
                                      uint32_t(std::max(partialLength, 0))) == 0;
    SetBool(result, op == eoEQ ? equal : !equal);
}

}  // namespace quarry
